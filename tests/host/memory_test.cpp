// The kernel's live-block trace and allocation faults.
#include "support/leak_check.h"

#include <qffaxu/qffaxu_host.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Checks how the kernel accounts for memory blocks: what the trace records, how new blocks are
// filled, how allocation faults fire and what becomes of frees that match no live block. The
// counters belong to the process, so tests take a baseline first and compare differences. Line
// numbers and paths handed to HostAlloc are labels the trace repeats as "path:line size", which is
// why many are made up. Later tests turn on the leak helpers themselves, proving that they fail
// when they should, and the last ones cover moving, filling and error mapping.
constexpr const char *kPath = "tests/host/memory_test.cpp";

TEST(HostMemory, TraceRecordsPathLineAndSizeUntilFreed) {
  frame::FaultReset reset;
  const size_t blocks = QkrnuLiveBlocks(), bytes = QkrnuLiveBytes();
  void *a = HostAlloc(10, 4, 111, kPath);
  // The path is only text to the trace, so this one needs no file behind it and must come back
  // with its backslashes unchanged.
  void *b = HostAlloc(3, 1, 222, ".\\Common\\Tif_faxx");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(QkrnuLiveBlocks(), blocks + 2);
  // Sizes are count times element size: 10 * 4 + 3 * 1 = 43.
  EXPECT_EQ(QkrnuLiveBytes(), bytes + 43);
  const std::string report = frame::LiveReport();
  EXPECT_NE(report.find("tests/host/memory_test.cpp:111 40\n"), std::string::npos) << report;
  EXPECT_NE(report.find(".\\Common\\Tif_faxx:222 3\n"), std::string::npos) << report;
  // Oldest first.
  EXPECT_LT(report.find(":111 "), report.find(":222 "));

  HostFree(a, 120, kPath);
  EXPECT_EQ(QkrnuLiveBlocks(), blocks + 1);
  EXPECT_EQ(frame::LiveReport().find(":111 "), std::string::npos);
  HostFree(b, 230, kPath);
  EXPECT_EQ(QkrnuLiveBlocks(), blocks);
  EXPECT_EQ(QkrnuLiveBytes(), bytes);
}

TEST(HostMemory, TraceKeepsTheSizeAskedForWhenAFreedBlockIsReused) {
  // Blocks freed and asked for again a little smaller or larger (the kernel
  // may hand out the same block again) are traced at the size asked for.
  frame::FaultReset reset;
  const size_t bytes = QkrnuLiveBytes();
  // Shrinking to 760 and returning to 1000 would expose a trace that kept a block's capacity or
  // its previous size.
  for (const size_t size : {size_t(1000), size_t(900), size_t(760), size_t(1000), size_t(4000)}) {
    auto *p = static_cast<uint8_t *>(HostAlloc(size, 1, 300, kPath));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(QkrnuLiveBytes(), bytes + size);
    const std::string report = frame::LiveReport();
    EXPECT_NE(report.find("tests/host/memory_test.cpp:300 " + std::to_string(size) + "\n"),
              std::string::npos)
        << report;
    // Touches all the bytes asked for, so a reused block that is too small would be overrun, which
    // a memory checker can show.
    for (size_t i = 0; i < size; ++i)
      p[i] = uint8_t(i);
    HostFree(p, 301, kPath);
    EXPECT_EQ(QkrnuLiveBytes(), bytes);
  }
}

TEST(HostMemory, APathBufferReusedForAnotherPathIsTracedByItsText) {
  frame::FaultReset reset;
  char path[32] = "tests/host/first.cpp";
  // All three allocations pass the same address with different text. A trace that kept only the
  // pointer would list them under the last path.
  void *a = HostAlloc(1, 1, 11, path);
  std::snprintf(path, sizeof path, "tests/host/first"); // a prefix of the old text
  void *b = HostAlloc(1, 1, 12, path);
  std::snprintf(path, sizeof path, "tests/host/first.cpp.more"); // the old text and more
  void *c = HostAlloc(1, 1, 13, path);
  ASSERT_TRUE(a && b && c);
  const std::string report = frame::LiveReport();
  EXPECT_NE(report.find("tests/host/first.cpp:11 1\n"), std::string::npos) << report;
  EXPECT_NE(report.find("tests/host/first:12 1\n"), std::string::npos) << report;
  EXPECT_NE(report.find("tests/host/first.cpp.more:13 1\n"), std::string::npos) << report;
  HostFree(a, 20, kPath);
  HostFree(b, 21, kPath);
  HostFree(c, 22, kPath);
}

// Restores the fill byte a test program started with.
class FillRestore {
public:
  FillRestore() : saved_(QkrnuNewBlockFill()) {}
  // Runs even when an ASSERT leaves the test early, so later tests do not inherit the fill. A
  // saved -1 can be set again like a byte.
  ~FillRestore() { QkrnuFillNewBlocks(saved_); }

private:
  int saved_;
};

TEST(HostMemory, NewBlocksTakeTheFillByteAndSizeOverflowFails) {
  FillRestore restore;
  for (const int fill : {0xA5, 0x00, 0xFF}) {
    QkrnuFillNewBlocks(fill);
    EXPECT_EQ(QkrnuNewBlockFill(), fill);
    auto *p = static_cast<uint8_t *>(HostAlloc(1000, 1, __LINE__, kPath));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 1000; ++i)
      ASSERT_EQ(p[i], fill) << i;
    HostFree(p, __LINE__, kPath);
  }
  QkrnuFillNewBlocks(-1);
  // -1 is kept as it is, not cut to its low byte, which would read back as 0xFF.
  EXPECT_EQ(QkrnuNewBlockFill(), -1);
  QkrnuFillNewBlocks(0x1A5); // only the low byte counts
  EXPECT_EQ(QkrnuNewBlockFill(), 0xA5);

  // A bitmap's pixels start white whatever the fill.
  BitmapDesc bm;
  ASSERT_EQ(HostInitBitmap(&bm, QFX_BITMAP_RECORD_SIZE, 100, 7, 1), QFX_OK);
  ASSERT_EQ(HostAllocBitmap(&bm, QFX_BITMAP_MEMORY_KIND), QFX_OK);
  // The fill is still 0xA5 here, so the zeros come from HostAllocBitmap. The loop covers whole
  // lines, including the padding after pixel 100.
  for (int i = 0; i < bm.bytesPerLine * bm.height; ++i)
    ASSERT_EQ(bm.bits[i], 0) << i;
  EXPECT_EQ(HostFreeBitmap(&bm), QFX_OK);

  // With a 64-bit size_t the product is 2^65 - 4, more than the type can hold, so the call has to
  // give null.
  EXPECT_EQ(HostAlloc(SIZE_MAX / 2, 4, __LINE__, kPath), nullptr);
  // A zero-sized block is still a distinct, freeable block.
  void *z = HostAlloc(0, 8, __LINE__, kPath);
  ASSERT_NE(z, nullptr);
  HostFree(z, __LINE__, kPath);
}

TEST(HostMemory, FreeOfUnknownOrFreedBlockIsReportedNotFatal) {
  int local = 0;
  void *p = HostAlloc(4, 1, __LINE__, kPath);
  HostFree(p, __LINE__, kPath);
  const size_t blocks = QkrnuLiveBlocks();
  testing::internal::CaptureStderr();
  HostFree(&local, 77, kPath);
  // Nothing is allocated since the first free, so this address cannot belong to a new live block.
  HostFree(p, 78, kPath);       // twice
  HostFree(nullptr, 79, kPath); // null is quietly accepted
  const std::string err = testing::internal::GetCapturedStderr();
  // The made-up line numbers tell which calls were reported.
  EXPECT_NE(err.find("memory_test.cpp:77"), std::string::npos) << err;
  EXPECT_NE(err.find("memory_test.cpp:78"), std::string::npos) << err;
  EXPECT_EQ(err.find(":79"), std::string::npos) << err;
  // Refused frees must not lower the live count.
  EXPECT_EQ(QkrnuLiveBlocks(), blocks);
}

TEST(HostMemory, FreesOfBlocksNotLiveAreCounted) {
  // Static because Probe is a local class, whose methods cannot use automatic variables of the
  // enclosing function.
  static int local = 0;
  void *p = HostAlloc(4, 1, __LINE__, kPath);
  HostFree(p, __LINE__, kPath);
  const size_t before = QkrnuUnknownFrees();
  testing::internal::CaptureStderr();
  HostFree(&local, __LINE__, kPath);
  HostFree(p, __LINE__, kPath);
  HostFree(nullptr, __LINE__, kPath); // not counted
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(QkrnuUnknownFrees(), before + 2);

  // The leak check of a statement and the leak-checked fixture fail on such a free.
  testing::internal::CaptureStderr();
  // This gtest macro demands exactly one failure containing the text, so a helper that reported
  // the same free twice would fail here too.
  EXPECT_NONFATAL_FAILURE(QFX_EXPECT_NO_LEAKS(HostFree(&local, 4343, kPath)),
                          "HostFree of a block that was not live");
  // Stands in for a test that gtest would run: TestBody must be defined for the class to be
  // instantiated, and Run, as a member, may call the protected SetUp and TearDown.
  struct Probe : frame::LeakCheckedTest {
    void TestBody() override {}
    void Run() {
      SetUp();
      HostFree(&local, 4444, kPath);
      TearDown();
    }
  };
  EXPECT_NONFATAL_FAILURE(Probe().Run(), "HostFree of a block that was not live");
  (void)testing::internal::GetCapturedStderr();
}

TEST(HostMemory, FailAllocAtCountsFromNowAndFiresOnce) {
  frame::FaultReset reset;
  // Counts allocations from this call on: a and b pass, c fails, and d shows that the countdown
  // does not start over.
  QkrnuFailAllocAt(3);
  void *a = HostAlloc(1, 1, __LINE__, kPath);
  void *b = HostAlloc(1, 1, __LINE__, kPath);
  void *c = HostAlloc(1, 1, __LINE__, kPath);
  void *d = HostAlloc(1, 1, __LINE__, kPath);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(d, nullptr);
  HostFree(a, __LINE__, kPath);
  HostFree(b, __LINE__, kPath);
  HostFree(d, __LINE__, kPath);

  QkrnuFailAllocAt(1);
  // Disarms the fault before an allocation can meet it; without this, e would be null.
  QkrnuResetFaults();
  void *e = HostAlloc(1, 1, __LINE__, kPath);
  EXPECT_NE(e, nullptr);
  HostFree(e, __LINE__, kPath);
}

TEST(HostMemory, LeakMacroSeesALeak) {
  // Holds on to the leaked block so that it can be freed once the expected failure has been seen.
  static void *kept = nullptr;
  // The helper itself must fail when a block survives the statement.
  EXPECT_NONFATAL_FAILURE(QFX_EXPECT_NO_LEAKS(kept = HostAlloc(5, 1, 4242, kPath)),
                          "memory_test.cpp:4242 5");
  HostFree(kept, __LINE__, kPath);
  // The opposite case: a block taken and freed within the statement must not trip the macro.
  QFX_EXPECT_NO_LEAKS(HostFree(HostAlloc(5, 1, __LINE__, kPath), __LINE__, kPath));
}

TEST(HostMemory, MoveAllowsOverlapAndSetFills) {
  char text[] = "abcdefgh";
  // Source and target share three bytes. A plain forward copy would read bytes it had already
  // overwritten and give "abababah".
  HostMemMove(text + 2, text, 5);
  EXPECT_STREQ(text, "ababcdeh");
  HostMemSet(text, 'x', 3);
  EXPECT_STREQ(text, "xxxbcdeh");
  // Null pointers are accepted when the length is 0; returning at all is the check.
  HostMemMove(nullptr, nullptr, 0);
}

// Two bare numbers close the list, so a mapping that passed only the named codes through would be
// noticed.
TEST(HostMemory, TheReferenceKernelReportsEveryResultAsItIs) {
  // A host may report a failure under its own code; this kernel keeps the
  // library's codes, so its callers see what the savers return.
  for (const int32_t code :
       {int32_t(QFX_OK), int32_t(QFX_NOT_RECOGNISED), int32_t(QFX_ERR_NO_MEMORY),
        int32_t(QFX_ERR_SHORT_WRITE), int32_t(QFX_ERR_SHORT_HEADER), int32_t(QFX_ERR_NOT_FAX),
        int32_t(QFX_ERR_OPEN), int32_t(QFX_ERR_NEGATIVE_WIDTH), int32_t(QFX_ERR_WIDTH),
        int32_t(QFX_ERR_ARGUMENT), int32_t(QFX_ERR_CREATE), int32_t(QFX_ERR_BITS_PER_PIXEL),
        int32_t(QFX_ERR_INTERNAL), int32_t(QFX_ERR_BUFFER_FULL), int32_t(QFX_ERR_NO_CALLBACK),
        int32_t(QFX_ERR_NOT_SUPPORTED), -12345, 77})
    EXPECT_EQ(HostMapError(code), code) << code;
}

} // namespace

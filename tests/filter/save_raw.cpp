// Q_SaveRawFax and fltSave: the row-access callbacks, orientation, the
// complement rule, the row callback, refusals, and clean-up on every path.
#include "support/encode_support.h"
#include "support/leak_check.h"
#include "support/tiff_files.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

using namespace encode_support;
using namespace tiff_files;

namespace {

// A host that serves the rows of an image through the three callbacks and
// records how it was called.  Host value 1 points at it; begin-rows replaces
// that value by a pointer to `afterBegin`, so get-row shows that the new value
// is used.
struct FakeHost {
  struct Tag {
    FakeHost *host;
  };
  Tag self{this}; // first, so that a FakeHost pointer reads as a Tag
  Page image;
  BitmapDesc desc{};
  RowFormat rowFormat{};
  std::vector<uint8_t> rowBuffer;
  Tag afterBegin{this};
  int32_t beginResult = 1;
  int32_t refuseRow = -1; // get-row answers refuseResult for this row
  int32_t refuseResult = 0;
  int32_t descWidth = -1;       // width that begin-rows reports, when set
  bool deliverInverted = false; // rows as 1 = white (row-format byte 0)
  bool noRowBuffer = false;     // begin-rows succeeds but hands over no row buffer
  std::vector<int32_t> rowsAsked;
  int beginCalls = 0, endCalls = 0;
  bool valuesSeen = true;

  static constexpr uintptr_t kValue2 = 0x2222, kValue3 = 0x3333;

  static int32_t Begin(BitmapDesc *, BitmapDesc **imageDesc, int32_t one, uintptr_t *value1,
                       uint8_t **rowBuffer, int32_t one2, uintptr_t value2, uintptr_t value3,
                       RowFormat **rowFormat) {
    FakeHost *h = reinterpret_cast<Tag *>(*value1)->host;
    ++h->beginCalls;
    h->valuesSeen &= one == 1 && one2 == 1 && value2 == kValue2 && value3 == kValue3;
    h->desc.width = h->descWidth >= 0 ? h->descWidth : h->image.width;
    h->desc.height = h->image.height;
    h->desc.bitsPerPixel = 1;
    h->rowBuffer.assign((size_t(h->desc.width) + 7) / 8 + 8, 0xEE);
    h->rowFormat.rowFormat = h->deliverInverted ? 0 : 1;
    *imageDesc = &h->desc;
    *rowBuffer = h->noRowBuffer ? nullptr : h->rowBuffer.data();
    *rowFormat = &h->rowFormat;
    *value1 = reinterpret_cast<uintptr_t>(&h->afterBegin);
    return h->beginResult;
  }
  static int32_t Get(BitmapDesc *, BitmapDesc *imageDesc, uint8_t *rowBuffer, int32_t row,
                     int32_t one, uintptr_t value1, uintptr_t value2, uintptr_t value3,
                     RowFormat *rowFormat) {
    FakeHost *h = reinterpret_cast<Tag *>(value1)->host;
    h->valuesSeen &= one == 1 && value2 == kValue2 && value3 == kValue3 && imageDesc == &h->desc &&
                     rowFormat == &h->rowFormat && rowBuffer == h->rowBuffer.data();
    h->rowsAsked.push_back(row);
    if (row == h->refuseRow)
      return h->refuseResult;
    const size_t n = (size_t(h->image.width) + 7) / 8;
    for (size_t k = 0; k < n; ++k)
      rowBuffer[k] = h->deliverInverted ? uint8_t(~h->image.Row(row)[k]) : h->image.Row(row)[k];
    return 1;
  }
  static int32_t End(BitmapDesc *, BitmapDesc **, uintptr_t *value1, uint8_t **, RowFormat **) {
    // Host value 1 as begin-rows left it, or as the caller gave it: both
    // start with a Tag leading to the host.
    ++reinterpret_cast<Tag *>(*value1)->host->endCalls;
    return 1;
  }
};

struct Save {
  FakeHost host;
  BitmapDesc bitmap{};
  SaveOptions options{};
  SaveRequest request{};
  std::string path;
  HostFile file = QFX_INVALID_FILE;

  explicit Save(const Page &image, const char *name) : path(TempPath(name)) {
    host.image = image;
    bitmap.width = image.width;
    bitmap.height = image.height;
    bitmap.bitsPerPixel = 1;
    bitmap.orientation = 1;
    bitmap.yResolution = 100;
    request.bitmap = &bitmap;
    request.bitsPerPixel = 1;
    request.options = &options;
    request.beginRows = FakeHost::Begin;
    request.endRows = FakeHost::End;
    request.getRow = FakeHost::Get;
  }
  ~Save() {
    if (file != QFX_INVALID_FILE)
      HostClose(file);
    std::remove(path.c_str());
  }
  int32_t run(int32_t format, uint32_t outputFlags = 0, uint32_t *byteCount = nullptr,
              SaveRowCallback rowCallback = nullptr, uintptr_t callbackValue = 0) {
    const auto name = WideName(path);
    file = HostOpen(name.data(), QFX_OPEN_CREATE_FLAGS, QFX_OPEN_CREATE_PERM);
    EXPECT_NE(file, QFX_INVALID_FILE);
    const int32_t r = Q_SaveRawFax(
        &request, file, &bitmap, 1, format, reinterpret_cast<uintptr_t>(&host), FakeHost::kValue2,
        FakeHost::kValue3, byteCount, outputFlags, rowCallback, callbackValue);
    HostClose(file);
    file = QFX_INVALID_FILE;
    return r;
  }
  std::vector<uint8_t> written() const { return ReadFile(path); }
};

Page Rows(std::initializer_list<uint8_t> rows) {
  Page im(8, int32_t(rows.size()));
  int32_t y = 0;
  for (uint8_t r : rows)
    im.Row(y++)[0] = r;
  return im;
}

class SaveRaw : public frame::LeakCheckedTest {};

TEST_F(SaveRaw, CodesTheRowsAsTheEncoderDoes) {
  const Page page = DocumentPage(1728, 120, 5);
  for (int32_t format : {QFX_FORMAT_G3_1D, QFX_FORMAT_G3_2D, QFX_FORMAT_G4, QFX_FORMAT_G3_2D_ONCE,
                         QFX_FORMAT_G3_ALIGNED})
    for (uint32_t flags : {0u, 7u}) {
      SCOPED_TRACE("format " + std::to_string(format) + " flags " + std::to_string(flags));
      Save s(page, "codes");
      uint32_t count = 0;
      ASSERT_EQ(s.run(format, flags, &count), QFX_OK);
      const auto expected = EncodeImage(format, page, flags, &s.request).bytes;
      EXPECT_EQ(s.written(), expected);
      EXPECT_EQ(count, expected.size()); // leading EOL and closing codes included
      EXPECT_EQ(s.host.beginCalls, 1);
      EXPECT_EQ(s.host.endCalls, 1);
      EXPECT_TRUE(s.host.valuesSeen);
    }
}

TEST_F(SaveRaw, ExampleStreams) {
  // Every format's row order, closing codes and output flags, byte for byte
  // (the request's bitmap at 100 dpi gives format 67 K = 2).
  for (const auto &c : StreamExamples()) {
    SCOPED_TRACE(c.name);
    Save s(ExampleImage(c), "example");
    uint32_t count = 0;
    ASSERT_EQ(s.run(c.format, c.outputFlags, &count), QFX_OK);
    EXPECT_EQ(HexBytes(s.written()), HexBytes(c.expected));
    EXPECT_EQ(count, c.expected.size());
  }
}

TEST_F(SaveRaw, OrientationFourTakesRowsBottomUp) {
  Save s(Rows({0x01, 0x02, 0x03}), "orient");
  s.bitmap.orientation = 4;
  ASSERT_EQ(s.run(QFX_FORMAT_G4), QFX_OK);
  EXPECT_EQ(s.host.rowsAsked, (std::vector<int32_t>{2, 1, 0}));
  // The rows as coded are the image upside down.
  EXPECT_EQ(s.written(), EncodeImage(QFX_FORMAT_G4, Rows({0x03, 0x02, 0x01}), 0).bytes);
}

TEST_F(SaveRaw, ComplementRule) {
  const Page black = Rows({0xFF, 0xFF});
  const Page white = Rows({0x00, 0x00});
  const struct {
    bool inverted; // row-format byte 0: host rows hold 1 = white
    uint32_t saveFlags;
    const Page *expected;
  } cases[] = {
      {true, 0, &black},                      // complemented back to black
      {false, 0, &black},                     // row-format byte 1: taken as is
      {true, QFX_SAVE_NO_COMPLEMENT, &white}, // bit 28: never complemented
  };
  for (const auto &c : cases) {
    Save s(black, "complement");
    s.host.deliverInverted = c.inverted;
    s.options.saveFlags = c.saveFlags;
    ASSERT_EQ(s.run(QFX_FORMAT_G3_1D), QFX_OK);
    EXPECT_EQ(s.written(), EncodeImage(QFX_FORMAT_G3_1D, *c.expected, 0).bytes);
  }
  // Only the row's bytes are complemented: bits past the width do not leak in.
  Save s(Page(5, 1), "complement5");
  s.host.deliverInverted = true; // delivers 0xFF: five white pixels and three set pad bits
  ASSERT_EQ(s.run(QFX_FORMAT_G3_ALIGNED), QFX_OK);
  EXPECT_EQ(s.written(), EncodeImage(QFX_FORMAT_G3_ALIGNED, Page(5, 1), 0).bytes);
}

int32_t CountRows(BitmapDesc *, uint8_t *, uintptr_t value) {
  auto *seen = reinterpret_cast<int *>(value);
  return ++*seen == 6 ? 0 : 1;
}

TEST_F(SaveRaw, RefusedRowsEndTheSaveWithACompleteStream) {
  const Page page = DitheredPage(64, 10);
  Page firstFive(64, 5);
  std::memcpy(firstFive.bits.data(), page.bits.data(), firstFive.bits.size());
  {
    Save s(page, "rowcb");
    int seen = 0;
    EXPECT_EQ(s.run(QFX_FORMAT_G3_2D, 0, nullptr, CountRows, reinterpret_cast<uintptr_t>(&seen)),
              0);
    EXPECT_EQ(seen, 6);
    EXPECT_EQ(s.written(), EncodeImage(QFX_FORMAT_G3_2D, firstFive, 0, &s.request).bytes);
    EXPECT_EQ(s.host.endCalls, 1);
  }
  {
    Save s(page, "getrow");
    s.host.refuseRow = 5;
    s.host.refuseResult = -77;
    EXPECT_EQ(s.run(QFX_FORMAT_G4), -77);
    EXPECT_EQ(s.written(), EncodeImage(QFX_FORMAT_G4, firstFive, 0).bytes);
    EXPECT_EQ(s.host.endCalls, 1);
  }
  for (int32_t refused : {0, -3}) {
    Save s(page, "begin");
    s.host.beginResult = refused;
    EXPECT_EQ(s.run(QFX_FORMAT_G4), refused);
    EXPECT_TRUE(s.host.rowsAsked.empty());
    EXPECT_EQ(s.host.endCalls, 1);
    EXPECT_TRUE(s.written().empty());
  }
}

TEST_F(SaveRaw, RefusesWhatItCannotUse) {
  const Page page = Rows({0x0F});
  const struct {
    const char *name;
    void (*spoil)(Save &);
    bool callsHost; // begin-rows and end-rows run before the refusal
  } cases[] = {
      {"bitmap 200000 wide", [](Save &s) { s.bitmap.width = 200000; }, false},
      {"no begin-rows", [](Save &s) { s.request.beginRows = nullptr; }, false},
      {"no end-rows", [](Save &s) { s.request.endRows = nullptr; }, false},
      {"no get-row", [](Save &s) { s.request.getRow = nullptr; }, false},
      {"no save options", [](Save &s) { s.request.options = nullptr; }, false},
      {"format 67 without the request's bitmap", [](Save &s) { s.request.bitmap = nullptr; },
       false},
      {"image description 200000 wide", [](Save &s) { s.host.descWidth = 200000; }, true},
      {"no row buffer from begin-rows", [](Save &s) { s.host.noRowBuffer = true; }, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Save s(page, "refuse");
    c.spoil(s);
    EXPECT_EQ(s.run(QFX_FORMAT_G3_2D), QFX_ERR_ARGUMENT);
    EXPECT_EQ(s.host.beginCalls, c.callsHost ? 1 : 0);
    EXPECT_EQ(s.host.endCalls, c.callsHost ? 1 : 0);
    EXPECT_TRUE(s.host.rowsAsked.empty());
  }
  Save s(page, "args");
  EXPECT_EQ(Q_SaveRawFax(nullptr, 0, &s.bitmap, 1, QFX_FORMAT_G4, 0, 0, 0, nullptr, 0, nullptr, 0),
            QFX_ERR_ARGUMENT);
  EXPECT_EQ(Q_SaveRawFax(&s.request, 0, nullptr, 1, QFX_FORMAT_G4, 0, 0, 0, nullptr, 0, nullptr, 0),
            QFX_ERR_ARGUMENT);
  EXPECT_EQ(
      Q_SaveRawFax(&s.request, 0, &s.bitmap, 2, QFX_FORMAT_G4, 0, 0, 0, nullptr, 0, nullptr, 0),
      QFX_ERR_ARGUMENT);
  EXPECT_EQ(s.host.beginCalls, 0);
}

TEST_F(SaveRaw, AllocationFailureAtEverySite) {
  const Page page = Rows({0x0F, 0xF0});
  int failures = 0;
  for (int64_t n = 1; n < 10; ++n) {
    Save s(page, "alloc");
    const auto name = WideName(s.path);
    s.file = HostOpen(name.data(), QFX_OPEN_CREATE_FLAGS, QFX_OPEN_CREATE_PERM);
    ASSERT_NE(s.file, QFX_INVALID_FILE);
    QkrnuFailAllocAt(n);
    const int32_t r = Q_SaveRawFax(&s.request, s.file, &s.bitmap, 1, QFX_FORMAT_G4,
                                   reinterpret_cast<uintptr_t>(&s.host), FakeHost::kValue2,
                                   FakeHost::kValue3, nullptr, 0, nullptr, 0);
    QkrnuResetFaults();
    EXPECT_EQ(s.host.endCalls, 1);
    if (r == QFX_OK)
      break; // past the last allocation
    ++failures;
    EXPECT_EQ(r, QFX_ERR_NO_MEMORY) << "allocation " << n;
    EXPECT_TRUE(s.host.rowsAsked.empty());
  }
  EXPECT_EQ(failures, 1); // the encoder's one block: both change lists and the output
}

TEST_F(SaveRaw, ShortWrites) {
  // A page large enough to be written in several pieces.
  const Page page = NoisePage(1728, 1000, 9);
  const auto whole = EncodeImage(QFX_FORMAT_G4, page, 0).bytes;
  ASSERT_GT(whole.size(), 400000u);
  for (int64_t n : {1, 2, 3}) { // two flushes in the loop, then the last write
    SCOPED_TRACE("short write " + std::to_string(n));
    Save s(page, "short");
    QkrnuShortWriteAt(n);
    uint32_t count = 0;
    EXPECT_EQ(s.run(QFX_FORMAT_G4, 0, &count), QFX_ERR_SHORT_WRITE);
    QkrnuResetFaults();
    EXPECT_EQ(s.host.endCalls, 1);
    if (n < 3) {
      EXPECT_LT(s.host.rowsAsked.size(), size_t(page.height)); // the loop stopped
    }
  }
}

TEST(SaveFile, FltSave) {
  frame::FaultReset reset;
  const Page page = DocumentPage(1728, 60, 2);
  for (uint32_t saveFlags : {0u, uint32_t(QFX_SAVE_LSB_FIRST)}) {
    Save s(page, "fltsave");
    std::remove(s.path.c_str());
    const auto name = WideName(s.path);
    s.request.fileName = name.data();
    s.request.format = QFX_FORMAT_G3_2D;
    s.request.hostValue1 = reinterpret_cast<uintptr_t>(&s.host);
    s.request.hostValue2 = FakeHost::kValue2;
    s.request.hostValue3 = FakeHost::kValue3;
    s.options.saveFlags = saveFlags;
    QFX_EXPECT_NO_LEAKS(EXPECT_EQ(fltSave(&s.request), QFX_OK));
    const uint32_t outFlags = saveFlags ? QFX_OUT_LSB_FIRST : 0;
    EXPECT_EQ(s.written(), EncodeImage(QFX_FORMAT_G3_2D, page, outFlags, &s.request).bytes);
    EXPECT_TRUE(s.host.valuesSeen);
  }
  EXPECT_EQ(fltSave(nullptr), QFX_ERR_ARGUMENT);
  // Every allocation of a save failing in turn: the kernel's own (opening
  // the file) and the encoder's; each path releases all it took.
  for (int64_t n = 1; n < 10; ++n) {
    Save s(page, "fltsave_alloc");
    const auto name = WideName(s.path);
    s.request.fileName = name.data();
    s.request.format = QFX_FORMAT_G4;
    s.request.hostValue1 = reinterpret_cast<uintptr_t>(&s.host);
    const size_t before = QkrnuLiveBlocks();
    QkrnuFailAllocAt(n);
    const int32_t r = fltSave(&s.request);
    QkrnuResetFaults();
    EXPECT_EQ(QkrnuLiveBlocks(), before) << "allocation " << n;
    EXPECT_EQ(s.host.endCalls, s.host.beginCalls);
    if (r == QFX_OK)
      break;
    EXPECT_TRUE(r == QFX_ERR_NO_MEMORY || r == QFX_ERR_CREATE) << r;
  }
  {
    Save s(page, "fltsave8");
    std::remove(s.path.c_str());
    const auto name = WideName(s.path);
    s.request.fileName = name.data();
    s.request.bitsPerPixel = 8;
    EXPECT_EQ(fltSave(&s.request), QFX_ERR_BITS_PER_PIXEL);
    EXPECT_EQ(std::fopen(s.path.c_str(), "rb"), nullptr); // no file created
    EXPECT_EQ(s.host.beginCalls, 0);
  }
  {
    Save s(page, "fltsave_nodir");
    const auto name = WideName(TempPath("missing_dir/x.g3"));
    s.request.fileName = name.data();
    EXPECT_EQ(fltSave(&s.request), QFX_ERR_CREATE);
  }
}

} // namespace

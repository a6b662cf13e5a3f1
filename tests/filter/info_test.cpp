// fltInfo: the headered-fax header probe, refusals, and that every path closes
// the file and releases what it allocated.
#include "filter/probe.h"
#include "support/g3_support.h"
#include "support/leak_check.h"
#include "support/pages.h"

#include <qffaxu/qffaxu.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Counts the entries under /proc/self/fd, so it needs Linux. The iterator holds the directory open
// while it walks, and that descriptor is counted too. One count alone is therefore too high, but
// two counts taken the same way compare correctly.
size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto &e : fs::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// Widens byte by byte, one UTF-16 unit per char, with no UTF-8 decoding. That is right for ASCII
// paths and would garble anything else.
std::u16string Utf16(const std::string &ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// Stops at the first zero unit or after 32 units, so a name without a terminator still ends the
// loop. The narrowing to char suits ASCII names.
std::string FormatName(const FileInfo &info) {
  std::string s;
  for (size_t i = 0; i < 32 && info.formatName[i]; ++i)
    s += char(info.formatName[i]);
  return s;
}

// A headered fax header: height, width, Y and X resolution at 6, 8, 16, 18.
std::vector<uint8_t> Header(uint16_t height, uint16_t width, uint16_t yres, uint16_t xres) {
  // The filler is not zero, so a probe that reads the wrong offset gets 0x5A5A (23130) instead of
  // a harmless-looking 0.
  std::vector<uint8_t> h(20, 0x5A);
  const uint8_t sig[4] = {0xDC, 0xDC, 0x00, 0x00};
  std::copy(sig, sig + 4, h.begin());
  // Stores the low byte first: 1728 is 0x06C0 and becomes C0 06.
  auto put = [&](size_t at, uint16_t v) {
    h[at] = uint8_t(v);
    h[at + 1] = uint8_t(v >> 8);
  };
  put(6, height);
  put(8, width);
  put(16, yres);
  put(18, xres);
  return h;
}

// Fixture that gives each test a fresh directory and compares the number of open descriptors
// before and after it. A test that keeps a file open of its own past its end fails in TearDown.
class FltInfo : public frame::LeakCheckedTest {
protected:
  void SetUp() override {
    frame::LeakCheckedTest::SetUp();
    char pattern[] = "/tmp/qffaxu_info_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Counted last, so whatever the setup above opened is already part of the baseline.
    fdsBefore_ = OpenDescriptors();
  }
  void TearDown() override {
    EXPECT_EQ(OpenDescriptors(), fdsBefore_) << "a file was left open";
    fs::remove_all(dir_);
    frame::LeakCheckedTest::TearDown();
  }
  // The stream is a temporary that is destroyed at the end of its statement. The bytes are
  // therefore written and the descriptor closed before the name goes to fltInfo.
  const QfxWChar *File(const std::string &name, const std::vector<uint8_t> &bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return Name(name);
  }
  // The pointer returned points into name_, so the next call of Name or File makes it stale. Use
  // one name at a time.
  const QfxWChar *Name(const std::string &name) {
    name_ = Utf16(dir_ + "/" + name);
    return reinterpret_cast<const QfxWChar *>(name_.c_str());
  }
  int32_t Info(const QfxWChar *name, FileInfo &info, LoadRequest *load = nullptr) {
    InfoRequest request{name, &info, load};
    return fltInfo(&request);
  }
  std::string dir_;
  std::u16string name_;
  size_t fdsBefore_ = 0;
};

TEST_F(FltInfo, HeaderedFileFillsTheFileInfo) {
  std::vector<uint8_t> bytes = Header(2200, 1728, 196, 204);
  // Keeps the 20 header bytes and pads with zeros to 600.
  bytes.resize(600, 0);
  bytes[12] = 2; // coding and bit order are fltLoad's business, not fltInfo's
  bytes[13] = 0;
  FileInfo info{};
  info.infoFlags = 0x3; // the host's own bits stay
  info.reserved0 = 99;
  ASSERT_EQ(Info(File("a.fax", bytes), info), QFX_OK);
  EXPECT_EQ(info.format, QFX_FORMAT_HEADERED);
  EXPECT_EQ(FormatName(info), "CCITT Group 4 Fax");
  // The name has 17 characters, at 0 to 16, so unit 17 must be the terminator.
  EXPECT_EQ(info.formatName[17], 0);
  EXPECT_EQ(info.width, 1728);
  EXPECT_EQ(info.height, 2200);
  EXPECT_EQ(info.bitsPerPixel, 1);
  // 1728 pixels are 216 bytes, already a multiple of 4, and 216 * 2200 = 475200.
  EXPECT_EQ(info.imageSize, 475200u);
  EXPECT_EQ(info.xResolution, 204);
  EXPECT_EQ(info.yResolution, 196);
  EXPECT_EQ(info.orientation, 1);
  EXPECT_EQ(info.reserved0, 0);
  EXPECT_EQ(info.infoFlags, 0x3u | QFX_INFO_FILLED);
}

TEST_F(FltInfo, HeaderSizesAndImageSizeRounding) {
  // Rows are rounded up to 4 bytes: 33 pixels need 5 bytes, take 8, and two rows make 16. The
  // widest row takes 8192 bytes, and 65535 of them still fit in 32 bits.
  const struct {
    const char *name;
    size_t fileSize;
    uint16_t width, height;
    int32_t result;
    uint32_t imageSize;
  } cases[] = {
      {"exactly 20 bytes", 20, 1728, 10, QFX_OK, 2160},
      {"width 1 pads to 4 bytes", 512, 1, 3, QFX_OK, 12},
      {"width 33 pads to 8 bytes", 512, 33, 2, QFX_OK, 16},
      {"widest and tallest", 512, 65535, 65535, QFX_OK, 8192u * 65535u},
      {"19 bytes", 19, 1728, 10, QFX_ERR_SHORT_HEADER, 0},
      {"10 bytes", 10, 1728, 10, QFX_ERR_SHORT_HEADER, 0},
      {"empty", 0, 1728, 10, QFX_ERR_SHORT_HEADER, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = Header(c.height, c.width, 200, 200);
    // Cuts as well as pads: at 19 bytes the header has lost the high byte of its X resolution.
    bytes.resize(c.fileSize, 0);
    FileInfo info{};
    ASSERT_EQ(Info(File("s.fax", bytes), info), c.result);
    if (c.result == QFX_OK)
      EXPECT_EQ(info.imageSize, c.imageSize);
    else
      EXPECT_EQ(info.infoFlags, 0u); // untouched
  }
}

TEST_F(FltInfo, HeaderlessFileNeedsPermissionToBeProbed) {
  // An end-of-line code needs eleven zero bits before its 1, and bytes of 0xFF hold none.
  std::vector<uint8_t> bytes(3000, 0xFF); // no header, no end-of-line code anywhere
  bytes[0] = 0xDC;
  bytes[1] = 0xDC; // a near miss of the signature
  const QfxWChar *name = File("raw.g3", bytes);
  FileInfo info{};
  EXPECT_EQ(Info(name, info), QFX_ERR_NOT_FAX);
  // A load request alone gives no permission while its raw parameters are not marked as given.
  LoadRequest load{};
  load.rawParamsGiven = 0;
  EXPECT_EQ(Info(name, info, &load), QFX_ERR_NOT_FAX);
  EXPECT_EQ(info.infoFlags, 0u);
  // Allowed to probe, but there is nothing to find.
  info.infoFlags = QFX_INFO_PROBE_RAW;
  EXPECT_EQ(Info(name, info), QFX_NOT_RECOGNISED);
}

// A probe asked for by the info flag alone sets what it finds out (format,
// width, height) and forgets what an earlier stream left there; the other
// fields of the raw parameters keep the host's values.
TEST_F(FltInfo, ProbeByTheFlagResetsOnlyWhatItFinds) {
  const pages::Page page = pages::MakePage(300, 120, pages::PageKind::kDocument, 2);
  for (bool found : {true, false}) {
    const QfxWChar *name = File("g3.raw", found ? g3_support::EncodeOneDim(page, QFX_FORMAT_G3_1D)
                                                : std::vector<uint8_t>(3000, 0xFF));
    LoadRequest load{};
    load.rawParamsGiven = 0;
    load.rawParams.reserved = 77;          // the host's own field
    load.rawParams.format = QFX_FORMAT_G4; // left by an earlier stream
    load.rawParams.width = 1728;
    load.rawParams.height = 2200;
    FileInfo info{};
    info.infoFlags = QFX_INFO_PROBE_RAW;
    const int32_t r = Info(name, info, &load);
    EXPECT_EQ(load.rawParams.reserved, 77u);
    // The probe marks the parameters as given in both rounds, even when it found nothing.
    EXPECT_EQ(load.rawParamsGiven, 1u);
    if (found) {
      ASSERT_EQ(r, QFX_OK);
      EXPECT_EQ(load.rawParams.format, QFX_FORMAT_G3_1D);
      EXPECT_EQ(load.rawParams.width, 300);
      EXPECT_EQ(load.rawParams.height, 120);
    } else {
      // Nothing found: the earlier stream's size does not describe this file.
      EXPECT_EQ(r, QFX_NOT_RECOGNISED);
      EXPECT_EQ(load.rawParams.width, -1);
    }
  }
}

TEST_F(FltInfo, RefusalsAndFailures) {
  FileInfo info{};
  EXPECT_EQ(fltInfo(nullptr), QFX_ERR_ARGUMENT);
  EXPECT_EQ(fltInfoFAX(nullptr), QFX_ERR_ARGUMENT);
  InfoRequest noInfo{File("x.fax", Header(1, 1, 1, 1)), nullptr, nullptr};
  EXPECT_EQ(fltInfo(&noInfo), QFX_ERR_ARGUMENT);
  EXPECT_EQ(Info(Name("missing.fax"), info), QFX_ERR_OPEN);
  // A null name counts as a file that cannot be opened, not as a bad argument.
  EXPECT_EQ(Info(nullptr, info), QFX_ERR_OPEN);
  EXPECT_EQ(Info(Name(""), info), QFX_ERR_OPEN); // a directory
}

TEST_F(FltInfo, ReadThatEndsEarlyIsAShortHeader) {
  frame::FaultReset reset;
  std::vector<uint8_t> bytes = Header(100, 100, 100, 100);
  bytes.resize(512, 0);
  const QfxWChar *name = File("f.fax", bytes);
  FileInfo info{};
  // The file has 512 bytes, but reading stops after 12 of the 20 header bytes, so the result must
  // come from the bytes read and not from the file size.
  QkrnuEndReadsAfter(12);
  EXPECT_EQ(Info(name, info), QFX_ERR_SHORT_HEADER);
  QkrnuResetFaults();
  // The same file passes once the fault is lifted, which shows that the cut read caused the
  // refusal.
  EXPECT_EQ(Info(name, info), QFX_OK);
}

TEST(FileInfoHelpers, ImageSizePadsRowsToFourBytes) {
  EXPECT_EQ(qffaxu::ImageSize(1, 1728, 2200), 475200u);
  EXPECT_EQ(qffaxu::ImageSize(1, 1, 1), 4u);
  // A width of 0 makes rows of 0 bytes, so the height does not matter.
  EXPECT_EQ(qffaxu::ImageSize(1, 0, 100), 0u);
}

} // namespace

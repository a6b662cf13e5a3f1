// The raw probe of fltInfo on damaged streams, on streams behind many false
// starts, and with a load request that still holds an earlier stream.
#include "support/encode_support.h"
#include "support/g3_support.h"
#include "support/pages.h"
#include "support/tiff_files.h"

#include <qffaxu/qffaxu.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

using namespace g3_support;
using bitstream::BitWriter;
using namespace pages;
using namespace tiff_files;

namespace {

// A 1728 x 200 page as pbmtog3 codes it (end-of-line codes before every row,
// six after the last).
std::vector<uint8_t> Pbmtog3Page(const TempDir &dir) {
  const std::string pbm = dir.Path("page.pbm"), out = dir.Path("page.g3");
  WritePbm(pbm, MakePage(1728, 200, PageKind::kDocument, 21));
  EXPECT_EQ(Run("pbmtog3 -nofixedwidth " + pbm + " > " + out), 0);
  return ReadFile(out);
}

struct DamageCase {
  const char *name;
  // The stream and the page height it holds.
  std::function<std::vector<uint8_t>(const TempDir &)> build;
  int32_t height;
  bool damaged;
  int32_t format = QFX_FORMAT_G3_1D;
};

std::vector<uint8_t> RowsOfWidths(int rows, int oddRow, uint32_t oddWidth) {
  const Page page = MakePage(1728, rows, PageKind::kDocument, 8);
  BitWriter w;
  for (int y = 0; y < rows; ++y) {
    w.Eol();
    std::vector<uint32_t> runs = RowRuns(page, y);
    if (y == oddRow)
      runs.back() += oddWidth - 1728;
    PutRow(w, runs);
  }
  return w.Bytes();
}

// Rows of three runs (1D in format 67 with a two-dimensional row of three V0
// codes after each); the row `odd` holds `damage` in place of its codes.
std::vector<uint8_t> DamagedRow(int32_t format, int odd,
                                const std::function<void(BitWriter &)> &damage) {
  BitWriter w;
  for (int y = 0; y < 150; ++y) {
    const bool oneDim = format == QFX_FORMAT_G3_1D || y % 2 == 0;
    w.Eol();
    if (format != QFX_FORMAT_G3_1D)
      w.Bits(oneDim ? 1 : 0, 1);
    if (y == odd)
      damage(w);
    else if (oneDim)
      PutRow(w, {100, 20, 1608});
    else
      w.V(0).V(0).V(0);
  }
  for (int k = 0; k < 6; ++k)
    w.Eol();
  return w.Bytes();
}

const DamageCase kDamageCases[] = {
    {"OneRowAPixelWider", [](const TempDir &) { return RowsOfWidths(151, 150, 1729); }, 151, true},
    {"OneWideRowMidPage", [](const TempDir &) { return RowsOfWidths(200, 100, 1800); }, 200, true},
    {"OneFlippedBit",
     [](const TempDir &dir) {
       std::vector<uint8_t> bytes = Pbmtog3Page(dir);
       bytes[bytes.size() / 2] ^= 0x10;
       return bytes;
     },
     200, true},
    {"EightBytesOf0x80",
     [](const TempDir &dir) {
       std::vector<uint8_t> bytes = Pbmtog3Page(dir);
       EXPECT_GT(bytes.size(), 4100u);
       for (size_t i = 4000; i < 4008; ++i)
         bytes[i] = 0x80;
       return bytes;
     },
     200, true},
    {"Sound", [](const TempDir &dir) { return Pbmtog3Page(dir); }, 200, false},
    // Zero bits inside a row that look like an end-of-line code: the codes
    // after them are the rest of that row, not a row of their own.
    {"ZerosThatLookLikeAnEndOfLineCode",
     [](const TempDir &) {
       return DamagedRow(QFX_FORMAT_G3_1D, 70, [](BitWriter &w) {
         w.White(100).Black(20).Zeros(16).Bits(1, 1).White(1608);
       });
     },
     150, true},
    // A two-dimensional row of a code no row holds is the row above again,
    // and the rows after it follow.
    {"TwoDimensionalRowOfAnUnknownCode",
     [](const TempDir &) {
       return DamagedRow(QFX_FORMAT_G3_2D, 121, [](BitWriter &w) { w.Text("0000001 000"); });
     },
     150, true, QFX_FORMAT_G3_2D},
};

class ProbeDamage : public ::testing::TestWithParam<DamageCase> {};

// Found as a page of the width most rows span and of its full height, the
// rows the decoder makes of the data; the findings load that many rows, with
// the warning when damaged.
TEST_P(ProbeDamage, FindsThePageAndItsHeight) {
  ASSERT_TRUE(HaveTool("pbmtog3")) << "pbmtog3 (netpbm) is missing; scripts/setup.sh installs it";
  const DamageCase &c = GetParam();
  TempDir dir;
  const std::string path = dir.Path("stream.g3");
  WriteFile(path, c.build(dir));
  const Probe p = ProbeFile(path);
  ASSERT_EQ(p.result, QFX_OK);
  EXPECT_EQ(p.info.format, c.format);
  EXPECT_EQ(p.info.width, 1728);
  EXPECT_EQ(p.info.height, c.height);
  const FileLoad load = LoadRawFile(path, p.load.rawParams);
  EXPECT_EQ(load.result, QFX_OK);
  EXPECT_EQ(load.seen.rows.size(), size_t(c.height));
  EXPECT_EQ(load.warning, c.damaged ? QFX_WARN_DAMAGED : 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, ProbeDamage, ::testing::ValuesIn(kDamageCases),
                         [](const auto &info) { return std::string(info.param.name); });

// fltInfo with a load request whose raw parameters hold an earlier stream.
// They count only when the host says it gave them.
TEST(ProbeStale, ParametersCountOnlyWhenGiven) {
  TempDir dir;
  const std::string path = dir.Path("junk.bin");
  WriteFile(path, std::vector<uint8_t>(3000, 0xA7)); // no end-of-line code anywhere
  const std::vector<QfxWChar> name = WideName(path);
  for (uint32_t given : {0u, 1u}) {
    LoadRequest load{};
    load.rawParams.format = QFX_FORMAT_G4;
    load.rawParams.width = 1728;
    load.rawParams.height = 2200;
    load.rawParamsGiven = given;
    FileInfo info{};
    info.infoFlags = QFX_INFO_PROBE_RAW;
    InfoRequest req{};
    req.fileName = name.data();
    req.fileInfo = &info;
    req.loadRequest = &load;
    const int32_t r = fltInfo(&req);
    if (given) {
      EXPECT_EQ(r, QFX_OK) << "a stream the host described is reported";
      EXPECT_EQ(info.format, QFX_FORMAT_G4);
      EXPECT_EQ(info.width, 1728);
    } else {
      EXPECT_EQ(r, QFX_NOT_RECOGNISED) << "stale parameters are not a finding";
    }
  }
}

// Bytes this process has read so far, as Linux counts them.
int64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = -1;
  while (io >> key >> value)
    if (key == "rchar:")
      return value;
  return -1;
}

// A thousand byte pairs that look like end-of-line codes in front of a
// megabyte that holds no page: every candidate fails, and each may read only
// a bounded stretch, not the rest of the file.
TEST(ProbeWork, FailingCandidatesReadABoundedStretch) {
  if (BytesReadSoFar() < 0)
    GTEST_SKIP() << "no /proc/self/io to count the bytes read";
  TempDir dir;
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 1000; ++i) {
    bytes.push_back(0x00);
    bytes.push_back(0x10);
  }
  std::mt19937 rng(4);
  while (bytes.size() < (size_t(1) << 20))
    bytes.push_back(uint8_t(rng()));
  const std::string path = dir.Path("false_starts.bin");
  WriteFile(path, bytes);
  const int64_t before = BytesReadSoFar();
  const Probe p = ProbeFile(path);
  const int64_t read = BytesReadSoFar() - before;
  EXPECT_EQ(p.result, QFX_NOT_RECOGNISED);
  // Two formats per candidate, each reading its trial and one input portion
  // past it; whole reads of the file (two each, for the width and the rows,
  // at most eight candidates) come on top.
  const int64_t perCandidate = 2 * (16384 + 2 * 2048 + 2);
  EXPECT_LE(read, 1000 * perCandidate + 2 * 8 * int64_t(bytes.size())) << read << " bytes read";
}

} // namespace

namespace {

// Pages this library codes in the formats the probe reports: found with
// their exact height (the closing codes are no rows), two-dimensional ones as
// such.
TEST(ProbeHeights, OwnStreamsRoundTrip) {
  TempDir dir;
  for (int32_t height : {100, 173, 1100}) {
    const pages::Page page = pages::DocumentPage(1728, height, 5);
    for (int32_t format : {QFX_FORMAT_G3_1D, QFX_FORMAT_G3_2D}) {
      const std::string path = dir.Path("own.g3");
      WriteFile(path, encode_support::EncodeImage(format, page, 0).bytes);
      const Probe p = ProbeFile(path);
      ASSERT_EQ(p.result, QFX_OK) << format << " " << height;
      EXPECT_EQ(p.info.format, format) << height;
      EXPECT_EQ(p.info.width, 1728) << format << " " << height;
      EXPECT_EQ(p.info.height, height) << format;
    }
  }
}

} // namespace

// Small files made to show faults that once cost much memory or time, or
// gave silent wrong rows: each converts, or fails with a clear message, within
// 512 MB of peak memory and 10 s of processor time.
#include "qfax_harness.h"

#include <gtest/gtest.h>

#include <set>

using namespace qfaxtest;
namespace fs = std::filesystem;

namespace {

// AddressSanitizer's own memory and time are allowed for.
constexpr long kPeakKiB = (QFAX_UNDER_ASAN ? 3 : 1) * 512 * 1024;
constexpr double kCpuSeconds = QFAX_UNDER_ASAN ? 40 : 10;

const fs::path kFixtures = fs::path(QFX_SOURCE_DIR) / "tests" / "fixtures";

enum class Outcome {
  Clean,      // exit 0
  Converts,   // exit 0, or 3 with the damage reported
  Incomplete, // exit 3: info on a file with a page it cannot read
  Fails,      // exit 1 with the message
};

struct Case {
  const char *name; // the file's name where it was first found
  fs::path input;   // where the test has it
  std::vector<std::string> options;
  const char *output; // the output's name (its extension gives the kind), or "" for info
  Outcome outcome;
  const char *message = ""; // in the output, for failures and damage
  fs::path expected = {};   // a PBM the output must equal
};

} // namespace

TEST(QfaxRepro, EveryFileConvertsOrFailsClearlyWithinBounds) {
  TempDir dir("repro");
  // The first 3132 of the 3168 bytes of a byte-aligned page: its last row is cut.
  std::vector<uint8_t> cut = ReadBytes(kFixtures / "repro" / "page_1728x120.mh");
  ASSERT_EQ(cut.size(), 3168u);
  cut.resize(3132);
  WriteBytes(dir / "cut162_3132.mh", cut);

  const fs::path repro = kFixtures / "repro";
  const std::vector<std::string> mh120 = {"--format", "mh", "--width", "1728", "--height", "120"};
  const Case cases[] = {
      {"band117_input.bin",
       kFixtures / "damage" / "damaged_117_w3166_h240.bin",
       {"--format", "g3-2d-once", "--width", "3166", "--height", "240"},
       "out.pbm",
       Outcome::Converts,
       "damaged coded data"},
      {"banded_117_w2016_h147.bin",
       kFixtures / "banded_117_w2016_h147.bin",
       {"--format", "g3-2d-once", "--width", "2016", "--height", "147"},
       "out.pbm",
       Outcome::Converts},
      {"banded_162_w1015_h71.bin",
       kFixtures / "banded_162_w1015_h71.bin",
       {"--format", "mh", "--width", "1015", "--height", "71"},
       "out.pbm",
       Outcome::Clean,
       "",
       kFixtures / "banded_162_w1015_h71_expected.pbm"},
      {"banded_162_w1015_h71_expected.pbm",
       kFixtures / "banded_162_w1015_h71_expected.pbm",
       {},
       "out.tif",
       Outcome::Clean},
      {"banded_66_w2381_h152.bin",
       kFixtures / "banded_66_w2381_h152.bin",
       {"--format", "g3", "--width", "2381", "--height", "152"},
       "out.pbm",
       Outcome::Converts},
      {"cut162_3132.mh", dir / "cut162_3132.mh",
       [&] {
         auto o = mh120;
         o.push_back("--strict");
         return o;
       }(),
       "out.pbm", Outcome::Fails, "damage"},
      {"memo_cut_silent.g4",
       kFixtures / "damage" / "memo_cut_w1728_h1100.g4",
       {"--strict", "--format", "g4", "--width", "1728", "--height", "1100"},
       "out.pbm",
       Outcome::Fails,
       "damage"},
      {"memo_cut_silent.pbm", repro / "memo_cut_silent.pbm", {}, "out.tif", Outcome::Clean},
      {"page_1728x120.mh", repro / "page_1728x120.mh", mh120, "out.pbm", Outcome::Clean, "",
       repro / "page_1728x120.pbm"},
      {"page_1728x120.pbm", repro / "page_1728x120.pbm", {}, "out.tif", Outcome::Clean},
      {"pages_10000_1728x2200.tif",
       repro / "pages_10000_1728x2200.tif",
       {},
       "out.tif",
       Outcome::Clean, // each page's rows end with their end-of-block code
       ""},
      // 2000 pages of 16000 x 16000 pixels are more than any reader makes in
      // 10 s; the first and the last pages show that memory does not grow
      // with the pages passed, and info walks them all.
      {"pages_2000_16000x16000.tif",
       repro / "pages_2000_16000x16000.tif",
       {"--pages", "1-2,1999-2000"},
       "out.tif",
       Outcome::Clean,
       ""},
      {"pages_2000_16000x16000.tif",
       repro / "pages_2000_16000x16000.tif",
       {},
       "",
       Outcome::Clean,
       "pages:        2000"},
      {"pdf_content_bomb_img.pdf",
       repro / "pdf_content_bomb_img.pdf",
       {},
       "out.pbm",
       Outcome::Clean},
      {"pdf_content_bomb_noimg.pdf",
       repro / "pdf_content_bomb_noimg.pdf",
       {},
       "out.pbm",
       Outcome::Fails,
       "no page could be converted"},
      {"pdf_content_bomb_noimg.pdf",
       repro / "pdf_content_bomb_noimg.pdf",
       {},
       "",
       Outcome::Incomplete,
       "no image; its content passes 16 MiB"},
      {"pdf_flatebomb_ccitt.pdf",
       repro / "pdf_flatebomb_ccitt.pdf",
       {},
       "out.tif",
       Outcome::Fails,
       "too large"},
      {"pdf_indexed_lookup_bomb.pdf",
       repro / "pdf_indexed_lookup_bomb.pdf",
       {},
       "out.pbm",
       Outcome::Converts},
      // 199999 x 10000 uncoded pixels: within the page limit.
      {"pdf_uncoded_bomb.pdf", repro / "pdf_uncoded_bomb.pdf", {}, "out.tif", Outcome::Converts},
      {"png_interlaced_pal_trns2.png",
       repro / "png_interlaced_pal_trns2.png",
       {},
       "out.tif",
       Outcome::Clean},
      {"tif_grey_deflate_1strip_16000.tif",
       repro / "tif_grey_deflate_1strip_16000.tif",
       {},
       "out.tif",
       Outcome::Clean},
      {"tif_grey_deflate_1strip_8000.tif",
       repro / "tif_grey_deflate_1strip_8000.tif",
       {},
       "out.tif",
       Outcome::Clean},
      {"tif_wide_tiny_strips_g4.tif",
       repro / "tif_wide_tiny_strips_g4.tif",
       {},
       "out.pbm",
       Outcome::Clean},
      {"tile_len_1e6.tif",
       kFixtures / "tile_len_1e6.tif",
       {},
       "out.tif",
       Outcome::Fails,
       "1000000 rows tall (TileLength)"},
      {"tile_len_3e5_w2e5.tif",
       kFixtures / "tile_len_3e5_w2e5.tif",
       {},
       "out.tif",
       Outcome::Fails,
       "300000 rows tall (TileLength)"},
  };

  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + (*c.output ? "" : " (info)"));
    fs::remove(dir / "out.pbm");
    fs::remove(dir / "out.tif");
    std::vector<std::string> args;
    if (*c.output) {
      args = {c.input.string(), (dir / c.output).string()};
    } else {
      args = {"info", c.input.string()};
    }
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Measured m = QfaxMeasured(args);
    switch (c.outcome) {
    case Outcome::Clean:
      EXPECT_EQ(m.status, 0) << m.output;
      break;
    case Outcome::Converts:
      EXPECT_TRUE(m.status == 0 || m.status == 3) << m.status << "\n" << m.output;
      if (m.status == 3) {
        EXPECT_NE(m.output.find("warning: "), std::string::npos) << m.output;
      }
      break;
    case Outcome::Incomplete:
      EXPECT_EQ(m.status, 3) << m.output;
      break;
    case Outcome::Fails:
      EXPECT_EQ(m.status, 1) << m.output;
      EXPECT_NE(m.output.find("error: "), std::string::npos) << m.output;
      break;
    }
    EXPECT_NE(m.output.find(c.message), std::string::npos) << m.output;
    if (*c.output) {
      EXPECT_EQ(fs::exists(dir / c.output), c.outcome != Outcome::Fails);
    }
    if (!c.expected.empty()) {
      EXPECT_TRUE(ReadPbmFile(dir / c.output) == ReadPbmFile(c.expected));
    }
    EXPECT_GT(m.peakKiB, 0);
    EXPECT_LT(m.peakKiB, kPeakKiB) << "KiB of peak memory";
    EXPECT_LT(m.cpuSeconds, kCpuSeconds) << "s of processor time";
  }

  // Every file of the shared folder of such inputs, where it is beside the
  // source, has its row.
  const fs::path shared = fs::path(QFX_SOURCE_DIR) / ".." / "shared" / "repro";
  if (fs::is_directory(shared)) {
    std::set<std::string> named;
    for (const Case &c : cases)
      named.insert(c.name);
    for (const auto &e : fs::directory_iterator(shared)) {
      const std::string name = e.path().filename().string();
      if (name != "README.md") {
        EXPECT_TRUE(named.count(name)) << name << " has no row in this table";
      }
    }
  }
}

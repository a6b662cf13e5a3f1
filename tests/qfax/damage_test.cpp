// Damaged coded data, as the user sees it: the rows the messages name (the
// rows libtiff reports for the same file), `qfax info`'s list of damaged
// rows, and --mark-damage's tinted rows (read back through netpbm).
#include "qfax_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace qfaxtest;

namespace {

struct Rows {
  int first, last;
};

// "512-515, 600" after `label` in the text; empty when the label is not there.
std::vector<Rows> RowsAfter(const std::string &text, const std::string &label) {
  std::vector<Rows> out;
  const size_t at = text.find(label);
  if (at == std::string::npos)
    return out;
  std::istringstream in(text.substr(at + label.size(), text.find('\n', at) - at - label.size()));
  std::string part;
  while (std::getline(in, part, ',')) {
    const int first = std::atoi(part.c_str());
    const size_t dash = part.find('-');
    out.push_back({first, dash == std::string::npos ? first : std::atoi(part.c_str() + dash + 1)});
  }
  return out;
}

// The first row libtiff reports damage in ("... at line N of strip 0").
int LibtiffFirstBadRow(const std::filesystem::path &tif, const std::filesystem::path &scratch) {
  const RunResult r = Shell("tiffcp -c none " + Quote(tif) + " " + Quote(scratch) + " 2>&1");
  const size_t at = r.output.find(" at line ");
  return at == std::string::npos ? -1 : std::atoi(r.output.c_str() + at + 9);
}

// A P6 image as RGB triples.
struct Rgb {
  int width = 0, height = 0;
  std::vector<uint8_t> px;
};
Rgb ReadPpm(const std::filesystem::path &path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  Rgb out;
  int max = 0;
  std::string head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 32));
  std::istringstream in(head);
  std::string magic;
  in >> magic >> out.width >> out.height >> max;
  if (magic != "P6" || max != 255)
    return {};
  const size_t start = size_t(in.tellg()) + 1;
  if (bytes.size() < start + size_t(out.width) * out.height * 3)
    return {};
  out.px.assign(bytes.begin() + ptrdiff_t(start), bytes.end());
  return out;
}

TEST(QfaxDamage, TheRowsNamedAreLibtiffsListedByInfoAndTintedInPng) {
  if (!RequireTool("tiffcp") || !RequireTool("pngtopnm"))
    return;
  TempDir dir("damage_rows");
  const Bitmap page = SamplePage();
  WritePbmFile(dir / "page.pbm", {page});
  struct Case {
    const char *coding;
    double at; // where in the file the coded bytes are overwritten
  };
  const Case cases[] = {{"g4", 0.1},    {"g4", 0.5},    {"g3", 0.1}, {"g3", 0.6},
                        {"g3-2d", 0.2}, {"g3-2d", 0.7}, {"mh", 0.4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.coding) + " at " + std::to_string(c.at));
    ASSERT_EQ(Qfax({dir / "page.pbm", dir / "clean.tif", "-c", c.coding}).status, 0);
    std::vector<uint8_t> bytes = ReadBytes(dir / "clean.tif");
    // The file is the strip between an 8-byte header and a short directory.
    const size_t offset = size_t(double(bytes.size()) * c.at);
    for (size_t i = offset; i < offset + 6; ++i)
      bytes[i] ^= 0xA5;
    WriteBytes(dir / "bad.tif", bytes);

    RunResult r = Qfax({dir / "bad.tif", dir / "bad.png", "--mark-damage"});
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_NE(r.output.find("bad.png: page 1 with damaged coded data"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("incomplete"), std::string::npos) << "no page is missing";
    std::vector<Rows> said = RowsAfter(r.output, "page 1: damaged coded data in rows ");
    if (said.empty())
      said = RowsAfter(r.output, "page 1: damaged coded data in row ");
    ASSERT_FALSE(said.empty()) << r.output;
    const int libtiff = LibtiffFirstBadRow(dir / "bad.tif", dir / "libtiff.tif");
    EXPECT_EQ(said[0].first, libtiff) << r.output;

    r = Qfax({"info", dir / "bad.tif"});
    EXPECT_EQ(r.status, 3) << r.output;
    const std::vector<Rows> listed = RowsAfter(r.output, "damaged:      page 1, rows ");
    ASSERT_FALSE(listed.empty()) << r.output;
    EXPECT_EQ(listed[0].first, said[0].first);
    EXPECT_EQ(listed[0].last, said[0].last);

    // The PNG: the listed rows red over the page's pixels, every other row
    // black and white, and the pixels those of the plain decode.
    ASSERT_EQ(Qfax({dir / "bad.tif", dir / "bad.pbm"}).status, 3);
    const std::vector<Bitmap> plain = ReadPbmFile(dir / "bad.pbm");
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(Shell("pngtopnm " + Quote(dir / "bad.png") + " > " + Quote(dir / "bad.ppm")).status,
              0);
    const Rgb tinted = ReadPpm(dir / "bad.ppm");
    ASSERT_EQ(tinted.width, page.width);
    ASSERT_EQ(tinted.height, page.height);
    size_t wrong = 0, red = 0;
    for (int y = 0; y < tinted.height; ++y) {
      bool damaged = false;
      for (const Rows &l : listed)
        damaged = damaged || (y >= l.first && y <= l.last);
      for (int x = 0; x < tinted.width; ++x) {
        const uint8_t *p = &tinted.px[(size_t(y) * tinted.width + x) * 3];
        const bool black = plain[0].px[size_t(y) * page.width + x] != 0;
        const bool reddish = p[0] > p[1] + 50;
        red += reddish;
        wrong += reddish != damaged || (p[1] < 100) != black;
      }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(red, 0u);
  }

  // Other outputs do not take the option.
  RunResult r = Qfax({dir / "bad.tif", dir / "bad.tif.pbm", "--mark-damage"});
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("marking damaged rows goes with PNG output only (--mark-damage)"),
            std::string::npos);
}

} // namespace

// Group 4 pages coded by independent encoders (libtiff's tiffcp and
// Ghostscript's fax devices) decode pixel for pixel through fltLoadBuffer.
#include <support/decode_streams.h>
#include <support/leak_check.h>
#include <support/pages.h>
#include <support/tiff_files.h>

#include <qffaxu/qffaxu.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

using tiff_files::ReadTiff;
using tiff_files::RunTool;
using tiff_files::TempDir;
using tiff_files::TiffPage;

// Produces Group 4 data with outside tools, decodes it through fltLoadBuffer and compares the
// image with a reference, which is either the generated page or Ghostscript's own PBM rendering.
// DecodePage puts a TIFF's strips back together and CompareImage counts the rows that differ. The
// last test drives the decoder through DecodeHarness instead, to compare ways of feeding it input.
// Strides are rounded up to four bytes: 1728 pixels give (1759 >> 3) & ~3 = 216. The tests need
// tiffcp and gs to be runnable.
size_t BufferStride(uint32_t width) { return ((width + 31) >> 3) & ~size_t(3); }

// Decodes every strip of a Group 4 TIFF page into one packed image.
std::vector<uint8_t> DecodePage(const TiffPage &page) {
  EXPECT_EQ(page.compression, 4u);
  const size_t stride = BufferStride(page.width);
  // The fill pattern is neither all black nor all white, so rows that are never written show up in
  // the comparison.
  std::vector<uint8_t> image(stride * page.height, 0xA5);
  const uint32_t flags = page.fillOrder == 2 ? QFX_RAW_LSB_FIRST : 0;
  uint32_t row = 0;
  for (const auto &strip : page.strips) {
    // The last strip may be short: 700 rows in strips of 96 leave 28 for the eighth.
    const uint32_t rows = std::min(page.rowsPerStrip, page.height - row);
    EXPECT_EQ(fltLoadBuffer(strip.data(), uint32_t(strip.size()), image.data() + row * stride,
                            QFX_FORMAT_G4, int32_t(page.width), int32_t(rows), 0, 0, flags),
              QFX_OK);
    row += rows;
  }
  // The strips together must cover the page exactly.
  EXPECT_EQ(row, page.height);
  return image;
}

// Number of rows that differ; reports the first one.
uint32_t CompareImage(const pages::Page &want, const std::vector<uint8_t> &got, bool invert) {
  // The decoded image is indexed by the reference page's size, so callers check that the two sizes
  // agree first.
  const size_t stride = BufferStride(want.width);
  uint32_t bad = 0;
  for (uint32_t y = 0; y < uint32_t(want.height); ++y) {
    for (uint32_t x = 0; x < uint32_t(want.width); ++x) {
      const bool g = (got[y * stride + x / 8] >> (7 - x % 8)) & 1;
      // With invert set, a set bit stands for white: a black pixel is then expected to read 0.
      if (g != (want.Black(x, y) != invert)) {
        // Only the first difference is reported, and the break counts a bad row once however many
        // pixels are wrong.
        if (bad++ == 0)
          ADD_FAILURE() << "first difference at row " << y << " column " << x;
        break;
      }
    }
  }
  return bad;
}

struct Page {
  const char *name;
  pages::Page image;
};

std::vector<Page> GeneratedPages() {
  return {
      {"document 1728 (200 dpi)", pages::DocumentPage(1728, 700, 1)},
      {"document 2592 (300 dpi)", pages::DocumentPage(2592, 600, 2)},
      {"document 5184 (600 dpi)", pages::DocumentPage(5184, 500, 3)},
      {"dithered ramp 1728", pages::DitheredRamp(1728, 240)},
      {"dithered ramp 2592", pages::DitheredRamp(2592, 120)},
  };
}

class DecodeInterop : public frame::LeakCheckedTest {};

TEST_F(DecodeInterop, TiffcpGroup4BothFillOrders) {
  TempDir dir;
  for (const Page &p : GeneratedPages()) {
    // The same file name is reused, so each page overwrites the one before.
    const std::string src = dir.Path("src.tif");
    tiff_files::WritePlainTiff(src, p.image.bits, p.image.width, p.image.height);
    for (const char *fill : {"msb2lsb", "lsb2msb"}) {
      SCOPED_TRACE(std::string(p.name) + ", " + fill);
      const std::string g4 = dir.Path(std::string("g4-") + fill + ".tif");
      // Several strips, each its own coded stream.
      RunTool(std::string("tiffcp -c g4 -f ") + fill + " -r 96 " + src + " " + g4);
      const TiffPage page = ReadTiff(g4);
      ASSERT_EQ(page.width, p.image.width);
      ASSERT_EQ(page.height, p.image.height);
      // Confirms that the tool honoured the requested bit order; otherwise both rounds could test
      // the same one.
      EXPECT_EQ(page.fillOrder, fill[0] == 'l' ? 2u : 1u);
      EXPECT_GT(page.strips.size(), 1u);
      // In TIFF, photometric 1 means that zero is black, the reverse of the bit sense CompareImage
      // takes by default.
      EXPECT_EQ(CompareImage(p.image, DecodePage(page), page.photometric == 1), 0u);
    }
  }
}

// A PostScript page with text in three faces, rules, a box and a grey ramp
// that the renderer halftones, or only the ramp across the whole page.
std::string PostScriptPage(uint32_t width, uint32_t height, uint32_t dpi, bool rampOnly) {
  // PostScript measures in points, 72 to the inch: 1728 pixels at 200 dpi are 622.08 points.
  const double wpt = width * 72.0 / dpi, hpt = height * 72.0 / dpi;
  std::ostringstream ps;
  ps << "%!PS\n";
  // A string of the byte values 0 to 255, used below as a single row of grey samples.
  ps << "/ramp 256 string def 0 1 255 { ramp exch dup put } for\n";
  if (rampOnly) {
    // The matrix maps the 256 by 1 samples onto the unit square, which the scale then stretches
    // over the whole page.
    ps << "gsave " << wpt << " " << hpt << " scale 256 1 8 [256 0 0 1 0 0] {ramp} image grestore\n";
  } else {
    ps << "/lines [ (Invoice 2041-77: delivery of 12 cartons, signed on receipt.)\n"
          "(The quick brown fox jumps over the lazy dog; 0123456789 !?&%$)\n"
          "(ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz) ] def\n";
    ps << "/fonts [ /Times-Roman /Helvetica-Bold /Courier ] def\n";
    // Text lines go down the page 13 points apart until one would fall below 4 points. At 600 rows
    // and 200 dpi the page is 216 points high, so y runs from 200 to 5, which is 16 lines. Face
    // and size change from line to line.
    ps << "0 1 1000 { /i exch def\n"
          "  /y "
       << hpt - 16
       << " i 13 mul sub def\n"
          "  y 4 lt { exit } if\n"
          "  fonts i 3 mod get findfont 9 i 4 mod add scalefont setfont\n"
          "  18 y moveto lines i 3 mod get show } for\n";
    ps << "0.6 setlinewidth 12 " << hpt - 6 << " moveto " << wpt - 24 << " 0 rlineto stroke\n";
    ps << "gsave " << wpt * 0.55 << " " << hpt * 0.3 << " translate " << wpt * 0.4 << " "
       << hpt * 0.25 << " scale 256 1 8 [256 0 0 1 0 0] {ramp} image grestore\n";
    ps << "2 setlinewidth " << wpt * 0.1 << " " << hpt * 0.1 << " " << wpt * 0.3 << " " << hpt * 0.2
       << " rectstroke\n";
  }
  ps << "showpage\n";
  return ps.str();
}

TEST_F(DecodeInterop, GhostscriptGroup4Pages) {
  TempDir dir;
  struct Case {
    const char *name;
    uint32_t width, height, dpi;
    bool ramp;
  } cases[] = {
      {"text 200 dpi", 1728, 600, 200, false},
      {"text 300 dpi", 2592, 700, 300, false},
      {"text 600 dpi", 5184, 800, 600, false},
      {"halftoned ramp 300 dpi", 2592, 300, 300, true},
  };
  for (const Case &c : cases) {
    const std::string ps = dir.Path("page.ps");
    {
      std::FILE *f = std::fopen(ps.c_str(), "w");
      ASSERT_NE(f, nullptr);
      const std::string text = PostScriptPage(c.width, c.height, c.dpi, c.ramp);
      std::fputs(text.c_str(), f);
      // The file has to be closed before gs reads it, or buffered text could be lacking.
      std::fclose(f);
    }
    // All three devices share resolution and pixel size, so their pages can be compared pixel for
    // pixel.
    const std::string common = "gs -q -dSAFER -dNOPAUSE -dBATCH -r" + std::to_string(c.dpi) +
                               " -g" + std::to_string(c.width) + "x" + std::to_string(c.height);
    const std::string pbm = dir.Path("page.pbm");
    RunTool(common + " -sDEVICE=pbmraw -sOutputFile=" + pbm + " " + ps);
    // The uncoded rendering serves as the reference, which keeps the fax coder out of the expected
    // image.
    const pages::Page truth = pages::ReadPbm(pbm);
    ASSERT_EQ(truth.width, c.width);
    for (int fill : {1, 2}) {
      SCOPED_TRACE(std::string(c.name) + ", fill order " + std::to_string(fill));
      const std::string tif = dir.Path("page.tif");
      // Small strips, so a page is several coded streams.
      RunTool(common + " -sDEVICE=tiffg4 -dFillOrder=" + std::to_string(fill) +
              " -dMaxStripSize=4096 -sOutputFile=" + tif + " " + ps);
      const TiffPage page = ReadTiff(tif);
      ASSERT_EQ(page.width, c.width);
      ASSERT_EQ(page.height, c.height);
      EXPECT_EQ(page.fillOrder, uint32_t(fill));
      EXPECT_EQ(CompareImage(truth, DecodePage(page), page.photometric == 1), 0u);

      // The raw fax device: the whole page as one headerless stream.
      const std::string raw = dir.Path("page.g4");
      // This output has no header, so the width, height and fill order given to the decoder come
      // from the test case.
      RunTool(common + " -sDEVICE=faxg4 -dFillOrder=" + std::to_string(fill) +
              " -sOutputFile=" + raw + " " + ps);
      std::ifstream in(raw, std::ios::binary);
      // The extra parentheses keep this from being parsed as a function declaration.
      const std::vector<uint8_t> coded((std::istreambuf_iterator<char>(in)), {});
      ASSERT_FALSE(coded.empty());
      std::vector<uint8_t> image(BufferStride(c.width) * c.height, 0xA5);
      ASSERT_EQ(fltLoadBuffer(coded.data(), uint32_t(coded.size()), image.data(), QFX_FORMAT_G4,
                              int32_t(c.width), int32_t(c.height), 0, 0,
                              fill == 2 ? QFX_RAW_LSB_FIRST : 0),
                QFX_OK);
      // There is no photometric tag here, and set bits are taken as black.
      EXPECT_EQ(CompareImage(truth, image, false), 0u);
    }
  }
}

} // namespace

namespace {

// The same coded page read in small banded portions, bit-reversed, or with a
// byte limit gives the same rows as one large portion.
TEST_F(DecodeInterop, InputModesGiveTheSameRows) {
  TempDir dir;
  const pages::Page image = pages::DocumentPage(2592, 900, 7);
  tiff_files::WritePlainTiff(dir.Path("src.tif"), image.bits, image.width, image.height);
  // The strip height exceeds the page's 900 rows, so the whole page becomes one coded stream.
  RunTool("tiffcp -c g4 -r 100000 " + dir.Path("src.tif") + " " + dir.Path("g4.tif"));
  const TiffPage page = ReadTiff(dir.Path("g4.tif"));
  ASSERT_EQ(page.strips.size(), 1u);
  const std::vector<uint8_t> &coded = page.strips[0];
  // A shorter stream could fit in fewer portions and leave the banded refills untested.
  ASSERT_GT(coded.size(), 3 * 2048u); // several banded portions
  std::vector<uint8_t> reversed(coded);
  for (auto &b : reversed)
    b = qffaxu::kBitReverse[b];
  // Extra bytes after the stream that a byte limit must keep out.
  std::vector<uint8_t> padded(coded);
  // The limit passed for this copy is the original size, so reading any of the 0xFF bytes would
  // mean the limit was not kept.
  padded.insert(padded.end(), 64, 0xFF);

  const auto decodeAll = [&](const std::vector<uint8_t> &in, bool reverse, bool banded,
                             uint32_t limit) {
    decode_support::DecodeHarness h(in, QFX_FORMAT_G4, int32_t(page.width), reverse, banded, limit);
    std::vector<std::vector<uint16_t>> rows;
    while (rows.size() < page.height) {
      // Banded reading also asks for the rows in groups of 100, so decoding has to resume in
      // mid-stream; 900 rows take at least nine calls. Unbanded reading asks for all that are
      // left.
      const int32_t want = banded ? 100 : int32_t(page.height - rows.size());
      const int32_t got = h.Decode(std::min<int32_t>(want, int32_t(page.height - rows.size())));
      // Ends the loop if the decoder gives no more rows; the size check or comparison below then
      // fails instead of the test hanging.
      if (got <= 0)
        break;
      rows.insert(rows.end(), h.records.begin(), h.records.end());
    }
    // After the last row asked for, the decoder must still be in its normal state, neither ended
    // nor failed.
    EXPECT_EQ(h.ctx.state, qffaxu::kDecoding);
    return rows;
  };
  // This decode is checked against the source pixels first, which makes it a sound reference for
  // the others.
  const auto plain = decodeAll(coded, false, false, 0);
  ASSERT_EQ(plain.size(), page.height);
  for (uint32_t y = 0; y < page.height; ++y) {
    const auto px = decode_support::RowPixels(plain[y], page.width);
    ASSERT_EQ(px.size(), page.width);
    for (uint32_t x = 0; x < page.width; ++x)
      ASSERT_EQ(px[x], image.Black(x, y)) << x << "," << y;
  }
  // These compare the run records themselves, so a row split into different runs fails even if its
  // pixels match.
  EXPECT_EQ(decodeAll(coded, false, true, 0), plain);
  EXPECT_EQ(decodeAll(reversed, true, true, 0), plain);
  EXPECT_EQ(decodeAll(padded, false, false, uint32_t(coded.size())), plain);
}

} // namespace

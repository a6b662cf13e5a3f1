// Small PDFs built for the tests with the PDF library, with exactly the image
// dictionaries and decode parameters a case needs, and the oracles that
// render PDFs.
#pragma once

#include "qfax_harness.h"

#include <string>
#include <vector>

namespace qfaxtest {

struct FixtureImage {
  std::string data;     // the stream as stored (already filtered)
  std::string dict;     // the image dictionary in PDF syntax, without /Filter and /DecodeParms
  std::string filter;   // "/CCITTFaxDecode", an array, or "" for none
  std::string parms;    // the decode parameters in PDF syntax, or ""
  bool inlined = false; // drawn as an inline image in the content stream instead
  std::string name{};   // its name in the page's resources ("" for /Im0, /Im1, ...)
  std::string place{};  // where it is drawn, as "a b c d e f" ("" for the whole page)
};

struct FixturePage {
  double widthPt = 612, heightPt = 792;
  std::string pageKeys;             // more entries for the page dictionary, e.g. "/Rotate 90"
  std::vector<FixtureImage> images; // each drawn over the whole page
};

std::vector<uint8_t> MakePdf(const std::vector<FixturePage> &pages);

// The image dictionary of a 1-bit grey image, or of an image mask.
std::string ImageDict(int width, int height, bool mask = false, const std::string &extra = "");
// Bytes compressed with Flate.
std::string Deflate(const std::string &data);
// Bytes as ASCII hexadecimal ending in '>'.
std::string AsciiHex(const std::string &data);

// `count` pages of noise, each different (seeds from `seed` on).
std::vector<Bitmap> NoisePages(uint32_t count, int width, int height, uint32_t seed);
// A bitmap turned black for white.
Bitmap Inverted(Bitmap b);
// Codes a bitmap with qfax as a headerless stream (g3, g3-2d, g4 or mh).
std::string CodeWithQfax(const TempDir &dir, const Bitmap &page, const std::string &coding);

// Fails the test (with the reason) when a program is missing.
#define QFAX_NEED_TOOL(name)                                                                       \
  do {                                                                                             \
    if (Shell("command -v " + Quote(name)).status != 0)                                            \
      GTEST_FAIL() << name << " is missing; scripts/setup.sh installs it";                         \
  } while (0)

// Oracles: every page rendered at x by y dpi by poppler or Ghostscript, and
// the 1-bit images poppler extracts.
std::vector<Bitmap> RenderWithPoppler(const TempDir &dir, const std::filesystem::path &pdf,
                                      int xDpi, int yDpi);
std::vector<Bitmap> RenderWithGhostscript(const TempDir &dir, const std::filesystem::path &pdf,
                                          int xDpi, int yDpi);
std::vector<Bitmap> ExtractWithPoppler(const TempDir &dir, const std::filesystem::path &pdf);

} // namespace qfaxtest

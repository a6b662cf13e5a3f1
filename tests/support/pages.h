// Bitonal pages for the tests: the page type, page generators and PBM files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pages {

// A bitonal page: rows of (width + 7) / 8 bytes, set bit = black, first pixel
// in the most significant bit.
struct Page {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bits;
  int Stride() const { return (width + 7) / 8; }
  bool Black(int x, int y) const { return bits[size_t(y) * Stride() + x / 8] & (0x80 >> (x % 8)); }
  void Set(int x, int y) { bits[size_t(y) * Stride() + x / 8] |= uint8_t(0x80 >> (x % 8)); }
};

Page BlankPage(int width, int height);
// Text-like lines of glyph blocks, rules and a framed box, drawn from a seed;
// the glyph cell grows with the width.
Page DocumentPage(uint32_t width, uint32_t height, uint32_t seed);
// A left-to-right grey ramp, error-diffused: changes at nearly every pixel.
Page DitheredRamp(uint32_t width, uint32_t height);

enum class PageKind {
  kDocument, // text-like blocks, rules and a frame
  kNoise,    // random pixels: short runs everywhere
  kRamp,     // ordered dither of a horizontal ramp
  kRuns      // long and very short runs, including runs that touch the edges
};
Page MakePage(int width, int height, PageKind kind, uint32_t seed);
// Index of the first differing row, or -1 when equal (sizes must match too).
int FirstDifferentRow(const Page &a, const Page &b);

// Raw (P4) PBM; ReadPbm throws std::runtime_error on anything else.
void WritePbm(const std::string &path, const Page &page);
Page ReadPbm(const std::string &path);

} // namespace pages

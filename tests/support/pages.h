// Bitonal pages for the tests: the page type, page generators and PBM files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace pages {

// A bitonal page: `stride` bytes per row (0: packed, (width + 7) / 8; the
// buffer entry points pad rows to four bytes, BufferStride), set bit = black,
// first pixel in the most significant bit.  The one image type of the tests.
struct Page {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t stride = 0;
  std::vector<uint8_t> bits;

  Page() = default;
  // A white page of w x h pixels; `rowStride` 0 gives packed rows.
  Page(int32_t w, int32_t h, uint32_t rowStride = 0)
      : width(w), height(h), stride(rowStride), bits(size_t(Stride()) * size_t(h > 0 ? h : 0), 0) {}
  int Stride() const { return stride ? int(stride) : (width + 7) / 8; }
  uint8_t *Row(int64_t y) { return bits.data() + size_t(y) * size_t(Stride()); }
  const uint8_t *Row(int64_t y) const { return bits.data() + size_t(y) * size_t(Stride()); }
  bool Black(int64_t x, int64_t y) const { return (Row(y)[x / 8] >> (7 - x % 8)) & 1; }
  void Set(int64_t x, int64_t y, bool black = true) {
    uint8_t &b = Row(y)[x / 8];
    const uint8_t m = uint8_t(0x80 >> (x % 8));
    b = black ? uint8_t(b | m) : uint8_t(b & ~m);
  }
  // Bits past the width cleared, so that two pages compare by their pixels.
  void ClearPadding() {
    for (int32_t y = 0; y < height; ++y) {
      uint8_t *r = Row(y);
      if (width % 8)
        r[width / 8] &= uint8_t(0xFF00 >> (width % 8));
      for (int k = (width + 7) / 8; k < Stride(); ++k)
        r[k] = 0;
    }
  }
};

// Paints `count` run records, as the load callbacks receive them (each a
// 32-bit run count, then the 16-bit runs, white first, all little-endian), onto
// rows `first`.. of `page`.  False, when it stops, at a row outside the page
// or a run past the end of its row.
inline bool PaintRecords(Page &page, const void *records, int32_t first, int32_t count) {
  const auto *q = static_cast<const uint8_t *>(records);
  for (int32_t r = 0; r < count; ++r) {
    const uint32_t n = uint32_t(q[0]) | q[1] << 8 | q[2] << 16 | uint32_t(q[3]) << 24;
    q += 4;
    const int64_t y = int64_t(first) + r;
    int64_t x = 0;
    for (uint32_t k = 0; k < n; ++k, q += 2) {
      const uint32_t run = uint32_t(q[0]) | uint32_t(q[1]) << 8;
      if (y < 0 || y >= page.height || x + run > page.width)
        return false;
      if (k & 1)
        for (int64_t i = x; i < x + run; ++i)
          page.Set(i, y);
      x += run;
    }
  }
  return true;
}

// Stride of the buffer entry points' layout: rows padded to a multiple of 4 bytes.
inline uint32_t BufferStride(int32_t width) { return ((uint32_t(width) + 31) >> 3) & ~3u; }
// The same pixels with rows `rowStride` bytes apart.
inline Page Restrided(const Page &page, uint32_t rowStride) {
  Page out(page.width, page.height, rowStride);
  const int bytes = std::min(page.Stride(), out.Stride());
  for (int32_t y = 0; y < page.height; ++y)
    std::copy(page.Row(y), page.Row(y) + bytes, out.Row(y));
  out.ClearPadding();
  return out;
}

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

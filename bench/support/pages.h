// Pages for the benchmarks, drawn deterministically: documents at fax, 300
// and 600 dpi (text, titles and figures, halftone pictures, a manual page),
// the bundled sample memo, and the hard and easy extremes (error diffusion,
// ordered dither, noise, dense synthetic text, an all-white page).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qfx_bench {

// A bitonal page in the two layouts the codecs take: `bits` with rows
// ((width + 31) >> 3) & ~3 bytes apart (this codec's buffer entry points) and
// `tight` with rows (width + 7) / 8 bytes apart (libtiff).  Set bit = black,
// first pixel in the most significant bit.
struct Page {
  std::string group; // the page class: fax, 300dpi, 600dpi, dither-ed, ...
  std::string name;  // the page within its class
  bool document = false;
  int32_t width = 0, height = 0;
  int32_t xDpi = 0, yDpi = 0;
  size_t stride = 0, rowBytes = 0;
  std::vector<uint8_t> bits, tight;
};

// Whether a page (class, name) is wanted; an empty filter wants every page.
using PageFilter = std::function<bool(const std::string &group, const std::string &name)>;

// The wanted pages, in table order; with `rows` above 0 each page is cut to
// its first `rows` rows (drawn as on the whole page).
std::vector<Page> MakePages(int32_t rows, const PageFilter &wanted);

// The header fltSaveBuffer reads for rows of a page: width, rows top first,
// one bit per pixel.
std::vector<uint8_t> BufferHeader(int32_t width, int32_t rows);

} // namespace qfx_bench

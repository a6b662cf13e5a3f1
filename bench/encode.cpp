// Encoding speed: the same pages coded by this library (fltSaveBuffer) and by
// libtiff (one strip in an in-memory TIFF), for Group 3 one- and
// two-dimensional and Group 4.
#include <qffaxu/qffaxu.h>

#include "support/mem_tiff.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

// A bilevel bitmap in which a set bit is black and the leftmost pixel sits in the high bit of its
// byte: x = 10 lands in byte 1 as 0x20. set has no bounds check, so callers must keep x and y on
// the page.
struct Page {
  int32_t width, height;
  uint32_t stride;
  std::vector<uint8_t> bits;
  void set(int32_t x, int32_t y) {
    bits[size_t(y) * stride + size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
  }
};

Page NewPage(int32_t w, int32_t h) {
  const uint32_t stride = ((uint32_t(w) + 31) >> 3) & ~3u;
  return Page{w, h, stride, std::vector<uint8_t>(size_t(stride) * size_t(h), 0)};
}

// A letter-size page of text-like glyph rows with a ruled box.
Page DocumentPage() {
  Page p = NewPage(1728, 2200);
  // The fixed seed gives the same page on each run, so timings and sizes compare. An added or
  // moved rng call changes the rest of the page.
  std::mt19937 rng(42);
  for (int32_t line = 120; line + 30 < 2080; line += 34) {
    int32_t x = 140;
    while (x < 1588) {
      const int32_t word = 30 + int32_t(rng() % 140);
      for (int32_t gx = x; gx < x + word && gx + 12 < 1588; gx += 14) {
        const uint32_t glyph = rng();
        for (int32_t dy = 0; dy < 24; ++dy)
          for (int32_t dx = 0; dx < 11; ++dx) {
            // Bits 0 to 6 of glyph switch vertical stems, bits 8 to 15 horizontal bars. At dx = 8
            // the column may carry ink, since 8 % 4 = 0, and bit 8 % 7 = 1 decides.
            const bool stem = ((glyph >> (dx % 7)) & 1) && dx % 4 < 2;
            const bool bar = ((glyph >> (8 + dy / 3)) & 1) && dy % 6 < 2;
            if (stem || bar)
              p.set(gx + dx, line + dy);
          }
      }
      x += word + 16 + int32_t(rng() % 24);
    }
  }
  for (int32_t y = 1500; y < 1800; ++y)
    for (int32_t x = 140; x < 1588; ++x)
      if (y < 1504 || y >= 1796 || x < 144 || x >= 1584)
        p.set(x, y);
  return p;
}

// Ordered dither of a gradient: short runs everywhere.
Page DitheredPage() {
  static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  Page p = NewPage(1728, 1100);
  // The grey level runs from 0 to 16 across the page and gains up to 4 down it, wrapping at 17.
  // Level 0 leaves all 16 cells white, level 5 blackens the five with thresholds 0 to 4, and level
  // 16 blackens all.
  for (int32_t y = 0; y < p.height; ++y)
    for (int32_t x = 0; x < p.width; ++x)
      if ((x * 17 / p.width + y * 5 / p.height) % 17 > bayer[y & 3][x & 3])
        p.set(x, y);
  return p;
}

// Built on the first call and then shared by the benchmarks that use it. As it is passed as an
// argument, drawing ends before the timed loop begins.
const Page &Document() {
  static const Page p = DocumentPage();
  return p;
}
const Page &Dithered() {
  static const Page p = DitheredPage();
  return p;
}

// ---- this library ------------------------------------------------------------
void Qffaxu(benchmark::State &state, const Page &page, int32_t format) {
  // The 40 bytes follow the Windows BITMAPINFOHEADER, with width at offset 4, height at 8 and bits
  // per pixel at 14; the fields not set here stay zero.
  std::vector<uint8_t> header(40, 0);
  const uint16_t bits = 1;
  std::memcpy(&header[4], &page.width, 4);
  std::memcpy(&header[8], &page.height, 4);
  std::memcpy(&header[14], &bits, 2);
  std::vector<uint8_t> out(page.bits.size() * 4 + 4096);
  uint32_t size = 0;
  for (auto _ : state) {
    // size carries the buffer's capacity in and is read as the coded length afterwards, so it must
    // be reset on each pass.
    size = uint32_t(out.size());
    const int32_t r =
        fltSaveBuffer(page.bits.data(), header.data(), out.data(), &size, 0, 0, format, 0, 0);
    if (r != QFX_OK)
      state.SkipWithError("fltSaveBuffer failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput counts uncompressed bitmap bytes, and Libtiff counts the same ones, so the two
  // rates compare directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.bits.size()));
  state.counters["coded_bytes"] = double(size);
}

// ---- libtiff -----------------------------------------------------------------
using qfx_bench::MemTiff;

void Libtiff(benchmark::State &state, const Page &page, uint16_t compression, uint32_t t4) {
  // libtiff wants rows of (width + 7) / 8 bytes.
  const size_t rowBytes = (size_t(page.width) + 7) / 8;
  std::vector<uint8_t> packed(rowBytes * size_t(page.height));
  // Dropping the row padding is done once, outside the timed loop.
  for (int32_t y = 0; y < page.height; ++y)
    std::memcpy(&packed[size_t(y) * rowBytes], &page.bits[size_t(y) * page.stride], rowBytes);
  TIFFSetWarningHandler(nullptr);
  MemTiff mem;
  mem.data.reserve(packed.size() * 4);
  size_t coded = 0;
  for (auto _ : state) {
    // clear keeps the capacity reserved above, so a pass pays for no allocation while the file
    // fits in it.
    mem.data.clear();
    TIFF *tif = qfx_bench::OpenMemTiff(mem, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(page.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(page.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(page.height));
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 100.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 100.0); // K = 2, as fltSaveBuffer uses
    // Compression has to be set before the Group 3 options, since libtiff knows that tag only once
    // the codec is chosen.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    if (compression == COMPRESSION_CCITTFAX3)
      TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, t4);
    if (TIFFWriteEncodedStrip(tif, 0, packed.data(), tmsize_t(packed.size())) < 0)
      state.SkipWithError("libtiff failed");
    coded = size_t(TIFFStripSize(tif));
    TIFFClose(tif);
    benchmark::DoNotOptimize(mem.data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.bits.size()));
  // This is the whole TIFF, header and directory included, so it is more than the coded strip
  // alone.
  state.counters["file_bytes"] = double(mem.data.size());
  (void)coded;
}

void BM_Qffaxu_G3_1D_Document(benchmark::State &s) { Qffaxu(s, Document(), QFX_FORMAT_G3_1D); }
void BM_Libtiff_G3_1D_Document(benchmark::State &s) {
  // Fill bits pad before each end-of-line code so that the code ends on a byte boundary.
  Libtiff(s, Document(), COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS);
}
void BM_Qffaxu_G3_2D_Document(benchmark::State &s) { Qffaxu(s, Document(), QFX_FORMAT_G3_2D); }
void BM_Libtiff_G3_2D_Document(benchmark::State &s) {
  Libtiff(s, Document(), COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS);
}
void BM_Qffaxu_G4_Document(benchmark::State &s) { Qffaxu(s, Document(), QFX_FORMAT_G4); }
void BM_Libtiff_G4_Document(benchmark::State &s) {
  Libtiff(s, Document(), COMPRESSION_CCITTFAX4, 0);
}

void BM_Qffaxu_G3_1D_Dithered(benchmark::State &s) { Qffaxu(s, Dithered(), QFX_FORMAT_G3_1D); }
void BM_Libtiff_G3_1D_Dithered(benchmark::State &s) {
  Libtiff(s, Dithered(), COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS);
}
void BM_Qffaxu_G3_2D_Dithered(benchmark::State &s) { Qffaxu(s, Dithered(), QFX_FORMAT_G3_2D); }
void BM_Libtiff_G3_2D_Dithered(benchmark::State &s) {
  Libtiff(s, Dithered(), COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS);
}
void BM_Qffaxu_G4_Dithered(benchmark::State &s) { Qffaxu(s, Dithered(), QFX_FORMAT_G4); }
void BM_Libtiff_G4_Dithered(benchmark::State &s) {
  Libtiff(s, Dithered(), COMPRESSION_CCITTFAX4, 0);
}

BENCHMARK(BM_Qffaxu_G3_1D_Document);
BENCHMARK(BM_Libtiff_G3_1D_Document);
BENCHMARK(BM_Qffaxu_G3_2D_Document);
BENCHMARK(BM_Libtiff_G3_2D_Document);
BENCHMARK(BM_Qffaxu_G4_Document);
BENCHMARK(BM_Libtiff_G4_Document);
BENCHMARK(BM_Qffaxu_G3_1D_Dithered);
BENCHMARK(BM_Libtiff_G3_1D_Dithered);
BENCHMARK(BM_Qffaxu_G3_2D_Dithered);
BENCHMARK(BM_Libtiff_G3_2D_Dithered);
BENCHMARK(BM_Qffaxu_G4_Dithered);
BENCHMARK(BM_Libtiff_G4_Dithered);

} // namespace

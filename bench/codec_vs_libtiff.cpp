// Decoding and coding whole pages with this codec and with libtiff in the same
// run: Group 4 and Group 3 (1-D, and 2-D with K = 2), on a document page at 200
// and 300 dpi and on an error-diffused photograph-like page.
#include <qffaxu/qffaxu.h>

#include "support/mem_tiff.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// A page as both codecs take it: packed rows, first pixel in the top bit, set
// bit black, rows `stride` bytes apart (a multiple of four, as our buffer
// entry points lay them out; libtiff gets (width + 7) / 8 bytes per row).
struct Page {
  // Both packings hold the same pixels, so each codec's decoded image can be compared byte for
  // byte with the form it works on.
  int width = 0, height = 0;
  size_t stride = 0;
  std::vector<uint8_t> bits;  // stride-aligned
  std::vector<uint8_t> tight; // (width + 7) / 8 bytes per row, for libtiff
};

// Rounds the row up to whole 32-bit words: width 33 gives 64 >> 3 = 8 bytes, and 1728 gives 219,
// masked down to 216.
size_t Stride(int width) { return ((size_t(width) + 31) >> 3) & ~size_t(3); }

Page FromPixels(int w, int h, const std::vector<uint8_t> &px) {
  Page p;
  p.width = w;
  p.height = h;
  p.stride = Stride(w);
  const size_t tight = (size_t(w) + 7) / 8;
  // The loop below only sets bits for black pixels, so white pixels and the padding after each row
  // rely on this zero fill.
  p.bits.assign(p.stride * h, 0);
  p.tight.assign(tight * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (px[size_t(y) * w + x]) {
        // Pixel 10 lands in byte 1 under mask 0x80 >> 2 = 0x20.
        p.bits[y * p.stride + x / 8] |= uint8_t(0x80 >> (x % 8));
        p.tight[y * tight + x / 8] |= uint8_t(0x80 >> (x % 8));
      }
  return p;
}

// The bundled sample memo, one byte per pixel.
std::vector<uint8_t> SamplePixels(int &w, int &h) {
  std::ifstream in(std::string(QFX_SOURCE_DIR) + "/samples/memo.pbm", std::ios::binary);
  std::string magic;
  in >> magic >> w >> h;
  // Skips the single whitespace byte that ends the PBM header; the packed rows start right after
  // it, and without this every byte would be read one place off.
  in.get();
  const size_t tight = (size_t(w) + 7) / 8;
  std::vector<uint8_t> raw(tight * h);
  in.read(reinterpret_cast<char *>(raw.data()), std::streamsize(raw.size()));
  // A missing file or a short raster also fails the stream, and the caller turns the empty result
  // into an empty page.
  if (magic != "P4" || !in)
    return {};
  std::vector<uint8_t> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[size_t(y) * w + x] = (raw[y * tight + x / 8] >> (7 - x % 8)) & 1;
  return px;
}

// A full page from the memo: scaled by num/den and stacked to the height.
Page DocumentPage(int num, int den, int height) {
  int sw = 0, sh = 0;
  const std::vector<uint8_t> src = SamplePixels(sw, sh);
  if (src.empty())
    return {};
  // Each target pixel maps back by den/num with truncation. At 3/2, columns 0 to 5 read source
  // columns 0, 0, 1, 2, 2, 3, so every even one is doubled. Rows also wrap at the memo's height,
  // which repeats it down the page.
  const int w = sw * num / den;
  std::vector<uint8_t> px(size_t(w) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < w; ++x)
      px[size_t(y) * w + x] = src[size_t((y * den / num) % sh) * sw + x * den / num];
  return FromPixels(w, height, px);
}

// Error diffusion of a shaded pattern: short runs everywhere, the hard case.
Page DitheredPage(int w, int h) {
  // Floats, because the shading and the error added later can both take a value outside 0 to 1.
  std::vector<float> grey(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float dx = float(x - w / 2) / w, dy = float(y - h / 3) / h;
      grey[size_t(y) * w + x] = 0.5f + 0.45f * std::sin(12 * (dx * dx + dy * dy)) * (1 - dy);
    }
  std::vector<uint8_t> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Read only now, after the pixels to the left and in the row above have added their error,
      // so the scan order matters.
      const float v = grey[size_t(y) * w + x];
      const uint8_t black = v < 0.5f;
      px[size_t(y) * w + x] = black;
      // The error is what the chosen level failed to show: 0.6 becomes white, leaving -0.4, of
      // which the right neighbour takes 7/16, or -0.175.
      const float e = v - (black ? 0.f : 1.f);
      auto spread = [&](int xx, int yy, float k) {
        // yy is the current row or the next, so it needs no lower check. Error falling off the
        // page is dropped.
        if (xx >= 0 && xx < w && yy < h)
          grey[size_t(yy) * w + xx] += e * k;
      };
      // The four weights add up to 16/16 and go only to pixels not yet decided.
      spread(x + 1, y, 7 / 16.f);
      spread(x - 1, y + 1, 3 / 16.f);
      spread(x, y + 1, 5 / 16.f);
      spread(x + 1, y + 1, 1 / 16.f);
    }
  return FromPixels(w, h, px);
}

// The values double as benchmark arguments and as indexes into kPageNames, so the two must stay in
// the same order.
enum PageKind { kDoc200, kDoc300, kDithered };
const char *const kPageNames[] = {"doc200", "doc300", "dithered"};

// Builds a page on first use and keeps it. Map nodes do not move, so references handed out earlier
// stay valid when another page is added. The benchmarks call this before their timed loops.
const Page &GetPage(int kind) {
  static std::map<int, Page> pages;
  auto it = pages.find(kind);
  if (it == pages.end()) {
    // 2200 rows at 200 dpi and 3300 at 300 dpi are both 11 inches.
    Page p = kind == kDoc200   ? DocumentPage(1, 1, 2200)
             : kind == kDoc300 ? DocumentPage(3, 2, 3300)
                               : DitheredPage(1728, 2200);
    it = pages.emplace(kind, std::move(p)).first;
  }
  return it->second;
}

// ---- this codec, through the buffer entry points --------------------------------

std::vector<uint8_t> BitmapHeader(const Page &p) {
  std::vector<uint8_t> h(40, 0);
  const int32_t width = p.width, height = -p.height; // top row first
  // The first field is the header's own size, 0x28 = 40, low byte first.
  std::memcpy(&h[0], "\x28\0\0\0", 4);
  std::memcpy(&h[4], &width, 4);
  std::memcpy(&h[8], &height, 4);
  h[12] = 1; // planes
  h[14] = 1; // bits per pixel
  return h;
}

// size goes in as the room in out and comes back as the coded length, so it is reset on every
// call. Callers take a result of 1 as success.
int32_t OurEncode(const Page &p, int32_t format, std::vector<uint8_t> &out, uint32_t &size) {
  const std::vector<uint8_t> header = BitmapHeader(p);
  size = uint32_t(out.size());
  return fltSaveBuffer(p.bits.data(), header.data(), out.data(), &size, 0, 0, format, 0, 0);
}

// ---- libtiff on an in-memory file -------------------------------------------------

using qfx_bench::MemTiff;

// libtiff's coding for one of our format codes.
enum LibtiffCoding { kTiffG4, kTiffG3, kTiffG3TwoDim };

bool LibtiffEncode(const Page &p, int coding, MemTiff &m) {
  const uint16_t compression = coding == kTiffG4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3;
  // The encoding benchmark reuses m for each iteration, so the previous file is dropped first.
  m.data.clear();
  TIFF *t = qfx_bench::OpenMemTiff(m, "w");
  if (!t)
    return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(p.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(p.height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  // Zero bits are white here, matching the set-bit-black rows of the page.
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  // Must come before the Group 3 options, a tag libtiff knows only once that codec is selected.
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  if (coding == kTiffG3TwoDim) // K = 2 at this (unset) resolution, as ours without an owner
    TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, uint32_t(GROUP3OPT_2DENCODING));
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(p.height));
  const bool ok = TIFFWriteEncodedStrip(t, 0, const_cast<uint8_t *>(p.tight.data()),
                                        tsize_t(p.tight.size())) >= 0;
  // Closing writes the directory, so the timed encode covers producing the whole file, not just
  // its strip.
  TIFFClose(t);
  return ok;
}

void Quiet(const char *, const char *, va_list) {}

// The constructor of the global object installs the handler during static initialisation, so no
// benchmark has to do it.
struct Setup {
  Setup() { TIFFSetWarningHandler(Quiet); }
} setup;

// ---- the benchmarks -----------------------------------------------------------------

void Label(benchmark::State &state, const Page &p, size_t coded) {
  // Both codecs are credited with the unpadded page size, not the coded size, which keeps their
  // byte rates comparable.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.tight.size()));
  state.counters["coded_bytes"] = double(coded);
  state.counters["pages/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void OursEncode(benchmark::State &state, int32_t format) {
  const Page &p = GetPage(int(state.range(0)));
  state.SetLabel(kPageNames[state.range(0)]);
  // Allocated once outside the timing, with ample room because short runs can make a coded page
  // larger than its bitmap.
  std::vector<uint8_t> out(p.bits.size() * 3 + (1 << 20));
  uint32_t size = 0;
  for (auto _ : state) {
    const int32_t r = OurEncode(p, format, out, size);
    if (r != 1) {
      state.SkipWithError(("fltSaveBuffer returned " + std::to_string(r)).c_str());
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  Label(state, p, size);
}

void OursDecode(benchmark::State &state, int32_t format) {
  const Page &p = GetPage(int(state.range(0)));
  state.SetLabel(kPageNames[state.range(0)]);
  std::vector<uint8_t> coded(p.bits.size() * 3 + (1 << 20));
  uint32_t size = 0;
  // The input is coded once, untimed, by this codec itself rather than by libtiff.
  if (int32_t r = OurEncode(p, format, coded, size); r != 1) {
    state.SkipWithError(("fltSaveBuffer returned " + std::to_string(r)).c_str());
    return;
  }
  std::vector<uint8_t> image(p.bits.size());
  for (auto _ : state) {
    const int32_t r =
        fltLoadBuffer(coded.data(), size, image.data(), format, p.width, p.height, 0, 0, 0);
    if (r != 1) {
      state.SkipWithError(("fltLoadBuffer returned " + std::to_string(r)).c_str());
      break;
    }
    benchmark::DoNotOptimize(image.data());
  }
  // Compares whole rows with their padding, so the decoder must leave the padding bits zero as
  // FromPixels does. Only the image of the last iteration is checked.
  if (image != p.bits)
    state.SkipWithError("decoded page differs from the original");
  Label(state, p, size);
}

void LibtiffEncodeBench(benchmark::State &state, int coding) {
  const Page &p = GetPage(int(state.range(0)));
  state.SetLabel(kPageNames[state.range(0)]);
  MemTiff m;
  for (auto _ : state) {
    if (!LibtiffEncode(p, coding, m)) {
      state.SkipWithError("libtiff could not write the page");
      break;
    }
    benchmark::DoNotOptimize(m.data.data());
  }
  Label(state, p, m.data.size());
}

void LibtiffDecodeBench(benchmark::State &state, int coding) {
  const Page &p = GetPage(int(state.range(0)));
  state.SetLabel(kPageNames[state.range(0)]);
  MemTiff m;
  if (!LibtiffEncode(p, coding, m)) {
    state.SkipWithError("libtiff could not write the page");
    return;
  }
  // Opened once before the loop, so the timing covers reading strip 0 again and again but not
  // parsing the file.
  TIFF *t = qfx_bench::OpenMemTiff(m, "r");
  if (!t) {
    state.SkipWithError("libtiff could not open its own file");
    return;
  }
  std::vector<uint8_t> image(p.tight.size());
  for (auto _ : state) {
    if (TIFFReadEncodedStrip(t, 0, image.data(), tsize_t(image.size())) < 0) {
      state.SkipWithError("libtiff could not read the strip");
      break;
    }
    benchmark::DoNotOptimize(image.data());
  }
  TIFFClose(t);
  if (image != p.tight)
    state.SkipWithError("libtiff decoded a different page");
  Label(state, p, m.data.size());
}

#define QFX_PAGES ->Arg(kDoc200)->Arg(kDoc300)->Arg(kDithered)->Unit(benchmark::kMillisecond)

// Each pair runs the same coding on both sides in turn, decoding first and then encoding.
BENCHMARK_CAPTURE(OursDecode, g4, QFX_FORMAT_G4) QFX_PAGES;
BENCHMARK_CAPTURE(LibtiffDecodeBench, g4, kTiffG4) QFX_PAGES;
BENCHMARK_CAPTURE(OursDecode, g3, QFX_FORMAT_G3_1D) QFX_PAGES;
BENCHMARK_CAPTURE(LibtiffDecodeBench, g3, kTiffG3) QFX_PAGES;
BENCHMARK_CAPTURE(OursDecode, g3_2d, QFX_FORMAT_G3_2D) QFX_PAGES;
BENCHMARK_CAPTURE(LibtiffDecodeBench, g3_2d, kTiffG3TwoDim) QFX_PAGES;
BENCHMARK_CAPTURE(OursEncode, g4, QFX_FORMAT_G4) QFX_PAGES;
BENCHMARK_CAPTURE(LibtiffEncodeBench, g4, kTiffG4) QFX_PAGES;
BENCHMARK_CAPTURE(OursEncode, g3, QFX_FORMAT_G3_1D) QFX_PAGES;
BENCHMARK_CAPTURE(LibtiffEncodeBench, g3, kTiffG3) QFX_PAGES;
BENCHMARK_CAPTURE(OursEncode, g3_2d, QFX_FORMAT_G3_2D) QFX_PAGES;
BENCHMARK_CAPTURE(LibtiffEncodeBench, g3_2d, kTiffG3TwoDim) QFX_PAGES;

} // namespace

// Decoding speed: the same pages, coded once by libtiff as Group 4, Group 3
// one-dimensional and Group 3 two-dimensional strips, decoded by this library
// (fltLoadBuffer, to a packed image) and by libtiff (TIFFReadEncodedStrip on
// an in-memory TIFF), in the same run.  After the runs, one line per page
// class gives libtiff's time divided by ours (above 1: we are faster).
#include <qffaxu/qffaxu.h>

#include "support/mem_tiff.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// One bit per pixel, a set bit being black, with the leftmost pixel in the top bit of its byte.
// Rows follow each other without padding, so bits can go to libtiff as it stands, while the rows
// fltLoadBuffer writes are compared by their own stride.
struct Page {
  int32_t width = 0, height = 0;
  size_t rowBytes = 0; // (width + 7) / 8, as libtiff packs rows
  std::vector<uint8_t> bits;
  // There is no bounds check, so callers keep x and y inside the page. For x = 10 the byte is 1
  // and the mask 0x80 >> 2 = 0x20.
  void Set(int32_t x, int32_t y) {
    bits[size_t(y) * rowBytes + size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
  }
  // Clips at the right and bottom edges only; x0 and y0 must not be negative.
  void Fill(int32_t x0, int32_t y0, int32_t w, int32_t h) {
    for (int32_t y = y0; y < y0 + h && y < height; ++y)
      for (int32_t x = x0; x < x0 + w && x < width; ++x)
        Set(x, y);
  }
};

Page NewPage(int32_t w, int32_t h) {
  Page p;
  p.width = w;
  p.height = h;
  p.rowBytes = (size_t(w) + 7) / 8;
  p.bits.assign(p.rowBytes * size_t(h), 0);
  return p;
}

// Text-like lines whose glyph cells scale with the resolution, a rule and a
// framed box: an A4-ish page at the given width.
Page DocumentPage(int32_t width, uint32_t seed) {
  // The 297:210 side ratio of A4, rounded down: width 1728 gives 2443 rows.
  const int32_t height = width * 297 / 210;
  Page p = NewPage(width, height);
  std::mt19937 rng(seed);
  // Everything drawn is measured in these three. Width 1728 gives unit 19, margin 144 and stroke
  // 2; the max keeps strokes visible when unit is below 7.
  const int32_t unit = width / 90, margin = width / 12, stroke = std::max(1, unit / 7);
  p.Fill(margin, unit * 3, width - 2 * margin, stroke);
  for (int32_t line = unit * 5; line + 2 * unit < height - unit * 4; line += unit * 3 / 2) {
    if (rng() % 23 == 0) {
      // The loop's own step still follows the continue, so with unit 19 a gap moves down 38 + 28 =
      // 66 rows.
      line += unit * 2;
      continue; // paragraph gap
    }
    int32_t x = margin;
    while (x + unit < width - margin) {
      const int32_t letters = 2 + int32_t(rng() % 9);
      for (int32_t i = 0; i < letters && x + unit < width - margin; ++i, x += unit) {
        // One draw decides the whole glyph: each of the low five bits adds a stroke, so 5 gives a
        // stem and a bar, and 0 leaves the cell blank.
        const uint32_t g = rng();
        if (g & 1)
          p.Fill(x + unit / 4, line, stroke, unit); // stem
        if (g & 2)
          p.Fill(x, line + unit - stroke, unit * 3 / 4, stroke); // foot
        if (g & 4)
          p.Fill(x, line + unit / 3, unit * 3 / 4, stroke); // bar
        if (g & 8)
          p.Fill(x + unit * 3 / 4 - stroke, line + unit / 3, stroke, unit * 2 / 3);
        if (g & 16)
          for (int32_t d = 0; d < unit; ++d)
            p.Fill(x + d * 3 / 4, line + d, stroke, 1); // diagonal
      }
      // The space between words varies: with unit 19 it is 9 to 27 pixels.
      x += unit / 2 + int32_t(rng() % uint32_t(unit));
    }
  }
  // The text may run down to four units above the bottom, so the box can overlap it; this is
  // harmless because Fill only sets bits.
  const int32_t boxTop = height - unit * 12;
  p.Fill(margin, boxTop, width - 2 * margin, stroke * 2);
  p.Fill(margin, boxTop + unit * 8, width - 2 * margin, stroke * 2);
  p.Fill(margin, boxTop, stroke * 2, unit * 8);
  p.Fill(width - margin - stroke * 2, boxTop, stroke * 2, unit * 8);
  return p;
}

// Error-diffused grey ramp: changes at nearly every pixel.
Page DitheredRamp(int32_t width, int32_t height) {
  Page p = NewPage(width, height);
  // Pixel x lives at index x + 1. The spare entry at each end takes the error pushed past the
  // row's edges, which spares the loop any edge tests.
  std::vector<float> err(size_t(width) + 2, 0.f), next(size_t(width) + 2, 0.f);
  for (int32_t y = 0; y < height; ++y) {
    std::fill(next.begin(), next.end(), 0.f);
    for (int32_t x = 0; x < width; ++x) {
      // The ramp goes from 0 (black) at the left to 1 (white) at the right; dividing by width - 1
      // needs a width of at least 2.
      const float v = float(x) / float(width - 1) + err[size_t(x) + 1];
      const bool black = v < 0.5f;
      if (black)
        p.Set(x, y);
      // What the chosen colour got wrong is shared out in sixteenths, 7 + 3 + 5 + 1 = 16. A value
      // of 0.3 turns black and leaves 0.3, of which 0.13125 goes to the right neighbour.
      const float e = v - (black ? 0.f : 1.f);
      err[size_t(x) + 2] += e * 7 / 16;
      next[size_t(x)] += e * 3 / 16;
      next[size_t(x) + 1] += e * 5 / 16;
      next[size_t(x) + 2] += e / 16;
    }
    std::swap(err, next);
  }
  return p;
}

// ---- an in-memory TIFF for libtiff ---------------------------------------------------
using qfx_bench::MemTiff;

// How libtiff codes a page, and the format code that reads its strip.
struct Coding {
  const char *name;
  uint16_t compression;
  uint32_t t4Options; // Group 3 only: bit 0 two-dimensional rows
  int32_t format;
};
constexpr Coding kCodings[] = {
    {"G4", COMPRESSION_CCITTFAX4, 0, QFX_FORMAT_G4},
    {"G3", COMPRESSION_CCITTFAX3, 0, QFX_FORMAT_G3_1D},
    {"G3_2D", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, QFX_FORMAT_G3_2D},
};

// A page coded once by libtiff as a single strip; both decoders read it.
struct Coded {
  Page page;
  MemTiff tiff;
  std::vector<uint8_t> strip;
  int32_t format = QFX_FORMAT_G4;
};

// Writes the page through libtiff, then reopens the result to find where the coded strip lies and
// copies it out, so that both decoders get the same coded bytes.
Coded Code(Page page, const Coding &coding) {
  Coded c;
  c.page = std::move(page);
  c.format = coding.format;
  TIFFSetWarningHandler(nullptr);
  TIFF *tif = qfx_bench::OpenMemTiff(c.tiff, "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(c.page.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(c.page.height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  // Zero means white here, which matches Page, where set bits are black.
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  // As many rows per strip as the page has makes strip 0 the whole page.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(c.page.height));
  TIFFSetField(tif, TIFFTAG_COMPRESSION, coding.compression);
  // This tag belongs to the Group 3 codec, so it can be set only once the compression is chosen.
  if (coding.compression == COMPRESSION_CCITTFAX3)
    TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, coding.t4Options);
  TIFFWriteEncodedStrip(tif, 0, c.page.bits.data(), tmsize_t(c.page.bits.size()));
  // Closing writes out the directory with the strip's offset and size, so it must come before the
  // reopening.
  TIFFClose(tif);
  tif = qfx_bench::OpenMemTiff(c.tiff, "r");
  // These arrays belong to the open handle; the strip has to be copied before TIFFClose.
  const uint64_t *offsets = nullptr, *counts = nullptr;
  TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets);
  TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
  c.strip.assign(c.tiff.data.begin() + long(offsets[0]),
                 c.tiff.data.begin() + long(offsets[0] + counts[0]));
  TIFFClose(tif);
  return c;
}

// Built on the first call and shared from then on. Keys such as "G4/Document200" also form the
// benchmark names, which PrintRatios relies on to pair the runs.
const std::map<std::string, Coded> &Pages() {
  static const std::map<std::string, Coded> pages = [] {
    std::map<std::string, Coded> m;
    for (const Coding &coding : kCodings) {
      const std::string k = std::string(coding.name) + "/";
      m.emplace(k + "Document200", Code(DocumentPage(1728, 1), coding));
      m.emplace(k + "Document300", Code(DocumentPage(2592, 2), coding));
      m.emplace(k + "Document600", Code(DocumentPage(5184, 3), coding));
      m.emplace(k + "Dithered", Code(DitheredRamp(1728, 1100), coding));
    }
    return m;
  }();
  return pages;
}

// Compares only the rowBytes that hold pixels, skipping any padding up to stride.
bool SameImage(const Page &p, const std::vector<uint8_t> &packed, size_t stride) {
  for (int32_t y = 0; y < p.height; ++y)
    if (std::memcmp(&p.bits[size_t(y) * p.rowBytes], &packed[size_t(y) * stride], p.rowBytes))
      return false;
  return true;
}

void Qffaxu(benchmark::State &state, const std::string &name) {
  const Coded &c = Pages().at(name);
  // Rows rounded up to a multiple of four bytes: width 1728 gives 216, width 33 gives 8.
  const size_t stride = ((size_t(c.page.width) + 31) >> 3) & ~size_t(3);
  std::vector<uint8_t> image(stride * size_t(c.page.height));
  for (auto _ : state) {
    if (fltLoadBuffer(c.strip.data(), uint32_t(c.strip.size()), image.data(), c.format,
                      c.page.width, c.page.height, 0, 0, 0) != QFX_OK)
      state.SkipWithError("fltLoadBuffer failed");
    benchmark::DoNotOptimize(image.data());
  }
  // Checked after the timed loop, so the comparison costs no measured time; it sees the last
  // decode.
  if (!SameImage(c.page, image, stride))
    state.SkipWithError("decoded image differs");
  // Counts decoded bytes without row padding, the same figure as in Libtiff, so the two rates
  // compare directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.page.bits.size()));
  state.counters["coded_bytes"] = double(c.strip.size());
}

void Libtiff(benchmark::State &state, const std::string &name) {
  // A copy, so that reading works on this run's own MemTiff and not on the shared map.
  Coded c = Pages().at(name);
  TIFF *tif = qfx_bench::OpenMemTiff(c.tiff, "r");
  std::vector<uint8_t> image(c.page.bits.size());
  for (auto _ : state) {
    if (TIFFReadEncodedStrip(tif, 0, image.data(), tmsize_t(image.size())) < 0)
      state.SkipWithError("libtiff failed");
    benchmark::DoNotOptimize(image.data());
  }
  TIFFClose(tif);
  // Both sides are packed without padding, so whole buffers can be compared.
  if (image != c.page.bits)
    state.SkipWithError("libtiff image differs");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.page.bits.size()));
}

// Collects the time per iteration of each run for the closing ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  RatioReporter() : ConsoleReporter(OO_None) {}
  // Keeps plain iteration runs that succeeded and leaves out aggregates such as means. If a
  // benchmark is repeated, the last repetition's time stays.
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    for (const auto &[name, coded] : Pages()) {
      (void)coded;
      const auto ours = times_.find("Qffaxu/" + name), theirs = times_.find("Libtiff/" + name);
      // A pair is skipped when either side has no time, for instance because a filter left it out
      // or it failed.
      if (ours == times_.end() || theirs == times_.end() || ours->second <= 0)
        continue;
      std::printf("ratio %-18s libtiff / qffaxu = %.2f\n", name.c_str(),
                  theirs->second / ours->second);
    }
  }

private:
  std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char **argv) {
  // This first call to Pages codes every page before any benchmark starts, which keeps that work
  // out of the timings.
  for (const auto &[name, coded] : Pages()) {
    (void)coded;
    benchmark::RegisterBenchmark(("Qffaxu/" + name).c_str(), Qffaxu, name);
    benchmark::RegisterBenchmark(("Libtiff/" + name).c_str(), Libtiff, name);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Must follow the run, since the reporter gathers its times while the benchmarks report.
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}

// This codec against libtiff on the same pages in one run: every page class in
// Group 3 1-D, Group 3 2-D, Group 4 and MH, decoding to a packed image and
// coding from one, and a fax page stored as one-row strips beside the same
// page in one strip.
//
// By default the program measures in interleaved rounds (each round times
// every case once on both sides, alternating which side goes first) and
// prints one table, the one-row strip factors, the page classes and a summary
// line.  Options:
//   --rounds=N      rounds (default 5); each figure is the median over them
//   --seconds=S     least time per side, case and round (default 0.03)
//   --filter=TEXT   only cases whose "class/page/coding" contains TEXT
//   --pages=DIR     also write every page to DIR as a PBM file, to look at
//   --csv=FILE      also write the table to FILE as comma-separated values
//   --smoke         one round, one run of every case on the first rows of
//                   each page, as the test suite runs it (also with
//                   QFX_BENCH_SMOKE set in the environment)
// With any --benchmark_... option the cases (those that pass --filter) run as
// Google Benchmark benchmarks instead, named direction/coding/class/page/side:
//   bench_compare --filter=noise --benchmark_filter=decode/G4/.*/ours
#include <qffaxu/qffaxu.h>

#include "support/mem_tiff.h"
#include "support/pages.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using qfx_bench::MemTiff;
using qfx_bench::Page;

struct Coding {
  const char *name;
  int32_t format;       // ours
  uint16_t compression; // libtiff's
  uint32_t t4Options;
};
// Without resolution tags libtiff picks K = 2 for two-dimensional Group 3, as
// fltSaveBuffer does.
constexpr Coding kCodings[] = {
    {"G3-1D", QFX_FORMAT_G3_1D, COMPRESSION_CCITTFAX3, 0},
    {"G3-2D", QFX_FORMAT_G3_2D, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING},
    {"G4", QFX_FORMAT_G4, COMPRESSION_CCITTFAX4, 0},
    {"MH", QFX_FORMAT_G3_ALIGNED, COMPRESSION_CCITTRLE, 0},
};

// Rows of each page in a smoke run: every page, coding and side still runs
// and is checked, in a second or so.
constexpr int32_t kSmokeRows = 160;

enum Direction { kDecode, kEncode };
enum Side { kOurs, kLibtiff };

// Writes `page` through libtiff as strips of `rowsPerStrip` rows.
bool WriteTiff(const Page &page, const Coding &coding, int32_t rowsPerStrip, MemTiff &file) {
  file.data.clear();
  TIFF *tif = qfx_bench::OpenMemTiff(file, "w");
  if (!tif)
    return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(page.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(page.height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(rowsPerStrip));
  TIFFSetField(tif, TIFFTAG_COMPRESSION, coding.compression);
  if (coding.compression == COMPRESSION_CCITTFAX3)
    TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, coding.t4Options);
  bool ok = true;
  for (int32_t y = 0, s = 0; y < page.height && ok; y += rowsPerStrip, ++s) {
    const int32_t rows = std::min(rowsPerStrip, page.height - y);
    ok = TIFFWriteEncodedStrip(tif, uint32_t(s),
                               const_cast<uint8_t *>(&page.tight[size_t(y) * page.rowBytes]),
                               tmsize_t(size_t(rows) * page.rowBytes)) >= 0;
  }
  TIFFClose(tif);
  return ok;
}

// One page in one coding, in one strip or in one-row strips, with everything
// both sides need prepared before any timing.
class Case {
public:
  Case(const Page &page, const Coding &coding, bool strips)
      : page_(page), coding_(coding), rowsPerStrip_(strips ? 1 : page.height) {}
  ~Case() {
    if (reader_)
      TIFFClose(reader_);
  }
  Case(const Case &) = delete;
  Case &operator=(const Case &) = delete;

  const Page &page() const { return page_; }
  const Coding &coding() const { return coding_; }
  bool strips() const { return rowsPerStrip_ == 1 && page_.height > 1; }
  std::string label() const {
    return (strips() ? std::string("strips") : page_.group) + "/" + page_.name + "/" + coding_.name;
  }

  // Codes the page through libtiff, reads the strips back for our decoder and
  // checks both sides once in each direction.  Empty on success.
  std::string Prepare(std::vector<uint8_t> &image, std::vector<uint8_t> &out) {
    if (!WriteTiff(page_, coding_, rowsPerStrip_, tiff_))
      return "libtiff cannot code the page";
    reader_ = qfx_bench::OpenMemTiff(tiff_, "r");
    if (!reader_)
      return "libtiff cannot open its own file";
    const uint64_t *offsets = nullptr, *counts = nullptr;
    if (!TIFFGetField(reader_, TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(reader_, TIFFTAG_STRIPBYTECOUNTS, &counts))
      return "libtiff file without strips";
    const uint32_t strips = TIFFNumberOfStrips(reader_);
    for (uint32_t s = 0; s < strips; ++s)
      coded_.emplace_back(tiff_.data.begin() + long(offsets[s]),
                          tiff_.data.begin() + long(offsets[s] + counts[s]));

    std::fill(image.begin(), image.end(), uint8_t(0xA5));
    if (!Run(kDecode, kOurs, image, out))
      return "fltLoadBuffer failed";
    if (!SamePage(image, page_.stride))
      return "fltLoadBuffer decoded a different page";
    std::fill(image.begin(), image.end(), uint8_t(0xA5));
    if (!Run(kDecode, kLibtiff, image, out))
      return "TIFFReadEncodedStrip failed";
    if (!SamePage(image, page_.rowBytes))
      return "libtiff decoded a different page";
    if (!Run(kEncode, kLibtiff, image, out))
      return "TIFFWriteEncodedStrip failed";
    if (!Run(kEncode, kOurs, image, out))
      return "fltSaveBuffer failed";
    // Our coded rows decode back to the page.
    std::fill(image.begin(), image.end(), uint8_t(0xA5));
    const uint8_t *in = out.data();
    for (size_t s = 0; s < ourSizes_.size(); ++s) {
      const int32_t y = int32_t(s) * rowsPerStrip_;
      if (fltLoadBuffer(in, ourSizes_[s], &image[size_t(y) * page_.stride], coding_.format,
                        page_.width, std::min(rowsPerStrip_, page_.height - y), 0, 0, 0) != QFX_OK)
        return "fltLoadBuffer cannot read what fltSaveBuffer coded";
      in += ourSizes_[s];
    }
    if (!SamePage(image, page_.stride))
      return "what fltSaveBuffer coded decodes to a different page";
    return {};
  }

  // One decode or encode of the whole page; false on failure.
  bool Run(Direction d, Side side, std::vector<uint8_t> &image, std::vector<uint8_t> &out) {
    const int32_t rps = rowsPerStrip_;
    if (d == kDecode && side == kOurs) {
      for (size_t s = 0; s < coded_.size(); ++s) {
        const int32_t y = int32_t(s) * rps;
        if (fltLoadBuffer(coded_[s].data(), uint32_t(coded_[s].size()),
                          &image[size_t(y) * page_.stride], coding_.format, page_.width,
                          std::min(rps, page_.height - y), 0, 0, 0) != QFX_OK)
          return false;
      }
    } else if (d == kDecode) {
      for (size_t s = 0; s < coded_.size(); ++s) {
        const int32_t y = int32_t(s) * rps;
        const tmsize_t n = tmsize_t(size_t(std::min(rps, page_.height - y)) * page_.rowBytes);
        if (TIFFReadEncodedStrip(reader_, uint32_t(s), &image[size_t(y) * page_.rowBytes], n) != n)
          return false;
      }
    } else if (side == kOurs) {
      ourSizes_.clear();
      uint8_t header[40] = {40};
      const int32_t width = page_.width;
      const uint16_t bitCount = 1;
      std::memcpy(header + 4, &width, 4);
      std::memcpy(header + 14, &bitCount, 2);
      size_t used = 0;
      for (int32_t y = 0; y < page_.height; y += rps) {
        const int32_t rows = -std::min(rps, page_.height - y); // top row first
        std::memcpy(header + 8, &rows, 4);
        uint32_t size = uint32_t(out.size() - used);
        if (fltSaveBuffer(&page_.bits[size_t(y) * page_.stride], header, out.data() + used, &size,
                          0, 0, coding_.format, 0, 0) != QFX_OK)
          return false;
        used += size;
        ourSizes_.push_back(size);
      }
    } else {
      return WriteTiff(page_, coding_, rps, written_);
    }
    benchmark::DoNotOptimize(image.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    return true;
  }

  // Seconds per run of each round, by direction and side.
  std::vector<double> times[2][2];

private:
  // Compares the pixels of each row; the bits past the width in its last byte
  // are not pixels.
  bool SamePage(const std::vector<uint8_t> &image, size_t stride) const {
    const size_t whole = size_t(page_.width) / 8;
    const uint8_t tail = uint8_t(0xFF00 >> (page_.width % 8));
    for (int32_t y = 0; y < page_.height; ++y) {
      const uint8_t *a = &image[size_t(y) * stride], *b = &page_.tight[size_t(y) * page_.rowBytes];
      if (std::memcmp(a, b, whole) != 0 || (tail && ((a[whole] ^ b[whole]) & tail)))
        return false;
    }
    return true;
  }

  const Page &page_;
  const Coding &coding_;
  int32_t rowsPerStrip_;
  MemTiff tiff_, written_;
  TIFF *reader_ = nullptr;
  std::vector<std::vector<uint8_t>> coded_; // libtiff's strips, as our decoder reads them
  std::vector<uint32_t> ourSizes_;          // bytes per strip of our last encode
};

double Median(std::vector<double> v) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The median over the rounds of a[r] / b[r].
double MedianRatio(const std::vector<double> &a, const std::vector<double> &b) {
  std::vector<double> ratios;
  for (size_t r = 0; r < a.size() && r < b.size(); ++r)
    ratios.push_back(a[r] / b[r]);
  return Median(ratios);
}

double GeoMean(const std::vector<double> &v) {
  double s = 0;
  for (double x : v)
    s += std::log(x);
  return v.empty() ? 0 : std::exp(s / double(v.size()));
}

struct Options {
  int rounds = 5;
  double seconds = 0.03;
  std::string filter;
  bool smoke = false;
  bool googleBenchmark = false;
  std::string pagesDir;
  std::string csv;
};

Options ParseOptions(int argc, char **argv) {
  Options o;
  o.smoke = std::getenv("QFX_BENCH_SMOKE") != nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--rounds=", 0) == 0)
      o.rounds = std::max(1, std::atoi(a.c_str() + 9));
    else if (a.rfind("--seconds=", 0) == 0)
      o.seconds = std::max(0.0, std::atof(a.c_str() + 10));
    else if (a.rfind("--filter=", 0) == 0)
      o.filter = a.substr(9);
    else if (a.rfind("--pages=", 0) == 0)
      o.pagesDir = a.substr(8);
    else if (a.rfind("--csv=", 0) == 0)
      o.csv = a.substr(6);
    else if (a == "--smoke")
      o.smoke = true;
    else if (a.rfind("--benchmark", 0) == 0)
      o.googleBenchmark = true;
    else {
      std::fprintf(stderr, "bench_compare: unknown option %s\n", a.c_str());
      std::exit(2);
    }
  }
  if (o.smoke) {
    o.rounds = 1;
    o.seconds = 0;
  }
  return o;
}

// Seconds per run: runs until `seconds` have passed (at least once).
double TimeRuns(Case &c, Direction d, Side side, double seconds, std::vector<uint8_t> &image,
                std::vector<uint8_t> &out) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  int64_t runs = 0;
  double elapsed = 0;
  do {
    if (!c.Run(d, side, image, out)) {
      std::fprintf(stderr, "bench_compare: %s failed while timing\n", c.label().c_str());
      std::exit(1);
    }
    ++runs;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  return elapsed / double(runs);
}

const char *const kDirectionNames[] = {"decode", "encode"};

struct Figures {
  double ours = 0, libtiff = 0, ratio = 0; // Mpx/s, Mpx/s, libtiff time / ours
};

Figures FiguresOf(const Case &c, Direction d) {
  const std::vector<double> &o = c.times[d][kOurs], &l = c.times[d][kLibtiff];
  const double mpx = double(c.page().width) * double(c.page().height) / 1e6;
  return {mpx / Median(o), mpx / Median(l), MedianRatio(l, o)};
}

void PrintReport(const std::vector<std::unique_ptr<Case>> &cases, const Options &o) {
  const std::string version = TIFFGetVersion();
  std::printf("\nThis codec against %s, median of %d interleaved round%s; Mpx/s = million "
              "pixels per second, ratio = libtiff's time / ours (above 1: ours is faster)\n\n",
              version.substr(0, version.find('\n')).c_str(), o.rounds, o.rounds == 1 ? "" : "s");
  std::printf("%-10s %-9s %-5s %6s | %9s %9s %6s | %9s %9s %6s\n", "class", "page", "coding", "Mpx",
              "dec ours", "libtiff", "ratio", "enc ours", "libtiff", "ratio");
  std::string lastClass;
  for (const auto &c : cases) {
    const std::string cls = c->strips() ? "strips" : c->page().group;
    if (!lastClass.empty() && cls != lastClass)
      std::printf("\n");
    lastClass = cls;
    const Figures dec = FiguresOf(*c, kDecode), enc = FiguresOf(*c, kEncode);
    std::printf("%-10s %-9s %-6s %5.1f | %9.1f %9.1f %5.2fx | %9.1f %9.1f %5.2fx\n", cls.c_str(),
                (c->page().name + (c->strips() ? "/1" : "")).c_str(), c->coding().name,
                double(c->page().width) * c->page().height / 1e6, dec.ours, dec.libtiff, dec.ratio,
                enc.ours, enc.libtiff, enc.ratio);
  }

  // One-row strips against the same page in one strip.
  double worstStrip[2] = {0, 0};
  bool stripHeader = false;
  for (const auto &s : cases) {
    if (!s->strips())
      continue;
    for (const auto &one : cases) {
      if (one->strips() || &one->page() != &s->page() || &one->coding() != &s->coding())
        continue;
      if (!stripHeader) {
        std::printf("\nOne-row strips against one strip (%s page, %d strips): time factor\n",
                    s->page().name.c_str(), s->page().height);
        std::printf("%-6s | %9s %9s | %9s %9s\n", "coding", "dec ours", "libtiff", "enc ours",
                    "libtiff");
        stripHeader = true;
      }
      double f[2][2];
      for (int d = 0; d < 2; ++d)
        for (int side = 0; side < 2; ++side)
          f[d][side] = MedianRatio(s->times[d][side], one->times[d][side]);
      worstStrip[0] = std::max(worstStrip[0], f[0][0]);
      worstStrip[1] = std::max(worstStrip[1], f[1][0]);
      std::printf("%-6s | %8.2fx %8.2fx | %8.2fx %8.2fx\n", s->coding().name, f[0][0], f[0][1],
                  f[1][0], f[1][1]);
    }
  }

  // Page classes, and the summary.
  std::map<std::string, std::vector<const Case *>> classes;
  std::vector<std::string> order;
  for (const auto &c : cases) {
    const std::string cls = c->strips() ? "strips" : c->page().group;
    if (!classes.count(cls))
      order.push_back(cls);
    classes[cls].push_back(c.get());
  }
  std::printf("\nPage classes: geometric mean and minimum of the ratios\n");
  std::printf("%-10s | %7s %7s %-16s | %7s %7s %-16s\n", "class", "decode", "min", "at", "encode",
              "min", "at");
  struct Low {
    double ratio = 1e300;
    std::string at;
  };
  Low lowest[2], lowestClass[2];
  std::vector<double> documents[2];
  for (const std::string &cls : order) {
    std::vector<double> all[2];
    Low low[2];
    for (const Case *c : classes[cls])
      for (int d = 0; d < 2; ++d) {
        const double r = FiguresOf(*c, Direction(d)).ratio;
        all[d].push_back(r);
        if (c->page().document && !c->strips())
          documents[d].push_back(r);
        const std::string at = c->page().name + " " + c->coding().name;
        if (r < low[d].ratio)
          low[d] = {r, at};
        if (r < lowest[d].ratio)
          lowest[d] = {r, cls + " " + at};
      }
    for (int d = 0; d < 2; ++d)
      if (GeoMean(all[d]) < lowestClass[d].ratio)
        lowestClass[d] = {GeoMean(all[d]), cls};
    std::printf("%-10s | %6.2fx %6.2fx %-16s | %6.2fx %6.2fx %-16s\n", cls.c_str(), GeoMean(all[0]),
                low[0].ratio, low[0].at.c_str(), GeoMean(all[1]), low[1].ratio, low[1].at.c_str());
  }
  // The summary leaves out what the filter left no case for.
  std::printf("\nsummary:");
  if (!documents[0].empty())
    std::printf(" documents (%zu page/codings) decode %.2fx encode %.2fx;", documents[0].size(),
                GeoMean(documents[0]), GeoMean(documents[1]));
  if (!order.empty())
    std::printf(" lowest class decode %.2fx (%s) encode %.2fx (%s); minimum decode %.2fx (%s) "
                "encode %.2fx (%s)",
                lowestClass[0].ratio, lowestClass[0].at.c_str(), lowestClass[1].ratio,
                lowestClass[1].at.c_str(), lowest[0].ratio, lowest[0].at.c_str(), lowest[1].ratio,
                lowest[1].at.c_str());
  if (stripHeader)
    std::printf("; one-row strips at most %.2fx one strip to decode, %.2fx to encode",
                worstStrip[0], worstStrip[1]);
  std::printf("\n");
}

// The table as comma-separated values, one line per case, for comparing runs.
bool WriteCsv(const std::string &path, const std::vector<std::unique_ptr<Case>> &cases) {
  FILE *f = std::fopen(path.c_str(), "w");
  if (!f)
    return false;
  std::fprintf(f, "class,page,coding,mpx,decode_ours,decode_libtiff,decode_ratio,encode_ours,"
                  "encode_libtiff,encode_ratio\n");
  for (const auto &c : cases) {
    const Figures dec = FiguresOf(*c, kDecode), enc = FiguresOf(*c, kEncode);
    std::fprintf(f, "%s,%s,%s,%.3f,%.1f,%.1f,%.3f,%.1f,%.1f,%.3f\n",
                 c->strips() ? "strips" : c->page().group.c_str(), c->page().name.c_str(),
                 c->coding().name, double(c->page().width) * c->page().height / 1e6, dec.ours,
                 dec.libtiff, dec.ratio, enc.ours, enc.libtiff, enc.ratio);
  }
  return std::fclose(f) == 0;
}

void Quiet(const char *, const char *, va_list) {}

// The page that is also timed in one-row strips: the fax letter.
bool IsStripPage(const std::string &group, const std::string &name) {
  return group == "fax" && name == "letter";
}

void WritePbm(const std::string &path, const Page &p) {
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fprintf(f, "P4\n%d %d\n", p.width, p.height);
    std::fwrite(p.tight.data(), 1, p.tight.size(), f);
    std::fclose(f);
  }
}

} // namespace

int main(int argc, char **argv) {
  const Options o = ParseOptions(argc, argv);
  TIFFSetWarningHandler(Quiet);

  // Only the pages that a case passing the filter needs.
  auto wanted = [&](const std::string &group, const std::string &name) {
    for (const Coding &coding : kCodings)
      for (const std::string &cls : {group, std::string(IsStripPage(group, name) ? "strips" : "")})
        if (!cls.empty() &&
            (cls + "/" + name + "/" + coding.name).find(o.filter) != std::string::npos)
          return true;
    return false;
  };
  const std::vector<Page> pages = qfx_bench::MakePages(o.smoke ? kSmokeRows : 0, wanted);
  if (!o.pagesDir.empty())
    for (const Page &p : pages)
      WritePbm(o.pagesDir + "/" + p.group + "-" + p.name + ".pbm", p);
  std::vector<std::unique_ptr<Case>> cases;
  for (const Page &p : pages)
    for (const Coding &coding : kCodings)
      cases.push_back(std::make_unique<Case>(p, coding, false));
  for (const Page &p : pages)
    if (IsStripPage(p.group, p.name))
      for (const Coding &coding : kCodings)
        cases.push_back(std::make_unique<Case>(p, coding, true));
  if (!o.filter.empty())
    cases.erase(std::remove_if(
                    cases.begin(), cases.end(),
                    [&](const auto &c) { return c->label().find(o.filter) == std::string::npos; }),
                cases.end());

  size_t largest = 0;
  for (const Page &p : pages)
    largest = std::max(largest, p.bits.size());
  std::vector<uint8_t> image(largest), out(largest * 4 + (size_t(1) << 20));
  bool failed = false;
  for (auto &c : cases)
    if (const std::string e = c->Prepare(image, out); !e.empty()) {
      std::fprintf(stderr, "bench_compare: %s: %s\n", c->label().c_str(), e.c_str());
      failed = true;
    }
  if (failed)
    return 1;

  if (o.googleBenchmark) {
    for (auto &c : cases)
      for (int d = 0; d < 2; ++d)
        for (int side = 0; side < 2; ++side) {
          const std::string name = std::string(kDirectionNames[d]) + "/" + c->coding().name + "/" +
                                   (c->strips() ? "strips" : c->page().group) + "/" +
                                   c->page().name + "/" + (side == kOurs ? "ours" : "libtiff");
          Case *cp = c.get();
          benchmark::RegisterBenchmark(name.c_str(), [cp, d, side, &image,
                                                      &out](benchmark::State &state) {
            for (auto _ : state)
              if (!cp->Run(Direction(d), Side(side), image, out)) {
                state.SkipWithError("the codec failed");
                break;
              }
            state.counters["Mpx"] = benchmark::Counter(
                double(state.iterations()) * cp->page().width * cp->page().height / 1e6,
                benchmark::Counter::kIsRate);
          })->Unit(benchmark::kMillisecond);
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }

  // Each page in one-row strips is timed right after the same page in one
  // strip, so that their factor compares like with like on a busy machine.
  std::vector<Case *> timing;
  for (const auto &c : cases) {
    if (c->strips())
      continue;
    timing.push_back(c.get());
    for (const auto &s : cases)
      if (s->strips() && &s->page() == &c->page() && &s->coding() == &c->coding())
        timing.push_back(s.get());
  }
  for (const auto &s : cases)
    if (s->strips() && std::find(timing.begin(), timing.end(), s.get()) == timing.end())
      timing.push_back(s.get());
  for (int r = 0; r < o.rounds; ++r) {
    for (size_t i = 0; i < timing.size(); ++i) {
      Case &c = *timing[r % 2 ? timing.size() - 1 - i : i];
      for (int d = 0; d < 2; ++d)
        for (int k = 0; k < 2; ++k) {
          const Side side = Side((k + r + int(i)) % 2);
          c.times[d][side].push_back(TimeRuns(c, Direction(d), side, o.seconds, image, out));
        }
    }
    std::fprintf(stderr, "round %d of %d done\n", r + 1, o.rounds);
  }
  PrintReport(cases, o);
  if (!o.csv.empty() && !WriteCsv(o.csv, cases)) {
    std::fprintf(stderr, "bench_compare: cannot write %s\n", o.csv.c_str());
    return 1;
  }
  return 0;
}

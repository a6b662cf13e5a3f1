// The check-only decode (Q_LoadRawFax with QFX_RAW_CHECK_ONLY: codes and row
// lengths verified, nothing recorded or painted) against the full decodes of
// the same coded pages in one run: the same raw load painting its rows into
// an image (what the converter's full decode does) and fltLoadBuffer into a
// packed image.  Each round times every case once on each side, alternating
// the order; a case's figure is the median over the rounds of full time /
// check time, and the summary is the median over the document pages.
//   bench_check_decode [--rounds=N] [--seconds=S] [--filter=TEXT] [--smoke]
// (--filter: only cases whose "class/page/coding" contains TEXT)
// With QFX_BENCH_SMOKE set (as under CTest) one short round runs on the first
// rows of each page; it still checks that both sides agree on every page and
// that the check finds damage that the full decode finds.
#include "support/pages.h"

#include <qffaxu/qffaxu.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Coding {
  const char *name;
  int32_t format;
};
constexpr Coding kCodings[] = {
    {"G4", QFX_FORMAT_G4}, {"G3-2D", QFX_FORMAT_G3_2D}, {"G3-1D", QFX_FORMAT_G3_1D}};

constexpr int32_t kSmokeRows = 160;

std::vector<uint8_t> Code(const qfx_bench::Page &p, int32_t format) {
  std::vector<uint8_t> out(p.bits.size() * 8 + 4096);
  uint32_t size = uint32_t(out.size());
  const std::vector<uint8_t> header = qfx_bench::BufferHeader(p.width, p.height);
  if (fltSaveBuffer(p.bits.data(), header.data(), out.data(), &size, 0, 0, format, 0, 0) != QFX_OK)
    return {};
  out.resize(size);
  return out;
}

// Where the raw loader paints the rows of a full load.
struct Canvas {
  uint8_t *image;
  int32_t width;
  size_t stride;
};

int32_t Paint(uintptr_t, BitmapDesc *, const void *records, uint32_t, int32_t firstRow,
              int32_t rows, uintptr_t value) {
  const Canvas *c = reinterpret_cast<const Canvas *>(value);
  return rows == 0
             ? QFX_OK
             : HostRunsToBits(records, c->image + size_t(firstRow) * c->stride, c->width, rows);
}

// The raw loader over the stream: a check without an image, else a full load
// painted into it.  1 whole, 0 damaged, negative a failure of the call.
int32_t RawLoad(const std::vector<uint8_t> &coded, const qfx_bench::Page &p, int32_t format,
                uint8_t *image) {
  HostMemFile mem = nullptr;
  HostFile file = QFX_INVALID_FILE;
  if (HostMemFileOpen(&mem, &file, QFX_MEMFILE_READ, const_cast<uint8_t *>(coded.data()),
                      uint32_t(coded.size())) != QFX_OK)
    return -1;
  LoadRequest owner{};
  RawFaxParams params{};
  params.format = format;
  params.width = p.width;
  params.height = p.height;
  params.bitsPerPixel = 1;
  params.flags = QFX_RAW_ORIENT_1 | (image ? 0u : QFX_RAW_CHECK_ONLY);
  Canvas canvas{image, p.width, p.stride};
  const int32_t r = Q_LoadRawFax(&owner, file, &params, 0, nullptr, image ? Paint : nullptr, 1,
                                 reinterpret_cast<uintptr_t>(&canvas));
  HostMemFileClose(mem, nullptr, nullptr);
  return r != QFX_OK ? r : owner.loadWarning == 0 ? 1 : 0;
}
int32_t Check(const std::vector<uint8_t> &coded, const qfx_bench::Page &p, int32_t format) {
  return RawLoad(coded, p, format, nullptr);
}

bool Buffer(const std::vector<uint8_t> &coded, const qfx_bench::Page &p, int32_t format,
            std::vector<uint8_t> &image) {
  return fltLoadBuffer(coded.data(), uint32_t(coded.size()), image.data(), format, p.width,
                       p.height, 0, 0, 0) == QFX_OK;
}

// Seconds per run of f, run until `least` seconds have passed.
template <class F> double TimePerRun(double least, F &&f) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  int64_t runs = 0;
  double elapsed = 0;
  do {
    f();
    ++runs;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < least);
  return elapsed / double(runs);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty()      ? 0
         : v.size() % 2 ? v[v.size() / 2]
                        : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char **argv) {
  int rounds = 5;
  double seconds = 0.05;
  bool smoke = std::getenv("QFX_BENCH_SMOKE") != nullptr;
  std::string filter;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--rounds=", 0) == 0)
      rounds = std::max(1, std::atoi(a.c_str() + 9));
    else if (a.rfind("--seconds=", 0) == 0)
      seconds = std::atof(a.c_str() + 10);
    else if (a.rfind("--filter=", 0) == 0)
      filter = a.substr(9);
    else if (a == "--smoke")
      smoke = true;
    else {
      std::fprintf(
          stderr,
          "usage: bench_check_decode [--rounds=N] [--seconds=S] [--filter=TEXT] [--smoke]\n");
      return 2;
    }
  }
  if (smoke) {
    rounds = 1;
    seconds = 0;
  }
  const std::vector<qfx_bench::Page> pages = qfx_bench::MakePages(smoke ? kSmokeRows : 0, {});

  struct Case {
    const qfx_bench::Page *page;
    const Coding *coding;
    std::vector<uint8_t> coded;
    std::vector<double> rawRatios, bufferRatios;
    double raw = 0, buffer = 0, check = 0;
  };
  std::vector<Case> cases;
  for (const qfx_bench::Page &p : pages)
    for (const Coding &c : kCodings) {
      if ((p.group + "/" + p.name + "/" + c.name).find(filter) == std::string::npos)
        continue;
      Case k{&p, &c, Code(p, c.format), {}, {}};
      if (k.coded.empty()) {
        std::fprintf(stderr, "bench: cannot code %s/%s as %s\n", p.group.c_str(), p.name.c_str(),
                     c.name);
        return 1;
      }
      // Both sides see a whole stream, and a stream cut short is damage to both.
      std::vector<uint8_t> cut(k.coded.begin(), k.coded.begin() + k.coded.size() / 2);
      std::vector<uint8_t> image(p.stride * size_t(p.height));
      if (Check(k.coded, p, c.format) != 1 || Check(cut, p, c.format) != 0 ||
          RawLoad(cut, p, c.format, image.data()) != 0) {
        std::fprintf(stderr, "bench: the check is wrong on %s/%s as %s\n", p.group.c_str(),
                     p.name.c_str(), c.name);
        return 1;
      }
      cases.push_back(std::move(k));
    }

  std::vector<uint8_t> image, painted;
  for (int round = 0; round < rounds; ++round)
    for (size_t i = 0; i < cases.size(); ++i) {
      Case &k = cases[i];
      const qfx_bench::Page &p = *k.page;
      image.assign(p.stride * size_t(p.height), 0);
      painted.assign(p.stride * size_t(p.height), 0);
      bool ok = true;
      const auto raw = [&] {
        ok = RawLoad(k.coded, p, k.coding->format, painted.data()) == 1 && ok;
      };
      const auto buffer = [&] { ok = Buffer(k.coded, p, k.coding->format, image) && ok; };
      const auto check = [&] { ok = Check(k.coded, p, k.coding->format) == 1 && ok; };
      double tr, tb, tc;
      if ((round + int(i)) % 2) {
        tr = TimePerRun(seconds, raw);
        tb = TimePerRun(seconds, buffer);
        tc = TimePerRun(seconds, check);
      } else {
        tc = TimePerRun(seconds, check);
        tb = TimePerRun(seconds, buffer);
        tr = TimePerRun(seconds, raw);
      }
      if (!ok || image != p.bits || painted != p.bits) {
        std::fprintf(stderr, "bench: a decode failed on %s/%s\n", p.group.c_str(), p.name.c_str());
        return 1;
      }
      k.rawRatios.push_back(tr / tc);
      k.bufferRatios.push_back(tb / tc);
      k.raw += tr / rounds;
      k.buffer += tb / rounds;
      k.check += tc / rounds;
    }

  std::printf("%-11s %-10s %-6s %9s %9s %9s %10s %10s\n", "class", "page", "coding", "raw ms",
              "buffer ms", "check ms", "raw/check", "buf/check");
  std::vector<double> rawRatios[std::size(kCodings)], bufferRatios[std::size(kCodings)];
  for (const Case &k : cases) {
    const double r = Median(k.rawRatios), b = Median(k.bufferRatios);
    std::printf("%-11s %-10s %-6s %9.3f %9.3f %9.3f %10.2f %10.2f\n", k.page->group.c_str(),
                k.page->name.c_str(), k.coding->name, k.raw * 1e3, k.buffer * 1e3, k.check * 1e3, r,
                b);
    if (k.page->document) {
      rawRatios[k.coding - kCodings].push_back(r);
      bufferRatios[k.coding - kCodings].push_back(b);
    }
  }
  for (size_t c = 0; c < std::size(kCodings); ++c)
    std::printf("document pages, %s: the check is %.2fx as fast as the full raw load, %.2fx as "
                "fast as fltLoadBuffer (medians)\n",
                kCodings[c].name, Median(rawRatios[c]), Median(bufferRatios[c]));
  if (smoke)
    std::printf("(a smoke run: the figures mean nothing)\n");
  return 0;
}

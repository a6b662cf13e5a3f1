// The check-only decode (Q_LoadRawFax with QFX_RAW_CHECK_ONLY: codes and row
// lengths verified, nothing recorded or painted) against the full decode
// into a packed image (fltLoadBuffer), on the same coded pages in one run.
// Each round times every case once on both sides, alternating which goes
// first; a case's figure is the median over the rounds of full time / check
// time, and the summary is the median over the document pages.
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

// The check: 1 whole, 0 damaged, negative a failure of the call.
int32_t Check(const std::vector<uint8_t> &coded, const qfx_bench::Page &p, int32_t format) {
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
  params.flags = QFX_RAW_ORIENT_1 | QFX_RAW_CHECK_ONLY;
  const int32_t r = Q_LoadRawFax(&owner, file, &params, 0, nullptr, nullptr, 1, 0);
  HostMemFileClose(mem, nullptr, nullptr);
  return r != QFX_OK ? r : owner.loadWarning == 0 ? 1 : 0;
}

bool Full(const std::vector<uint8_t> &coded, const qfx_bench::Page &p, int32_t format,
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
    std::vector<double> ratios;
    double full = 0, check = 0;
  };
  std::vector<Case> cases;
  for (const qfx_bench::Page &p : pages)
    for (const Coding &c : kCodings) {
      if ((p.group + "/" + p.name + "/" + c.name).find(filter) == std::string::npos)
        continue;
      Case k{&p, &c, Code(p, c.format), {}};
      if (k.coded.empty()) {
        std::fprintf(stderr, "bench: cannot code %s/%s as %s\n", p.group.c_str(), p.name.c_str(),
                     c.name);
        return 1;
      }
      // Both sides see a whole stream, and a stream cut short is damage to both.
      std::vector<uint8_t> cut(k.coded.begin(), k.coded.begin() + k.coded.size() / 2);
      if (Check(k.coded, p, c.format) != 1 || Check(cut, p, c.format) != 0) {
        std::fprintf(stderr, "bench: the check is wrong on %s/%s as %s\n", p.group.c_str(),
                     p.name.c_str(), c.name);
        return 1;
      }
      cases.push_back(std::move(k));
    }

  std::vector<uint8_t> image;
  for (int round = 0; round < rounds; ++round)
    for (size_t i = 0; i < cases.size(); ++i) {
      Case &k = cases[i];
      const qfx_bench::Page &p = *k.page;
      image.assign(p.stride * size_t(p.height), 0);
      bool ok = true;
      const auto full = [&] { ok = Full(k.coded, p, k.coding->format, image) && ok; };
      const auto check = [&] { ok = Check(k.coded, p, k.coding->format) == 1 && ok; };
      double tf, tc;
      if ((round + int(i)) % 2) {
        tf = TimePerRun(seconds, full);
        tc = TimePerRun(seconds, check);
      } else {
        tc = TimePerRun(seconds, check);
        tf = TimePerRun(seconds, full);
      }
      if (!ok || image != p.bits) {
        std::fprintf(stderr, "bench: a decode failed on %s/%s\n", p.group.c_str(), p.name.c_str());
        return 1;
      }
      k.ratios.push_back(tf / tc);
      k.full += tf / rounds;
      k.check += tc / rounds;
    }

  std::printf("%-11s %-10s %-6s %12s %12s %10s\n", "class", "page", "coding", "full ms", "check ms",
              "full/check");
  std::vector<double> documentRatios[std::size(kCodings)];
  for (const Case &k : cases) {
    const double ratio = Median(k.ratios);
    std::printf("%-11s %-10s %-6s %12.3f %12.3f %10.2f\n", k.page->group.c_str(),
                k.page->name.c_str(), k.coding->name, k.full * 1e3, k.check * 1e3, ratio);
    if (k.page->document)
      documentRatios[k.coding - kCodings].push_back(ratio);
  }
  for (size_t c = 0; c < std::size(kCodings); ++c)
    std::printf("document pages, %s: the check is %.2fx as fast as the full decode (median)\n",
                kCodings[c].name, Median(documentRatios[c]));
  if (smoke)
    std::printf("(a smoke run: the figures mean nothing)\n");
  return 0;
}

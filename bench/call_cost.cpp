// What a call costs beside the rows it codes: the letter fax page coded and
// decoded row by row, first inside one call (or one coder context), then one
// call per row, so that the fixed cost of a call shows as the difference per
// row.  Times per row; the ratio of a per-row case to the one-call case is the
// one-row strip factor that bench_compare reports.
//   bench_call_cost [--benchmark_...]
// With QFX_BENCH_SMOKE set (as under CTest) each case runs only briefly.
#include "encoder.h"
#include "support/pages.h"

#include <qffaxu/qffaxu.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using qffaxu::EncoderContext;

const qfx_bench::Page &Letter() {
  static const std::vector<qfx_bench::Page> pages = qfx_bench::MakePages(
      0, [](const std::string &g, const std::string &n) { return g == "fax" && n == "letter"; });
  return pages.at(0);
}

void PerRow(benchmark::State &state, int64_t rows) {
  state.counters["ns/row"] = benchmark::Counter(
      double(rows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Coder contexts over one memory file: one context for the page, or one per row.
void Contexts(benchmark::State &state, bool perRow) {
  const qfx_bench::Page &p = Letter();
  std::vector<uint8_t> out(size_t(4) << 20);
  for (auto _ : state) {
    HostMemFile mem = nullptr;
    HostFile file = QFX_INVALID_FILE;
    if (HostMemFileOpen(&mem, &file, QFX_MEMFILE_WRITE, out.data(), uint32_t(out.size())) !=
        QFX_OK) {
      state.SkipWithError("HostMemFileOpen failed");
      break;
    }
    for (int32_t y = 0; y < p.height;) {
      const int32_t rows = perRow ? 1 : p.height;
      EncoderContext ctx{};
      if (qffaxu::EncoderStart(nullptr, &ctx, QFX_FORMAT_G3_1D, p.width, 0, file, uint32_t(rows)) !=
          QFX_OK)
        state.SkipWithError("EncoderStart failed");
      for (int32_t i = 0; i < rows; ++i, ++y)
        qffaxu::EncodeRow(&ctx, &p.bits[size_t(y) * p.stride]);
      qffaxu::EncoderFinish(&ctx);
    }
    HostMemFileClose(mem, nullptr, nullptr);
  }
  PerRow(state, p.height);
}

// Codes the page with fltSaveBuffer in strips of `rows` rows into `out`,
// keeping each strip's size; false when a call fails.
bool SaveStrips(const qfx_bench::Page &p, int32_t rows, std::vector<uint8_t> &out,
                std::vector<uint32_t> &sizes) {
  const std::vector<uint8_t> header = qfx_bench::BufferHeader(p.width, rows);
  sizes.clear();
  size_t used = 0;
  for (int32_t y = 0; y < p.height; y += rows) {
    uint32_t size = uint32_t(out.size() - used);
    if (fltSaveBuffer(&p.bits[size_t(y) * p.stride], header.data(), out.data() + used, &size, 0, 0,
                      QFX_FORMAT_G3_1D, 0, 0) != QFX_OK)
      return false;
    used += size;
    sizes.push_back(size);
  }
  return true;
}

// fltSaveBuffer for the page, or once per row.
void SaveBuffer(benchmark::State &state, bool perRow) {
  const qfx_bench::Page &p = Letter();
  std::vector<uint8_t> out(size_t(4) << 20);
  std::vector<uint32_t> sizes;
  sizes.reserve(size_t(p.height));
  for (auto _ : state) {
    if (!SaveStrips(p, perRow ? 1 : p.height, out, sizes))
      state.SkipWithError("fltSaveBuffer failed");
    benchmark::DoNotOptimize(out.data());
  }
  PerRow(state, p.height);
}

// fltLoadBuffer for the page, or once per row, over what fltSaveBuffer coded.
void LoadBuffer(benchmark::State &state, bool perRow) {
  const qfx_bench::Page &p = Letter();
  const int32_t rows = perRow ? 1 : p.height;
  std::vector<uint8_t> coded(size_t(4) << 20);
  std::vector<uint32_t> sizes;
  if (!SaveStrips(p, rows, coded, sizes)) {
    state.SkipWithError("fltSaveBuffer failed");
    return;
  }
  std::vector<uint8_t> image(p.bits.size());
  for (auto _ : state) {
    const uint8_t *in = coded.data();
    for (size_t s = 0; s < sizes.size(); ++s) {
      if (fltLoadBuffer(in, sizes[s], &image[s * size_t(rows) * p.stride], QFX_FORMAT_G3_1D,
                        p.width, rows, 0, 0, 0) != QFX_OK)
        state.SkipWithError("fltLoadBuffer failed");
      in += sizes[s];
    }
    benchmark::DoNotOptimize(image.data());
  }
  if (std::memcmp(image.data(), p.bits.data(), image.size()) != 0)
    state.SkipWithError("the rows decode to another page");
  PerRow(state, p.height);
}

BENCHMARK_CAPTURE(Contexts, one_context, false);
BENCHMARK_CAPTURE(Contexts, context_per_row, true);
BENCHMARK_CAPTURE(SaveBuffer, one_call, false);
BENCHMARK_CAPTURE(SaveBuffer, call_per_row, true);
BENCHMARK_CAPTURE(LoadBuffer, one_call, false);
BENCHMARK_CAPTURE(LoadBuffer, call_per_row, true);

} // namespace

int main(int argc, char **argv) {
  std::vector<char *> args(argv, argv + argc);
  std::string brief = "--benchmark_min_time=0.01";
  if (std::getenv("QFX_BENCH_SMOKE"))
    args.push_back(brief.data());
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

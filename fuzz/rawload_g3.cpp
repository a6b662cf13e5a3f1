// Q_LoadRawFax over Group 3 data held in a memory file, in load mode for the
// formats 66, 67, 117 and 162 and in information mode (the raw probe).
//
// Input: six bytes of settings (fuzz_input::ReadRawG3Settings), then the
// coded data.
// Every delivered record must span the row width (or a width the decoder
// widened to, up to the next multiple of 8), every wanted row must arrive for
// the one-dimensional formats, and every block must be released.
#include "input_layouts.h"

#include <qffaxu/qffaxu.h>
#include <qffaxu/qkrnu_debug.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Check {
  uint32_t width;
  int64_t rows = 0;
};

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "rawload_g3: %s\n", what);
  std::abort();
}

int32_t Receive(uintptr_t, BitmapDesc *, const void *rows, uint32_t, int32_t first, int32_t count,
                uintptr_t value) {
  auto *check = reinterpret_cast<Check *>(value);
  if (first != check->rows)
    Fail("batch out of order");
  const uint8_t *p = static_cast<const uint8_t *>(rows);
  const uint64_t widest = (uint64_t(check->width) + 7) & ~uint64_t(7);
  for (int32_t r = 0; r < count; ++r) {
    const uint32_t n = uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
    if (n > widest + 3)
      Fail("record longer than a row can be");
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t run = p[4 + 2 * i] | p[5 + 2 * i] << 8;
      if (run > 65534)
        Fail("run above 65534");
      sum += run;
    }
    if (sum < check->width || sum > widest)
      Fail("record does not span the row");
    p += 4 + 2 * size_t(n);
  }
  check->rows += count;
  return QFX_OK;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 6)
    return 0;
  const fuzz_input::RawG3Settings settings = fuzz_input::ReadRawG3Settings(data);
  const uint32_t width = uint32_t(settings.params.width);
  const int32_t height = settings.params.height;

  std::vector<uint8_t> body(data + 6, data + size);
  HostMemFile mem = nullptr;
  HostFile file = QFX_INVALID_FILE;
  const size_t blocks = QkrnuLiveBlocks();
  if (HostMemFileOpen(&mem, &file, QFX_MEMFILE_READ, body.data(), uint32_t(body.size())) != QFX_OK)
    return 0;

  RawFaxParams params{};
  if (settings.probe) {
    params.format = params.width = params.height = -1;
    const int32_t r = Q_LoadRawFax(nullptr, file, &params, 0, nullptr, nullptr, 1, 0);
    if (r == QFX_OK && (params.width < 1 || params.width > QFX_MAX_WIDTH))
      Fail("probe width");
    if (r != QFX_OK && r != QFX_NOT_RECOGNISED)
      Fail("probe result");
  } else {
    params = settings.params;
    LoadRequest owner{};
    owner.loadFlags = settings.banded ? QFX_LOAD_BANDED : 0;
    Check check{width};
    const int32_t r = Q_LoadRawFax(&owner, file, &params, 0, nullptr, Receive, 1,
                                   reinterpret_cast<uintptr_t>(&check));
    if (r != QFX_OK)
      Fail("load result");
    const bool oneDim = params.format == QFX_FORMAT_G3_1D || params.format == QFX_FORMAT_G3_ALIGNED;
    if (check.rows > height || (oneDim && check.rows != height))
      Fail("row count");
  }
  HostMemFileClose(mem, nullptr, nullptr);
  if (QkrnuLiveBlocks() != blocks) {
    QkrnuReportLive(stderr);
    Fail("blocks left live");
  }
  return 0;
}

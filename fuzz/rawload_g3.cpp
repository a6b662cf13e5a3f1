// Q_LoadRawFax over Group 3 data held in a memory file, in load mode for the
// formats 66, 67, 117 and 162 and in information mode (the raw probe).
//
// Input: six bytes of settings, then the coded data.
//   byte 0: bits 0-1 the format (66, 67, 117, 162); bits 2-3 both set: probe;
//           bit 7: a wide row (the width below times three)
//   bytes 1-2: width (little-endian); bytes 3-4: height - 1 (11 bits)
//   byte 5: bit 0 bytes least significant bit first, bit 1 rows through the
//           host transform, bit 2 banded loading
// Every delivered record must span the row width (or a width the decoder
// widened to, up to the next multiple of 8), every wanted row must arrive for
// the one-dimensional formats, and every block must be released.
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
  static const int32_t kFormats[4] = {QFX_FORMAT_G3_1D, QFX_FORMAT_G3_2D, QFX_FORMAT_G3_2D_ONCE,
                                      QFX_FORMAT_G3_ALIGNED};
  const uint8_t mode = data[0];
  uint32_t width = uint32_t(data[1]) | uint32_t(data[2]) << 8;
  if (mode & 0x80)
    width = width * 3 + (data[3] & 3);
  if (width > 199999)
    width = 199999;
  const int32_t height = 1 + (int32_t(data[3]) | (data[4] & 7) << 8);
  const bool probe = (mode & 0x0C) == 0x0C;

  std::vector<uint8_t> body(data + 6, data + size);
  HostMemFile mem = nullptr;
  HostFile file = QFX_INVALID_FILE;
  const size_t blocks = QkrnuLiveBlocks();
  if (HostMemFileOpen(&mem, &file, QFX_MEMFILE_READ, body.data(), uint32_t(body.size())) != QFX_OK)
    return 0;

  RawFaxParams params{};
  if (probe) {
    params.format = params.width = params.height = -1;
    const int32_t r = Q_LoadRawFax(nullptr, file, &params, 0, nullptr, nullptr, 1, 0);
    if (r == QFX_OK && (params.width < 1 || params.width > 199999))
      Fail("probe width");
    if (r != QFX_OK && r != QFX_NOT_RECOGNISED)
      Fail("probe result");
  } else {
    params.format = kFormats[mode & 3];
    params.width = int32_t(width);
    params.height = height;
    params.flags = QFX_RAW_ORIENT_1 | ((data[5] & 1) ? QFX_RAW_LSB_FIRST : 0) |
                   ((data[5] & 2) ? QFX_RAW_TRANSFORM : 0);
    LoadRequest owner{};
    owner.loadFlags = (data[5] & 4) ? QFX_LOAD_BANDED : 0;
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

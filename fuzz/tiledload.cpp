// Fuzz target for Q_LoadTiledFax: the directory, the raw-tile flags, the
// image and tile sizes, the format and the tile data all come from the input.
// The input layout is fuzz_input::TiledInput's.
#include "input_layouts.h"

#include <qffaxu/qffaxu.h>
#include <qffaxu/qkrnu_debug.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct Seen {
  int64_t width;
  int64_t tileWidth;
};

// Reads every run of every record, so that a record reaching outside the
// loader's buffers is caught; records must be no longer than a row can be.
int32_t Consume(uintptr_t, BitmapDesc *, const void *rows, uint32_t, int32_t, int32_t count,
                uintptr_t value) {
  const Seen *seen = reinterpret_cast<const Seen *>(value);
  const int64_t widest = (seen->width > seen->tileWidth ? seen->width : seen->tileWidth) + 8;
  const uint8_t *rec = static_cast<const uint8_t *>(rows);
  volatile uint32_t sink = 0;
  for (int32_t k = 0; k < count; ++k) {
    const uint32_t n =
        uint32_t(rec[0]) | uint32_t(rec[1]) << 8 | uint32_t(rec[2]) << 16 | uint32_t(rec[3]) << 24;
    if (int64_t(n) > widest + 1)
      std::abort();
    for (uint32_t i = 0; i < n; ++i)
      sink = sink + rec[4 + 2 * i] + rec[5 + 2 * i];
    rec += 4 + 2 * size_t(n);
  }
  return 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_input::TiledInput in(data, size);

  HostMemFile mem = nullptr;
  HostFile handle = QFX_INVALID_FILE;
  if (HostMemFileOpen(&mem, &handle, QFX_MEMFILE_READ, in.file.empty() ? nullptr : in.file.data(),
                      uint32_t(in.file.size())) != 1)
    return 0;
  const size_t before = QkrnuLiveBlocks();
  Seen seen{in.width, in.tileWidth};
  const int32_t result =
      Q_LoadTiledFax(&in.request, handle, &in.params, &in.dir, &in.info, &in.bitmap, Consume, 1,
                     uintptr_t(&seen), in.RawTileFlags());
  if (QkrnuLiveBlocks() != before)
    std::abort(); // every buffer released
  if (result == QFX_ERR_INTERNAL)
    std::abort(); // malformed data is handled, not caught
  HostMemFileClose(mem, nullptr, nullptr);
  return 0;
}

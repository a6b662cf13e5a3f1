// Fuzz target for Q_LoadTiledFax: the directory, the raw-tile flags, the
// image and tile sizes, the format and the tile data all come from the input.
//
// Input layout (missing bytes read as 0):
//   0..1   tile width selector     2      tile height - 1
//   3..4   bitmap width            5..6   bitmap height
//   7      FileInfo width/height tweak
//   8      format selector         9      RawFaxParams flags
//   10     tile count              11     bit 0 raw flags, bit 1 banded,
//                                         bit 2 data offset from byte 12
//   12..13 data offset
//   then tile count x (u16 offset, u16 byte count), then one flag byte per
//   tile (when raw flags are on), then the file the tables point into.
#include <qffaxu/qffaxu.h>
#include <qffaxu/qkrnu_debug.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct Reader {
  const uint8_t *data;
  size_t size;
  size_t at = 0;
  uint32_t Byte() { return at < size ? data[at++] : 0; }
  uint32_t U16() {
    const uint32_t lo = Byte();
    return lo | Byte() << 8;
  }
};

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

const uint32_t kTileWidths[] = {1, 7, 8, 13, 16, 24, 64, 100, 512, 1728, 4096, 199999};
const int32_t kFormats[] = {QFX_FORMAT_G3_1D,      QFX_FORMAT_G3_2D,      QFX_FORMAT_G4,
                            QFX_FORMAT_G3_2D_ONCE, QFX_FORMAT_G3_ALIGNED, 0};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Reader in{data, size};
  const uint32_t twSel = in.U16();
  const uint32_t tw =
      twSel < 0x8000 ? kTileWidths[twSel % (sizeof kTileWidths / 4)] : 1 + twSel % 700;
  const uint32_t th = 1 + in.Byte() % 64;
  int32_t width = int32_t(in.U16() % 701);
  int32_t height = int32_t(in.U16() % 301);
  if (tw > 4096)
    height = height % 4; // very wide tiles: a few rows only
  const uint32_t tweak = in.Byte();
  const int32_t format = kFormats[in.Byte() % (sizeof kFormats / 4)];
  const uint32_t paramFlags = in.Byte();
  const uint32_t tileCount = in.Byte();
  const uint32_t mode = in.Byte();
  const uint32_t dataOffset = (mode & 4) ? in.U16() : 0;

  std::vector<uint32_t> offsets(tileCount + 1), counts(tileCount + 1);
  for (uint32_t i = 0; i < tileCount; ++i) {
    offsets[i] = in.U16();
    counts[i] = in.U16();
    if (counts[i] == 0xFFFF)
      counts[i] = 0xFFFFFFFFu;
  }
  const uint64_t across = (uint64_t(width) + tw - 1) / tw;
  const uint64_t down = (uint64_t(height) + th - 1) / th;
  std::vector<uint8_t> flags(across * down + 1, 0);
  if (mode & 1)
    for (auto &f : flags)
      f = uint8_t(in.Byte() & 1);
  std::vector<uint8_t> file(data + (in.at < size ? in.at : size), data + size);

  FileInfo info{};
  info.width = width;
  info.height = height;
  switch (tweak % 8) {
  case 1:
    info.width = width / 2;
    break;
  case 2:
    info.width = width + int32_t(tweak);
    break;
  case 3:
    info.height = height / 2;
    break;
  case 4:
    info.height = height + int32_t(tweak);
    break;
  case 5:
    info.width = -int32_t(tweak);
    break;
  default:
    break;
  }
  LoadRequest request{};
  request.loadFlags = (mode & 2) ? QFX_LOAD_BANDED : 0;
  request.fileInfo = &info;
  RawFaxParams params{};
  params.format = format;
  params.xResolution = 200;
  params.yResolution = 200;
  params.dataOffset = dataOffset;
  params.flags = paramFlags;
  TileDirectory dir{tw, th, offsets.data(), counts.data(), tileCount};
  BitmapDesc bitmap{};
  bitmap.width = width;
  bitmap.height = height;
  bitmap.bitsPerPixel = 1;

  HostMemFile mem = nullptr;
  HostFile handle = QFX_INVALID_FILE;
  if (HostMemFileOpen(&mem, &handle, QFX_MEMFILE_READ, file.empty() ? nullptr : file.data(),
                      uint32_t(file.size())) != 1)
    return 0;
  const size_t before = QkrnuLiveBlocks();
  Seen seen{width, tw};
  const int32_t result = Q_LoadTiledFax(&request, handle, &params, &dir, &info, &bitmap, Consume, 1,
                                        uintptr_t(&seen), (mode & 1) ? flags.data() : nullptr);
  if (QkrnuLiveBlocks() != before)
    std::abort(); // every buffer released
  if (result == QFX_ERR_INTERNAL)
    std::abort(); // malformed data is handled, not caught
  HostMemFileClose(mem, nullptr, nullptr);
  return 0;
}

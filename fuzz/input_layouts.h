// How the fuzz targets read their settings from an input, shared with
// bench_digest, which decodes the seeds in the targets' own layouts.
#pragma once

#include <qffaxu/qffaxu.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz_input {

// The input read a byte at a time; bytes past the end read as 0.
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

// rawload_g3's six bytes of settings (the input holds at least six):
//   byte 0: bits 0-1 the format (66, 67, 117, 162); bits 2-3 both set: probe;
//           bit 7: a wide row (the width below times three)
//   bytes 1-2: width (little-endian); bytes 3-4: height - 1 (11 bits)
//   byte 5: bit 0 bytes least significant bit first, bit 1 rows through the
//           host transform, bit 2 banded loading
struct RawG3Settings {
  RawFaxParams params; // format, width, height and flags for a load
  bool banded;
  bool probe;
};

inline RawG3Settings ReadRawG3Settings(const uint8_t *s) {
  static const int32_t kFormats[4] = {QFX_FORMAT_G3_1D, QFX_FORMAT_G3_2D, QFX_FORMAT_G3_2D_ONCE,
                                      QFX_FORMAT_G3_ALIGNED};
  const uint8_t mode = s[0];
  uint32_t width = uint32_t(s[1]) | uint32_t(s[2]) << 8;
  if (mode & 0x80)
    width = width * 3 + (s[3] & 3);
  if (width > QFX_MAX_WIDTH)
    width = QFX_MAX_WIDTH;
  RawG3Settings out{};
  out.params.format = kFormats[mode & 3];
  out.params.width = int32_t(width);
  out.params.height = 1 + (int32_t(s[3]) | (s[4] & 7) << 8);
  out.params.flags = QFX_RAW_ORIENT_1 | ((s[5] & 1) ? QFX_RAW_LSB_FIRST : 0) |
                     ((s[5] & 2) ? QFX_RAW_TRANSFORM : 0);
  out.banded = (s[5] & 4) != 0;
  out.probe = (mode & 0x0C) == 0x0C;
  return out;
}

// banded_load's six bytes of settings (the input holds at least six):
//   byte 0: format (66, 67, 68, 117, 162 by value modulo 5)
//   bytes 1-2: width - 1 (little-endian, 12 bits)
//   bytes 3-4: height - 1 (little-endian, 10 bits)
//   byte 5: bit 0 bytes least significant bit first
inline RawFaxParams ReadBandedSettings(const uint8_t *s) {
  static const int32_t kFormats[5] = {QFX_FORMAT_G3_1D, QFX_FORMAT_G3_2D, QFX_FORMAT_G4,
                                      QFX_FORMAT_G3_2D_ONCE, QFX_FORMAT_G3_ALIGNED};
  RawFaxParams params{};
  params.format = kFormats[s[0] % 5];
  params.width = 1 + int32_t((uint32_t(s[1]) | uint32_t(s[2]) << 8) & 0xFFF);
  params.height = 1 + int32_t((uint32_t(s[3]) | uint32_t(s[4]) << 8) & 0x3FF);
  params.flags = QFX_RAW_ORIENT_1 | ((s[5] & 1) ? QFX_RAW_LSB_FIRST : 0);
  return params;
}

// tiledload's input, read into the arguments of Q_LoadTiledFax.  Layout
// (missing bytes read as 0):
//   0..1   tile width selector     2      tile height - 1
//   3..4   bitmap width            5..6   bitmap height
//   7      FileInfo width/height tweak
//   8      format selector         9      RawFaxParams flags
//   10     tile count              11     bit 0 raw flags, bit 1 banded,
//                                         bit 2 data offset from byte 12
//   12..13 data offset
//   then tile count x (u16 offset, u16 byte count), then one flag byte per
//   tile (when raw flags are on), then the file the tables point into.
// The members point at each other, so the object stays where it was made.
struct TiledInput {
  uint32_t tileWidth = 0, tileHeight = 0;
  int32_t width = 0, height = 0;
  std::vector<uint32_t> offsets, counts;
  std::vector<uint8_t> rawFlags; // one per tile, used when useRawFlags
  bool useRawFlags = false;
  std::vector<uint8_t> file;
  FileInfo info{};
  LoadRequest request{};
  RawFaxParams params{};
  TileDirectory dir{};
  BitmapDesc bitmap{};

  TiledInput(const uint8_t *data, size_t size) {
    static const uint32_t kTileWidths[] = {1,  7,   8,   13,   16,   24,
                                           64, 100, 512, 1728, 4096, QFX_MAX_WIDTH};
    static const int32_t kFormats[] = {QFX_FORMAT_G3_1D,      QFX_FORMAT_G3_2D,      QFX_FORMAT_G4,
                                       QFX_FORMAT_G3_2D_ONCE, QFX_FORMAT_G3_ALIGNED, 0};
    Reader in{data, size};
    const uint32_t twSel = in.U16();
    tileWidth = twSel < 0x8000 ? kTileWidths[twSel % (sizeof kTileWidths / 4)] : 1 + twSel % 700;
    tileHeight = 1 + in.Byte() % 64;
    width = int32_t(in.U16() % 701);
    height = int32_t(in.U16() % 301);
    if (tileWidth > 4096)
      height = height % 4; // very wide tiles: a few rows only
    const uint32_t tweak = in.Byte();
    const int32_t format = kFormats[in.Byte() % (sizeof kFormats / 4)];
    const uint32_t paramFlags = in.Byte();
    const uint32_t tileCount = in.Byte();
    const uint32_t mode = in.Byte();
    const uint32_t dataOffset = (mode & 4) ? in.U16() : 0;

    offsets.assign(tileCount + 1, 0);
    counts.assign(tileCount + 1, 0);
    for (uint32_t i = 0; i < tileCount; ++i) {
      offsets[i] = in.U16();
      counts[i] = in.U16();
      if (counts[i] == 0xFFFF)
        counts[i] = 0xFFFFFFFFu;
    }
    const uint64_t across = (uint64_t(width) + tileWidth - 1) / tileWidth;
    const uint64_t down = (uint64_t(height) + tileHeight - 1) / tileHeight;
    rawFlags.assign(across * down + 1, 0);
    useRawFlags = (mode & 1) != 0;
    if (useRawFlags)
      for (auto &f : rawFlags)
        f = uint8_t(in.Byte() & 1);
    file.assign(data + (in.at < size ? in.at : size), data + size);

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
    request.loadFlags = (mode & 2) ? QFX_LOAD_BANDED : 0;
    request.fileInfo = &info;
    params.format = format;
    params.xResolution = 200;
    params.yResolution = 200;
    params.dataOffset = dataOffset;
    params.flags = paramFlags;
    dir = TileDirectory{tileWidth, tileHeight, offsets.data(), counts.data(), tileCount};
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bitsPerPixel = 1;
  }
  TiledInput(const TiledInput &) = delete;
  TiledInput &operator=(const TiledInput &) = delete;

  // Q_LoadTiledFax's raw-tile flags argument.
  uint8_t *RawTileFlags() { return useRawFlags ? rawFlags.data() : nullptr; }
};

} // namespace fuzz_input

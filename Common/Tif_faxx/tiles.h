// Tile layout shared by the tiled loader and saver: the grid of equal tiles,
// tile order, raw-tile flags and the two run-record operations the loader
// applies to tile rows (cut and trim).
#pragma once

#include "codec_limits.h"

#include <qffaxu/qffaxu_types.h>

#include <cstdint>

namespace qffaxu {

// One byte per tile of the grid, tile order; nonzero = stored as raw rows.
using RawTileFlags = uint8_t;

// Bytes of one packed tile row: (tileWidth + 7) / 8.
constexpr uint32_t TileRowBytes(uint32_t tileWidth) {
  return uint32_t((uint64_t(tileWidth) + 7) / 8);
}

// The grid of an image of width x height pixels cut into tileWidth x tileHeight tiles.
// Counts are 64-bit: a 2^31 - 1 pixel side with 1-pixel tiles must not wrap.
struct TileGrid {
  uint32_t tileWidth = 0;
  uint32_t tileHeight = 0;
  uint32_t rowBytes = 0; // bytes of one packed tile row: TileRowBytes(tileWidth)
  uint64_t across = 0;   // tile columns: (width + tileWidth - 1) / tileWidth
  uint64_t down = 0;     // tile rows: (height + tileHeight - 1) / tileHeight
  uint64_t tiles = 0;    // across * down

  // Tile (r, c) has index r * across + c; tables, flags and file data follow it.
  uint64_t Index(uint64_t row, uint64_t column) const { return row * across + column; }
  // Bytes of one raw tile: tileHeight rows of rowBytes bytes.
  uint64_t RawTileBytes() const { return uint64_t(tileHeight) * rowBytes; }
};

// Fills `grid` for an image of `width` x `height` (negative sides count as 0).
// Returns false for a tile width or height of 0, for which no grid exists.
bool MakeTileGrid(int32_t width, int32_t height, uint32_t tileWidth, uint32_t tileHeight,
                  TileGrid *grid);

// How the loader produces a tile's rows.
enum class TileKind { kWhite, kRaw, kCoded };

// Kind of tile `index` given its byte count (0 when it lies past the table).
// A zero byte count is white unless the table has exactly one entry and the
// tile is that entry; a tile past a one-entry table is white too when the
// image is more than one tile wide (one-tile-wide images never reach past it).
TileKind ClassifyTile(uint64_t index, uint32_t tileCount, uint32_t byteCount,
                      const RawTileFlags *rawFlags);

// Run-record operations on a record at `rec` (u32 count, then u16 runs).

// Makes the row end at pixel `width`: the run that reaches it is shortened to
// fit and becomes the last; only the count changes.  A row whose runs end
// before `width` is left alone; width 0 leaves no runs.
void CutRunRecord(uint8_t *rec, uint32_t width);
// Takes `excess` pixels off the end of the row: runs are shortened or zeroed
// from the last towards the first; the count stays.
void TrimRunRecord(uint8_t *rec, uint64_t excess);

inline uint32_t ReadRun(const uint8_t *rec, uint32_t k) {
  const uint8_t *p = rec + 4 + 2 * size_t(k);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
inline void WriteRun(uint8_t *rec, uint32_t k, uint32_t run) {
  uint8_t *p = rec + 4 + 2 * size_t(k);
  p[0] = uint8_t(run);
  p[1] = uint8_t(run >> 8);
}

} // namespace qffaxu

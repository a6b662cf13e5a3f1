// Tile grid, tile kinds and the run-record cut and trim of tiled loading.
#include "tiles.h"

#include "run_records.h"

namespace qffaxu {

// Lays an image out in whole tiles, picks how the loader produces each tile, and shortens run
// records in place. No state is kept between calls: the grid yields the index to classify, then
// wide images get their records cut, while one-tile-wide ones may get theirs trimmed.
bool MakeTileGrid(int32_t width, int32_t height, uint32_t tileWidth, uint32_t tileHeight,
                  TileGrid *grid) {
  if (tileWidth == 0 || tileHeight == 0)
    return false;
  const uint64_t w = width > 0 ? uint64_t(width) : 0;
  const uint64_t h = height > 0 ? uint64_t(height) : 0;
  grid->tileWidth = tileWidth;
  grid->tileHeight = tileHeight;
  grid->rowBytes = TileRowBytes(tileWidth);
  grid->across = (w + tileWidth - 1) / tileWidth;
  grid->down = (h + tileHeight - 1) / tileHeight;
  grid->tiles = grid->across * grid->down; // each below 2^31: no overflow
  return true;
}

TileKind ClassifyTile(uint64_t index, uint32_t tileCount, uint32_t byteCount,
                      const RawTileFlags *rawFlags) {
  if (index >= tileCount)
    return TileKind::kWhite;
  // Tested before the raw flag, so an empty tile in a longer table is white even when flagged raw.
  if (byteCount == 0 && tileCount != 1)
    return TileKind::kWhite;
  if (rawFlags && rawFlags[index] != 0)
    return TileKind::kRaw;
  return TileKind::kCoded;
}

void CutRunRecord(uint8_t *rec, uint32_t width) {
  const uint32_t count = RecordCount(rec);
  if (width == 0) {
    SetRecordCount(rec, 0);
    return;
  }
  uint64_t left = width;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t run = ReadRun(rec, k);
    // Runs 4, 3, 8 cut to width 10 reach the last run with 3 left and become 4, 3, 3.
    if (run >= left) {
      if (run > left)
        WriteRun(rec, k, uint32_t(left));
      SetRecordCount(rec, k + 1);
      return;
    }
    left -= run;
  }
}

// The kept count lets the loader step to the next record after trimming: 5, 3, 4 less 6 becomes 5,
// 1, 0.
void TrimRunRecord(uint8_t *rec, uint64_t excess) {
  uint32_t k = RecordCount(rec);
  while (excess > 0 && k > 0) {
    --k;
    const uint32_t run = ReadRun(rec, k);
    if (run == 0)
      continue;
    if (run >= excess) {
      WriteRun(rec, k, uint32_t(run - excess));
      return;
    }
    WriteRun(rec, k, 0);
    excess -= run;
  }
}

} // namespace qffaxu

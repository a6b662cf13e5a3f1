// Test host for the tiled functions: packed 1-bit images, a save host with
// row-access callbacks over such an image, and a load host that paints the
// delivered run records back into an image.  Files live in memory files.
#pragma once

#include "support/pages.h"

#include <qffaxu/qffaxu.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tiles {

// Images are pages::Page (packed rows unless a stride is given).
using pages::Page;

// Blocks, strokes and specks, like scanned text: codes well.
Page TextLike(int32_t w, int32_t h, uint32_t seed);
// Independent random pixels: codes larger than raw rows.
Page Noise(int32_t w, int32_t h, uint32_t seed);
// Rows upside down.
Page Flipped(const Page &in);
// "" when the first w x h pixels agree, else where they differ first.
std::string Differ(const Page &want, const Page &got, int32_t w = -1, int32_t h = -1);

struct SaveSetup {
  uint32_t tileWidth = 64;
  uint32_t tileHeight = 64;
  int32_t format = QFX_FORMAT_G4;
  bool rawFlags = false;
  bool offsets = true;
  bool byteCounts = true;
  uint32_t gap = 0;
  uint32_t start = 0; // file position at which the save begins
  uint32_t outputFlags = 0;
  int32_t orientation = 1;     // of the request's bitmap
  bool hostWhiteIsOne = false; // row-format byte 0: rows come complemented
  int32_t bytesPerLine = -1;   // image description and request bitmap; -1 = (W + 7) / 8
  uint8_t tailBits = 0xA5;     // what the host leaves right of the width in each row
  int32_t beginResult = 1;
  int32_t failGetRowAt = -1; // get-row call index that answers getRowFailure
  int32_t getRowFailure = 0;
  int32_t bitsPerPixel = 1;
  int64_t tileCount = -1; // the directory's tile count; -1 = more than any grid
};

struct Saved {
  int32_t result = 0;
  std::vector<uint8_t> file;
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> byteCounts;
  std::vector<uint8_t> flags;
  uint64_t across = 0, down = 0;
  uint32_t byteCountOut = 0;
  int beginCalls = 0;
  int endCalls = 0;
  std::vector<int32_t> rowsFetched;
  bool countSlotNullAfter = false;
};

Saved SaveTiles(const Page &image, const SaveSetup &setup);

struct LoadSetup {
  uint32_t tileWidth = 64;
  uint32_t tileHeight = 64;
  int32_t format = QFX_FORMAT_G4;
  uint32_t paramFlags = QFX_RAW_ORIENT_1;
  uint32_t dataOffset = 0;
  int32_t width = 0, height = 0;           // bitmap
  int32_t infoWidth = -1, infoHeight = -1; // FileInfo; -1 = the bitmap's
  bool banded = false;
  int32_t bitsPerPixel = 1;
  int32_t callbackAnswer = 1; // returned from call number answerAt on
  int answerAt = -1;
};

struct Batch {
  uint32_t flags;
  int32_t first;
  int32_t count;
};

struct Loaded {
  int32_t result = 0;
  int32_t warning = 0;
  std::vector<Batch> batches;
  Page image;                     // bitmap width x height, rows as delivered
  std::vector<int64_t> rowWidths; // sum of each delivered row's runs; -1 = never delivered
  int64_t rowsOutside = 0;        // delivered rows that lie outside the bitmap
  BitmapDesc bitmap{};            // the bitmap record after the load
  size_t peakLiveBytes = 0;       // kernel memory in use at the fullest row delivery
};

// Loads `file` with the given tables (a tileCount of -1 means "as many as the tables hold").
Loaded LoadTiles(const std::vector<uint8_t> &file, const LoadSetup &setup,
                 const std::vector<uint32_t> &offsets, const std::vector<uint32_t> &byteCounts,
                 const uint8_t *rawFlags, int64_t tileCount = -1);

// Runs of one record as painted: the total width, and the pixels.
int64_t RecordWidth(const uint8_t *rec);

} // namespace tiles

// LoadTiledFax (Q_LoadTiledFax): decodes an image cut into tiles, each tile a stream of its
// own, and hands it to the host row by row.  One-tile-wide images go to the
// host straight from the decoder; wider images are assembled one tile row at
// a time in a strip bitmap of the kernel's and read back out as run records.
#include "codec.h"
#include "decoders.h"
#include "host_memory.h"
#include "raw_load.h"
#include "run_records.h"
#include "tiles.h"

#include <qffaxu/qffaxu.h>

#include <algorithm>
#include <new>

namespace qffaxu {
namespace {

constexpr uint32_t kEndOfImageFlags = QFX_BATCH_ALWAYS | QFX_BATCH_LAST;

// The kernel initialises the strip as a record of QFX_BITMAP_RECORD_SIZE
// bytes, which may be more than the part of it this library declares.
struct StripRecord {
  alignas(
      BitmapDesc) unsigned char bytes[std::max<size_t>(sizeof(BitmapDesc), QFX_BITMAP_RECORD_SIZE)];
};

// Result of one step: `stop` ends the load with `result` at once.
struct Step {
  int32_t result;
  bool stop;
};
constexpr Step kGoOn{QFX_OK, false};
constexpr Step Stop(int32_t result) { return {result, true}; }

// Rows of the strip: one tile row, but never more rows than the image has
// (a tile may be far taller than the image), and at least one.
int32_t StripRows(const TileGrid &grid, int64_t height) {
  return int32_t(std::clamp<int64_t>(height, 1, std::max<int64_t>(grid.tileHeight, 1)));
}

class TiledLoad {
public:
  TiledLoad(LoadRequest *request, HostFile file, RawFaxParams *params, TileDirectory *dir,
            FileInfo *info, BitmapDesc *bitmap, RowCallback callback, uintptr_t value,
            const RawTileFlags *rawFlags, const TileGrid &grid)
      : request_(request), file_(file), params_(params), dir_(dir), info_(info), bitmap_(bitmap),
        callback_(callback), value_(value), rawFlags_(rawFlags), grid_(grid),
        width_(std::max(bitmap->width, 0)), height_(std::max(bitmap->height, 0)),
        stripRows_(StripRows(grid, height_)),
        rowsPerCall_((request->loadFlags & QFX_LOAD_BANDED) ? kBandedBatchRows
                                                            : kUnboundedBatchRows),
        banded_((request->loadFlags & QFX_LOAD_BANDED) != 0) {
    strip_ = new (stripRecord_.bytes) BitmapDesc{};
  }
  TiledLoad(const TiledLoad &) = delete;
  TiledLoad &operator=(const TiledLoad &) = delete;

  int32_t Run();

private:
  int32_t SetUp();
  int32_t Tiles();
  Step ProduceTile(TileKind kind, uint64_t column, int64_t rowsHere);
  Step PlaceNarrow(uint32_t n, bool trim, bool stopped);
  Step PlaceWide(uint32_t n, uint64_t column, int64_t firstStripRow);
  Step DeliverStrip(int64_t rowsHere);
  void CleanUp();

  // Next record after the one at `rec`, or null when it would leave the buffer.
  uint8_t *NextRecord(uint8_t *rec) const;
  bool RecordFits(const uint8_t *rec) const;

  LoadRequest *request_;
  HostFile file_;
  RawFaxParams *params_;
  TileDirectory *dir_;
  FileInfo *info_;
  BitmapDesc *bitmap_;
  RowCallback callback_;
  uintptr_t value_;
  const RawTileFlags *rawFlags_;

  const TileGrid grid_;
  const int64_t width_;  // image width, from the bitmap (negative counts as 0)
  const int64_t height_; // image height, from the bitmap (negative counts as 0)
  const int32_t stripRows_;
  const int32_t rowsPerCall_;
  const bool banded_;

  StripRecord stripRecord_{};
  BitmapDesc *strip_;
  DecoderContext ctx_{};
  HostBlock<uint16_t> runBlock_; // run buffer
  uint8_t *runs_ = nullptr;      // the same, as bytes: records start at any even address
  uint64_t runBytes_ = 0;
  HostBlock<uint8_t> row_; // row buffer: one raw tile row, scratch of the strip services
  DecoderFn decode_ = nullptr;

  int64_t delivered_ = 0; // rows handed to the callback so far
  int64_t latest_ = 0;    // rows of the latest batch produced (tile rows or strip rows)
};

int32_t TiledLoad::Run() {
  int32_t result = SetUp();
  if (result == QFX_OK) {
    try {
      result = Tiles();
    } catch (...) {
      result = QFX_ERR_INTERNAL;
    }
  }
  CleanUp();
  return result;
}

int32_t TiledLoad::SetUp() {
  // A strip the kernel cannot describe means a layout that cannot hold the
  // image.
  const int32_t described =
      HostInitBitmap(strip_, QFX_BITMAP_RECORD_SIZE, int32_t(width_), stripRows_, 1);
  if (!dir_->offsets || !dir_->byteCounts)
    return QFX_ERR_ARGUMENT;
  if (described != QFX_OK && grid_.across >= 1)
    return QFX_ERR_ARGUMENT;

  if (grid_.across >= 1) {
    const int32_t alloc = HostAllocBitmap(strip_, QFX_BITMAP_MEMORY_KIND);
    if (alloc != QFX_OK)
      return alloc;
    const int32_t access = HostAccessBitmap(strip_);
    if (access != QFX_OK)
      return access;
    const uint64_t stripLine = strip_->bytesPerLine > 0 ? uint64_t(strip_->bytesPerLine) : 0;
    const uint64_t rowBytes =
        std::max({stripLine, uint64_t(grid_.rowBytes), (uint64_t(width_) + 7) / 8});
    row_ = QFX_BLOCK(uint8_t, size_t(rowBytes));
    if (!row_)
      return QFX_ERR_NO_MEMORY;
  }

  if (params_->xResolution != 0 && params_->yResolution != 0) {
    bitmap_->xResolution = params_->xResolution;
    bitmap_->yResolution = params_->yResolution;
  }
  bitmap_->orientation = RawOrientation(params_->flags);
  if (bitmap_->palette == 0)
    SetRawPalette(bitmap_, params_->flags);

  // Tiles decode at the tile width; the strip's rows come back at the image
  // width, kStripBatchUnits at most or one row.
  const uint64_t units = RecordAreaUnits(std::max<uint64_t>(uint64_t(width_), grid_.tileWidth));
  runBlock_ = QFX_BLOCK(uint16_t, size_t(units));
  if (!runBlock_)
    return QFX_ERR_NO_MEMORY;
  runs_ = reinterpret_cast<uint8_t *>(runBlock_.get());
  runBytes_ = units * 2;

  decode_ = DecoderFor(params_->format);
  return QFX_OK;
}

bool TiledLoad::RecordFits(const uint8_t *rec) const {
  const uint8_t *base = runs_;
  if (rec < base)
    return false;
  const uint64_t at = uint64_t(rec - base);
  if (at + 4 > runBytes_)
    return false;
  return at + 4 + 2 * uint64_t(RecordCount(rec)) <= runBytes_;
}

uint8_t *TiledLoad::NextRecord(uint8_t *rec) const {
  return rec + 4 + 2 * size_t(RecordCount(rec));
}

int32_t TiledLoad::Tiles() {
  const uint32_t tileCount = dir_->tileCount;
  const uint32_t th = grid_.tileHeight;
  const bool narrow = grid_.across == 1;
  int32_t result = QFX_OK;

  for (uint64_t r = 0; r < grid_.down && grid_.across > 0; ++r) {
    int64_t rowsHere = std::min<int64_t>(th, height_ - int64_t(r) * th);
    bool lastTileRow = false;
    for (uint64_t c = 0; c < grid_.across; ++c) {
      const uint64_t i = grid_.Index(r, c);
      uint32_t byteCount = 0;
      if (i < tileCount) {
        HostSeek(file_, int64_t(dir_->offsets[i]) + int64_t(params_->dataOffset), QFX_SEEK_SET);
        byteCount = dir_->byteCounts[i];
      }
      const TileKind kind = ClassifyTile(i, tileCount, byteCount, rawFlags_);
      if (kind == TileKind::kCoded) {
        const int32_t started = DecoderStart(
            request_, &ctx_, params_->format, int32_t(grid_.tileWidth),
            (params_->flags & QFX_RAW_LSB_FIRST) ? 1 : 0, file_, banded_ ? 1 : 0, byteCount);
        if (started != QFX_OK)
          return started;
      }
      // A one-tile-wide image whose directory ends here: this tile's rows run
      // to the bottom of the image.
      if (narrow && i + 1 >= tileCount && delivered_ < height_) {
        rowsHere = height_ - delivered_;
        lastTileRow = true;
      }
      const Step step = ProduceTile(kind, c, rowsHere);
      if (step.stop)
        return step.result;
    }
    if (!narrow) {
      const Step step = DeliverStrip(rowsHere);
      if (step.stop)
        return step.result;
    }
    if (lastTileRow)
      break;
  }

  if (delivered_ + latest_ < int64_t(info_->height)) {
    const uint32_t flags = kEndOfImageFlags | (delivered_ == 0 ? QFX_BATCH_FIRST : 0);
    result = callback_(uintptr_t(info_), bitmap_, runs_, flags, int32_t(delivered_), 0, value_);
  }
  return result;
}

Step TiledLoad::ProduceTile(TileKind kind, uint64_t column, int64_t rowsHere) {
  const uint32_t tw = grid_.tileWidth;
  const bool narrow = grid_.across == 1;
  const int64_t x = int64_t(column) * tw;
  const int64_t rawPixels = std::min<int64_t>(tw, width_ - x);
  int64_t done = 0;
  while (done < rowsHere) {
    uint32_t n = 1;
    bool stopped = false;
    switch (kind) {
    case TileKind::kWhite: {
      WriteBlankRow(runs_, tw);
      break;
    }
    case TileKind::kRaw: {
      const int32_t got = HostRead(file_, row_.get(), grid_.rowBytes);
      if (got < 0 || uint32_t(got) < grid_.rowBytes)
        return Stop(QFX_ERR_SHORT_DATA);
      const int32_t made = HostRowToRuns(runs_, row_.get(), 0, int32_t(rawPixels));
      if (made < 1)
        return Stop(made);
      break;
    }
    case TileKind::kCoded: {
      const int32_t want = int32_t(std::min<int64_t>(rowsHere - done, rowsPerCall_));
      const int32_t got = decode_(&ctx_, RecordSink(runs_, runBytes_ / 2), want);
      if (got < 0 || got > want)
        return Stop(QFX_ERR_INTERNAL);
      if (ctx_.state != kDecoding && ctx_.state != kEnded)
        Warn(&ctx_, ctx_.state == kExhausted ? QFX_ERR_SHORT_DATA : QFX_WARN_DAMAGED);
      if (got == 0) {
        // The decoder gives up on this tile: the rows it did not produce are
        // white rather than left out.
        Warn(&ctx_);
        kind = TileKind::kWhite;
        continue;
      }
      n = uint32_t(got);
      stopped = ctx_.state != kDecoding;
      break;
    }
    }
    const Step step =
        narrow ? PlaceNarrow(n, kind != TileKind::kRaw, stopped) : PlaceWide(n, column, done);
    if (step.stop)
      return step;
    latest_ = n;
    done += n;
  }
  return kGoOn;
}

Step TiledLoad::PlaceNarrow(uint32_t n, bool trim, bool stopped) {
  uint8_t *first = runs_;
  const bool trimRows =
      trim && width_ < int64_t(grid_.tileWidth) && int64_t(info_->width) < grid_.tileWidth;
  const uint64_t excess = trimRows ? uint64_t(int64_t(grid_.tileWidth) - info_->width) : 0;
  uint8_t *rec = first;
  for (uint32_t k = 0; k < n; ++k) {
    if (!RecordFits(rec))
      return Stop(QFX_ERR_INTERNAL);
    if (trimRows)
      TrimRunRecord(rec, excess);
    rec = NextRecord(rec);
  }
  uint32_t flags = QFX_BATCH_ALWAYS;
  if (delivered_ == 0)
    flags |= QFX_BATCH_FIRST;
  if (delivered_ + n == int64_t(info_->height) || stopped)
    flags |= QFX_BATCH_LAST;
  const int32_t answer =
      callback_(uintptr_t(info_), bitmap_, first, flags, int32_t(delivered_), int32_t(n), value_);
  if (answer != QFX_OK)
    return Stop(answer);
  delivered_ += n;
  if (stopped)
    return Stop(QFX_OK);
  return kGoOn;
}

Step TiledLoad::PlaceWide(uint32_t n, uint64_t column, int64_t firstStripRow) {
  const int64_t x = int64_t(column) * grid_.tileWidth;
  const int64_t pixels = std::min<int64_t>(grid_.tileWidth, width_ - x);
  uint8_t *rec = runs_;
  for (uint32_t k = 0; k < n; ++k) {
    const int64_t stripRow = firstStripRow + k;
    if (!RecordFits(rec) || stripRow >= stripRows_)
      return Stop(QFX_ERR_INTERNAL);
    uint8_t *next = NextRecord(rec);
    // Cut every row to the pixels it owns, so that no record reaches into the
    // next tile column or past the strip.
    CutRunRecord(rec, uint32_t(pixels));
    const int32_t put =
        HostPutRuns(strip_, row_.get(), rec, int32_t(stripRow), int32_t(x), int32_t(pixels));
    if (put != QFX_OK)
      return Stop(put);
    rec = next;
  }
  return kGoOn;
}

Step TiledLoad::DeliverStrip(int64_t rowsHere) {
  const int64_t rows = std::min<int64_t>(rowsHere, height_ - delivered_);
  const int64_t batch = std::max<int64_t>(1, int64_t(kStripBatchUnits / (uint64_t(width_) + 3)));
  for (int64_t s = 0; s < rows; s += batch) {
    const int64_t n = std::min(batch, rows - s);
    const int32_t got = HostGetRuns(strip_, row_.get(), runs_, int32_t(s), int32_t(n));
    if (got != QFX_OK)
      return Stop(got);
    uint32_t flags = QFX_BATCH_ALWAYS;
    if (delivered_ == 0)
      flags |= QFX_BATCH_FIRST;
    if (delivered_ + n == int64_t(info_->height))
      flags |= QFX_BATCH_LAST;
    const int32_t answer =
        callback_(uintptr_t(info_), bitmap_, runs_, flags, int32_t(delivered_), int32_t(n), value_);
    if (answer != QFX_OK)
      return Stop(answer);
    delivered_ += n;
    latest_ = n;
  }
  return kGoOn;
}

// Each step on its own: a failure in one is ignored and the rest still run.
template <typename F> void Guarded(F &&f) {
  try {
    f();
  } catch (...) {
  }
}

void TiledLoad::CleanUp() {
  Guarded([&] { DecoderRelease(&ctx_); });
  Guarded([&] {
    runs_ = nullptr;
    runBlock_.reset();
  });
  Guarded([&] { row_.reset(); });
  Guarded([&] {
    if (strip_->flags & QFX_BITMAP_ALLOCATED) {
      HostReleaseBitmap(strip_);
      HostFreeBitmap(strip_);
    }
  });
}

} // namespace

int32_t LoadTiledFax(LoadRequest *request, HostFile file, RawFaxParams *params,
                     TileDirectory *directory, FileInfo *fileInfo, BitmapDesc *bitmap,
                     RowCallback callback, int32_t bitsPerPixel, uintptr_t callbackValue,
                     uint8_t *rawTileFlags) {
  if (!request || !params || !directory || !fileInfo || !bitmap || !callback)
    return QFX_ERR_ARGUMENT;
  if (directory->tileWidth > kMaxWidth)
    return QFX_ERR_WIDTH;
  if (bitsPerPixel != 1)
    return QFX_ERR_ARGUMENT;
  TileGrid grid;
  if (!MakeTileGrid(bitmap->width, bitmap->height, directory->tileWidth, directory->tileHeight,
                    &grid))
    return QFX_ERR_ARGUMENT;
  // Tables and flags are indexed by 32-bit tile numbers.
  if (grid.tiles > UINT32_MAX)
    return QFX_ERR_ARGUMENT;

  TiledLoad load(request, file, params, directory, fileInfo, bitmap, callback, callbackValue,
                 rawTileFlags, grid);
  return load.Run();
}

} // namespace qffaxu

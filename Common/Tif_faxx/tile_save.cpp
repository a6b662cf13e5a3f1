// SaveTiledFax (Q_SaveTiledFax): cuts the host's rows into tiles and codes every tile as a
// stream of its own, falling back to raw rows for tiles that code larger
// when the caller keeps raw-tile flags.  Fills the caller's tile tables.
#include "codec.h"
#include "encoder.h"
#include "host_memory.h"
#include "tiles.h"

#include <qffaxu/qffaxu.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace qffaxu {
namespace {

constexpr int32_t kBottomUp = 4;    // bitmap orientation: last row stored first
constexpr uint32_t kSliceSlack = 8; // zero bytes after a slice, for encoders that read ahead

// The row-access callbacks sit unaligned in the packed save request.
struct RowAccess {
  BeginRowsCallback begin = nullptr;
  EndRowsCallback end = nullptr;
  GetRowCallback get = nullptr;
};

RowAccess ReadRowAccess(const SaveRequest *request) {
  RowAccess a;
  const auto *base = reinterpret_cast<const unsigned char *>(request);
  std::memcpy(&a.begin, base + offsetof(SaveRequest, beginRows), sizeof a.begin);
  std::memcpy(&a.end, base + offsetof(SaveRequest, endRows), sizeof a.end);
  std::memcpy(&a.get, base + offsetof(SaveRequest, getRow), sizeof a.get);
  return a;
}

enum class TileMode { kCoded, kRaw };

class TiledSave {
public:
  TiledSave(SaveRequest *request, const RowAccess &access, HostFile file, BitmapDesc *image,
            TileDirectory *dir, RawTileFlags *rawFlags, uint32_t gap, int32_t format,
            uintptr_t hostValue1, uintptr_t hostValue2, uintptr_t hostValue3,
            uint32_t *byteCountOut, uint32_t outputFlags)
      : request_(request), access_(access), file_(file), image_(image), dir_(dir),
        rawFlags_(rawFlags), gap_(gap), format_(format), hostValue1_(hostValue1),
        hostValue2_(hostValue2), hostValue3_(hostValue3), byteCountOut_(byteCountOut),
        outputFlags_(outputFlags) {}
  TiledSave(const TiledSave &) = delete;
  TiledSave &operator=(const TiledSave &) = delete;

  int32_t Run();

private:
  int32_t Prepare();
  int32_t Tiles();
  int32_t WriteTile(uint64_t index, uint64_t tileRow, uint64_t column, TileMode mode);
  void BuildSlice(uint64_t column);
  // `coded`: the tile loop ran, so the size of the last coded tile is reported.
  void Finish(bool coded);

  SaveRequest *request_;
  RowAccess access_;
  HostFile file_;
  BitmapDesc *image_;
  TileDirectory *dir_;
  RawTileFlags *rawFlags_;
  uint32_t gap_;
  int32_t format_;
  uintptr_t hostValue1_;
  uintptr_t hostValue2_;
  uintptr_t hostValue3_;
  uint32_t *byteCountOut_;
  uint32_t outputFlags_;

  EncoderContext ctx_{};
  BitmapDesc *desc_ = nullptr;
  RowFormat *rowFormat_ = nullptr;
  TileGrid grid_;
  int64_t width_ = 0;
  int64_t height_ = 0;
  int64_t lineBytes_ = 0; // the image description's bytes per line
  bool invert_ = false;
  HostBlock<uint8_t> row_; // one whole image row as get-row delivers it
  uint64_t rowBytes_ = 0;
  HostBlock<uint8_t> slice_; // one tile row (grid_.rowBytes bytes), as coded
  HostBlock<uint32_t> tempCounts_;
};

int32_t TiledSave::Run() {
  const int32_t begun = access_.begin(image_, &desc_, 1, &hostValue1_, nullptr, 1, hostValue2_,
                                      hostValue3_, &rowFormat_);
  if (begun < 1) {
    access_.end(image_, &desc_, &hostValue1_, nullptr, &rowFormat_);
    return begun;
  }
  request_->hostValue1 = hostValue1_;
  int32_t result = Prepare();
  const bool prepared = result == QFX_OK;
  if (prepared)
    result = Tiles();
  Finish(prepared);
  return result;
}

int32_t TiledSave::Prepare() {
  if (!desc_ || !rowFormat_)
    return QFX_ERR_ARGUMENT;
  width_ = desc_->width;
  height_ = desc_->height;
  if (width_ < 0 || height_ < 0)
    return QFX_ERR_ARGUMENT;
  MakeTileGrid(desc_->width, desc_->height, dir_->tileWidth, dir_->tileHeight, &grid_);
  // Tables and flags are indexed by 32-bit tile numbers.
  if (grid_.tiles > UINT32_MAX)
    return QFX_ERR_ARGUMENT;
  // The caller's tables receive one entry per tile of the grid: tables that
  // the directory says are shorter would be written past their end.
  if ((dir_->offsets || dir_->byteCounts) && dir_->tileCount < grid_.tiles)
    return QFX_ERR_ARGUMENT;
  lineBytes_ = std::max(desc_->bytesPerLine, 0);
  invert_ = rowFormat_->rowFormat == 0;

  const uint64_t sliced = grid_.across * grid_.rowBytes;
  rowBytes_ = std::max({uint64_t(std::max(request_->bitmap->bytesPerLine, 0)), uint64_t(lineBytes_),
                        sliced, uint64_t(1)});
  row_ = QFX_BLOCK(uint8_t, size_t(rowBytes_));
  if (!row_)
    return QFX_ERR_NO_MEMORY;
  HostMemSet(row_.get(), 0, size_t(rowBytes_));
  HostMemSet(row_.get(), invert_ ? 0xFF : 0, size_t(sliced));
  slice_ = QFX_BLOCK(uint8_t, size_t(grid_.rowBytes) + kSliceSlack);
  if (!slice_)
    return QFX_ERR_NO_MEMORY;
  HostMemSet(slice_.get(), 0, size_t(grid_.rowBytes) + kSliceSlack);

  if (!dir_->byteCounts && dir_->offsets) {
    tempCounts_ = QFX_BLOCK(uint32_t, size_t(std::max<uint64_t>(grid_.tiles, 1)));
    if (!tempCounts_)
      return QFX_ERR_NO_MEMORY;
    dir_->byteCounts = tempCounts_.get();
  }
  return QFX_OK;
}

int32_t TiledSave::Tiles() {
  uint32_t *offsets = dir_->offsets;
  uint32_t *counts = dir_->byteCounts;
  if (grid_.tiles == 0)
    return QFX_OK;
  if (offsets)
    offsets[0] = uint32_t(HostSeek(file_, 0, QFX_SEEK_CUR) + gap_);
  if (rawFlags_)
    HostMemSet(rawFlags_, 0, size_t(grid_.tiles));
  const uint64_t rawBytes = grid_.RawTileBytes();

  for (uint64_t r = 0; r < grid_.down; ++r) {
    for (uint64_t c = 0; c < grid_.across; ++c) {
      const uint64_t i = grid_.Index(r, c);
      if (gap_ != 0)
        HostSeek(file_, gap_, QFX_SEEK_CUR);
      int32_t result = WriteTile(i, r, c, TileMode::kCoded);
      if (result != QFX_OK)
        return result;
      if (rawFlags_ && counts[i] > rawBytes) {
        HostSeek(file_, -int64_t(counts[i]), QFX_SEEK_CUR);
        rawFlags_[i] = 1;
        result = WriteTile(i, r, c, TileMode::kRaw);
        if (result != QFX_OK)
          return result;
      }
    }
  }
  if (offsets)
    for (uint64_t i = 1; i < grid_.tiles; ++i)
      offsets[i] = offsets[i - 1] + counts[i - 1] + gap_;
  return QFX_OK;
}

// The tile row of column `column` of the image row in the row buffer, from
// pixel column * tileWidth on, into the slice as it is coded (1 = black).
void TiledSave::BuildSlice(uint64_t column) {
  uint8_t *row = row_.get();
  uint8_t *slice = slice_.get();
  const uint32_t n = grid_.rowBytes;
  const uint64_t x0 = column * grid_.tileWidth;
  const uint64_t lineBits = uint64_t(lineBytes_) * 8;

  // A slice that reaches the end of the image row's bytes: the bits right of
  // the image width are cleared, inside the row's bytes only.
  if (x0 + grid_.tileWidth >= lineBits && uint64_t(width_) < lineBits) {
    const uint64_t w = uint64_t(width_);
    if (w % 8 != 0)
      row[w / 8] &= uint8_t(0xFF << (8 - w % 8));
    const uint64_t whole = (w + 7) / 8;
    HostMemSet(row + whole, 0, size_t(uint64_t(lineBytes_) - whole));
  }

  // Bytes past the image row read so that they are 0 once inverted.
  const uint8_t beyond = invert_ ? 0xFF : 0x00;
  const uint64_t limit = std::min<uint64_t>(uint64_t(lineBytes_), rowBytes_);
  auto at = [&](uint64_t k) -> uint8_t { return k < limit ? row[k] : beyond; };
  const uint64_t first = x0 / 8;
  const unsigned shift = unsigned(x0 % 8);
  if (shift == 0) {
    for (uint32_t j = 0; j < n; ++j)
      slice[j] = at(first + j);
  } else {
    for (uint32_t j = 0; j < n; ++j)
      slice[j] = uint8_t(at(first + j) << shift | at(first + j + 1) >> (8 - shift));
  }
  if (invert_)
    for (uint32_t j = 0; j < n; ++j)
      slice[j] = uint8_t(~slice[j]);
  // Bits after the tile's last pixel belong to the next column: keep them 0.
  if (grid_.tileWidth % 8 != 0)
    slice[n - 1] &= uint8_t(0xFF << (8 - grid_.tileWidth % 8));
}

int32_t TiledSave::WriteTile(uint64_t index, uint64_t tileRow, uint64_t column, TileMode mode) {
  const uint32_t n = grid_.rowBytes;
  if (mode == TileMode::kCoded) {
    const int32_t started =
        EncoderStart(request_, &ctx_, format_, int32_t(grid_.tileWidth), outputFlags_, file_);
    if (started != QFX_OK)
      return started;
  }

  const bool bottomUp = request_->bitmap->orientation == kBottomUp;
  const uint64_t first = tileRow * grid_.tileHeight;
  const uint64_t end = first + grid_.tileHeight;
  const uint64_t h = uint64_t(height_);
  int32_t result = QFX_OK;
  for (uint64_t y = first; y < end; ++y) {
    if (y < h) {
      const int32_t source = int32_t(bottomUp ? h - 1 - y : y);
      const int32_t got =
          access_.get(request_->bitmap, desc_, row_.get(), source, 1, request_->hostValue1,
                      request_->hostValue2, request_->hostValue3, rowFormat_);
      if (got != QFX_OK) {
        result = got;
        break;
      }
      BuildSlice(column);
    } else if (y == h) {
      HostMemSet(slice_.get(), invert_ ? 0xFF : 0, n);
    }
    if (mode == TileMode::kCoded) {
      if (EncodeRow(&ctx_, slice_.get()) == kShortWrite) {
        result = QFX_ERR_SHORT_WRITE;
        break;
      }
    } else if (HostWrite(file_, slice_.get(), n) != int32_t(n)) {
      return QFX_ERR_SHORT_WRITE;
    }
  }

  uint32_t count;
  if (mode == TileMode::kCoded) {
    EncoderFinish(&ctx_);
    if (ctx_.state == kShortWrite)
      result = QFX_ERR_SHORT_WRITE;
    count = ctx_.bytesWritten;
  } else {
    count = uint32_t(grid_.RawTileBytes());
  }
  if (dir_->byteCounts)
    dir_->byteCounts[index] = count;
  return result;
}

void TiledSave::Finish(bool coded) {
  EncoderFinish(&ctx_);
  if (byteCountOut_ && coded)
    *byteCountOut_ = ctx_.bytesWritten;
  access_.end(image_, &desc_, &hostValue1_, nullptr, &rowFormat_);
  row_.reset();
  slice_.reset();
  if (tempCounts_) {
    tempCounts_.reset();
    dir_->byteCounts = nullptr;
  }
}

} // namespace

int32_t SaveTiledFax(SaveRequest *request, HostFile file, BitmapDesc *image,
                     TileDirectory *directory, uint8_t *rawTileFlags, uint32_t tileGap,
                     int32_t bitsPerPixel, int32_t format, uintptr_t hostValue1,
                     uintptr_t hostValue2, uintptr_t hostValue3, uint32_t *byteCountOut,
                     uint32_t outputFlags) {
  if (bitsPerPixel != 1 || !request || !directory)
    return QFX_ERR_ARGUMENT;
  if (directory->tileWidth > kMaxWidth)
    return QFX_ERR_ARGUMENT;
  if (directory->tileWidth == 0 || directory->tileHeight == 0)
    return QFX_ERR_ARGUMENT;
  const RowAccess access = ReadRowAccess(request);
  if (!request->bitmap || !access.begin || !access.end || !access.get)
    return QFX_ERR_ARGUMENT;
  if (rawTileFlags && !directory->byteCounts)
    return QFX_ERR_ARGUMENT;

  TiledSave save(request, access, file, image, directory, rawTileFlags, tileGap, format, hostValue1,
                 hostValue2, hostValue3, byteCountOut, outputFlags);
  return save.Run();
}

} // namespace qffaxu

// Bitmap storage: 1 bit per pixel, rows of bytesPerLine bytes (a multiple of
// four), row 0 first, set bit = black, first pixel in the most significant bit.
#include "kernel.h"

#include <cstring>

namespace {

// At this limit a row takes 2097152 bytes, which still fits the 32-bit bytesPerLine.
constexpr int32_t kMaxDimension = 1 << 24;

// Rounds up to whole 32-bit words, in 64-bit arithmetic so that the product cannot overflow: width
// 33 gives (33 + 31) >> 5 = 2 words, 8 bytes.
int64_t RowBytes(int32_t width, int32_t bitsPerPixel) {
  return ((int64_t(width) * bitsPerPixel + 31) >> 5) * 4;
}

// Both the pointer and the flag are needed: bits without the flag were not allocated here, and
// HostFreeBitmap leaves them alone.
bool Allocated(const BitmapDesc *b) { return b->bits && (b->flags & QFX_BITMAP_ALLOCATED); }

} // namespace

extern "C" {

int32_t HostInitBitmap(BitmapDesc *bitmap, int32_t recordSize, int32_t width, int32_t height,
                       int32_t bitsPerPixel) {
  if (!bitmap)
    return QFX_ERR_ARGUMENT;
  // The record may be larger than ours; the kernel touches only its own fields.
  (void)recordSize;
  // Clears without freeing, so a record that owns pixels must go through HostFreeBitmap first. The
  // errors below leave the record zeroed.
  std::memset(bitmap, 0, sizeof *bitmap);
  if (bitsPerPixel != 1)
    return QFX_ERR_BITS_PER_PIXEL;
  // A bad height is reported as QFX_ERR_WIDTH too.
  if (width < 0 || width > kMaxDimension || height < 0 || height > kMaxDimension)
    return QFX_ERR_WIDTH;
  bitmap->width = width;
  bitmap->height = height;
  bitmap->bitsPerPixel = bitsPerPixel;
  bitmap->bytesPerLine = int32_t(RowBytes(width, bitsPerPixel));
  bitmap->orientation = 1;
  return QFX_OK;
}

// Expects a record prepared by HostInitBitmap. A bytesPerLine above the minimum is accepted and
// sets the size of the block.
int32_t HostAllocBitmap(BitmapDesc *bitmap, uint32_t memoryKind) {
  (void)memoryKind; // every kind is ordinary zeroed memory here
  if (!bitmap || bitmap->bitsPerPixel != 1 || bitmap->width < 0 || bitmap->height < 0 ||
      bitmap->bytesPerLine < RowBytes(bitmap->width, 1))
    return QFX_ERR_ARGUMENT;
  // Allocating again drops the old pixels, even while accesses are still counted.
  if (Allocated(bitmap))
    HostFreeBitmap(bitmap);
  const size_t bytes = size_t(bitmap->bytesPerLine) * size_t(bitmap->height);
  bitmap->bits = static_cast<uint8_t *>(HostAlloc(bytes, 1, __LINE__, qkrnu::kBitmapPath));
  if (!bitmap->bits)
    return QFX_ERR_NO_MEMORY;
  std::memset(bitmap->bits, 0, bytes);
  bitmap->flags |= QFX_BITMAP_ALLOCATED;
  bitmap->accessCount = 0;
  return QFX_OK;
}

int32_t HostAccessBitmap(BitmapDesc *bitmap) {
  if (!bitmap || !Allocated(bitmap))
    return QFX_ERR_ARGUMENT;
  ++bitmap->accessCount;
  return QFX_OK;
}

// Undoes one HostAccessBitmap; a release without a matching access is an error, so the count
// cannot wrap below zero.
int32_t HostReleaseBitmap(BitmapDesc *bitmap) {
  if (!bitmap || !Allocated(bitmap) || bitmap->accessCount == 0)
    return QFX_ERR_ARGUMENT;
  --bitmap->accessCount;
  return QFX_OK;
}

// Does not look at accessCount, so pointers into the pixels end here. A second call finds nothing
// allocated and succeeds.
int32_t HostFreeBitmap(BitmapDesc *bitmap) {
  if (!bitmap)
    return QFX_ERR_ARGUMENT;
  if (!Allocated(bitmap))
    return QFX_OK;
  HostFree(bitmap->bits, __LINE__, qkrnu::kBitmapPath);
  bitmap->bits = nullptr;
  bitmap->flags &= ~QFX_BITMAP_ALLOCATED;
  bitmap->accessCount = 0;
  return QFX_OK;
}

// Packs two four-byte entries, lowest byte first whatever the host's byte order: 1, 2, 3, 4
// becomes 0x04030201.
int32_t HostSetBitmapPalette(BitmapDesc *bitmap, const uint8_t entries[8], uintptr_t paletteValue) {
  if (!bitmap || !entries)
    return QFX_ERR_ARGUMENT;
  for (int i = 0; i < 2; ++i) {
    const uint8_t *e = entries + 4 * i;
    bitmap->paletteEntries[i] =
        uint32_t(e[0]) | uint32_t(e[1]) << 8 | uint32_t(e[2]) << 16 | uint32_t(e[3]) << 24;
  }
  bitmap->paletteValue = paletteValue;
  bitmap->palette = 1;
  return QFX_OK;
}

} // extern "C"

/* Qffaxu: services of the host kernel (library Qkrnu) that the filter calls,
 * plus the kernel's own test and tool services. */
#ifndef QFFAXU_HOST_H
#define QFFAXU_HOST_H

#include "qffaxu_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QKRNU_BUILDING)
#define QKRNU_API __attribute__((visibility("default")))
#else
#define QKRNU_API
#endif

/* ---- Files ----------------------------------------------------------------
 * HostOpen(name, 0, 0x100) opens for reading; (name, 258, 128) creates or
 * truncates for writing.  Names are UTF-16 text, converted to UTF-8 paths. */
#define QFX_OPEN_READ_FLAGS 0u
#define QFX_OPEN_READ_PERM 0x100u
#define QFX_OPEN_CREATE_FLAGS 258u
#define QFX_OPEN_CREATE_PERM 128u
#define QFX_SEEK_SET 0
#define QFX_SEEK_CUR 1
#define QFX_SEEK_END 2

QKRNU_API HostFile HostOpen(const QfxWChar *name, uint32_t flags, uint32_t permission);
/* Bytes read; 0 or less means no more data. */
QKRNU_API int32_t HostRead(HostFile file, void *buffer, uint32_t n);
/* Bytes written; anything other than n is a failure. */
QKRNU_API int32_t HostWrite(HostFile file, const void *buffer, uint32_t n);
/* New position from the start, or -1. */
QKRNU_API int64_t HostSeek(HostFile file, int64_t offset, int32_t origin);
QKRNU_API int32_t HostClose(HostFile file);

/* ---- Memory files ---------------------------------------------------------
 * Mode 4 reads `size` bytes of `buffer`; mode 8 writes into it.  A write that
 * would pass the end moves the data to a kernel block that then grows. */
#define QFX_MEMFILE_READ 4u
#define QFX_MEMFILE_WRITE 8u
QKRNU_API int32_t HostMemFileOpen(HostMemFile *memOut, HostFile *fileOut, uint32_t mode,
                                  void *buffer, uint32_t size);
/* Closes the memory file and its handle.  When dataOut is given it receives
 * where the data lies (the caller's buffer, or a kernel block that the caller
 * then owns and releases with HostFree); when size is given it receives the
 * data length.  With dataOut null a kernel block is released here. */
QKRNU_API int32_t HostMemFileClose(HostMemFile mem, void **dataOut, uint32_t *size);

/* ---- Memory ---------------------------------------------------------------- */
/* HostAlloc returns a block of count * elementSize bytes with undefined
 * content (null when it cannot); callers initialise what they read. */
QKRNU_API void *HostAlloc(size_t count, size_t elementSize, int32_t line, const char *path);
QKRNU_API void HostFree(void *block, int32_t line, const char *path);
QKRNU_API void HostMemMove(void *dst, const void *src, size_t n);
QKRNU_API void HostMemSet(void *dst, int value, size_t n);
/* The result code the host reports for the library's `result` (the reference
 * kernel reports every code as it is). */
QKRNU_API int32_t HostMapError(int32_t result);

/* ---- Bitmaps (1 bit per pixel, bytesPerLine stride, set bit = black,
 * first pixel in the most significant bit) ---------------------------------- */
QKRNU_API int32_t HostInitBitmap(BitmapDesc *bitmap, int32_t recordSize, int32_t width,
                                 int32_t height, int32_t bitsPerPixel);
QKRNU_API int32_t HostAllocBitmap(BitmapDesc *bitmap, uint32_t memoryKind);
QKRNU_API int32_t HostAccessBitmap(BitmapDesc *bitmap);
QKRNU_API int32_t HostReleaseBitmap(BitmapDesc *bitmap);
QKRNU_API int32_t HostFreeBitmap(BitmapDesc *bitmap);
/* entries: two 4-byte palette entries (B, G, R, 0). */
QKRNU_API int32_t HostSetBitmapPalette(BitmapDesc *bitmap, const uint8_t entries[8],
                                       uintptr_t paletteValue);

/* ---- Run records ------------------------------------------------------------
 * A run record is a u32 count followed by count u16 run lengths, white first,
 * little-endian, starting at any even address.  Runs above 65534 are written
 * as 65534, 0, ...  Where records are painted into rows, runs that pass the
 * row's end are cut off and pixels that no run reaches are white. */
/* Pixels firstColumn .. firstColumn + count - 1 of the bitmap's row take the
 * record's runs (cut at the bitmap's width). */
QKRNU_API int32_t HostPutRuns(BitmapDesc *bitmap, uint8_t *scratchRow, const void *record,
                              int32_t row, int32_t firstColumn, int32_t count);
/* n consecutive records of bitmap->width pixels, rows firstRow onward.  The
 * output must hold width + 3 2-byte units per row in the worst case. */
QKRNU_API int32_t HostGetRuns(BitmapDesc *bitmap, uint8_t *scratchRow, void *output,
                              int32_t firstRow, int32_t n);
/* One record of pixelCount pixels from a packed row; returns its size in 2-byte
 * units (count + 2, so 1 or more) on success, a negative code otherwise. */
QKRNU_API int32_t HostRowToRuns(void *output, const uint8_t *row, int32_t zero, int32_t pixelCount);
/* n records to n packed rows, each ((width + 31) >> 3) & ~3 bytes apart. */
QKRNU_API int32_t HostRunsToBits(const void *records, uint8_t *image, int32_t width, int32_t n);
/* Writes the batch of n records to output in reverse order (the batch turned
 * upside down).  The output takes exactly as many bytes as the input, so a
 * buffer that held the batch holds its transform; the two must not overlap. */
QKRNU_API int32_t HostTransformRuns(const void *records, void *output, int32_t n);

#ifdef __cplusplus
}
#endif

#endif

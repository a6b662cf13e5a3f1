// The codec's six entry points, with the arguments and results of the
// exported functions that filter/codec_exports.cpp defines over them (see
// include/qffaxu/qffaxu.h).  C++ functions: the C linkage lives in filter/.
#pragma once

#include <qffaxu/qffaxu_host.h>
#include <qffaxu/qffaxu_types.h>

#include <cstdint>

namespace qffaxu {

// fltLoadBufferFAX: coded bytes in memory to a packed 1-bit image.
int32_t LoadBufferFax(const void *input, uint32_t inputSize, void *image, int32_t format,
                      int32_t width, int32_t height, uint32_t flags);
// fltSaveBufferFAX: a packed 1-bit image in memory coded into the caller's buffer.
int32_t SaveBufferFax(const void *rows, const void *bitmapHeader, void *buffer, uint32_t *size,
                      uint32_t outputFlags, int32_t format, int32_t last);
// Q_LoadRawFax: a headerless stream from an open file, or its probe;
// Q_LoadRawFaxRows: the same in batches of at most batchRows rows (0: as the
// load flags say).
int32_t LoadRawFax(LoadRequest *owner, HostFile file, RawFaxParams *params, uintptr_t callbackArg,
                   BitmapDesc *bitmap, RowCallback callback, int32_t bitsPerPixel,
                   uintptr_t callbackValue, int32_t batchRows = 0);
// Q_SaveRawFax: rows through the request's callbacks into a headerless stream.
int32_t SaveRawFax(SaveRequest *request, HostFile file, BitmapDesc *bitmap, int32_t bitsPerPixel,
                   int32_t format, uintptr_t hostValue1, uintptr_t hostValue2, uintptr_t hostValue3,
                   uint32_t *byteCountOut, uint32_t outputFlags, SaveRowCallback rowCallback,
                   uintptr_t callbackValue);
// Q_LoadTiledFax and Q_SaveTiledFax: images cut into tiles.
int32_t LoadTiledFax(LoadRequest *request, HostFile file, RawFaxParams *params,
                     TileDirectory *directory, FileInfo *fileInfo, BitmapDesc *bitmap,
                     RowCallback callback, int32_t bitsPerPixel, uintptr_t callbackValue,
                     uint8_t *rawTileFlags);
int32_t SaveTiledFax(SaveRequest *request, HostFile file, BitmapDesc *image,
                     TileDirectory *directory, uint8_t *rawTileFlags, uint32_t tileGap,
                     int32_t bitsPerPixel, int32_t format, uintptr_t hostValue1,
                     uintptr_t hostValue2, uintptr_t hostValue3, uint32_t *byteCountOut,
                     uint32_t outputFlags);

} // namespace qffaxu

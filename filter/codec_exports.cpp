// The exported entry points that the codec implements itself: each hands its
// arguments to the codec function of the same name in Common/Tif_faxx.
#include "codec.h"

#include <qffaxu/qffaxu.h>

extern "C" {

// The two ignored values are accepted only to keep the exported signature. They are dropped here,
// so whatever a caller passes in them has no effect on the decode.
int32_t fltLoadBufferFAX(const void *input, uint32_t inputSize, void *image, int32_t format,
                         int32_t width, int32_t height, uintptr_t ignored1, uintptr_t ignored2,
                         uint32_t flags) {
  (void)ignored1;
  (void)ignored2;
  return qffaxu::LoadBufferFax(input, inputSize, image, format, width, height, flags);
}

// The result of SaveBufferFax is returned as it stands. Nothing is checked on this level, and
// ignored1 and ignored2 never reach the codec.
int32_t fltSaveBufferFAX(const void *rows, const void *bitmapHeader, void *buffer, uint32_t *size,
                         uintptr_t ignored1, uint32_t outputFlags, int32_t format,
                         uintptr_t ignored2, int32_t last) {
  (void)ignored1;
  (void)ignored2;
  return qffaxu::SaveBufferFax(rows, bitmapHeader, buffer, size, outputFlags, format, last);
}

// The null owner is deliberately let through: DescribeHeaderlessFile calls this with a null owner,
// bitmap and callback to search a stream for its format and size without delivering rows. The file
// stays the caller's to close, as both fltLoadFAX and DescribeHeaderlessFile call HostClose after
// this returns.
int32_t Q_LoadRawFax(LoadRequest *owner, HostFile file, RawFaxParams *params, uintptr_t callbackArg,
                     BitmapDesc *bitmap, RowCallback callback, int32_t bitsPerPixel,
                     uintptr_t callbackValue) {
  return qffaxu::LoadRawFax(owner, file, params, callbackArg, bitmap, callback, bitsPerPixel,
                            callbackValue);
}

int32_t Q_LoadRawFaxRows(LoadRequest *owner, HostFile file, RawFaxParams *params,
                         uintptr_t callbackArg, BitmapDesc *bitmap, RowCallback callback,
                         int32_t bitsPerPixel, uintptr_t callbackValue, int32_t batchRows) {
  // Unlike Q_LoadRawFax, this entry point needs an owner, so it cannot serve the probe's call with
  // a null one. A batchRows of 1 is the smallest accepted; 0 or a negative count returns before
  // the file is touched.
  if (!owner || batchRows < 1)
    return QFX_ERR_ARGUMENT;
  return qffaxu::LoadRawFax(owner, file, params, callbackArg, bitmap, callback, bitsPerPixel,
                            callbackValue, batchRows);
}

int32_t Q_SaveRawFax(SaveRequest *request, HostFile file, BitmapDesc *bitmap, int32_t bitsPerPixel,
                     int32_t format, uintptr_t hostValue1, uintptr_t hostValue2,
                     uintptr_t hostValue3, uint32_t *byteCountOut, uint32_t outputFlags,
                     SaveRowCallback rowCallback, uintptr_t callbackValue) {
  // The three host values go through unread and in order. They share one type, so the compiler
  // would not notice if two were swapped.
  return qffaxu::SaveRawFax(request, file, bitmap, bitsPerPixel, format, hostValue1, hostValue2,
                            hostValue3, byteCountOut, outputFlags, rowCallback, callbackValue);
}

int32_t Q_LoadTiledFax(LoadRequest *request, HostFile file, RawFaxParams *params,
                       TileDirectory *directory, FileInfo *fileInfo, BitmapDesc *bitmap,
                       RowCallback callback, int32_t bitsPerPixel, uintptr_t callbackValue,
                       uint8_t *rawTileFlags) {
  // Here fileInfo travels as a typed pointer, whereas fltLoadFAX hands its own to Q_LoadRawFax as
  // the integer callbackArg.
  return qffaxu::LoadTiledFax(request, file, params, directory, fileInfo, bitmap, callback,
                              bitsPerPixel, callbackValue, rawTileFlags);
}

int32_t Q_SaveTiledFax(SaveRequest *request, HostFile file, BitmapDesc *image,
                       TileDirectory *directory, uint8_t *rawTileFlags, uint32_t tileGap,
                       int32_t bitsPerPixel, int32_t format, uintptr_t hostValue1,
                       uintptr_t hostValue2, uintptr_t hostValue3, uint32_t *byteCountOut,
                       uint32_t outputFlags) {
  // No row callback is taken, unlike in Q_SaveRawFax. Keep tileGap, bitsPerPixel and format in
  // this order: they are neighbouring integers that convert silently, so a mix-up would still
  // compile.
  return qffaxu::SaveTiledFax(request, file, image, directory, rawTileFlags, tileGap, bitsPerPixel,
                              format, hostValue1, hostValue2, hostValue3, byteCountOut,
                              outputFlags);
}

} // extern "C"

/* Qffaxu: the fax filter's exported entry points.
 *
 * Every entry point returns an int32_t result code (qffaxu_types.h): QFX_OK (1)
 * on success, QFX_NOT_RECOGNISED (0) from fltInfo for a file it does not know,
 * negative values for failures.  An entry point that this build of the library
 * does not implement yet returns QFX_ERR_NOT_SUPPORTED. */
#ifndef QFFAXU_H
#define QFFAXU_H

#include "qffaxu_host.h"
#include "qffaxu_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A short text for a result code, for messages: never NULL, a text of its own
 * for each code of qffaxu_types.h and a generic one for any other value (a code
 * from the host kernel or a callback).  The text is static; it names no code. */
QFX_API const char *qfx_result_text(int32_t code);

QFX_API int32_t fltInfo(InfoRequest *request);
QFX_API int32_t fltInfoFAX(InfoRequest *request);
QFX_API int32_t fltLoad(LoadRequest *request);
QFX_API int32_t fltLoadFAX(LoadRequest *request);

/* Decodes coded bytes into a packed 1-bit image whose rows are
 * ((width + 31) >> 3) & ~3 bytes apart.  flags: QFX_RAW_LSB_FIRST, QFX_RAW_TRANSFORM. */
QFX_API int32_t fltLoadBuffer(const void *input, uint32_t inputSize, void *image, int32_t format,
                              int32_t width, int32_t height, uintptr_t ignored1, uintptr_t ignored2,
                              uint32_t flags);
QFX_API int32_t fltLoadBufferFAX(const void *input, uint32_t inputSize, void *image, int32_t format,
                                 int32_t width, int32_t height, uintptr_t ignored1,
                                 uintptr_t ignored2, uint32_t flags);

QFX_API int32_t fltSave(SaveRequest *request);
QFX_API int32_t fltSaveFAX(SaveRequest *request);

/* Codes a packed 1-bit image (BITMAPINFOHEADER layout in bitmapHeader) into
 * buffer; *size holds its size and receives the coded length. */
QFX_API int32_t fltSaveBuffer(const void *rows, const void *bitmapHeader, void *buffer,
                              uint32_t *size, uintptr_t ignored1, uint32_t outputFlags,
                              int32_t format, uintptr_t ignored2, int32_t last);
QFX_API int32_t fltSaveBufferFAX(const void *rows, const void *bitmapHeader, void *buffer,
                                 uint32_t *size, uintptr_t ignored1, uint32_t outputFlags,
                                 int32_t format, uintptr_t ignored2, int32_t last);

/* The raw loader decodes the height the caller asks for: rows the data do not
 * cover come back white, with a load warning.  A stream of a few bytes can
 * thus be asked for 2^31 rows of 199999 pixels, which takes minutes; hosts
 * should bound the height they request (by the page size they accept, or by
 * what the data can plausibly hold) before they call it.  With QFX_RAW_CHECK_ONLY
 * in params->flags it only checks the stream: owner->loadWarning tells of
 * damage, and no row reaches the callback. */
QFX_API int32_t Q_LoadRawFax(LoadRequest *owner, HostFile file, RawFaxParams *params,
                             uintptr_t callbackArg, BitmapDesc *bitmap, RowCallback callback,
                             int32_t bitsPerPixel, uintptr_t callbackValue);
/* Q_LoadRawFax's load (a load request is required) with the rows handed to
 * the callback in batches of at most batchRows rows (1 or more), whatever the
 * load flags say.  The decoders store the load warning while they decode a
 * batch, before the callback sees it: with batches of one row, a callback
 * that reads and clears the warning learns which rows were damaged.  The rows
 * and the final warning are those of Q_LoadRawFax. */
QFX_API int32_t Q_LoadRawFaxRows(LoadRequest *owner, HostFile file, RawFaxParams *params,
                                 uintptr_t callbackArg, BitmapDesc *bitmap, RowCallback callback,
                                 int32_t bitsPerPixel, uintptr_t callbackValue, int32_t batchRows);
QFX_API int32_t Q_SaveRawFax(SaveRequest *request, HostFile file, BitmapDesc *bitmap,
                             int32_t bitsPerPixel, int32_t format, uintptr_t hostValue1,
                             uintptr_t hostValue2, uintptr_t hostValue3, uint32_t *byteCountOut,
                             uint32_t outputFlags, SaveRowCallback rowCallback,
                             uintptr_t callbackValue);
/* Tiled images: the image is cut into tiles of directory->tileWidth x
 * tileHeight pixels, tile (r, c) at index r * tilesAcross + c; each tile is a
 * stream of its own (or, when its rawTileFlags byte is set, tileHeight packed
 * rows of (tileWidth + 7) / 8 bytes).  The caller keeps the directory's tables.
 *
 * Q_LoadTiledFax delivers the image of bitmap->width x bitmap->height to
 * `callback` from the top row down; tile i is read at offsets[i] +
 * params->dataOffset, at most byteCounts[i] bytes (0: white, or no limit in a
 * one-entry table).  Q_SaveTiledFax takes rows through the request's
 * callbacks, writes the tiles from the file's position with tileGap bytes
 * skipped before each, and fills offsets, byteCounts and rawTileFlags (each
 * optional; raw fallback needs byteCounts).  The tables must hold
 * directory->tileCount entries, at least one per tile of the grid, and the
 * flags one byte per tile; shorter tables are refused with QFX_ERR_ARGUMENT.
 * The loader refuses (QFX_ERR_ARGUMENT) a layout that cannot hold the image:
 * more tiles than 32 bits can number, or rows wider than a bitmap can be. */
QFX_API int32_t Q_LoadTiledFax(LoadRequest *request, HostFile file, RawFaxParams *params,
                               TileDirectory *directory, FileInfo *fileInfo, BitmapDesc *bitmap,
                               RowCallback callback, int32_t bitsPerPixel, uintptr_t callbackValue,
                               uint8_t *rawTileFlags);
QFX_API int32_t Q_SaveTiledFax(SaveRequest *request, HostFile file, BitmapDesc *image,
                               TileDirectory *directory, uint8_t *rawTileFlags, uint32_t tileGap,
                               int32_t bitsPerPixel, int32_t format, uintptr_t hostValue1,
                               uintptr_t hostValue2, uintptr_t hostValue3, uint32_t *byteCountOut,
                               uint32_t outputFlags);

#ifdef __cplusplus
}
#endif

#endif

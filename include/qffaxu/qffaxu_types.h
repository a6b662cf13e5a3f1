/* Qffaxu: records, format codes and result codes shared between the host
 * kernel and the fax filter.  Plain C, usable from C and C++. */
#ifndef QFFAXU_TYPES_H
#define QFFAXU_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QFFAXU_BUILDING)
#define QFX_API __attribute__((visibility("default")))
#else
#define QFX_API
#endif

/* Wide (UTF-16) text unit; strings end with a zero unit. */
typedef uint16_t QfxWChar;

/* A host file handle; QFX_INVALID_FILE (-1) marks failure. */
typedef intptr_t HostFile;
#define QFX_INVALID_FILE ((HostFile)-1)

/* A memory-file object, created by HostMemFileOpen. */
typedef struct HostMemFileRec *HostMemFile;

/* ---- FaxFormat codes ---------------------------------------------------- */
enum {
  QFX_FORMAT_G3_1D = 66,       /* Group 3, Modified Huffman rows with EOL codes */
  QFX_FORMAT_G3_2D = 67,       /* Group 3, Modified READ with EOL and tag bit */
  QFX_FORMAT_G4 = 68,          /* Group 4 (T.6) */
  QFX_FORMAT_G3_2D_ONCE = 117, /* EOL+1, one 1-D row, EOL+0, then only 2-D rows */
  QFX_FORMAT_G3_ALIGNED = 162, /* 1-D rows, no EOL, each row byte aligned */
  /* Layouts beyond the fax formats, as PDF's CCITT parameters allow them: */
  QFX_FORMAT_G3_PACKED = 163,     /* 1-D rows back to back: no EOL, no alignment */
  QFX_FORMAT_G3_2D_TAGGED = 164,  /* a tag bit (1: 1-D) before each row, no EOL */
  QFX_FORMAT_G3_2D_ALIGNED = 165, /* as 164, each row (its tag bit first) byte aligned */
  QFX_FORMAT_G4_ALIGNED = 166,    /* Group 4, each row starting on a byte boundary */
  QFX_FORMAT_HEADERED = 121       /* reported by fltInfo for a headered fax file */
};

/* ---- Size limits --------------------------------------------------------- */
/* The widest row, in pixels, that the raw and tiled entry points (Q_LoadRawFax,
 * Q_SaveRawFax, Q_LoadTiledFax, Q_SaveTiledFax, and so fltLoad and fltSave) and
 * their tiles take. */
#define QFX_MAX_WIDTH 199999
/* The widest row, in pixels, that fltLoadBuffer and fltSaveBuffer take. */
#define QFX_MAX_BUFFER_WIDTH 65535

/* ---- Result codes -------------------------------------------------------- */
enum {
  QFX_OK = 1,
  QFX_NOT_RECOGNISED = 0,
  QFX_ERR_NO_MEMORY = -1,
  QFX_ERR_SHORT_WRITE = -5,
  QFX_ERR_SHORT_HEADER = -7,
  QFX_ERR_SHORT_DATA = -7, /* tiles: a raw tile row or a tile's coded data ran out */
  QFX_ERR_NOT_FAX = -9,
  QFX_ERR_OPEN = -10,
  QFX_ERR_NEGATIVE_WIDTH = -11,
  QFX_ERR_WIDTH = -12,
  QFX_ERR_ARGUMENT = -13,
  QFX_ERR_CREATE = -14,
  QFX_ERR_BITS_PER_PIXEL = -27,
  QFX_WARN_DAMAGED = -62, /* load warning only, never returned */
  QFX_ERR_INTERNAL = -149,
  QFX_ERR_BUFFER_FULL = -290,
  QFX_ERR_NO_CALLBACK = -814,
  /* Entry points whose implementation has not landed yet. */
  QFX_ERR_NOT_SUPPORTED = -1000
};
/* qfx_result_text (qffaxu.h) gives each code a line of text. */

/* ---- Flag bits ----------------------------------------------------------- */
#define QFX_INFO_PROBE_RAW 0x10000u /* FileInfo.infoFlags: host asks for a raw probe */
#define QFX_INFO_FILLED 0x40u       /* FileInfo.infoFlags: set by the filter */
#define QFX_LOAD_BANDED 0x20000000u /* LoadRequest.loadFlags: banded loading */

#define QFX_RAW_ORIENT_1 0x1u
#define QFX_RAW_ORIENT_6 0x10u
#define QFX_RAW_ORIENT_3 0x80u
#define QFX_RAW_ORIENT_8 0x20u
#define QFX_RAW_ORIENT_5 0x100u
#define QFX_RAW_ORIENT_2 0x200u
#define QFX_RAW_ORIENT_7 0x400u
#define QFX_RAW_PALETTE_BLACK0 0x4u /* pixel 0 is black, 1 is white */
#define QFX_RAW_LSB_FIRST 0x8u      /* coded bytes stored least significant bit first */
#define QFX_RAW_TRANSFORM 0x40u     /* rows pass through HostTransformRuns */
/* Q_LoadRawFax only checks the stream: every code and row length is read and
 * verified, damage sets loadWarning as in a load, and no row is delivered
 * (the callback and bitmap may be null). */
#define QFX_RAW_CHECK_ONLY 0x800u

#define QFX_OUT_LSB_FIRST 0x1u /* encoder output flags */
#define QFX_OUT_ODD_END 0x2u
#define QFX_OUT_ALIGN_EOL 0x4u

#define QFX_SAVE_LSB_FIRST 0x1u /* SaveOptions.saveFlags */
#define QFX_SAVE_NO_COMPLEMENT 0x10000000u

#define QFX_BATCH_ALWAYS 0x13u /* RowCallback batch flags */
#define QFX_BATCH_FIRST 0x4u
#define QFX_BATCH_LAST 0x8u

#define QFX_BITMAP_ALLOCATED 0x1u  /* BitmapDesc.flags */
#define QFX_BITMAP_RECORD_SIZE 164 /* record size handed to HostInitBitmap */
#define QFX_BITMAP_MEMORY_KIND 0x201u

/* ---- Records -------------------------------------------------------------- */

/* The host's bitmap record.  The first ten fields are the ones the filter
 * reads and writes; the rest belong to the kernel. */
typedef struct BitmapDesc {
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;
  int32_t bytesPerLine;
  uint32_t flags;         /* QFX_BITMAP_ALLOCATED while pixel storage exists */
  uintptr_t paletteValue; /* passed unchanged to HostSetBitmapPalette */
  uintptr_t palette;      /* 0 while the bitmap has no palette */
  int32_t orientation;    /* 1..8; 4 = bottom row stored first */
  int32_t xResolution;
  int32_t yResolution;
  /* kernel-owned part */
  uint8_t *bits; /* rows of bytesPerLine bytes, row 0 first */
  uint32_t paletteEntries[2];
  uint32_t accessCount;
  uint32_t reserved[4];
} BitmapDesc;

typedef struct FileInfo {
  int32_t format;
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;
  uint32_t imageSize;
  QfxWChar formatName[32];
  int32_t orientation;
  int32_t reserved0; /* always set to 0 by the filter */
  int32_t xResolution;
  int32_t yResolution;
  uint32_t infoFlags;
} FileInfo;

typedef struct RawFaxParams {
  uint32_t reserved;
  int32_t format;
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;
  int32_t xResolution;
  int32_t yResolution;
  uint32_t dataOffset;
  uint32_t flags;
} RawFaxParams;

/* Receives decoded rows: `rows` points at rowCount consecutive run records
 * (u32 count, then count u16 run lengths, white first, little-endian). */
typedef int32_t (*RowCallback)(uintptr_t callbackArg, BitmapDesc *bitmap, const void *rows,
                               uint32_t batchFlags, int32_t firstRow, int32_t rowCount,
                               uintptr_t callbackValue);

typedef struct LoadRequest {
  const QfxWChar *fileName;
  BitmapDesc *bitmap;
  uint32_t loadFlags;
  RowCallback rowCallback;
  uintptr_t callbackValue;
  FileInfo *fileInfo;
  uint32_t rawParamsGiven;
  RawFaxParams rawParams;
  int32_t loadWarning;
} LoadRequest;

typedef struct InfoRequest {
  const QfxWChar *fileName;
  FileInfo *fileInfo;
  LoadRequest *loadRequest; /* may be null */
} InfoRequest;

/* Save options: the filter reads only saveFlags (the fourth field). */
typedef struct SaveOptions {
  uint32_t reserved[3];
  uint32_t saveFlags;
} SaveOptions;

/* Row-format record: the filter reads only rowFormat (the eleventh byte).
 * 0 means the host delivers rows with 1 = white, so the saver complements them. */
typedef struct RowFormat {
  uint8_t reserved[10];
  uint8_t rowFormat;
  uint8_t reserved2[5];
} RowFormat;

typedef int32_t (*BeginRowsCallback)(BitmapDesc *bitmap, BitmapDesc **imageDesc, int32_t one,
                                     uintptr_t *hostValue1, uint8_t **rowBuffer, int32_t one2,
                                     uintptr_t hostValue2, uintptr_t hostValue3,
                                     RowFormat **rowFormat);
typedef int32_t (*GetRowCallback)(BitmapDesc *bitmap, BitmapDesc *imageDesc, uint8_t *rowBuffer,
                                  int32_t rowIndex, int32_t one, uintptr_t hostValue1,
                                  uintptr_t hostValue2, uintptr_t hostValue3, RowFormat *rowFormat);
typedef int32_t (*EndRowsCallback)(BitmapDesc *bitmap, BitmapDesc **imageDesc,
                                   uintptr_t *hostValue1, uint8_t **rowBuffer,
                                   RowFormat **rowFormat);
/* Optional per-row callback of Q_SaveRawFax, called just before a row is coded. */
typedef int32_t (*SaveRowCallback)(BitmapDesc *imageDesc, uint8_t *rowBuffer,
                                   uintptr_t callbackValue);

/* The save request.  The host packs this record, so the three callback
 * pointers need not be aligned; the filter reads them with memcpy. */
#pragma pack(push, 1)
typedef struct SaveRequest {
  const QfxWChar *fileName;
  BitmapDesc *bitmap;
  int32_t bitsPerPixel;
  int32_t format;
  uintptr_t hostValue1;
  uintptr_t hostValue2;
  uintptr_t hostValue3;
  SaveOptions *options;
  uint8_t hostByte; /* a host field that makes the callbacks unaligned */
  BeginRowsCallback beginRows;
  EndRowsCallback endRows;
  GetRowCallback getRow;
} SaveRequest;
#pragma pack(pop)

/* Tile tables of a tiled image; the caller keeps them in its own container. */
typedef struct TileDirectory {
  uint32_t tileWidth;
  uint32_t tileHeight;
  uint32_t *offsets;    /* one file offset per tile, tile order; may be null */
  uint32_t *byteCounts; /* one byte count per tile; may be null */
  uint32_t tileCount;   /* entries in the tables; the saver needs one per tile of the grid */
} TileDirectory;

#ifdef __cplusplus
}
#endif

#endif

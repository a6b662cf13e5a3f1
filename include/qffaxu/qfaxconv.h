/* Qffaxu converter library (libqfaxconv): the conversions of qfax, and the
 * codec on buffers in memory, with results and messages returned as values.
 *
 * Options are the words of qfax's command line without the program name and
 * the files, e.g. {"--to", "tiff", "-c", "g3-2d", "--pages", "2-5"}.
 *
 * Every call that can fail returns a status and, through `result`, a record
 * that the caller releases with qfc_result_free (also after a failure).  No
 * call keeps state between calls other than in the objects it hands out, so
 * separate objects may be used on separate threads at once. */
#ifndef QFFAXU_QFAXCONV_H
#define QFFAXU_QFAXCONV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QFAXCONV_BUILDING)
#define QFAXCONV_API __attribute__((visibility("default")))
#else
#define QFAXCONV_API
#endif

/* Statuses, the same as qfax's exit statuses. */
#define QFC_CLEAN 0      /* done from clean data */
#define QFC_FAILED 1     /* failed; no output was written */
#define QFC_USAGE 2      /* wrong options or arguments */
#define QFC_INCOMPLETE 3 /* done, but coded data were damaged or pages were left out */

typedef struct qfc_result qfc_result;

QFAXCONV_API int32_t qfc_result_status(const qfc_result *result);
/* Pages written (or decoded), pages with damaged data, pages left out. */
QFAXCONV_API int64_t qfc_result_pages(const qfc_result *result);
QFAXCONV_API int64_t qfc_result_damaged(const qfc_result *result);
QFAXCONV_API int64_t qfc_result_left_out(const qfc_result *result);
QFAXCONV_API uint64_t qfc_result_bytes_in(const qfc_result *result);
QFAXCONV_API uint64_t qfc_result_bytes_out(const qfc_result *result);
/* The reason for a failure or usage status ("" otherwise). */
QFAXCONV_API const char *qfc_result_error(const qfc_result *result);
/* Every message qfax would print, in order, one line each without the
 * program's name, e.g. "warning: ...", "note: ...", "error: ...",
 * "FILE: page 2 ...; the page is left out" (usage errors come without
 * "error: "). */
QFAXCONV_API size_t qfc_result_message_count(const qfc_result *result);
QFAXCONV_API const char *qfc_result_message(const qfc_result *result, size_t index);
QFAXCONV_API void qfc_result_free(qfc_result *result);

/* Converts the file `source` into `destination` (written under a temporary
 * name and renamed when complete).  Returns the status. */
QFAXCONV_API int32_t qfc_convert(const char *source, const char *destination,
                                 const char *const *options, size_t optionCount,
                                 qfc_result **result);
/* qfc_convert that another thread can stop: once *cancel is nonzero (stored
 * atomically, e.g. with __atomic_store_n) the conversion stops between pages
 * or pieces of a page (TIFF strips, rows of tiles, colour bands) with
 * QFC_FAILED and the error "cancelled", and nothing is written.  A null
 * cancel is qfc_convert. */
QFAXCONV_API int32_t qfc_convert_cancellable(const char *source, const char *destination,
                                             const char *const *options, size_t optionCount,
                                             const int32_t *cancel, qfc_result **result);

/* The largest page the library holds: bytes of packed rows ((width + 7) / 8
 * per row). */
QFAXCONV_API uint64_t qfc_max_page_bytes(void);

/* ---- Pages of a file, one at a time ---------------------------------------- */
typedef struct qfc_pages qfc_pages;

typedef struct qfc_page {
  int32_t width, height;
  size_t stride;       /* bytes per row: (width + 7) / 8 */
  const uint8_t *bits; /* rows, first pixel in the most significant bit, set = black;
                          valid until the next call on the same qfc_pages */
  int32_t xDpi, yDpi;
  int32_t resolutionRecorded; /* 0 when xDpi, yDpi are a default */
  int32_t damaged;            /* the page's coded data were damaged */
  int64_t number;             /* from 1 */
} qfc_page;

/* Opens a file (options: the stream and threshold options).  On failure
 * *pages is null and the status says why. */
QFAXCONV_API int32_t qfc_pages_open(const char *path, const char *const *options,
                                    size_t optionCount, qfc_pages **pages, qfc_result **result);
/* 1: a page; 0: no more pages; -1: a failure, with the page's or the file's
 * message in *result.  After a page that cannot be read the next call goes on
 * with the page after it; after other failures it returns 0. */
QFAXCONV_API int32_t qfc_pages_next(qfc_pages *pages, qfc_page *page, qfc_result **result);
QFAXCONV_API void qfc_pages_close(qfc_pages *pages);

/* ---- The codec on memory ------------------------------------------------------
 * Codings: "g3", "g3-2d", "g4", "mh" (as for qfax's -c). */

/* A buffer the library allocated; release with qfc_free. */
QFAXCONV_API void qfc_free(void *block);

/* Decodes a headerless stream of `width` pixels per row.  height 0: measured
 * (Group 3 by the probe, Group 4 to the end of its coded data; not mh).  On success *bits receives
 * height rows of (width + 7) / 8 bytes, *height the number of rows; damaged data still gives rows,
 * with status QFC_INCOMPLETE and the damage in the messages. */
QFAXCONV_API int32_t qfc_decode(const void *data, size_t size, const char *coding, int32_t width,
                                int32_t *height, int32_t lsbFirst, uint8_t **bits,
                                qfc_result **result);
/* Codes height rows of `stride` bytes (at least (width + 7) / 8) into a
 * headerless stream at *data (of *size bytes). */
QFAXCONV_API int32_t qfc_encode(const void *bits, size_t stride, int32_t width, int32_t height,
                                const char *coding, int32_t lsbFirst, uint8_t **data, size_t *size,
                                qfc_result **result);

/* What the probe finds in a file's bytes: a fax header, or a headerless
 * Group 3 stream with its coding, size, data offset and bit order. */
typedef struct qfc_probe {
  int32_t found;         /* 0: nothing recognised */
  int32_t headered;      /* a fax file with a 512-byte header */
  char coding[16];       /* "g3", "g3-2d", "g4", ... */
  int32_t width, height; /* measured (headerless) or recorded (header) */
  int32_t xDpi, yDpi;    /* 0: not recorded */
  uint32_t offset;       /* where the coded data start */
  int32_t lsbFirst;
} qfc_probe;
QFAXCONV_API int32_t qfc_probe_data(const void *data, size_t size, qfc_probe *probe,
                                    qfc_result **result);

#ifdef __cplusplus
}
#endif

#endif

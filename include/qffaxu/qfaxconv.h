/* Qffaxu converter library (libqfaxconv): the conversions of qfax, and the
 * codec on buffers in memory, with options, results and messages as values.
 *
 * Options are a qfc_options record that qfc_options_init fills with the
 * defaults; set its fields, or set them by name from text with
 * qfc_options_set (as qfax's command line does).  The options the library
 * knows, with their kinds, ranges and help texts, are listed by qfc_option_at.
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

/* ---- Options ------------------------------------------------------------------ */

/* Output kinds (qfc_options.to). */
#define QFC_TO_AUTO 0 /* from the output's extension */
#define QFC_TO_PBM 1
#define QFC_TO_PBM_PLAIN 2
#define QFC_TO_TIFF 3
#define QFC_TO_FAX 4
#define QFC_TO_RAW 5
#define QFC_TO_PDF 6
#define QFC_TO_PNG 7

/* Codings (qfc_options.compression and .format). */
#define QFC_CODING_DEFAULT 0 /* compression: g4, or the raw extension's; format: probed */
#define QFC_CODING_G3 1
#define QFC_CODING_G3_2D 2
#define QFC_CODING_G4 3
#define QFC_CODING_MH 4
#define QFC_CODING_NONE 5       /* compression only: uncompressed TIFF or PDF */
#define QFC_CODING_G3_2D_ONCE 6 /* format only: one 2-D row after the 1-D first */

/* Everything a conversion, a reading of pages or qfax's batch can be told.
 * `size` comes first: a caller built against an older, shorter record passes
 * its own size and the fields past it keep their defaults.  Text fields point
 * to the caller's strings, which must stay valid while the record is used. */
typedef struct qfc_options {
  size_t size; /* sizeof(qfc_options), set by qfc_options_init */
  /* Output */
  int32_t to;           /* QFC_TO_* */
  int32_t compression;  /* QFC_CODING_DEFAULT, _G3, _G3_2D, _G4, _MH, _NONE */
  int32_t fill_order;   /* 0: the input's (TIFF to TIFF) or 1; 1 or 2 */
  int32_t page;         /* only this page (from 1); 0: see pages */
  const char *pages;    /* "2-5,7", "3-": only these pages; NULL: every page */
  int32_t x_dpi, y_dpi; /* the resolution to record; 0: the input's */
  int32_t stretch;      /* double the rows of pages of half vertical resolution */
  int32_t raw_rows;     /* one-page kinds keep rows as stored, not turned */
  int32_t threshold;    /* percent luminance below which grey is black (50) */
  const char *password; /* of an encrypted PDF input; NULL: none */
  int32_t images;       /* PDF input: every 1-bit image a page of its own */
  int32_t tile_width;   /* TIFF output in tiles (multiples of 16); 0: strips */
  int32_t tile_height;
  int32_t rows_per_strip; /* TIFF output; 0: one strip per page */
  /* Headerless input */
  int32_t format; /* QFC_CODING_* (DEFAULT: probed), or a layout of the codec
                     by its format number (QFX_FORMAT_* of qffaxu_types.h) */
  int32_t width, height;
  int32_t lsb;    /* the stream's bytes least significant bit first */
  int64_t offset; /* where the coded data start */
  /* Messages and checks */
  int32_t quiet;       /* no notes */
  int32_t progress;    /* qfax: the progress line; a batch names each file */
  int32_t mark_damage; /* PNG output: damaged rows tinted red */
  int32_t strict;      /* damaged data or pages left out are failures */
  int32_t no_check;    /* Group 4 rows stored as they are go unchecked */
  /* qfax's batch */
  int32_t keep_folders; /* outputs in the inputs' folders under out_dir */
  int32_t jobs;         /* conversions at once; 0: one per processor */
  const char *out_dir;  /* the output folder; NULL: none */
} qfc_options;

/* Fills *options with the defaults (size = sizeof(qfc_options)). */
QFAXCONV_API void qfc_options_init(qfc_options *options);

/* Kinds of option values. */
#define QFC_VALUE_FLAG 0   /* no value: sets the field to 1 */
#define QFC_VALUE_NUMBER 1 /* a whole number from low to high */
#define QFC_VALUE_CHOICE 2 /* one of the words in `choices` */
#define QFC_VALUE_TEXT 3   /* any text */
#define QFC_VALUE_PAIR 4   /* N, or N and M between one of `separators`; each low..high */
#define QFC_VALUE_PAGES 5  /* page numbers and ranges: 2-5,7 or 3- */

/* Where an option applies. */
#define QFC_SCOPE_READ 0    /* reading pages (qfc_pages_open) and converting */
#define QFC_SCOPE_CONVERT 1 /* converting (qfc_convert) */
#define QFC_SCOPE_COMMAND 2 /* qfax's command line only (batches, messages) */

/* One option as the library knows it: its name (qfax's long option without
 * the dashes; the Python keyword with '_' for '-'), value and help. */
typedef struct qfc_option_info {
  const char *name;       /* "rows-per-strip" */
  char short_name;        /* 'c' for -c; 0: none */
  int32_t kind;           /* QFC_VALUE_* */
  int32_t scope;          /* QFC_SCOPE_* */
  int64_t low, high;      /* QFC_VALUE_NUMBER, QFC_VALUE_PAIR */
  int64_t multiple;       /* values are multiples of this (1: any) */
  const char *choices;    /* QFC_VALUE_CHOICE: words separated by spaces */
  const char *separators; /* QFC_VALUE_PAIR: the characters between the numbers */
  const char *value_name; /* "N", "KIND", ...; "" for flags */
  const char *noun;       /* what messages call it: "the height" */
  const char *help;       /* one paragraph */
  int32_t group;          /* QFC_GROUP_*: where qfax's --help lists it */
} qfc_option_info;

/* Groups of options, as qfax's --help lists them. */
#define QFC_GROUP_OUTPUT 0 /* what is written, and how pages are read */
#define QFC_GROUP_STREAM 1 /* how a headerless input stream is coded */
#define QFC_GROUP_OTHER 2  /* batches, messages, checks and the commands */

/* The options in the order qfax lists them; index past the end: NULL. */
QFAXCONV_API size_t qfc_option_count(void);
QFAXCONV_API const qfc_option_info *qfc_option_at(size_t index);

/* Sets the option `name` (as in qfc_option_info) from its text, as qfax's
 * command line gives it: a flag takes NULL (or "1"/"0"); text values are
 * kept as the pointer given.  A wrong name or value is QFC_USAGE with the
 * reason in the result's messages. */
QFAXCONV_API int32_t qfc_options_set(qfc_options *options, const char *name, const char *value,
                                     qfc_result **result);

/* Checks a record as a conversion would (ranges, options that do not go
 * together): QFC_CLEAN, or QFC_USAGE with the reason in the result's
 * messages. */
QFAXCONV_API int32_t qfc_options_check(const qfc_options *options, qfc_result **result);

/* ---- Results and messages -------------------------------------------------- */

/* Message severities. */
#define QFC_NOTE 0        /* a change that is no damage (a grey page thresholded, ...) */
#define QFC_DAMAGE 1      /* damaged coded data: some rows of the page may be wrong */
#define QFC_LEFT_OUT 2    /* a page that cannot be read, left out */
#define QFC_SUMMARY 3     /* what an output written lacks (pages left out or damaged) */
#define QFC_ERROR 4       /* why the work failed */
#define QFC_USAGE_ERROR 5 /* why the options or arguments are wrong */

/* One message, in the library's words: the text names no command-line
 * option; `option` names the option it concerns (as qfc_option_info names
 * it), which a caller may show in its own spelling.
 *
 * A damaged page gives one QFC_DAMAGE record per stretch of rows in which
 * the decoder found damage, in page order, each with code QFX_WARN_DAMAGED
 * (or the codec's result that the damage came with): the records that
 * carry a sentence come first (their first rows those of the stretches in
 * order), then the page's further stretches, whose text is "" (the sentence
 * before them counts them: "and 2 more places").  A damage whose rows are
 * not known has first_row and last_row -1. */
typedef struct qfc_message {
  int32_t severity;            /* QFC_NOTE .. QFC_USAGE_ERROR */
  int32_t code;                /* the codec's result code behind it; 0: none */
  int64_t page;                /* the page it concerns, from 1; 0: none */
  int32_t first_row, last_row; /* QFC_DAMAGE: the stretch of damaged rows (from 0); -1: not known */
  const char *option;          /* NULL: none */
  const char *text;
} qfc_message;

QFAXCONV_API int32_t qfc_result_status(const qfc_result *result);
/* Pages written (or decoded), pages with damaged data, pages left out. */
QFAXCONV_API int64_t qfc_result_pages(const qfc_result *result);
QFAXCONV_API int64_t qfc_result_damaged(const qfc_result *result);
QFAXCONV_API int64_t qfc_result_left_out(const qfc_result *result);
/* The input's size, and the bytes written into the output(s). */
QFAXCONV_API uint64_t qfc_result_bytes_in(const qfc_result *result);
QFAXCONV_API uint64_t qfc_result_bytes_out(const qfc_result *result);
/* 1 when the conversion stopped because the reader of standard output (the
 * output "-") closed it: nothing more could be written, and no message says so. */
QFAXCONV_API int32_t qfc_result_output_closed(const qfc_result *result);
/* The text of the QFC_ERROR or QFC_USAGE_ERROR message ("" otherwise). */
QFAXCONV_API const char *qfc_result_error(const qfc_result *result);
/* The messages in the order they arose; valid until qfc_result_free. */
QFAXCONV_API size_t qfc_result_message_count(const qfc_result *result);
QFAXCONV_API const qfc_message *qfc_result_message(const qfc_result *result, size_t index);
QFAXCONV_API void qfc_result_free(qfc_result *result);

/* ---- Conversions ---------------------------------------------------------------- */

/* How far a conversion or a batch has come. */
typedef struct qfc_progress {
  size_t size;               /* sizeof(qfc_progress) */
  int64_t pages;             /* pages written so far */
  int64_t page_total;        /* the pages to write; -1: not known (a batch) */
  int64_t files, file_total; /* a batch: files done and to do; 0 for one conversion */
  double done;               /* the part of the work done, 0 to 1; -1: not known */
  int32_t finished;          /* 1: the last report, the work is done */
} qfc_progress;

/* One file of a batch, done.  The records come in the order of the
 * sources, whatever order the conversions end in. */
typedef struct qfc_batch_file {
  size_t size;  /* sizeof(qfc_batch_file) */
  size_t index; /* the source's place in the batch, from 0 */
  const char *source;
  const char *output;   /* "" when the source was refused before a name was chosen */
  int32_t status;       /* QFC_CLEAN .. QFC_INCOMPLETE */
  int64_t pages;        /* pages written */
  size_t message_count; /* the conversion's messages */
  const qfc_message *messages;
} qfc_batch_file;

/* What long work tells its caller while it runs, and how it is stopped.
 * `size` comes first, as in qfc_options: set it to sizeof(qfc_callbacks)
 * and every function not wanted to NULL.  The records handed to the
 * functions are valid during the call.  Each function is called on the
 * thread that called the library. */
typedef struct qfc_callbacks {
  size_t size;
  void *context; /* passed to each function */
  /* Once *cancel is nonzero (stored atomically, e.g. with __atomic_store_n
   * from another thread) a conversion stops between pages or pieces of a
   * page (TIFF strips, rows of tiles, colour bands) with QFC_FAILED and the
   * error "cancelled", and nothing is written.  NULL: it cannot be stopped. */
  const int32_t *cancel;
  /* Each message as it arises (it is also in the result). */
  void (*message)(void *context, const qfc_message *message);
  /* After each page written (a batch: each file done), and once at the end. */
  void (*progress)(void *context, const qfc_progress *progress);
  /* qfc_batch: each file done, in the sources' order. */
  void (*file)(void *context, const qfc_batch_file *file);
  /* qfc_describe: the description, a line at a time, each ending in '\n'. */
  void (*text)(void *context, const char *text);
} qfc_callbacks;

/* Converts the file `source` into `destination` (written under a temporary
 * name and renamed when complete; "-" is standard input or output).
 * options NULL: the defaults; callbacks NULL: none (the messages are in the
 * result).  The batch options (out_dir, keep_folders) are refused. */
QFAXCONV_API int32_t qfc_convert(const char *source, const char *destination,
                                 const qfc_options *options, const qfc_callbacks *callbacks,
                                 qfc_result **result);

/* Converts every source into the folder options->out_dir (made when
 * missing), each output named by qfc_output_name (kind AUTO: PDF) and, with
 * keep_folders, in its source's folder below out_dir.  A source that fails
 * costs only its own output.  With options->jobs other than 1 the
 * conversions run on worker processes forked from this one, which must then
 * hold no other threads.  The status is the worst of the files' (a usage
 * error of one file counts as its failure); the result counts the pages of
 * all, and its messages are those of the batch itself (the files' come
 * through callbacks->file). */
QFAXCONV_API int32_t qfc_batch(const char *const *sources, size_t count, const qfc_options *options,
                               const qfc_callbacks *callbacks, qfc_result **result);

/* Describes a file as qfax's info does (kind, coding, size, resolution, and
 * for coded data the pages and rows found damaged), through
 * callbacks->text; what reading it met comes as messages.  QFC_INCOMPLETE
 * when damage was found or pages cannot be read. */
QFAXCONV_API int32_t qfc_describe(const char *path, const qfc_options *options,
                                  const qfc_callbacks *callbacks, qfc_result **result);

/* For programs: removes the temporary files of unfinished outputs when the
 * process gets SIGINT, SIGTERM or SIGHUP (and then dies of the signal), and
 * makes a write past a file size limit or into a closed pipe fail rather
 * than kill the process (SIGXFSZ and SIGPIPE ignored).
 * The library installs no handler unless asked by this call. */
QFAXCONV_API void qfc_install_signal_cleanup(void);

/* The name of the output that a batch gives `source` for the kind `to`
 * (QFC_TO_*, AUTO: pdf) and coding (for raw outputs): the source's file name
 * without its folder and extension, with the kind's extension ("a/x.tif",
 * PDF: "x.pdf").  Writes up to `size` bytes with the terminating NUL into
 * `name`; returns the length of the whole name (a larger `name` is needed
 * when it is not below `size`), or 0 for a source without a file name. */
QFAXCONV_API size_t qfc_output_name(const char *source, int32_t to, int32_t compression, char *name,
                                    size_t size);

/* Removes the temporary files that interrupted conversions into `output`
 * left in its folder (those of conversions still running are removed too:
 * call it when none is).  Returns how many were removed. */
QFAXCONV_API int32_t qfc_remove_unfinished(const char *output);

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

/* Opens a file (of the options, those of QFC_SCOPE_READ count; NULL: the
 * defaults).  On failure *pages is null and the status says why. */
QFAXCONV_API int32_t qfc_pages_open(const char *path, const qfc_options *options, qfc_pages **pages,
                                    qfc_result **result);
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

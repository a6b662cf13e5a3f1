// LoadRawFax (Q_LoadRawFax): decodes a headerless CCITT stream from an open file and hands
// the rows to the host in batches, or (without a load request) probes the file
// for Group 3 data and describes what it found.
#include "raw_load.h"

#include "codec.h"

#include "bit_input.h"
#include "decoders.h"
#include "host_memory.h"

#include <qffaxu/qffaxu.h>

namespace qffaxu {
namespace {

void PrepareBitmap(BitmapDesc *bitmap, const RawFaxParams &params) {
  if (params.xResolution != 0 && params.yResolution != 0) {
    bitmap->xResolution = params.xResolution;
    bitmap->yResolution = params.yResolution;
  }
  bitmap->orientation = RawOrientation(params.flags);
  SetRawPalette(bitmap, params.flags);
}

// Rows that look like a page: a width in range that at least half of the
// one-dimensional rows span exactly (the page width is the one most rows
// span, so a few damaged rows cannot move it).  Two-dimensional data read as
// one-dimensional give rows of scattered widths and fail.
bool RowsAgree(int32_t width, const RawScanStats &stats) {
  return width >= 1 && uint32_t(width) <= kMaxWidth && stats.codedRows > 0 &&
         uint64_t(stats.fullRows) * 2 >= stats.codedRows;
}

// The rows a load of the stream gives from its data: the loader's decoder at
// the width found, in the check-only form, one row a call up to the end of
// the data.  A last row that the data ended before it took a code of its own
// is no row (the load gives rows past the data white all the same).  Every
// row takes bits, so the count stays below the bits read; that bound only
// guards against a decoder that would not move on.  Returns the rows, or a
// failure of the decoder set-up.
int32_t CountRows(HostFile file, const RawFaxParams &p, DecoderContext *ctx) {
  (void)HostSeek(file, p.dataOffset, QFX_SEEK_SET);
  const int32_t r = DecoderStart(nullptr, ctx, p.format, p.width,
                                 int32_t(p.flags & QFX_RAW_LSB_FIRST), file, 0, 0);
  if (r != QFX_OK)
    return r;
  const DecoderFn decode = DecoderFor(p.format);
  int32_t rows = 0;
  while (ctx->state == kDecoding && rows < INT32_MAX &&
         uint64_t(rows) <= 8 * uint64_t(ctx->bytesRead)) {
    rows += decode(ctx, RecordSink::Dropping(), 1);
    if (ctx->state != kDecoding && ctx->endedBeforeRow)
      --rows;
  }
  return rows;
}

// Tries the stream at the params' data offset as `format`: first a width scan
// over at most kProbeTrialBytes, whose rows must already agree, and only then
// the whole stream, its width and then its rows.  So a candidate that fails
// costs a bounded amount of reading, and only a likely winner is read to the
// end; `wholeScans` counts those reads, and once there were kProbeWholeScans
// of them a candidate that passes its trial is dropped as well.  Returns
// QFX_OK with the findings in `probe`, QFX_NOT_RECOGNISED when the candidate
// fails, or a failure of the decoder set-up.
int32_t TryCandidate(HostFile file, RawFaxParams *probe, int32_t format, DecoderContext *ctx,
                     int32_t *wholeScans) {
  probe->format = format;
  const int32_t reverse = int32_t(probe->flags & QFX_RAW_LSB_FIRST);
  for (uint32_t limit : {kProbeTrialBytes, 0u}) {
    if (limit == 0 && (*wholeScans)++ >= kProbeWholeScans)
      break;
    (void)HostSeek(file, probe->dataOffset, QFX_SEEK_SET);
    // Input in small portions, so that a trial reads little beyond its limit.
    int32_t r = DecoderStart(nullptr, ctx, format, 0, reverse, file, 1, limit);
    if (r != QFX_OK)
      return r;
    const RawScanStats stats = ScanRawWidth(ctx);
    probe->width = int32_t(stats.width);
    if (!RowsAgree(probe->width, stats))
      break;
    if (limit != 0 && ctx->bytesRead >= limit)
      continue;
    r = CountRows(file, *probe, ctx);
    if (r < 0)
      return r;
    probe->height = r;
    if (probe->height < kProbeMinRows)
      break;
    return QFX_OK;
  }
  probe->width = 0;
  return QFX_NOT_RECOGNISED;
}

// Searches the first bytes of the file for an end-of-line code in either bit
// order and measures the stream behind each candidate, first as 1-D and then as
// 2-D Group 3 data.  Works on a copy: `params` receives the findings only when
// a candidate is accepted, so a stream the host described keeps its whole
// description (data offset, resolutions, format, size and flags).  Returns
// QFX_OK when `params` then describe a stream (a positive width),
// QFX_NOT_RECOGNISED when they do not, or a failure of the decoder set-up.
int32_t SearchGroup3Stream(HostFile file, RawFaxParams *params, DecoderContext *ctx) {
  RawFaxParams probe = *params;
  probe.bitsPerPixel = 1;
  probe.xResolution = kProbeResolution;
  probe.yResolution = kProbeResolution;
  probe.dataOffset = 0;
  bool accepted = false;
  int32_t wholeScans = 0;
  while (!accepted && probe.dataOffset < kProbeSearchBytes) {
    uint8_t two[2];
    (void)HostSeek(file, probe.dataOffset, QFX_SEEK_SET);
    if (HostRead(file, two, 2) < 2)
      break;
    const uint32_t x = uint32_t(two[0]) << 8 | two[1];
    if ((x & 0xFFF0u) == 0x0010u || x == 0x0001u)
      probe.flags = QFX_RAW_ORIENT_1;
    else if ((x & 0xFF0Fu) == 0x0008u || x == 0x0080u)
      probe.flags = QFX_RAW_ORIENT_1 | QFX_RAW_LSB_FIRST;
    else {
      ++probe.dataOffset;
      continue;
    }
    for (int32_t format : {int32_t(QFX_FORMAT_G3_1D), int32_t(QFX_FORMAT_G3_2D)}) {
      const int32_t r = TryCandidate(file, &probe, format, ctx, &wholeScans);
      if (r < 0)
        return r;
      if (r == QFX_OK) {
        accepted = true;
        break;
      }
    }
    if (!accepted)
      ++probe.dataOffset;
  }
  if (accepted)
    *params = probe;
  return params->width > 0 ? QFX_OK : QFX_NOT_RECOGNISED;
}

// The most rows a load hands over at once: the caller's choice, else as the
// load flags say.
int32_t BatchRows(const LoadRequest *owner, int32_t batchRows) {
  if (batchRows > 0)
    return batchRows;
  return (owner->loadFlags & QFX_LOAD_BANDED) ? kBandedBatchRows : kUnboundedBatchRows;
}

// Decodes the rows only to see whether they are whole: nothing is recorded or
// delivered, and damage shows in the owner's load warning.
int32_t CheckRows(LoadRequest *owner, HostFile file, RawFaxParams *params, DecoderContext *ctx) {
  (void)HostSeek(file, params->dataOffset, QFX_SEEK_SET);
  if (params->width < 0)
    return QFX_ERR_NEGATIVE_WIDTH;
  const int32_t r = DecoderStart(owner, ctx, params->format, params->width,
                                 params->flags & QFX_RAW_LSB_FIRST, file, 0, 0);
  if (r != QFX_OK)
    return r;
  const DecoderFn decode = DecoderFor(params->format);
  ctx->batchesFree = true; // no rows are kept
  for (int32_t done = 0; done < params->height;) {
    const int32_t got = decode(ctx, RecordSink::Dropping(), params->height - done);
    if (got <= 0) {
      Warn(ctx);
      break;
    }
    done += got;
  }
  return QFX_OK;
}

int32_t LoadRows(LoadRequest *owner, HostFile file, RawFaxParams *params, uintptr_t callbackArg,
                 BitmapDesc *bitmap, RowCallback callback, uintptr_t callbackValue,
                 DecoderContext *ctx, uint8_t *runs, uint32_t units, uint8_t *transformed,
                 int32_t batchRows) {
  if (!callback)
    return QFX_ERR_NO_CALLBACK;
  const bool banded = (owner->loadFlags & QFX_LOAD_BANDED) != 0;
  const uint32_t batch = uint32_t(BatchRows(owner, batchRows));
  (void)HostSeek(file, params->dataOffset, QFX_SEEK_SET);
  if (params->width < 0)
    return QFX_ERR_NEGATIVE_WIDTH;
  int32_t r = DecoderStart(owner, ctx, params->format, params->width,
                           params->flags & QFX_RAW_LSB_FIRST, file, banded ? 1 : 0, 0);
  if (r != QFX_OK)
    return r;
  const DecoderFn decode = DecoderFor(params->format);
  const bool transform = (params->flags & QFX_RAW_TRANSFORM) != 0;
  const int32_t height = params->height;
  int32_t done = 0;
  while (done < height) {
    const uint32_t want = uint32_t(height - done) < batch ? uint32_t(height - done) : batch;
    const int32_t got = decode(ctx, RecordSink(runs, units), int32_t(want));
    const uint8_t *rows = runs;
    if (transform) {
      (void)HostTransformRuns(runs, transformed, got);
      rows = transformed;
    }
    uint32_t flags = QFX_BATCH_ALWAYS;
    if (done == 0)
      flags |= QFX_BATCH_FIRST;
    if (done + got == height || got == 0)
      flags |= QFX_BATCH_LAST;
    r = callback(callbackArg, bitmap, rows, flags, done, got, callbackValue);
    if (r != QFX_OK)
      return r;
    if (got == 0) {
      Warn(ctx);
      return QFX_OK;
    }
    done += got;
  }
  return QFX_OK;
}

} // namespace

int32_t LoadRawFax(LoadRequest *owner, HostFile file, RawFaxParams *params, uintptr_t callbackArg,
                   BitmapDesc *bitmap, RowCallback callback, int32_t bitsPerPixel,
                   uintptr_t callbackValue, int32_t batchRows) {
  if (!params)
    return QFX_ERR_ARGUMENT;
  if (params->width > int32_t(kMaxWidth))
    return QFX_ERR_WIDTH;
  DecoderContext ctx{};
  if (!owner || (params->flags & QFX_RAW_CHECK_ONLY)) {
    // The probe and the check deliver no rows, so they need no record area.
    int32_t result = QFX_ERR_INTERNAL;
    try {
      result =
          owner ? CheckRows(owner, file, params, &ctx) : SearchGroup3Stream(file, params, &ctx);
    } catch (...) {
      result = QFX_ERR_INTERNAL;
    }
    try {
      DecoderRelease(&ctx);
    } catch (...) {
      result = QFX_ERR_INTERNAL;
    }
    return result;
  }
  if (bitmap) {
    if (bitsPerPixel != 1)
      return QFX_ERR_ARGUMENT;
    PrepareBitmap(bitmap, *params);
  }
  // Room for one batch of rows, at most a full decoder budget, and the
  // transform's output (the layout of its input, so the same room) only when
  // the flags ask for it.
  const int64_t batch = BatchRows(owner, batchRows);
  const int64_t rows = params->height < batch ? params->height : batch;
  const uint32_t units = uint32_t(RecordAreaUnits(params->width > 0 ? uint32_t(params->width) : 0u,
                                                  rows > 0 ? uint64_t(rows) : 0u));
  const bool transform = (params->flags & QFX_RAW_TRANSFORM) != 0;
  HostBlock<uint16_t> runs = QFX_BLOCK(uint16_t, units);
  if (!runs)
    return QFX_ERR_NO_MEMORY;
  HostBlock<uint16_t> transformed;
  if (transform) {
    transformed = QFX_BLOCK(uint16_t, units);
    if (!transformed)
      return QFX_ERR_NO_MEMORY;
  }

  int32_t result = QFX_ERR_INTERNAL;
  try {
    result = LoadRows(owner, file, params, callbackArg, bitmap, callback, callbackValue, &ctx,
                      reinterpret_cast<uint8_t *>(runs.get()), units,
                      reinterpret_cast<uint8_t *>(transformed.get()), batchRows);
  } catch (...) {
    result = QFX_ERR_INTERNAL;
  }
  try {
    runs.reset();
    transformed.reset();
    DecoderRelease(&ctx);
  } catch (...) {
    result = QFX_ERR_INTERNAL;
  }
  return result;
}

} // namespace qffaxu

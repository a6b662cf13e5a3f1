// Q_LoadRawFax: decodes a headerless CCITT stream from an open file and hands
// the rows to the host in batches, or (without a load request) probes the file
// for Group 3 data and describes what it found.
#include "raw_load.h"

#include "bit_input.h"
#include "decoders.h"
#include "host_memory.h"

#include <qffaxu/qffaxu.h>

namespace qffaxu {
namespace {

constexpr int32_t kBandedBatch = 100;
constexpr int32_t kUnboundedBatch = 0x7FFFFFFF;

void PrepareBitmap(BitmapDesc *bitmap, const RawFaxParams &params) {
  if (params.xResolution != 0 && params.yResolution != 0) {
    bitmap->xResolution = params.xResolution;
    bitmap->yResolution = params.yResolution;
  }
  bitmap->orientation = RawOrientation(params.flags);
  SetRawPalette(bitmap, params.flags);
}

// A candidate is believed when it has enough rows of an acceptable width and
// at least half of its one-dimensional rows span that width exactly.  The last
// test keeps two-dimensional data, read first as one-dimensional, from being
// taken for one-dimensional rows of some odd width.
bool Acceptable(const RawFaxParams &p, const RawScanStats &stats) {
  return p.width >= 1 && p.width <= kRawMaxWidth && p.height >= kProbeMinRows &&
         uint64_t(stats.fullRows) * 2 >= stats.codedRows;
}

// Searches the first bytes of the file for an end-of-line code in either bit
// order and measures the stream behind each candidate, first as 1-D and then as
// 2-D Group 3 data.  Works on a copy: `params` receives the findings only when
// a candidate is accepted, so a stream the host described keeps its whole
// description (data offset, resolutions, format, size and flags).  Returns 1
// when `params` then describe a stream (a positive width), 0 when they do
// not, or a failure of the decoder set-up.
int32_t ProbeRaw(HostFile file, RawFaxParams *params, DecoderContext *ctx, uint8_t *work) {
  RawFaxParams probe = *params;
  probe.bitsPerPixel = 1;
  probe.xResolution = kProbeResolution;
  probe.yResolution = kProbeResolution;
  probe.dataOffset = 0;
  bool accepted = false;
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
      probe.format = format;
      (void)HostSeek(file, probe.dataOffset, QFX_SEEK_SET);
      const int32_t r =
          DecoderStart(nullptr, ctx, format, 0, probe.flags & QFX_RAW_LSB_FIRST, file, 0, 0);
      if (r != QFX_OK)
        return r;
      RawScanStats stats{};
      probe.height = ScanRawRowsMeasured(ctx, work, &stats);
      probe.width = int32_t(ctx->width);
      if (Acceptable(probe, stats)) {
        accepted = true;
        break;
      }
      probe.width = 0;
    }
    if (!accepted)
      ++probe.dataOffset;
  }
  if (accepted)
    *params = probe;
  return params->width > 0 ? QFX_OK : QFX_NOT_RECOGNISED;
}

int32_t LoadRows(LoadRequest *owner, HostFile file, RawFaxParams *params, uintptr_t callbackArg,
                 BitmapDesc *bitmap, RowCallback callback, uintptr_t callbackValue,
                 DecoderContext *ctx, uint8_t *runs, uint8_t *transformed) {
  if (!callback)
    return QFX_ERR_NO_CALLBACK;
  const bool banded = (owner->loadFlags & QFX_LOAD_BANDED) != 0;
  const uint32_t batch = banded ? kBandedBatch : kUnboundedBatch;
  (void)HostSeek(file, params->dataOffset, QFX_SEEK_SET);
  if (uint32_t(params->width) > 200000u)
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
    const int32_t got = decode(ctx, runs, int32_t(want));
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
      owner->loadWarning = QFX_WARN_DAMAGED;
      return QFX_OK;
    }
    done += got;
  }
  return QFX_OK;
}

} // namespace
} // namespace qffaxu

using namespace qffaxu;

extern "C" int32_t Q_LoadRawFax(LoadRequest *owner, HostFile file, RawFaxParams *params,
                                uintptr_t callbackArg, BitmapDesc *bitmap, RowCallback callback,
                                int32_t bitsPerPixel, uintptr_t callbackValue) {
  if (!params)
    return QFX_ERR_ARGUMENT;
  if (params->width > kRawMaxWidth)
    return QFX_ERR_WIDTH;
  DecoderContext ctx{};
  if (owner && bitmap) {
    if (bitsPerPixel != 1)
      return QFX_ERR_ARGUMENT;
    PrepareBitmap(bitmap, *params);
  }
  // The transform output has the layout of the input, so it gets the same room.
  HostBlock<uint16_t> runs = QFX_BLOCK(uint16_t, kRawRunUnits);
  if (!runs)
    return QFX_ERR_NO_MEMORY;
  HostBlock<uint16_t> transformed = QFX_BLOCK(uint16_t, kRawRunUnits);
  if (!transformed)
    return QFX_ERR_NO_MEMORY;

  int32_t result = QFX_ERR_INTERNAL;
  try {
    uint8_t *work = reinterpret_cast<uint8_t *>(runs.get());
    if (!owner)
      result = ProbeRaw(file, params, &ctx, work);
    else
      result = LoadRows(owner, file, params, callbackArg, bitmap, callback, callbackValue, &ctx,
                        work, reinterpret_cast<uint8_t *>(transformed.get()));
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

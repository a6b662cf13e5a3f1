// ScanRawRows: the probe's row scan.  It reads a Group 3 stream row by row to
// count its rows and measure the widest one, without delivering anything.
// Positions count from the left edge while a row is read; when it closes, its
// changes become edge distances from the widest width, so that a following
// two-dimensional row of format 67, which goes to the two-dimensional
// decoder, is read against the row before it.
#include "raw_load.h"

#include "bit_input.h"
#include "code_tables.h"
#include "decoders.h"
#include "run_records.h"

#include <cstdint>
#include <utility>

namespace qffaxu {
namespace {

// A row whose runs reach exactly this many pixels closes without an
// end-of-line code.
constexpr int64_t kScanEdge = 65535;
constexpr uint32_t kScanMaxWidth = 200000;
// A row may store this many changes before its closing zeros; a row that asks
// for more cannot be a sound row and rejects the stream.
constexpr uint32_t kScanRowRoom = kListMinEntries - 4;

} // namespace

int32_t ScanRawRows(DecoderContext *ctx, uint8_t *work) {
  return ScanRawRowsMeasured(ctx, work, nullptr);
}

int32_t ScanRawRowsMeasured(DecoderContext *ctx, uint8_t *work, RawScanStats *stats) {
  RawScanStats local{};
  RawScanStats &seen = stats ? *stats : local;
  seen = {};
  int32_t rows = 0;
  ctx->width = 0;
  if (ctx->state != kDecoding)
    return 0;

  const bool tagged = ctx->format == QFX_FORMAT_G3_2D;
  const uint16_t *const white = kWhiteDecode.data();
  const uint16_t *const black = kBlackDecode.data();
  BitReader br;
  br.Load(ctx);
  uint32_t mode = ctx->rowMode;

  uint32_t room = ctx->listEntries < kListMinEntries ? ctx->listEntries : kListMinEntries;
  room = room > 4 ? room - 4 : 0;
  if (room > kScanRowRoom)
    room = kScanRowRoom;

  uint32_t *list = nullptr;
  uint32_t n = 0;
  int64_t position = 0;
  uint32_t zeros = 0;

  // Appends the change at the current position and widens the measure.
#define SCAN_CHANGE()                                                                              \
  do {                                                                                             \
    if (n >= room) {                                                                               \
      br.Store(ctx);                                                                               \
      ctx->rowMode = mode;                                                                         \
      return 0;                                                                                    \
    }                                                                                              \
    list[n++] = uint32_t(position);                                                                \
    if (position > int64_t(ctx->width)) {                                                          \
      if (position > int64_t(kScanMaxWidth)) {                                                     \
        ctx->width = position > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(position);             \
        br.Store(ctx);                                                                             \
        ctx->rowMode = mode;                                                                       \
        return 0;                                                                                  \
      }                                                                                            \
      ctx->width = uint32_t(position);                                                             \
      seen.fullRows = 0;                                                                           \
    }                                                                                              \
    if (position == kScanEdge) {                                                                   \
      zeros = 3;                                                                                   \
      goto close_row;                                                                              \
    }                                                                                              \
  } while (0)

new_row:
  position = 0;
  list = ctx->codeChanges;
  n = 0;

row_continues:
  if (!(mode & kRowModeOneDim))
    goto two_dim;

  for (;;) {
    for (;;) {
      const uint32_t e = white[br.acc >> 20];
      if (e < 0x1000u)
        goto eol;
      const uint32_t run = e & 0xFFFu;
      position += run;
      if (!br.TakeOrKeep(ctx, e >> 12)) [[unlikely]]
        goto exhausted;
      if (run < 64)
        break;
    }
    SCAN_CHANGE();
    for (;;) {
      const uint32_t e = black[br.acc >> 19];
      if (e < 0x1000u)
        goto eol;
      const uint32_t run = e & 0xFFFu;
      position += run;
      if (!br.TakeOrKeep(ctx, e >> 12)) [[unlikely]]
        goto exhausted;
      if (run < 64)
        break;
    }
    SCAN_CHANGE();
  }

eol:
  if (!br.SkipThroughOne(ctx)) [[unlikely]]
    goto exhausted;
  if (tagged) {
    mode = br.acc;
    if (!br.TakeOrKeep(ctx, 1)) [[unlikely]]
      goto exhausted;
  }
  if (n == 0)
    goto row_continues;
  zeros = 4;

close_row:
  // Every stored position is at most the widest width.
  for (uint32_t i = 0; i < n; ++i)
    list[i] = ctx->width - list[i];
  for (uint32_t i = 0; i < zeros; ++i)
    list[n + i] = 0;
  ++rows;
  if (n > 0) {
    ++seen.codedRows;
    if (position == int64_t(ctx->width))
      ++seen.fullRows;
  }
  {
    uint8_t *w = work;
    (void)EmitRunRecord(&w, list, ctx->width);
  }
  std::swap(ctx->refChanges, ctx->codeChanges);
  br.Store(ctx);
  ctx->rowMode = mode;
  if (ctx->state != kDecoding)
    return rows;
  goto new_row;

two_dim : {
  mode = kRowModeOneDim;
  br.Store(ctx);
  ctx->rowMode = mode;
  const int32_t got = DecodeTwoDimRows(ctx, work, 1);
  if (got == 0)
    return rows;
  ++rows;
  if (ctx->state != kDecoding)
    return rows;
  br.Load(ctx);
  mode = ctx->rowMode;
  goto new_row;
}

exhausted:
  if (position != kScanEdge)
    ctx->state = kExhausted;
  zeros = 3;
  goto close_row;

#undef SCAN_CHANGE
}

} // namespace qffaxu

// ScanRawRows: the probe's row scan.  It reads a Group 3 stream row by row to
// count its rows and find the page width, the width that most one-
// dimensional rows span, without delivering anything.  Rows are what the
// Group 3 decoder makes of the stream: the end-of-line codes that end a page,
// and one after the last row, are no rows, and a damaged stretch belongs to
// the row it starts in up to the next end-of-line code.  Positions count from
// the left edge while a row is read; when it closes, its changes become edge
// distances from the page width, so that a following two-dimensional row of
// format 67, which goes to the two-dimensional decoder, is read against the
// row before it.
#include "raw_load.h"

#include "bit_input.h"
#include "code_tables.h"
#include "decoders.h"
#include "run_records.h"

#include <cstdint>
#include <utility>

namespace qffaxu {
namespace {

// A row more than one pixel wider than the widest accepted row rejects the
// stream at once (a row of exactly one pixel more is measured, and the page
// width it may give is refused by the probe).
constexpr int64_t kScanRejectWidth = int64_t(kMaxWidth) + 1;
// A row may store this many changes before its closing zeros; a row that asks
// for more cannot be a sound row and rejects the stream.
constexpr uint32_t kScanRowRoom = kListMinEntries - 4;

// The widths that rows span and how many rows span each.  A page's rows
// nearly all span its width, so a small table finds it: when the table is
// full, a new width takes the place of the rarest one and inherits its count
// (an overestimate that a width seen by most rows never needs).
class WidthTally {
public:
  void Add(uint32_t width) {
    uint32_t rarest = 0;
    for (uint32_t i = 0; i < used_; ++i) {
      if (entries_[i].width == width) {
        ++entries_[i].rows;
        return;
      }
      if (entries_[i].rows < entries_[rarest].rows)
        rarest = i;
    }
    if (used_ < kEntries)
      entries_[used_++] = {width, 1};
    else
      entries_[rarest] = {width, entries_[rarest].rows + 1};
  }
  // The width most rows span (the wider one of a tie), and their number.
  void Best(uint32_t *width, uint32_t *rows) const {
    *width = 0;
    *rows = 0;
    for (uint32_t i = 0; i < used_; ++i)
      if (entries_[i].rows > *rows || (entries_[i].rows == *rows && entries_[i].width > *width)) {
        *width = entries_[i].width;
        *rows = entries_[i].rows;
      }
  }

private:
  static constexpr uint32_t kEntries = 16;
  struct Entry {
    uint32_t width;
    uint32_t rows;
  };
  Entry entries_[kEntries]{};
  uint32_t used_ = 0;
};

} // namespace

int32_t ScanRawRows(DecoderContext *ctx, RecordSink sink) {
  return ScanRawRowsMeasured(ctx, sink, nullptr);
}

int32_t ScanRawRowsMeasured(DecoderContext *ctx, RecordSink sink, RawScanStats *stats) {
  RawScanStats local{};
  RawScanStats &seen = stats ? *stats : local;
  seen = {};
  WidthTally tally;
  int32_t rows = 0;
  ctx->width = 0;
  if (ctx->state != kDecoding)
    return 0;

  const bool tagged = ctx->format == QFX_FORMAT_G3_2D;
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
  int32_t eols = 0; // end-of-line codes in front of the row

new_row:
  position = 0;
  list = ctx->codeChanges;
  n = 0;
  eols = 0;

row_continues:
  if (!(mode & kRowModeOneDim))
    goto two_dim;

  for (bool black = false;; black = !black) {
    // The run reader counts pixels down; the scan counts positions up.
    int32_t left = 0;
    const RunEnd end = black ? ReadBlackRun(br, ctx, left) : ReadWhiteRun(br, ctx, left);
    position -= left;
    if (end == RunEnd::kNoCode)
      goto eol;
    if (end == RunEnd::kExhausted) [[unlikely]]
      goto exhausted;
    // The change at the position; a row with more changes than a list holds,
    // or wider than any page, rejects the stream.
    if (n >= room) {
      br.Store(ctx);
      ctx->rowMode = mode;
      return 0;
    }
    list[n++] = uint32_t(position);
    if (position > kScanRejectWidth) {
      ctx->width = position > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(position);
      br.Store(ctx);
      ctx->rowMode = mode;
      return 0;
    }
    if (position == kScanEdge) {
      zeros = 3;
      goto close_row;
    }
  }

eol:
  // As the decoder reads it: eight to ten 0 bits inside a row make the rest
  // of the row damage, up to the next end-of-line code.
  if (TakeEol(br, ctx, n != 0, tagged, mode) == EolEnd::kExhausted) [[unlikely]]
    goto exhausted;
  if (n == 0) {
    ++eols;
    goto row_continues;
  }
  zeros = 4;

close_row:
  if (n > 0) {
    ++seen.codedRows;
    tally.Add(uint32_t(position));
    uint32_t width = 0;
    tally.Best(&width, &seen.fullRows);
    ctx->width = width;
  }
  // Changes at or past the page width close the list there.
  for (uint32_t i = 0; i < n; ++i)
    list[i] = list[i] < ctx->width ? ctx->width - list[i] : 0;
  for (uint32_t i = 0; i < zeros; ++i)
    list[n + i] = 0;
  ++rows;
  {
    RecordSink row = sink; // the area from its start
    row.Emit(list, ctx->width);
  }
  std::swap(ctx->refChanges, ctx->codeChanges);
  br.Store(ctx);
  ctx->rowMode = mode;
  if (ctx->state != kDecoding)
    return rows;
  goto new_row;

two_dim : {
  if ((br.Acc() >> 24) == 0) {
    // An end-of-line code, not a row: its first 0 was taken as a tag bit.
    mode = kRowModeOneDim;
    goto row_continues;
  }
  br.Store(ctx);
  ctx->rowMode = kHandOffMode;
  const int32_t got = DecodeTwoDimRows(ctx, sink, 1);
  if (got == 0)
    return rows;
  ++rows;
  if (ctx->state != kDecoding)
    return rows;
  br.Load(ctx);
  mode = ctx->rowMode;
  if (mode == kHandOffMode) {
    mode = kRowModeOneDim;
    // Codes instead of the end-of-line code after the row: the rest of a
    // damaged row, as the decoder reads it.
    if ((br.Acc() >> 24) != 0 && !SkipToEol(br, ctx)) {
      ctx->state = kExhausted;
      br.Store(ctx);
      ctx->rowMode = mode;
      return rows;
    }
  }
  goto new_row;
}

exhausted:
  if (position != kScanEdge)
    ctx->state = kExhausted;
  if (n == 0 && (position == 0 || eols >= 2)) {
    // The input ended between rows (after end-of-line codes, or after those
    // that close a page and codes that store no change): no row.
    br.Store(ctx);
    ctx->rowMode = mode;
    return rows;
  }
  zeros = 3;
  goto close_row;
}

} // namespace qffaxu

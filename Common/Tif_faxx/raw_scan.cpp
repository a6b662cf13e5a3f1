// ScanRawRowsMeasured: the probe's row scan.  It reads a Group 3 stream row by row to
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

// How the scan of a row ended.
enum class ScanEnd {
  kClosed,    // an end-of-line code closed the row
  kAtEdge,    // the row reached the scan's edge
  kRejected,  // no sound row: the stream is no page
  kTwoDim,    // the row is two-dimensional, and nothing of it was taken
  kExhausted, // the input ran out
};

// Where the scan stands in a row: its changes, counted from the left edge.
struct ScanRow {
  uint32_t *list;
  uint32_t n = 0;
  int64_t position = 0;
  int32_t eols = 0; // end-of-line codes in front of the row
};

// Reads one row with the end-of-line codes in front of it, as the Group 3
// decoder reads it.  A row with more changes than `room`, or wider than any
// page, is rejected (then ctx->width is its width, when that is why).
ScanEnd ScanOneRow(BitReader &br, DecoderContext *ctx, ScanRow &row, uint32_t room, bool tagged,
                   bool &oneDim) {
  for (;;) {
    if (!oneDim) {
      if ((br.Acc() >> 24) != 0)
        return ScanEnd::kTwoDim;
      // An end-of-line code, not a row: its first 0 was taken as a tag bit.
      oneDim = true;
      continue;
    }
    for (bool black = false;; black = !black) {
      // The run reader counts pixels down; the scan counts positions up.
      int32_t left = 0;
      const RunEnd end = black ? ReadBlackRun(br, ctx, left) : ReadWhiteRun(br, ctx, left);
      row.position -= left;
      if (end == RunEnd::kNoCode)
        break;
      if (end == RunEnd::kExhausted) [[unlikely]]
        return ScanEnd::kExhausted;
      if (row.n >= room)
        return ScanEnd::kRejected;
      row.list[row.n++] = uint32_t(row.position);
      if (row.position > kScanRejectWidth) {
        ctx->width = row.position > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(row.position);
        return ScanEnd::kRejected;
      }
      if (row.position == kScanEdge)
        return ScanEnd::kAtEdge;
    }
    // As the decoder reads it: eight to ten 0 bits inside a row make the
    // rest of the row damage, up to the next end-of-line code.
    if (TakeEol(br, ctx, row.n != 0, tagged, oneDim) == EolEnd::kExhausted) [[unlikely]]
      return ScanEnd::kExhausted;
    if (row.n != 0)
      return ScanEnd::kClosed;
    ++row.eols;
  }
}

} // namespace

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
  bool oneDim = ctx->nextRowOneDim;

  uint32_t room = ctx->listEntries < kListMinEntries ? ctx->listEntries : kListMinEntries;
  room = room > 4 ? room - 4 : 0;
  if (room > kScanRowRoom)
    room = kScanRowRoom;

  for (;;) {
    ScanRow row{ctx->codeChanges};
    const ScanEnd end = ScanOneRow(br, ctx, row, room, tagged, oneDim);
    if (end == ScanEnd::kRejected) {
      br.Store(ctx);
      ctx->nextRowOneDim = oneDim;
      return 0;
    }
    if (end == ScanEnd::kTwoDim) {
      br.Store(ctx);
      ctx->nextRowOneDim = true;
      ctx->rowTookEol = false;
      const int32_t got = DecodeTwoDimRows(ctx, sink, 1);
      if (got == 0)
        return rows;
      ++rows;
      if (ctx->state != kDecoding)
        return rows;
      br.Load(ctx);
      oneDim = ctx->nextRowOneDim;
      // Codes instead of the end-of-line code after the row: the rest of a
      // damaged row, as the decoder reads it.
      if (!ctx->rowTookEol && !SkipRestOfRow(br, ctx)) {
        br.Store(ctx);
        ctx->nextRowOneDim = oneDim;
        return rows;
      }
      continue;
    }
    uint32_t zeros = end == ScanEnd::kClosed ? 4 : 3;
    if (end == ScanEnd::kExhausted) {
      if (row.position != kScanEdge)
        ctx->state = kExhausted;
      if (row.n == 0 && (row.position == 0 || row.eols >= 2)) {
        // The input ended between rows (after end-of-line codes, or after
        // those that close a page and codes that store no change): no row.
        br.Store(ctx);
        ctx->nextRowOneDim = oneDim;
        return rows;
      }
    }
    uint32_t *list = row.list;
    if (row.n > 0) {
      ++seen.codedRows;
      tally.Add(uint32_t(row.position));
      uint32_t width = 0;
      tally.Best(&width, &seen.fullRows);
      ctx->width = width;
    }
    // Changes at or past the page width close the list there.
    for (uint32_t i = 0; i < row.n; ++i)
      list[i] = list[i] < ctx->width ? ctx->width - list[i] : 0;
    for (uint32_t i = 0; i < zeros; ++i)
      list[row.n + i] = 0;
    ++rows;
    {
      RecordSink rowSink = sink; // the area from its start
      rowSink.Emit(list, ctx->width);
    }
    std::swap(ctx->refChanges, ctx->codeChanges);
    br.Store(ctx);
    ctx->nextRowOneDim = oneDim;
    if (ctx->state != kDecoding)
      return rows;
  }
}

} // namespace qffaxu

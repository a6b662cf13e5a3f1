// ScanRawWidth: the probe's width scan.  It reads a Group 3 stream's one-
// dimensional rows and finds the page width, the width that most of them
// span; the rows themselves are the decoder's to count (raw_load.cpp).  A row
// is what lies between two end-of-line codes: its runs are summed up to the
// next code, codes past any page width included, and the eight to ten 0 bits
// of a damaged stretch inside a row make the rest of the row damage, as the
// decoder reads them.  Two-dimensional rows of format 67 are skipped up to
// their end-of-line code, since sound coded rows never hold eleven 0 bits.
#include "raw_load.h"

#include "bit_input.h"
#include "decoders.h"

#include <cstdint>

namespace qffaxu {
namespace {

// A row more than one pixel wider than the widest accepted row rejects the
// stream at once (a row of exactly one pixel more is measured, and the page
// width it may give is refused by the probe).
constexpr int64_t kScanRejectWidth = int64_t(kMaxWidth) + 1;
// A row of more changes than this cannot be a sound row and rejects the
// stream.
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
  kExhausted, // the input ran out
};

// Where the scan stands in a row: its changes, and its width so far.
struct ScanRow {
  uint32_t changes = 0;
  int64_t position = 0;
};

// Reads one one-dimensional row with the end-of-line codes and the two-
// dimensional rows in front of it.
ScanEnd ScanOneRow(BitReader &br, DecoderContext *ctx, ScanRow &row, bool tagged, bool &oneDim) {
  for (;;) {
    if (!oneDim) {
      if ((br.Acc() >> 24) != 0) {
        // A two-dimensional row: skipped, with the end-of-line code after it.
        const bool more =
            SkipToEol(br, ctx) && TakeEol(br, ctx, false, tagged, oneDim) != EolEnd::kExhausted;
        if (!more) [[unlikely]]
          return ScanEnd::kExhausted;
        continue;
      }
      // Eight 0 bits are no mode code but an end-of-line code whose first 0
      // was taken as a tag bit.
      oneDim = true;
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
      if (row.changes >= kScanRowRoom || row.position > kScanRejectWidth)
        return ScanEnd::kRejected;
      ++row.changes;
      if (row.position == kScanEdge)
        return ScanEnd::kAtEdge;
    }
    // As the decoder reads it: eight to ten 0 bits inside a row make the
    // rest of the row damage, up to the next end-of-line code.
    if (TakeEol(br, ctx, row.changes != 0, tagged, oneDim) == EolEnd::kExhausted) [[unlikely]]
      return ScanEnd::kExhausted;
    if (row.changes != 0)
      return ScanEnd::kClosed;
  }
}

} // namespace

RawScanStats ScanRawWidth(DecoderContext *ctx) {
  WidthTally tally;
  RawScanStats seen{};
  if (ctx->state != kDecoding)
    return seen;
  const bool tagged = ctx->format == QFX_FORMAT_G3_2D;
  BitReader br;
  br.Load(ctx);
  bool oneDim = ctx->nextRowOneDim;
  ScanEnd end = ScanEnd::kClosed;
  while (end != ScanEnd::kExhausted && end != ScanEnd::kRejected) {
    ScanRow row;
    end = ScanOneRow(br, ctx, row, tagged, oneDim);
    if (row.changes != 0) {
      ++seen.codedRows;
      tally.Add(uint32_t(row.position));
    }
  }
  br.Store(ctx);
  if (end == ScanEnd::kRejected)
    return {};
  tally.Best(&seen.width, &seen.fullRows);
  return seen;
}

} // namespace qffaxu

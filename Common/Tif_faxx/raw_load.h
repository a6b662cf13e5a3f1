// Helpers of the raw fax loader that the filter entry points share.
#pragma once

#include "bit_input.h"
#include "run_records.h"

#include <qffaxu/qffaxu_host.h>
#include <qffaxu/qffaxu_types.h>

#include <cstdint>

namespace qffaxu {

inline constexpr int32_t kProbeResolution = 300;
// Record area of the raw loader, in u16 units.
inline constexpr uint32_t kRawRunUnits = uint32_t(RecordAreaUnits(kMaxWidth));

// What the probe's row scan saw besides the row count: the one-dimensional
// rows that carried changes, and how many of them span exactly the page
// width (the width most of them span).  Rows read from two-dimensional data
// as if it were one-dimensional come out with scattered widths.
struct RawScanStats {
  uint32_t codedRows;
  uint32_t fullRows;
};

// Counts a Group 3 stream's rows and finds the page width (ctx->width);
// returns the row count.  Each row's record goes to the sink's start: the
// rows are measured, not kept.  `stats` (may be null) gets what else the
// scan saw.
int32_t ScanRawRowsMeasured(DecoderContext *ctx, RecordSink sink, RawScanStats *stats);

// Orientation code (1..8) that RawFaxParams flags select; the first flag found
// in this order decides, none gives 4.
inline int32_t RawOrientation(uint32_t flags) {
  struct Pick {
    uint32_t bit;
    int32_t code;
  };
  constexpr Pick kOrder[] = {{QFX_RAW_ORIENT_1, 1}, {QFX_RAW_ORIENT_6, 6}, {QFX_RAW_ORIENT_3, 3},
                             {QFX_RAW_ORIENT_8, 8}, {QFX_RAW_ORIENT_5, 5}, {QFX_RAW_ORIENT_2, 2},
                             {QFX_RAW_ORIENT_7, 7}};
  for (const Pick &p : kOrder)
    if (flags & p.bit)
      return p.code;
  return 4;
}

// Gives `bitmap` the two-entry palette of a loaded fax image: white then
// black, or black then white when the flags say pixel 0 is black.
inline void SetRawPalette(BitmapDesc *bitmap, uint32_t flags) {
  uint8_t white = 255, black = 0;
  if (flags & QFX_RAW_PALETTE_BLACK0) {
    white = 0;
    black = 255;
  }
  const uint8_t entries[8] = {white, white, white, 0, black, black, black, 0};
  (void)HostSetBitmapPalette(bitmap, entries, bitmap->paletteValue);
}

} // namespace qffaxu

// Helpers of the raw fax loader that the filter entry points share.
#pragma once

#include "bit_input.h"

#include <qffaxu/qffaxu_host.h>
#include <qffaxu/qffaxu_types.h>

#include <cstdint>

namespace qffaxu {

inline constexpr int32_t kProbeResolution = 300;

// What the probe's width scan found: the page width (the width most one-
// dimensional rows span), the one-dimensional rows that carried changes, and
// how many of them span exactly that width.  Rows read from two-dimensional
// data as if it were one-dimensional come out with scattered widths.
struct RawScanStats {
  uint32_t width;
  uint32_t codedRows;
  uint32_t fullRows;
};

// Scans a Group 3 stream from a context started for format 66 or 67 at width
// 0 and finds its page width.  A row that no page holds (wider than the widest
// page, or with more changes than any row of it) gives all zeros.
RawScanStats ScanRawWidth(DecoderContext *ctx);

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

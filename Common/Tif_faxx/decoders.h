// The row decoders and the raw probe's row scan.  Each writes run records to
// a sink and returns the number of rows written.
#pragma once

#include "bit_input.h"
#include "run_records.h"

#include <bit>

namespace qffaxu {

using DecoderFn = int32_t (*)(DecoderContext *ctx, RecordSink &sink, int32_t rowsWanted);

// The Group 3 decoder hands two-dimensional rows over with its own sink, so
// they count against the budget of its call.
int32_t DecodeTwoDimRows(DecoderContext *ctx, RecordSink &sink, int32_t rowsWanted);
int32_t DecodeGroup3Rows(DecoderContext *ctx, RecordSink &sink, int32_t rowsWanted);
// Counts rows and measures the widest (ctx->width); returns the row count.
// The sink is a measuring one (RecordSink::Measuring).
int32_t ScanRawRows(DecoderContext *ctx, RecordSink &sink);

// Takes the bits of a damaged stretch up to the next end-of-line code, which
// stays in place.  Sound coded rows never hold eleven 0 bits in a row, so the
// search goes bit by bit for them and cannot be misled by codes that a
// damaged stretch seems to hold.  False when the input ran out.
[[gnu::always_inline]] inline bool SkipToEol(BitReader &br, DecoderContext *ctx) {
  while ((br.acc >> 21) != 0)
    if (!br.Take(ctx, std::countl_zero(br.acc) + 1))
      return false;
  return true;
}

// The row mode while a two-dimensional row of format 67 is decoded: one-
// dimensional, as the next row is unless an end-of-line code and its tag bit
// inside the row say otherwise (they leave only bit 31), so the other bits
// tell whether one did.
inline constexpr uint32_t kHandOffMode = kRowModeOneDim | 0x2A5A5u;

inline bool IsGroup3Format(int32_t format) {
  return format == QFX_FORMAT_G3_1D || format == QFX_FORMAT_G3_2D ||
         format == QFX_FORMAT_G3_2D_ONCE || format == QFX_FORMAT_G3_ALIGNED;
}
inline DecoderFn DecoderFor(int32_t format) {
  return IsGroup3Format(format) ? DecodeGroup3Rows : DecodeTwoDimRows;
}

} // namespace qffaxu

// The row decoders and the raw probe's row scan.  Each writes consecutive run
// records at `out` and returns the number of rows written.
#pragma once

#include "bit_input.h"

namespace qffaxu {

using DecoderFn = int32_t (*)(DecoderContext *ctx, uint8_t *out, int32_t rowsWanted);

int32_t DecodeTwoDimRows(DecoderContext *ctx, uint8_t *out, int32_t rowsWanted);
// The same, with the output budget (u16 units) given by the caller instead of
// the fresh 199998 of a call; used when Group 3 hands rows over.
int32_t DecodeTwoDimRowsWithin(DecoderContext *ctx, uint8_t *out, int32_t rowsWanted,
                               uint32_t budget);
int32_t DecodeGroup3Rows(DecoderContext *ctx, uint8_t *out, int32_t rowsWanted);
// Counts rows and measures the widest (ctx->width); returns the row count.
int32_t ScanRawRows(DecoderContext *ctx, uint8_t *runBuffer);

inline bool IsGroup3Format(int32_t format) {
  return format == QFX_FORMAT_G3_1D || format == QFX_FORMAT_G3_2D ||
         format == QFX_FORMAT_G3_2D_ONCE || format == QFX_FORMAT_G3_ALIGNED;
}
inline DecoderFn DecoderFor(int32_t format) {
  return IsGroup3Format(format) ? DecodeGroup3Rows : DecodeTwoDimRows;
}

} // namespace qffaxu

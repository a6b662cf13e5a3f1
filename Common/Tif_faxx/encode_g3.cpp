// Group 3 rows: one-dimensional run-length rows, the tag bit of the
// two-dimensional variants, and the end of each row (fill bits and an EOL, or
// fill up to a byte boundary).
#include "encode_rows.h"

#include <utility>

namespace qffaxu {

namespace {

// Flush step, row scan and the run-length codes of the row; the row becomes
// the reference of the next.
BitSink CodeOneDimRow(EncoderContext *ctx, const uint8_t *row) {
  EncoderFlush(ctx);
  const uint32_t width = static_cast<uint32_t>(ctx->width);
  uint32_t *list = ctx->codeChanges;
  ScanRow(row, width, list);

  BitSink s = LoadSink(ctx);
  uint32_t previous = width;
  const uint32_t *p = list;
  for (;;) {
    const uint32_t e = *p++;
    if (e == 0) {
      PutRun(s, kWhiteRuns, previous);
      break;
    }
    const uint32_t f = *p++;
    PutRunPair(s, kWhiteRuns, kBlackRuns, previous - e, e - f, 0, 0);
    previous = f;
    if (f == 0)
      break;
  }
  std::swap(ctx->refChanges, ctx->codeChanges);
  return s;
}

// Fill bits so that the EOL ends on a byte boundary, then the EOL.
inline void PutAlignedEol(BitSink &s) {
  s.put(0, FillTo(s, 4, 8));
  s.put(kEolCode);
}

} // namespace

int32_t EncodeGroup3Row(EncoderContext *ctx, const uint8_t *row) {
  BitSink s;
  switch (ctx->format) {
  case QFX_FORMAT_G3_2D: {
    const uint32_t n = ctx->rowCounter++;
    if (n == 0) {
      EncoderPutBits(ctx, 0x8000, 1);
      s = CodeOneDimRow(ctx, row);
    } else {
      if (n + 1 >= ctx->kFactor)
        ctx->rowCounter = 0;
      EncoderPutBits(ctx, 0, 1);
      s = CodeTwoDimRow(ctx, row);
    }
    PutAlignedEol(s);
    break;
  }
  case QFX_FORMAT_G3_2D_ONCE: {
    const uint32_t n = ctx->rowCounter++;
    if (n == 0) {
      EncoderPutBits(ctx, 0x8000, 1);
      s = CodeOneDimRow(ctx, row);
      PutAlignedEol(s);
    } else {
      EncoderPutBits(ctx, 0, 1);
      s = CodeTwoDimRow(ctx, row);
    }
    break;
  }
  case QFX_FORMAT_G3_ALIGNED:
    s = CodeOneDimRow(ctx, row);
    s.put(0, FillTo(s, 0, 8));
    break;
  default:
    s = CodeOneDimRow(ctx, row);
    PutAlignedEol(s);
    break;
  }
  StoreSink(ctx, s);
  return ctx->state;
}

} // namespace qffaxu

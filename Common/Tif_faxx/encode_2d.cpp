// Two-dimensional row coding: pass, horizontal and vertical modes against the
// previous row.  Positions are distances from the right edge, so a change lies
// to the right of another exactly when its value is smaller.
#include "encode_rows.h"

#include <utility>

namespace qffaxu {

// Stretches of V0 are written as strings of 1 bits.
static_assert(kVerticalCodes[3].code == 1 && kVerticalCodes[3].length == 1);

void CodeTwoDimRow(EncoderContext *ctx, BitSink &sink) {
  BitSink s{sink.acc, sink.n, sink.out};
  const uint32_t width = static_cast<uint32_t>(ctx->width);
  const uint32_t *ref = ctx->refChanges;
  const uint32_t *cur = ctx->codeChanges;

  uint32_t a0 = width;
  uint32_t ib = 0; // index of b1; even while a0 is white
  const uint32_t *a = cur;
  for (;;) {
    const uint32_t a1 = *a;
    const uint32_t b1 = ref[ib];
    const uint32_t v = b1 - a1 + 3; // (a1 - b1) in pixels + 3; wraps when a1 is far right of b1
    if (v <= 6) {
      if (v == 3) {
        // V0 (code 1). While the rows agree, each V0 moves both lists on by
        // one entry; the whole stretch goes out as one string of 1 bits.
        uint32_t n = 1;
        while (a[n - 1] != 0 && a[n] == ref[ib + n])
          ++n;
        a += n - 1;
        ib += n - 1;
        for (; n > 24; n -= 24)
          s.put(0xFFFFFF, 24);
        s.put((1u << n) - 1, n);
      } else {
        s.put(kVerticalCodes[v]);
      }
      a0 = *a;
      if (a0 == 0)
        break;
      ++a;
      ib = ib ? ib - 1 : 1;
      while (ref[ib] >= a0)
        ib += 2;
      continue;
    }
    const uint32_t b2 = ref[ib + 1];
    if (b2 > a1) {
      s.put(kPassCode);
      a0 = b2;
      ib += 2;
      while (ref[ib] >= a0)
        ib += 2;
      continue;
    }
    const uint32_t a2 = a[1];
    if (ib & 1)
      PutRunPair(s, kBlackRuns, kWhiteRuns, a0 - a1, a1 - a2, kHorizontalCode.code,
                 kHorizontalCode.length);
    else
      PutRunPair(s, kWhiteRuns, kBlackRuns, a0 - a1, a1 - a2, kHorizontalCode.code,
                 kHorizontalCode.length);
    a0 = a2;
    if (a0 == 0)
      break;
    a += 2;
    while (ref[ib] >= a0)
      ib += 2;
  }
  std::swap(ctx->refChanges, ctx->codeChanges);
  sink.acc = s.acc;
  sink.n = s.n;
  sink.out = s.out;
}

} // namespace qffaxu

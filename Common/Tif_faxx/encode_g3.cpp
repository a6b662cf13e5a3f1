// One-dimensional rows: the row as alternating white and black runs, each
// coded with the run-length codes of its colour.
#include "encode_rows.h"

#include <utility>

namespace qffaxu {

void CodeOneDimRow(EncoderContext *ctx, BitSink &sink) {
  BitSink s{sink.acc, sink.n, sink.out};
  const uint32_t width = static_cast<uint32_t>(ctx->width);
  const uint32_t *list = ctx->codeChanges;

  // A row that starts black begins with a white run of 0; no run of 0 is
  // coded at the end.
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
  sink.acc = s.acc;
  sink.n = s.n;
  sink.out = s.out;
}

} // namespace qffaxu

// DecodeTwoDimRows: two-dimensionally coded rows (every mode, the control
// codes met among them, and uncompressed mode) to run records.
//
// Positions are edge distances (width minus column), so the right edge is 0
// and "right of x" means "smaller than x".  The colour of a0 is the parity of
// the b1 cursor in the reference list; the reference list always ends with
// three zeros, which stop every cursor search.
#include "code_tables.h"
#include "decoders.h"
#include "run_records.h"

#include <bit>
#include <utility>

namespace qffaxu {
namespace {

// a0 never goes further right than this, however many make-up codes a
// damaged run holds; any negative position already means "beyond the edge".
constexpr int32_t kFarRight = -(1 << 30);

void Warn(DecoderContext *ctx) {
  if (ctx->owner)
    ctx->owner->loadWarning = QFX_WARN_DAMAGED;
}

int32_t WriteBlankRows(DecoderContext *ctx, uint8_t *out, int32_t rowsWanted, int64_t budget) {
  const uint32_t width = ctx->width;
  int32_t written = 0;
  while (written < rowsWanted) {
    budget -= AppendBlankRow(&out, width);
    ++written;
    if (budget < int64_t(width) + 3)
      break;
  }
  return written;
}

// After VLk at the right edge: is the next code VLj with j >= k?
inline bool FollowedByLeftAsFar(uint32_t next, int32_t k) {
  const bool vl3 = (next >> 25) == 0b0000010;
  if (k == 3)
    return vl3;
  const bool vl2 = (next >> 26) == 0b000010;
  if (k == 2)
    return vl2 || vl3;
  return (next >> 29) == 0b010 || vl2 || vl3;
}

} // namespace

int32_t DecodeTwoDimRows(DecoderContext *ctx, uint8_t *out, int32_t rowsWanted) {
  return DecodeTwoDimRowsWithin(ctx, out, rowsWanted, kRecordBudget);
}

int32_t DecodeTwoDimRowsWithin(DecoderContext *ctx, uint8_t *out, int32_t rowsWanted,
                               uint32_t budgetUnits) {
  if (rowsWanted <= 0)
    return 0;
  int64_t budget = budgetUnits;
  if (ctx->state != kDecoding)
    return WriteBlankRows(ctx, out, rowsWanted, budget);

  BitReader br;
  br.Load(ctx);
  uint32_t *ref = ctx->refChanges;
  uint32_t *code = ctx->codeChanges;
  const uint32_t listCap = ctx->listEntries > 4 ? ctx->listEntries - 4 : 0;
  const bool tagAfterEol = ctx->format == QFX_FORMAT_G3_2D || ctx->format == QFX_FORMAT_G3_2D_ONCE;
  int32_t written = 0;
  int32_t remaining = rowsWanted;
  bool eofb = false;

  uint32_t width;
  int32_t a0;
  const uint32_t *b; // b1 cursor in the reference list
  uint32_t *cur;     // coding cursor
  uint32_t *capEnd;  // no change is recorded here or beyond
  bool hadChange;    // for an end-of-line inside horizontal mode

#define QFX_TAKE(n)                                                                                \
  do {                                                                                             \
    if (!br.Take(ctx, (n))) [[unlikely]]                                                           \
      goto exhausted;                                                                              \
  } while (0)
#define QFX_RECORD(x)                                                                              \
  do {                                                                                             \
    if (cur == capEnd) [[unlikely]]                                                                \
      goto capped;                                                                                 \
    *cur++ = uint32_t(x);                                                                          \
  } while (0)

// VRk: a1 = b1 - k.  The change falls on or beyond the right edge: the row
// is complete and nothing is recorded.
#define QFX_VR(K, LEN)                                                                             \
  {                                                                                                \
    const int32_t a1 = int32_t(*b) - (K);                                                          \
    ++b;                                                                                           \
    a0 = a1;                                                                                       \
    if (a1 <= 0) {                                                                                 \
      QFX_TAKE(LEN);                                                                               \
      goto complete;                                                                               \
    }                                                                                              \
    while (*b >= uint32_t(a1))                                                                     \
      b += 2;                                                                                      \
    QFX_RECORD(a1);                                                                                \
    QFX_TAKE(LEN);                                                                                 \
    continue;                                                                                      \
  }
// VLk: a1 = b1 + k.  At the right edge, a following VLj with j >= k gives
// the last k pixels the new colour and starts the next row.
#define QFX_VL(K, LEN)                                                                             \
  {                                                                                                \
    const uint32_t b1 = *b;                                                                        \
    const int32_t a1 = int32_t(b1) + (K);                                                          \
    a0 = a1;                                                                                       \
    if (b1 == 0 && FollowedByLeftAsFar(acc << (LEN), (K))) {                                       \
      QFX_RECORD(a1);                                                                              \
      QFX_TAKE(LEN);                                                                               \
      goto complete;                                                                               \
    }                                                                                              \
    const uint32_t *cand = b == ref ? b + 1 : b - 1;                                               \
    QFX_RECORD(a1);                                                                                \
    b = *cand >= uint32_t(a1) ? cand + 2 : cand;                                                   \
    QFX_TAKE(LEN);                                                                                 \
    continue;                                                                                      \
  }

row_start:
  width = ctx->width;
  a0 = int32_t(width);
  b = ref;
  cur = code;
  capEnd = code + (width + 1 < listCap ? width + 1 : listCap);

  for (;;) {
    const uint32_t acc = br.acc;
    if (acc & 0x80000000u) { // V0
      const uint32_t b1 = *b;
      QFX_RECORD(b1);
      ++b;
      a0 = int32_t(b1);
      QFX_TAKE(1);
      if (b1 == 0)
        goto complete;
      continue;
    }
    switch (std::countl_zero(acc)) {
    case 1:
      if (acc & 0x20000000u)
        QFX_VR(1, 3)
      else
        QFX_VL(1, 3)
    case 2: // horizontal
      QFX_TAKE(3);
      goto horizontal;
    case 3: // pass
      a0 = int32_t(b[1]);
      b += 2;
      QFX_TAKE(4);
      if (a0 == 0)
        goto complete;
      continue;
    case 4:
      if (acc & 0x04000000u)
        QFX_VR(2, 6)
      else
        QFX_VL(2, 6)
    case 5:
      if (acc & 0x02000000u)
        QFX_VR(3, 7)
      else
        QFX_VL(3, 7)
    case 6: // extension code
      if (((acc >> 22) & 7u) == 7u) {
        QFX_TAKE(kUncompressedEntry.length);
        goto uncompressed;
      }
      Warn(ctx);
      goto stop; // not consumed: every later call stops here again
    default:     // seven leading zeros
      if ((acc >> 16) == 0x0010u) {
        QFX_TAKE(16);
        if ((br.acc >> 24) != 0x01u) {
          ctx->state = kStopped;
          goto stop;
        }
        QFX_TAKE(8);
        QFX_TAKE(br.spare & 7); // to the next byte of the coded data
        eofb = true;
        if (cur == code)
          goto after_row; // an end of block that ends no row
        QFX_RECORD(0);
        goto complete;
      }
      Warn(ctx);
      QFX_TAKE(8);
      goto complete;
    }

  horizontal : {
    // One run of a colour: make-up codes, any number of them, then the
    // terminating code.
#define QFX_RUN(table, bits)                                                                       \
  for (;;) {                                                                                       \
    const uint32_t e = table[br.acc >> (32 - (bits))];                                             \
    const uint32_t n = e >> 12;                                                                    \
    if (n == 0) [[unlikely]]                                                                       \
      goto eol_in_horizontal;                                                                      \
    const int32_t run = int32_t(e & 0xFFFu);                                                       \
    a0 -= run;                                                                                     \
    QFX_TAKE(int32_t(n));                                                                          \
    if (run < 64) [[likely]]                                                                       \
      break;                                                                                       \
    if (a0 < kFarRight)                                                                            \
      a0 = kFarRight;                                                                              \
  }
    hadChange = cur != code;
    if (((b - ref) & 1) == 0) {
      QFX_RUN(kWhiteDecode, kWhiteTableBits);
      QFX_RECORD(a0);
      hadChange = true;
      QFX_RUN(kBlackDecode, kBlackTableBits);
    } else {
      QFX_RUN(kBlackDecode, kBlackTableBits);
      QFX_RECORD(a0);
      hadChange = true;
      QFX_RUN(kWhiteDecode, kWhiteTableBits);
    }
#undef QFX_RUN
    QFX_RECORD(a0);
    if (a0 <= 0)
      goto complete;
    while (*b >= uint32_t(a0))
      b += 2;
    continue;
  }

  eol_in_horizontal : {
    // Zero bits up to and including the next 1; only the top 16 bits of the
    // accumulator are sure to be valid.
    for (;;) {
      int32_t z = std::countl_zero(br.acc);
      if (z == 0)
        break;
      if (z > 16)
        z = 16;
      QFX_TAKE(z);
    }
    QFX_TAKE(1);
    if (tagAfterEol) {
      ctx->rowMode = br.acc; // bit 31: the tag bit after the code
      QFX_TAKE(1);
    }
    if (hadChange) {
      QFX_RECORD(0);
      goto complete;
    }
    continue; // nothing recorded yet: the code is skipped
  }

  uncompressed : {
    // Pixels as plain bits.  The colour of the next pixel is the colour after
    // the changes recorded so far, so a change is recorded exactly where the
    // colour differs, and the exit's tag bit sets the colour that follows.
    int32_t p = a0;
    uint32_t colour = uint32_t(cur - code) & 1u;
    for (;;) {
      const uint32_t acc = br.acc;
      if ((acc >> 26) == 0b000001u) { // five white pixels
        if (colour) {
          QFX_RECORD(p);
          colour = 0;
          a0 = p;
        }
        p -= 5;
        QFX_TAKE(6);
        if (p <= 0)
          goto complete;
      } else if ((acc >> 25) == 0b0000001u) { // exit, then the tag bit
        const uint32_t tag = (acc >> 24) & 1u;
        if (tag != colour)
          QFX_RECORD(p);
        a0 = p;
        b = ref + tag;
        QFX_TAKE(8);
        if (a0 <= 0)
          goto complete;
        while (*b >= uint32_t(a0))
          b += 2;
        break;
      } else {
        const uint32_t bit = acc >> 31;
        if (bit != colour) {
          QFX_RECORD(p);
          colour = bit;
          a0 = p;
        }
        --p;
        QFX_TAKE(1);
        if (p <= 0)
          goto complete;
      }
    }
    continue;
  }
  } // mode loop

capped:
  // More changes than any row of this width can hold: the row ends here.
  Warn(ctx);

complete:
  cur[0] = cur[1] = cur[2] = 0;
  budget -= EmitRunRecord(&out, code, width);
  std::swap(ref, code);
  --remaining;
  ++written;
after_row:
  if (eofb) {
    eofb = false;
    ref[0] = ref[1] = ref[2] = 0;
    if (remaining == 0 || budget <= int64_t(width) + 3)
      goto stop;
    goto row_start;
  }
  if (remaining == 0 || budget < int64_t(width) + 3)
    goto stop;
  goto row_start;

exhausted:
  if (a0 != 0)
    ctx->state = kExhausted;
  cur[0] = cur[1] = cur[2] = 0;
  EmitRunRecord(&out, code, width);
  std::swap(ref, code);
  ++written;

stop:
  br.Store(ctx);
  ctx->refChanges = ref;
  ctx->codeChanges = code;
  return written;

#undef QFX_VL
#undef QFX_VR
#undef QFX_RECORD
#undef QFX_TAKE
}

} // namespace qffaxu

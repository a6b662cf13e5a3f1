// The row decoders and the pieces of Group 3 reading that the probe's width
// scan shares with them.  Each decoder writes run records to a sink and returns
// the number of rows written.
#pragma once

#include "bit_input.h"
#include "code_tables.h"
#include "run_records.h"

#include <bit>

namespace qffaxu {

using DecoderFn = int32_t (*)(DecoderContext *ctx, RecordSink sink, int32_t rowsWanted);

// The Group 3 decoder hands two-dimensional rows over with its sink as it
// stands, so they count against the budget of its call.
int32_t DecodeTwoDimRows(DecoderContext *ctx, RecordSink sink, int32_t rowsWanted);
// The same into `sink`, which goes on after the rows written.
int32_t DecodeTwoDimRowsInto(DecoderContext *ctx, RecordSink &sink, int32_t rowsWanted);
int32_t DecodeGroup3Rows(DecoderContext *ctx, RecordSink sink, int32_t rowsWanted);

// Takes the bits of a damaged stretch up to the next end-of-line code, which
// stays in place.  Sound coded rows never hold eleven 0 bits in a row, so the
// search looks for the first eleven 0 bits at any bit position and cannot be
// misled by codes that a damaged stretch seems to hold.  False when the input
// ran out.
//
// The reader's state afterwards, and where the input is found to run out, are
// those of taking the bits up to and including each 1 bit in turn: a place
// among the spare bits is taken in one shift, since no take short of the
// spare count refills; past them the search goes up to just after the last 1
// bit before the spare count runs out, then takes through the next 1 bit
// alone, which refills as that take would.
[[gnu::always_inline]] inline bool SkipToEol(BitReader &br, DecoderContext *ctx) {
  for (;;) {
    // Bit i from the top of `run` is set when the bits from i on start
    // eleven 0 bits (the bits shifted in at the bottom count as 1 bits).
    const uint64_t z = ~br.bits;
    const uint64_t z2 = z & (z << 1);
    const uint64_t z4 = z2 & (z2 << 2);
    const uint64_t z8 = z4 & (z4 << 4);
    const uint64_t run = z8 & (z8 << 3);
    // Every place short of the spare count starts eleven valid bits.
    const int32_t at = std::countl_zero(run);
    if (at < br.spare) {
      br.bits <<= at;
      br.spare -= at;
      return true;
    }
    // The 1 bits before the last spare bit: take through the last of them.
    const uint64_t ones = br.bits & ~(~uint64_t(0) >> (br.spare - 1));
    if (ones != 0) {
      const int32_t n = 64 - std::countr_zero(ones);
      br.bits <<= n;
      br.spare -= n;
    }
    if (!br.Take(ctx, std::countl_zero(br.Acc()) + 1))
      return false;
  }
}

// Group 3 run reading, shared by the decoders and the width scan.

// A run's make-up codes keep the count they are taken from above this, so a
// damaged run of any length cannot overflow it; any negative count already
// means a run past the row's edge.
inline constexpr int32_t kRunFloor = -(1 << 28);

enum class RunEnd { kComplete, kNoCode, kExhausted };

// Reads one run of a colour: make-up codes, any number of them, then its
// terminating code, from `table` indexed by the next `Bits` stream bits (the
// white or the black decoding table).  Each code's pixels are taken off
// `left`.  kNoCode: the bits start no code of the colour, and nothing more
// is taken (make-up codes before them stay counted); kExhausted: the input
// ended as the last code was taken (its pixels count).  kTerminatingLikely
// marks a terminating code as the likely case; measured, the Group 3 loops
// are faster with the mark and the two-dimensional decoder without it.
template <int Bits, bool kTerminatingLikely = false>
[[gnu::always_inline]] inline RunEnd ReadRun(BitReader &br, DecoderContext *ctx,
                                             const uint16_t *table, int32_t &left) {
  for (;;) {
    const uint32_t e = table[br.Acc() >> (32 - Bits)];
    if (e < 0x1000u) [[unlikely]]
      return RunEnd::kNoCode;
    const uint32_t run = e & 0xFFFu;
    left -= int32_t(run);
    if (!br.Take(ctx, int32_t(e >> 12))) [[unlikely]]
      return RunEnd::kExhausted;
    if constexpr (kTerminatingLikely) {
      if (run < 64) [[likely]]
        return RunEnd::kComplete;
    } else {
      if (run < 64)
        return RunEnd::kComplete;
    }
    if (left < kRunFloor)
      left = kRunFloor;
  }
}
[[gnu::always_inline]] inline RunEnd ReadWhiteRun(BitReader &br, DecoderContext *ctx,
                                                  int32_t &left) {
  return ReadRun<kWhiteTableBits, true>(br, ctx, kWhiteDecode.data(), left);
}
[[gnu::always_inline]] inline RunEnd ReadBlackRun(BitReader &br, DecoderContext *ctx,
                                                  int32_t &left) {
  return ReadRun<kBlackTableBits, true>(br, ctx, kBlackDecode.data(), left);
}

enum class EolEnd { kTaken, kTakenAfterDamage, kExhausted };

// Takes the end-of-line code at a code position that holds no run code
// (eight or more 0 bits), fill bits and all, then with `tagged` its tag bit,
// which says whether the next row is one-dimensional (`oneDim`) and starts
// the count of suspect rows afresh.  Inside a row (`inRow`), eight to ten 0
// bits are no end-of-line code: the rest of the row is damage, skipped up to
// the next one (kTakenAfterDamage).
[[gnu::always_inline]] inline EolEnd TakeEol(BitReader &br, DecoderContext *ctx, bool inRow,
                                             bool tagged, bool &oneDim) {
  const bool damaged = inRow && (br.Acc() >> 21) != 0;
  if (damaged && !SkipToEol(br, ctx)) [[unlikely]]
    return EolEnd::kExhausted;
  if (!br.SkipThroughOne(ctx)) [[unlikely]]
    return EolEnd::kExhausted;
  if (tagged) {
    oneDim = (br.Acc() >> 31) != 0;
    ctx->suspectRows = 0;
    if (!br.Take(ctx, 1)) [[unlikely]]
      return EolEnd::kExhausted;
  }
  return damaged ? EolEnd::kTakenAfterDamage : EolEnd::kTaken;
}

// Codes where an end-of-line code is due are the rest of a damaged row: they
// are skipped up to the next one.  False when the input ran out (the state
// then says so).
inline bool SkipRestOfRow(BitReader &br, DecoderContext *ctx) {
  if ((br.Acc() >> 24) == 0)
    return true;
  Warn(ctx);
  if (SkipToEol(br, ctx))
    return true;
  ctx->state = kExhausted;
  return false;
}

// Takes the codes of runs of length 0 (white 00110101, black 0000110111)
// that some coders write after a row is complete.  False when the input ran
// out.
inline bool TakeZeroRuns(BitReader &br, DecoderContext *ctx) {
  for (;;) {
    const uint32_t acc = br.Acc();
    int32_t length = 0;
    if ((acc >> 24) == 0x35u)
      length = 8;
    else if ((acc >> 22) == 0x37u)
      length = 10;
    else
      return true;
    if (!br.Take(ctx, length))
      return false;
  }
}

// How each format frames its rows.
inline bool IsGroup3Format(int32_t format) {
  return format == QFX_FORMAT_G3_1D || format == QFX_FORMAT_G3_2D ||
         format == QFX_FORMAT_G3_2D_ONCE || format == QFX_FORMAT_G3_ALIGNED ||
         format == QFX_FORMAT_G3_PACKED || format == QFX_FORMAT_G3_2D_TAGGED ||
         format == QFX_FORMAT_G3_2D_ALIGNED;
}
// Every row ends at an end-of-line code.
inline bool HasEolCodes(int32_t format) {
  return format == QFX_FORMAT_G3_1D || format == QFX_FORMAT_G3_2D ||
         format == QFX_FORMAT_G3_2D_ONCE;
}
// Every row starts on a byte boundary.
inline bool RowsByteAligned(int32_t format) {
  return format == QFX_FORMAT_G3_ALIGNED || format == QFX_FORMAT_G3_2D_ALIGNED ||
         format == QFX_FORMAT_G4_ALIGNED;
}
// Every row starts with its tag bit, without an end-of-line code.
inline bool RowsTagged(int32_t format) {
  return format == QFX_FORMAT_G3_2D_TAGGED || format == QFX_FORMAT_G3_2D_ALIGNED;
}
inline DecoderFn DecoderFor(int32_t format) {
  return IsGroup3Format(format) ? DecodeGroup3Rows : DecodeTwoDimRows;
}

} // namespace qffaxu

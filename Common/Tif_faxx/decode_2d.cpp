// DecodeTwoDimRows: two-dimensionally coded rows (every mode, the control
// codes met among them, and uncompressed mode) to run records.
//
// Positions are edge distances (width minus column), so the right edge is 0
// and "right of x" means "smaller than x".  The colour of a0 is the parity of
// the b1 cursor in the reference list; the reference list always ends with
// three zeros, which stop every cursor search.
#include "code_tables.h"
#include "decoders.h"
#include "row_builder.h"
#include "run_records.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

namespace qffaxu {
namespace {

// Rows after a damaged row within which further damage stops the decoding.
constexpr uint32_t kSuspectRows = 32;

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

// VR and VL codes by the next seven bits.
struct VerticalStep {
  int8_t shift;   // a1 - b1 in edge distances: VLk is +k, VRk is -k
  uint8_t length; // code bits; 0: no VR or VL code starts here
};

constexpr std::array<VerticalStep, 128> BuildVerticalSteps() {
  std::array<VerticalStep, 128> t{};
  for (int i = 0; i < 7; ++i) {
    const ModeCode m = kModeVertical[i];
    const size_t first = size_t(m.code) << (7 - m.length);
    for (size_t j = first; i != 3 && j < first + (size_t(1) << (7 - m.length)); ++j)
      t[j] = {int8_t(3 - i), m.length};
  }
  return t;
}
constexpr std::array<VerticalStep, 128> kVerticalSteps = BuildVerticalSteps();
static_assert(kVerticalSteps[0x40].length == 0 && kVerticalSteps[0x30].shift == -1 &&
              kVerticalSteps[0x20].shift == 1 && kVerticalSteps[0x03].shift == -3 &&
              kVerticalSteps[0x02].shift == 3 && kVerticalSteps[0x01].length == 0 &&
              kVerticalSteps[0x10].length == 0 && kVerticalSteps[0x08].length == 0);

// The run tables of both colours at the black table's width, in 16-bit
// entries: white then black.
constexpr std::array<uint16_t, 2 * (size_t(1) << kBlackTableBits)> BuildRunTables() {
  const auto white =
      tables::BuildDecodeTable<kBlackTableBits>(kWhiteTerminating, kWhiteMakeup, kExtendedMakeup);
  const auto black =
      tables::BuildDecodeTable<kBlackTableBits>(kBlackTerminating, kBlackMakeup, kExtendedMakeup);
  std::array<uint16_t, 2 * (size_t(1) << kBlackTableBits)> t{};
  for (size_t i = 0; i < white.size(); ++i) {
    t[i] = white[i];
    t[white.size() + i] = black[i];
  }
  return t;
}
constexpr std::array<uint16_t, 2 * (size_t(1) << kBlackTableBits)> kRunTableData = BuildRunTables();
static_assert(kRunTableData[0] == kNotRunCode && kRunTableData[1u << 12] == (4u << 12 | 3u) &&
              kRunTableData[(1u << 13) + (3u << 11)] == (2u << 12 | 2u));
constexpr const uint16_t *kRunTables[2] = {kRunTableData.data(),
                                           kRunTableData.data() + (size_t(1) << kBlackTableBits)};

// Pairs of run codes by the colour of a0: white first, black first.
constexpr const RunPairTable *kRunPairsFrom[2] = {&kWhiteBlackPairs, &kBlackWhitePairs};
static_assert(kBlackWhitePairs[0b110111000000] == (6 << 12 | 2 << 6 | 2)); // 11, then 0111

// Takes an end-of-line code met inside horizontal mode, with `tagged` its
// tag bit.  False when the input ran out.
[[gnu::cold, gnu::noinline]] bool TakeEolInRow(BitReader &br, DecoderContext *ctx, bool tagged) {
  bool oneDim = ctx->nextRowOneDim;
  const EolEnd end = TakeEol(br, ctx, false, tagged, oneDim);
  ctx->nextRowOneDim = oneDim;
  ctx->rowTookEol = true;
  return end != EolEnd::kExhausted;
}

enum class UncompressedEnd { kModes, kRowComplete, kCapped, kExhausted };

// Uncompressed mode after its entry code: pixels as plain bits, five white
// pixels as 000001, and an exit code 0000001 whose tag bit gives the colour
// that follows.  The colour of the next pixel is the colour after the changes
// recorded so far, so a change is recorded exactly where the colour differs.
// Ends with kModes after the exit (a0 and the b1 cursor `b` set for the next
// mode code), kRowComplete at the right edge, kCapped when no more changes
// fit, kExhausted when the input ran out.
[[gnu::cold, gnu::noinline]] UncompressedEnd DecodeUncompressed(BitReader &br, DecoderContext *ctx,
                                                                RowBuilder &row, const uint32_t *&b,
                                                                const uint32_t *ref) {
  int32_t p = row.a0;
  uint32_t colour = row.Count() & 1u;
  for (;;) {
    const uint32_t acc = br.Acc();
    if ((acc >> 26) == 0b000001u) { // five white pixels
      if (colour) {
        if (!row.Add(uint32_t(p))) [[unlikely]]
          return UncompressedEnd::kCapped;
        colour = 0;
        row.a0 = p;
      }
      p -= 5;
      if (!br.Take(ctx, 6))
        return UncompressedEnd::kExhausted;
      if (p <= 0)
        return UncompressedEnd::kRowComplete;
    } else if ((acc >> 25) == 0b0000001u) { // exit, then the tag bit
      const uint32_t tag = (acc >> 24) & 1u;
      if (tag != colour && !row.Add(uint32_t(p))) [[unlikely]]
        return UncompressedEnd::kCapped;
      row.a0 = p;
      b = ref + tag;
      if (!br.Take(ctx, 8))
        return UncompressedEnd::kExhausted;
      if (row.a0 <= 0)
        return UncompressedEnd::kRowComplete;
      while (*b >= uint32_t(row.a0))
        b += 2;
      return UncompressedEnd::kModes;
    } else {
      const uint32_t bit = acc >> 31;
      if (bit != colour) {
        if (!row.Add(uint32_t(p))) [[unlikely]]
          return UncompressedEnd::kCapped;
        colour = bit;
        row.a0 = p;
      }
      --p;
      if (!br.Take(ctx, 1))
        return UncompressedEnd::kExhausted;
      if (p <= 0)
        return UncompressedEnd::kRowComplete;
    }
  }
}

// How the rows of a two-dimensional stream are framed.
struct TwoDimFraming {
  bool eolFramed;   // every row has its own end-of-line code (format 67)
  bool tagAfterEol; // end-of-line codes carry a tag bit
  bool ended;       // the data read so far end with an end of block
};

// Hands the cursor and a0 back to the builder as a row function ends.
[[gnu::always_inline]] inline RowEnd Leave(RowBuilder &row, int32_t a0, uint32_t *cur, RowEnd end) {
  row.a0 = a0;
  row.cur = cur;
  return end;
}

// Reads the mode codes of one row against the reference list `ref` into
// `row`.  `eofb` is set when an end of block was taken: with kEndOfBlock it
// ended no row, otherwise it closed this one.
[[gnu::always_inline]] inline RowEnd ReadTwoDimRow(BitReader &br, DecoderContext *ctx,
                                                   const uint32_t *ref, RowBuilder &row,
                                                   TwoDimFraming framing, bool &eofb) {
  const uint32_t *b = ref; // b1 cursor in the reference list
  int32_t a0 = row.a0;
  uint32_t *cur = row.cur;
  uint32_t *const code = row.start;
  uint32_t *const capEnd = row.end;
  // The cursor and a0 live in locals while the row is read and go back to
  // the builder when it ends (Leave).

  for (;;) {
    const uint32_t acc = br.Acc();
    if (acc & 0x80000000u) { // V0
      // A string of V0 codes inside the accumulator's spare bits copies
      // reference entries without a refill; each stops where one V0 would.
      const int32_t run = std::min(std::countl_one(acc), br.spare - 1);
      if (run >= 2) {
        for (int32_t i = 0; i < run; ++i) {
          if (cur == capEnd) [[unlikely]] {
            br.bits <<= i;
            br.spare -= i;
            return Leave(row, a0, cur, RowEnd::kCapped);
          }
          const uint32_t b1 = b[i];
          *cur++ = b1;
          if (b1 == 0) [[unlikely]] {
            br.bits <<= i + 1;
            br.spare -= i + 1;
            a0 = 0;
            return Leave(row, a0, cur, RowEnd::kComplete);
          }
        }
        b += run;
        a0 = int32_t(b[-1]);
        br.bits <<= run;
        br.spare -= run;
        continue;
      }
      const uint32_t b1 = *b;
      if (cur == capEnd) [[unlikely]]
        return Leave(row, a0, cur, RowEnd::kCapped);
      *cur++ = b1;
      ++b;
      a0 = int32_t(b1);
      if (!br.Take(ctx, 1)) [[unlikely]]
        return Leave(row, a0, cur, RowEnd::kExhausted);
      if (b1 == 0)
        return Leave(row, a0, cur, RowEnd::kComplete);
      continue;
    }
    if (const VerticalStep v = kVerticalSteps[acc >> 25]; v.length != 0) {
      const int32_t vShift = v.shift;
      const int32_t vLength = v.length;
      // VRk and VLk: a1 = b1 + vShift (VLk is +k, VRk is -k).  Away from the
      // edges both go alike: the reference entries before b are at or left of
      // b1 and those after it at or right of it, so one look at the entry
      // before b picks the new cursor and only VR may have to search on.
      const int32_t b1 = int32_t(*b);
      const int32_t a1 = b1 + vShift;
      if (b1 > 0 && a1 > 0 && a1 < a0) [[likely]] {
        a0 = a1;
        if (cur == capEnd) [[unlikely]]
          return Leave(row, a0, cur, RowEnd::kCapped);
        *cur++ = uint32_t(a1);
        // The entry before b; at the list's start there is none, and it
        // counts as left of every position.  (b[-int32_t(b != ref)] reads b[0]
        // there, so the load is always in bounds and may go before the test.)
        const uint32_t before = b == ref ? ~0u : b[-int32_t(b != ref)];
        const uint32_t *c = before >= uint32_t(a1) ? b + 1 : b - 1;
        while (*c >= uint32_t(a1))
          c += 2;
        b = c;
        if (!br.Take(ctx, vLength)) [[unlikely]]
          return Leave(row, a0, cur, RowEnd::kExhausted);
        continue;
      }
      // Only VL can put a1 on or left of a0, which sound rows never do (the
      // first change of a row may fall on the left edge).
      if (a1 >= a0 + int32_t(cur == code)) [[unlikely]] {
        if (!br.Take(ctx, vLength)) [[unlikely]]
          return Leave(row, a0, cur, RowEnd::kExhausted);
        return Leave(row, a0, cur, RowEnd::kDamaged);
      }
      if (vShift < 0) {
        // VRk on or beyond the right edge completes the row and records
        // nothing; left of it, the b1 cursor moves right of a1.
        ++b;
        a0 = a1;
        if (a1 <= 0) {
          if (!br.Take(ctx, vLength)) [[unlikely]]
            return Leave(row, a0, cur, RowEnd::kExhausted);
          // Past the right edge is damage.
          return Leave(row, a0, cur, a1 < 0 ? RowEnd::kDamaged : RowEnd::kComplete);
        }
        while (*b >= uint32_t(a1))
          b += 2;
        if (cur == capEnd) [[unlikely]]
          return Leave(row, a0, cur, RowEnd::kCapped);
        *cur++ = uint32_t(a1);
        if (!br.Take(ctx, vLength)) [[unlikely]]
          return Leave(row, a0, cur, RowEnd::kExhausted);
        continue;
      }
      // VLk at the right edge followed by VLj with j >= k gives the last k
      // pixels the new colour and starts the next row; elsewhere (at the
      // list's start, or at the edge otherwise) the cursor is the entry after
      // or before b, stepped on past a1.
      a0 = a1;
      if (cur == capEnd) [[unlikely]]
        return Leave(row, a0, cur, RowEnd::kCapped);
      *cur++ = uint32_t(a1);
      if (b1 == 0 && FollowedByLeftAsFar(acc << vLength, vShift)) {
        if (!br.Take(ctx, vLength)) [[unlikely]]
          return Leave(row, a0, cur, RowEnd::kExhausted);
        return Leave(row, a0, cur, RowEnd::kComplete);
      }
      const uint32_t *cand = b == ref ? b + 1 : b - 1;
      b = *cand >= uint32_t(a1) ? cand + 2 : cand;
      if (!br.Take(ctx, vLength)) [[unlikely]]
        return Leave(row, a0, cur, RowEnd::kExhausted);
      continue;
    }
    switch (std::countl_zero(acc)) { // VR and VL codes never get here
    case 2: {                        // horizontal
      if (!br.Take(ctx, 3)) [[unlikely]]
        return Leave(row, a0, cur, RowEnd::kExhausted);
      // Both colours index tables of the same size, so the colour of a0 only
      // picks the table instead of a branch.  Two terminating codes inside
      // the next twelve bits, with room for both changes and no refill at
      // risk, go in one step.
      const uint32_t pair = (*kRunPairsFrom[(b - ref) & 1])[br.Acc() >> (32 - kPairBits)];
      const int32_t length = int32_t(pair >> 12);
      if (pair != 0 && capEnd - cur >= 2 && (length < br.spare || br.pos <= br.threshold)) {
        a0 -= int32_t(pair & 63u);
        *cur++ = uint32_t(a0);
        a0 -= int32_t((pair >> 6) & 63u);
        *cur++ = uint32_t(a0);
        if (!br.Take(ctx, length)) [[unlikely]]
          return Leave(row, a0, cur, RowEnd::kExhausted);
      } else {
        // One run of each colour, code by code (ReadRun, as Group 3 reads
        // them); a position without a run code holds an end-of-line code.
        const uint16_t *first = kRunTables[(b - ref) & 1];
        const uint16_t *second = kRunTables[((b - ref) & 1) ^ 1];
        const bool hadChange = cur != code;
        RunEnd end = ReadRun<kBlackTableBits>(br, ctx, first, a0);
        bool recorded = false;
        if (end == RunEnd::kComplete) {
          if (cur == capEnd) [[unlikely]]
            return Leave(row, a0, cur, RowEnd::kCapped);
          *cur++ = uint32_t(a0);
          recorded = true;
          end = ReadRun<kBlackTableBits>(br, ctx, second, a0);
        }
        if (end == RunEnd::kExhausted) [[unlikely]]
          return Leave(row, a0, cur, RowEnd::kExhausted);
        if (end == RunEnd::kNoCode) [[unlikely]] {
          // An end-of-line code where a run code was due.  The bit state
          // goes to the cold function through a copy, so that it stays in
          // registers here.
          BitReader taken = br;
          const bool more = TakeEolInRow(taken, ctx, framing.tagAfterEol);
          br = taken;
          if (!more) [[unlikely]]
            return Leave(row, a0, cur, RowEnd::kExhausted);
          if (!hadChange && !recorded)
            continue; // nothing recorded yet: the code is skipped
          Warn(ctx);  // the row ends short
          if (cur == capEnd) [[unlikely]]
            return Leave(row, a0, cur, RowEnd::kCapped);
          *cur++ = 0;
          return Leave(row, a0, cur, RowEnd::kComplete);
        }
        if (cur == capEnd) [[unlikely]]
          return Leave(row, a0, cur, RowEnd::kCapped);
        *cur++ = uint32_t(a0);
      }
      if (a0 <= 0) // runs past the right edge are damage
        return Leave(row, a0, cur, a0 < 0 ? RowEnd::kDamaged : RowEnd::kComplete);
      while (*b >= uint32_t(a0))
        b += 2;
      continue;
    }
    case 3: // pass
      a0 = int32_t(b[1]);
      b += 2;
      if (!br.Take(ctx, 4)) [[unlikely]]
        return Leave(row, a0, cur, RowEnd::kExhausted);
      if (a0 == 0) // with no b2 left of the edge to pass, damage
        return Leave(row, a0, cur, b[-2] == 0 ? RowEnd::kDamaged : RowEnd::kComplete);
      continue;
    case 6: // extension code
      if (((acc >> 22) & 7u) == 7u) {
        if (!br.Take(ctx, kUncompressedEntry.length)) [[unlikely]]
          return Leave(row, a0, cur, RowEnd::kExhausted);
        // Uncompressed mode, in a cold function; the row's state goes there and
        // back through copies, so that it stays in registers here.
        BitReader taken = br;
        RowBuilder state = row;
        state.a0 = a0;
        state.cur = cur;
        const uint32_t *cursor = b;
        const UncompressedEnd end = DecodeUncompressed(taken, ctx, state, cursor, ref);
        br = taken;
        a0 = state.a0;
        cur = state.cur;
        b = cursor;
        switch (end) {
        case UncompressedEnd::kModes:
          continue;
        case UncompressedEnd::kRowComplete:
          return Leave(row, a0, cur, RowEnd::kComplete);
        case UncompressedEnd::kCapped:
          return Leave(row, a0, cur, RowEnd::kCapped);
        case UncompressedEnd::kExhausted:
          return Leave(row, a0, cur, RowEnd::kExhausted);
        }
      }
      Warn(ctx);
      return Leave(row, a0, cur, RowEnd::kStop); // not consumed: every later call stops here again
    default:                                     // seven leading zeros
      if (framing.ended && cur == code && (acc >> 16) == 0) {
        // Zero bits after an end of block: fill up to the data's end.
        while ((br.Acc() >> 16) == 0)
          if (!br.Take(ctx, 16)) [[unlikely]]
            return Leave(row, a0, cur, RowEnd::kExhausted);
        continue;
      }
      if ((acc >> 16) == 0x0010u) {
        if (!br.Take(ctx, 16)) [[unlikely]]
          return Leave(row, a0, cur, RowEnd::kExhausted);
        if ((br.Acc() >> 24) != 0x01u) {
          // An end-of-line code that ends no block: decoding stops here and
          // the rows still wanted come out white.
          ctx->state = kStopped;
          return Leave(row, a0, cur, RowEnd::kStop);
        }
        // To the next byte of the coded data.
        if (!br.Take(ctx, 8) || !br.Take(ctx, br.spare & 7)) [[unlikely]]
          return Leave(row, a0, cur, RowEnd::kExhausted);
        eofb = true;
        if (cur == code)
          return Leave(row, a0, cur, RowEnd::kEndOfBlock); // an end of block that ends no row
        if (cur == capEnd) [[unlikely]]
          return Leave(row, a0, cur, RowEnd::kCapped);
        *cur++ = 0;
        return Leave(row, a0, cur, RowEnd::kComplete);
      }
      Warn(ctx);
      if (framing.eolFramed && (acc >> 21) == 0) {
        // An end-of-line code where a mode was due: the row broke off.
        // The code and its tag bit are left to the Group 3 decoder.
        if (cur != code) {
          if (cur == capEnd) [[unlikely]]
            return Leave(row, a0, cur, RowEnd::kCapped);
          *cur++ = 0;
        }
        return Leave(row, a0, cur, RowEnd::kComplete);
      }
      if (framing.eolFramed) {
        // Eight to ten 0 bits start no code: the rest of the row, up to the
        // next end-of-line code, is damage.  The Group 3 decoder checks that
        // code's tag bit against the pattern of the rows.
        ctx->skipped = true;
        if (!SkipToEol(br, ctx)) [[unlikely]]
          return Leave(row, a0, cur, RowEnd::kExhausted);
        return Leave(row, a0, cur, RowEnd::kComplete);
      }
      if (!br.Take(ctx, 8)) [[unlikely]]
        return Leave(row, a0, cur, RowEnd::kExhausted);
      return Leave(row, a0, cur, RowEnd::kComplete);
    }
  }
}

// The rows of one call (DecodeTwoDimRows).
[[gnu::always_inline]] inline int32_t DecodeInto(DecoderContext *ctx, RecordSink &sink,
                                                 int32_t rowsWanted) {
  if (rowsWanted <= 0)
    return 0;
  if (ctx->state != kDecoding) {
    // The data ended (or broke off) before the rows still wanted.
    if (ctx->state != kEnded)
      Warn(ctx);
    return sink.BlankRows(ctx->width, rowsWanted);
  }

  BitReader br;
  br.Load(ctx);
  const uint32_t listCap = ctx->listEntries > 4 ? ctx->listEntries - 4 : 0;
  // Every row has its own end-of-line code.
  const bool eolFramed = ctx->format == QFX_FORMAT_G3_2D;
  TwoDimFraming framing{eolFramed,
                        ctx->format == QFX_FORMAT_G3_2D || ctx->format == QFX_FORMAT_G3_2D_ONCE,
                        ctx->endOfBlock};
  // Rows of their own on byte boundaries (the Group 3 decoder aligns the
  // tagged rows it hands over).
  const bool byteRows = ctx->format == QFX_FORMAT_G4_ALIGNED;
  int32_t written = 0;
  // Rows still to go before damage is forgiven (see kDamaged below).
  uint32_t suspect = eolFramed ? 0 : ctx->suspectRows;
  int32_t remaining = rowsWanted;
  const uint32_t width = ctx->width;
  const uint32_t room = width + 1 < listCap ? width + 1 : listCap;
  uint32_t *ref = ctx->refChanges;
  uint32_t *code = ctx->codeChanges;

  for (bool more = true; more;) {
    if (!byteRows && ref[0] == 0 && (br.bits >> 63) != 0) {
      // White rows below a white row: one V0 code each.  Those whose codes
      // are all inside the accumulator's spare bits (each row would copy
      // the reference's closing zero and take its code without a refill)
      // go in one step, as that many rows would leave the lists and the
      // reader.
      const int32_t k = std::min({std::countl_one(br.bits) - 1, br.spare - 2, remaining});
      if (k >= 2) {
        const int32_t m = sink.BlankRows(width, k);
        code[0] = code[1] = code[2] = code[3] = 0;
        if (m >= 2)
          ref[0] = ref[1] = ref[2] = ref[3] = 0;
        if (m & 1)
          std::swap(ref, code);
        br.bits <<= m;
        br.spare -= m;
        suspect = suspect > uint32_t(m) ? suspect - uint32_t(m) : 0;
        framing.ended = false;
        remaining -= m;
        written += m;
        more = remaining != 0 && sink.RoomForRow(width);
        continue;
      }
    }
    RowBuilder row(code, room, width);
    bool eofb = false;
    RowEnd end = RowEnd::kExhausted;
    // To the byte boundary the row starts on.
    if (!byteRows || br.Take(ctx, br.spare & 7))
      end = ReadTwoDimRow(br, ctx, ref, row, framing, eofb);
    switch (end) {
    case RowEnd::kStop:
      more = false;
      continue;
    case RowEnd::kExhausted:
      // Data that end inside a row, or before a row wanted has begun, leave
      // that row short.  A row whose pixels were all decoded (a0 at the
      // edge) before the data ended is whole: no warning, and the next row
      // meets the end.  Data that end after an end of block, before another
      // row began, are whole.
      if (framing.ended && row.Empty() && row.a0 == int32_t(width)) {
        ctx->state = kEnded;
      } else if (row.a0 != 0) {
        ctx->state = kExhausted;
        Warn(ctx);
      }
      row.Close(sink, width);
      std::swap(ref, code);
      ++written;
      more = false;
      continue;
    case RowEnd::kDamaged:
      // Codes that no sound row holds: the row ends with the changes it has.
      // Data framed by end-of-line codes go on at the next one (the Group 3
      // decoder finds it).  Without that framing, decoding goes on with the
      // next row as well; but when damage shows again within a few rows the
      // codes are being read out of step and would only paint noise, so the
      // decoder stops and the rows still wanted come out white.
      Warn(ctx);
      if (!eolFramed && suspect != 0) {
        row.Close(sink, width);
        std::swap(ref, code);
        ++written;
        ctx->state = kStopped;
        more = false;
        continue;
      }
      if (!eolFramed)
        suspect = kSuspectRows;
      break;
    case RowEnd::kCapped:
      // More changes than any row of this width can hold: the row ends here.
      Warn(ctx);
      break;
    default:
      break;
    }
    if (end != RowEnd::kEndOfBlock) {
      suspect -= suspect != 0;
      framing.ended = false;
      row.Close(sink, width);
      std::swap(ref, code);
      --remaining;
      ++written;
    }
    if (eofb) {
      framing.ended = true;
      ref[0] = ref[1] = ref[2] = 0;
      // A call that has given no row yet goes on: returning none would end
      // the load.
      more = remaining != 0 && (written == 0 || sink.RoomForRow(width));
    } else {
      more = remaining != 0 && sink.RoomForRow(width);
    }
  }

  if (!eolFramed)
    ctx->suspectRows = suspect;
  if (ctx->state == kDecoding && br.PastDataEnd(ctx)) [[unlikely]] {
    // The last row's codes reached past the end of the data: it was cut.
    ctx->state = kExhausted;
    Warn(ctx);
  }
  ctx->endOfBlock = framing.ended;
  br.Store(ctx);
  ctx->refChanges = ref;
  ctx->codeChanges = code;
  if (written == 0 && ctx->state != kDecoding && !eolFramed) {
    // Decoding stopped before this call gave a row: the call gives the white
    // rows that the next call would, so that a stop at the start of a batch
    // ends no load early.  (Format 67 hands single rows over and fills a
    // row it gets none for itself.)
    if (ctx->state != kEnded)
      Warn(ctx);
    return sink.BlankRows(width, rowsWanted);
  }
  return written;
}

} // namespace

// The body is inlined into both entries, so that a load calling once per
// row (one-row strips) enters the decoder once, not through a second call.
int32_t DecodeTwoDimRows(DecoderContext *ctx, RecordSink sink, int32_t rowsWanted) {
  return DecodeInto(ctx, sink, rowsWanted);
}

int32_t DecodeTwoDimRowsInto(DecoderContext *ctx, RecordSink &into, int32_t rowsWanted) {
  // The sink in a local while the rows are written, since records are bytes
  // that the compiler must assume may overlap it.
  RecordSink sink = into;
  const int32_t written = DecodeInto(ctx, sink, rowsWanted);
  into = sink;
  return written;
}

} // namespace qffaxu

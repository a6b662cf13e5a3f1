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

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

namespace qffaxu {
namespace {

// Rows after a damaged row within which further damage stops the decoding.
// Between calls the count lives in the low bits of the row mode, which only
// format 67 reads whole (its bit 31 is all the Group 3 decoder reads).
constexpr uint32_t kSuspectRows = 32;
constexpr uint32_t kSuspectMask = 0xFFFFu;

void Warn(DecoderContext *ctx) {
  if (ctx->owner)
    ctx->owner->loadWarning = QFX_WARN_DAMAGED;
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

// Takes an end-of-line code met inside horizontal mode: 0 bits up to and
// including the next 1 (only the top 16 bits of the accumulator are sure to
// be valid), then with `tagged` the tag bit, which sets the row mode.  False
// when the input ran out.
[[gnu::cold, gnu::noinline]] bool TakeEolInRow(BitReader &br, DecoderContext *ctx, bool tagged) {
  for (;;) {
    int32_t z = std::countl_zero(br.Acc());
    if (z == 0)
      break;
    if (z > 16)
      z = 16;
    if (!br.Take(ctx, z))
      return false;
  }
  if (!br.Take(ctx, 1))
    return false;
  if (tagged) {
    ctx->rowMode = br.Acc() & kRowModeOneDim;
    if (!br.Take(ctx, 1))
      return false;
  }
  return true;
}

// Where the two-dimensional decoder stands in a row: a0, the b1 cursor in the
// reference list and the coding cursor.
struct RowCursor {
  int32_t a0;
  const uint32_t *b;
  uint32_t *cur;
};

enum class UncompressedEnd { kModes, kRowComplete, kCapped, kExhausted };

// Uncompressed mode after its entry code: pixels as plain bits, five white
// pixels as 000001, and an exit code 0000001 whose tag bit gives the colour
// that follows.  The colour of the next pixel is the colour after the changes
// recorded so far, so a change is recorded exactly where the colour differs.
// Ends with kModes after the exit (a0 and the b1 cursor set for the next
// mode code), kRowComplete at the right edge, kCapped when no more changes
// fit before `capEnd`, kExhausted when the input ran out.
[[gnu::cold, gnu::noinline]] UncompressedEnd DecodeUncompressed(BitReader &br, DecoderContext *ctx,
                                                                RowCursor &row, const uint32_t *ref,
                                                                const uint32_t *code,
                                                                const uint32_t *capEnd) {
  int32_t p = row.a0;
  uint32_t colour = uint32_t(row.cur - code) & 1u;
  for (;;) {
    const uint32_t acc = br.Acc();
    if ((acc >> 26) == 0b000001u) { // five white pixels
      if (colour) {
        if (row.cur == capEnd) [[unlikely]]
          return UncompressedEnd::kCapped;
        *row.cur++ = uint32_t(p);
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
      if (tag != colour) {
        if (row.cur == capEnd) [[unlikely]]
          return UncompressedEnd::kCapped;
        *row.cur++ = uint32_t(p);
      }
      row.a0 = p;
      row.b = ref + tag;
      if (!br.Take(ctx, 8))
        return UncompressedEnd::kExhausted;
      if (row.a0 <= 0)
        return UncompressedEnd::kRowComplete;
      while (*row.b >= uint32_t(row.a0))
        row.b += 2;
      return UncompressedEnd::kModes;
    } else {
      const uint32_t bit = acc >> 31;
      if (bit != colour) {
        if (row.cur == capEnd) [[unlikely]]
          return UncompressedEnd::kCapped;
        *row.cur++ = uint32_t(p);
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

} // namespace

int32_t DecodeTwoDimRows(DecoderContext *ctx, RecordSink sink, int32_t rowsWanted) {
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
  uint32_t *ref = ctx->refChanges;
  uint32_t *code = ctx->codeChanges;
  const uint32_t listCap = ctx->listEntries > 4 ? ctx->listEntries - 4 : 0;
  const bool tagAfterEol = ctx->format == QFX_FORMAT_G3_2D || ctx->format == QFX_FORMAT_G3_2D_ONCE;
  // Every row has its own end-of-line code.
  const bool eolFramed = ctx->format == QFX_FORMAT_G3_2D;
  // Rows of their own on byte boundaries (the Group 3 decoder aligns the
  // tagged rows it hands over).
  const bool byteRows = ctx->format == QFX_FORMAT_G4_ALIGNED;
  // The data read so far end with an end of block.
  bool ended = ctx->endOfBlock;
  int32_t written = 0;
  // Rows still to go before damage is forgiven (see `damaged`).
  uint32_t suspect = eolFramed ? 0 : ctx->rowMode & kSuspectMask;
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

row_start:
  width = ctx->width;
  a0 = int32_t(width);
  b = ref;
  cur = code;
  capEnd = code + (width + 1 < listCap ? width + 1 : listCap);
  if (byteRows)
    QFX_TAKE(br.spare & 7); // to the byte boundary the row starts on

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
            goto capped;
          }
          const uint32_t b1 = b[i];
          *cur++ = b1;
          if (b1 == 0) [[unlikely]] {
            br.bits <<= i + 1;
            br.spare -= i + 1;
            goto complete;
          }
        }
        b += run;
        a0 = int32_t(b[-1]);
        br.bits <<= run;
        br.spare -= run;
        continue;
      }
      const uint32_t b1 = *b;
      QFX_RECORD(b1);
      ++b;
      a0 = int32_t(b1);
      QFX_TAKE(1);
      if (b1 == 0)
        goto complete;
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
        QFX_RECORD(a1);
        // The entry before b; at the list's start there is none, and it
        // counts as left of every position.  (b[-int32_t(b != ref)] reads b[0]
        // there, so the load is always in bounds and may go before the test.)
        const uint32_t before = b == ref ? ~0u : b[-int32_t(b != ref)];
        const uint32_t *c = before >= uint32_t(a1) ? b + 1 : b - 1;
        while (*c >= uint32_t(a1))
          c += 2;
        b = c;
        QFX_TAKE(vLength);
        continue;
      }
      // Only VL can put a1 on or left of a0, which sound rows never do (the
      // first change of a row may fall on the left edge).
      if (a1 >= a0 + int32_t(cur == code)) [[unlikely]] {
        QFX_TAKE(vLength);
        goto damaged;
      }
      if (vShift < 0) {
        // VRk on or beyond the right edge completes the row and records
        // nothing; left of it, the b1 cursor moves right of a1.
        ++b;
        a0 = a1;
        if (a1 <= 0) {
          QFX_TAKE(vLength);
          if (a1 < 0)
            goto damaged; // past the right edge
          goto complete;
        }
        while (*b >= uint32_t(a1))
          b += 2;
        QFX_RECORD(a1);
        QFX_TAKE(vLength);
        continue;
      }
      // VLk at the right edge followed by VLj with j >= k gives the last k
      // pixels the new colour and starts the next row; elsewhere (at the
      // list's start, or at the edge otherwise) the cursor is the entry after
      // or before b, stepped on past a1.
      a0 = a1;
      if (b1 == 0 && FollowedByLeftAsFar(acc << vLength, vShift)) {
        QFX_RECORD(a1);
        QFX_TAKE(vLength);
        goto complete;
      }
      const uint32_t *cand = b == ref ? b + 1 : b - 1;
      QFX_RECORD(a1);
      b = *cand >= uint32_t(a1) ? cand + 2 : cand;
      QFX_TAKE(vLength);
      continue;
    }
    switch (std::countl_zero(acc)) { // VR and VL codes never get here
    case 2:                          // horizontal
      QFX_TAKE(3);
      {
        // Both colours index tables of the same size, so the colour of a0 only
        // picks the table instead of a branch.
        hadChange = cur != code;
        // Two terminating codes inside the next twelve bits, with room for both
        // changes and no refill at risk, go in one step.
        {
          const uint32_t pair = (*kRunPairsFrom[(b - ref) & 1])[br.Acc() >> (32 - kPairBits)];
          const int32_t length = int32_t(pair >> 12);
          if (pair != 0 && capEnd - cur >= 2 && (length < br.spare || br.pos <= br.threshold)) {
            a0 -= int32_t(pair & 63u);
            *cur++ = uint32_t(a0);
            a0 -= int32_t((pair >> 6) & 63u);
            *cur++ = uint32_t(a0);
            QFX_TAKE(length);
          } else {
            const uint16_t *first = kRunTables[(b - ref) & 1];
            const uint16_t *second = kRunTables[((b - ref) & 1) ^ 1];
            // One run of each colour, code by code (ReadRun, as Group 3 reads
            // them); a position without a run code holds an end-of-line code.
            switch (ReadRun<kBlackTableBits>(br, ctx, first, a0)) {
            case RunEnd::kComplete:
              break;
            case RunEnd::kNoCode:
              goto eol_in_horizontal;
            case RunEnd::kExhausted:
              goto exhausted;
            }
            QFX_RECORD(a0);
            hadChange = true;
            switch (ReadRun<kBlackTableBits>(br, ctx, second, a0)) {
            case RunEnd::kComplete:
              break;
            case RunEnd::kNoCode:
              goto eol_in_horizontal;
            case RunEnd::kExhausted:
              goto exhausted;
            }
            QFX_RECORD(a0);
          }
          if (a0 <= 0) {
            if (a0 < 0) [[unlikely]]
              goto damaged; // runs past the right edge
            goto complete;
          }
          while (*b >= uint32_t(a0))
            b += 2;
          continue;
        }
      }
    case 3: // pass
      a0 = int32_t(b[1]);
      b += 2;
      QFX_TAKE(4);
      if (a0 == 0) {
        if (b[-2] == 0)
          goto damaged; // no b2 left of the edge to pass
        goto complete;
      }
      continue;
    case 6: // extension code
      if (((acc >> 22) & 7u) == 7u) {
        QFX_TAKE(kUncompressedEntry.length);
        // Uncompressed mode, in a cold function; the row's state goes there and
        // back through copies, so that it stays in registers here.
        BitReader taken = br;
        RowCursor row{a0, b, cur};
        const UncompressedEnd end = DecodeUncompressed(taken, ctx, row, ref, code, capEnd);
        br = taken;
        a0 = row.a0;
        b = row.b;
        cur = row.cur;
        switch (end) {
        case UncompressedEnd::kModes:
          continue;
        case UncompressedEnd::kRowComplete:
          goto complete;
        case UncompressedEnd::kCapped:
          goto capped;
        case UncompressedEnd::kExhausted:
          goto exhausted;
        }
      }
      Warn(ctx);
      goto stop; // not consumed: every later call stops here again
    default:     // seven leading zeros
      if (ended && cur == code && (acc >> 16) == 0) {
        // Zero bits after an end of block: fill up to the data's end.
        while ((br.Acc() >> 16) == 0)
          QFX_TAKE(16);
        continue;
      }
      if ((acc >> 16) == 0x0010u) {
        QFX_TAKE(16);
        if ((br.Acc() >> 24) != 0x01u) {
          // An end-of-line code that ends no block: decoding stops here and
          // the rows still wanted come out white.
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
      if (eolFramed) {
        Warn(ctx);
        if ((acc >> 21) == 0) {
          // An end-of-line code where a mode was due: the row broke off.
          // The code and its tag bit are left to the Group 3 decoder.
          if (cur != code)
            QFX_RECORD(0);
          goto complete;
        }
        // The row ends at a code of its own: what follows is read as the
        // next row, which the row mode makes one-dimensional.
        ctx->rowMode = kRowModeOneDim;
        QFX_TAKE(8);
        goto complete;
      }
      Warn(ctx);
      QFX_TAKE(8);
      goto complete;
    }

  eol_in_horizontal : {
    // An end-of-line code where a run code was due.  The bit state goes to
    // the cold function through a copy, so that it stays in registers here.
    BitReader taken = br;
    const bool more = TakeEolInRow(taken, ctx, tagAfterEol);
    br = taken;
    if (!more) [[unlikely]]
      goto exhausted;
    if (hadChange) {
      Warn(ctx); // the row ends short
      QFX_RECORD(0);
      goto complete;
    }
    continue; // nothing recorded yet: the code is skipped
  }

  } // mode loop

damaged:
  // Codes that no sound row holds: the row ends with the changes it has.
  // Data framed by end-of-line codes go on at the next one (the Group 3
  // decoder finds it).  Without that framing, decoding goes on with the
  // next row as well; but when damage shows again within a few rows the
  // codes are being read out of step and would only paint noise, so the
  // decoder stops and the rows still wanted come out white.
  Warn(ctx);
  if (eolFramed)
    goto complete;
  if (suspect == 0) {
    suspect = kSuspectRows;
    goto complete;
  }
  cur[0] = cur[1] = cur[2] = 0;
  sink.Emit(code, width);
  std::swap(ref, code);
  ++written;
  ctx->state = kStopped;
  goto stop;

capped:
  // More changes than any row of this width can hold: the row ends here.
  Warn(ctx);

complete:
  suspect -= suspect != 0;
  ended = false;
  cur[0] = cur[1] = cur[2] = 0;
  sink.Emit(code, width);
  std::swap(ref, code);
  --remaining;
  ++written;
after_row:
  if (eofb) {
    eofb = false;
    ended = true;
    ref[0] = ref[1] = ref[2] = 0;
    // A call that has given no row yet goes on: returning none would end
    // the load.
    if (remaining == 0 || (written != 0 && !sink.RoomForRow(width)))
      goto stop;
    goto row_start;
  }
  if (remaining == 0 || !sink.RoomForRow(width))
    goto stop;
  goto row_start;

exhausted:
  // Data that end inside a row, or before a row wanted has begun, leave that
  // row short.  A row whose pixels were all decoded (a0 at the edge) before
  // the data ended is whole: no warning, and the next row meets the end.
  // Data that end after an end of block, before another row began, are whole.
  if (ended && cur == code && a0 == int32_t(width)) {
    ctx->state = kEnded;
  } else if (a0 != 0) {
    ctx->state = kExhausted;
    Warn(ctx);
  }
  cur[0] = cur[1] = cur[2] = 0;
  sink.Emit(code, width);
  std::swap(ref, code);
  ++written;

stop:
  if (!eolFramed)
    ctx->rowMode = (ctx->rowMode & ~kSuspectMask) | suspect;
  if (ctx->state == kDecoding && br.PastDataEnd(ctx)) [[unlikely]] {
    // The last row's codes reached past the end of the data: it was cut.
    ctx->state = kExhausted;
    Warn(ctx);
  }
  ctx->endOfBlock = ended;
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

#undef QFX_RECORD
#undef QFX_TAKE
}

} // namespace qffaxu

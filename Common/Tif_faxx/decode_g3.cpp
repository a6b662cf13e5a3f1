// DecodeGroup3Rows: one-dimensional Group 3 rows framed by end-of-line codes
// (formats 66, 67, 117) or without them: byte aligned (162), back to back
// (163), or after a tag bit of their own (164, and byte aligned 165).  Two-
// dimensional rows of formats 67, 117, 164 and 165 are handed to the two-
// dimensional decoder.  Damage never fails the call: a code position that starts with
// eight zero bits is read as an end-of-line code, which closes the row in
// progress and resynchronises the stream.
#include "bit_input.h"
#include "code_tables.h"
#include "decoders.h"
#include "row_builder.h"
#include "run_records.h"

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
#include <utility>

namespace qffaxu {
namespace {

// The black terminating code for a run of 0, as the top ten stream bits.
constexpr uint32_t kBlackZeroTop10 = 0x037; // 0000110111
constexpr uint32_t kBlackZeroBits = 10;

// Short runs of both colours, as on dithered pages, take one look-up per pair.
constexpr const RunPairTable &kRunPairs = kWhiteBlackPairs;
// 0111 (white 2) then 11 (black 2); 00110101 (white 0) then 010 (black 1);
// white 0 then black 0 does not fit.
static_assert(kRunPairs[0b011111000000] == (6 << 12 | 2 << 6 | 2));
static_assert(kRunPairs[0b001101010100] == (11 << 12 | 1 << 6 | 0));
static_assert(kRunPairs[0b001101010000] == 0);

// The codes of a white row (BlankRowCode); `length` is kNoBlankCode for
// widths that take more than one make-up code.
constexpr int32_t kNoBlankCode = 64; // more bits than the accumulator ever holds

constexpr BlankRowCode BlankRowCodeFor(uint32_t width) {
  const CodeWord term = kWhiteTerminating[width & 63u];
  const uint32_t makeups = width >> 6;
  if (makeups == 0)
    return {term.code, term.length, 0, 0, width};
  if (makeups > std::size(kWhiteMakeup) + std::size(kExtendedMakeup))
    return {0, kNoBlankCode, 0, 0, width};
  const CodeWord makeup = makeups <= std::size(kWhiteMakeup)
                              ? kWhiteMakeup[makeups - 1]
                              : kExtendedMakeup[makeups - 1 - std::size(kWhiteMakeup)];
  return {uint32_t(makeup.code) << term.length | term.code, makeup.length + term.length,
          makeup.length, makeup.run, width};
}

// The white row codes of the context's width, built once for each width.
BlankRowCode BlankRowCodeOf(DecoderContext *ctx) {
  if (ctx->blank.width != ctx->width) [[unlikely]]
    ctx->blank = BlankRowCodeFor(ctx->width);
  return ctx->blank;
}
// 1728 pixels: 010011011 (make-up 1728) then 00110101 (white 0).
static_assert(BlankRowCodeFor(1728).code == 0b01001101100110101 &&
              BlankRowCodeFor(1728).length == 17 && BlankRowCodeFor(1728).makeupRun == 1728);
static_assert(BlankRowCodeFor(2560 + 63).length == 12 + 8 &&
              BlankRowCodeFor(2560 + 64).length == kNoBlankCode);
static_assert(BlankRowCodeFor(5).length == 4 && BlankRowCodeFor(5).makeupLength == 0);

// The end of a call after a complete row: a row whose codes reached past the
// end of the data was cut short, however its last codes came out.
void EndCall(DecoderContext *ctx, const BitReader &br) {
  if (br.PastDataEnd(ctx)) [[unlikely]] {
    ctx->state = kExhausted;
    Warn(ctx);
  }
  br.Store(ctx);
}

// The reference row of a two-dimensional row is white: its list holds only
// the closing zeros.
inline bool WhiteReference(const DecoderContext *ctx) { return ctx->refChanges[0] == 0; }

// How a Group 3 format frames its rows.
struct Group3Framing {
  int32_t format;
  bool framed;  // every row ends at an end-of-line code
  bool aligned; // every row starts on a byte boundary
  bool leadTag; // every row starts with its tag bit
  bool tagged;  // end-of-line codes carry a tag bit
};

// A row that breaks off at an end-of-line code after at most this many 0
// bits may have been cut by damage that only looks like the code (a few zero
// bytes inside the row); longer runs of zeros are taken to have swallowed the
// row's own code, and what follows them to be the next row.
constexpr uint32_t kCutZeros = 100;

// In format 67, whether the pattern of one- and two-dimensional rows so far
// puts a one-dimensional row next.
inline bool OneDimDue(const DecoderContext *ctx) {
  return ctx->period > 1 && ctx->sinceOneDim + 1 == ctx->period;
}

// After the tag bit of an end-of-line code: when the rest of a two-
// dimensional row had been skipped up to this code as damage, and the tag
// bit breaks the rows' pattern of one- and two-dimensional rows (while the
// skipped row's own tag bit fitted it), the damage had swallowed the skipped
// row's own code, and a whole row went with the skip.
[[gnu::always_inline]] inline bool RowLostAfterSkip(DecoderContext *ctx, bool oneDim) {
  if (!ctx->skipped) [[likely]]
    return false;
  ctx->skipped = false;
  return ctx->tagTrusted && OneDimDue(ctx) != oneDim;
}

// How a row that an end-of-line code ended early broke off (`atEol`; the
// other fields are set, and read, only with it).
struct RowCut {
  bool atEol = false;
  bool soundEol;   // the code stood at a code position (no damage skipped to it)
  bool mayBeFalse; // so few zeros that they may be damage inside the row
  uint32_t left;   // the pixels the row still lacked
};

// Takes the end-of-line code (or the damage that starts like one) that ends
// a row early, with `tagged` its tag bit, and warns; `left` is the pixels
// the row still lacked.  Fills in `cut`; false when the input ran out.
[[gnu::cold, gnu::noinline]] bool TakeCuttingEol(BitReader &br, DecoderContext *ctx,
                                                 const Group3Framing &f, int32_t left, bool &oneDim,
                                                 RowCut &cut) {
  // The code's zeros (a long run is taken 16 bits at a time, keeping enough
  // of it for the code).
  uint32_t zeros = 0;
  if (f.framed && (br.Acc() >> 21) == 0) {
    // Only bits the reader holds are looked at (16 + spare of them), so the
    // count does not depend on where the input's portions end.
    while ((br.Acc() >> 20) == 0) {
      const int32_t n = br.spare >= 12 && (br.Acc() >> 4) == 0 ? 16 : 1;
      if (!br.Take(ctx, n))
        return false;
      zeros += uint32_t(n);
    }
    zeros += 11;
  }
  const EolEnd end = TakeEol(br, ctx, f.framed, f.tagged, oneDim);
  if (end == EolEnd::kExhausted)
    return false;
  Warn(ctx);
  cut.atEol = true;
  cut.soundEol = end == EolEnd::kTaken;
  cut.mayBeFalse = f.framed && cut.soundEol && zeros <= kCutZeros && left > 0;
  cut.left = uint32_t(std::max(left, 0));
  return true;
}

// Gives the reference row again (at most `cap` of its changes) as the next
// row, in place of a row that damage lost.
void EmitRowAbove(DecoderContext *ctx, RecordSink &sink, uint32_t cap) {
  RowBuilder row(ctx->codeChanges, cap, ctx->width);
  for (const uint32_t *above = ctx->refChanges; *above != 0 && row.Count() < cap; ++above)
    *row.cur++ = *above;
  CloseRow(ctx, sink, row, ctx->width);
}

// After a white run that reaches the edge: with end-of-line codes, the black
// code for a run of 0 that may follow belongs to the row; without them it is
// left to the next row.
[[gnu::always_inline]] inline RowEnd AfterWhiteEdge(BitReader &br, DecoderContext *ctx,
                                                    RowBuilder &row, bool framed) {
  if ((br.Acc() >> 22) == kBlackZeroTop10 && framed) {
    if (!br.Take(ctx, kBlackZeroBits)) [[unlikely]]
      return RowEnd::kExhausted;
    if (!row.AddRun(row.a0))
      return RowEnd::kCapped;
  }
  return RowEnd::kComplete;
}

// The runs of a one-dimensional row, white first, from the changes already
// in `row` on.  kNoCode: no run code where one was due (an end-of-line code,
// or damage that starts like one).
[[gnu::always_inline]] inline RowEnd ReadOneDimRow(BitReader &br, DecoderContext *ctx,
                                                   RowBuilder &row, bool framed) {
  for (;;) {
    // Pairs that neither end the row nor reach the row's entry limit, nor
    // would need the input refilled, go in one step; anything else goes code
    // by code.
    for (;;) {
      const uint32_t pair = kRunPairs[br.Acc() >> (32 - kPairBits)];
      const int32_t length = int32_t(pair >> 12);
      const int32_t whiteRun = int32_t(pair & 63u);
      if (pair == 0 || row.a0 - whiteRun <= 0 || row.end - row.cur < 2 ||
          (length >= br.spare && br.pos > br.threshold))
        break;
      row.a0 -= whiteRun;
      *row.cur++ = uint32_t(row.a0);
      row.a0 -= int32_t((pair >> 6) & 63u);
      *row.cur++ = uint32_t(row.a0);
      if (!br.Take(ctx, length)) [[unlikely]]
        return RowEnd::kExhausted;
      if (row.a0 <= 0)
        return RowEnd::kComplete;
    }
    switch (ReadWhiteRun(br, ctx, row.a0)) {
    case RunEnd::kComplete:
      break;
    case RunEnd::kNoCode:
      return RowEnd::kNoCode;
    case RunEnd::kExhausted:
      return RowEnd::kExhausted;
    }
    if (!row.AddRun(row.a0))
      return RowEnd::kCapped;
    if (row.a0 <= 0)
      return AfterWhiteEdge(br, ctx, row, framed);
    switch (ReadBlackRun(br, ctx, row.a0)) {
    case RunEnd::kComplete:
      break;
    case RunEnd::kNoCode:
      if (framed)
        return RowEnd::kNoCode;
      // No code where rows have no end-of-line codes: the row is damaged,
      // and its rest is black.
      Warn(ctx);
      if (!row.AddRun(0))
        return RowEnd::kCapped;
      row.a0 = 0;
      return RowEnd::kComplete;
    case RunEnd::kExhausted:
      return RowEnd::kExhausted;
    }
    if (!row.AddRun(row.a0))
      return RowEnd::kCapped;
    if (row.a0 <= 0)
      return RowEnd::kComplete;
  }
}

// One Group 3 row with what stands in front of it: its tag bit, end-of-line
// codes (counted in `eols`), then its runs.  Fill bits and damage starting
// with eight zeros are absorbed; eight to ten 0 bits inside a row make the
// rest of the row damage.  A code that ends a row early fills in `cut`.
// kTwoDim: the row is two-dimensional, and nothing of it is taken; kRowLost:
// the tag bit after a skipped two-dimensional row shows that the skip took a
// whole row too, and nothing of this row is taken.
[[gnu::always_inline]] inline RowEnd ReadGroup3Row(BitReader &br, DecoderContext *ctx,
                                                   RowBuilder &row, const Group3Framing &f,
                                                   const BlankRowCode &blank, bool &oneDim,
                                                   int32_t &eols, RowCut &cut) {
  bool eolDue = false;
  if (f.leadTag) {
    // The row's tag bit; eight 0 bits are an end-of-line code (those that
    // close the page), with its own tag bit.
    if ((br.Acc() >> 24) == 0) {
      eolDue = true;
    } else {
      oneDim = (br.Acc() >> 31) != 0;
      if (!br.Take(ctx, 1)) [[unlikely]]
        return RowEnd::kExhausted;
    }
  }
  for (;;) {
    if (!eolDue) {
      if (!oneDim) {
        if (f.format == QFX_FORMAT_G3_2D && (br.Acc() >> 24) == 0) {
          // No mode code starts with eight 0 bits: this is an end-of-line
          // code whose first 0 was taken as a tag bit, as in end-of-line
          // codes that close a page without tag bits.  No row starts here.
          oneDim = true;
          continue;
        }
        return RowEnd::kTwoDim;
      }
      if ((br.Acc() >> 20) == 1u) {
        // An end-of-line code without fill bits in front of the row, the
        // commonest thing there: its twelve bits and the tag bit taken at
        // once, as TakeEol would take them (measured: the general reader
        // costs a white page of format 66 about 6% more instructions).
        ++eols;
        if (!br.Take(ctx, 12)) [[unlikely]]
          return RowEnd::kExhausted;
        if (f.tagged) {
          oneDim = (br.Acc() >> 31) != 0;
          ctx->suspectRows = 0;
          if (!br.Take(ctx, 1)) [[unlikely]]
            return RowEnd::kExhausted;
          if (RowLostAfterSkip(ctx, oneDim)) [[unlikely]]
            return RowEnd::kRowLost;
        }
        continue;
      }
      RowEnd end;
      if (blank.length <= 16 + std::min(br.spare, 16) &&
          (br.Acc() >> (32 - blank.length)) == blank.code) {
        // A white row, the commonest row of a page: its codes in one test,
        // taken as the run reader would take them.
        row.a0 -= blank.makeupRun;
        if (!br.Take(ctx, blank.makeupLength)) [[unlikely]]
          return RowEnd::kExhausted;
        row.a0 = 0;
        if (!br.Take(ctx, blank.length - blank.makeupLength)) [[unlikely]]
          return RowEnd::kExhausted;
        *row.cur++ = 0;
        end = AfterWhiteEdge(br, ctx, row, f.framed);
      } else {
        end = ReadOneDimRow(br, ctx, row, f.framed);
      }
      if (end != RowEnd::kNoCode)
        return end;
    }
    eolDue = false;
    if (!row.Empty()) {
      // The code ended the row early: the colour being decoded reaches the
      // edge.  The bit state goes to the cold function through a copy, so
      // that it stays in registers here.
      BitReader taken = br;
      const bool more = TakeCuttingEol(taken, ctx, f, row.a0, oneDim, cut);
      br = taken;
      if (!more) [[unlikely]]
        return RowEnd::kExhausted;
      if (!row.AddRun(0))
        return RowEnd::kCapped;
      row.a0 = 0;
      return RowEnd::kComplete;
    }
    // (Exhausted input inside a row warns on its own.)
    switch (TakeEol(br, ctx, false, f.tagged, oneDim)) {
    case EolEnd::kTaken:
      break;
    case EolEnd::kTakenAfterDamage:
      Warn(ctx);
      break;
    case EolEnd::kExhausted:
      return RowEnd::kExhausted;
    }
    // The code stood in front of the row: start it again at the full width,
    // also when make-up codes had been taken before it.
    ++eols;
    row.a0 = int32_t(ctx->width);
    if (f.tagged && RowLostAfterSkip(ctx, oneDim)) [[unlikely]]
      return RowEnd::kRowLost;
  }
}

// The bits of a white row as the row loop meets them where rows carry no
// tag bit: the end-of-line code in front of it (where rows have them), then
// the white row's codes, and with end-of-line codes the eight 0 bits that
// start the next one.  `taken` is 0 where such a row does not fit the test.
struct WhiteRowBits {
  uint64_t bits; // the `tested` bits, right aligned
  int32_t tested;
  int32_t taken; // the bits a row takes (before a byte-aligned row's fill)
};

WhiteRowBits WhiteRowBitsFor(const Group3Framing &f, const BlankRowCode &blank) {
  if (f.tagged || f.leadTag || blank.length > 20)
    return {0, 64, 0};
  if (!f.framed)
    return {blank.code, blank.length, blank.length};
  const int32_t taken = 12 + blank.length;
  return {(uint64_t(1) << blank.length | blank.code) << 8, taken + 8, taken};
}

// Consecutive white rows whose bits `w` describes, each taken and closed as
// the row loop would take and close it, while the reader holds their bits
// without a refill that could meet the end of the input; returns the rows
// written, at most `rows`, stopping where the sink has no room for another.
// Out of line, so that the loop keeps its registers for other rows.
[[gnu::noinline]] int32_t TakeWhiteRows(BitReader &br, DecoderContext *ctx, RecordSink &sink,
                                        const WhiteRowBits &w, bool aligned, int32_t rows) {
  // A row taken from at most this many spare bits would refill.
  const int32_t need = w.taken + (aligned ? 7 : 0);
  int32_t written = 0;
  for (;;) {
    // Groups read ahead: Store gives back what a row does not use, so the
    // stored state is the same as without them.
    if (!br.HoldMoreThan(need))
      return written;
    if ((br.bits >> (64 - w.tested)) != w.bits)
      return written;
    const int32_t taken = aligned ? w.taken + ((br.spare - w.taken) & 7) : w.taken;
    br.bits <<= taken;
    br.spare -= taken;
    RowBuilder row(ctx->codeChanges, 0, ctx->width);
    row.a0 = 0;
    *row.cur++ = 0;
    CloseRow(ctx, sink, row, ctx->width);
    if (++written == rows || !sink.RoomForRow(ctx->width))
      return written;
  }
}

// A two-dimensional row of formats 67, 117, 164 and 165, through the two-
// dimensional decoder, into `sink`; returns the rows written.  `cap` is the
// room of a row's list.
int32_t HandOffRow(DecoderContext *ctx, RecordSink &sink, BitReader br, int32_t rows,
                   const Group3Framing &f, bool oneDim, uint32_t cap) {
  if (f.format == QFX_FORMAT_G3_2D && (br.Acc() & 0x80000000u) && WhiteReference(ctx) &&
      ctx->state == kDecoding && (br.spare > 1 || br.pos <= br.threshold)) {
    // A white row below a white row is one V0 code: the row is delivered as
    // the two-dimensional decoder would deliver it, without the call.  The
    // take needs no new input, so it cannot fail.
    RowBuilder row(ctx->codeChanges, 0, ctx->width);
    CloseRow(ctx, sink, row, ctx->width);
    br.Take(ctx, 1);
    (void)SkipRestOfRow(br, ctx); // codes instead of the end-of-line code after it
    br.Store(ctx);
    ctx->nextRowOneDim = true;
    ++ctx->sinceOneDim;
    return 1;
  }
  if (f.format == QFX_FORMAT_G3_2D) {
    ctx->tagTrusted = !OneDimDue(ctx);
  }
  br.Store(ctx);
  ctx->nextRowOneDim = oneDim;
  if (f.format == QFX_FORMAT_G3_2D_ONCE) {
    // Once two-dimensional, this format stays so: the decoder reads on
    // whatever tag bits it meets, and so does the next call, so that the rows
    // do not depend on how the caller batches them.
    const int32_t got = DecodeTwoDimRowsInto(ctx, sink, rows);
    ctx->nextRowOneDim = false;
    return got;
  }
  if (!f.leadTag) {
    ctx->nextRowOneDim = true;
    ctx->rowTookEol = false;
  }
  int32_t got = DecodeTwoDimRowsInto(ctx, sink, 1);
  if (f.leadTag) {
    if (f.aligned && ctx->state == kDecoding) {
      // On to the byte boundary of the next row; data that end here end
      // after a whole row, which the next row's start meets again.
      br.Load(ctx);
      (void)br.Take(ctx, br.spare & 7);
      br.Store(ctx);
    }
  } else if (!ctx->rowTookEol) {
    ctx->nextRowOneDim = true;
    // The row did not end at an end-of-line code of its own, so one must
    // follow it; codes that go on instead are the rest of a damaged row.
    if (ctx->state == kDecoding) {
      br.Load(ctx);
      (void)SkipRestOfRow(br, ctx);
      br.Store(ctx);
    }
  }
  if (got == 0) {
    // A code that the two-dimensional decoder cannot take: the row is lost,
    // and repeats the row above; the rows after it come from the next
    // end-of-line code on.
    Warn(ctx);
    EmitRowAbove(ctx, sink, cap);
    got = 1;
  }
  ctx->sinceOneDim += uint32_t(got);
  return got;
}

} // namespace

int32_t DecodeGroup3Rows(DecoderContext *ctx, RecordSink sink, int32_t rows) {
  if (rows <= 0)
    return 0;
  if (ctx->state != kDecoding) {
    if (ctx->state != kEnded)
      Warn(ctx);
    return sink.BlankRows(ctx->width, rows);
  }

  const int32_t format = ctx->format;
  const bool leadTag = RowsTagged(format);
  // End-of-line codes carry a tag bit (in the tagged layouts only those that
  // close the page).
  const Group3Framing f{format, HasEolCodes(format), RowsByteAligned(format), leadTag,
                        format == QFX_FORMAT_G3_2D || format == QFX_FORMAT_G3_2D_ONCE || leadTag};

  BitReader br;
  br.Load(ctx);
  bool oneDim = ctx->nextRowOneDim;
  int32_t written = 0;
  BlankRowCode blank = BlankRowCodeOf(ctx);
  // The last row broke off at what may be a false end-of-line code (a copy
  // of the context's field, which changes with it).
  bool afterCut = ctx->afterCut;
  WhiteRowBits white = WhiteRowBitsFor(f, blank);

  for (;;) {
    RowCut cut;       // an end-of-line code closed the row early
    int32_t eols = 0; // end-of-line codes in front of the row
    // A row keeps at most `cap` entries inside the row, plus its closing
    // entries at or past the edge, so its record always fits in width + 3
    // units; a row that asks for more is closed there.
    const uint32_t cap = std::min(ctx->width, ctx->listEntries - 5);
    RowBuilder row(ctx->codeChanges, cap, ctx->width);
    RowEnd end = ReadGroup3Row(br, ctx, row, f, blank, oneDim, eols, cut);
    if (end == RowEnd::kRowLost) {
      // The row damage swallowed is the row above again; it takes the place
      // the pattern gives the row that was due.
      EmitRowAbove(ctx, sink, cap);
      ctx->sinceOneDim = OneDimDue(ctx) ? 0 : ctx->sinceOneDim + 1;
      if (++written == rows || !sink.RoomForRow(ctx->width)) {
        br.Store(ctx);
        ctx->nextRowOneDim = oneDim;
        return written;
      }
      continue;
    }
    if (end == RowEnd::kTwoDim) {
      if (afterCut) [[unlikely]]
        afterCut = ctx->afterCut = false;
      // A call ends with the row it hands over, unless the load leaves the
      // batching free: then it goes on as the next call would.
      written += HandOffRow(ctx, sink, br, rows - written, f, oneDim, cap);
      if (!ctx->batchesFree || format == QFX_FORMAT_G3_2D_ONCE || written >= rows ||
          !sink.RoomForRow(ctx->width))
        return written;
      if (ctx->state != kDecoding) {
        if (ctx->state != kEnded)
          Warn(ctx);
        return written + sink.BlankRows(ctx->width, rows - written);
      }
      br.Load(ctx);
      oneDim = ctx->nextRowOneDim;
      blank = BlankRowCodeOf(ctx);
      if (!f.tagged) // (rows with tag bits have none)
        white = WhiteRowBitsFor(f, blank);
      continue;
    }
    if (end == RowEnd::kCapped) {
      Warn(ctx);
      row.a0 = 0;
      end = RowEnd::kComplete;
    }
    if (end == RowEnd::kComplete && f.aligned) {
      const int32_t skip = br.spare & 7;
      if (skip && !br.Take(ctx, skip)) [[unlikely]]
        end = RowEnd::kExhausted;
    }
    if (end == RowEnd::kExhausted) {
      // The input ended inside a row.  A row that was already complete keeps
      // the state at 0; the next call meets the end again at a row start.
      // Data that end after the end-of-line codes that close a page (two or
      // more in front of a row, and at most codes that store no change after
      // them) are whole.
      ctx->endedBeforeRow = row.Empty() && (eols >= 2 || row.a0 == int32_t(ctx->width));
      if (row.Empty() && eols >= 2) {
        ctx->state = kEnded;
      } else if (row.a0 != 0 || ctx->width == 0) {
        ctx->state = kExhausted;
        Warn(ctx);
      }
      CloseRow(ctx, sink, row, ctx->width);
      br.Store(ctx);
      ctx->nextRowOneDim = oneDim;
      return written + 1;
    }

    uint32_t width = ctx->width;
    if (row.a0 < 0) {
      // Runs past the edge: a small overrun widens the image up to the next
      // multiple of 8, keeping the row's runs as decoded (rows of a page whose
      // width was given short of its coded width); a larger one is damage, cut
      // at the edge by the record.
      const uint32_t d = uint32_t(-int64_t(row.a0));
      const uint32_t limit = (width + 7u) & ~7u;
      if (uint64_t(width) + d <= limit) {
        for (uint32_t *p = row.start; p != row.cur; ++p)
          *p += d;
        width += d;
        ctx->width = width;
        blank = BlankRowCodeOf(ctx);
        white = WhiteRowBitsFor(f, blank);
      } else {
        Warn(ctx);
      }
    }
    if (afterCut || cut.atEol) [[unlikely]] {
      // A row that broke off at an end-of-line code after few zeros may have
      // been cut by damage that looks like the code (zero bytes inside it):
      // the codes up to the next code are then its rest.  One-dimensional
      // codes that break off in turn at a code of their own, short of what
      // the cut row lacked, are taken to be that rest, and give no row, so
      // the rows after them keep their places.
      const bool rest =
          afterCut && cut.atEol && cut.soundEol && ctx->width - cut.left <= ctx->cutLeft;
      afterCut = ctx->afterCut = cut.atEol && cut.mayBeFalse && !rest;
      if (afterCut)
        ctx->cutLeft = cut.left;
      if (rest)
        continue;
    }
    bool more = true;
    if (!cut.atEol && f.framed && (br.Acc() >> 24) != 0) [[unlikely]] {
      // Codes go on past a complete row.  Runs of length 0 there are harmless
      // (some coders write one after a row that ends black); anything else
      // means the row was damaged.  Whatever lies before the next end-of-line
      // code belongs to it, so the rows after it keep their places.
      more = TakeZeroRuns(br, ctx);
      if (!more)
        ctx->state = kExhausted;
      else
        more = SkipRestOfRow(br, ctx);
    }
    if (format == QFX_FORMAT_G3_2D) {
      // The pattern of one- and two-dimensional rows, for damage recovery.
      ctx->period = ctx->sinceOneDim + 1;
      ctx->sinceOneDim = 0;
    }
    CloseRow(ctx, sink, row, width);
    ++written;
    if (!more) [[unlikely]] {
      br.Store(ctx);
      ctx->nextRowOneDim = oneDim;
      return written;
    }
    if (white.taken != 0 && (br.bits >> (64 - white.tested)) == white.bits && oneDim && !afterCut &&
        written != rows && sink.RoomForRow(width)) [[unlikely]] {
      // White rows after a one-dimensional row, the commonest rows of a page,
      // in a loop of their own.
      BitReader taken = br;
      RecordSink into = sink;
      written += TakeWhiteRows(taken, ctx, into, white, f.aligned, rows - written);
      br = taken;
      sink = into;
    }
    if (written == rows || !sink.RoomForRow(width)) {
      EndCall(ctx, br);
      ctx->nextRowOneDim = oneDim;
      return written;
    }
  }
}

} // namespace qffaxu

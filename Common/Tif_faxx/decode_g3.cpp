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
#include "run_records.h"

#include <array>
#include <bit>
#include <iterator>
#include <utility>

namespace qffaxu {
namespace {

// The black terminating code for a run of 0, as the top ten stream bits.
constexpr uint32_t kBlackZeroTop10 = 0x037; // 0000110111
constexpr uint32_t kBlackZeroBits = 10;
void Warn(DecoderContext *ctx) {
  if (ctx->owner)
    ctx->owner->loadWarning = QFX_WARN_DAMAGED;
}

// Short runs of both colours, as on dithered pages, take one look-up per pair.
constexpr const RunPairTable &kRunPairs = kWhiteBlackPairs;
// 0111 (white 2) then 11 (black 2); 00110101 (white 0) then 010 (black 1);
// white 0 then black 0 does not fit.
static_assert(kRunPairs[0b011111000000] == (6 << 12 | 2 << 6 | 2));
static_assert(kRunPairs[0b001101010100] == (11 << 12 | 1 << 6 | 0));
static_assert(kRunPairs[0b001101010000] == 0);

// The codes of a white row: the make-up code of the row's width (if it has
// one) and its terminating code, left-aligned in `length` bits (`length` is
// kNoBlankCode for widths that take more than one make-up code).
struct BlankRowCode {
  uint32_t code;
  int32_t length;
  int32_t makeupLength;
  int32_t makeupRun;
};
constexpr int32_t kNoBlankCode = 64; // more bits than the accumulator ever holds

constexpr BlankRowCode BlankRowCodeFor(uint32_t width) {
  const CodeWord term = kWhiteTerminating[width & 63u];
  const uint32_t makeups = width >> 6;
  if (makeups == 0)
    return {term.code, term.length, 0, 0};
  if (makeups > std::size(kWhiteMakeup) + std::size(kExtendedMakeup))
    return {0, kNoBlankCode, 0, 0};
  const CodeWord makeup = makeups <= std::size(kWhiteMakeup)
                              ? kWhiteMakeup[makeups - 1]
                              : kExtendedMakeup[makeups - 1 - std::size(kWhiteMakeup)];
  return {uint32_t(makeup.code) << term.length | term.code, makeup.length + term.length,
          makeup.length, makeup.run};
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
  const bool framed = HasEolCodes(format);
  const bool aligned = RowsByteAligned(format);
  const bool leadTag = RowsTagged(format);
  // End-of-line codes carry a tag bit (in the tagged layouts only those that
  // close the page).
  const bool tagged = format == QFX_FORMAT_G3_2D || format == QFX_FORMAT_G3_2D_ONCE || leadTag;

  BitReader br;
  br.Load(ctx);
  uint32_t mode = ctx->rowMode;

  int32_t written = 0;
  BlankRowCode blank = BlankRowCodeFor(ctx->width);

  uint32_t *list = nullptr;
  uint32_t n = 0;   // entries stored in the row
  uint32_t cap = 0; // entries a row may store before it is closed
  int32_t remaining = 0;
  bool atEol = false; // the row was closed by an end-of-line code
  int32_t eols = 0;   // end-of-line codes in front of the row

  // Stores one change entry.  A row keeps at most `cap` entries inside the
  // row, plus its closing entries at or past the edge, so its record always
  // fits in width + 3 units; a row that asks for more is closed there.
#define G3_STORE(v)                                                                                \
  do {                                                                                             \
    const int32_t v_ = (v);                                                                        \
    if (n >= cap) [[unlikely]] {                                                                   \
      if (v_ > 0 || n >= cap + 2)                                                                  \
        goto overfull;                                                                             \
    }                                                                                              \
    list[n++] = uint32_t(v_);                                                                      \
  } while (0)

next_row:
  atEol = false;
  eols = 0;
  remaining = int32_t(ctx->width);
  list = ctx->codeChanges;
  n = 0;
  cap = ctx->width;
  if (cap > ctx->listEntries - 5)
    cap = ctx->listEntries - 5;
  if (leadTag) {
    // The row's tag bit; eight 0 bits are an end-of-line code (those that
    // close the page), with its own tag bit.
    if ((br.Acc() >> 24) == 0)
      goto eol;
    mode = (mode & ~kRowModeOneDim) | (br.Acc() & kRowModeOneDim);
    if (!br.Take(ctx, 1)) [[unlikely]]
      goto exhausted;
  }

row_start:
  if (!(mode & kRowModeOneDim))
    goto hand_off;
  if ((br.Acc() >> 20) == 1u) {
    // An end-of-line code without fill bits in front of the row, taken as the
    // end-of-line reader would take it.
    ++eols;
    if (!br.Take(ctx, 12)) [[unlikely]]
      goto exhausted;
    if (tagged) {
      mode = br.Acc() & kRowModeOneDim;
      if (!br.Take(ctx, 1)) [[unlikely]]
        goto exhausted;
    }
    goto row_start;
  }
  if (blank.length <= 16 + std::min(br.spare, 16) &&
      (br.Acc() >> (32 - blank.length)) == blank.code) {
    // A white row, the commonest row of a page: its codes in one test, taken
    // as the run reader would take them.
    remaining -= blank.makeupRun;
    if (!br.Take(ctx, blank.makeupLength)) [[unlikely]]
      goto exhausted;
    remaining = 0;
    if (!br.Take(ctx, blank.length - blank.makeupLength)) [[unlikely]]
      goto exhausted;
    list[n++] = 0;
    goto white_reaches_edge;
  }

white_run:
  // Pairs that neither end the row nor reach the row's entry limit, nor would
  // need the input refilled, go in one step; anything else goes code by code.
  for (;;) {
    const uint32_t pair = kRunPairs[br.Acc() >> (32 - kPairBits)];
    const int32_t length = int32_t(pair >> 12);
    const int32_t whiteRun = int32_t(pair & 63u);
    if (pair == 0 || remaining - whiteRun <= 0 || n + 2 > cap ||
        (length >= br.spare && br.pos > br.threshold))
      break;
    remaining -= whiteRun;
    list[n++] = uint32_t(remaining);
    remaining -= int32_t((pair >> 6) & 63u);
    list[n++] = uint32_t(remaining);
    if (!br.Take(ctx, length)) [[unlikely]]
      goto exhausted;
    if (remaining <= 0)
      goto row_end;
  }
  switch (ReadWhiteRun(br, ctx, remaining)) {
  case RunEnd::kComplete:
    break;
  case RunEnd::kNoCode:
    goto eol;
  case RunEnd::kExhausted:
    goto exhausted;
  }
  G3_STORE(remaining);
white_reaches_edge:
  if (remaining <= 0) {
    // A white run that completes the row may be followed by the black code
    // for a run of 0; without end-of-line codes it is left to the next row.
    if ((br.Acc() >> 22) == kBlackZeroTop10 && framed) {
      if (!br.Take(ctx, kBlackZeroBits)) [[unlikely]]
        goto exhausted;
      G3_STORE(remaining);
    }
    goto row_end;
  }
  switch (ReadBlackRun(br, ctx, remaining)) {
  case RunEnd::kComplete:
    break;
  case RunEnd::kNoCode:
    if (framed)
      goto eol;
    // No code where rows have no end-of-line codes: the row is damaged, and
    // its rest is black.
    Warn(ctx);
    G3_STORE(0);
    remaining = 0;
    goto row_end;
  case RunEnd::kExhausted:
    goto exhausted;
  }
  G3_STORE(remaining);
  if (remaining <= 0)
    goto row_end;
  goto white_run;

eol:
  // Fill bits and damage starting with eight zeros are absorbed; eight to
  // ten 0 bits inside a row make the rest of the row damage.  (Exhausted
  // input inside a row warns on its own.)
  switch (TakeEol(br, ctx, n != 0 && framed, tagged, mode)) {
  case EolEnd::kTaken:
    break;
  case EolEnd::kTakenAfterDamage:
    Warn(ctx);
    break;
  case EolEnd::kExhausted:
    goto exhausted;
  }
  if (n == 0) {
    // The code stood in front of the row: start it again at the full width,
    // also when make-up codes had been taken before it.
    ++eols;
    remaining = int32_t(ctx->width);
    goto row_start;
  }
  // The code ended the row early: the colour being decoded reaches the edge.
  Warn(ctx);
  G3_STORE(0);
  remaining = 0;
  atEol = true;
  goto row_end;

overfull:
  Warn(ctx);
  remaining = 0;

row_end : {
  if (aligned) {
    const int32_t skip = br.spare & 7;
    if (skip && !br.Take(ctx, skip)) [[unlikely]]
      goto exhausted;
  }
  uint32_t width = ctx->width;
  if (remaining < 0) {
    // Runs past the edge: a small overrun widens the image up to the next
    // multiple of 8, keeping the row's runs as decoded (rows of a page whose
    // width was given short of its coded width); a larger one is damage, cut
    // at the edge by the record.
    const uint32_t d = uint32_t(-int64_t(remaining));
    const uint32_t limit = (width + 7u) & ~7u;
    if (uint64_t(width) + d <= limit) {
      for (uint32_t i = 0; i < n; ++i)
        list[i] += d;
      width += d;
      ctx->width = width;
      blank = BlankRowCodeFor(width);
    } else {
      Warn(ctx);
    }
  }
  list[n] = list[n + 1] = list[n + 2] = 0;
  sink.Emit(list, width);
  std::swap(ctx->refChanges, ctx->codeChanges);
  ++written;
  if (!atEol && framed && (br.Acc() >> 24) != 0) [[unlikely]] {
    // Codes go on past a complete row.  Runs of length 0 there are harmless
    // (some coders write one after a row that ends black); anything else
    // means the row was damaged.  Whatever lies before the next end-of-line
    // code belongs to it, so the rows after it keep their places.
    if (!TakeZeroRuns(br, ctx) || ((br.Acc() >> 24) != 0 && (Warn(ctx), !SkipToEol(br, ctx))))
        [[unlikely]] {
      ctx->state = kExhausted;
      br.Store(ctx);
      ctx->rowMode = mode;
      return written;
    }
  }
  if (written == rows || !sink.RoomForRow(width)) {
    EndCall(ctx, br);
    ctx->rowMode = mode;
    return written;
  }
  goto next_row;
}

hand_off : {
  if (format == QFX_FORMAT_G3_2D && (br.Acc() >> 24) == 0) {
    // No mode code starts with eight 0 bits: this is an end-of-line code
    // whose first 0 was taken as a tag bit, as in end-of-line codes that
    // close a page without tag bits.  No row starts here.
    mode = kRowModeOneDim;
    goto row_start;
  }
  if (format == QFX_FORMAT_G3_2D && (br.Acc() & 0x80000000u) && WhiteReference(ctx) &&
      ctx->state == kDecoding && (br.spare > 1 || br.pos <= br.threshold)) {
    // A white row below a white row is one V0 code: the row is delivered as
    // the two-dimensional decoder would deliver it, without the call.  The
    // take needs no new input, so it cannot fail.
    uint32_t *row = ctx->codeChanges;
    row[0] = row[1] = row[2] = 0;
    sink.Emit(row, ctx->width);
    std::swap(ctx->refChanges, ctx->codeChanges);
    br.Take(ctx, 1);
    ++written;
    mode = kRowModeOneDim;
    if ((br.Acc() >> 24) != 0) {
      // Codes instead of the end-of-line code after the row (see below).
      Warn(ctx);
      if (!SkipToEol(br, ctx))
        ctx->state = kExhausted;
    }
    br.Store(ctx);
    ctx->rowMode = mode;
    return written;
  }
  br.Store(ctx);
  int32_t got;
  if (format == QFX_FORMAT_G3_2D_ONCE) {
    // Once two-dimensional, this format stays so: the decoder reads on
    // whatever tag bits it meets, and so does the next call, so that the rows
    // do not depend on how the caller batches them.
    ctx->rowMode = mode;
    got = DecodeTwoDimRows(ctx, sink, rows - written);
    ctx->rowMode &= ~kRowModeOneDim;
  } else {
    ctx->rowMode = leadTag ? mode : kHandOffMode;
    got = DecodeTwoDimRows(ctx, sink, 1);
    if (leadTag) {
      if (aligned && ctx->state == kDecoding) {
        // On to the byte boundary of the next row; data that end here end
        // after a whole row, which the next row's start meets again.
        br.Load(ctx);
        (void)br.Take(ctx, br.spare & 7);
        br.Store(ctx);
      }
    } else if (ctx->rowMode == kHandOffMode) {
      ctx->rowMode = kRowModeOneDim;
      // The row did not end at an end-of-line code of its own, so one must
      // follow it; codes that go on instead are the rest of a damaged row.
      br.Load(ctx);
      if (ctx->state == kDecoding && (br.Acc() >> 24) != 0) {
        Warn(ctx);
        if (!SkipToEol(br, ctx))
          ctx->state = kExhausted;
        br.Store(ctx);
      }
    }
    if (got == 0) {
      // A code that the two-dimensional decoder cannot take: the row is
      // lost, and repeats the row above; the rows after it come from the
      // next end-of-line code on.
      Warn(ctx);
      uint32_t *copy = ctx->codeChanges;
      const uint32_t *above = ctx->refChanges;
      uint32_t i = 0;
      for (; above[i] != 0 && i < cap; ++i)
        copy[i] = above[i];
      copy[i] = copy[i + 1] = copy[i + 2] = 0;
      sink.Emit(copy, ctx->width);
      std::swap(ctx->refChanges, ctx->codeChanges);
      got = 1;
    }
  }
  return written + got;
}

exhausted:
  // The input ended inside a row.  A row that was already complete keeps the
  // state at 0; the next call meets the end again at a row start.  Data that
  // end after the end-of-line codes that close a page (two or more in front
  // of a row, and at most codes that store no change after them) are whole.
  if (n == 0 && eols >= 2) {
    ctx->state = kEnded;
  } else if (remaining != 0 || ctx->width == 0) {
    ctx->state = kExhausted;
    Warn(ctx);
  }
  list[n] = list[n + 1] = list[n + 2] = 0;
  sink.Emit(list, ctx->width);
  std::swap(ctx->refChanges, ctx->codeChanges);
  ++written;
  br.Store(ctx);
  ctx->rowMode = mode;
  return written;

#undef G3_STORE
}

} // namespace qffaxu

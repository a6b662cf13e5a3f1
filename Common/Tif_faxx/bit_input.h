// Compressed input: the decoder context, its buffered refill from a host file
// handle and the 64-bit left-aligned bit accumulator of a decoding loop.
#pragma once

#include "bit_order.h"
#include "codec_limits.h"
#include "host_memory.h"

#include <qffaxu/qffaxu_types.h>

#include <bit>
#include <cstdint>

namespace qffaxu {

// Entries a change list needs for rows of `width` pixels: every valid row
// fits.  Width 0 is the raw probe's start, which measures rows of any width
// up to the widest, so it gets lists of kListMinEntries.
constexpr uint32_t ChangeListEntries(uint32_t width) {
  return width == 0 ? kListMinEntries : width + 16;
}

// kEnded: the data ended after the code that ends a page (the end-of-line
// codes that close a Group 3 page, an end of block), so the rows still
// wanted are white and nothing was lost.
enum DecoderState : int32_t { kDecoding = 0, kStopped = 1, kExhausted = 2, kEnded = 3 };

// The codes of a white row of `width` pixels: the make-up code of the width
// (if it has one) and its terminating code, left-aligned in `length` bits.
// The Group 3 decoder keeps the last one it built in its context.
struct BlankRowCode {
  uint32_t code;
  int32_t length;
  int32_t makeupLength;
  int32_t makeupRun;
  uint32_t width;
};

struct DecoderContext {
  int32_t format;
  bool nextRowOneDim; // the next Group 3 row is one-dimensional
  // Set by the two-dimensional decoder when a row it was handed took an
  // end-of-line code of its own (the Group 3 decoder then expects none after it).
  bool rowTookEol;
  uint32_t suspectRows; // rows after damage within which more damage stops decoding
  BlankRowCode blank;   // for the Group 3 decoder's white rows
  // Damage recovery of rows framed by end-of-line codes.
  bool afterCut;        // the last row broke off at what may be a false end-of-line code
  uint32_t cutLeft;     // the pixels that row lacked
  bool skipped;         // the rest of a two-dimensional row was skipped as damage
  bool tagTrusted;      // that row's tag bit fitted the pattern of the rows
  uint32_t sinceOneDim; // rows given since the last one-dimensional row (format 67)
  uint32_t period;      // rows from one one-dimensional row to the next, 0 or 1 unknown
  uint32_t inputFlags;  // bit 0: bytes are bit-reversed on entry
  // The rows go into one image or nowhere, so the batches of a call show
  // nowhere: a Group 3 call goes on past the two-dimensional rows it hands
  // over, where a host's batches end at each (false unless the load sets it).
  bool batchesFree;
  uint32_t width;
  uint32_t *refChanges = nullptr;  // previous row (ChangeList)
  uint32_t *codeChanges = nullptr; // row being decoded (ChangeList)
  HostFile file;
  uint8_t *input = nullptr;
  uint32_t acc;  // next bits, left aligned
  int32_t spare; // valid bits beyond the top 16
  uint32_t validBytes;
  uint32_t readPos;
  int32_t state;   // DecoderState
  bool endOfBlock; // the last thing the two-dimensional decoder read was an end of block
  // The data ended before the last row the Group 3 decoder gave took a code:
  // that row holds nothing of its own.
  bool endedBeforeRow;
  uint32_t portion;
  uint32_t bytesRead;
  uint32_t byteLimit; // 0 = none
  uint32_t threshold;
  LoadRequest *owner;
  // The one block the context owns from DecoderStart to DecoderRelease: both
  // change lists, the record area, then the input buffer.  These fields start
  // empty; DecoderStart sets all the others, so a context that only goes
  // through DecoderStart and DecoderRelease need not be cleared first.
  uint32_t listEntries = 0;    // capacity of each change list
  uint32_t inputBytes = 0;     // capacity of `input`
  uint32_t recordUnits = 0;    // capacity of `records`, in u16 units
  uint16_t *records = nullptr; // the caller's record area, when DecoderStart was asked for one
  HostBlock<uint8_t> work;
};

// Marks the load the context belongs to as damaged (or `warning`).
inline void Warn(DecoderContext *ctx, int32_t warning = QFX_WARN_DAMAGED) {
  if (ctx->owner)
    ctx->owner->loadWarning = warning;
}

// Returns QFX_OK, or QFX_ERR_NO_MEMORY when the block cannot be allocated
// (the caller still calls DecoderRelease).  Change lists get at least
// ChangeListEntries(width) entries, the input buffer room for what one fill
// can bring (a portion, or the byte limit when that is less), and `records`
// at least `recordUnits` u16 units; a later start that needs more of any of
// them replaces the block.
int32_t DecoderStart(LoadRequest *owner, DecoderContext *ctx, int32_t format, int32_t width,
                     int32_t reverse, HostFile file, int32_t banded, uint32_t byteLimit,
                     uint32_t recordUnits = 0);
// Makes new bytes available at read position 0; returns false when the input
// is exhausted (the buffer then reads as zeros).
bool DecoderRefill(DecoderContext *ctx);
void DecoderRelease(DecoderContext *ctx);

// The bit state of a decoding loop, held in locals while a decoder runs:
// load it at entry, store it back before every return.  The accumulator
// always holds 16 + spare valid bits, so a table look-up of up to 16 bits
// never needs a refill.  It is 64 bits wide and, away from the refill
// threshold, takes three of the context's 2-byte groups at once, so most
// codes cost one shift; Store hands the groups not yet reached back to the
// read position, so the context sees the state a reader taking one group at
// a time would have.  Near the threshold it does take one group at a time,
// so the input runs out at the same bit either way.
struct BitReader {
  uint64_t bits; // next bits, left aligned
  int32_t spare; // valid bits beyond the top 16: 1 to 48
  uint32_t pos;
  uint32_t threshold;
  const uint8_t *buf;

  // The next 32 bits.
  uint32_t Acc() const { return uint32_t(bits >> 32); }

  void Load(const DecoderContext *ctx) {
    bits = uint64_t(ctx->acc) << 32;
    spare = ctx->spare;
    pos = ctx->readPos;
    threshold = ctx->threshold;
    buf = ctx->input;
  }
  void Store(DecoderContext *ctx) const {
    // Whole groups beyond the first 16 spare bits go back; their bytes are
    // still in the buffer at their place, which only a refill changes.
    // The bits of those groups are cleared from the stored accumulator too.
    const int32_t back = (spare - 1) >> 4;
    const int32_t kept = spare - 16 * back; // 1 to 16
    ctx->acc = Acc() & (~0u << (16 - kept));
    ctx->spare = kept;
    ctx->readPos = pos - 2 * uint32_t(back);
  }
  // Consumes n bits (0 <= n <= 16).  Returns false when new bytes were needed
  // and the input is exhausted; the n bits are gone all the same and the
  // accumulator goes on reading zeros (every valid bit was in it before the
  // end was reported, so what is left in it then is zeros too).  The spare
  // count never falls below 1: a take of n >= spare bits refills.
  [[gnu::always_inline]] bool Take(DecoderContext *ctx, int32_t n) {
    bits <<= n;
    spare -= n;
    if (spare > 0)
      return true;
    return TakeRefill(ctx);
  }
  // The end of a take that left fewer than one spare bit.
  [[gnu::always_inline]] bool TakeRefill(DecoderContext *ctx) {
    const int32_t valid = 16 + spare; // 1 to 16
    if (pos + 4 <= threshold) [[likely]] {
      // Three groups, each from a position no further than the threshold.
      uint64_t w;
      __builtin_memcpy(&w, buf + pos, sizeof w);
      if constexpr (std::endian::native == std::endian::little)
        w = __builtin_bswap64(w);
      bits |= (w & ~uint64_t(0xFFFF)) >> valid;
      spare = valid + 32;
      pos += 6;
      return true;
    }
    if (pos > threshold) [[unlikely]] {
      // Only the context leaves this function, so the bit state can stay in
      // registers across the call.
      ctx->readPos = pos;
      const bool more = DecoderRefill(ctx);
      pos = ctx->readPos;
      threshold = ctx->threshold;
      if (!more) {
        spare = valid;
        return false;
      }
    }
    ReadGroup(); // spare is still valid - 16
    return true;
  }
  // Reads the next 2-byte group in behind the valid bits.
  [[gnu::always_inline]] void ReadGroup() {
    const uint32_t u = uint32_t(buf[pos]) << 8 | buf[pos + 1];
    bits |= uint64_t(u) << (32 - spare);
    spare += 16;
    pos += 2;
  }
  // Reads groups ahead until more than `n` spare bits are held (n < 48); false
  // where that would pass the refill threshold, so that the end of the input
  // is never met here.  Store gives back the groups not used.
  bool HoldMoreThan(int32_t n) {
    while (spare <= n) {
      if (pos + 4 > threshold)
        return false;
      ReadGroup();
    }
    return true;
  }
  // True when the bits taken reach past the last byte of the data: the input
  // is in its last fill and the reader has gone into the zeros after it.
  // (Before the last fill the read position never passes the valid bytes.)
  bool PastDataEnd(const DecoderContext *ctx) const {
    return 8 * uint64_t(pos) > 8 * uint64_t(ctx->validBytes) + 16 + uint64_t(spare);
  }
  // Takes 0 bits up to and including the next 1 bit: the end of an EOL code,
  // with any fill bits or damage before it.  False when the input ran out.
  [[gnu::always_inline]] bool SkipThroughOne(DecoderContext *ctx) {
    for (;;) {
      if (Acc() & 0xFFFF0000u)
        return Take(ctx, std::countl_zero(Acc()) + 1);
      if (!Take(ctx, 16))
        return false;
    }
  }
};

} // namespace qffaxu

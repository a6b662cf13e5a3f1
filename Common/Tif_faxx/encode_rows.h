// Shared pieces of the encoder: the run-code tables in encoder form, the one
// bit writer (a 64-bit sink that the inner loops keep in locals), and the row
// scan that turns packed pixels into a change list.
#pragma once

#include "encode_tables.h"
#include "encoder.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace qffaxu {

// Room kept after the output buffer for the closing codes and the last word.
inline constexpr uint32_t kFinishSlack = 16;

inline void ReverseBytes(uint8_t *p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    p[i] = kBitReverse[p[i]];
}

inline void StoreBE32(uint8_t *p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little)
    v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

inline uint64_t LoadBE64(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little)
    v = __builtin_bswap64(v);
  return v;
}

// Bits pending in the low `n` bits of `acc` (n < 32 between puts); whole
// 32-bit groups go to `out` as they fill.  Codes are right-aligned, most
// significant bit first in the output.
struct BitSink {
  uint64_t acc;
  uint32_t n;
  uint8_t *out;

  [[gnu::always_inline]] inline void put(uint32_t code, uint32_t length) {
    acc = (acc << length) | code;
    n += length;
    if (n >= 32) {
      n -= 32;
      StoreBE32(out, static_cast<uint32_t>(acc >> n));
      out += 4;
    }
  }
  [[gnu::always_inline]] inline void put(EncCode c) { put(c.code, c.length); }

  // Whole 16-bit words to the output, leaving fewer than 16 bits pending.
  inline void spillWords() {
    while (n >= 16) {
      n -= 16;
      const uint32_t w = static_cast<uint32_t>(acc >> n);
      out[0] = static_cast<uint8_t>(w >> 8);
      out[1] = static_cast<uint8_t>(w);
      out += 2;
    }
  }
};

// Takes over the context's output position and unfinished word.
inline BitSink LoadSink(const EncoderContext *ctx) {
  return BitSink{ctx->pending, ctx->pendingBits, ctx->output + ctx->outPos};
}

// Hands whole 16-bit words to the buffer and the rest back to the context,
// so that the output position counts whole words only.
inline void StoreSink(EncoderContext *ctx, BitSink s) {
  s.spillWords();
  ctx->outPos = static_cast<uint32_t>(s.out - ctx->output);
  ctx->pendingBits = s.n;
  ctx->pending = static_cast<uint32_t>(s.acc) & ((1u << s.n) - 1);
}

// Number of 0 bits that make (pending + fill) congruent to `target` modulo `mod`.
inline uint32_t FillTo(const BitSink &s, uint32_t target, uint32_t mod) {
  return (target - s.n) & (mod - 1);
}

// One run of a colour: 2560 make-up codes, one make-up code, a terminating code.
[[gnu::always_inline]] inline void PutRun(BitSink &s, const RunCodes &t, uint32_t r) {
  while (r >= 2560) {
    s.put(t.makeup[40]);
    r -= 2560;
  }
  const EncCode e = t.term[r & 63];
  if (r >= 64) {
    const EncCode m = t.makeup[r >> 6];
    s.put((m.code << e.length) | e.code, m.length + e.length);
  } else {
    s.put(e);
  }
}

// Two runs of opposite colours, `lead` first; one put when both are short.
[[gnu::always_inline]] inline void PutRunPair(BitSink &s, const RunCodes &lead,
                                              const RunCodes &next, uint32_t r1, uint32_t r2,
                                              uint32_t prefix, uint32_t prefixLength) {
  if ((r1 | r2) < 64) {
    const EncCode e1 = lead.term[r1];
    const EncCode e2 = next.term[r2];
    s.put((((prefix << e1.length) | e1.code) << e2.length) | e2.code,
          prefixLength + e1.length + e2.length);
  } else {
    if (prefixLength)
      s.put(prefix, prefixLength);
    PutRun(s, lead, r1);
    PutRun(s, next, r2);
  }
}

// Set bits of a word, without relying on a population-count instruction.
[[gnu::always_inline]] inline uint32_t BitCount(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<uint32_t>((x * 0x0101010101010101ull) >> 56);
}

// Stores the changes marked in `d` (bit 63 = the word's first pixel) as
// distances from the right edge: a change at bit 63 - k is stored as left - k.
// The set bits are taken lowest first, which keeps the loop's dependency chain
// to one instruction, and written from the back.
[[gnu::always_inline]] inline uint32_t *PutChanges(uint32_t *p, uint64_t d, uint32_t left) {
  if (!d)
    return p;
  const uint32_t count = BitCount(d);
  uint32_t *q = p + count;
  const uint32_t edge = left - 63; // value of the change at bit 0
  while (d) {
    *--q = edge + static_cast<uint32_t>(std::countr_zero(d));
    d &= d - 1;
  }
  return p + count;
}

inline uint64_t LoadWord(const uint8_t *p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Words at the start of a row that are all white, counted four at a time
// while they can be and then one by one, up to `words`.  (The words are
// loaded one by one into registers: an array copied in one piece goes
// through the stack, and the loads after the store stall on it.)
[[gnu::always_inline]] inline uint32_t LeadingWhiteWords(const uint8_t *row, uint32_t words) {
  uint32_t i = 0;
  for (; i + 4 <= words; i += 4) {
    const uint8_t *p = row + 8 * i;
    if (((LoadWord(p) | LoadWord(p + 8)) | (LoadWord(p + 16) | LoadWord(p + 24))) != 0)
      break;
  }
  for (; i < words; ++i)
    if (LoadWord(row + 8 * i) != 0)
      break;
  return i;
}

// Writes the colour changes of a packed row as distances from the right edge,
// left to right, then three 0 entries.  Bits past `width` are not looked at.
// `list` must hold width + 3 entries.  Returns false when the row has no
// change (all white).
inline bool ScanRow(const uint8_t *row, uint32_t width, uint32_t *list) {
  uint32_t *p = list;
  uint64_t prev = 0; // colour of the pixel before the current word: white
  const uint32_t fullWords = width / 64;
  // The white margin of a row, or a whole white row, goes by in wide steps.
  const uint32_t first = LeadingWhiteWords(row, fullWords);
  uint32_t base = 64 * first;
  for (uint32_t i = first; i < fullWords; ++i, base += 64) {
    // A word all of the colour before it holds no change (white stretches
    // of a page, white rows): one comparison, in either byte order.
    uint64_t raw;
    std::memcpy(&raw, row + 8 * i, 8);
    if (raw == 0 - prev)
      continue;
    const uint64_t w = LoadBE64(row + 8 * i);
    uint64_t d = w ^ ((w >> 1) | (prev << 63));
    prev = w & 1;
    p = PutChanges(p, d, width - base);
  }
  const uint32_t rest = width - base;
  if (rest) {
    const uint8_t *q = row + 8 * fullWords;
    uint64_t w = 0;
    for (uint32_t k = 0; k < (rest + 7) / 8; ++k)
      w |= static_cast<uint64_t>(q[k]) << (56 - 8 * k);
    const uint64_t d = (w ^ ((w >> 1) | (prev << 63))) & (~0ull << (64 - rest));
    p = PutChanges(p, d, rest);
  }
  p[0] = p[1] = p[2] = 0;
  return p != list;
}

// The codes of the row scanned into ctx->codeChanges, after the bits in
// `sink`, and the exchange of the change lists, so that the row becomes the
// reference of the next.  The caller has taken the flush step; the row's bits
// are left pending in `sink`.  (The sink goes by reference and field by
// field: a copy of the whole struct through the stack right after its
// fields were stored stalls the load.)
void CodeOneDimRow(EncoderContext *ctx, BitSink &sink);
void CodeTwoDimRow(EncoderContext *ctx, BitSink &sink);

} // namespace qffaxu

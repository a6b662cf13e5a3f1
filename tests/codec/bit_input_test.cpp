// The bit input at the end of the data: every valid bit reaches the decoder
// before the input is reported exhausted, wherever the end falls against the
// refill points, and banded and unbanded reading take the same bits.
#include "bit_input.h"

#include <support/decode_streams.h>
#include <support/leak_check.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using decode_support::DecodeHarness;

struct Taken {
  std::vector<uint8_t> bits; // one per bit, in stream order, up to the refused take
  int32_t spareAtEnd = 0;
};

// Takes bits in steps of 1 to 16 (cycling) until a take finds the input
// exhausted; records the bits each take consumed.
Taken TakeAll(const std::vector<uint8_t> &data, bool banded, uint32_t byteLimit) {
  DecodeHarness h(data, QFX_FORMAT_G4, 16, false, banded, byteLimit);
  Taken out;
  qffaxu::BitReader br;
  br.Load(&h.ctx);
  const size_t cap = data.size() * 8 + 1024;
  for (int32_t n = 1; out.bits.size() < cap; n = n % 16 + 1) {
    for (int32_t b = 0; b < n; ++b)
      out.bits.push_back(uint8_t(br.Acc() >> (31 - b) & 1));
    if (!br.Take(&h.ctx, n))
      break;
  }
  br.Store(&h.ctx); // the spare count as a reader of one group at a time has it
  out.spareAtEnd = h.ctx.spare;
  return out;
}

std::vector<uint8_t> Data(size_t size) {
  std::vector<uint8_t> d(size);
  uint32_t x = 0x2545F491u ^ uint32_t(size);
  for (uint8_t &b : d) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 23) | 1; // no zero byte: a lost byte always shows
  }
  return d;
}

class BitInputEnd : public frame::LeakCheckedTest {};

TEST_F(BitInputEnd, EveryValidBitBeforeExhaustionBandedOrNot) {
  // Ends at and a few bytes past the refill points of banded reading
  // (1536, then every 1536 or so bytes further) and of unbanded reading.
  struct Range {
    size_t from, to;
  };
  const Range ranges[] = {{1, 12},      {1530, 1546}, {3066, 3084},
                          {4600, 4622}, {6140, 6160}, {149996, 150008}};
  for (const Range &r : ranges) {
    for (size_t size = r.from; size <= r.to; ++size) {
      SCOPED_TRACE("size " + std::to_string(size));
      const std::vector<uint8_t> data = Data(size);
      const Taken whole = TakeAll(data, false, 0);
      const Taken banded = TakeAll(data, true, 0);
      ASSERT_GE(whole.bits.size(), size * 8);
      ASSERT_GE(banded.bits.size(), size * 8);
      for (size_t i = 0; i < size * 8; ++i) {
        const uint8_t want = data[i / 8] >> (7 - i % 8) & 1;
        ASSERT_EQ(whole.bits[i], want) << "unbanded bit " << i;
        ASSERT_EQ(banded.bits[i], want) << "banded bit " << i;
      }
      // The same number of zero bits follows the data before the end is seen.
      EXPECT_EQ(banded.bits.size(), whole.bits.size());
      EXPECT_EQ(banded.spareAtEnd, whole.spareAtEnd);
    }
  }
}

TEST_F(BitInputEnd, ByteLimitReachedAtARefillPoint) {
  // A tile's byte limit that ends where a banded refill falls, in data that
  // goes on beyond the limit.
  const std::vector<uint8_t> data = Data(6000);
  for (uint32_t limit : {1537u, 1538u, 1539u, 3074u, 3075u, 3076u}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    const Taken whole = TakeAll(data, false, limit);
    const Taken banded = TakeAll(data, true, limit);
    ASSERT_GE(banded.bits.size(), size_t(limit) * 8);
    for (size_t i = 0; i < size_t(limit) * 8; ++i)
      ASSERT_EQ(banded.bits[i], data[i / 8] >> (7 - i % 8) & 1) << i;
    EXPECT_EQ(banded.bits, whole.bits);
  }
}

// The rules a decoder relies on at the end: a take never leaves fewer than
// one spare bit (so the spare count is never 0, and the next take of up to
// 16 bits always has 16 valid bits in view); the take that finds the input
// exhausted still consumes its bits and is refused; from then on the
// accumulator reads zeros only, and takes are refused again each time the
// emptied buffer would need new bytes.
TEST_F(BitInputEnd, ExhaustionRules) {
  for (size_t size : {0u, 1u, 2u, 3u, 5u, 8u, 33u}) {
    for (int32_t step : {1, 7, 15, 16}) {
      SCOPED_TRACE("size " + std::to_string(size) + " step " + std::to_string(step));
      const std::vector<uint8_t> data = Data(size);
      DecodeHarness h(data, QFX_FORMAT_G4, 16, false, false, 0);
      qffaxu::BitReader br;
      br.Load(&h.ctx);
      size_t taken = 0;
      bool refused = false;
      size_t refusals = 0;
      for (int i = 0; i < 400; ++i) {
        if (refused) {
          ASSERT_EQ(br.bits, 0u) << "take " << i;
        }
        const int32_t spareBefore = br.spare;
        const uint64_t accBefore = br.bits;
        const bool ok = br.Take(&h.ctx, step);
        ASSERT_GE(br.spare, 1);
        ASSERT_LE(br.spare, 48);
        if (!ok) {
          // The bits are gone all the same: the accumulator moved by `step`.
          ASSERT_EQ(br.bits, accBefore << step);
          ASSERT_EQ(br.spare, spareBefore + 16 - step);
          if (!refused) {
            ASSERT_GE(taken + size_t(step), size * 8) << "refused before the data's end";
          }
          refused = true;
          ++refusals;
        }
        taken += size_t(step);
      }
      EXPECT_TRUE(refused);
      EXPECT_GE(refusals, 2u); // refused again, not once and then never
    }
  }
}

} // namespace

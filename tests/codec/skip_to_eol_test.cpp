// The search for the next end-of-line code takes bits a word at a time; it
// must stop where taking the bits through one 1 bit at a time stops, and
// leave the reader (and the input's end) in the same state, wherever the
// eleven 0 bits fall against the bits the reader holds and its refills.
#include "decoders.h"

#include <support/decode_streams.h>
#include <support/leak_check.h>

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

namespace {

using decode_support::DecodeHarness;

// The search as a loop of one step per 1 bit: the reference.
bool SkipBitByBit(qffaxu::BitReader &br, qffaxu::DecoderContext *ctx) {
  while ((br.Acc() >> 21) != 0)
    if (!br.Take(ctx, std::countl_zero(br.Acc()) + 1))
      return false;
  return true;
}

struct Step {
  bool ok;
  uint64_t bits;
  int32_t spare;
  uint32_t pos;
  bool operator==(const Step &) const = default;
};

// Skips, then takes 1 to 13 bits (so searches also start inside runs of 0
// bits and at every spare count), until a take or a search finds the input
// exhausted; records the reader after each search and each take.
template <bool kReference>
std::vector<Step> Trace(const std::vector<uint8_t> &data, bool banded, int32_t lead) {
  DecodeHarness h(data, QFX_FORMAT_G3_2D, 16, false, banded, 0);
  qffaxu::BitReader br;
  br.Load(&h.ctx);
  std::vector<Step> out;
  bool more = br.Take(&h.ctx, lead);
  out.push_back({more, br.bits, br.spare, br.pos});
  for (uint32_t i = 0; more && out.size() < 8 * data.size() + 64; ++i) {
    more = kReference ? SkipBitByBit(br, &h.ctx) : qffaxu::SkipToEol(br, &h.ctx);
    out.push_back({more, br.bits, br.spare, br.pos});
    if (more)
      more = br.Take(&h.ctx, int32_t(1 + i % 13));
    out.push_back({more, br.bits, br.spare, br.pos});
  }
  br.Store(&h.ctx);
  out.push_back({true, h.ctx.acc, h.ctx.spare, h.ctx.readPos});
  return out;
}

// Random bits, 1 with probability ones/16, with runs of 0 bits of 9 to 13
// planted now and then so stops fall at every place of a word.
std::vector<uint8_t> Data(size_t size, uint32_t ones, uint32_t seed) {
  std::vector<uint8_t> d(size);
  uint32_t x = seed * 2654435761u + uint32_t(size);
  auto next = [&x] { return x = x * 1103515245u + 12345u, x >> 8; };
  size_t zeros = 0;
  for (size_t i = 0; i < size * 8; ++i) {
    if (zeros == 0 && next() % 97 == 0)
      zeros = 9 + next() % 5;
    bool one = zeros == 0 && next() % 16 < ones;
    if (zeros > 0)
      --zeros;
    if (one)
      d[i / 8] |= uint8_t(0x80u >> (i % 8));
  }
  return d;
}

class SkipToEolSearch : public frame::LeakCheckedTest {};

TEST_F(SkipToEolSearch, StopsAndEndsAsTheBitByBitSearch) {
  // Sizes from nothing to past the first refills of banded reading; dense
  // bits (long skips across refills) to sparse ones (stops close together).
  const size_t sizes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 17, 40, 257, 1536, 1541, 3200};
  for (size_t size : sizes) {
    for (uint32_t ones : {16u, 15u, 8u, 4u, 1u, 0u}) {
      for (bool banded : {false, true}) {
        for (int32_t lead : {0, 1, 5, 11, 16}) {
          SCOPED_TRACE("size " + std::to_string(size) + " ones " + std::to_string(ones) +
                       " banded " + std::to_string(banded) + " lead " + std::to_string(lead));
          const std::vector<uint8_t> data = Data(size, ones, uint32_t(lead) + 7 * ones);
          const std::vector<Step> want = Trace<true>(data, banded, lead);
          const std::vector<Step> got = Trace<false>(data, banded, lead);
          ASSERT_EQ(got.size(), want.size());
          for (size_t i = 0; i < want.size(); ++i)
            ASSERT_TRUE(got[i] == want[i])
                << "step " << i << " ok " << got[i].ok << "/" << want[i].ok << " spare "
                << got[i].spare << "/" << want[i].spare << " pos " << got[i].pos << "/"
                << want[i].pos;
          EXPECT_FALSE(want[want.size() - 2].ok); // each trace ran into the end
        }
      }
    }
  }
}

} // namespace

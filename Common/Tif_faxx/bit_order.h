// The bit-reversal table: entry i is i with its eight bits in reverse order.
// Input bytes stored least significant bit first are reversed on arrival, and
// so are output bytes written that way.
#pragma once

#include <array>
#include <cstdint>

namespace qffaxu {
namespace detail {
constexpr std::array<uint8_t, 256> BuildBitReverse() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int v = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b))
        v |= 0x80 >> b;
    t[i] = uint8_t(v);
  }
  return t;
}
} // namespace detail

inline constexpr std::array<uint8_t, 256> kBitReverse = detail::BuildBitReverse();
static_assert(kBitReverse[0x01] == 0x80 && kBitReverse[0x02] == 0x40 && kBitReverse[0x03] == 0xC0 &&
              kBitReverse[0x1E] == 0x78 && kBitReverse[0xFF] == 0xFF);

} // namespace qffaxu

// Bilevel images for the decoder's interoperability tests: PBM reading and
// page generators.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace decode_support {

// Packed rows, most significant bit first, 1 = black, rows (width + 7) / 8
// bytes apart.
struct Bilevel {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bits;
  size_t stride() const { return (width + 7) / 8; }
  bool Pixel(uint32_t x, uint32_t y) const {
    return (bits[y * stride() + x / 8] >> (7 - x % 8)) & 1;
  }
  void Set(uint32_t x, uint32_t y) { bits[y * stride() + x / 8] |= uint8_t(0x80 >> (x % 8)); }
};

Bilevel BlankPage(uint32_t width, uint32_t height);
// Text-like lines of glyph blocks, rules and a framed box, drawn from a seed.
Bilevel DocumentPage(uint32_t width, uint32_t height, uint32_t seed);
// A left-to-right grey ramp, error-diffused: changes at nearly every pixel.
Bilevel DitheredRamp(uint32_t width, uint32_t height);

Bilevel ReadPbm(const std::string &path);

} // namespace decode_support

// Hand-built coded streams for the decoder tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bitstream {

// Builds a coded stream bit by bit, most significant bit first; the codes
// come from the literal T.4 table of support/t4_codes.h, not the codec's.
class BitWriter {
public:
  // Appends the low `length` bits of `code` (length at most 32).
  BitWriter &Bits(uint32_t code, int length);
  // Appends bits written as text, e.g. "0011 01"; spaces are ignored.
  BitWriter &Text(const std::string &bits);
  BitWriter &Zeros(int n);
  BitWriter &V(int offset); // vertical mode, a1 - b1 in columns (-3 .. 3)
  BitWriter &Pass();
  BitWriter &Horizontal(uint32_t first, uint32_t second, bool firstBlack = false);
  BitWriter &Run(uint32_t run, bool black); // make-up codes as needed, then the terminating code
  BitWriter &White(uint32_t run) { return Run(run, false); }
  BitWriter &Black(uint32_t run) { return Run(run, true); }
  BitWriter &Eol(int fillBits = 0); // optional zero fill, then 000000000001
  BitWriter &Eofb();                // two end-of-line codes
  BitWriter &PadToByte();           // zero bits up to the next byte boundary
  // Bytes so far, the last one padded with zero bits.
  std::vector<uint8_t> Bytes() const { return bytes_; }
  size_t BitCount() const { return bits_; }

private:
  void Bit(bool one);
  std::vector<uint8_t> bytes_;
  size_t bits_ = 0;
};

} // namespace bitstream

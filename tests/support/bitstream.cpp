/*
 * Builds coded fax data one bit at a time. Mode, run and end codes are looked up in the codec's
 * tables and go through Bits to Bit, which alone extends the bytes and the bit count. The public
 * writers return the object, so chained calls read in stream order.
 */
#include "support/bitstream.h"

#include "code_tables.h"

#include <iterator>
#include <stdexcept>

namespace bitstream {

using namespace qffaxu;

// A zero byte is added when the count reaches a multiple of 8, so zero bits need no store and an
// unfinished byte is already padded.
void BitWriter::Bit(bool one) {
  if (bits_ % 8 == 0)
    bytes_.push_back(0);
  if (one)
    bytes_.back() |= uint8_t(0x80 >> (bits_ % 8));
  ++bits_;
}

BitWriter &BitWriter::Bits(uint32_t code, int length) {
  for (int i = length - 1; i >= 0; --i)
    Bit((code >> i) & 1u);
  return *this;
}

BitWriter &BitWriter::Text(const std::string &bits) {
  for (char c : bits) {
    if (c == '0' || c == '1')
      Bit(c == '1');
    else if (c != ' ')
      throw std::invalid_argument("bit text");
  }
  return *this;
}

BitWriter &BitWriter::Zeros(int n) {
  for (int i = 0; i < n; ++i)
    Bit(false);
  return *this;
}

BitWriter &BitWriter::V(int offset) {
  // Offsets -3 to 3 select entries 0 to 6; the range is not checked.
  const ModeCode &m = kModeVertical[offset + 3];
  return Bits(m.code, m.length);
}
BitWriter &BitWriter::Pass() { return Bits(kModePass.code, kModePass.length); }
BitWriter &BitWriter::Horizontal(uint32_t first, uint32_t second, bool firstBlack) {
  Bits(kModeHorizontal.code, kModeHorizontal.length);
  Run(first, firstBlack);
  return Run(second, !firstBlack);
}

BitWriter &BitWriter::Run(uint32_t run, bool black) {
  const CodeWord *makeup = black ? kBlackMakeup : kWhiteMakeup;
  const CodeWord *term = black ? kBlackTerminating : kWhiteTerminating;
  const CodeWord &longest = kExtendedMakeup[std::size(kExtendedMakeup) - 1];
  // With 2560 as the longest run, 5200 writes it twice and leaves 80, which becomes 64 and a
  // terminating 16.
  while (run >= uint32_t(longest.run) + 64) {
    Bits(longest.code, longest.length);
    run -= longest.run;
  }
  if (run >= 1792) {
    const CodeWord &w = kExtendedMakeup[(run - 1792) / 64];
    Bits(w.code, w.length);
    run -= w.run;
  } else if (run >= 64) {
    const CodeWord &w = makeup[run / 64 - 1];
    Bits(w.code, w.length);
    run -= w.run;
  }
  // A terminating code is written even when nothing is left, since it is what ends a run.
  return Bits(term[run].code, term[run].length);
}

BitWriter &BitWriter::Eol(int fillBits) {
  Zeros(fillBits);
  return Bits(kEol.code, kEol.length);
}
BitWriter &BitWriter::Eofb() { return Eol().Eol(); }
BitWriter &BitWriter::PadToByte() {
  while (bits_ % 8)
    Bit(false);
  return *this;
}

} // namespace bitstream

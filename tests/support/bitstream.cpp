/*
 * Builds coded fax data for tests, bit by bit. The mode, run and end-of-line codes come from the
 * t4 tables as text of 0s and 1s, and Text passes them to Bit, which alone adds bytes. The other
 * calls return the writer, so they can be chained.
 */
#include "support/bitstream.h"

#include "support/t4_codes.h"

#include <stdexcept>

namespace bitstream {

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
  if (offset < -3 || offset > 3)
    throw std::invalid_argument("vertical offset");
  return Text(t4::kVertical[offset + 3]);
}
BitWriter &BitWriter::Pass() { return Text(t4::kPass); }
BitWriter &BitWriter::Horizontal(uint32_t first, uint32_t second, bool firstBlack) {
  Text(t4::kHorizontal);
  Run(first, firstBlack);
  return Run(second, !firstBlack);
}

BitWriter &BitWriter::Run(uint32_t run, bool black) {
  const char *const *makeup = black ? t4::kBlackMakeup : t4::kWhiteMakeup;
  const char *const *terminating = black ? t4::kBlackTerminating : t4::kWhiteTerminating;
  // Takes off 2560 until at most 2623 is left, which one make-up code and one terminating code can
  // cover: 2623 gives index 12 and then 63.
  while (run >= 2560 + 64) {
    Text(t4::kExtendedMakeup[12]);
    run -= 2560;
  }
  if (run >= 1792)
    Text(t4::kExtendedMakeup[(run - 1792) / 64]);
  else if (run >= 64)
    Text(makeup[run / 64 - 1]);
  // Written even for 0, since a terminating code ends each run.
  return Text(terminating[run % 64]);
}

BitWriter &BitWriter::Eol(int fillBits) {
  Zeros(fillBits);
  return Text(t4::kEol);
}
BitWriter &BitWriter::Eofb() { return Eol().Eol(); }
BitWriter &BitWriter::PadToByte() {
  while (bits_ % 8)
    Bit(false);
  return *this;
}

} // namespace bitstream

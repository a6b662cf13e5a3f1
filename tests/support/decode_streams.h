// Helpers for decoder tests: a bit writer for hand-built coded streams, a
// memory-file decoder harness and run-record walking.
#pragma once

#include "bit_input.h"

#include <qffaxu/qffaxu.h>

#include <cstdint>
#include <string>
#include <vector>

namespace decode_support {

// Builds a coded stream bit by bit, most significant bit first.
class BitWriter {
public:
  // Appends the low `length` bits of `code`.
  BitWriter &Bits(uint32_t code, int length);
  // Appends bits written as text, e.g. "0011 01"; spaces are ignored.
  BitWriter &Text(const std::string &bits);
  BitWriter &V(int offset); // vertical mode, a1 - b1 in columns (-3 .. 3)
  BitWriter &Pass();
  BitWriter &Horizontal(uint32_t first, uint32_t second, bool firstBlack = false);
  BitWriter &Run(uint32_t run, bool black); // make-up codes as needed, then the terminating code
  BitWriter &Eol();
  BitWriter &Eofb();
  BitWriter &PadToByte();
  std::vector<uint8_t> Bytes() const; // the last byte padded with zero bits
  size_t BitCount() const { return bits_.size(); }

private:
  std::vector<bool> bits_;
};

// Rows of a run-record batch.
std::vector<std::vector<uint16_t>> Records(const uint8_t *batch, int32_t rows);

// Expands one record to pixels (0 white, 1 black), `width` wide; runs past
// the width are an error reported by returning an empty row.
std::vector<uint8_t> RowPixels(const std::vector<uint16_t> &runs, uint32_t width);

// A decoder context over a memory file holding `data`, released on
// destruction.  Records go to a buffer of `outUnits` u16 units.
class DecodeHarness {
public:
  DecodeHarness(const std::vector<uint8_t> &data, int32_t format, int32_t width,
                bool reverse = false, bool banded = false, uint32_t byteLimit = 0,
                LoadRequest *owner = nullptr);
  ~DecodeHarness();
  DecodeHarness(const DecodeHarness &) = delete;
  DecodeHarness &operator=(const DecodeHarness &) = delete;

  int32_t startResult() const { return start_; }
  qffaxu::DecoderContext &ctx() { return ctx_; }
  // One call of DecodeTwoDimRows; the records land in `last`.
  int32_t Call(int32_t rowsWanted);
  std::vector<std::vector<uint16_t>> last;
  std::vector<uint16_t> out; // the record area

private:
  std::vector<uint8_t> data_;
  HostMemFile mem_ = nullptr;
  HostFile file_ = QFX_INVALID_FILE;
  qffaxu::DecoderContext ctx_{};
  int32_t start_ = 0;
};

} // namespace decode_support

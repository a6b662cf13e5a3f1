// Helpers for decoder tests: a memory-file decoder harness and run-record
// walking.
#pragma once

#include "bit_input.h"

#include <qffaxu/qffaxu.h>

#include <cstdint>
#include <string>
#include <vector>

namespace decode_support {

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

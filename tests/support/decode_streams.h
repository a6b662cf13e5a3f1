// Helpers for decoder tests: the one decoder harness (a memory file, a
// decoder context and a record area) and run-record walking.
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

// The decoder a harness calls.
enum class Decoder { kTwoDim, kGroup3 };

// A decoder context over a memory file holding `data`, started with its own
// load request (`owner`, whose load warning the decoder sets), released on
// destruction.  Each call writes its records to one record area.
class DecodeHarness {
public:
  DecodeHarness(const std::vector<uint8_t> &data, int32_t format, int32_t width,
                bool reverse = false, bool banded = false, uint32_t byteLimit = 0,
                Decoder decoder = Decoder::kTwoDim);
  ~DecodeHarness();
  DecodeHarness(const DecodeHarness &) = delete;
  DecodeHarness &operator=(const DecodeHarness &) = delete;

  // One decoder call for `rows`; returns its result and keeps its records.
  int32_t Decode(int32_t rows);
  // Calls until `rows` rows arrived (or a call gave none); returns all of them.
  std::vector<std::vector<uint16_t>> DecodeAll(int32_t rows);

  // Records of the last call, and the u16 units they occupy.
  std::vector<std::vector<uint16_t>> records;
  size_t units = 0;

  qffaxu::DecoderContext ctx{};
  LoadRequest owner{};
  int32_t startResult = 0;

private:
  std::vector<uint8_t> data_;
  std::vector<uint16_t> out_; // the record area
  HostMemFile mem_ = nullptr;
  HostFile file_ = QFX_INVALID_FILE;
  Decoder decoder_;
};

} // namespace decode_support

/*
 * Runs the decoders on data held in memory. The constructor opens a memory file and starts the
 * context on it, each Decode call overwrites the shared record area and splits it into records,
 * and DecodeAll gathers those records over several calls.
 */
#include "decode_streams.h"
#include "support/records.h"

#include "code_tables.h"
#include "decoders.h"
#include "run_records.h"

#include <algorithm>
#include <stdexcept>

namespace decode_support {

using namespace qffaxu;

std::vector<uint8_t> RowPixels(const std::vector<uint16_t> &runs, uint32_t width) {
  std::vector<uint8_t> row;
  row.reserve(width);
  for (size_t i = 0; i < runs.size(); ++i) {
    // Runs alternate from white, so odd indexes are black: 3, 2, 3 at width 8 gives 00011000.
    if (row.size() + runs[i] > width)
      return {};
    row.insert(row.end(), runs[i], uint8_t(i & 1));
  }
  if (row.size() != width)
    return {};
  return row;
}

DecodeHarness::DecodeHarness(const std::vector<uint8_t> &data, int32_t format, int32_t width,
                             bool reverse, bool banded, uint32_t byteLimit, Decoder decoder)
    : data_(data), decoder_(decoder) {
  if (data_.empty())
    data_.push_back(0); // a valid pointer; the size below stays 0
  out_.assign(std::max<size_t>(210000, size_t(width) + 16), 0);
  if (HostMemFileOpen(&mem_, &file_, QFX_MEMFILE_READ, data_.data(), uint32_t(data.size())) !=
      QFX_OK)
    throw std::runtime_error("HostMemFileOpen");
  // The result is kept rather than thrown, so a test can check a refused start.
  startResult =
      DecoderStart(&owner, &ctx, format, width, reverse ? 1 : 0, file_, banded ? 1 : 0, byteLimit);
}

DecodeHarness::~DecodeHarness() {
  // The context goes first because it was started on the file closed next.
  DecoderRelease(&ctx);
  if (mem_)
    HostMemFileClose(mem_, nullptr, nullptr);
}

int32_t DecodeHarness::Decode(int32_t rows) {
  uint8_t *out = reinterpret_cast<uint8_t *>(out_.data());
  qffaxu::RecordSink sink(out, out_.size());
  const int32_t got = decoder_ == Decoder::kGroup3 ? DecodeGroup3Rows(&ctx, sink, rows)
                                                   : DecodeTwoDimRows(&ctx, sink, rows);
  records = records::SplitRecords(out_.data(), got);
  units = 0;
  // Each record takes two units besides its runs, so three runs count as 5.
  for (const auto &r : records)
    units += r.size() + 2;
  return got;
}

std::vector<std::vector<uint16_t>> DecodeHarness::DecodeAll(int32_t rows) {
  std::vector<std::vector<uint16_t>> all;
  while (int32_t(all.size()) < rows) {
    // Without this exit, data that ends early would loop forever.
    if (Decode(rows - int32_t(all.size())) == 0)
      break;
    all.insert(all.end(), records.begin(), records.end());
  }
  return all;
}

} // namespace decode_support

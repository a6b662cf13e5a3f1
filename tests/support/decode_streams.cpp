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
    if (row.size() + runs[i] > width)
      return {};
    row.insert(row.end(), runs[i], uint8_t(i & 1));
  }
  if (row.size() != width)
    return {};
  return row;
}

DecodeHarness::DecodeHarness(const std::vector<uint8_t> &data, int32_t format, int32_t width,
                             bool reverse, bool banded, uint32_t byteLimit, LoadRequest *owner)
    : data_(data) {
  if (data_.empty())
    data_.push_back(0); // a valid pointer; the size below stays 0
  out.assign(std::max<size_t>(201000, size_t(width) + 16), 0);
  if (HostMemFileOpen(&mem_, &file_, QFX_MEMFILE_READ, data_.data(), uint32_t(data.size())) !=
      QFX_OK)
    throw std::runtime_error("HostMemFileOpen");
  start_ = DecoderStart(owner, &ctx_, format, width, reverse, file_, banded, byteLimit);
}

DecodeHarness::~DecodeHarness() {
  DecoderRelease(&ctx_);
  if (mem_)
    HostMemFileClose(mem_, nullptr, nullptr);
}

int32_t DecodeHarness::Call(int32_t rowsWanted) {
  qffaxu::RecordSink sink(reinterpret_cast<uint8_t *>(out.data()), out.size());
  const int32_t got = DecodeTwoDimRows(&ctx_, sink, rowsWanted);
  last = records::SplitRecords(out.data(), got);
  return got;
}

} // namespace decode_support

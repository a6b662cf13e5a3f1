/*
 * Walks the packed buffer record by record, assembling each count and run from single bytes so
 * host byte order and alignment don't matter, and stepping by that record's own length.
 */
#include "support/records.h"

namespace records {

std::vector<std::vector<uint16_t>> SplitRecords(const void *records, int count) {
  const uint8_t *p = static_cast<const uint8_t *>(records);
  std::vector<std::vector<uint16_t>> rows;
  for (int r = 0; r < count; ++r) {
    const uint32_t n = uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
    std::vector<uint16_t> runs(n);
    for (uint32_t i = 0; i < n; ++i)
      runs[i] = uint16_t(p[4 + 2 * i] | p[5 + 2 * i] << 8);
    rows.push_back(std::move(runs));
    p += 4 + 2 * size_t(n);
  }
  return rows;
}

} // namespace records

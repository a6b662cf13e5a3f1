// Run-length row records: u32 count (little-endian, byte by byte) then count
// u16 runs alternating white/black, white first; runs above 65534 split as
// 65534, 0, ...
#pragma once

#include <cstdint>

namespace qffaxu {

inline constexpr uint32_t kMaxRun = 65534;

// Writes the record of `changes` (edge distances from `width`) at *out and
// advances *out; returns the record size in u16 units (count + 2).  A list
// whose values rise is cut there (that entry and the two after it become 0).
uint32_t EmitRunRecord(uint8_t **out, uint32_t *changes, uint32_t width);
// One white run of `width` pixels; returns units written (count + 2).
uint32_t AppendBlankRow(uint8_t **out, uint32_t width);

inline uint32_t RecordCount(const uint8_t *rec) {
  return uint32_t(rec[0]) | uint32_t(rec[1]) << 8 | uint32_t(rec[2]) << 16 | uint32_t(rec[3]) << 24;
}
inline void SetRecordCount(uint8_t *rec, uint32_t n) {
  rec[0] = uint8_t(n);
  rec[1] = uint8_t(n >> 8);
  rec[2] = uint8_t(n >> 16);
  rec[3] = uint8_t(n >> 24);
}

} // namespace qffaxu

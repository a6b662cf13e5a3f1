// Run-length row records: u32 count (little-endian, byte by byte) then count
// u16 runs alternating white/black, white first; runs above 65534 split as
// 65534, 0, ...
#pragma once

#include "codec_limits.h"

#include <cstdint>

namespace qffaxu {

inline constexpr uint32_t kMaxRun = 65534;

// Writes the record of `changes` (edge distances from `width`) at *out and
// advances *out; returns the record size in u16 units (count + 2).  A list
// whose values rise is cut there (that entry and the two after it become 0).
uint32_t EmitRunRecord(uint8_t **out, uint32_t *changes, uint32_t width);
// One white run of `width` pixels; returns units written (count + 2).
uint32_t AppendBlankRow(uint8_t **out, uint32_t width);

// Where a decoder call puts its rows: consecutive records from the start of
// an area of `areaUnits` u16 units, within the call's budget.  A row is begun
// only while the budget left holds the largest record of a row (the first
// row of a call always), so an area of RecordAreaUnits(widest row) never
// overflows; debug and checked builds stop at any record that would.  A
// measuring sink keeps only the latest record: each row goes to the start.
class RecordSink {
public:
  RecordSink(uint8_t *area, uint64_t areaUnits)
      : start_(area), next_(area), areaUnits_(areaUnits) {}
  static RecordSink Measuring(uint8_t *area, uint64_t areaUnits) {
    RecordSink s(area, areaUnits);
    s.measuring_ = true;
    return s;
  }

  // Room in the budget for another row of `width` pixels.
  bool RoomForRow(uint32_t width) const { return left_ >= int64_t(width) + 3; }
  // Writes the record of `changes` (see EmitRunRecord) and counts it.
  void Emit(uint32_t *changes, uint32_t width) {
    left_ -= EmitRunRecord(&next_, changes, width);
    Placed();
  }
  // Blank rows of `width` pixels, `rows` of them or as many as the budget
  // holds, at least one; returns how many.
  int32_t BlankRows(uint32_t width, int32_t rows) {
    int32_t written = 0;
    while (written < rows) {
      left_ -= AppendBlankRow(&next_, width);
      Placed();
      ++written;
      if (!RoomForRow(width))
        break;
    }
    return written;
  }

private:
  void Placed() {
#if !defined(NDEBUG) || defined(QFX_CHECK_RECORDS)
    if (uint64_t(next_ - start_) > 2 * areaUnits_)
      __builtin_trap(); // a record past the area: the area is sized wrong
#endif
    if (measuring_) {
      next_ = start_;
      left_ = kRecordBudget;
    }
  }

  uint8_t *start_;
  uint8_t *next_;
  uint64_t areaUnits_;
  int64_t left_ = kRecordBudget;
  bool measuring_ = false;
};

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

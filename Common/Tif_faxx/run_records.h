// Run-length row records: u32 count (little-endian, byte by byte) then count
// u16 runs alternating white/black, white first; runs above 65534 split as
// 65534, 0, ...
#pragma once

#include "codec_limits.h"

#include <cstddef>
#include <cstdint>

namespace qffaxu {

inline constexpr uint32_t kMaxRun = 65534;

// Writes the record of `changes` (edge distances from `width`) at `rec` and
// returns the end of the record.  A list whose values rise is cut there (that
// entry and the two after it become 0).
uint8_t *WriteRunRecord(uint8_t *rec, uint32_t *changes, uint32_t width);
// One white run of `width` pixels; returns the end of the record.
uint8_t *WriteBlankRow(uint8_t *rec, uint32_t width);

inline uint32_t RecordCount(const uint8_t *rec) {
  return uint32_t(rec[0]) | uint32_t(rec[1]) << 8 | uint32_t(rec[2]) << 16 | uint32_t(rec[3]) << 24;
}
inline void SetRecordCount(uint8_t *rec, uint32_t n) {
  rec[0] = uint8_t(n);
  rec[1] = uint8_t(n >> 8);
  rec[2] = uint8_t(n >> 16);
  rec[3] = uint8_t(n >> 24);
}

#if !defined(NDEBUG) || defined(QFX_CHECK_RECORDS)
#define QFX_RECORD_AREA_CHECKED 1
#endif

// Where a decoder call puts its rows: consecutive records from the start of
// an area of `areaUnits` u16 units, within the call's budget.  A row is begun
// only while the budget left holds the record of a row (the first row of a
// call always), so an area of RecordAreaUnits(widest row) never overflows;
// debug and checked builds stop at any record that would.  Decoders take the
// sink by value (two registers) and return the rows written; a copy of a
// sink at the start of a call starts the area again.
//
// A dropping sink (Dropping()) has no area: it takes every row and keeps
// none, for a decode that only checks the codes and the row lengths.  A call
// into it goes on until it has all the rows it was asked for.
//
// Whether a Group 3 call may go on past the two-dimensional rows it hands
// over is the load's to say (DecoderContext::batchesFree), so that the sink
// stays two pointers.
class RecordSink {
public:
  RecordSink(uint8_t *area, [[maybe_unused]] uint64_t areaUnits)
      : next_(area), budgetEnd_(area + 2 * size_t(kRecordBudget)) {
#ifdef QFX_RECORD_AREA_CHECKED
    end_ = area + 2 * areaUnits;
#endif
  }
  static RecordSink Dropping() { return RecordSink(); }

  // Room in the budget for another row of `width` pixels.
  bool RoomForRow(uint32_t width) const {
    return next_ == nullptr || budgetEnd_ - next_ >= 2 * (ptrdiff_t(width) + 3);
  }
  // Writes the record of `changes` (see WriteRunRecord) and counts it.
  void Emit(uint32_t *changes, uint32_t width) {
    if (next_ == nullptr)
      return;
    if (changes[0] == 0 && width <= kMaxRun) {
      // A white row, the commonest row, without the call: one run.
      SetRecordCount(next_, 1);
      next_[4] = uint8_t(width);
      next_[5] = uint8_t(width >> 8);
      next_ += 6;
    } else {
      next_ = WriteRunRecord(next_, changes, width);
    }
    Placed();
  }
  // Blank rows of `width` pixels, `rows` of them or as many as the budget
  // holds, at least one; returns how many.
  int32_t BlankRows(uint32_t width, int32_t rows) {
    if (next_ == nullptr)
      return rows;
    int32_t written = 0;
    while (written < rows) {
      next_ = WriteBlankRow(next_, width);
      Placed();
      ++written;
      if (!RoomForRow(width))
        break;
    }
    return written;
  }

private:
  RecordSink() : next_(nullptr), budgetEnd_(nullptr) {
#ifdef QFX_RECORD_AREA_CHECKED
    end_ = nullptr;
#endif
  }
  void Placed() const {
#ifdef QFX_RECORD_AREA_CHECKED
    if (next_ > end_)
      __builtin_trap(); // a record past the area: the area is sized wrong
#endif
  }

  uint8_t *next_;
  const uint8_t *budgetEnd_; // the budget counted from the area's start
#ifdef QFX_RECORD_AREA_CHECKED
  const uint8_t *end_;
#endif
};
#ifndef QFX_RECORD_AREA_CHECKED
// Passed by value in two registers.
static_assert(sizeof(RecordSink) == 2 * sizeof(void *));
#endif

} // namespace qffaxu

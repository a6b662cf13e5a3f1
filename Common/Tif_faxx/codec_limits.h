// The codec's size limits, each under one name, and the record areas derived
// from them.
#pragma once

#include <cstdint>

namespace qffaxu {

// The widest row, in pixels, of the raw and tiled entry points (tiles too).
inline constexpr uint32_t kMaxWidth = 199999;
// The widest row, in pixels, of the buffer entry points.
inline constexpr uint32_t kMaxBufferWidth = 65535;

// Change-list entries of each list of a decoder, at least.
inline constexpr uint32_t kListMinEntries = 200000;
// u16 units of records one decoder call may write before it stops at a row
// boundary (it begins another row only while a row's record still fits).
inline constexpr uint32_t kRecordBudget = 199998;

// The largest record of one row of `width` pixels, in u16 units: the count
// and width + 1 runs; the Group 3 decoder may widen a row up to the next
// multiple of 8.
constexpr uint64_t LargestRecordUnits(uint64_t width) { return ((width + 7u) & ~uint64_t(7)) + 3u; }
// A decoder call's record area for rows up to `width` pixels: the budget, and
// the largest record of a row begun while the budget still held a row.
constexpr uint64_t RecordAreaUnits(uint64_t width) {
  return kRecordBudget + LargestRecordUnits(width);
}
// The record area of a call that delivers at most `rows` rows: their largest
// records, or the whole budget's area when that is less.  A call that
// delivers a few rows so gets a few rows' room.
constexpr uint64_t RecordAreaUnits(uint64_t width, uint64_t rows) {
  const uint64_t units = rows * LargestRecordUnits(width);
  return units < RecordAreaUnits(width) ? units : RecordAreaUnits(width);
}
// Areas are allocated and walked with 32-bit byte counts.
static_assert(2 * RecordAreaUnits(kMaxWidth) <= UINT32_MAX);
// The room test for a row (width + 3 units left) never exceeds the largest
// record, so a row begun with room overruns the budget by at most the
// widening of a row.
static_assert(LargestRecordUnits(kMaxWidth) >= kMaxWidth + 3 &&
              LargestRecordUnits(kMaxWidth) - (kMaxWidth + 3) < 8);

} // namespace qffaxu

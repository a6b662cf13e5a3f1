// The codec's size limits, each under one name, and the record areas derived
// from them.
#pragma once

#include <qffaxu/qffaxu_types.h>

#include <cstdint>

namespace qffaxu {

// The widest row, in pixels, of the raw and tiled entry points (tiles too).
inline constexpr uint32_t kMaxWidth = QFX_MAX_WIDTH;
// The widest row, in pixels, of the buffer entry points.
inline constexpr uint32_t kMaxBufferWidth = QFX_MAX_BUFFER_WIDTH;

// Coded input: the bytes a decoder's buffer holds and reads per fill, and
// the smaller portion of a banded load.
inline constexpr uint32_t kInputBufferBytes = 200000;
inline constexpr uint32_t kBandedPortion = 2048;
// Rows a banded load asks the decoders for per call; unbanded loads ask for
// every row at once.
inline constexpr int32_t kBandedBatchRows = 100;
inline constexpr int32_t kUnboundedBatchRows = 0x7FFFFFFF;
// u16 units of records a tiled load hands back per call of the strip's rows
// (their rows at width + 3 units each, at least one row).
inline constexpr uint64_t kStripBatchUnits = 200000;

// The encoder's output buffer, in bytes, at least (three rows when more),
// unless the whole output is known to be smaller.
inline constexpr uint32_t kMinOutputBytes = 200000;

// The probe of a stream without a header: rows a candidate must hold before
// it is believed, bytes searched for the first end-of-line code, bytes of a
// candidate read before its rows must look like a page, and candidates that
// pass that trial and are read to the end, at most.
inline constexpr int32_t kProbeMinRows = 100;
inline constexpr uint32_t kProbeSearchBytes = 2000;
inline constexpr uint32_t kProbeTrialBytes = 16384;
inline constexpr int32_t kProbeWholeScans = 8;
// A row of the width scan whose runs reach exactly this many pixels (the widest
// row a 16-bit measure holds) closes there without an end-of-line code, and
// the codes after it start the next row.
inline constexpr int64_t kScanEdge = 65535;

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
// A strip's batch of rows fits one record area.
static_assert(kStripBatchUnits <= kRecordBudget + 3);
// The room test for a row (width + 3 units left) never exceeds the largest
// record, so a row begun with room overruns the budget by at most the
// widening of a row.
static_assert(LargestRecordUnits(kMaxWidth) >= kMaxWidth + 3 &&
              LargestRecordUnits(kMaxWidth) - (kMaxWidth + 3) < 8);

} // namespace qffaxu

// Helpers of the Group 3 tests: coding pages one-dimensionally, run-record
// walking and loading through the filter entry points.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/bitstream.h"
#include "support/decode_streams.h"
#include "support/pages.h"
#include "support/records.h"

namespace g3_support {

// Row runs of a page, white first, each row summing to the width.
std::vector<uint32_t> RowRuns(const pages::Page &page, int y);
// Adds the runs of a record up (each record must total the row width).
uint64_t RecordPixels(const std::vector<uint16_t> &runs);
// The runs of a record with long-run splitting undone (65534, 0, r -> 65534 + r).
std::vector<uint32_t> JoinedRuns(const std::vector<uint16_t> &runs);

// Decodes with fltLoadBuffer into a page of the given size; `result` receives
// the call's result.
pages::Page LoadBuffer(const std::vector<uint8_t> &data, int format, int width, int height,
                       uint32_t flags, int32_t *result);

// The decode harness over DecodeGroup3Rows.
struct G3Stream : decode_support::DecodeHarness {
  G3Stream(const std::vector<uint8_t> &data, int format, int width, bool reverse = false,
           bool banded = false)
      : DecodeHarness(data, format, width, reverse, banded, 0, decode_support::Decoder::kGroup3) {}
};

// Decodes a whole page with DecodeGroup3Rows and paints it.
pages::Page DecodePage(const std::vector<uint8_t> &data, int format, int width, int height,
                       bool reverse = false);
// Paints run records (canonical or not) into a page of the given width.
pages::Page PaintRecords(const std::vector<std::vector<uint16_t>> &rows, int width);

} // namespace g3_support

namespace g3_support {

// Codes a page one-dimensionally: format 66 puts an end-of-line code before
// every row and six after the last; 67 adds tag bit 1 after each; 162 ends
// every row on a byte boundary, padding with 1 bits when padOnes is set (the
// decoder must skip them whatever they are).
std::vector<uint8_t> EncodeOneDim(const pages::Page &page, int format, bool padOnes = false);
// Codes one row of runs (white first) with the writer.
void PutRow(bitstream::BitWriter &w, const std::vector<uint32_t> &runs);

} // namespace g3_support

namespace g3_support {

struct Batch {
  uint32_t flags;
  int32_t first;
  int32_t count;
  const void *rows;
};
// What a RowCallback saw.  `answers` gives the callback's result per batch
// (1 when the list is shorter).
struct Collector {
  std::vector<std::vector<uint16_t>> rows;
  std::vector<Batch> batches;
  std::vector<uintptr_t> args;
  std::vector<int32_t> answers;
  pages::Page ToPage(int width) const { return PaintRecords(rows, width); }
};
// A RowCallback; the callback value must point at a Collector.
int32_t CollectRows(uintptr_t arg, BitmapDesc *bitmap, const void *rows, uint32_t flags,
                    int32_t first, int32_t count, uintptr_t value);

// Raw parameters of a one-bit page in `format`, top row first.
inline RawFaxParams RawParams(int32_t format, int32_t width, int32_t height) {
  RawFaxParams p{};
  p.format = format;
  p.width = width;
  p.height = height;
  p.bitsPerPixel = 1;
  p.flags = QFX_RAW_ORIENT_1;
  return p;
}

// fltLoad of a file described by raw parameters (no header).
struct FileLoad {
  int32_t result = 0;
  int32_t warning = 0;
  Collector seen;
  BitmapDesc bitmap{};
};
FileLoad LoadRawFile(const std::string &path, const RawFaxParams &params, uint32_t loadFlags = 0);
// fltInfo with a load request, as a host that asks for a raw probe.
struct Probe {
  int32_t result = 0;
  FileInfo info{};
  LoadRequest load{};
};
Probe ProbeFile(const std::string &path, bool withLoadRequest = true);

} // namespace g3_support

// RowBuilder: the change list of the row being decoded, its cursor and its
// end, and the closing of a row.  Positions are edge distances (width minus
// column), so the right edge is 0.
#pragma once

#include "bit_input.h"
#include "run_records.h"

#include <cstdint>
#include <utility>

namespace qffaxu {

// How a row function left its row.
enum class RowEnd : uint8_t {
  kComplete,   // the row reached its right edge (or a code ended it there)
  kDamaged,    // codes that no sound row holds
  kCapped,     // more changes than a row of this width holds
  kExhausted,  // the input ran out
  kNoCode,     // no run code where one was due: an end-of-line code or damage
  kEndOfBlock, // an end of block in front of the row: no row
  kStop,       // decoding cannot go on here (the context says why)
  kTwoDim,     // a Group 3 row that is two-dimensional: nothing of it was taken
  kRowLost,    // damage swallowed a Group 3 row: nothing of the next one was taken
};

struct RowBuilder {
  uint32_t *start; // the list of the row (the context's codeChanges)
  uint32_t *cur;   // where the next change goes
  uint32_t *end;   // the list's room inside the row (see Add and AddRun)
  int32_t a0;      // pixels left to the right edge

  RowBuilder(uint32_t *list, uint32_t room, uint32_t width)
      : start(list), cur(list), end(list + room), a0(int32_t(width)) {}

  bool Empty() const { return cur == start; }
  uint32_t Count() const { return uint32_t(cur - start); }
  // Records a change; false when the list has no room left for it.
  [[gnu::always_inline]] bool Add(uint32_t x) {
    if (cur == end) [[unlikely]]
      return false;
    *cur++ = x;
    return true;
  }
  // Records the change a run ends at.  Runs that reach the edge (x <= 0)
  // close the list and may take two entries beyond its room, so that a row
  // always ends with its closing entries and its record fits in width + 3
  // units; false when there is no room.
  [[gnu::always_inline]] bool AddRun(int32_t x) {
    if (cur >= end) [[unlikely]] {
      if (x > 0 || cur >= end + 2)
        return false;
    }
    *cur++ = uint32_t(x);
    return true;
  }
  // Closes the row: the list ends with the three zeros that stop every
  // cursor search, and its record goes to the sink.  The list is then the
  // reference of the next row.
  [[gnu::always_inline]] void Close(RecordSink &sink, uint32_t width) {
    cur[0] = cur[1] = cur[2] = 0;
    sink.Emit(start, width);
  }
};

// Closes the row of `row` in the context's change list.
[[gnu::always_inline]] inline void CloseRow(DecoderContext *ctx, RecordSink &sink, RowBuilder &row,
                                            uint32_t width) {
  row.Close(sink, width);
  std::swap(ctx->refChanges, ctx->codeChanges);
}

} // namespace qffaxu

// Writing run records from change lists.
#include "run_records.h"

#include <bit>

namespace qffaxu {
namespace {

// Stores a run of at most kMaxRun little-endian at p.
inline void StoreRun(uint8_t *p, uint32_t run) {
  uint16_t v = uint16_t(run);
  if constexpr (std::endian::native == std::endian::big)
    v = uint16_t(v << 8 | v >> 8);
  __builtin_memcpy(p, &v, sizeof v);
}

inline void PutRun(uint8_t *&p, uint32_t run) {
  StoreRun(p, run);
  p += 2;
}

// Writes a run of any length, splitting it as 65534, 0, ..., rest.
inline void PutLongRun(uint8_t *&p, uint32_t run) {
  while (run > kMaxRun) {
    PutRun(p, kMaxRun);
    PutRun(p, 0);
    run -= kMaxRun;
  }
  PutRun(p, run);
}

// Entries a run takes once split.
inline uint32_t SplitEntries(uint32_t run) {
  return run <= kMaxRun ? 1 : 1 + 2 * ((run - 1) / kMaxRun);
}

inline void CutList(uint32_t *at) { at[0] = at[1] = at[2] = 0; }

} // namespace

// A record never holds more than width + 1 entries (width + 3 units with the
// count), which is what a row with a change at every pixel needs.  A damaged
// list that asks for more (repeated or rising positions) ends at the right
// edge with the colour reached so far and is cut there, like a list whose
// values rise.
uint8_t *WriteRunRecord(uint8_t *rec, uint32_t *changes, uint32_t width) {
  uint8_t *p = rec + 4;
  uint32_t prev = width;
  if (width <= kMaxRun) {
    // No run can exceed the width, so none needs splitting.  Entry
    // `width` is the last: it must reach the edge.
    for (uint32_t i = 0;; ++i) {
      const uint32_t x = changes[i];
      if (x > prev || i == width) [[unlikely]] {
        StoreRun(p + 2 * size_t(i), prev);
        p += 2 * size_t(i) + 2;
        if (x != 0)
          CutList(changes + i);
        break;
      }
      StoreRun(p + 2 * size_t(i), prev - x);
      prev = x;
      if (x == 0) {
        p += 2 * size_t(i) + 2;
        break;
      }
    }
  } else {
    uint32_t k = 0; // entries written
    const uint32_t maxEntries = width + 1;
    for (uint32_t *e = changes;; ++e) {
      const uint32_t x = *e;
      if (x > prev || (x != 0 && k + SplitEntries(prev - x) + SplitEntries(x) > maxEntries)) {
        PutLongRun(p, prev);
        CutList(e);
        break;
      }
      k += SplitEntries(prev - x);
      PutLongRun(p, prev - x);
      prev = x;
      if (x == 0)
        break;
    }
  }
  SetRecordCount(rec, uint32_t(p - rec - 4) / 2);
  return p;
}

uint8_t *WriteBlankRow(uint8_t *rec, uint32_t width) {
  uint8_t *p = rec + 4;
  PutLongRun(p, width);
  SetRecordCount(rec, uint32_t(p - rec - 4) / 2);
  return p;
}

} // namespace qffaxu

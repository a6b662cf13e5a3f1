// Q_LoadRawFax banded and unbanded over the same bytes: the rows, the result
// and the load warning must not depend on how the loader batches the rows or
// portions its input.
//
// Input: six bytes of settings (fuzz_input::ReadBandedSettings), then the
// coded data.
#include "input_layouts.h"

#include <qffaxu/qffaxu.h>
#include <qffaxu/qkrnu_debug.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Rows {
  std::vector<uint8_t> records; // every delivered record, back to back
  int64_t rows = 0;
};

// Row callback for both loads. `value` carries the Rows to fill, and batches are appended, so the
// stored bytes no longer show where one batch ended.
int32_t Keep(uintptr_t, BitmapDesc *, const void *rows, uint32_t, int32_t first, int32_t count,
             uintptr_t value) {
  auto *seen = reinterpret_cast<Rows *>(value);
  // Each batch must start exactly where the last one ended; a gap, a repeat or a change of order
  // aborts at once.
  if (first != seen->rows)
    std::abort();
  const uint8_t *p = static_cast<const uint8_t *>(rows);
  const uint8_t *start = p;
  for (int32_t r = 0; r < count; ++r) {
    // A record is a 4-byte little-endian count n followed by n 2-byte entries. 03 00 00 00 means n
    // = 3, so the next record starts 4 + 6 = 10 bytes further on.
    const uint32_t n = uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
    p += 4 + 2 * size_t(n);
  }
  seen->records.insert(seen->records.end(), start, p);
  seen->rows += count;
  return QFX_OK;
}

// What one load produced, kept whole so that two loads can be compared field by field.
struct Load {
  int32_t result = 0;
  int32_t warning = 0;
  Rows rows;
};

// Loads the body once from memory. A failing load is no error here: its result, and the rows
// delivered before it failed, are part of what gets compared.
Load Run(std::vector<uint8_t> &body, const RawFaxParams &given, bool banded) {
  Load out;
  HostMemFile mem = nullptr;
  HostFile file = QFX_INVALID_FILE;
  if (HostMemFileOpen(&mem, &file, QFX_MEMFILE_READ, body.data(), uint32_t(body.size())) != QFX_OK)
    std::abort();
  // The loader may write to its parameters, so each run works on its own copy and both start from
  // the same settings.
  RawFaxParams params = given;
  LoadRequest owner{};
  owner.loadFlags = banded ? QFX_LOAD_BANDED : 0;
  out.result = Q_LoadRawFax(&owner, file, &params, 0, nullptr, Keep, 1,
                            reinterpret_cast<uintptr_t>(&out.rows));
  out.warning = owner.loadWarning;
  // Closed before returning, so that the live block count taken after both runs doesn't include
  // the memory file.
  HostMemFileClose(mem, nullptr, nullptr);
  return out;
}

[[noreturn]] void Fail(const char *what, const Load &whole, const Load &banded) {
  std::fprintf(stderr,
               "banded_load: %s: unbanded result %d warning %d rows %lld, "
               "banded result %d warning %d rows %lld\n",
               what, int(whole.result), int(whole.warning), (long long)whole.rows.rows,
               int(banded.result), int(banded.warning), (long long)banded.rows.rows);
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 6)
    return 0;
  const RawFaxParams params = fuzz_input::ReadBandedSettings(data);
  std::vector<uint8_t> body(data + 6, data + size);

  // Baseline for the leak check, taken before either load.
  const size_t blocks = QkrnuLiveBlocks();
  const Load whole = Run(body, params, false);
  const Load banded = Run(body, params, true);
  // Checked ahead of the comparisons, so a leak is reported even when the two loads also differ.
  if (QkrnuLiveBlocks() != blocks) {
    QkrnuReportLive(stderr);
    std::abort();
  }
  // From the coarsest difference to the finest: the message names the first that applies, and the
  // record bytes are compared only once result, warning and row count agree.
  if (whole.result != banded.result)
    Fail("results differ", whole, banded);
  if (whole.warning != banded.warning)
    Fail("warnings differ", whole, banded);
  if (whole.rows.rows != banded.rows.rows)
    Fail("row counts differ", whole, banded);
  if (whole.rows.records != banded.rows.records)
    Fail("rows differ", whole, banded);
  return 0;
}

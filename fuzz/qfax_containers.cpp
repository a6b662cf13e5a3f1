// The converter's container readers (TIFF with strips or tiles, PBM) on
// arbitrary bytes: every input either gives pages or a Failure, and nothing
// reads or writes out of bounds or leaks.
#define QFAX_MAX_PAGE_BYTES (int64_t(4) << 20) // keeps each run short
#include "../tools/qfax/page.cpp"
#include "../tools/qfax/pbm.cpp"
#include "../tools/qfax/stream.cpp"
#include "../tools/qfax/tiff.cpp"

#include <qffaxu/qkrnu_debug.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const size_t blocks = QkrnuLiveBlocks();
  try {
    qfax::Report report;
    std::vector<qfax::Page> pages;
    if (qfax::LooksLikeTiff(bytes))
      pages = qfax::ReadTiff(bytes, "input", report);
    else if (qfax::LooksLikePbm(bytes))
      pages = qfax::ReadPbm(bytes, "input");
    for (const qfax::Page &page : pages)
      if (page.bits.size() != page.stride() * size_t(page.height))
        std::abort();
  } catch (const qfax::Failure &) {
  }
  if (QkrnuLiveBlocks() != blocks)
    std::abort(); // a load left kernel blocks behind
  return 0;
}

// The converter's PNG reader on arbitrary bytes: every input gives a page or
// a Failure, and nothing reads or writes out of bounds or leaks.
#define QFAX_MAX_PAGE_BYTES (int64_t(4) << 20) // keeps each run short
#include "../tools/qfaxconv/input.cpp"
#include "../tools/qfaxconv/io.cpp"
#include "../tools/qfaxconv/page.cpp"
#include "../tools/qfaxconv/png.cpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  try {
    qfax::Report report;
    // The last byte picks the threshold, so that every limit is reached.
    const int threshold = size ? data[size - 1] % 101 : 50;
    const qfax::Page page = qfax::ReadPng(bytes, "input", threshold, report);
    if (page.bits.size() != page.stride() * size_t(page.height))
      std::abort();
    const std::vector<uint8_t> again = qfax::WritePng(page, "output");
    qfax::Report second;
    if (qfax::ReadPng(again, "again", 50, second).bits != page.bits)
      std::abort(); // what we write reads back as it was
  } catch (const qfax::Failure &) {
  }
  return 0;
}

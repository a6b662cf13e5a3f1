// The converter's PDF reader on arbitrary bytes: opening, describing every
// page and decoding its fax-coded image either gives pages or a Failure, and
// nothing reads or writes out of bounds or leaks.
#define QFAX_MAX_PAGE_BYTES (int64_t(4) << 20) // keeps each run short
#include "../tools/qfaxconv/codec.cpp"
#include "../tools/qfaxconv/input.cpp"
#include "../tools/qfaxconv/io.cpp"
#include "../tools/qfaxconv/page.cpp"

// The reader's own files.
#include "../tools/qfaxconv/pdf_content.cpp"
#include "../tools/qfaxconv/pdf_image.cpp"
#include "../tools/qfaxconv/pdf_read.cpp"
#include "../tools/qfaxconv/pdf_recover.cpp"

#include <qffaxu/qkrnu_debug.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const size_t blocks = QkrnuLiveBlocks();
  try {
    qfax::Report report;
    qfax::PdfReader reader(bytes, "input", report);
    for (int32_t i = 0; i < reader.pageCount() && i < 16; ++i) {
      const qfax::PdfPageInfo info = reader.describe(i);
      if (!info.hasImage)
        continue;
      try {
        const qfax::Page page = reader.decode(i, report);
        if (page.bits.size() != page.stride() * size_t(page.height))
          std::abort();
      } catch (const qfax::Failure &) {
      }
    }
  } catch (const qfax::Failure &) {
  }
  if (QkrnuLiveBlocks() != blocks)
    std::abort(); // a decode left kernel blocks behind
  return 0;
}

// The converter's container readers (TIFF through libtiff with strips or
// tiles in any compression, PBM) on arbitrary bytes: every input gives pages
// or failures, and nothing reads or writes out of bounds or leaks.  TIFF is
// read twice: decoded, and as for a PDF output, where Group 4 strips are
// passed on as coded rows without pixels and then checked by the codec.
#define QFAX_MAX_PAGE_BYTES (int64_t(4) << 20) // keeps each run short
#include "../tools/qfaxconv/codec.cpp"
#include "../tools/qfaxconv/input.cpp"
#include "../tools/qfaxconv/io.cpp"
#include "../tools/qfaxconv/page.cpp"
#include "../tools/qfaxconv/pbm.cpp"
#include "../tools/qfaxconv/tiff.cpp"
#include "../tools/qfaxconv/tiff_read.cpp"
#include "../tools/qfaxconv/tiff_write.cpp"

#include <qffaxu/qkrnu_debug.h>

#include <cstdlib>

namespace {

// Reads every page the source gives, going on after pages that fail.
void Drain(qfax::PageSource &source) {
  for (int i = 0; i < 64; ++i) {
    qfax::Page page;
    qfax::Report report;
    try {
      if (!source.next(page, report))
        return;
    } catch (const qfax::PageFailure &) {
      continue;
    }
    if (page.bits.empty() && !page.coded.empty()) {
      // A page passed on as its coded rows: checked as the converter does.
      (void)qfax::StreamIsWhole(page.coded.data(), page.coded.size(), QFX_FORMAT_G4, false,
                                page.width, page.height, page.codedWhat);
      continue;
    }
    if (page.bits.size() != page.stride() * size_t(page.height))
      std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const size_t blocks = QkrnuLiveBlocks();
  try {
    const qfax::Kind kind = qfax::DetectKind(data, size);
    if (kind == qfax::Kind::Tiff) {
      std::unique_ptr<qfax::PageSource> source =
          qfax::OpenTiffMemory(data, size, "input", qfax::ReadOptions{});
      Drain(*source);
      qfax::ReadOptions passOn;
      passOn.keepCoded = true;
      source = qfax::OpenTiffMemory(data, size, "input", passOn);
      Drain(*source);
    } else if (kind == qfax::Kind::Pbm) {
      qfax::Input input;
      input.name = "input";
      input.bytes.assign(data, data + size);
      std::unique_ptr<qfax::PageSource> source = qfax::OpenPbmSource(input);
      Drain(*source);
    }
  } catch (const qfax::Failure &) {
  }
  if (QkrnuLiveBlocks() != blocks)
    std::abort(); // a load left kernel blocks behind
  return 0;
}

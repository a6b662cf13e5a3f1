// The containers that need a library of their own (TIFF: libtiff, PNG:
// libpng, PDF: libqpdf) are each built as a module (qfaxconv-tiff.so,
// qfaxconv-png.so, qfaxconv-pdf.so), loaded on the first page read or written
// in that container, so that a job pays only for the libraries it uses.  A
// module exports one C function, qfaxconv_NAME_module, that returns this table
// of its factories; container_loader.cpp finds the module beside the
// converter's own file and defines containers.h's factories over it.
#pragma once

#include "containers.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qfax {

// Raised with every change to the table or to the types it passes, so that a
// module of another build is refused rather than called.
inline constexpr uint32_t kContainerModuleVersion = 2;

struct ContainerModule {
  uint32_t version;
  std::unique_ptr<PageSource> (*openSource)(const Input &input, const ReadOptions &options);
  std::unique_ptr<PageSink> (*createSink)(const std::string &path, const WriteOptions &options);
  std::vector<std::string> (*describe)(const Input &input, const ReadOptions &options);
};

} // namespace qfax

#define QFAX_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
QFAX_MODULE_EXPORT const qfax::ContainerModule *qfaxconv_tiff_module();
QFAX_MODULE_EXPORT const qfax::ContainerModule *qfaxconv_png_module();
QFAX_MODULE_EXPORT const qfax::ContainerModule *qfaxconv_pdf_module();

// The PDF container lives in a module of its own (qfaxconv-pdf.so), loaded on
// the first PDF read or written, so that libqpdf and the libraries it needs
// cost nothing to jobs that touch no PDF.  The module exports one C function,
// kPdfModuleEntry, that returns this table; pdf_loader.cpp finds the module
// beside the converter's own file and forwards containers.h's PDF factories
// to it.
#pragma once

#include "containers.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qfax {

// Raised with every change to the table or to the types it passes, so that a
// module of another build is refused rather than called.
inline constexpr uint32_t kPdfModuleVersion = 1;

struct PdfModule {
  uint32_t version;
  std::unique_ptr<PageSource> (*openSource)(const Input &input);
  std::unique_ptr<PageSink> (*createSink)(const std::string &path, const WriteOptions &options);
  std::vector<std::string> (*describe)(const Input &input);
};

// The module's file name, and the name of the function it exports.
inline constexpr const char *kPdfModuleFile = "qfaxconv-pdf.so";
inline constexpr const char *kPdfModuleEntry = "qfaxconv_pdf_module";

} // namespace qfax

extern "C" const qfax::PdfModule *qfaxconv_pdf_module();

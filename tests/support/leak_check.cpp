/*
 * Captures the kernel's live-block report in a memory stream, which fclose must complete before
 * text and length are read.
 */
#include "support/leak_check.h"

#include <cstdio>
#include <cstdlib>

namespace frame {

std::string LiveReport() {
  char *text = nullptr;
  size_t length = 0;
  FILE *out = open_memstream(&text, &length);
  if (!out)
    return "(no report)";
  QkrnuReportLive(out);
  std::fclose(out);
  std::string report(text, length);
  std::free(text);
  return report;
}

} // namespace frame

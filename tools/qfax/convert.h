// Reading any supported input, writing the chosen output, batches and `info`.
#pragma once

#include "args.h"
#include "page.h"

#include <string>
#include <vector>

namespace qfax {

std::vector<Page> ReadInput(const std::string &path, const Options &options, Report &report);
// Writes the pages; returns the number of bytes written.
size_t WriteOutput(const std::vector<Page> &pages, const std::string &path, const Options &options);

// Each returns the process exit status.
int RunConvert(const Options &options);
int RunBatch(const Options &options);
int RunInfo(const Options &options);

} // namespace qfax

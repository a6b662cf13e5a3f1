// Reading any supported input, writing the chosen output, batches and `info`.
#pragma once

#include "args.h"
#include "page.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace qfax {

// Each returns the process exit status (kExitClean and the others in args.h).
int RunConvert(const Options &options);
int RunBatch(const Options &options);
int RunInfo(const Options &options);

// What one conversion did.
struct ConvertCounts {
  int64_t pages = 0; // pages written
  // Pages whose coded data were damaged, and pages that could not be read
  // (also when --strict stopped the conversion because of them).
  int64_t damaged = 0;
  int64_t leftOut = 0;
  uint64_t bytesIn = 0;      // the input's size
  std::string error;         // why the conversion failed, when it did
  bool outputClosed = false; // standard output's reader closed the pipe
};

// Converts one input into one output (options.inputs and options.output are
// not used); its messages go to `err` as qfax prints them.  Returns the exit
// status, and fills `counts` when given.
int ConvertFile(const Options &options, const std::string &input, const std::string &output,
                std::ostream &err, ConvertCounts *counts = nullptr);

struct Input;
class PageSource;
// The pages of an opened input, read as the options say (stream options, threshold).
std::unique_ptr<PageSource> OpenPageSource(const Input &input, const Options &options);

} // namespace qfax

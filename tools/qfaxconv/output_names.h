// The names of a conversion's outputs.
#pragma once

#include "codec.h"
#include "options.h"

#include <cstdint>
#include <string>

namespace qfax {

// The kind an output's extension names (Auto: none).
Target TargetFromExtension(const std::string &path);
// The coding of a headerless stream that an output's extension names
// (.g3, .mh; else g4).
Coding RawCodingFromExtension(const std::string &path);

// The name a batch gives the output of `source` (without its folder): the
// source's name without folder and extension, with the kind's extension;
// Auto is PDF.  "" for a source without a file name.
std::string OutputName(const std::string &source, Target target, Coding coding);

// The names of an output written as a file per page: the output name's %d
// (or %0Nd) takes the page number; without one, "-N" goes before the
// extension, padded with zeros to the digits of the page count.  %% is a
// percent sign, and a % that begins neither is one too.
class PageNames {
public:
  explicit PageNames(const std::string &name);
  // The output name has a page-number pattern: a file per page, whatever the kind.
  bool patterned() const { return patterned_; }
  // The single output's name (%% read as %).
  std::string single() const { return before_ + after_; }
  // Page `number`'s name; `count` is the page count, or -1 when unknown.
  std::string forPage(int64_t number, int64_t count) const;

private:
  std::string before_, after_;
  bool patterned_ = false;
  int width_ = 0;
};

} // namespace qfax

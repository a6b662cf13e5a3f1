// The command line of qfax.
#pragma once

#include "stream.h"

#include <string>
#include <vector>

namespace qfax {

enum class Target { Auto, Pbm, PbmPlain, Tiff, Fax, Raw };

struct Options {
  enum class Mode { Convert, Batch, Info, Help, Version };
  Mode mode = Mode::Convert;
  std::vector<std::string> inputs;
  std::string output; // Convert: the output file
  std::string outDir; // Batch: the output folder
  Target target = Target::Auto;
  bool codingGiven = false;
  Coding coding = Coding::G4;
  bool lsbFirst = false; // output fill order 2
  int32_t page = 0;      // 1-based page to keep; 0 = all
  int32_t xDpi = 0, yDpi = 0;
  uint32_t tileWidth = 0, tileHeight = 0; // TIFF tiles; 0 = one strip per page
  RawOptions raw;
  bool progress = false;
  bool strict = false;
};

// Fills options from argv; on a usage error returns false with the reason.
bool ParseArgs(int argc, char **argv, Options &options, std::string &error);
const char *UsageText();
bool ParseTarget(const std::string &text, Target &target);
const char *TargetName(Target target);

} // namespace qfax

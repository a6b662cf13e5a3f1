// The command line of qfax, over the converter library's option table.
#pragma once

#include <qffaxu/qfaxconv.h>

#include <deque>
#include <string>
#include <vector>

namespace qfax {

struct Command {
  enum class Mode { Convert, Batch, Info, Help, Version };
  Mode mode = Mode::Convert;
  qfc_options options{};
  // Convert: the input and the output; Batch and Info: the inputs.
  std::vector<std::string> files;
  // Texts the options point into that are not in argv.
  std::deque<std::string> values;
};

// Why a command line is wrong, and the option it concerns ("": none).
struct UsageError {
  std::string text;
  std::string option;
};

// Fills the command from argv (one word after the program's name at a
// time, as the option table says); false with the reason on a usage error.
bool ParseArgs(int argc, char **argv, Command &command, UsageError &error);
std::string UsageText();
// The table's options as --help lists them, under their group's heading.
std::string OptionHelp();

} // namespace qfax

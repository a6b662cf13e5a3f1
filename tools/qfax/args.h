// The command line of qfax.
#pragma once

#include "options.h"

#include <string>
#include <vector>

namespace qfax {

// Fills options from argv; on a usage error returns false with the reason.
bool ParseArgs(int argc, char **argv, Options &options, Message &error);
std::string UsageText();

} // namespace qfax

// Reading any supported input, writing the chosen output, batches and `info`.
#pragma once

#include "args.h"
#include "page.h"

#include <string>
#include <vector>

namespace qfax {

// Each returns the process exit status (kExitClean and the others in args.h).
int RunConvert(const Options &options);
int RunBatch(const Options &options);
int RunInfo(const Options &options);

} // namespace qfax

// libtiff over a growable in-memory file, so the libtiff side of a benchmark
// pays no file system costs either.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <vector>

namespace qfx_bench {

struct MemTiff {
  std::vector<uint8_t> data;
  uint64_t pos = 0;
};

// Opens `file` from its start with the given libtiff mode ("r" or "w").
TIFF *OpenMemTiff(MemTiff &file, const char *mode);

} // namespace qfx_bench

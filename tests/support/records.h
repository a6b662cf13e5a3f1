// Reading run records back in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace records {

// Splits `count` run records written back to back (each a 32-bit run count,
// then the 16-bit runs, white first, all little-endian).
std::vector<std::vector<uint16_t>> SplitRecords(const void *records, int count);

} // namespace records

// Linked into every test program: before any test runs, the kernel fills each
// new block with 0xA5, so code that reads a block before writing it sees
// garbage instead of the zeros malloc often happens to return.
// QFX_FILL_NEW_BLOCKS=off (or -1) leaves blocks as they come; a number 0..255
// picks another fill byte.
#include <qffaxu/qkrnu_debug.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kDefaultFill = 0xA5;

int FillFromEnvironment() {
  const char *value = std::getenv("QFX_FILL_NEW_BLOCKS");
  if (!value || !*value)
    return kDefaultFill;
  if (std::strcmp(value, "off") == 0)
    return -1;
  char *end = nullptr;
  const long n = std::strtol(value, &end, 0);
  if (*end != '\0' || n < -1 || n > 255)
    return kDefaultFill;
  return int(n);
}

const bool gFillSet = [] {
  QkrnuFillNewBlocks(FillFromEnvironment());
  return true;
}();

} // namespace

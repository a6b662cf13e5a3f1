// Loaded into a program with LD_PRELOAD, makes every host allocation of more
// than QFX_FAIL_ALLOC_ABOVE bytes fail, every time it is asked for, and
// passes the others on to the kernel.  The codec's work blocks grow with the
// row width, so that a limit between two widths lets a test run the real
// program with the codec unable to run on the wide pages alone.
#include <qffaxu/qffaxu_host.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>

namespace {

using AllocFn = void *(*)(size_t, size_t, int32_t, const char *);

uint64_t Limit() {
  const char *text = std::getenv("QFX_FAIL_ALLOC_ABOVE");
  return text ? std::strtoull(text, nullptr, 10) : UINT64_MAX;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void *HostAlloc(size_t count, size_t elementSize,
                                                                  int32_t line, const char *path) {
  static const AllocFn next = reinterpret_cast<AllocFn>(dlsym(RTLD_NEXT, "HostAlloc"));
  static const uint64_t limit = Limit();
  if (next == nullptr || (elementSize != 0 && count > limit / elementSize))
    return nullptr;
  return next(count, elementSize, line, path);
}

// Internal pieces shared by the kernel's source files.
#pragma once

#include <qffaxu/qffaxu_host.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace qkrnu {

// A lock for the kernel's tables, whose holders only touch a slot or two and
// never block: taking it is one exchange and giving it back one store, where
// a mutex pays an atomic exchange both ways.  A waiter spins on a read for a
// while, then yields its processor between tries.  Meets BasicLockable, so
// std::lock_guard takes it.
class TableLock {
public:
  void lock() {
    for (unsigned tries = 0; taken_.exchange(true, std::memory_order_acquire); ++tries)
      while (taken_.load(std::memory_order_relaxed))
        if (++tries > 64)
          std::this_thread::yield();
  }
  void unlock() { taken_.store(false, std::memory_order_release); }

private:
  std::atomic<bool> taken_{false};
};

// The one lock of the kernel's tables, the live blocks and the handles: a
// memory file's record and its handle come and go under one hold of it.
TableLock &TablesLock();

// HostAlloc, with `then(block, arg)` run under the same hold of the tables'
// lock that enters the block in the trace; when `then` returns false the
// block goes back and the result is null.  The block's content is not yet
// filled when `then` runs.
void *AllocThen(size_t count, size_t elementSize, int32_t line, const char *path,
                bool (*then)(void *block, void *arg), void *arg);
// HostFree, with `before(arg)` run under the same hold of the tables' lock
// that takes the block out of the trace.
void FreeAfter(void *block, int32_t line, const char *path, void (*before)(void *arg), void *arg);

inline constexpr const char *kBitmapPath = "host/bitmaps.cpp";
inline constexpr const char *kMemFilePath = "host/memfiles.cpp";

// Fault injection: each returns true when the current call must fail.
bool ConsumeAllocFault();
bool ConsumeWriteFault();
// Clamps a read of n bytes to the remaining read budget and charges it.
uint32_t ChargeRead(uint32_t n);
// Gives back bytes charged by ChargeRead that were not delivered.
void RefundRead(uint32_t n);

// Memory files, driven through the ordinary file services.
int32_t MemFileRead(HostMemFile mem, void *buffer, uint32_t n);
int32_t MemFileWrite(HostMemFile mem, const void *buffer, uint32_t n);
int64_t MemFileSeek(HostMemFile mem, int64_t offset, int32_t origin);

// The handle table shared by real files and memory files.
struct HandleTarget {
  enum Kind { kNone, kDescriptor, kMemory } kind = kNone;
  int fd = -1;
  HostMemFile mem = nullptr;
};
HostFile RegisterHandle(const HandleTarget &target);
HandleTarget LookupHandle(HostFile file);
// Removes the handle; returns what it referred to (kind kNone if unknown).
HandleTarget ReleaseHandle(HostFile file);
// RegisterHandle and ReleaseHandle for a caller that holds TablesLock().
HostFile RegisterHandleLocked(const HandleTarget &target);
HandleTarget ReleaseHandleLocked(HostFile file);

} // namespace qkrnu

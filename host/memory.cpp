// Memory services with a live-block trace: every block HostAlloc hands out is
// recorded with the caller's source path and line until HostFree releases it.
// Blocks arrive with undefined content; tests can have each new block filled
// with a byte pattern (QkrnuFillNewBlocks) so that code reading a block before
// writing it shows up.
#include "kernel.h"

#include <qffaxu/qkrnu_debug.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qkrnu {
namespace {

struct Block {
  size_t size;
  uint64_t serial;
  int32_t line;
  const std::string *path;
};

struct Registry {
  std::mutex lock;
  std::unordered_map<const void *, Block> live;
  std::unordered_set<std::string> paths; // interned; never shrinks
  size_t liveBytes = 0;
  uint64_t serial = 0;
  size_t unknownFrees = 0; // HostFree calls with a block not in `live`
};

std::atomic<int> gFillByte{-1}; // -1 = new blocks are left as malloc hands them out

Registry &Blocks() {
  static Registry *registry = new Registry; // outlives static destructors
  return *registry;
}

const std::string *Intern(Registry &r, const char *path) {
  return &*r.paths.insert(path ? path : "(null)").first;
}

} // namespace
} // namespace qkrnu

extern "C" {

void *HostAlloc(size_t count, size_t elementSize, int32_t line, const char *path) {
  if (elementSize != 0 && count > SIZE_MAX / elementSize)
    return nullptr;
  if (qkrnu::ConsumeAllocFault())
    return nullptr;
  size_t size = count * elementSize;
  void *block = std::malloc(size ? size : 1);
  if (!block)
    return nullptr;
  if (const int fill = qkrnu::gFillByte.load(std::memory_order_relaxed); fill >= 0 && size)
    std::memset(block, fill, size);
  auto &r = qkrnu::Blocks();
  std::lock_guard guard(r.lock);
  try {
    r.live[block] = qkrnu::Block{size, r.serial++, line, qkrnu::Intern(r, path)};
  } catch (...) { // the trace itself ran out of memory: no block then
    std::free(block);
    return nullptr;
  }
  r.liveBytes += size;
  return block;
}

void HostFree(void *block, int32_t line, const char *path) {
  if (!block)
    return;
  auto &r = qkrnu::Blocks();
  {
    std::lock_guard guard(r.lock);
    auto it = r.live.find(block);
    if (it != r.live.end()) {
      r.liveBytes -= it->second.size;
      r.live.erase(it);
      std::free(block);
      return;
    }
    ++r.unknownFrees;
  }
  // Not ours, or freed twice: leave it alone rather than corrupt the heap.
  std::fprintf(stderr, "Qkrnu: HostFree of unknown block %p at %s:%d\n", block,
               path ? path : "(null)", int(line));
}

void HostMemMove(void *dst, const void *src, size_t n) {
  if (n)
    std::memmove(dst, src, n);
}

void HostMemSet(void *dst, int value, size_t n) {
  if (n)
    std::memset(dst, value, n);
}

int32_t HostMapError(int32_t result) {
  // A short write is what a full disk looks like from here, and QFX_ERR_SHORT_WRITE
  // is already the code a caller should report for it; every other code (success
  // included) passes through unchanged.
  return result;
}

void QkrnuFillNewBlocks(int byteValue) {
  qkrnu::gFillByte.store(byteValue < 0 ? -1 : (byteValue & 0xFF), std::memory_order_relaxed);
}

int QkrnuNewBlockFill(void) { return qkrnu::gFillByte.load(std::memory_order_relaxed); }

size_t QkrnuUnknownFrees(void) {
  auto &r = qkrnu::Blocks();
  std::lock_guard guard(r.lock);
  return r.unknownFrees;
}

size_t QkrnuLiveBlocks(void) {
  auto &r = qkrnu::Blocks();
  std::lock_guard guard(r.lock);
  return r.live.size();
}

size_t QkrnuLiveBytes(void) {
  auto &r = qkrnu::Blocks();
  std::lock_guard guard(r.lock);
  return r.liveBytes;
}

void QkrnuReportLive(FILE *out) {
  if (!out)
    return;
  try {
    std::vector<qkrnu::Block> blocks;
    {
      auto &r = qkrnu::Blocks();
      std::lock_guard guard(r.lock);
      blocks.reserve(r.live.size());
      for (const auto &[ptr, b] : r.live)
        blocks.push_back(b);
    }
    std::sort(blocks.begin(), blocks.end(),
              [](const qkrnu::Block &a, const qkrnu::Block &b) { return a.serial < b.serial; });
    for (const auto &b : blocks)
      std::fprintf(out, "%s:%d %zu\n", b.path->c_str(), int(b.line), b.size);
  } catch (...) {
    std::fprintf(out, "(no memory for the report of %zu live blocks)\n", QkrnuLiveBlocks());
  }
}

} // extern "C"

// Memory services with a live-block trace: every block HostAlloc hands out is
// recorded with the caller's source path and line until HostFree releases it.
// Blocks arrive with undefined content; tests can have each new block filled
// with a byte pattern (QkrnuFillNewBlocks) so that code reading a block before
// writing it shows up.
#include "kernel.h"

#include <qffaxu/qkrnu_debug.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace qkrnu {
namespace {

struct Block {
  size_t size;     // as asked for
  size_t capacity; // as allocated: a spare taken for a smaller size keeps its own
  uint64_t serial;
  int32_t line;
  const std::string *path;
};

// The live blocks by address: open addressing with linear probing in a
// power-of-two table kept at most half full, so that recording and releasing
// a block allocate nothing and touch a slot or two.  Removal shifts the
// entries after the slot back, so no probe sequence ever has a hole.
class LiveTable {
public:
  size_t size() const { return count_; }

  // False when the table cannot grow.
  bool Insert(const void *key, const Block &block) {
    if (2 * (count_ + 1) > slots_.size() && !Grow())
      return false;
    size_t i = Home(key);
    while (slots_[i].key)
      i = (i + 1) & mask_;
    slots_[i] = Slot{key, block};
    ++count_;
    return true;
  }

  // Removes `key`; false (and nothing changes) when it is not live.
  bool Erase(const void *key, Block *removed) {
    if (slots_.empty())
      return false;
    size_t i = Home(key);
    while (slots_[i].key != key) {
      if (!slots_[i].key)
        return false;
      i = (i + 1) & mask_;
    }
    *removed = slots_[i].block;
    for (size_t j = (i + 1) & mask_; slots_[j].key; j = (j + 1) & mask_) {
      // An entry may move to the hole when its home does not lie in (i, j].
      const size_t home = Home(slots_[j].key);
      if (((j - home) & mask_) >= ((j - i) & mask_)) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = Slot{};
    --count_;
    return true;
  }

  template <typename F> void ForEach(F &&f) const {
    for (const Slot &s : slots_)
      if (s.key)
        f(s.block);
  }

private:
  struct Slot {
    const void *key = nullptr;
    Block block{};
  };

  size_t Home(const void *key) const {
    uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull;
    return size_t(h >> 32) & mask_;
  }

  bool Grow() {
    std::vector<Slot> old;
    try {
      old.swap(slots_);
      slots_.assign(old.empty() ? 64 : 2 * old.size(), Slot{});
    } catch (...) {
      slots_.swap(old);
      return false;
    }
    mask_ = slots_.size() - 1;
    count_ = 0;
    for (const Slot &s : old)
      if (s.key) {
        size_t i = Home(s.key);
        while (slots_[i].key)
          i = (i + 1) & mask_;
        slots_[i] = s;
        ++count_;
      }
    return true;
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

// Spare blocks: how many, the largest kept and the bytes kept at most.
// Under AddressSanitizer every block goes back to the heap at once, so that
// a use after release is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepSpares = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kKeepSpares = false;
#else
constexpr bool kKeepSpares = true;
#endif
#else
constexpr bool kKeepSpares = true;
#endif
constexpr size_t kSpareBlocks = 8;
constexpr size_t kSpareMaxBlock = size_t(1) << 20;
constexpr size_t kSpareMaxBytes = size_t(4) << 20;
// A spare serves requests down to its size less this fraction of theirs.
constexpr size_t kSpareSlackDivisor = 4;

struct Registry {
  LiveTable live;
  std::unordered_set<std::string> paths; // interned; never shrinks
  // The last paths interned, by the caller's pointer; a hit is confirmed by
  // comparing the text, since a caller may reuse a buffer for another path.
  struct Recent {
    const char *pointer = nullptr;
    const std::string *path = nullptr;
  } recent[4];
  unsigned nextRecent = 0;
  size_t liveBytes = 0;
  uint64_t serial = 0;
  size_t unknownFrees = 0; // HostFree calls with a block not in `live`
  // Freed blocks kept for later allocations, so that a host calling the
  // filter many times in a row (one strip after another) does not pay the
  // heap for the same work buffers on every call.  A spare serves a request
  // of its size or somewhat less (work buffers sized by each call's data
  // differ a little from call to call); the smallest that fits is taken.
  struct Spare {
    void *block;
    size_t size;
  } spares[kSpareBlocks];
  size_t spareCount = 0;
  size_t spareBytes = 0;

  // A spare of `*capacity` bytes for `size`, or nullptr.
  void *TakeSpare(size_t size, size_t *capacity) {
    const size_t slack = size / kSpareSlackDivisor;
    size_t best = spareCount;
    size_t bestSize = SIZE_MAX;
    // Newest first: a host's calls mostly ask again for what they just gave
    // back, and a spare of exactly the size ends the search.
    for (size_t i = spareCount; i-- > 0;) {
      // Below `size` the difference wraps round to far above the slack.
      const size_t s = spares[i].size;
      if (s - size <= slack && s < bestSize) {
        best = i;
        bestSize = s;
        if (s == size)
          break;
      }
    }
    if (best == spareCount)
      return nullptr;
    void *block = spares[best].block;
    *capacity = spares[best].size;
    spareBytes -= *capacity;
    Remove(best);
    return block;
  }
  // Drops spare i, keeping the others oldest first.
  void Remove(size_t i) {
    for (--spareCount; i < spareCount; ++i)
      spares[i] = spares[i + 1];
  }
  // Keeps `block` as a spare, in place of the oldest ones when there is no
  // room (the blocks a host's calls take now are the ones worth keeping);
  // false when it is too large to keep and must go back to the heap.
  bool KeepSpare(void *block, size_t size) {
    if (!kKeepSpares || size > kSpareMaxBlock)
      return false;
    while (spareCount == kSpareBlocks || spareBytes + size > kSpareMaxBytes) {
      std::free(spares[0].block);
      spareBytes -= spares[0].size;
      Remove(0);
    }
    spares[spareCount++] = Spare{block, size};
    spareBytes += size;
    return true;
  }
};

std::atomic<int> gFillByte{-1}; // -1 = new blocks are left as malloc hands them out

Registry &Blocks() {
  static Registry *registry = new Registry; // outlives static destructors
  return *registry;
}

const std::string *Intern(Registry &r, const char *path) {
  if (!path)
    path = "(null)";
  for (const Registry::Recent &e : r.recent)
    if (e.pointer == path && std::strcmp(e.path->c_str(), path) == 0)
      return e.path;
  const std::string *interned = &*r.paths.insert(path).first;
  r.recent[r.nextRecent++ % 4] = Registry::Recent{path, interned};
  return interned;
}

// Enters a new block in the trace; false when the trace itself has run out
// of memory (there is no block then).  Called with the lock held.
bool Record(Registry &r, void *block, size_t size, size_t capacity, int32_t line,
            const char *path) {
  try {
    if (!r.live.Insert(block, Block{size, capacity, r.serial, line, Intern(r, path)}))
      return false;
  } catch (...) {
    return false;
  }
  ++r.serial;
  r.liveBytes += size;
  return true;
}

// Takes a live block out of the trace; false (and nothing changes) when it
// is not live.  Called with the lock held.
bool Unrecord(Registry &r, void *block, Block *removed) {
  if (!r.live.Erase(block, removed))
    return false;
  r.liveBytes -= removed->size;
  return true;
}

} // namespace

TableLock &TablesLock() {
  static TableLock lock;
  return lock;
}

void *AllocThen(size_t count, size_t elementSize, int32_t line, const char *path,
                bool (*then)(void *block, void *arg), void *arg) {
  if (elementSize != 0 && count > SIZE_MAX / elementSize)
    return nullptr;
  if (ConsumeAllocFault())
    return nullptr;
  const size_t size = count * elementSize;
  Registry &r = Blocks();
  // Enters `block` in the trace and runs `then`; false (and the block is not
  // in the trace) when either fails.
  const auto enter = [&](void *block, size_t capacity) {
    if (!Record(r, block, size, capacity, line, path))
      return false;
    if (!then || then(block, arg))
      return true;
    Block removed{};
    Unrecord(r, block, &removed);
    return false;
  };
  void *block = nullptr;
  {
    std::lock_guard guard(TablesLock());
    size_t capacity = 0;
    block = r.TakeSpare(size, &capacity);
    if (block && !enter(block, capacity)) {
      std::free(block);
      return nullptr;
    }
  }
  if (!block) {
    block = std::malloc(size ? size : 1);
    if (!block)
      return nullptr;
    std::lock_guard guard(TablesLock());
    if (!enter(block, size)) {
      std::free(block);
      return nullptr;
    }
  }
  if (const int fill = gFillByte.load(std::memory_order_relaxed); fill >= 0 && size)
    std::memset(block, fill, size);
  return block;
}

void FreeAfter(void *block, int32_t line, const char *path, void (*before)(void *arg), void *arg) {
  if (!block)
    return;
  Registry &r = Blocks();
  {
    std::lock_guard guard(TablesLock());
    if (before)
      before(arg);
    Block removed;
    if (Unrecord(r, block, &removed)) {
      if (!r.KeepSpare(block, removed.capacity))
        std::free(block);
      return;
    }
    ++r.unknownFrees;
  }
  // Not ours, or freed twice: leave it alone rather than corrupt the heap.
  std::fprintf(stderr, "Qkrnu: HostFree of unknown block %p at %s:%d\n", block,
               path ? path : "(null)", int(line));
}

} // namespace qkrnu

extern "C" {

void *HostAlloc(size_t count, size_t elementSize, int32_t line, const char *path) {
  return qkrnu::AllocThen(count, elementSize, line, path, nullptr, nullptr);
}

void HostFree(void *block, int32_t line, const char *path) {
  qkrnu::FreeAfter(block, line, path, nullptr, nullptr);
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
  std::lock_guard guard(qkrnu::TablesLock());
  return r.unknownFrees;
}

size_t QkrnuLiveBlocks(void) {
  auto &r = qkrnu::Blocks();
  std::lock_guard guard(qkrnu::TablesLock());
  return r.live.size();
}

size_t QkrnuLiveBytes(void) {
  auto &r = qkrnu::Blocks();
  std::lock_guard guard(qkrnu::TablesLock());
  return r.liveBytes;
}

void QkrnuReportLive(FILE *out) {
  if (!out)
    return;
  try {
    std::vector<qkrnu::Block> blocks;
    {
      auto &r = qkrnu::Blocks();
      std::lock_guard guard(qkrnu::TablesLock());
      blocks.reserve(r.live.size());
      r.live.ForEach([&](const qkrnu::Block &b) { blocks.push_back(b); });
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

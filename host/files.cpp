// File services over POSIX descriptors, and the handle table that real files
// and memory files share.  Names arrive as UTF-16 text and become UTF-8 paths.
#include "kernel.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qkrnu {
namespace {

// A handle is (generation << kIndexBits) | (slot + 1): never 0 or negative,
// and a stale handle does not reach the slot's next occupant.
constexpr int kIndexBits = 20;
constexpr uintptr_t kIndexMask = (uintptr_t(1) << kIndexBits) - 1;
constexpr uintptr_t kGenerationMask = (UINTPTR_MAX >> (kIndexBits + 1));
// Slots come in chunks that never move, so that a lookup can read a slot
// while another thread registers a handle.
constexpr size_t kChunkBits = 10;
constexpr size_t kChunkSlots = size_t(1) << kChunkBits;
constexpr size_t kChunks = (size_t(kIndexMask) + kChunkSlots - 1) / kChunkSlots;

// A slot's state is (generation << 2) | kind, its value the descriptor or the
// memory file.  Registering and releasing change them under the kernel's
// tables lock; a lookup reads them without it, as a sequence lock's reader:
// the state before and after the value, and the value counts only when the
// state did not change in between (releasing a slot always changes its
// generation).
struct Slot {
  std::atomic<uintptr_t> state{uintptr_t(1) << 2};
  std::atomic<uintptr_t> value{0};
};

constexpr uintptr_t StateOf(uintptr_t generation, HandleTarget::Kind kind) {
  return (generation << 2) | uintptr_t(kind);
}
constexpr uintptr_t GenerationOf(uintptr_t state) { return state >> 2; }
constexpr HandleTarget::Kind KindOf(uintptr_t state) { return HandleTarget::Kind(state & 3); }

uintptr_t ValueOf(const HandleTarget &target) {
  return target.kind == HandleTarget::kDescriptor ? uintptr_t(intptr_t(target.fd))
                                                  : reinterpret_cast<uintptr_t>(target.mem);
}

HandleTarget TargetOf(HandleTarget::Kind kind, uintptr_t value) {
  HandleTarget t;
  t.kind = kind;
  if (kind == HandleTarget::kDescriptor)
    t.fd = int(intptr_t(value));
  else if (kind == HandleTarget::kMemory)
    t.mem = reinterpret_cast<HostMemFile>(value);
  return t;
}

struct HandleTable {
  std::atomic<Slot *> chunks[kChunks]; // null until first needed; never freed
  size_t used = 0;                     // slots handed out at least once
  std::vector<size_t> freeSlots;
};

HandleTable &Handles() {
  static HandleTable *table = new HandleTable{};
  return *table;
}

// The slot a handle names, whatever its state; null for a handle that names
// no slot handed out.
Slot *SlotOf(HandleTable &t, HostFile file) {
  if (file <= 0)
    return nullptr;
  const uintptr_t index = (uintptr_t(file) & kIndexMask) - 1;
  if ((uintptr_t(file) & kIndexMask) == 0 || index >= kChunks * kChunkSlots)
    return nullptr;
  Slot *chunk = t.chunks[index >> kChunkBits].load(std::memory_order_acquire);
  return chunk ? &chunk[index & (kChunkSlots - 1)] : nullptr;
}

} // namespace

HostFile RegisterHandle(const HandleTarget &target) {
  std::lock_guard guard(TablesLock());
  return RegisterHandleLocked(target);
}

HostFile RegisterHandleLocked(const HandleTarget &target) {
  HandleTable &t = Handles();
  size_t index;
  if (!t.freeSlots.empty()) {
    index = t.freeSlots.back();
    t.freeSlots.pop_back();
  } else {
    if (t.used >= kIndexMask)
      return QFX_INVALID_FILE;
    index = t.used;
    std::atomic<Slot *> &chunk = t.chunks[index >> kChunkBits];
    try {
      t.freeSlots.reserve(t.used + 1); // so that releasing never allocates
      if (!chunk.load(std::memory_order_relaxed))
        chunk.store(new Slot[kChunkSlots], std::memory_order_release);
    } catch (...) {
      return QFX_INVALID_FILE;
    }
    ++t.used;
  }
  Slot &slot =
      t.chunks[index >> kChunkBits].load(std::memory_order_relaxed)[index & (kChunkSlots - 1)];
  const uintptr_t generation = GenerationOf(slot.state.load(std::memory_order_relaxed));
  // The slot was released (its state changed) before this value is stored;
  // a lookup that reads the new value then sees that change.
  std::atomic_thread_fence(std::memory_order_release);
  slot.value.store(ValueOf(target), std::memory_order_relaxed);
  slot.state.store(StateOf(generation, target.kind), std::memory_order_release);
  return HostFile((generation << kIndexBits) | (index + 1));
}

HandleTarget LookupHandle(HostFile file) {
  Slot *slot = SlotOf(Handles(), file);
  if (!slot)
    return HandleTarget{};
  const uintptr_t before = slot->state.load(std::memory_order_acquire);
  const uintptr_t value = slot->value.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  const uintptr_t after = slot->state.load(std::memory_order_relaxed);
  if (before != after || GenerationOf(before) != uintptr_t(file) >> kIndexBits)
    return HandleTarget{};
  return TargetOf(KindOf(before), value);
}

HandleTarget ReleaseHandle(HostFile file) {
  std::lock_guard guard(TablesLock());
  return ReleaseHandleLocked(file);
}

HandleTarget ReleaseHandleLocked(HostFile file) {
  HandleTable &t = Handles();
  Slot *slot = SlotOf(t, file);
  if (!slot)
    return HandleTarget{};
  const uintptr_t state = slot->state.load(std::memory_order_relaxed);
  if (KindOf(state) == HandleTarget::kNone || GenerationOf(state) != uintptr_t(file) >> kIndexBits)
    return HandleTarget{};
  const HandleTarget target = TargetOf(KindOf(state), slot->value.load(std::memory_order_relaxed));
  uintptr_t generation = (GenerationOf(state) + 1) & kGenerationMask;
  if (generation == 0)
    generation = 1;
  slot->state.store(StateOf(generation, HandleTarget::kNone), std::memory_order_release);
  t.freeSlots.push_back(size_t(file & kIndexMask) - 1);
  return target;
}

// UTF-16 to UTF-8.  Fails on unpaired surrogates and on an empty name.
bool WideToPath(const QfxWChar *name, std::string &path) {
  if (!name || !name[0])
    return false;
  path.clear();
  for (size_t i = 0; name[i]; ++i) {
    uint32_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      const uint32_t low = name[i + 1];
      if (low < 0xDC00 || low > 0xDFFF)
        return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      path += char(c);
    } else if (c < 0x800) {
      path += char(0xC0 | c >> 6);
      path += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      path += char(0xE0 | c >> 12);
      path += char(0x80 | (c >> 6 & 0x3F));
      path += char(0x80 | (c & 0x3F));
    } else {
      path += char(0xF0 | c >> 18);
      path += char(0x80 | (c >> 12 & 0x3F));
      path += char(0x80 | (c >> 6 & 0x3F));
      path += char(0x80 | (c & 0x3F));
    }
  }
  return true;
}

} // namespace qkrnu

// Open flags: the low two bits choose the access (0 read, 1 write, 2 both);
// 0x100 creates the file (and empties an existing one), 0x200 empties it,
// 0x400 fails when it exists, 0x8 appends.  Permission 0x80 makes a created
// file writable; it is always readable.
namespace {
constexpr uint32_t kAccessMask = 0x3;
constexpr uint32_t kAppend = 0x8;
constexpr uint32_t kCreate = 0x100;
constexpr uint32_t kTruncate = 0x200;
constexpr uint32_t kExclusive = 0x400;
constexpr uint32_t kPermWrite = 0x80;
} // namespace

extern "C" {

HostFile HostOpen(const QfxWChar *name, uint32_t flags, uint32_t permission) {
  std::string path;
  try {
    if (!qkrnu::WideToPath(name, path))
      return QFX_INVALID_FILE;
  } catch (...) {
    return QFX_INVALID_FILE;
  }
  int oflags = O_CLOEXEC;
  switch (flags & kAccessMask) {
  case 0:
    oflags |= O_RDONLY;
    break;
  case 1:
    oflags |= O_WRONLY;
    break;
  case 2:
    oflags |= O_RDWR;
    break;
  default:
    return QFX_INVALID_FILE;
  }
  if (flags & kCreate)
    oflags |= O_CREAT | O_TRUNC;
  if (flags & kTruncate)
    oflags |= O_TRUNC;
  if (flags & kExclusive)
    oflags |= O_EXCL;
  if (flags & kAppend)
    oflags |= O_APPEND;
  if ((oflags & O_TRUNC) && (flags & kAccessMask) == 0)
    return QFX_INVALID_FILE;
  const mode_t mode = (permission & kPermWrite) ? 0666 : 0444;
  int fd;
  do {
    fd = ::open(path.c_str(), oflags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return QFX_INVALID_FILE;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return QFX_INVALID_FILE;
  }
  qkrnu::HandleTarget target;
  target.kind = qkrnu::HandleTarget::kDescriptor;
  target.fd = fd;
  const HostFile file = qkrnu::RegisterHandle(target);
  if (file == QFX_INVALID_FILE)
    ::close(fd);
  return file;
}

int32_t HostRead(HostFile file, void *buffer, uint32_t n) {
  const qkrnu::HandleTarget target = qkrnu::LookupHandle(file);
  if (target.kind == qkrnu::HandleTarget::kNone || (!buffer && n))
    return -1;
  if (n > INT32_MAX)
    n = INT32_MAX;
  if (target.kind == qkrnu::HandleTarget::kMemory)
    return qkrnu::MemFileRead(target.mem, buffer, n);
  const uint32_t allowed = qkrnu::ChargeRead(n);
  uint32_t done = 0;
  auto *out = static_cast<uint8_t *>(buffer);
  while (done < allowed) {
    const ssize_t got = ::read(target.fd, out + done, allowed - done);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      qkrnu::RefundRead(allowed - done);
      if (got < 0 && done == 0)
        return -1;
      break;
    }
    done += uint32_t(got);
  }
  return int32_t(done);
}

int32_t HostWrite(HostFile file, const void *buffer, uint32_t n) {
  const qkrnu::HandleTarget target = qkrnu::LookupHandle(file);
  if (target.kind == qkrnu::HandleTarget::kNone || (!buffer && n))
    return -1;
  if (n > INT32_MAX)
    return -1;
  if (qkrnu::ConsumeWriteFault()) {
    // Deliver half of it, as a disk that filled up part way would.
    if (n == 0)
      return -1;
    n /= 2;
    if (n == 0)
      return 0;
    const int32_t wrote = HostWrite(file, buffer, n);
    return wrote < 0 ? -1 : wrote;
  }
  if (target.kind == qkrnu::HandleTarget::kMemory)
    return qkrnu::MemFileWrite(target.mem, buffer, n);
  uint32_t done = 0;
  const auto *in = static_cast<const uint8_t *>(buffer);
  while (done < n) {
    const ssize_t put = ::write(target.fd, in + done, n - done);
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0)
      return done ? int32_t(done) : -1;
    done += uint32_t(put);
  }
  return int32_t(done);
}

int64_t HostSeek(HostFile file, int64_t offset, int32_t origin) {
  const qkrnu::HandleTarget target = qkrnu::LookupHandle(file);
  if (target.kind == qkrnu::HandleTarget::kMemory)
    return qkrnu::MemFileSeek(target.mem, offset, origin);
  if (target.kind != qkrnu::HandleTarget::kDescriptor)
    return -1;
  int whence;
  switch (origin) {
  case QFX_SEEK_SET:
    whence = SEEK_SET;
    break;
  case QFX_SEEK_CUR:
    whence = SEEK_CUR;
    break;
  case QFX_SEEK_END:
    whence = SEEK_END;
    break;
  default:
    return -1;
  }
  const off_t pos = ::lseek(target.fd, off_t(offset), whence);
  return pos < 0 ? -1 : int64_t(pos);
}

int32_t HostClose(HostFile file) {
  // A memory file's handle closes with its object, in HostMemFileClose.
  if (qkrnu::LookupHandle(file).kind != qkrnu::HandleTarget::kDescriptor)
    return -1;
  const qkrnu::HandleTarget target = qkrnu::ReleaseHandle(file);
  if (target.kind != qkrnu::HandleTarget::kDescriptor)
    return -1;
  return ::close(target.fd) == 0 ? QFX_OK : -1;
}

} // extern "C"

// Memory files: a caller's buffer presented through a file handle.  Reading
// serves the buffer's bytes; writing fills it, and a write that would pass
// its end moves the data into a kernel block that then grows as needed.
#include "kernel.h"

#include <cstring>

struct HostMemFileRec {
  uint32_t mode;
  HostFile handle;
  uint8_t *callerBuffer;
  uint8_t *data;     // callerBuffer, or the kernel block once the data moved
  uint32_t capacity; // bytes available at data
  uint32_t length;   // bytes of data (reading: the buffer's size)
  uint64_t position;
};

namespace qkrnu {
namespace {

constexpr uint32_t kMinBlock = 4096;

bool Owned(const HostMemFileRec *m) { return m->data != m->callerBuffer; }

// Makes room for `needed` bytes; false when no block can be had.
bool Reserve(HostMemFileRec *m, uint64_t needed) {
  if (needed <= m->capacity)
    return true;
  if (needed > UINT32_MAX)
    return false;
  uint64_t grown = uint64_t(m->capacity) * 2;
  if (grown < needed)
    grown = needed;
  if (grown < kMinBlock)
    grown = kMinBlock;
  if (grown > UINT32_MAX)
    grown = UINT32_MAX;
  auto *block = static_cast<uint8_t *>(HostAlloc(size_t(grown), 1, __LINE__, kMemFilePath));
  if (!block)
    return false;
  if (m->length)
    std::memcpy(block, m->data, m->length);
  if (Owned(m))
    HostFree(m->data, __LINE__, kMemFilePath);
  m->data = block;
  m->capacity = uint32_t(grown);
  return true;
}

} // namespace

int32_t MemFileRead(HostMemFile m, void *buffer, uint32_t n) {
  if (m->mode != QFX_MEMFILE_READ)
    return -1;
  if (m->position >= m->length)
    return 0;
  const uint64_t left = m->length - m->position;
  if (n > left)
    n = uint32_t(left);
  n = ChargeRead(n);
  if (n)
    std::memcpy(buffer, m->data + m->position, n);
  m->position += n;
  return int32_t(n);
}

int32_t MemFileWrite(HostMemFile m, const void *buffer, uint32_t n) {
  if (m->mode != QFX_MEMFILE_WRITE)
    return -1;
  const uint64_t end = m->position + n;
  if (!Reserve(m, end)) {
    // No room and no block to move to: write what fits, a short write.
    if (m->position >= m->capacity)
      return 0;
    n = uint32_t(m->capacity - m->position);
  }
  if (m->position > m->length) // a seek past the end leaves a gap of zeros
    std::memset(m->data + m->length, 0, size_t(m->position - m->length));
  if (n)
    std::memcpy(m->data + m->position, buffer, n);
  m->position += n;
  if (m->position > m->length)
    m->length = uint32_t(m->position);
  return int32_t(n);
}

int64_t MemFileSeek(HostMemFile m, int64_t offset, int32_t origin) {
  int64_t base;
  switch (origin) {
  case QFX_SEEK_SET:
    base = 0;
    break;
  case QFX_SEEK_CUR:
    base = int64_t(m->position);
    break;
  case QFX_SEEK_END:
    base = int64_t(m->length);
    break;
  default:
    return -1;
  }
  if ((offset < 0 && -offset > base) || (offset > 0 && offset > int64_t(UINT32_MAX) - base))
    return -1;
  m->position = uint64_t(base + offset);
  return int64_t(m->position);
}

} // namespace qkrnu

extern "C" {

int32_t HostMemFileOpen(HostMemFile *memOut, HostFile *fileOut, uint32_t mode, void *buffer,
                        uint32_t size) {
  if (!memOut || !fileOut)
    return QFX_ERR_ARGUMENT;
  *memOut = nullptr;
  *fileOut = QFX_INVALID_FILE;
  if (mode != QFX_MEMFILE_READ && mode != QFX_MEMFILE_WRITE)
    return QFX_ERR_ARGUMENT;
  if (!buffer && size)
    return QFX_ERR_ARGUMENT;
  // The record and its handle come under one hold of the kernel's lock.
  HostFile handle = QFX_INVALID_FILE;
  const auto registerRecord = [](void *block, void *out) {
    qkrnu::HandleTarget target;
    target.kind = qkrnu::HandleTarget::kMemory;
    target.mem = static_cast<HostMemFile>(block);
    *static_cast<HostFile *>(out) = qkrnu::RegisterHandleLocked(target);
    return *static_cast<HostFile *>(out) != QFX_INVALID_FILE;
  };
  auto *m = static_cast<HostMemFileRec *>(qkrnu::AllocThen(
      1, sizeof(HostMemFileRec), __LINE__, qkrnu::kMemFilePath, registerRecord, &handle));
  if (!m)
    return QFX_ERR_NO_MEMORY;
  m->mode = mode;
  m->handle = handle;
  m->callerBuffer = static_cast<uint8_t *>(buffer);
  m->data = m->callerBuffer;
  m->capacity = size;
  m->length = mode == QFX_MEMFILE_READ ? size : 0;
  m->position = 0;
  *memOut = m;
  *fileOut = m->handle;
  return QFX_OK;
}

int32_t HostMemFileClose(HostMemFile m, void **dataOut, uint32_t *size) {
  if (!m)
    return QFX_ERR_ARGUMENT;
  uint8_t *const data = m->data;
  const bool owned = qkrnu::Owned(m);
  const uint32_t length = m->length;
  // The handle and the record go under one hold of the kernel's lock.
  HostFile handle = m->handle;
  qkrnu::FreeAfter(
      m, __LINE__, qkrnu::kMemFilePath,
      [](void *h) { qkrnu::ReleaseHandleLocked(*static_cast<HostFile *>(h)); }, &handle);
  if (dataOut)
    *dataOut = data; // a kernel block now belongs to the caller
  else if (owned)
    HostFree(data, __LINE__, qkrnu::kMemFilePath);
  if (size)
    *size = length;
  return QFX_OK;
}

} // extern "C"

// Allocation through the host with the codec's source path and the calling
// line, and a small owner that releases a block on every return path.
#pragma once

#include <qffaxu/qffaxu_host.h>

#include <cstddef>
#include <utility>

namespace qffaxu {

inline constexpr const char *kSourcePath = ".\\Common\\Tif_faxx";

#define QFX_ALLOC(count, size) ::HostAlloc((count), (size), __LINE__, ::qffaxu::kSourcePath)
#define QFX_FREE(block) ::HostFree((block), __LINE__, ::qffaxu::kSourcePath)

// Owns one host block; frees it with the line of the site that allocated it.
template <typename T> class HostBlock {
public:
  HostBlock() = default;
  HostBlock(size_t count, int32_t line)
      : p_(static_cast<T *>(::HostAlloc(count, sizeof(T), line, kSourcePath))), line_(line) {}
  HostBlock(const HostBlock &) = delete;
  HostBlock &operator=(const HostBlock &) = delete;
  HostBlock(HostBlock &&o) noexcept : p_(std::exchange(o.p_, nullptr)), line_(o.line_) {}
  HostBlock &operator=(HostBlock &&o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
      line_ = o.line_;
    }
    return *this;
  }
  ~HostBlock() { reset(); }
  void reset() {
    if (p_)
      ::HostFree(p_, line_, kSourcePath);
    p_ = nullptr;
  }
  T *get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

private:
  T *p_ = nullptr;
  int32_t line_ = 0;
};

#define QFX_BLOCK(T, count) ::qffaxu::HostBlock<T>((count), __LINE__)

} // namespace qffaxu

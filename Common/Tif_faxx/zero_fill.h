// Zeroing a call's context record on the stack.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace qffaxu {

// Sets every byte of `record` to 0, as `T record{}` would leave a record of
// integers and pointers.  Written as 32-byte pieces so that the compiler
// stores them with a few vector moves: for a record of about a hundred bytes
// the string instruction it picks for `{}` costs more to start than the whole
// store, and the entry points zero one on every call.
template <typename T> inline void ZeroFill(T &record) {
  static_assert(std::is_trivially_copyable_v<T> && std::is_standard_layout_v<T>);
  auto *p = reinterpret_cast<unsigned char *>(&record);
  size_t n = sizeof record;
  for (; n >= 32; n -= 32, p += 32)
    std::memset(p, 0, 32);
  std::memset(p, 0, n);
}

} // namespace qffaxu

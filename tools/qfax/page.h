// Pages as the converter holds them between reading and writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qfax {

// Limits on what a page may claim before any pixel storage is set aside: the
// codec takes rows below 200000 pixels, and a page's pixels must stay within
// a quarter of a gigabyte.
inline constexpr int64_t kMaxWidth = 199999;
#ifndef QFAX_MAX_PAGE_BYTES
#define QFAX_MAX_PAGE_BYTES (int64_t(256) << 20)
#endif
inline constexpr int64_t kMaxPageBytes = QFAX_MAX_PAGE_BYTES;

// One bilevel page: rows of (width + 7) / 8 bytes, first pixel in the most
// significant bit, a set bit is black.
struct Page {
  int32_t width = 0;
  int32_t height = 0;
  int32_t xDpi = 200;
  int32_t yDpi = 200;
  std::vector<uint8_t> bits;

  size_t stride() const { return (size_t(width) + 7) / 8; }
  uint8_t *row(int32_t y) { return bits.data() + size_t(y) * stride(); }
  const uint8_t *row(int32_t y) const { return bits.data() + size_t(y) * stride(); }
};

// A failure the converter reports to the user; what() is the whole message.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Checks the page dimensions against the limits above and allocates a white page.
Page MakePage(int64_t width, int64_t height, const std::string &what);

// Clears the bits beyond the width in the last byte of every row, so that pages
// compare equal whatever a reader left there.
void ClearPadding(Page &page);

// Every byte with its bits in reverse order.
void ReverseBits(uint8_t *data, size_t n);

} // namespace qfax

#include "page.h"

namespace qfax {

Page MakePage(int64_t width, int64_t height, const std::string &what) {
  if (width < 1 || height < 1)
    throw Failure(what + ": the page is " + std::to_string(width) + " x " + std::to_string(height) +
                  " pixels; both must be at least 1");
  if (width > kMaxWidth)
    throw Failure(what + ": rows of " + std::to_string(width) + " pixels are wider than the " +
                  std::to_string(kMaxWidth) + " pixels qfax can code");
  const int64_t bytes = (width + 7) / 8 * height;
  if (height > kMaxPageBytes || bytes > kMaxPageBytes)
    throw Failure(what + ": a page of " + std::to_string(width) + " x " + std::to_string(height) +
                  " pixels is larger than qfax accepts (" + std::to_string(kMaxPageBytes >> 20) +
                  " MiB)");
  Page page;
  page.width = int32_t(width);
  page.height = int32_t(height);
  page.bits.assign(size_t(bytes), 0);
  return page;
}

void ClearPadding(Page &page) {
  const int spare = int(page.stride() * 8 - size_t(page.width));
  if (spare == 0)
    return;
  const uint8_t keep = uint8_t(0xFF << spare);
  for (int32_t y = 0; y < page.height; ++y)
    page.row(y)[page.stride() - 1] &= keep;
}

void ReverseBits(uint8_t *data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = data[i];
    b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
    b = uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
    data[i] = b;
  }
}

} // namespace qfax

// The fltLoadBuffer fuzz body shared by the Group 3 and Group 4 targets.
// Input: width (3 bytes, little-endian; top bit set: a small negative width),
// height (2 bytes), flags (1 byte, passed as they are: 0x08 bit-reversed
// bytes, 0x40 rows through HostTransformRuns), then the coded bytes.  The
// input and the image are blocks of their exact size, so any read or write
// past them is caught; every call must release every block it allocated.
#pragma once

#include <qffaxu/qffaxu.h>
#include <qffaxu/qkrnu_debug.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace fuzz_load_buffer {

constexpr size_t kHeader = 6;
constexpr size_t kMaxImageBytes = size_t(1) << 20;

// The settings in the first kHeader bytes; the height is cut to what
// kMaxImageBytes holds at the width's stride (0 for a width fltLoadBuffer
// refuses).
struct Header {
  int32_t width;
  int32_t height;
  uint32_t flags;
  size_t stride;
};

inline Header ReadHeader(const uint8_t *data) {
  const uint32_t w24 = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16;
  Header h{};
  h.width = (w24 & 0x800000u) ? -int32_t(w24 & 0xFFu) : int32_t(w24 & 0x1FFFFu);
  h.flags = data[5];
  h.stride = h.width > 0 && h.width < 65536 ? ((size_t(h.width) + 31) >> 3) & ~size_t(3) : 0;
  h.height = int32_t(uint32_t(data[3]) | uint32_t(data[4]) << 8);
  if (h.stride && size_t(h.height) * h.stride > kMaxImageBytes)
    h.height = int32_t(kMaxImageBytes / h.stride);
  return h;
}

inline int FuzzLoadBuffer(int32_t format, const uint8_t *data, size_t size) {
  if (size < kHeader)
    return 0;
  const Header header = ReadHeader(data);
  const int32_t width = header.width, height = header.height;
  const uint32_t flags = header.flags;
  const size_t stride = header.stride;

  const size_t codedSize = size - kHeader;
  std::unique_ptr<uint8_t[]> coded(new uint8_t[codedSize ? codedSize : 1]);
  if (codedSize)
    std::memcpy(coded.get(), data + kHeader, codedSize);
  const size_t imageBytes = stride * size_t(height > 0 ? height : 0);
  std::unique_ptr<uint8_t[]> image(new uint8_t[imageBytes ? imageBytes : 1]);
  std::memset(image.get(), 0x5A, imageBytes ? imageBytes : 1);

  const size_t blocks = QkrnuLiveBlocks();
  const int32_t result = fltLoadBuffer(coded.get(), uint32_t(codedSize), image.get(), format, width,
                                       height, 0, 0, flags);
  if (QkrnuLiveBlocks() != blocks) {
    std::fprintf(stderr, "fltLoadBuffer left blocks live (result %d):\n", int(result));
    QkrnuReportLive(stderr);
    std::abort();
  }
  switch (result) {
  case QFX_OK:
  case QFX_ERR_NEGATIVE_WIDTH:
  case QFX_ERR_WIDTH:
    break;
  default:
    std::fprintf(stderr, "fltLoadBuffer result %d\n", int(result));
    std::abort();
  }
  return 0;
}

} // namespace fuzz_load_buffer

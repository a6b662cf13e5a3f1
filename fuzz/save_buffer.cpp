// fltSaveBuffer on arbitrary images: the first bytes choose the format, the
// output flags, the size of the image and of the output buffer; the rest are
// the pixels.  The result must be success or buffer-full, the reported size
// must fit what was written, and nothing may stay allocated.
#include <qffaxu/qffaxu.h>
#include <qffaxu/qkrnu_debug.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 8)
    return 0;
  static const int32_t kFormats[] = {QFX_FORMAT_G3_1D,      QFX_FORMAT_G3_2D,      QFX_FORMAT_G4,
                                     QFX_FORMAT_G3_2D_ONCE, QFX_FORMAT_G3_ALIGNED, 0};
  const int32_t format = kFormats[data[0] % 6];
  const uint32_t flags = data[1] & 7;
  const int32_t width = 1 + ((data[2] | data[3] << 8) & 0x1FFF);
  int32_t height = 1 + (data[4] & 0x3F);
  if (data[5] & 0x80)
    height = -height;
  const uint32_t capacity = 1u << (data[5] & 0x13); // 1 byte .. 512 KB
  data += 8;
  size -= 8;

  const uint32_t stride = ((uint32_t(width) + 31) / 8) & ~3u;
  const size_t rows = size_t(height < 0 ? -height : height);
  std::vector<uint8_t> image(stride * rows, 0);
  if (size) {
    for (size_t i = 0; i < image.size(); ++i)
      image[i] = data[i % size];
  }
  std::vector<uint8_t> header(40, 0);
  const uint16_t bits = 1;
  std::memcpy(&header[4], &width, 4);
  std::memcpy(&header[8], &height, 4);
  std::memcpy(&header[14], &bits, 2);
  std::vector<uint8_t> out(capacity + 8, 0x5A);
  uint32_t outSize = capacity;

  const size_t live = QkrnuLiveBlocks();
  const int32_t r =
      fltSaveBuffer(image.data(), header.data(), out.data(), &outSize, 0, flags, format, 0, 0);
  if (r != QFX_OK && r != QFX_ERR_BUFFER_FULL)
    std::abort();
  if (r == QFX_OK && outSize > capacity)
    std::abort();
  if (r == QFX_ERR_BUFFER_FULL && outSize <= capacity)
    std::abort();
  for (uint32_t i = capacity; i < capacity + 8; ++i)
    if (out[i] != 0x5A)
      std::abort(); // written past the caller's buffer
  if (QkrnuLiveBlocks() != live)
    std::abort();
  return 0;
}

// fltSaveBuffer on arbitrary images: the first bytes choose the format, the
// output flags, the size of the image and of the output buffer; the rest are
// the pixels.  The result must be success or buffer-full, the reported size
// must fit what was written, nothing may stay allocated, and a stream that
// fitted must load back (Q_LoadRawFax) as the same pixels.
#include <qffaxu/qffaxu.h>
#include <qffaxu/qkrnu_debug.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Painter {
  std::vector<uint8_t> *image;
  uint32_t stride;
  int32_t width, rows;
};

int32_t Paint(uintptr_t, BitmapDesc *, const void *records, uint32_t, int32_t firstRow,
              int32_t rowCount, uintptr_t value) {
  auto *p = reinterpret_cast<Painter *>(value);
  const auto *q = static_cast<const uint8_t *>(records);
  for (int32_t r = 0; r < rowCount; ++r) {
    uint32_t count;
    std::memcpy(&count, q, 4);
    q += 4;
    const int32_t y = firstRow + r;
    int64_t x = 0;
    for (uint32_t k = 0; k < count; ++k, q += 2) {
      uint16_t run;
      std::memcpy(&run, q, 2);
      if (k & 1) {
        for (int64_t i = x; i < x + run; ++i) {
          if (i >= p->width || y >= p->rows)
            std::abort(); // runs past the row
          (*p->image)[size_t(y) * p->stride + size_t(i >> 3)] |= uint8_t(0x80 >> (i & 7));
        }
      }
      x += run;
    }
    if (x != p->width)
      std::abort(); // a row's runs add up to the width
  }
  return 1;
}

// Loads `coded` and compares it with `image` (bits past the width cleared).
void CheckRoundTrip(const std::vector<uint8_t> &image, uint32_t stride, int32_t width, int32_t rows,
                    int32_t format, bool lsbFirst, uint8_t *coded, uint32_t size) {
  std::vector<uint8_t> back(image.size(), 0);
  Painter painter{&back, stride, width, rows};
  HostMemFile mem = nullptr;
  HostFile file = QFX_INVALID_FILE;
  if (HostMemFileOpen(&mem, &file, QFX_MEMFILE_READ, coded, size) != QFX_OK)
    std::abort();
  LoadRequest request{};
  RawFaxParams params{};
  params.format = format;
  params.width = width;
  params.height = rows;
  params.bitsPerPixel = 1;
  params.flags = QFX_RAW_ORIENT_1 | (lsbFirst ? QFX_RAW_LSB_FIRST : 0);
  const int32_t r = Q_LoadRawFax(&request, file, &params, 0, nullptr, Paint, 1,
                                 reinterpret_cast<uintptr_t>(&painter));
  HostMemFileClose(mem, nullptr, nullptr);
  if (r != QFX_OK || request.loadWarning != 0)
    std::abort();
  if (back != image)
    std::abort();
}

} // namespace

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
  if (r == QFX_OK) {
    // The rows as coded: bits past the width do not count.
    for (size_t y = 0; y < rows; ++y)
      for (uint32_t x = uint32_t(width); x < stride * 8; ++x)
        image[y * stride + x / 8] &= uint8_t(~(0x80 >> (x & 7)));
    CheckRoundTrip(image, stride, width, int32_t(rows), format, flags & QFX_OUT_LSB_FIRST,
                   out.data(), outSize);
  }
  return 0;
}

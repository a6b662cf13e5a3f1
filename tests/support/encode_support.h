// Helpers of the encoder tests: running the row encoders into memory, test
// images, and reading streams back with the library's own loaders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <qffaxu/qffaxu.h>

namespace encode_support {

// A packed 1-bit image: `stride` bytes per row, set bit = black, first pixel
// in the most significant bit.
struct Image {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t stride = 0;
  std::vector<uint8_t> bits;

  Image() = default;
  Image(int32_t w, int32_t h, uint32_t rowStride = 0);
  uint8_t *row(int32_t y) { return bits.data() + size_t(y) * stride; }
  const uint8_t *row(int32_t y) const { return bits.data() + size_t(y) * stride; }
  bool pixel(int32_t x, int32_t y) const { return (row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
  void set(int32_t x, int32_t y, bool black = true);
  // Bits past the width cleared, so that two images compare by their pixels.
  void clearPadding();
};

// Stride of the packed buffer layouts: rows padded to a multiple of 4 bytes.
inline uint32_t BufferStride(int32_t width) { return ((uint32_t(width) + 31) >> 3) & ~3u; }

// Test pages.
Image DocumentPage(int32_t width, int32_t height, uint32_t seed);
Image DitheredPage(int32_t width, int32_t height);
Image NoisePage(int32_t width, int32_t height, uint32_t seed);
// Single black pixels on white and single white pixels on black, at the
// edges, in the middle, diagonals and checkerboards.
Image PixelPatterns(int32_t width);

// A whole coded stream of a few small rows, byte for byte, as every save
// path writes it (format 67 with K = 2).  Rows are (width + 7) / 8 bytes.
struct StreamExample {
  const char *name;
  int32_t format;
  int32_t width;
  uint32_t outputFlags;
  std::vector<std::vector<uint8_t>> rows;
  std::vector<uint8_t> expected;
};
const std::vector<StreamExample> &StreamExamples();
// The rows of an example as an image with the given row stride (0: the
// buffer stride).
Image ExampleImage(const StreamExample &example, uint32_t stride = 0);

struct Encoded {
  std::vector<uint8_t> bytes;
  int32_t state = 0;
  uint32_t bytesWritten = 0;
};

// Codes the rows with the encoder context directly, as the savers do.
// `owner` gives the K factor of format 67; null gives K = 2.
Encoded EncodeRows(int32_t format, int32_t width, uint32_t outputFlags,
                   const std::vector<std::vector<uint8_t>> &rows, SaveRequest *owner = nullptr);
Encoded EncodeImage(int32_t format, const Image &image, uint32_t outputFlags,
                    SaveRequest *owner = nullptr);

// Decodes a stream with Q_LoadRawFax into an image of the given size
// (rows the decoder did not deliver stay white).  `warning` receives the
// load warning.
Image DecodeRaw(const std::vector<uint8_t> &bytes, int32_t format, int32_t width, int32_t height,
                bool lsbFirst, int32_t *result = nullptr, int32_t *warning = nullptr);

// Empty when both have the same size and pixels; otherwise where they first differ.
std::string PixelDifference(const Image &expected, const Image &got);

std::string HexBytes(const std::vector<uint8_t> &bytes);

// A file in the test's temporary folder.
std::string TempPath(const std::string &name);

} // namespace encode_support

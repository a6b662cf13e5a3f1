// Helpers of the encoder tests: running the row encoders into memory, test
// images, and reading streams back with the library's own loaders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/pages.h"

#include <qffaxu/qffaxu.h>

namespace encode_support {

// Images are pages::Page; the generators below give rows at the buffer
// stride, as the buffer entry points take them.
using pages::BufferStride;
using pages::DocumentPage;
using pages::Page;
using pages::Restrided;

// Test pages (text-like pages are pages::DocumentPage).
Page DitheredPage(int32_t width, int32_t height);
Page NoisePage(int32_t width, int32_t height, uint32_t seed);
// Single black pixels on white and single white pixels on black, at the
// edges, in the middle, diagonals and checkerboards.
Page PixelPatterns(int32_t width);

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
Page ExampleImage(const StreamExample &example, uint32_t stride = 0);

struct Encoded {
  std::vector<uint8_t> bytes;
  int32_t state = 0;
  uint32_t bytesWritten = 0;
};

// Codes the rows with the encoder context directly, as the savers do.
// `owner` gives the K factor of format 67; null gives K = 2.
Encoded EncodeRows(int32_t format, int32_t width, uint32_t outputFlags,
                   const std::vector<std::vector<uint8_t>> &rows, SaveRequest *owner = nullptr);
Encoded EncodeImage(int32_t format, const Page &image, uint32_t outputFlags,
                    SaveRequest *owner = nullptr);

// Decodes a stream with Q_LoadRawFax into an image of the given size
// (rows the decoder did not deliver stay white).  `warning` receives the
// load warning; `loadFlags` go in the load request (QFX_LOAD_BANDED).
Page DecodeRaw(const std::vector<uint8_t> &bytes, int32_t format, int32_t width, int32_t height,
               bool lsbFirst, int32_t *result = nullptr, int32_t *warning = nullptr,
               uint32_t loadFlags = 0);

// Empty when both have the same size and pixels; otherwise where they first differ.
std::string PixelDifference(const Page &expected, const Page &got);

std::string HexBytes(const std::vector<uint8_t> &bytes);

// A file in the test's temporary folder.
std::string TempPath(const std::string &name);

} // namespace encode_support

// A minimal TIFF around a coded fax stream, and a reader for the
// uncompressed single-image TIFF files that an external converter writes, so
// that an independent decoder can check what the encoders produce.
#pragma once

#include "support/encode_support.h"

#include <cstdint>
#include <string>
#include <vector>

namespace encode_support {

enum TiffCompression : uint16_t { kTiffRle = 2, kTiffGroup3 = 3, kTiffGroup4 = 4 };

struct FaxTiff {
  TiffCompression compression = kTiffGroup3;
  bool twoDim = false;     // Group 3: two-dimensional rows (tag bits)
  bool alignedEol = false; // Group 3: EOLs end on byte boundaries
  bool lsbFirst = false;   // bytes stored least significant bit first
};

// One strip holding `stream`; white is 0, so a set bit is black as in the codec.
void WriteFaxTiff(const std::string &path, const std::vector<uint8_t> &stream, int32_t width,
                  int32_t height, const FaxTiff &how);

// Reads the first image of an uncompressed bilevel TIFF; `error` says why it
// could not, and the image is then empty.
Image ReadPlainTiff(const std::string &path, std::string *error);

// Decodes `stream` with the external converter: wraps it, converts it to an
// uncompressed TIFF and reads that back.  On failure `error` is set.
Image DecodeWithConverter(const std::vector<uint8_t> &stream, int32_t width, int32_t height,
                          const FaxTiff &how, std::string *error);

} // namespace encode_support

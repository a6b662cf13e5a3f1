// Reading the uncompressed single-image TIFF files that an external converter
// writes, so that an independent decoder can check what the encoders produce.
#pragma once

#include "support/encode_support.h"
#include "support/tiff_files.h"

#include <cstdint>
#include <string>
#include <vector>

namespace encode_support {

// Reads the first image of an uncompressed bilevel TIFF; `error` says why it
// could not, and the image is then empty.
Page ReadPlainTiff(const std::string &path, std::string *error);

// Decodes `stream` with the external converter: wraps it, converts it to an
// uncompressed TIFF and reads that back.  On failure `error` is set.
Page DecodeWithConverter(const std::vector<uint8_t> &stream, int32_t width, int32_t height,
                         const tiff_files::FaxTiff &how, std::string *error);

} // namespace encode_support

// Bilevel images for the decoder's interoperability tests: a minimal TIFF
// reader (strips of the first page) and writer (uncompressed), PBM reading,
// page generators and running the external coders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace decode_support {

// Packed rows, most significant bit first, 1 = black, rows (width + 7) / 8
// bytes apart.
struct Bilevel {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bits;
  size_t stride() const { return (width + 7) / 8; }
  bool Pixel(uint32_t x, uint32_t y) const {
    return (bits[y * stride() + x / 8] >> (7 - x % 8)) & 1;
  }
  void Set(uint32_t x, uint32_t y) { bits[y * stride() + x / 8] |= uint8_t(0x80 >> (x % 8)); }
};

Bilevel BlankPage(uint32_t width, uint32_t height);
// Text-like lines of glyph blocks, rules and a framed box, drawn from a seed.
Bilevel DocumentPage(uint32_t width, uint32_t height, uint32_t seed);
// A left-to-right grey ramp, error-diffused: changes at nearly every pixel.
Bilevel DitheredRamp(uint32_t width, uint32_t height);

struct TiffPage {
  uint32_t width = 0, height = 0;
  uint32_t compression = 1, fillOrder = 1, photometric = 0, rowsPerStrip = 0;
  std::vector<std::vector<uint8_t>> strips;
};

// Throws std::runtime_error on anything it does not understand.
TiffPage ReadTiff(const std::string &path);
void WriteTiff(const std::string &path, const Bilevel &image);
Bilevel ReadPbm(const std::string &path);

// Runs a shell command; throws with the command when it fails.
void RunTool(const std::string &command);
// A fresh directory under the build or temp directory, removed on destruction.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string File(const std::string &name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

} // namespace decode_support

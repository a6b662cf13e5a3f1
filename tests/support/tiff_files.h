// Files for the interoperability tests: whole-file reading and writing, a
// scratch directory, running the external coders, and a minimal TIFF reader
// (tags and strips of the first image) and writers (uncompressed bilevel
// pages and one-strip fax streams).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <qffaxu/qffaxu_types.h>

namespace tiff_files {

// Throws std::runtime_error when the file cannot be opened or written.
std::vector<uint8_t> ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes);
// A zero-terminated UTF-16 file name for HostOpen.
std::vector<QfxWChar> WideName(const std::string &path);
// Each byte with its bit order reversed.
std::vector<uint8_t> ReverseBits(std::vector<uint8_t> bytes);

// A fresh directory under the temp directory, removed with the object.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }

private:
  std::string dir_;
};

// Runs a shell command with its output discarded; returns its exit status
// (0 = success).
int Run(const std::string &command);
// Runs a shell command; throws with the command when it fails.
void RunTool(const std::string &command);
// True when the program is found on PATH.
bool HaveTool(const std::string &name);

// Tag values (SHORT, LONG or BYTE) of the first image directory of a TIFF in
// either byte order; empty when the bytes are not a TIFF.
using TiffTags = std::map<uint16_t, std::vector<uint32_t>>;
TiffTags ReadTags(const std::vector<uint8_t> &file);

// The coded data of a one-page bilevel TIFF, strips in order.
struct TiffPage {
  uint32_t width = 0, height = 0;
  uint32_t compression = 1, fillOrder = 1, photometric = 0, rowsPerStrip = 0;
  uint32_t t4Options = 0;
  std::vector<std::vector<uint8_t>> strips;
  std::vector<uint8_t> Joined() const;
};
// Reads the first image directory; throws std::runtime_error on a file it
// cannot follow.
TiffPage ReadTiff(const std::string &path);

// An uncompressed bilevel TIFF, one strip of packed rows ((width + 7) / 8
// bytes each), 0 = white.
void WritePlainTiff(const std::string &path, const std::vector<uint8_t> &bits, uint32_t width,
                    uint32_t height);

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

// `rows` (packed, (width + 7) / 8 bytes each, a set bit black) coded by
// Ghostscript's CCITTFaxEncode filter with the parameters `parms` (PDF
// syntax, besides /Columns and /Rows); the work files go to folder `dir`.
// Throws when Ghostscript fails.
std::vector<uint8_t> CodeWithCcittFilter(const std::vector<uint8_t> &rows, int32_t width,
                                         int32_t height, const std::string &parms,
                                         const std::string &dir);

} // namespace tiff_files

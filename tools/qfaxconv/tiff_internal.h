// What the TIFF reader and writer share: libtiff's messages collected per
// file, the fields of a directory and their names, and an open file for
// reading.
#pragma once

#include "containers.h"

#include <tiffio.h>

#include <cstdarg>
#include <string>
#include <vector>

namespace qfax::tiff {

constexpr uint32_t kT4TwoDim = GROUP3OPT_2DENCODING;
constexpr uint32_t kT4FillBits = GROUP3OPT_FILLBITS;

// libtiff's errors and warnings for one file, most recent last.
struct Messages {
  std::vector<std::string> errors, warnings;

  std::string last() const {
    if (!errors.empty())
      return errors.back();
    return warnings.empty() ? std::string("libtiff gave no reason") : warnings.back();
  }
  void clear() {
    errors.clear();
    warnings.clear();
  }
};

int CollectError(TIFF *, void *user, const char *module, const char *fmt, va_list ap);
int CollectWarning(TIFF *, void *user, const char *module, const char *fmt, va_list ap);

// Open options that route libtiff's messages into `messages`.
class Options {
public:
  explicit Options(Messages &messages) : options_(TIFFOpenOptionsAlloc()) {
    if (options_ == nullptr)
      throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options_, CollectError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options_, CollectWarning, &messages);
  }
  ~Options() { TIFFOpenOptionsFree(options_); }
  Options(const Options &) = delete;
  Options &operator=(const Options &) = delete;
  TIFFOpenOptions *get() const { return options_; }

private:
  TIFFOpenOptions *options_;
};

// The bytes libtiff reads: a file descriptor or memory, never mapped, so that
// the pages already read do not stay resident.  Small reads from a file (the
// image directories, a few bytes at a time) are served from a block read
// ahead, so that a page costs a few system calls rather than dozens.
struct Reader {
  static constexpr size_t kBlock = 16384;
  static constexpr size_t kSmall = 4096; // reads up to this size go through the block
  int fd = -1;
  const uint8_t *data = nullptr;
  uint64_t size = 0;
  uint64_t pos = 0;
  std::vector<uint8_t> block; // bytes of the file from blockAt
  uint64_t blockAt = 0;
};

// Reads up to n bytes at offset `at`; fewer at the end of the file or on an error.
size_t ReadAt(int fd, void *buf, size_t n, uint64_t at);

// libtiff's map procedures for files it must not map.
inline int MapProc(thandle_t, void **, toff_t *) { return 0; }
inline void UnmapProc(thandle_t, void *, toff_t) {}

std::string CompressionText(uint16_t compression, uint32_t t4);
const char *PhotometricName(uint16_t photometric);

inline bool IsCcitt(uint16_t compression) {
  return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
         compression == COMPRESSION_CCITTFAX4;
}

// The fields of one directory that the reader and `info` use.
struct Directory {
  uint32_t width = 0, height = 0;
  uint16_t bitsPerSample = 1, samplesPerPixel = 1, planar = PLANARCONFIG_CONTIG;
  uint16_t compression = COMPRESSION_NONE, photometric = PHOTOMETRIC_MINISWHITE;
  uint16_t fillOrder = FILLORDER_MSB2LSB, orientation = ORIENTATION_TOPLEFT;
  uint16_t resolutionUnit = RESUNIT_INCH;
  bool havePhotometric = false, haveResolution = false;
  float xResolution = 0, yResolution = 0;
  uint32_t t4Options = 0, t6Options = 0, subfileType = 0;
  bool tiled = false;
  uint32_t tileWidth = 0, tileLength = 0, rowsPerStrip = 0;
  uint32_t pieces = 0;
  bool havePageNumber = false;
  uint16_t pageNumber = 0, pageTotal = 0;
  int32_t cleanFaxData = -1, badFaxLines = -1;
};

Directory ReadDirectory(TIFF *tif);

// The filter's format for a CCITT-coded directory.
int32_t CcittFormat(const Directory &d);

// An open TIFF for reading, with its messages.
class ReadHandle {
public:
  ReadHandle(const Input &input, const std::string &what);
  ReadHandle(const uint8_t *data, size_t size, const std::string &what);
  ~ReadHandle();
  ReadHandle(const ReadHandle &) = delete;
  ReadHandle &operator=(const ReadHandle &) = delete;

  TIFF *tif() const { return tif_; }
  uint64_t size() const { return reader_.size; }
  Messages &messages() { return messages_; }

private:
  void open(const std::string &what);

  Messages messages_;
  Options options_;
  Reader reader_;
  TIFF *tif_ = nullptr;
};

} // namespace qfax::tiff

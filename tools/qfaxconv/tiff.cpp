// TIFF through libtiff.  libtiff reads and writes the container; the coded
// bytes of a CCITT page are moved as raw strips or tiles and decoded or coded
// by the filter.  Pages in other compressions are decoded by libtiff, and
// pages that are not bilevel are thresholded.  libtiff's messages are
// collected per file and handed out with the page they concern.
#include "container_module.h"
#include "containers.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qfax {

namespace {

constexpr uint32_t kT4TwoDim = GROUP3OPT_2DENCODING;
constexpr uint32_t kT4FillBits = GROUP3OPT_FILLBITS;
// Rows thresholded per band of a page that libtiff converts to colour.
constexpr uint32_t kBandRows = 64;
// The samples of a page in colour read at once, row by row, before they are
// converted and thresholded.
constexpr size_t kMaxSampleBytes = size_t(16) << 20;
// The largest strip or tile libtiff is asked to decode for a page it turns
// into colour: libtiff holds one whole piece in memory, and a few header
// values (width, samples per pixel, rows per strip) can make that piece far
// larger than any page qfax takes.
constexpr uint64_t kMaxDecodedPieceBytes = uint64_t(kMaxPageBytes) * 4;
// Strips or tiles in a row that libtiff may fail to decode before the rest of
// the page is left white.  A failed piece can cost libtiff a pass over every
// piece of the page (old-style JPEG looks for its header in each of them
// again), so a page of many small pieces that all fail would take time
// quadratic in their number.
constexpr uint32_t kMaxFailedPiecesInARow = 16;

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

std::string Format(const char *module, const char *fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  std::string out = text;
  if (module != nullptr && *module && out.find(module) == std::string::npos)
    out = std::string(module) + ": " + out;
  return out;
}

int CollectError(TIFF *, void *user, const char *module, const char *fmt, va_list ap) {
  auto *messages = static_cast<Messages *>(user);
  if (messages->errors.size() < 64)
    messages->errors.push_back(Format(module, fmt, ap));
  return 1;
}

int CollectWarning(TIFF *, void *user, const char *module, const char *fmt, va_list ap) {
  auto *messages = static_cast<Messages *>(user);
  if (messages->warnings.size() < 64)
    messages->warnings.push_back(Format(module, fmt, ap));
  return 1;
}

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
size_t ReadAt(int fd, void *buf, size_t n, uint64_t at) {
  size_t done = 0;
  while (done < n) {
    const ssize_t k = ::pread(fd, static_cast<char *>(buf) + done, n - done, off_t(at + done));
    if (k < 0 && errno == EINTR)
      continue;
    if (k <= 0)
      break;
    done += size_t(k);
  }
  return done;
}

tmsize_t ReadProc(thandle_t h, void *buf, tmsize_t n) {
  auto *r = static_cast<Reader *>(h);
  if (n <= 0)
    return 0;
  if (r->fd >= 0 && size_t(n) <= Reader::kSmall) {
    const bool inBlock =
        r->pos >= r->blockAt && r->pos + uint64_t(n) <= r->blockAt + r->block.size();
    if (!inBlock) {
      r->block.resize(Reader::kBlock);
      r->block.resize(ReadAt(r->fd, r->block.data(), Reader::kBlock, r->pos));
      r->blockAt = r->pos;
    }
    // Here pos lies in the block or the block starts at pos (and may be short).
    const uint64_t from = r->pos - r->blockAt;
    const size_t take = size_t(std::min<uint64_t>(uint64_t(n), r->block.size() - from));
    if (take)
      std::memcpy(buf, r->block.data() + from, take);
    r->pos += take;
    return tmsize_t(take);
  }
  if (r->fd >= 0) {
    const size_t done = ReadAt(r->fd, buf, size_t(n), r->pos);
    r->pos += done;
    return tmsize_t(done);
  }
  const uint64_t left = r->pos < r->size ? r->size - r->pos : 0;
  const size_t take = size_t(std::min<uint64_t>(left, uint64_t(n)));
  if (take)
    std::memcpy(buf, r->data + r->pos, take);
  r->pos += take;
  return tmsize_t(take);
}

tmsize_t WriteProc(thandle_t, void *, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t h, toff_t off, int whence) {
  auto *r = static_cast<Reader *>(h);
  uint64_t base = whence == SEEK_CUR ? r->pos : whence == SEEK_END ? r->size : 0;
  r->pos = base + off;
  return r->pos;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<Reader *>(h)->size; }
int MapProc(thandle_t, void **, toff_t *) { return 0; }
void UnmapProc(thandle_t, void *, toff_t) {}

const char *CompressionName(uint16_t compression, uint32_t t4) {
  switch (compression) {
  case COMPRESSION_NONE:
    return "none";
  case COMPRESSION_CCITTRLE:
    return "mh (CCITT modified Huffman, byte-aligned rows)";
  case COMPRESSION_CCITTFAX3:
    return (t4 & kT4TwoDim) ? "g3-2d (CCITT Group 3, two-dimensional)"
                            : "g3 (CCITT Group 3, one-dimensional)";
  case COMPRESSION_CCITTFAX4:
    return "g4 (CCITT Group 4)";
  case COMPRESSION_CCITTRLEW:
    return "CCITT modified Huffman, word-aligned rows";
  case COMPRESSION_LZW:
    return "LZW";
  case COMPRESSION_OJPEG:
    return "old-style JPEG";
  case COMPRESSION_JPEG:
    return "JPEG";
  case COMPRESSION_ADOBE_DEFLATE:
  case COMPRESSION_DEFLATE:
    return "Deflate";
  case COMPRESSION_PACKBITS:
    return "PackBits";
  case COMPRESSION_JBIG:
    return "JBIG";
  case COMPRESSION_LZMA:
    return "LZMA";
  case COMPRESSION_ZSTD:
    return "Zstandard";
  case COMPRESSION_WEBP:
    return "WebP";
  default:
    break;
  }
  return nullptr;
}

std::string CompressionText(uint16_t compression, uint32_t t4) {
  const char *name = CompressionName(compression, t4);
  return name ? name : "compression " + std::to_string(compression) + " (unknown)";
}

const char *PhotometricName(uint16_t photometric) {
  switch (photometric) {
  case PHOTOMETRIC_MINISWHITE:
    return "min-is-white";
  case PHOTOMETRIC_MINISBLACK:
    return "min-is-black";
  case PHOTOMETRIC_RGB:
    return "RGB";
  case PHOTOMETRIC_PALETTE:
    return "palette";
  case PHOTOMETRIC_MASK:
    return "transparency mask";
  case PHOTOMETRIC_SEPARATED:
    return "separated (CMYK)";
  case PHOTOMETRIC_YCBCR:
    return "YCbCr";
  case PHOTOMETRIC_CIELAB:
    return "CIE L*a*b*";
  default:
    break;
  }
  return "unknown";
}

const char *OrientationName(uint16_t orientation) {
  static const char *const names[] = {
      "unknown",
      "rows top to bottom, columns left to right",
      "rows top to bottom, columns right to left",
      "rows bottom to top, columns right to left",
      "rows bottom to top, columns left to right",
      "rows left to right, columns top to bottom",
      "rows right to left, columns top to bottom",
      "rows right to left, columns bottom to top",
      "rows left to right, columns bottom to top",
  };
  return orientation <= 8 ? names[orientation] : names[0];
}

bool IsCcitt(uint16_t compression) {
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

Directory ReadDirectory(TIFF *tif) {
  Directory d;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &d.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &d.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &d.bitsPerSample);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &d.samplesPerPixel);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &d.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &d.compression);
  d.havePhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &d.photometric) != 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &d.fillOrder);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &d.orientation);
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &d.resolutionUnit);
  d.haveResolution = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &d.xResolution) != 0 &&
                     TIFFGetField(tif, TIFFTAG_YRESOLUTION, &d.yResolution) != 0;
  TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &d.subfileType);
  if (d.compression == COMPRESSION_CCITTFAX3)
    TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &d.t4Options);
  if (d.compression == COMPRESSION_CCITTFAX4)
    TIFFGetField(tif, TIFFTAG_GROUP4OPTIONS, &d.t6Options);
  if (IsCcitt(d.compression)) {
    uint16_t clean = 0;
    uint32_t bad = 0;
    if (TIFFGetField(tif, TIFFTAG_CLEANFAXDATA, &clean))
      d.cleanFaxData = clean;
    if (TIFFGetField(tif, TIFFTAG_BADFAXLINES, &bad) && bad <= 0x7FFFFFFFu)
      d.badFaxLines = int32_t(bad);
  }
  d.havePageNumber = TIFFGetField(tif, TIFFTAG_PAGENUMBER, &d.pageNumber, &d.pageTotal) != 0;
  d.tiled = TIFFIsTiled(tif) != 0;
  if (d.tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &d.tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &d.tileLength);
    d.pieces = TIFFNumberOfTiles(tif);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &d.rowsPerStrip);
    d.pieces = TIFFNumberOfStrips(tif);
  }
  return d;
}

// The filter's format for a CCITT-coded directory.
int32_t CcittFormat(const Directory &d) {
  return d.compression == COMPRESSION_CCITTRLE ? QFX_FORMAT_G3_ALIGNED
         : d.compression == COMPRESSION_CCITTFAX4
             ? QFX_FORMAT_G4
             : ((d.t4Options & kT4TwoDim) ? QFX_FORMAT_G3_2D : QFX_FORMAT_G3_1D);
}

std::string ResolutionText(const Directory &d) {
  if (!d.haveResolution || !(d.xResolution > 0) || !(d.yResolution > 0))
    return "not recorded";
  char text[96];
  const char *unit = d.resolutionUnit == RESUNIT_CENTIMETER ? "pixels per centimetre"
                     : d.resolutionUnit == RESUNIT_NONE     ? "(no unit: the aspect only)"
                                                            : "dpi";
  std::snprintf(text, sizeof text, "%g x %g %s", double(d.xResolution), double(d.yResolution),
                unit);
  return text;
}

// An open TIFF for reading, with its messages.
class ReadHandle {
public:
  ReadHandle(const Input &input, const std::string &what) : options_(messages_) {
    if (input.path.empty()) {
      reader_.data = input.bytes.data();
      reader_.size = input.bytes.size();
    } else {
      reader_.fd = ::open(input.path.c_str(), O_RDONLY | O_CLOEXEC);
      if (reader_.fd < 0)
        throw Failure(what + ": cannot open: " + std::strerror(errno));
      struct stat st {};
      if (::fstat(reader_.fd, &st) != 0) {
        ::close(reader_.fd);
        throw Failure(what + ": cannot read: " + std::strerror(errno));
      }
      reader_.size = uint64_t(st.st_size);
    }
    open(what);
  }
  ReadHandle(const uint8_t *data, size_t size, const std::string &what) : options_(messages_) {
    reader_.data = data;
    reader_.size = size;
    open(what);
  }
  ~ReadHandle() {
    if (tif_)
      TIFFClose(tif_);
    if (reader_.fd >= 0)
      ::close(reader_.fd);
  }
  ReadHandle(const ReadHandle &) = delete;
  ReadHandle &operator=(const ReadHandle &) = delete;

  TIFF *tif() const { return tif_; }
  uint64_t size() const { return reader_.size; }
  Messages &messages() { return messages_; }

private:
  void open(const std::string &what) {
    // "m": no memory mapping; "h": read the first directory only when asked.
    tif_ = TIFFClientOpenExt(what.c_str(), "rm", &reader_, ReadProc, WriteProc, SeekProc, CloseProc,
                             SizeProc, MapProc, UnmapProc, options_.get());
    if (tif_ == nullptr) {
      if (reader_.fd >= 0)
        ::close(reader_.fd);
      reader_.fd = -1;
      throw Failure(what + ": not a TIFF file qfax can read: " + messages_.last());
    }
  }

  Messages messages_;
  Options options_;
  Reader reader_;
  TIFF *tif_ = nullptr;
};

class TiffSource : public PageSource {
public:
  TiffSource(std::unique_ptr<ReadHandle> handle, const std::string &what,
             const ReadOptions &options)
      : h_(std::move(handle)), what_(what), options_(options) {
    count_ = TIFFNumberOfDirectories(h_->tif());
    h_->messages().clear();
  }

  int64_t pageCount() const override { return count_; }

  bool next(Page &page, Report &report) override {
    Directory d;
    if (!advance(d))
      return false;
    const std::string where = what_ + ": page " + std::to_string(index_);
    h_->messages().clear();
    try {
      page = decode(d, where, report);
    } catch (const PageFailure &) {
      throw;
    } catch (const Failure &f) {
      throw PageFailure(f.what());
    }
    return true;
  }

  bool skip() override {
    Directory d;
    return advance(d);
  }

private:
  // Moves to the next full-resolution directory; false at the end.  A chain
  // that breaks ends the input after one PageFailure naming the page.
  bool advance(Directory &d) {
    while (true) {
      if (broken_)
        return false;
      if (started_) {
        if (TIFFLastDirectory(h_->tif()))
          return false;
        h_->messages().clear();
        if (!TIFFReadDirectory(h_->tif())) {
          broken_ = true;
          throw PageFailure(what_ + ": page " + std::to_string(index_ + 1) +
                                " and any after it cannot be read: " + h_->messages().last(),
                            true);
        }
      }
      started_ = true;
      ++index_;
      d = ReadDirectory(h_->tif());
      if ((d.subfileType & FILETYPE_REDUCEDIMAGE) && count_ > 1) {
        skipped_.push_back(index_);
        continue;
      }
      return true;
    }
  }

  Page decode(const Directory &d, const std::string &where, Report &report) {
    for (int64_t s : skipped_)
      report.note(what_ + ": image " + std::to_string(s) +
                  " is a reduced-resolution copy of a page and is skipped");
    skipped_.clear();
    if (d.width == 0 || d.height == 0)
      throw PageFailure(where + " has no image width or length");
    if (d.fillOrder != FILLORDER_MSB2LSB && d.fillOrder != FILLORDER_LSB2MSB)
      throw PageFailure(where + " has an invalid fill order " + std::to_string(d.fillOrder));
    // A page whose coded rows are passed on as they are needs no pixels.
    const bool passOn = keepsCoded(d);
    Page page;
    if (passOn) {
      CheckPageSize(d.width, d.height, where);
      page.width = int32_t(d.width);
      page.height = int32_t(d.height);
    } else {
      page = MakePage(d.width, d.height, where);
    }
    if (d.haveResolution && d.xResolution > 0 && d.yResolution > 0) {
      const ResolutionUnit unit = d.resolutionUnit == RESUNIT_CENTIMETER
                                      ? ResolutionUnit::Centimetre
                                  : d.resolutionUnit == RESUNIT_NONE ? ResolutionUnit::None
                                                                     : ResolutionUnit::Inch;
      SetResolution(page, d.xResolution, d.yResolution, unit);
    } else {
      AssumeResolution(page);
    }
    page.orientation = d.orientation >= 1 && d.orientation <= 8 ? d.orientation : 1;
    if (d.havePageNumber) {
      page.pageNumber = d.pageNumber;
      page.pageTotal = d.pageTotal;
    }
    page.cleanFaxData = d.cleanFaxData;
    page.badRows = d.badFaxLines;
    if (IsCcitt(d.compression)) {
      page.inputFormat = CcittFormat(d);
      page.inputLsbFirst = d.fillOrder == FILLORDER_LSB2MSB;
    }

    const bool bilevel =
        d.bitsPerSample == 1 && d.samplesPerPixel == 1 &&
        (d.photometric == PHOTOMETRIC_MINISWHITE || d.photometric == PHOTOMETRIC_MINISBLACK);
    if (IsCcitt(d.compression)) {
      if (d.bitsPerSample != 1 || d.samplesPerPixel != 1)
        throw PageFailure(where + " is CCITT-coded with " + std::to_string(d.samplesPerPixel) +
                          " sample(s) of " + std::to_string(d.bitsPerSample) +
                          " bits per pixel; CCITT pages are bilevel");
      if (d.photometric > PHOTOMETRIC_MINISBLACK)
        throw PageFailure(where + " is CCITT-coded with a " + PhotometricName(d.photometric) +
                          " photometric interpretation; qfax reads min-is-white and min-is-black");
      if (passOn && passCoded(d, page, where))
        return page;
      decodeCcitt(d, page, where, report);
    } else if (d.compression == COMPRESSION_CCITTRLEW) {
      throw PageFailure(where + " is coded in word-aligned modified Huffman rows, which qfax "
                                "does not read");
    } else if (!TIFFIsCODECConfigured(d.compression)) {
      throw PageFailure(where + " uses " + CompressionText(d.compression, d.t4Options) +
                        ", which this build of libtiff cannot decode");
    } else if (bilevel) {
      decodeBilevel(d, page, where, report);
    } else {
      decodeColour(d, page, where, report);
      return page;
    }
    if (d.photometric == PHOTOMETRIC_MINISBLACK)
      for (uint8_t &b : page.bits)
        b = uint8_t(~b);
    ClearPadding(page);
    page.damaged = !report.warnings.empty();
    return page;
  }

  // The bytes of strip or tile `i`, cut at the end of the file.
  std::vector<uint8_t> rawPiece(const Directory &d, uint32_t i, const std::string &piece,
                                Report &report) {
    TIFF *tif = h_->tif();
    const uint64_t offset = TIFFGetStrileOffset(tif, i);
    uint64_t count = TIFFGetStrileByteCount(tif, i);
    if (count == 0)
      return {};
    if (offset >= h_->size())
      throw PageFailure(piece + " is damaged: its data would start at byte " +
                        std::to_string(offset) + ", past the end of the file (" +
                        std::to_string(h_->size()) + " bytes)");
    if (count > h_->size() - offset) {
      report.warn(piece + " is cut short by the end of the file");
      count = h_->size() - offset;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(count), 0);
    const tmsize_t got = d.tiled ? TIFFReadRawTile(tif, i, bytes.data(), tmsize_t(count))
                                 : TIFFReadRawStrip(tif, i, bytes.data(), tmsize_t(count));
    if (got < 0)
      throw PageFailure(piece + " cannot be read: " + h_->messages().last());
    bytes.resize(size_t(got));
    return bytes;
  }

  void checkPieces(const Directory &d, uint64_t want, const std::string &where) {
    if (d.pieces < want)
      throw PageFailure(where + " is damaged: it has " + std::to_string(d.pieces) + " " +
                        (d.tiled ? "tiles" : "strips") + " where its size needs " +
                        std::to_string(want));
  }

  void checkTiles(const Directory &d, const std::string &where) {
    if (d.tileWidth == 0 || d.tileLength == 0 || d.tileWidth % 8 != 0 || d.tileWidth > kMaxWidth)
      throw PageFailure(where + " is damaged: its tiles are " + std::to_string(d.tileWidth) +
                        " x " + std::to_string(d.tileLength) +
                        " pixels (the width must be a multiple of 8, at most " +
                        std::to_string(kMaxWidth) + ")");
    // A tile may reach past the page, but not by more than a tile of
    // ordinary size could: the rows of a tile are decoded and held at once.
    const uint64_t tallest = std::max<uint64_t>(d.height, 65536);
    if (d.tileLength > tallest)
      throw PageFailure(where + " is damaged: its tiles are " + std::to_string(d.tileLength) +
                        " rows tall (TileLength) for a page of " + std::to_string(d.height) +
                        " row(s); qfax reads tiles up to " + std::to_string(tallest) + " rows");
  }

  // A page that is one Group 4 strip of min-is-white pixels, with no options,
  // can keep its coded rows for a sink that stores them as they are.
  bool keepsCoded(const Directory &d) const {
    if (!options_.keepCoded || d.tiled || d.compression != COMPRESSION_CCITTFAX4 ||
        d.t6Options != 0 || d.photometric != PHOTOMETRIC_MINISWHITE || !d.havePhotometric ||
        d.height == 0)
      return false;
    const uint32_t rps = d.rowsPerStrip == 0 ? d.height : std::min(d.rowsPerStrip, d.height);
    return rps >= d.height;
  }

  // Takes the page's strip as its coded rows without decoding them; true when
  // done.  A strip that is missing or cut short is decoded instead (false,
  // with the pixels set aside), so that its damage is reported.
  bool passCoded(const Directory &d, Page &page, const std::string &where) {
    checkPieces(d, 1, where);
    Report fetch;
    std::vector<uint8_t> bytes = rawPiece(d, 0, where, fetch);
    if (bytes.empty() || !fetch.warnings.empty() || !fetch.notes.empty()) {
      page.bits.assign(page.stride() * size_t(page.height), 0);
      return false;
    }
    if (d.fillOrder == FILLORDER_LSB2MSB)
      ReverseBits(bytes.data(), bytes.size());
    page.coded = std::move(bytes);
    page.codedWhat = where;
    return true;
  }

  void decodeCcitt(const Directory &d, Page &page, const std::string &where, Report &report) {
    const int32_t format = CcittFormat(d);
    const bool lsbFirst = d.fillOrder == FILLORDER_LSB2MSB;
    if (!d.tiled) {
      const uint32_t rps = d.rowsPerStrip == 0 ? d.height : std::min(d.rowsPerStrip, d.height);
      const uint64_t strips = (uint64_t(d.height) + rps - 1) / rps;
      checkPieces(d, strips, where);
      // A clean page keeps its strips for an output that keeps the coding.
      Page::Strips &kept = page.strips;
      const bool keep = options_.keepStrips;
      if (keep) {
        kept.rows = rps;
        kept.minIsBlack = d.photometric == PHOTOMETRIC_MINISBLACK;
        kept.options = d.compression == COMPRESSION_CCITTFAX3   ? d.t4Options
                       : d.compression == COMPRESSION_CCITTFAX4 ? d.t6Options
                                                                : 0;
      }
      for (uint32_t s = 0; s < strips; ++s) {
        StopIfCancelled(options_.cancel);
        const std::string strip = strips > 1 ? where + ", strip " + std::to_string(s + 1) : where;
        std::vector<uint8_t> bytes = rawPiece(d, s, strip, report);
        if (keep) {
          kept.bytes.insert(kept.bytes.end(), bytes.begin(), bytes.end());
          kept.sizes.push_back(uint32_t(bytes.size()));
        }
        const int32_t first = int32_t(uint64_t(s) * rps);
        const int32_t rows = int32_t(std::min<uint64_t>(rps, uint64_t(d.height) - first));
        if (bytes.empty()) {
          report.warn(strip + " holds no data; its rows are left white");
          continue;
        }
        DecodeStream(bytes.data(), bytes.size(), format, lsbFirst, page, first, rows, strip,
                     report);
      }
      if (!report.warnings.empty())
        kept = {};
      return;
    }
    checkTiles(d, where);
    const uint64_t across = (uint64_t(d.width) + d.tileWidth - 1) / d.tileWidth;
    const uint64_t down = (uint64_t(d.height) + d.tileLength - 1) / d.tileLength;
    checkPieces(d, across * down, where);
    for (uint64_t r = 0; r < down; ++r) {
      StopIfCancelled(options_.cancel);
      const uint32_t row0 = uint32_t(r * d.tileLength);
      const int32_t rows = int32_t(std::min<uint64_t>(d.tileLength, d.height - row0));
      // One band of tiles at a time, each decoded as a stream of its own.
      Page tile = MakePage(d.tileWidth, rows, where);
      for (uint64_t c = 0; c < across; ++c) {
        const uint32_t i = uint32_t(r * across + c);
        const std::string piece = where + ", tile " + std::to_string(i + 1);
        const std::vector<uint8_t> bytes = rawPiece(d, i, piece, report);
        std::fill(tile.bits.begin(), tile.bits.end(), 0);
        if (bytes.empty())
          report.warn(piece + " holds no data and is left white");
        else
          DecodeStream(bytes.data(), bytes.size(), format, lsbFirst, tile, 0, rows, piece, report,
                       int32_t(row0));
        placeTile(tile, page, row0, uint32_t(c * d.tileWidth / 8));
      }
    }
  }

  static void placeTile(const Page &tile, Page &page, uint32_t row0, uint32_t byte0) {
    const size_t copy = std::min(tile.stride(), page.stride() - byte0);
    for (int32_t y = 0; y < tile.height; ++y)
      std::memcpy(page.row(int32_t(row0) + y) + byte0, tile.row(y), copy);
  }

  // A bilevel page in a compression libtiff decodes: its strips or tiles hold
  // packed rows like ours.
  void decodeBilevel(const Directory &d, Page &page, const std::string &where, Report &report) {
    TIFF *tif = h_->tif();
    // A byte of white as libtiff gives it: the page is inverted after for min-is-black.
    const uint8_t white = d.photometric == PHOTOMETRIC_MINISBLACK ? 0xFF : 0;
    if (!d.tiled) {
      const uint32_t rps = d.rowsPerStrip == 0 ? d.height : std::min(d.rowsPerStrip, d.height);
      const uint64_t strips = (uint64_t(d.height) + rps - 1) / rps;
      checkPieces(d, strips, where);
      uint32_t failed = 0;
      for (uint32_t s = 0; s < strips; ++s) {
        const int32_t first = int32_t(uint64_t(s) * rps);
        if (failed == kMaxFailedPiecesInARow) {
          giveUp(where, "strips", failed, s, strips, report);
          std::fill(page.bits.begin() + ptrdiff_t(size_t(first) * page.stride()), page.bits.end(),
                    white);
          break;
        }
        const int32_t rows = int32_t(std::min<uint64_t>(rps, uint64_t(d.height) - first));
        const tmsize_t want = tmsize_t(size_t(rows) * page.stride());
        h_->messages().clear();
        const tmsize_t got = TIFFReadEncodedStrip(tif, s, page.row(first), want);
        failed = got < want ? failed + 1 : 0;
        if (got < want)
          report.warn(where + ", strip " + std::to_string(s + 1) + " cannot be decoded in full (" +
                      h_->messages().last() + "); some rows may be wrong");
      }
      return;
    }
    checkTiles(d, where);
    const uint64_t across = (uint64_t(d.width) + d.tileWidth - 1) / d.tileWidth;
    const uint64_t down = (uint64_t(d.height) + d.tileLength - 1) / d.tileLength;
    checkPieces(d, across * down, where);
    const size_t tileStride = d.tileWidth / 8;
    std::vector<uint8_t> buffer(tileStride * d.tileLength);
    uint32_t failed = 0;
    for (uint64_t i = 0; i < across * down; ++i) {
      const uint64_t r = i / across, c = i % across;
      if (failed == kMaxFailedPiecesInARow) {
        giveUp(where, "tiles", failed, i, across * down, report);
        ++failed; // the rest are only painted white
      }
      if (failed > kMaxFailedPiecesInARow) {
        std::fill(buffer.begin(), buffer.end(), white);
      } else {
        std::fill(buffer.begin(), buffer.end(), 0);
        h_->messages().clear();
        const tmsize_t got =
            TIFFReadEncodedTile(tif, uint32_t(i), buffer.data(), tmsize_t(buffer.size()));
        failed = got < tmsize_t(buffer.size()) ? failed + 1 : 0;
        if (got < tmsize_t(buffer.size()))
          report.warn(where + ", tile " + std::to_string(i + 1) + " cannot be decoded in full (" +
                      h_->messages().last() + "); some rows may be wrong");
      }
      const uint32_t row0 = uint32_t(r * d.tileLength), byte0 = uint32_t(c * tileStride);
      const size_t copy = std::min(tileStride, page.stride() - byte0);
      for (uint32_t y = 0; y < d.tileLength && row0 + y < d.height; ++y)
        std::memcpy(page.row(int32_t(row0 + y)) + byte0, buffer.data() + size_t(y) * tileStride,
                    copy);
    }
  }

  // The warning for the pieces from `next` on, left white after `failed` in a row failed.  It
  // goes before the page's other warnings, of which only the first few are shown.
  static void giveUp(const std::string &where, const char *pieces, uint32_t failed, uint64_t next,
                     uint64_t count, Report &report) {
    report.warnings.insert(report.warnings.begin(),
                           where + ": libtiff failed on " + std::to_string(failed) + " " + pieces +
                               " in a row; " + pieces + " " + std::to_string(next + 1) + " to " +
                               std::to_string(count) + " are left white");
  }

  // Whether a page libtiff turns into colour is read row by row, each strip
  // decoded once: strips taller than a band of rows whose samples lie
  // together, unless subsampled (whose rows libtiff converts in blocks).
  // libtiff's RGBA interface would decode such a strip again for every band.
  bool readsByRows(const Directory &d, const TIFFRGBAImage &image) const {
    if (d.tiled || !image.isContig || image.put.contig == nullptr)
      return false;
    const uint32_t rps = d.rowsPerStrip == 0 ? d.height : std::min(d.rowsPerStrip, d.height);
    if (rps <= kBandRows)
      return false;
    if (image.photometric == PHOTOMETRIC_YCBCR) {
      uint16_t h = 1, v = 1;
      TIFFGetFieldDefaulted(h_->tif(), TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
      return h == 1 && v == 1;
    }
    return true;
  }

  // The page through libtiff's RGBA interface, a band of rows at a time.  A
  // band stops at the first of its pieces that libtiff fails on, and the rest
  // of the band stays white, so that a band of many failing pieces is one
  // failure.  True when every band came whole.
  template <class Threshold>
  bool colourByBands(const Directory &d, TIFFRGBAImage &image, std::vector<uint32_t> &band,
                     Threshold &threshold, const std::string &where, Report &report) {
    bool complete = true;
    uint32_t failed = 0;
    for (uint32_t y0 = 0; y0 < d.height; y0 += kBandRows) {
      StopIfCancelled(options_.cancel);
      if (failed == kMaxFailedPiecesInARow) {
        report.warnings.insert(report.warnings.begin(),
                               where + ": libtiff failed on " + std::to_string(failed) +
                                   " bands of " + std::to_string(kBandRows) +
                                   " rows in a row; rows " + std::to_string(y0 + 1) + " to " +
                                   std::to_string(d.height) + " are left white");
        break;
      }
      const uint32_t rows = std::min(kBandRows, d.height - y0);
      image.row_offset = int(y0);
      image.col_offset = 0;
      std::fill(band.begin(), band.end(), 0xFFFFFFFFu);
      const bool whole = TIFFRGBAImageGet(&image, band.data(), d.width, rows) != 0;
      failed = whole ? 0 : failed + 1;
      complete = complete && whole;
      threshold(y0, rows);
    }
    return complete;
  }

  // The page's strips decoded row by row in order, so that each is decoded
  // once, and a band of rows at a time turned into colour by the conversion
  // libtiff's RGBA interface chose for the page.  The rows of a strip after
  // the first that libtiff fails on stay white, and after a run of failed
  // strips the rest of the page.  True when every strip came whole.
  template <class Threshold>
  bool colourByRows(const Directory &d, TIFFRGBAImage &image, std::vector<uint32_t> &band,
                    Threshold &threshold, const std::string &where, Report &report) {
    TIFF *tif = h_->tif();
    const uint32_t rps = d.rowsPerStrip == 0 ? d.height : std::min(d.rowsPerStrip, d.height);
    const uint64_t strips = (uint64_t(d.height) + rps - 1) / rps;
    checkPieces(d, strips, where);
    // Rows of samples read before they are converted: a band, fewer when
    // the rows are long.
    const size_t line = size_t(TIFFScanlineSize64(tif));
    const uint32_t chunk =
        uint32_t(std::clamp<size_t>(kMaxSampleBytes / std::max<size_t>(line, 1), 1, kBandRows));
    std::vector<uint8_t> samples(line * chunk);
    bool complete = true;
    uint32_t failed = 0;
    for (uint32_t s = 0; s < strips; ++s) {
      const uint32_t first = s * rps,
                     end = uint32_t(std::min<uint64_t>(first + uint64_t(rps), d.height));
      if (failed == kMaxFailedPiecesInARow) {
        giveUp(where, "strips", failed, s, strips, report);
        break;
      }
      bool whole = true;
      for (uint32_t y0 = first; y0 < end && whole; y0 += chunk) {
        uint32_t rows = 0;
        const uint32_t want = std::min(chunk, end - y0);
        while (rows < want &&
               TIFFReadScanline(tif, samples.data() + rows * line, y0 + rows, 0) == 1)
          ++rows;
        whole = rows == want;
        if (rows == 0)
          break;
        image.put.contig(&image, band.data(), 0, y0, d.width, rows, 0, 0, samples.data());
        threshold(y0, rows);
      }
      failed = whole ? 0 : failed + 1;
      complete = complete && whole;
    }
    return complete;
  }

  // Anything else libtiff can turn into colour, thresholded by luminance.
  void decodeColour(const Directory &d, Page &page, const std::string &where, Report &report) {
    TIFF *tif = h_->tif();
    const uint64_t piece = d.tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
    if (piece > kMaxDecodedPieceBytes)
      throw PageFailure(where + ": each of its " + (d.tiled ? "tiles" : "strips") + " decodes to " +
                        std::to_string(piece) + " bytes, more than the " +
                        std::to_string(kMaxDecodedPieceBytes >> 20) + " MiB qfax decodes");
    char why[1024] = "";
    if (!TIFFRGBAImageOK(tif, why))
      throw PageFailure(where + " cannot be read: " + why);
    TIFFRGBAImage image{};
    if (!TIFFRGBAImageBegin(&image, tif, 1, why))
      throw PageFailure(where + " cannot be read: " + why);
    // Rows as they are stored; the Orientation tag goes with the page.
    image.req_orientation = page.orientation;
    std::vector<uint32_t> band(size_t(d.width) * kBandRows);
    auto threshold = [&](uint32_t y0, uint32_t rows) {
      for (uint32_t y = 0; y < rows; ++y) {
        uint8_t *row = page.row(int32_t(y0 + y));
        const uint32_t *px = band.data() + size_t(y) * d.width;
        for (uint32_t x = 0; x < d.width; ++x)
          if (IsDark(TIFFGetR(px[x]), TIFFGetG(px[x]), TIFFGetB(px[x]), TIFFGetA(px[x]), 255,
                     options_.threshold))
            row[x >> 3] |= uint8_t(0x80 >> (x & 7));
      }
    };
    const bool complete = readsByRows(d, image)
                              ? colourByRows(d, image, band, threshold, where, report)
                              : colourByBands(d, image, band, threshold, where, report);
    TIFFRGBAImageEnd(&image);
    if (!complete)
      report.warn(where + " cannot be decoded in full (" + h_->messages().last() +
                  "); some rows may be wrong");
    report.note(where + ": " + std::to_string(d.samplesPerPixel) + " sample(s) of " +
                std::to_string(d.bitsPerSample) + " bits, " + PhotometricName(d.photometric) +
                ", made black and white at " + std::to_string(options_.threshold) + "% luminance");
    ClearPadding(page);
    page.damaged = !report.warnings.empty();
  }

  std::unique_ptr<ReadHandle> h_;
  std::string what_;
  ReadOptions options_;
  int64_t count_ = -1;
  int64_t index_ = 0;
  bool started_ = false, broken_ = false;
  std::vector<int64_t> skipped_;
};

// ---- writing ---------------------------------------------------------------------------

// The file libtiff writes, through a block of up to kBlock bytes that
// collects consecutive writes, so that a page of many strips costs a few
// system calls rather than a seek and a write per strip.  libtiff seeks back
// to link directories; a write outside the block sends the block first.
struct Writer {
  static constexpr size_t kBlock = size_t(1) << 18;
  int fd = -1;
  uint64_t pos = 0, size = 0;
  std::vector<uint8_t> block; // bytes of the file from blockAt
  uint64_t blockAt = 0;
  int error = 0; // the first failed write's errno

  bool put(const uint8_t *data, size_t n, uint64_t at) {
    while (n > 0) {
      const ssize_t k = ::pwrite(fd, data, n, off_t(at));
      if (k < 0 && errno == EINTR)
        continue;
      if (k <= 0) {
        error = k < 0 ? errno : EIO;
        return false;
      }
      data += k;
      n -= size_t(k);
      at += uint64_t(k);
    }
    return true;
  }
  bool flush() {
    const bool ok = error == 0 && put(block.data(), block.size(), blockAt);
    block.clear();
    return ok;
  }
};

tmsize_t WriteToFile(thandle_t h, void *buf, tmsize_t n) {
  auto *w = static_cast<Writer *>(h);
  if (n <= 0)
    return 0;
  if (w->error != 0)
    return -1;
  const auto *data = static_cast<const uint8_t *>(buf);
  const size_t count = size_t(n);
  const bool joins = !w->block.empty() && w->pos >= w->blockAt &&
                     w->pos <= w->blockAt + w->block.size() &&
                     w->pos - w->blockAt + count <= Writer::kBlock;
  if (count >= Writer::kBlock) {
    if (!w->flush() || !w->put(data, count, w->pos))
      return -1;
  } else {
    if (!joins) {
      if (!w->flush())
        return -1;
      w->blockAt = w->pos;
    }
    const size_t at = size_t(w->pos - w->blockAt);
    if (w->block.size() < at + count)
      w->block.resize(at + count);
    std::memcpy(w->block.data() + at, data, count);
  }
  w->pos += count;
  w->size = std::max(w->size, w->pos);
  return n;
}

tmsize_t ReadFromFile(thandle_t h, void *buf, tmsize_t n) {
  auto *w = static_cast<Writer *>(h);
  if (n <= 0 || !w->flush())
    return n <= 0 ? 0 : -1;
  const size_t done = ReadAt(w->fd, buf, size_t(n), w->pos);
  w->pos += done;
  return tmsize_t(done);
}

toff_t SeekInFile(thandle_t h, toff_t off, int whence) {
  auto *w = static_cast<Writer *>(h);
  const uint64_t base = whence == SEEK_CUR ? w->pos : whence == SEEK_END ? w->size : 0;
  w->pos = base + off;
  return w->pos;
}

int CloseFile(thandle_t h) { return static_cast<Writer *>(h)->flush() ? 0 : -1; }
toff_t SizeOfFile(thandle_t h) { return static_cast<Writer *>(h)->size; }

class TiffSink : public PageSink {
public:
  TiffSink(const std::string &path, const WriteOptions &options)
      : path_(path), options_(options), libtiffOptions_(messages_) {
    const bool tiled = options.tileWidth != 0;
    if (tiled && (options.tileWidth % 16 != 0 || options.tileHeight % 16 != 0 ||
                  options.tileHeight == 0 || options.tileWidth > kMaxWidth))
      throw Failure("TIFF tiles are multiples of 16 pixels each way, not " +
                    std::to_string(options.tileWidth) + " x " + std::to_string(options.tileHeight));
    writer_.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (writer_.fd < 0)
      throw Failure(path + ": cannot create: " + std::strerror(errno));
    tif_ = TIFFClientOpenExt(path.c_str(), "w", &writer_, ReadFromFile, WriteToFile, SeekInFile,
                             CloseFile, SizeOfFile, MapProc, UnmapProc, libtiffOptions_.get());
    if (tif_ == nullptr) {
      ::close(writer_.fd);
      throw Failure(path + ": cannot create: " + messages_.last());
    }
  }
  ~TiffSink() override {
    if (tif_)
      TIFFClose(tif_);
    if (writer_.fd >= 0)
      ::close(writer_.fd);
  }

  void put(const Page &page) override {
    const std::string what = "page " + std::to_string(index_ + 1);
    const bool tiled = options_.tileWidth != 0;
    // The coding and bit order of this page: the options', or the input's.
    Coding coding = options_.coding;
    bool lsbFirst = options_.lsbFirst;
    // A page of coded rows only keeps their coding.
    const bool codedOnly = !page.coded.empty() && page.bits.empty();
    if (options_.keepCoding || codedOnly)
      coding = CodingOf(page.inputFormat);
    if (options_.keepFillOrder && page.inputFormat != 0)
      lsbFirst = page.inputLsbFirst;
    uint16_t compression = COMPRESSION_NONE;
    switch (coding) {
    case Coding::None:
      break;
    case Coding::MH:
      compression = COMPRESSION_CCITTRLE;
      break;
    case Coding::G3:
    case Coding::G3TwoDim:
      compression = COMPRESSION_CCITTFAX3;
      break;
    case Coding::G4:
      compression = COMPRESSION_CCITTFAX4;
      break;
    }
    const bool multi = options_.pageCount != 1;
    TIFFSetField(tif_, TIFFTAG_SUBFILETYPE, multi ? FILETYPE_PAGE : 0);
    TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, uint32_t(page.width));
    TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, uint32_t(page.height));
    TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
    TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tif_, TIFFTAG_COMPRESSION, compression);
    const bool asStored =
        options_.keepCoding && !page.strips.sizes.empty() && !tiled && options_.rowsPerStrip == 0;
    TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC,
                 asStored && page.strips.minIsBlack ? PHOTOMETRIC_MINISBLACK
                                                    : PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif_, TIFFTAG_FILLORDER, lsbFirst ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
    TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif_, TIFFTAG_ORIENTATION, uint16_t(page.orientation ? page.orientation : 1));
    if (page.resX > 0 && page.resY > 0) {
      TIFFSetField(tif_, TIFFTAG_XRESOLUTION, float(page.resX));
      TIFFSetField(tif_, TIFFTAG_YRESOLUTION, float(page.resY));
      TIFFSetField(tif_, TIFFTAG_RESOLUTIONUNIT, uint16_t(page.resUnit));
    } else {
      TIFFSetField(tif_, TIFFTAG_XRESOLUTION, float(page.xDpi));
      TIFFSetField(tif_, TIFFTAG_YRESOLUTION, float(page.yDpi));
      TIFFSetField(tif_, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    }
    if (page.pageNumber >= 0 && page.pageNumber <= 0xFFFF)
      TIFFSetField(tif_, TIFFTAG_PAGENUMBER, uint16_t(page.pageNumber),
                   uint16_t(page.pageTotal >= 0 && page.pageTotal <= 0xFFFF ? page.pageTotal : 0));
    else if (multi)
      TIFFSetField(tif_, TIFFTAG_PAGENUMBER, uint16_t(std::min<int64_t>(index_, 0xFFFF)),
                   uint16_t(options_.pageCount > 0 && options_.pageCount <= 0xFFFF
                                ? options_.pageCount
                                : 0));
    // The input's strips go out as they are when the page keeps its coding,
    // with the input's options.  Our Group 3 rows end their end-of-line codes
    // on a byte boundary.
    if (compression == COMPRESSION_CCITTFAX3) {
      const uint32_t twoDim = coding == Coding::G3TwoDim ? kT4TwoDim : 0u;
      TIFFSetField(tif_, TIFFTAG_GROUP3OPTIONS,
                   asStored    ? page.strips.options
                   : codedOnly ? twoDim | (page.codedFillBits ? kT4FillBits : 0u)
                               : kT4FillBits | twoDim);
    }
    if (compression == COMPRESSION_CCITTFAX4)
      TIFFSetField(tif_, TIFFTAG_GROUP4OPTIONS, asStored ? page.strips.options : uint32_t(0));
    if (IsCcitt(compression)) {
      const int32_t clean =
          page.damaged ? CLEANFAXDATA_UNCLEAN : (page.cleanFaxData >= 0 ? page.cleanFaxData : 0);
      TIFFSetField(tif_, TIFFTAG_CLEANFAXDATA, uint16_t(clean));
      if (page.badRows >= 0 && !page.damaged)
        TIFFSetField(tif_, TIFFTAG_BADFAXLINES, uint32_t(page.badRows));
    }
    if (codedOnly)
      writeCoded(page, lsbFirst, what);
    else if (asStored)
      writeStored(page, lsbFirst, what);
    else if (tiled)
      writeTiles(page, coding, lsbFirst, what);
    else
      writeStrips(page, coding, lsbFirst, what);
    if (!TIFFWriteDirectory(tif_))
      fail(what + ": cannot write its directory");
    ++index_;
  }

  void finish() override {
    TIFF *tif = tif_;
    tif_ = nullptr;
    messages_.errors.clear();
    TIFFClose(tif);
    const int fd = writer_.fd;
    writer_.fd = -1;
    const bool closed = ::close(fd) == 0;
    if (writer_.error != 0 || !closed)
      throw Failure(path_ +
                    ": cannot write: " + std::strerror(writer_.error != 0 ? writer_.error : errno));
    if (!messages_.errors.empty())
      throw Failure("cannot complete the TIFF file: " + messages_.errors.back());
    if (index_ == 0)
      throw Failure("no page to write");
  }

private:
  // The coding that keeps a page's input coding: Group 4 for a page that was
  // not fax-coded.
  static Coding CodingOf(int32_t format) {
    switch (format) {
    case QFX_FORMAT_G3_1D:
      return Coding::G3;
    case QFX_FORMAT_G3_2D:
      return Coding::G3TwoDim;
    case QFX_FORMAT_G3_ALIGNED:
      return Coding::MH;
    default:
      break;
    }
    return Coding::G4;
  }

  [[noreturn]] void fail(const std::string &what) {
    if (writer_.error != 0)
      throw Failure(path_ + ": cannot write: " + std::strerror(writer_.error));
    throw Failure(what + ": " + messages_.last());
  }

  // The page's strips as its input stored them (in the other bit order when
  // the fill order changes).
  void writeStored(const Page &page, bool lsbFirst, const std::string &what) {
    const Page::Strips &s = page.strips;
    TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, s.rows);
    std::vector<uint8_t> reversed;
    const uint8_t *data = s.bytes.data();
    if (lsbFirst != page.inputLsbFirst) {
      reversed = s.bytes;
      ReverseBits(reversed.data(), reversed.size());
      data = reversed.data();
    }
    for (size_t i = 0, at = 0; i < s.sizes.size(); at += s.sizes[i++])
      if (TIFFWriteRawStrip(tif_, uint32_t(i), const_cast<uint8_t *>(data + at),
                            tmsize_t(s.sizes[i])) < 0)
        fail(what + ": cannot write strip " + std::to_string(i + 1));
  }

  void writeStrips(const Page &page, Coding coding, bool lsbFirst, const std::string &what) {
    const uint32_t rps = options_.rowsPerStrip == 0
                             ? uint32_t(page.height)
                             : std::min(options_.rowsPerStrip, uint32_t(page.height));
    TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, rps);
    std::vector<uint8_t> data;
    std::vector<uint32_t> offsets, counts;
    if (coding == Coding::None) {
      data = page.bits;
      if (lsbFirst)
        ReverseBits(data.data(), data.size());
      const size_t bytes = page.stride() * rps;
      for (size_t at = 0; at < data.size(); at += bytes) {
        offsets.push_back(uint32_t(at));
        counts.push_back(uint32_t(std::min(bytes, data.size() - at)));
      }
    } else if (rps == uint32_t(page.height)) {
      data = EncodeStream(page, FormatCode(coding), lsbFirst, what);
      offsets = {0};
      counts = {uint32_t(data.size())};
    } else {
      data = EncodeStrips(page, FormatCode(coding), lsbFirst, rps, offsets, counts, what);
    }
    for (size_t s = 0; s < offsets.size(); ++s)
      if (TIFFWriteRawStrip(tif_, uint32_t(s), data.data() + offsets[s], tmsize_t(counts[s])) < 0)
        fail(what + ": cannot write strip " + std::to_string(s + 1));
  }

  // A page that came as one coded stream becomes one strip, its bytes as
  // they are (min-is-black where its coded colours show turned round).
  void writeCoded(const Page &page, bool lsbFirst, const std::string &what) {
    if (options_.tileWidth != 0 ||
        (options_.rowsPerStrip != 0 && options_.rowsPerStrip < uint32_t(page.height)))
      throw Failure(what + ": the page holds only coded rows, which go into one strip only");
    if (FormatCode(CodingOf(page.inputFormat)) != page.inputFormat)
      throw Failure(what + ": the page's coded rows are in a layout TIFF does not name");
    TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, uint32_t(page.height));
    if (page.codedInverted)
      TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    std::vector<uint8_t> reversed;
    const uint8_t *data = page.coded.data();
    if (lsbFirst) {
      reversed = page.coded;
      ReverseBits(reversed.data(), reversed.size());
      data = reversed.data();
    }
    if (TIFFWriteRawStrip(tif_, 0, const_cast<uint8_t *>(data), tmsize_t(page.coded.size())) < 0)
      fail(what + ": cannot write strip 1");
  }

  void writeTiles(const Page &page, Coding coding, bool lsbFirst, const std::string &what) {
    TIFFSetField(tif_, TIFFTAG_TILEWIDTH, options_.tileWidth);
    TIFFSetField(tif_, TIFFTAG_TILELENGTH, options_.tileHeight);
    std::vector<uint32_t> offsets, counts;
    std::vector<uint8_t> data;
    if (coding == Coding::None) {
      const size_t n = options_.tileWidth / 8;
      const uint32_t across = (uint32_t(page.width) + options_.tileWidth - 1) / options_.tileWidth;
      const uint32_t down = (uint32_t(page.height) + options_.tileHeight - 1) / options_.tileHeight;
      std::vector<uint8_t> tile(n * options_.tileHeight);
      for (uint32_t r = 0; r < down; ++r)
        for (uint32_t c = 0; c < across; ++c) {
          std::fill(tile.begin(), tile.end(), 0);
          const size_t byte0 = size_t(c) * n;
          const size_t copy = std::min(n, page.stride() - byte0);
          for (uint32_t y = 0;
               y < options_.tileHeight && r * options_.tileHeight + y < uint32_t(page.height); ++y)
            std::memcpy(tile.data() + y * n, page.row(int32_t(r * options_.tileHeight + y)) + byte0,
                        copy);
          if (lsbFirst)
            ReverseBits(tile.data(), tile.size());
          if (TIFFWriteRawTile(tif_, r * across + c, tile.data(), tmsize_t(tile.size())) < 0)
            fail(what + ": cannot write tile " + std::to_string(r * across + c + 1));
        }
      return;
    }
    data = EncodeTiles(page, FormatCode(coding), lsbFirst, options_.tileWidth, options_.tileHeight,
                       offsets, counts, what);
    for (size_t i = 0; i < offsets.size(); ++i)
      if (TIFFWriteRawTile(tif_, uint32_t(i), data.data() + offsets[i], tmsize_t(counts[i])) < 0)
        fail(what + ": cannot write tile " + std::to_string(i + 1));
  }

  std::string path_;
  WriteOptions options_;
  Messages messages_;
  Options libtiffOptions_;
  Writer writer_;
  TIFF *tif_ = nullptr;
  int64_t index_ = 0;
};

} // namespace

bool LooksLikeTiff(const std::vector<uint8_t> &data) {
  return DetectKind(data.data(), data.size()) == Kind::Tiff;
}

std::unique_ptr<PageSource> OpenTiffSource(const Input &input, const ReadOptions &options) {
  return std::make_unique<TiffSource>(std::make_unique<ReadHandle>(input, input.name), input.name,
                                      options);
}

std::unique_ptr<PageSource> OpenTiffMemory(const uint8_t *data, size_t size,
                                           const std::string &what, const ReadOptions &options) {
  return std::make_unique<TiffSource>(std::make_unique<ReadHandle>(data, size, what), what,
                                      options);
}

std::unique_ptr<PageSink> CreateTiffSink(const std::string &path, const WriteOptions &options) {
  return std::make_unique<TiffSink>(path, options);
}

std::vector<std::string> DescribeTiff(const Input &input) {
  ReadHandle h(input, input.name);
  std::vector<std::string> lines;
  const int64_t count = TIFFNumberOfDirectories(h.tif());
  lines.push_back("pages:        " + std::to_string(count));
  int64_t index = 0;
  while (true) {
    ++index;
    const Directory d = ReadDirectory(h.tif());
    std::string strips;
    if (d.tiled)
      strips = std::to_string(d.pieces) + " tile(s) of " + std::to_string(d.tileWidth) + " x " +
               std::to_string(d.tileLength);
    else
      strips = std::to_string(d.pieces) + " strip(s) of " +
               std::to_string(d.rowsPerStrip == 0 ? d.height : std::min(d.rowsPerStrip, d.height)) +
               " rows";
    lines.push_back("page " + std::to_string(index) + ":");
    lines.push_back(
        "  size:         " + std::to_string(d.width) + " x " + std::to_string(d.height) +
        " pixels, " + std::to_string(d.samplesPerPixel) + " sample(s) of " +
        std::to_string(d.bitsPerSample) + " bit(s)" +
        ((d.subfileType & FILETYPE_REDUCEDIMAGE) ? " (a reduced-resolution copy)" : ""));
    lines.push_back("  resolution:   " + ResolutionText(d));
    lines.push_back("  compression:  " + CompressionText(d.compression, d.t4Options));
    lines.push_back(std::string("  fill order:   ") + (d.fillOrder == FILLORDER_LSB2MSB
                                                           ? "least significant bit first"
                                                           : "most significant bit first"));
    lines.push_back(std::string("  photometric:  ") + PhotometricName(d.photometric) +
                    (d.havePhotometric ? "" : " (not recorded)"));
    lines.push_back("  layout:       " + strips);
    lines.push_back(std::string("  orientation:  ") + OrientationName(d.orientation));
    if (TIFFLastDirectory(h.tif()))
      break;
    h.messages().clear();
    if (!TIFFReadDirectory(h.tif())) {
      lines.push_back("page " + std::to_string(index + 1) +
                      " and any after it cannot be read: " + h.messages().last());
      break;
    }
  }
  return lines;
}

} // namespace qfax

// The TIFF module's one export (container_module.h).
const qfax::ContainerModule *qfaxconv_tiff_module() {
  static constexpr qfax::ContainerModule kModule{
      qfax::kContainerModuleVersion, qfax::OpenTiffSource, qfax::CreateTiffSink,
      [](const qfax::Input &input, const qfax::ReadOptions &) {
        return qfax::DescribeTiff(input);
      }};
  return &kModule;
}

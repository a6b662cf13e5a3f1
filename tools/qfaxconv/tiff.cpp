// TIFF through libtiff.  libtiff reads and writes the container; the coded
// bytes of a CCITT page are moved as raw strips or tiles and decoded or coded
// by the filter.  Pages in other compressions are decoded by libtiff, and
// pages that are not bilevel are thresholded.  libtiff's messages are
// collected per file and handed out with the page they concern.  This file
// holds what the reader (tiff_read.cpp) and the writer (tiff_write.cpp)
// share, the description of a file, and the module's entry.
#include "tiff_internal.h"

#include "container_module.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qfax::tiff {

namespace {

// The text is built in a fixed buffer, so a message longer than 511 characters is cut rather than
// overrun. The module name goes in front only when the message does not already contain it.
std::string Format(const char *module, const char *fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  std::string out = text;
  if (module != nullptr && *module && out.find(module) == std::string::npos)
    out = std::string(module) + ": " + out;
  return out;
}

} // namespace

// The user pointer is the Messages that Options registered. Only the first 64 errors are kept, so
// a damaged file cannot grow the list without end; callers clear it before a step whose reason
// they want to report.
int CollectError(TIFF *, void *user, const char *module, const char *fmt, va_list ap) {
  auto *messages = static_cast<Messages *>(user);
  if (messages->errors.size() < 64)
    messages->errors.push_back(Format(module, fmt, ap));
  // A nonzero result tells libtiff the message is dealt with, so its global handler does not print
  // it as well.
  return 1;
}

int CollectWarning(TIFF *, void *user, const char *module, const char *fmt, va_list ap) {
  auto *messages = static_cast<Messages *>(user);
  if (messages->warnings.size() < 64)
    messages->warnings.push_back(Format(module, fmt, ap));
  return 1;
}

// Reads up to n bytes at offset `at`; fewer at the end of the file or on an error.
size_t ReadAt(int fd, void *buf, size_t n, uint64_t at) {
  size_t done = 0;
  while (done < n) {
    // pread takes its offset as an argument and leaves the descriptor's own position alone; the
    // current position lives only in Reader::pos.
    const ssize_t k = ::pread(fd, static_cast<char *>(buf) + done, n - done, off_t(at + done));
    if (k < 0 && errno == EINTR)
      continue;
    // Zero is the end of the file and a negative value an error. Both end the loop, and the caller
    // sees only a short count.
    if (k <= 0)
      break;
    done += size_t(k);
  }
  return done;
}

namespace {

// Serves libtiff from one of three places: a small file read from the block, a large file read
// straight into libtiff's buffer, or a copy from memory. Each path advances pos by the bytes
// delivered, not by the bytes asked for.
tmsize_t ReadProc(thandle_t h, void *buf, tmsize_t n) {
  auto *r = static_cast<Reader *>(h);
  if (n <= 0)
    return 0;
  if (r->fd >= 0 && size_t(n) <= Reader::kSmall) {
    // The whole request must lie in the block. With a block of bytes 0 to 16383, a read of 8 at
    // 16380 would end at 16388, so the block is loaded again from 16380.
    const bool inBlock =
        r->pos >= r->blockAt && r->pos + uint64_t(n) <= r->blockAt + r->block.size();
    if (!inBlock) {
      r->block.resize(Reader::kBlock);
      // The second resize trims the block to what was really read, so that bytes past the end of
      // the file never count as its content.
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
  // A seek may have left pos past the end of the data; the test makes that zero bytes left instead
  // of a subtraction that wraps.
  const uint64_t left = r->pos < r->size ? r->size - r->pos : 0;
  const size_t take = size_t(std::min<uint64_t>(left, uint64_t(n)));
  if (take)
    std::memcpy(buf, r->data + r->pos, take);
  r->pos += take;
  return tmsize_t(take);
}

// Handles are opened for reading only, so any write is refused.
tmsize_t WriteProc(thandle_t, void *, tmsize_t) { return -1; }

// A backward seek arrives as a large unsigned offset, and the addition wraps to the right place:
// from 100, an offset of -4 gives 96.
toff_t SeekProc(thandle_t h, toff_t off, int whence) {
  auto *r = static_cast<Reader *>(h);
  uint64_t base = whence == SEEK_CUR ? r->pos : whence == SEEK_END ? r->size : 0;
  r->pos = base + off;
  return r->pos;
}

// The descriptor belongs to ReadHandle, which closes it after TIFFClose; closing it here too would
// close it twice.
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<Reader *>(h)->size; }

// Returns null for a compression it does not know, which CompressionText turns into text with the
// number. The T4 options matter only for Group 3, where they tell one-dimensional from
// two-dimensional coding.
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

} // namespace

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

namespace {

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
  // The tag's values 1 to 8 index the table directly; 0 and anything above 8 give "unknown".
  return orientation <= 8 ? names[orientation] : names[0];
}

} // namespace

// Reads the directory libtiff currently has loaded and does not move to another. A tag that is
// absent leaves either libtiff's default or the initial value in Directory, so the have... flags
// are what tell a recorded value from an assumed one.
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
  // Both axes must be present; one alone does not count as a resolution.
  d.haveResolution = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &d.xResolution) != 0 &&
                     TIFFGetField(tif, TIFFTAG_YRESOLUTION, &d.yResolution) != 0;
  TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &d.subfileType);
  if (d.compression == COMPRESSION_CCITTFAX3)
    TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &d.t4Options);
  if (d.compression == COMPRESSION_CCITTFAX4)
    TIFFGetField(tif, TIFFTAG_GROUP4OPTIONS, &d.t6Options);
  if (IsCcitt(d.compression)) {
    // Read into locals because the tags are unsigned and narrower or wider in range than the
    // fields, where -1 means not recorded.
    uint16_t clean = 0;
    uint32_t bad = 0;
    if (TIFFGetField(tif, TIFFTAG_CLEANFAXDATA, &clean))
      d.cleanFaxData = clean;
    // A count above 2147483647 would turn negative in the int32_t field, so it is treated as not
    // recorded.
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
    // libtiff's default for a missing tag is the largest uint32_t, meaning one strip for the whole
    // page. Users of this field therefore cap it at the height.
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &d.rowsPerStrip);
    d.pieces = TIFFNumberOfStrips(tif);
  }
  return d;
}

// The filter's format for a CCITT-coded directory.
int32_t CcittFormat(const Directory &d) {
  // Call this only when IsCcitt holds: whatever is neither modified Huffman nor Group 4 is taken
  // to be Group 3.
  return d.compression == COMPRESSION_CCITTRLE ? QFX_FORMAT_G3_ALIGNED
         : d.compression == COMPRESSION_CCITTFAX4
             ? QFX_FORMAT_G4
             : ((d.t4Options & kT4TwoDim) ? QFX_FORMAT_G3_2D : QFX_FORMAT_G3_1D);
}

namespace {

std::string ResolutionText(const Directory &d) {
  // Written as !(x > 0) rather than x <= 0 so that a NaN is rejected too.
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

} // namespace

ReadHandle::ReadHandle(const Input &input, const std::string &what) : options_(messages_) {
  // An empty path means the file is already in memory. The bytes are borrowed, not copied, so the
  // input must outlive this handle.
  if (input.path.empty()) {
    reader_.data = input.bytes.data();
    reader_.size = input.bytes.size();
  } else {
    reader_.fd = ::open(input.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (reader_.fd < 0)
      throw Failure(what + ": cannot open: " + std::strerror(errno));
    struct stat st {};
    // The destructor does not run when a constructor throws, so the descriptor has to be closed
    // here by hand.
    if (::fstat(reader_.fd, &st) != 0) {
      ::close(reader_.fd);
      throw Failure(what + ": cannot read: " + std::strerror(errno));
    }
    reader_.size = uint64_t(st.st_size);
  }
  open(what);
}

ReadHandle::ReadHandle(const uint8_t *data, size_t size, const std::string &what)
    : options_(messages_) {
  reader_.data = data;
  reader_.size = size;
  open(what);
}

// TIFFClose comes first because it still uses the reader and the message handlers; the members
// themselves are destroyed only after this body.
ReadHandle::~ReadHandle() {
  if (tif_)
    TIFFClose(tif_);
  if (reader_.fd >= 0)
    ::close(reader_.fd);
}

// libtiff keeps the address of reader_ and of messages_ from here on, which is why a ReadHandle
// can be neither copied nor moved.
void ReadHandle::open(const std::string &what) {
  // "m": no memory mapping; "h": read the first directory only when asked.
  tif_ = TIFFClientOpenExt(what.c_str(), "rm", &reader_, ReadProc, WriteProc, SeekProc, CloseProc,
                           SizeProc, MapProc, UnmapProc, options_.get());
  // Both constructors end here, so a throw skips the destructor and the descriptor must be
  // released first.
  if (tif_ == nullptr) {
    if (reader_.fd >= 0)
      ::close(reader_.fd);
    reader_.fd = -1;
    throw Failure(what + ": not a TIFF file qfax can read: " + messages_.last());
  }
}

} // namespace qfax::tiff

namespace qfax {

bool LooksLikeTiff(const std::vector<uint8_t> &data) {
  return DetectKind(data.data(), data.size()) == Kind::Tiff;
}

// A file that cannot be opened throws, but a directory chain that breaks later becomes a last line
// of text, so the pages before it are still described. Reduced-resolution copies are listed and
// numbered too, which matches the numbering TiffSource uses in its messages.
std::vector<std::string> DescribeTiff(const Input &input) {
  using namespace tiff;
  ReadHandle h(input, input.name);
  std::vector<std::string> lines;
  const int64_t count = TIFFNumberOfDirectories(h.tif());
  lines.push_back("pages:        " + std::to_string(count));
  int64_t index = 0;
  // Opening the file has already loaded the first directory, so the loop describes before it
  // advances.
  while (true) {
    ++index;
    const Directory d = ReadDirectory(h.tif());
    // A strip height of zero or above the page height is shown as the page height: 2200 rows with
    // no RowsPerStrip tag reads "1 strip(s) of 2200 rows".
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
    // Asked before reading on, so that the normal end of the chain is not reported as an
    // unreadable page.
    if (TIFFLastDirectory(h.tif()))
      break;
    // Without this, last() could give an error from an earlier page as the reason for this
    // failure.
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
  // Static storage keeps the returned pointer valid after the call. The lambda only drops the read
  // options, which DescribeTiff does not take.
  static constexpr qfax::ContainerModule kModule{
      qfax::kContainerModuleVersion, qfax::OpenTiffSource, qfax::CreateTiffSink,
      [](const qfax::Input &input, const qfax::ReadOptions &) {
        return qfax::DescribeTiff(input);
      }};
  return &kModule;
}

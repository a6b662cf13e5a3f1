// Writing TIFF pages: strips or tiles coded by the filter, or a page's coded
// strips as they came, through a file block of libtiff procedures.
#include "tiff_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qfax {

namespace {

using namespace tiff;

// The file libtiff writes, through a block of up to kBlock bytes that
// collects consecutive writes, so that a page of many strips costs a few
// system calls rather than a seek and a write per strip.  libtiff seeks back
// to link directories; a write outside the block sends the block first.
struct Writer {
  // Writes of this size or more bypass the block and go straight to the file.
  static constexpr size_t kBlock = size_t(1) << 18;
  int fd = -1;
  // pos is where libtiff's next read or write goes. size is the furthest end of any write so far,
  // counting bytes that still sit in the block.
  uint64_t pos = 0, size = 0;
  std::vector<uint8_t> block; // bytes of the file from blockAt
  uint64_t blockAt = 0;
  int error = 0; // the first failed write's errno

  // pwrite may take fewer bytes than asked, so the loop goes on from where it stopped. A return of
  // zero sets no errno and is recorded as EIO, which keeps error nonzero after every failure.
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
  // Once a write has failed, nothing more reaches the file: the block is dropped and each later
  // flush returns false. An empty block succeeds without a system call.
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
  // A write joins the block when it starts inside it or right at its end and still fits. With
  // blockAt 1000 and 500 bytes held, a write at 1500 appends and one at 1200 overwrites in place,
  // but one at 1501 would leave a gap and sends the block first.
  const bool joins = !w->block.empty() && w->pos >= w->blockAt &&
                     w->pos <= w->blockAt + w->block.size() &&
                     w->pos - w->blockAt + count <= Writer::kBlock;
  if (count >= Writer::kBlock) {
    // The block goes out before the large write, so that where the two overlap the newer bytes
    // win.
    if (!w->flush() || !w->put(data, count, w->pos))
      return -1;
  } else {
    if (!joins) {
      if (!w->flush())
        return -1;
      w->blockAt = w->pos;
    }
    const size_t at = size_t(w->pos - w->blockAt);
    // The block grows only for bytes past its end; an overwrite in the middle keeps what follows
    // it.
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
  // Bytes may still be waiting in the block, so they are sent before reading back from the
  // descriptor.
  if (n <= 0 || !w->flush())
    return n <= 0 ? 0 : -1;
  const size_t done = ReadAt(w->fd, buf, size_t(n), w->pos);
  w->pos += done;
  return tmsize_t(done);
}

toff_t SeekInFile(thandle_t h, toff_t off, int whence) {
  auto *w = static_cast<Writer *>(h);
  // Offsets are unsigned, so a negative one arrives wrapped, and the addition wraps back to the
  // right position. Nothing is flushed here: the next write decides whether it still joins the
  // block.
  const uint64_t base = whence == SEEK_CUR ? w->pos : whence == SEEK_END ? w->size : 0;
  w->pos = base + off;
  return w->pos;
}

// Sends the last block but leaves the descriptor open, since TiffSink closes it and checks the
// result of that itself.
int CloseFile(thandle_t h) { return static_cast<Writer *>(h)->flush() ? 0 : -1; }
toff_t SizeOfFile(thandle_t h) { return static_cast<Writer *>(h)->size; }

// Writes one TIFF file: the constructor creates it, each put adds one page as a directory of its
// own, and finish completes it and reports late errors. put sets the page's tags first and then
// hands the data to one of four writers, which all pass finished bytes to libtiff's raw calls, so
// libtiff's own fax coder is not used.
class TiffSink : public PageSink {
public:
  TiffSink(const std::string &path, const WriteOptions &options)
      : path_(path), options_(options), libtiffOptions_(messages_) {
    const bool tiled = options.tileWidth != 0;
    // Checked before the open below, which would already have emptied an existing file. The
    // multiple of 16 also makes each tile row a whole number of bytes.
    if (tiled && (options.tileWidth % 16 != 0 || options.tileHeight % 16 != 0 ||
                  options.tileHeight == 0 || options.tileWidth > kMaxWidth))
      throw Failure("TIFF tiles are multiples of 16 pixels each way, not " +
                    std::to_string(options.tileWidth) + " x " + std::to_string(options.tileHeight));
    // Opened for reading too, because libtiff reads back through ReadFromFile.
    writer_.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (writer_.fd < 0)
      throw Failure(path + ": cannot create: " + std::strerror(errno));
    tif_ = TIFFClientOpenExt(path.c_str(), "w", &writer_, ReadFromFile, WriteToFile, SeekInFile,
                             CloseFile, SizeOfFile, MapProc, UnmapProc, libtiffOptions_.get());
    // The destructor does not run when a constructor throws, so the descriptor is closed here.
    if (tif_ == nullptr) {
      ::close(writer_.fd);
      throw Failure(path + ": cannot create: " + messages_.last());
    }
  }
  ~TiffSink() override {
    // TIFFClose may still write through the descriptor, so it comes first. After finish both
    // members are already cleared and nothing happens here; without finish, errors at this point
    // go unreported.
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
    // An inputFormat of 0 leaves the bit order of the options in place.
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
    // Any count other than 1 marks the pages as part of a set, including a count of 0, which is
    // written below as a total of 0, TIFF's value for an unknown total.
    const bool multi = options_.pageCount != 1;
    TIFFSetField(tif_, TIFFTAG_SUBFILETYPE, multi ? FILETYPE_PAGE : 0);
    // TIFFSetField is variadic and the compiler cannot convert its arguments, so the casts must
    // match the type libtiff reads for each tag.
    TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, uint32_t(page.width));
    TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, uint32_t(page.height));
    TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
    TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tif_, TIFFTAG_COMPRESSION, compression);
    // Stored strips can be reused only when no tiles or other strip height are asked for.
    const bool asStored =
        options_.keepCoding && !page.strips.sizes.empty() && !tiled && options_.rowsPerStrip == 0;
    TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC,
                 asStored && page.strips.minIsBlack ? PHOTOMETRIC_MINISBLACK
                                                    : PHOTOMETRIC_MINISWHITE);
    // The raw calls write bytes unchanged, so this tag merely declares the bit order; the writers
    // below reverse the bits themselves.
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
    // The tag holds two 16-bit numbers, the page counted from 0 and the total. Without a usable
    // number from the input, the third page of five gets 2 and 5.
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
      // These flags must describe the bytes really written: the input's own flags for stored
      // strips, the stream's properties for coded rows, and fill bits for rows encoded here.
      TIFFSetField(tif_, TIFFTAG_GROUP3OPTIONS,
                   asStored    ? page.strips.options
                   : codedOnly ? twoDim | (page.codedFillBits ? kT4FillBits : 0u)
                               : kT4FillBits | twoDim);
    }
    if (compression == COMPRESSION_CCITTFAX4)
      TIFFSetField(tif_, TIFFTAG_GROUP4OPTIONS, asStored ? page.strips.options : uint32_t(0));
    if (IsCcitt(compression)) {
      // Damage found in the page overrides what the input claimed; a negative, unknown claim
      // counts as 0, clean.
      const int32_t clean =
          page.damaged ? CLEANFAXDATA_UNCLEAN : (page.cleanFaxData >= 0 ? page.cleanFaxData : 0);
      TIFFSetField(tif_, TIFFTAG_CLEANFAXDATA, uint16_t(clean));
      if (page.badRows >= 0 && !page.damaged)
        TIFFSetField(tif_, TIFFTAG_BADFAXLINES, uint32_t(page.badRows));
    }
    // Coded rows come first because such a page has no pixels from which strips or tiles could be
    // made.
    if (codedOnly)
      writeCoded(page, lsbFirst, what);
    else if (asStored)
      writeStored(page, lsbFirst, what);
    else if (tiled)
      writeTiles(page, coding, lsbFirst, what);
    else
      writeStrips(page, coding, lsbFirst, what);
    // Ends this page and leaves libtiff with a fresh directory, so the next put must set every tag
    // again.
    if (!TIFFWriteDirectory(tif_))
      fail(what + ": cannot write its directory");
    ++index_;
  }

  void finish() override {
    TIFF *tif = tif_;
    // Cleared before anything can throw, so that the destructor does not close the file a second
    // time. No put may follow.
    tif_ = nullptr;
    // TIFFClose returns nothing, so its failures are found through the messages; older ones are
    // removed first.
    messages_.errors.clear();
    TIFFClose(tif);
    const int fd = writer_.fd;
    writer_.fd = -1;
    const bool closed = ::close(fd) == 0;
    // A failed write is reported ahead of a failed close, being the earlier cause.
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
    // The system's error says more than the libtiff message that follows from it.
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
    // The stored bytes are in the input's bit order, and the page is const, so the reversal works
    // on a copy.
    if (lsbFirst != page.inputLsbFirst) {
      reversed = s.bytes;
      ReverseBits(reversed.data(), reversed.size());
      data = reversed.data();
    }
    // The strips lie end to end in bytes: sizes of 100 and 80 put the second at offset 100.
    for (size_t i = 0, at = 0; i < s.sizes.size(); at += s.sizes[i++])
      if (TIFFWriteRawStrip(tif_, uint32_t(i), const_cast<uint8_t *>(data + at),
                            tmsize_t(s.sizes[i])) < 0)
        fail(what + ": cannot write strip " + std::to_string(i + 1));
  }

  void writeStrips(const Page &page, Coding coding, bool lsbFirst, const std::string &what) {
    // Zero means one strip for the whole page, and a larger value than the height is cut to it.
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
      // The last strip may be shorter. With a stride of 216, 400 rows per strip and 1000 rows, the
      // strips hold 86400, 86400 and 43200 bytes.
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
    // The stream is not decoded here, so there is no way to tell where a row begins and cut it. A
    // strip height of at least the page's still gives one strip and is accepted.
    if (options_.tileWidth != 0 ||
        (options_.rowsPerStrip != 0 && options_.rowsPerStrip < uint32_t(page.height)))
      throw Failure(what + ": the page holds only coded rows, which go into one strip only");
    // CodingOf turns unknown formats into Group 4, so mapping the result back exposes a format
    // that would otherwise be labelled wrongly.
    if (FormatCode(CodingOf(page.inputFormat)) != page.inputFormat)
      throw Failure(what + ": the page's coded rows are in a layout TIFF does not name");
    TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, uint32_t(page.height));
    // Replaces the value put has set, which must happen before the strip is written.
    if (page.codedInverted)
      TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    std::vector<uint8_t> reversed;
    const uint8_t *data = page.coded.data();
    // Unlike stored strips, the coded stream is held with the most significant bit first whatever
    // the input's order was, so only lsbFirst matters.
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
      // Rounded up so that a partial tile covers the edge: a width of 1728 with tiles of 256 gives
      // 7 across.
      const uint32_t across = (uint32_t(page.width) + options_.tileWidth - 1) / options_.tileWidth;
      const uint32_t down = (uint32_t(page.height) + options_.tileHeight - 1) / options_.tileHeight;
      std::vector<uint8_t> tile(n * options_.tileHeight);
      for (uint32_t r = 0; r < down; ++r)
        for (uint32_t c = 0; c < across; ++c) {
          // The buffer is reused, so pixels of the previous tile must go. Zero is white here,
          // which pads tiles that reach past the page.
          std::fill(tile.begin(), tile.end(), 0);
          const size_t byte0 = size_t(c) * n;
          // At the right edge only the rest of the row is copied: with a stride of 216 and 32-byte
          // tile rows, column 6 starts at byte 192 and takes 24.
          const size_t copy = std::min(n, page.stride() - byte0);
          for (uint32_t y = 0;
               y < options_.tileHeight && r * options_.tileHeight + y < uint32_t(page.height); ++y)
            std::memcpy(tile.data() + y * n, page.row(int32_t(r * options_.tileHeight + y)) + byte0,
                        copy);
          if (lsbFirst)
            ReverseBits(tile.data(), tile.size());
          // Tiles are numbered from left to right, then down.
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
  // Must stay declared before libtiffOptions_, whose initializer uses it; members are built in
  // this order.
  Messages messages_;
  Options libtiffOptions_;
  // libtiff keeps a pointer to this member, so the sink must not move while the file is open.
  Writer writer_;
  TIFF *tif_ = nullptr;
  // Pages completed so far, which is also the number of the next page, counted from 0.
  int64_t index_ = 0;
};

} // namespace

// The file is created or emptied at once, and a Failure is thrown if that is impossible. The
// caller must call finish to learn of errors in the last writes.
std::unique_ptr<PageSink> CreateTiffSink(const std::string &path, const WriteOptions &options) {
  return std::make_unique<TiffSink>(path, options);
}

} // namespace qfax

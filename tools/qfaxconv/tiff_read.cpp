// Reading TIFF pages: CCITT strips and tiles decoded by the filter, other
// compressions decoded by libtiff, pages that are not bilevel thresholded.
#include "tiff_internal.h"

#include <algorithm>
#include <cstring>

namespace qfax {

namespace {

using namespace tiff;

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

} // namespace

std::unique_ptr<PageSource> OpenTiffSource(const Input &input, const ReadOptions &options) {
  return std::make_unique<TiffSource>(std::make_unique<ReadHandle>(input, input.name), input.name,
                                      options);
}

std::unique_ptr<PageSource> OpenTiffMemory(const uint8_t *data, size_t size,
                                           const std::string &what, const ReadOptions &options) {
  return std::make_unique<TiffSource>(std::make_unique<ReadHandle>(data, size, what), what,
                                      options);
}

} // namespace qfax

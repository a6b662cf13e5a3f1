// Bilevel TIFF files: a reader that checks every offset against the file, and
// a writer that puts each page's coded stream in one strip.
#include "containers.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace qfax {

namespace {

// Tag numbers of the directory entries. The reader ignores kTagT6Options and kTagPageNumber, which
// only the writer uses.
enum : uint16_t {
  kTagSubfileType = 254,
  kTagWidth = 256,
  kTagHeight = 257,
  kTagBitsPerSample = 258,
  kTagCompression = 259,
  kTagPhotometric = 262,
  kTagFillOrder = 266,
  kTagStripOffsets = 273,
  kTagSamplesPerPixel = 277,
  kTagRowsPerStrip = 278,
  kTagStripByteCounts = 279,
  kTagXResolution = 282,
  kTagYResolution = 283,
  kTagPlanarConfig = 284,
  kTagT4Options = 292,
  kTagT6Options = 293,
  kTagResolutionUnit = 296,
  kTagPageNumber = 297,
  kTagTileWidth = 322,
  kTagTileLength = 323,
  kTagTileOffsets = 324,
  kTagTileByteCounts = 325,
};

enum : uint16_t { kTypeByte = 1, kTypeShort = 3, kTypeLong = 4, kTypeRational = 5 };

enum : uint32_t {
  kCompressionNone = 1,
  kCompressionMH = 2,
  kCompressionG3 = 3,
  kCompressionG4 = 4,
};

// Bit masks, not values: the first two belong to the T4Options tag and the next two to the
// NewSubfileType tag.
constexpr uint32_t kT4TwoDim = 0x1;
constexpr uint32_t kT4FillBits = 0x4;
constexpr uint32_t kSubfileReduced = 0x1;
constexpr uint32_t kSubfilePage = 0x2;
// Bounds the walk through a chain whose offsets all differ, which the loop check alone would
// follow to its end.
constexpr size_t kMaxPages = 10000;

// Bytes per value of a TIFF field type. The answer 0 for an unknown type makes directory() skip
// the entry, since without a size it cannot tell where the values lie.
size_t TypeSize(uint16_t type) {
  switch (type) {
  case 1:
  case 2:
  case 6:
  case 7:
    return 1;
  case 3:
  case 8:
    return 2;
  case 4:
  case 9:
  case 11:
  case 13:
    return 4;
  case 5:
  case 10:
  case 12:
    return 8;
  default:
    return 0;
  }
}

// One directory entry, with its value field already resolved: `at` points at the values whether
// they sit inside the entry or elsewhere in the file.
struct Entry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint64_t at = 0; // where the values lie in the file
};

// What one image directory says, with the defaults standing in for absent tags.
struct TiffPage {
  uint32_t width = 0, height = 0;
  uint32_t bitsPerSample = 1, samplesPerPixel = 1, planar = 1;
  uint32_t compression = kCompressionNone, photometric = 0, fillOrder = 1;
  // The default for rowsPerStrip means one strip for the whole image once DecodeStripPage limits
  // it to the height.
  uint32_t rowsPerStrip = 0xFFFFFFFFu, t4Options = 0, subfileType = 0;
  uint32_t resolutionUnit = 2;
  double xResolution = 0, yResolution = 0;
  bool tiled = false;
  uint32_t tileWidth = 0, tileLength = 0;
  // These tell an absent tag from one with the value 0. A missing width or height is an error in
  // DecodePage, while strips can do without byte counts.
  bool haveWidth = false, haveHeight = false, haveCounts = false;
  // Shared by the strip and the tile tags; `tiled` decides how they are read.
  std::vector<uint64_t> offsets, counts;
};

// Reads the directories of a TIFF file without touching pixel data. Every read goes through need()
// first, so damaged offsets end in a Failure. Both the data and the name are held by reference and
// must outlive the parser.
class TiffParser {
public:
  TiffParser(const std::vector<uint8_t> &data, const std::string &what) : d_(data), what_(what) {}

  // Checks the header, then follows the chain of directories until a link of 0. The byte order
  // must be settled before the first u16() or u32(), as both depend on big_.
  std::vector<TiffPage> pages() {
    if (d_.size() < 8)
      fail("is too short for a TIFF header");
    if (d_[0] == 'I' && d_[1] == 'I')
      big_ = false;
    else if (d_[0] == 'M' && d_[1] == 'M')
      big_ = true;
    else
      fail("has no TIFF byte-order mark");
    const uint16_t magic = u16(2);
    if (magic == 43)
      fail("is a BigTIFF file, which qfax does not read");
    if (magic != 42)
      fail("has a wrong TIFF version number " + std::to_string(magic));
    std::vector<TiffPage> result;
    std::set<uint64_t> seen;
    uint64_t ifd = u32(4);
    while (ifd != 0) {
      // A directory that links back to an earlier one would otherwise keep the walk going;
      // insert() reports an offset that was seen before.
      if (!seen.insert(ifd).second)
        fail("has a loop in its chain of image directories");
      if (result.size() >= kMaxPages)
        fail("has more than " + std::to_string(kMaxPages) + " image directories");
      // `ifd` is passed twice: by value as the place to read and by reference to receive the next
      // link. The copy keeps the position steady while the link is written.
      result.push_back(directory(ifd, result.size(), ifd));
    }
    if (result.empty())
      fail("holds no image");
    return result;
  }

  [[noreturn]] void fail(const std::string &text) const { throw Failure(what_ + " " + text); }

private:
  // Checks that n bytes at `at` lie in the file, in two steps that cannot wrap. In a file of 100
  // bytes, 4 bytes at 98 fail because only 2 remain, and 0 bytes at 100 pass.
  void need(uint64_t at, uint64_t n, const std::string &what) const {
    if (at > d_.size() || n > d_.size() - at)
      fail("is damaged: " + what + " lies outside the file (offset " + std::to_string(at) + ", " +
           std::to_string(n) + " bytes, file " + std::to_string(d_.size()) + " bytes)");
  }
  uint16_t u16(uint64_t at) const {
    need(at, 2, "a value");
    const uint8_t *p = d_.data() + at;
    return big_ ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
  }
  uint32_t u32(uint64_t at) const {
    need(at, 4, "a value");
    const uint8_t *p = d_.data() + at;
    return big_ ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }

  // Reads all the values of an integer tag, widened to 64 bits. At most 32 bits are read for each,
  // so callers may narrow them again.
  std::vector<uint64_t> values(const Entry &e, const char *name) const {
    const size_t size = TypeSize(e.type);
    if (e.type != kTypeByte && e.type != kTypeShort && e.type != kTypeLong)
      fail("is damaged: tag " + std::string(name) + " has type " + std::to_string(e.type) +
           " instead of an integer type");
    // Comes before reserve(), so a false count fails here and does not first ask for memory to
    // match. The product is taken in 64 bits: 0x40000000 values of 4 bytes would wrap to 0 in 32.
    need(e.at, uint64_t(e.count) * size, std::string("the values of ") + name);
    std::vector<uint64_t> out;
    out.reserve(e.count);
    for (uint32_t i = 0; i < e.count; ++i) {
      const uint64_t at = e.at + uint64_t(i) * size;
      out.push_back(size == 1 ? d_[at] : size == 2 ? u16(at) : u32(at));
    }
    return out;
  }

  // Reads the first value and ignores the rest. Shortening the count on a copy does no harm to the
  // position, because `at` was worked out from the full count.
  uint32_t single(const Entry &e, const char *name) const {
    if (e.count < 1)
      fail("is damaged: tag " + std::string(name) + " has no value");
    Entry first = e;
    first.count = 1;
    return uint32_t(values(first, name)[0]);
  }

  // Also takes an integer where a fraction is expected, through single(), which in turn reports an
  // empty or otherwise typed entry. A zero denominator gives 0.0, which Dpi treats as unknown.
  double rational(const Entry &e, const char *name) const {
    if (e.type != kTypeRational || e.count < 1)
      return single(e, name);
    need(e.at, 8, std::string("the value of ") + name);
    const uint32_t num = u32(e.at), den = u32(e.at + 4);
    return den ? double(num) / den : 0.0;
  }

  // Reads one directory into a TiffPage and puts the offset of the following one in `next`.
  // `index` serves only the error text, which counts from 1.
  TiffPage directory(uint64_t at, size_t index, uint64_t &next) {
    const std::string where = "image directory " + std::to_string(index + 1);
    need(at, 2, where);
    const uint16_t n = u16(at);
    // Covers all entries and the 4-byte link after them in one check: 15 entries need 15 * 12 + 4
    // = 184 bytes after the count.
    need(at + 2, uint64_t(n) * 12 + 4, where);
    TiffPage page;
    for (uint16_t i = 0; i < n; ++i) {
      const uint64_t pos = at + 2 + uint64_t(i) * 12;
      Entry e;
      e.tag = u16(pos);
      e.type = u16(pos + 2);
      e.count = u32(pos + 4);
      const size_t size = TypeSize(e.type);
      if (size == 0)
        continue; // a type this reader does not know; the tag is not one it uses
      // Values of up to 4 bytes in total sit in the entry itself, and larger ones are reached
      // through an offset stored there. Two SHORTs take 4 bytes and are inline; three take 6 and
      // are not. Inline values start at the first byte of the field in either byte order, so u16()
      // at pos + 8 finds a single SHORT without adjustment.
      e.at = uint64_t(e.count) * size <= 4 ? pos + 8 : u32(pos + 8);
      switch (e.tag) {
      case kTagSubfileType:
        page.subfileType = single(e, "NewSubfileType");
        break;
      case kTagWidth:
        page.width = single(e, "ImageWidth");
        page.haveWidth = true;
        break;
      case kTagHeight:
        page.height = single(e, "ImageLength");
        page.haveHeight = true;
        break;
      case kTagBitsPerSample:
        page.bitsPerSample = single(e, "BitsPerSample");
        break;
      case kTagCompression:
        page.compression = single(e, "Compression");
        break;
      case kTagPhotometric:
        page.photometric = single(e, "PhotometricInterpretation");
        break;
      case kTagFillOrder:
        page.fillOrder = single(e, "FillOrder");
        break;
      case kTagStripOffsets:
        page.offsets = values(e, "StripOffsets");
        break;
      case kTagSamplesPerPixel:
        page.samplesPerPixel = single(e, "SamplesPerPixel");
        break;
      case kTagRowsPerStrip:
        page.rowsPerStrip = single(e, "RowsPerStrip");
        break;
      case kTagStripByteCounts:
        page.counts = values(e, "StripByteCounts");
        page.haveCounts = true;
        break;
      case kTagXResolution:
        page.xResolution = rational(e, "XResolution");
        break;
      case kTagYResolution:
        page.yResolution = rational(e, "YResolution");
        break;
      case kTagPlanarConfig:
        page.planar = single(e, "PlanarConfiguration");
        break;
      case kTagT4Options:
        page.t4Options = single(e, "T4Options");
        break;
      case kTagResolutionUnit:
        page.resolutionUnit = single(e, "ResolutionUnit");
        break;
      // The presence of this tag alone marks the image as tiled; DecodeTiledPage then checks that
      // its size and tables make sense.
      case kTagTileWidth:
        page.tiled = true;
        page.tileWidth = single(e, "TileWidth");
        break;
      case kTagTileLength:
        page.tileLength = single(e, "TileLength");
        break;
      case kTagTileOffsets:
        page.offsets = values(e, "TileOffsets");
        break;
      case kTagTileByteCounts:
        page.counts = values(e, "TileByteCounts");
        page.haveCounts = true;
        break;
      default:
        break;
      }
    }
    next = u32(at + 2 + uint64_t(n) * 12);
    return page;
  }

  const std::vector<uint8_t> &d_;
  const std::string &what_;
  bool big_ = false;
};

// Wording for DescribeTiff. Both kinds of Group 3 share one compression number, so the T4Options
// bit has to tell them apart.
const char *CompressionName(uint32_t compression, uint32_t t4) {
  switch (compression) {
  case kCompressionNone:
    return "uncompressed";
  case kCompressionMH:
    return "MH (byte-aligned rows)";
  case kCompressionG3:
    return (t4 & kT4TwoDim) ? "Group 3 2-D" : "Group 3 1-D";
  case kCompressionG4:
    return "Group 4";
  default:
    return "unsupported";
  }
}

// Converts a resolution to whole dots per inch, with 0 for unknown. Unit 3 counts per centimetre:
// 78.74 * 2.54 = 199.9996, which rounds to 200.
int32_t Dpi(double value, uint32_t unit) {
  // Written as a negated comparison so that a NaN is refused along with 0 and negative values.
  // Unit 1 gives no absolute measure.
  if (!(value > 0) || unit == 1)
    return 0;
  const double dpi = unit == 3 ? value * 2.54 : value;
  // The range is tested before rounding, so the conversion to int32_t cannot overflow.
  return dpi >= 1 && dpi <= 65535 ? int32_t(std::lround(dpi)) : 0;
}

void DecodeStripPage(const std::vector<uint8_t> &data, const TiffPage &t, int32_t format,
                     bool lsbFirst, Page &page, const std::string &where, Report &report);
void DecodeTiledPage(const std::vector<uint8_t> &data, const TiffPage &t, int32_t format,
                     bool lsbFirst, Page &page, const std::string &where, Report &report);

// Turns one directory into a page. Properties that cannot be converted are refused before any
// decoding, then strips or tiles fill the bits, and the polarity is settled last for both layouts.
Page DecodePage(const std::vector<uint8_t> &data, const TiffPage &t, const std::string &where,
                Report &report) {
  if (!t.haveWidth || !t.haveHeight)
    throw Failure(where + " has no image width or length");
  if (t.bitsPerSample != 1 || t.samplesPerPixel != 1)
    throw Failure(where + " has " + std::to_string(t.samplesPerPixel) + " sample(s) of " +
                  std::to_string(t.bitsPerSample) +
                  " bits per pixel; qfax converts bilevel images only");
  if (t.photometric > 1)
    throw Failure(where + " has photometric interpretation " + std::to_string(t.photometric) +
                  "; qfax converts black-and-white images only");
  if (t.fillOrder != 1 && t.fillOrder != 2)
    throw Failure(where + " has an invalid fill order " + std::to_string(t.fillOrder));
  // Stays 0 for uncompressed data; the strip and tile readers test t.compression before they use
  // it.
  int32_t format = 0;
  switch (t.compression) {
  case kCompressionNone:
    break;
  case kCompressionMH:
    format = QFX_FORMAT_G3_ALIGNED;
    break;
  case kCompressionG3:
    format = (t.t4Options & kT4TwoDim) ? QFX_FORMAT_G3_2D : QFX_FORMAT_G3_1D;
    break;
  case kCompressionG4:
    format = QFX_FORMAT_G4;
    break;
  default:
    throw Failure(where + " uses compression " + std::to_string(t.compression) +
                  "; qfax reads uncompressed, MH, Group 3 and Group 4 TIFF images");
  }
  Page page = MakePage(t.width, t.height, where);
  const int32_t xDpi = Dpi(t.xResolution, t.resolutionUnit);
  const int32_t yDpi = Dpi(t.yResolution, t.resolutionUnit);
  // Taken over only when both directions are known, otherwise the page keeps the values from
  // MakePage.
  if (xDpi && yDpi) {
    page.xDpi = xDpi;
    page.yDpi = yDpi;
  }
  const bool lsbFirst = t.fillOrder == 2;
  if (t.tiled) {
    DecodeTiledPage(data, t, format, lsbFirst, page, where, report);
  } else {
    DecodeStripPage(data, t, format, lsbFirst, page, where, report);
  }
  // The inversion runs over whole bytes and so also flips the unused bits at the end of each row.
  // ClearPadding has to come after it.
  if (t.photometric == 1) // black is zero
    for (uint8_t &b : page.bits)
      b = uint8_t(~b);
  ClearPadding(page);
  return page;
}

// Fills the page strip by strip, from top to bottom. Each strip is a separate stream with its own
// rows, so it is decoded on its own into its part of the page. The height must be above 0, since
// the divisor is limited by it.
void DecodeStripPage(const std::vector<uint8_t> &data, const TiffPage &t, int32_t format,
                     bool lsbFirst, Page &page, const std::string &where, Report &report) {
  const uint32_t rowsPerStrip = t.rowsPerStrip == 0 ? t.height : std::min(t.rowsPerStrip, t.height);
  // Rounds up, as the last strip may be shorter: 2200 rows in strips of 1000 make 3 strips, and
  // the last one has 200 rows.
  const size_t strips = (size_t(t.height) + rowsPerStrip - 1) / rowsPerStrip;
  if (t.offsets.size() < strips)
    throw Failure(where + " is damaged: it has " + std::to_string(t.offsets.size()) +
                  " strip offsets for " + std::to_string(strips) + " strips");
  if (t.haveCounts && t.counts.size() < strips)
    throw Failure(where + " is damaged: it has " + std::to_string(t.counts.size()) +
                  " strip byte counts for " + std::to_string(strips) + " strips");
  for (size_t s = 0; s < strips; ++s) {
    const std::string strip = where + ", strip " + std::to_string(s + 1);
    const uint64_t offset = t.offsets[s];
    if (offset > data.size())
      throw Failure(strip + " is damaged: its data would start at byte " + std::to_string(offset) +
                    ", past the end of the file (" + std::to_string(data.size()) + " bytes)");
    // Without byte counts a strip is taken to run to the end of the file. The offset was checked
    // just above, so the subtraction cannot wrap.
    uint64_t count = t.haveCounts ? t.counts[s] : data.size() - offset;
    // A strip that is too long is shortened and decoded as far as it goes, while an offset past
    // the end is an error, as it leaves nothing to decode.
    if (count > data.size() - offset) {
      report.warn(strip + " is cut short by the end of the file");
      count = data.size() - offset;
    }
    const int32_t first = int32_t(s * rowsPerStrip);
    const int32_t rows = int32_t(std::min<uint64_t>(rowsPerStrip, uint64_t(t.height) - first));
    const uint8_t *bytes = data.data() + offset;
    if (t.compression == kCompressionNone) {
      const size_t want = size_t(rows) * page.stride();
      // Surplus bytes are ignored, which also matters when the count is simply the rest of the
      // file.
      const size_t have = std::min<uint64_t>(count, want);
      std::copy(bytes, bytes + have, page.row(first));
      // Reversed in the page, because the file data is shared and constant, and only over the
      // bytes copied from this strip. Coded strips pass the bit order to the decoder instead.
      if (lsbFirst)
        ReverseBits(page.row(first), have);
      if (have < want)
        report.warn(strip + " holds " + std::to_string(have) + " of its " + std::to_string(want) +
                    " bytes; the rest of it is left white");
    } else {
      DecodeStream(bytes, size_t(count), format, lsbFirst, page, first, rows, strip, report);
    }
  }
}

// Checks the tile layout, cuts the tables to the file and then takes one of two ways: coded tiles
// go to DecodeTiles in one call, while uncompressed ones are copied here.
void DecodeTiledPage(const std::vector<uint8_t> &data, const TiffPage &t, int32_t format,
                     bool lsbFirst, Page &page, const std::string &where, Report &report) {
  // A width that is a multiple of 8 makes each tile start on a byte of the page row, so tiles can
  // be copied without shifting bits.
  if (t.tileWidth == 0 || t.tileLength == 0 || t.tileWidth % 8 != 0 || t.tileWidth > kMaxWidth)
    throw Failure(where + " is damaged: its tiles are " + std::to_string(t.tileWidth) + " x " +
                  std::to_string(t.tileLength) +
                  " pixels (the width must be a multiple of 8, at most " +
                  std::to_string(kMaxWidth) + ")");
  const uint64_t across = (uint64_t(t.width) + t.tileWidth - 1) / t.tileWidth;
  const uint64_t down = (uint64_t(t.height) + t.tileLength - 1) / t.tileLength;
  const uint64_t tiles = across * down;
  // Comes before the tables below are allocated, so the tile count is bounded by entries that are
  // really in the file. Unlike strips, tiles must have byte counts.
  if (t.offsets.size() < tiles || !t.haveCounts || t.counts.size() < tiles)
    throw Failure(where + " is damaged: it has " + std::to_string(t.offsets.size()) +
                  " tile offsets and " + std::to_string(t.counts.size()) + " byte counts for " +
                  std::to_string(tiles) + " tiles");
  const size_t tileRowBytes = t.tileWidth / 8;
  if (t.compression == kCompressionNone &&
      uint64_t(tileRowBytes) * t.tileLength > uint64_t(data.size()))
    throw Failure(where + " is damaged: its tiles are larger than the file");
  std::vector<uint32_t> offsets(tiles), counts(tiles);
  for (size_t i = 0; i < tiles; ++i) {
    const std::string tile = where + ", tile " + std::to_string(i + 1);
    if (t.offsets[i] > data.size())
      throw Failure(tile + " is damaged: its data would start at byte " +
                    std::to_string(t.offsets[i]) + ", past the end of the file (" +
                    std::to_string(data.size()) + " bytes)");
    // Fits, because values() reads no more than 32 bits for an entry.
    offsets[i] = uint32_t(t.offsets[i]);
    // A tile that reaches past the end keeps the part that is in the file; the comparison below
    // notices the cut and warns.
    counts[i] = uint32_t(std::min<uint64_t>(t.counts[i], data.size() - t.offsets[i]));
    if (counts[i] < t.counts[i])
      report.warn(tile + " is cut short by the end of the file");
    // Only a warning, and not given for an image of one tile.
    if (counts[i] == 0 && t.compression != kCompressionNone && tiles > 1)
      report.warn(tile + " holds no data and is left white");
  }
  if (t.compression != kCompressionNone) {
    // The tables are moved out, so nothing after this call may use them; the return below sees to
    // that.
    DecodeTiles(data.data(), data.size(), format, lsbFirst, page, t.tileWidth, t.tileLength,
                std::move(offsets), std::move(counts), where, report);
    return;
  }
  // Uncompressed tiles: rows of tileWidth / 8 bytes, copied into place.
  for (uint64_t i = 0; i < tiles; ++i) {
    // Tiles run in rows from left to right. With 7 across and tiles of 256 x 256, so 32 bytes per
    // tile row, tile index 9 starts at row 9 / 7 * 256 = 256 and at byte 9 % 7 * 32 = 64.
    const uint64_t row0 = i / across * t.tileLength, byte0 = i % across * tileRowBytes;
    // Tiles in the last column may reach past the right edge, so only the bytes that the page row
    // still has are copied.
    const size_t copy = size_t(std::min<uint64_t>(tileRowBytes, page.stride() - byte0));
    const uint8_t *src = data.data() + offsets[i];
    size_t left = counts[i];
    // Tiles in the bottom row may reach below the page, and their surplus rows are skipped.
    for (uint64_t y = 0; y < t.tileLength && row0 + y < t.height; ++y) {
      const size_t n = std::min(copy, left);
      uint8_t *dst = page.row(int32_t(row0 + y)) + byte0;
      std::copy(src, src + n, dst);
      if (lsbFirst)
        ReverseBits(dst, n);
      // Tested after the copy, so a partial row is still used. A 256 x 256 tile with 8000 bytes
      // gives 250 full rows of 32 bytes, then finds nothing left for the next row, warns and
      // stops.
      if (left < tileRowBytes) {
        report.warn(where + ", tile " + std::to_string(i + 1) +
                    " holds fewer rows than its size; the rest of it is left white");
        break;
      }
      // Steps by the full tile row even when less was copied, as the source keeps the columns past
      // the page edge.
      src += tileRowBytes;
      left -= tileRowBytes;
    }
  }
}

// Little-endian output with patching of offsets written earlier.
struct Out {
  std::vector<uint8_t> d;
  // Keeps the low 16 bits of v, which lets u32() build on it.
  void u16(uint32_t v) {
    d.push_back(uint8_t(v));
    d.push_back(uint8_t(v >> 8));
  }
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  // Overwrites four bytes that must already have been written; it never extends the output.
  void patch32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      d[at + size_t(i)] = uint8_t(v >> (8 * i));
  }
  // Keeps the next item on an even offset, as TIFF expects of directories.
  void align() {
    if (d.size() & 1)
      d.push_back(0);
  }
};

} // namespace

// Looks only at the first 4 bytes, so a true answer settles which reader to use and not whether
// the file can be read. The version must be in the byte order that the mark names.
bool LooksLikeTiff(const std::vector<uint8_t> &data) {
  // Version 42, or 43 for the large-file variant, which the parser then names.
  if (data.size() < 4)
    return false;
  if (data[0] == 'I' && data[1] == 'I')
    return (data[2] == 42 || data[2] == 43) && data[3] == 0;
  if (data[0] == 'M' && data[1] == 'M')
    return data[2] == 0 && (data[3] == 42 || data[3] == 43);
  return false;
}

// Parses all directories first and then decodes them in order, so a damaged directory late in the
// chain fails before any page is decoded. Messages number the images as they stand in the file,
// skipped ones included.
std::vector<Page> ReadTiff(const std::vector<uint8_t> &data, const std::string &what,
                           Report &report) {
  TiffParser parser(data, what);
  std::vector<Page> pages;
  const std::vector<TiffPage> dirs = parser.pages();
  for (size_t i = 0; i < dirs.size(); ++i) {
    // A reduced copy is dropped only if the file has other images; a lone image with this flag is
    // still read.
    if ((dirs[i].subfileType & kSubfileReduced) && dirs.size() > 1) {
      report.warn(what + ": image " + std::to_string(i + 1) +
                  " is a reduced-resolution copy and is skipped");
      continue;
    }
    pages.push_back(DecodePage(data, dirs[i], what + ": image " + std::to_string(i + 1), report));
  }
  // Reached when all of several images were marked as reduced copies.
  if (pages.empty())
    parser.fail("holds no full-resolution image");
  return pages;
}

// Reports what the directories say and decodes nothing, so files that DecodePage would refuse can
// be described as well.
std::vector<std::string> DescribeTiff(const std::vector<uint8_t> &data, const std::string &what) {
  TiffParser parser(data, what);
  std::vector<std::string> lines;
  size_t index = 0;
  for (const TiffPage &t : parser.pages()) {
    // The same limit as in DecodeStripPage. It can be 0 here for a height of 0, which the strip
    // count below tests before dividing.
    const uint32_t rps = t.rowsPerStrip == 0 ? t.height : std::min(t.rowsPerStrip, t.height);
    lines.push_back(
        "image " + std::to_string(++index) + ": " + std::to_string(t.width) + " x " +
        std::to_string(t.height) + ", " + std::to_string(t.bitsPerSample) + " bit(s) per sample, " +
        CompressionName(t.compression, t.t4Options) + " (compression " +
        std::to_string(t.compression) + "), fill order " + std::to_string(t.fillOrder) + ", " +
        (t.tiled ? "tiles of " + std::to_string(t.tileWidth) + " x " + std::to_string(t.tileLength)
                 : std::to_string(rps ? (uint64_t(t.height) + rps - 1) / rps : 0) + " strip(s)") +
        ", photometric " + std::to_string(t.photometric));
  }
  return lines;
}

namespace {

// One page's coded data as it goes into the file: one strip, or the tiles in
// row-major order with their offsets relative to the start of `data`.
struct PageData {
  std::vector<uint8_t> data;
  std::vector<uint32_t> offsets, counts;
};

// Cuts the page into tiles of full size: a 256 x 256 tile takes 32 * 256 = 8192 bytes even where
// the page covers only part of it. The width must be a multiple of 8, which WriteTiff ensures by
// asking for 16.
PageData UncompressedTiles(const Page &page, uint32_t tileWidth, uint32_t tileHeight,
                           bool lsbFirst) {
  const size_t n = tileWidth / 8;
  const uint32_t across = (uint32_t(page.width) + tileWidth - 1) / tileWidth;
  const uint32_t down = (uint32_t(page.height) + tileHeight - 1) / tileHeight;
  PageData out;
  for (uint32_t r = 0; r < down; ++r)
    for (uint32_t c = 0; c < across; ++c) {
      out.offsets.push_back(uint32_t(out.data.size()));
      out.counts.push_back(uint32_t(n * tileHeight));
      const size_t at = out.data.size();
      // Grows by a whole tile of zeros first, so the parts beyond the right and bottom edges need
      // no further work.
      out.data.resize(at + n * tileHeight, 0);
      const size_t byte0 = size_t(c) * n;
      // In the last column fewer bytes remain in the page row than a tile row has.
      const size_t copy = std::min(n, page.stride() - byte0);
      for (uint32_t y = 0; y < tileHeight && r * tileHeight + y < uint32_t(page.height); ++y)
        std::copy_n(page.row(int32_t(r * tileHeight + y)) + byte0, copy,
                    out.data.begin() + ptrdiff_t(at + y * n));
    }
  // Done once over the finished tiles, so the page itself is not altered.
  if (lsbFirst)
    ReverseBits(out.data.data(), out.data.size());
  return out;
}

} // namespace

// Writes, for each page, the image data, its directory, the two resolutions and then the tile
// tables. Each directory is joined to the chain by patching the link before it. A tileWidth of 0
// asks for strips, and tileHeight is then ignored. An empty page list gives the 8-byte header
// alone.
std::vector<uint8_t> WriteTiff(const std::vector<Page> &pages, Coding coding, bool lsbFirst,
                               uint32_t tileWidth, uint32_t tileHeight) {
  const bool tiled = tileWidth != 0;
  if (tiled &&
      (tileWidth % 16 != 0 || tileHeight % 16 != 0 || tileHeight == 0 || tileWidth > kMaxWidth))
    throw Failure("TIFF tiles are multiples of 16 pixels each way, not " +
                  std::to_string(tileWidth) + " x " + std::to_string(tileHeight));
  uint32_t compression = kCompressionNone;
  switch (coding) {
  case Coding::None:
    compression = kCompressionNone;
    break;
  case Coding::MH:
    compression = kCompressionMH;
    break;
  // Both Group 3 codings share this number; the T4Options field written further down tells a
  // reader which one it is.
  case Coding::G3:
  case Coding::G3TwoDim:
    compression = kCompressionG3;
    break;
  case Coding::G4:
    compression = kCompressionG4;
    break;
  }
  Out out;
  out.d = {'I', 'I', 42, 0};
  // Position of the link to be patched next, at first byte 4 of the header. It holds 0 until a
  // directory follows, and the 0 left after the last page ends the chain.
  size_t nextLink = out.d.size();
  out.u32(0);
  for (size_t p = 0; p < pages.size(); ++p) {
    const Page &page = pages[p];
    const std::string what = "page " + std::to_string(p + 1);
    PageData coded;
    if (tiled && coding == Coding::None) {
      coded = UncompressedTiles(page, tileWidth, tileHeight, lsbFirst);
    } else if (tiled) {
      coded.data = EncodeTiles(page, FormatCode(coding), lsbFirst, tileWidth, tileHeight,
                               coded.offsets, coded.counts, what);
    } else if (coding == Coding::None) {
      coded.data = page.bits;
      if (lsbFirst)
        ReverseBits(coded.data.data(), coded.data.size());
    } else {
      coded.data = EncodeStream(page, FormatCode(coding), lsbFirst, what);
    }
    // A strip page is a single piece at the start of its data, so the steps below can treat both
    // layouts alike.
    if (!tiled) {
      coded.offsets = {0};
      coded.counts = {uint32_t(coded.data.size())};
    }
    out.align();
    const size_t dataAt = out.d.size();
    // Leaves some room below 4 GiB for the directory; the exact end, tables included, is checked
    // once the number of fields is known.
    if (dataAt + coded.data.size() > 0xFFFF0000u)
      throw Failure("the TIFF file would be larger than 4 GiB");
    out.d.insert(out.d.end(), coded.data.begin(), coded.data.end());
    out.align();
    // Until here the offsets count from the start of the page's own data; the file needs them from
    // its first byte.
    for (uint32_t &offset : coded.offsets)
      offset += uint32_t(dataAt);

    // A directory entry before it is written. `value` goes into the entry itself unless `array` is
    // set or the tag is a resolution; in those cases an offset takes its place.
    struct Field {
      uint16_t tag, type;
      uint32_t count, value;
      const std::vector<uint32_t> *array = nullptr; // values stored after the directory
    };
    const uint32_t pieces = uint32_t(coded.offsets.size());
    // TIFF requires entries in ascending tag order, and nothing sorts them later. A new field has
    // to be added at the place its number calls for, which is why the strip, coding and tile
    // fields are pushed at separate points.
    std::vector<Field> fields = {
        {kTagSubfileType, kTypeLong, 1, pages.size() > 1 ? kSubfilePage : 0u},
        {kTagWidth, kTypeLong, 1, uint32_t(page.width)},
        {kTagHeight, kTypeLong, 1, uint32_t(page.height)},
        {kTagBitsPerSample, kTypeShort, 1, 1},
        {kTagCompression, kTypeShort, 1, compression},
        {kTagPhotometric, kTypeShort, 1, 0},
        {kTagFillOrder, kTypeShort, 1, lsbFirst ? 2u : 1u},
    };
    if (!tiled)
      fields.push_back({kTagStripOffsets, kTypeLong, 1, coded.offsets[0]});
    fields.push_back({kTagSamplesPerPixel, kTypeShort, 1, 1});
    if (!tiled) {
      fields.push_back({kTagRowsPerStrip, kTypeLong, 1, uint32_t(page.height)});
      fields.push_back({kTagStripByteCounts, kTypeLong, 1, coded.counts[0]});
    }
    fields.push_back({kTagXResolution, kTypeRational, 1, 0});
    fields.push_back({kTagYResolution, kTypeRational, 1, 0});
    // Gives 4 for one-dimensional coding and 4 | 1 = 5 for two-dimensional; the reader's choice of
    // format rests on the lowest bit.
    if (compression == kCompressionG3)
      fields.push_back({kTagT4Options, kTypeLong, 1,
                        kT4FillBits | (coding == Coding::G3TwoDim ? kT4TwoDim : 0u)});
    if (compression == kCompressionG4)
      fields.push_back({kTagT6Options, kTypeLong, 1, 0});
    fields.push_back({kTagResolutionUnit, kTypeShort, 1, 2});
    // Two SHORTs share the 4-byte value field, the page index in the low half and the total in the
    // high half. The second of three pages gives 1 | 3 << 16 = 0x00030001, written as 01 00 03 00.
    if (pages.size() > 1)
      fields.push_back({kTagPageNumber, kTypeShort, 2,
                        uint32_t(p) | uint32_t(pages.size() > 0xFFFF ? 0 : pages.size()) << 16});
    if (tiled) {
      fields.push_back({kTagTileWidth, kTypeLong, 1, tileWidth});
      fields.push_back({kTagTileLength, kTypeLong, 1, tileHeight});
      // A single value fits into the entry; several need a table after the directory. The pointer
      // refers to `coded`, which is not changed again for this page.
      fields.push_back({kTagTileOffsets, kTypeLong, pieces, coded.offsets[0],
                        pieces > 1 ? &coded.offsets : nullptr});
      fields.push_back({kTagTileByteCounts, kTypeLong, pieces, coded.counts[0],
                        pieces > 1 ? &coded.counts : nullptr});
    }

    const size_t ifdAt = out.d.size();
    // The positions are worked out before anything is written, so they must match the order of
    // output below. With 15 fields the directory takes 2 + 180 + 4 = 186 bytes: at 1000, the
    // resolutions start at 1186 and the tables at 1202.
    const size_t rationalsAt = ifdAt + 2 + fields.size() * 12 + 4;
    size_t arrayAt = rationalsAt + 16;
    // Allows 4 bytes per piece for each of the two tables.
    if (arrayAt + size_t(pieces) * 8 > 0xFFFFFFFFu)
      throw Failure("the TIFF file would be larger than 4 GiB");
    // Links the directory in only now, when its position is known and the size check has passed.
    out.patch32(nextLink, uint32_t(ifdAt));
    out.u16(uint32_t(fields.size()));
    std::vector<const std::vector<uint32_t> *> arrays;
    for (const Field &f : fields) {
      out.u16(f.tag);
      out.u16(f.type);
      out.u32(f.count);
      // The value 0 set for the resolution fields was only a filler; each gets the offset of its
      // own 8-byte fraction here.
      if (f.tag == kTagXResolution) {
        out.u32(uint32_t(rationalsAt));
      } else if (f.tag == kTagYResolution) {
        out.u32(uint32_t(rationalsAt + 8));
      } else if (f.array) {
        // Each table starts where the previous one ends, and `arrays` notes the order for the
        // writing loop. With 63 tiles the byte counts start 252 bytes after the offsets.
        out.u32(uint32_t(arrayAt));
        arrayAt += f.array->size() * 4;
        arrays.push_back(f.array);
      } else if (f.type == kTypeShort && f.count == 1) {
        // In little-endian order the low half comes first, which is where a reader looks for a
        // single SHORT.
        out.u32(f.value & 0xFFFF);
      } else {
        out.u32(f.value);
      }
    }
    // Remembers where this directory's own link lies, for the next page to patch.
    nextLink = out.d.size();
    out.u32(0);
    // Two fractions with the denominator 1, in 16 bytes, exactly where rationalsAt promised them.
    out.u32(uint32_t(page.xDpi));
    out.u32(1);
    out.u32(uint32_t(page.yDpi));
    out.u32(1);
    // Must follow the fractions directly and in the order collected, or the offsets in the
    // directory would point at the wrong tables.
    for (const std::vector<uint32_t> *array : arrays)
      for (uint32_t v : *array)
        out.u32(v);
  }
  return out.d;
}

} // namespace qfax

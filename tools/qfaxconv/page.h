// Pages as the converter holds them between reading and writing.
#pragma once

#include <qffaxu/qffaxu_types.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qfax {

// Limits on what a page may claim before any pixel storage is set aside: the
// codec's widest row, and a page's pixels must stay within a quarter of a
// gigabyte.
inline constexpr int64_t kMaxWidth = QFX_MAX_WIDTH;
#ifndef QFAX_MAX_PAGE_BYTES
#define QFAX_MAX_PAGE_BYTES (int64_t(256) << 20)
#endif
inline constexpr int64_t kMaxPageBytes = QFAX_MAX_PAGE_BYTES;

// Input files larger than this are refused before they are read (a whole
// file is held in memory only for standard input, PBM and the fax probe).
#ifndef QFAX_MAX_INPUT_BYTES
#define QFAX_MAX_INPUT_BYTES (int64_t(1) << 30)
#endif
inline constexpr int64_t kMaxInputBytes = QFAX_MAX_INPUT_BYTES;

// The unit of a recorded resolution, with the values TIFF uses for them.
enum class ResolutionUnit : uint8_t { None = 1, Inch = 2, Centimetre = 3 };

// Rows first .. last of a page, counted from 0 (the top row).
struct RowRange {
  int32_t first = 0, last = 0;
  // Spelt out: the PDF files compile as C++17 under clang, without defaulted comparisons.
  bool operator==(const RowRange &o) const { return first == o.first && last == o.last; }
};

// One bilevel page: rows of (width + 7) / 8 bytes, first pixel in the most
// significant bit, a set bit is black.
struct Page {
  int32_t width = 0;
  int32_t height = 0;
  // Pixels per inch, whole numbers, for containers that record only those.
  int32_t xDpi = 200;
  int32_t yDpi = 200;
  std::vector<uint8_t> bits;

  // The resolution as the input recorded it, kept exactly for TIFF output;
  // resX == 0 means only xDpi and yDpi are known.  A unitless pair (None)
  // gives the aspect only.
  double resX = 0, resY = 0;
  ResolutionUnit resUnit = ResolutionUnit::Inch;
  // False when the input recorded no resolution and xDpi, yDpi are a default.
  bool resolutionRecorded = true;
  // TIFF Orientation (1: rows top to bottom, pixels left to right).
  uint16_t orientation = 1;
  // The page's number and the number of pages as the input recorded them
  // (-1: not recorded).
  int32_t pageNumber = -1, pageTotal = -1;
  // The coded data of this page were damaged.  cleanFaxData and badRows are
  // what the input recorded (TIFF CleanFaxData and BadFaxLines; -1: nothing).
  bool damaged = false;
  // The rows in which the decoder found damage (Report::damagedRows), for
  // outputs that show them.
  std::vector<RowRange> damagedRows;
  // How the input coded the page when it was fax-coded, for an output that
  // keeps the coding: the filter's format code (0: not fax-coded) and the bit
  // order of its bytes.
  int32_t inputFormat = 0;
  bool inputLsbFirst = false;
  // The page's strips as the input stored them, kept only when a source was
  // asked to (ReadOptions::keepStrips) and the page is CCITT-coded, in
  // strips, and clean: a TIFF output that keeps the coding writes them as they
  // are, with the input's rows per strip, T4Options or T6Options and
  // photometric interpretation.  The page has its pixels as well.
  struct Strips {
    std::vector<uint8_t> bytes;  // one strip after another
    std::vector<uint32_t> sizes; // each strip's bytes
    uint32_t rows = 0;           // rows per strip
    uint32_t options = 0;        // T4Options (Group 3) or T6Options (Group 4)
    bool minIsBlack = false;     // the coded rows' 0 bits are black
  } strips;
  int32_t cleanFaxData = -1;
  int32_t badRows = -1;
  // The page's rows as one stream in the layout inputFormat names (Group 4,
  // or from a PDF one a TIFF strip can hold), most significant bit first,
  // exactly as the input stored them; kept only when a source was asked to
  // (ReadOptions::keepCoded), else empty.  Such a page has no bits: the
  // source has not decoded the stream, so whoever takes the page from the
  // source has the codec check it (StreamIsWhole) and reports damage under
  // the name in codedWhat ("in.tif: page 3").  Only a sink that stores coded
  // rows as they are may take the page.
  std::vector<uint8_t> coded;
  std::string codedWhat;
  // The coded rows' black shows as white and their white as black (a PDF
  // image with BlackIs1 or an inverting Decode array): a sink that stores
  // them records it (TIFF: Photometric min-is-black).  Only a source asked
  // for it (ReadOptions::keepInverted) gives such a page.
  bool codedInverted = false;
  // Group 3 coded rows said to be byte-aligned in which every end-of-line
  // code that starts a row ends on a byte boundary (TIFF: the fill-bits
  // option).
  bool codedFillBits = false;

  size_t stride() const { return (size_t(width) + 7) / 8; }
  uint8_t *row(int32_t y) { return bits.data() + size_t(y) * stride(); }
  const uint8_t *row(int32_t y) const { return bits.data() + size_t(y) * stride(); }
};

// A failure the converter reports to the user; what() is the whole message,
// code the codec's result behind it (0: none) and option the name of the
// option it concerns (null: none), for callers to show in their spelling.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
  Failure(const std::string &text, int32_t result, const char *optionName = nullptr)
      : std::runtime_error(text), code(result), option(optionName) {}
  int32_t code = 0;
  const char *option = nullptr;
};
// One message of a conversion: its severity (QFC_NOTE ... in qfaxconv.h),
// the codec's result code behind it, the page (from 1; 0: none), the page's
// damaged rows (-1: not known), the option it concerns ("": none) and its
// text in the converter's words.
struct Message {
  int32_t severity = 0;
  int32_t code = 0;
  int64_t page = 0;
  int32_t firstRow = -1, lastRow = -1;
  std::string option;
  std::string text;
};

// Standard output's reader has closed the pipe: nothing more can be written,
// and nothing needs saying.
struct OutputClosed : Failure {
  using Failure::Failure;
};

// Sets a resolution in pixels per inch (xDpi, yDpi and the exact values).
void SetDpi(Page &page, int32_t xDpi, int32_t yDpi);
// The resolution a page gets when its input records none, the same for every
// kind of input: a page 1728 pixels wide (the fax width) is a fax page of
// 204 x 196 dpi, or 204 x 98 when it has as many rows as an A4, Letter or
// Legal page has at 98 lines per inch (kNormalRowsLow to kNormalRowsHigh);
// any other page gets 200 x 200.  resolutionRecorded becomes false.
inline constexpr int32_t kFaxWidth = 1728;
inline constexpr int32_t kNormalRowsLow = 1000, kNormalRowsHigh = 1400;
void AssumeResolution(Page &page);
// The note that says what AssumeResolution chose and why ("WHAT records no
// resolution; 204 x 196 dpi assumed (...)").
std::string AssumedResolutionNote(const Page &page, const std::string &what);
// Sets the resolution as a container recorded it; xDpi and yDpi follow (a
// unitless pair is taken as dots per inch for containers that need a number).
void SetResolution(Page &page, double x, double y, ResolutionUnit unit);

// True when a pixel of the given colour is black at a threshold in percent of
// full luminance (50: darker than mid grey).  Alpha blends over white.
bool IsDark(uint32_t r, uint32_t g, uint32_t b, uint32_t alpha, uint32_t maxValue, int threshold);

// Checks page dimensions against the limits above (a Failure when outside them).
void CheckPageSize(int64_t width, int64_t height, const std::string &what);
// Checks the page dimensions against the limits above and allocates a white page.
Page MakePage(int64_t width, int64_t height, const std::string &what);

// Clears the bits beyond the width in the last byte of every row, so that pages
// compare equal whatever a reader left there.
void ClearPadding(Page &page);

// The page as its orientation says it is shown (orientation 1): rows and
// columns mirrored, turned or transposed, with the resolutions swapped where
// rows become columns, and its damaged rows with them.  A page with coded
// rows only is left as it is.
void ApplyOrientation(Page &page);

// Doubles every row of a page whose rows are twice as far apart as its
// columns, and the vertical resolution with them (its damaged rows too; its
// coded rows and strips are dropped).
void Stretch(Page &page);

// Every byte with its bits in reverse order.
void ReverseBits(uint8_t *data, size_t n);

} // namespace qfax

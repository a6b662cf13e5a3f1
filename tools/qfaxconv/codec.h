// The converter's use of the filter: coding and decoding headerless streams
// in memory, and loading the fax files that the filter recognises by itself.
#pragma once

#include "page.h"

#include <qffaxu/qffaxu.h>

#include <string>
#include <vector>

namespace qfax {

enum class Coding { None, G3, G3TwoDim, G4, MH };

// The filter's format code for a coding (None has none).
int32_t FormatCode(Coding coding);
const char *CodingName(Coding coding);
// Accepts g3, g3-2d, g4, mh and none.
bool ParseCoding(const std::string &text, Coding &coding);
// A format code for raw input: the coding names above, g3-2d-once, or a number.
bool ParseFormat(const std::string &text, int32_t &format);

// "-12 (the row width is too large)".
std::string ResultText(int32_t result);

// What reading a page met, each a whole sentence: warnings say the page's
// data were damaged (some rows may be wrong); notes tell of changes that are
// not damage (a grey page thresholded, a thumbnail skipped).  damagedRows
// holds the page's rows in which the decoder found damage, in order and
// merged where they touch.
struct Report {
  std::vector<std::string> warnings;
  std::vector<std::string> notes;
  std::vector<RowRange> damagedRows;
  void warn(std::string text) { warnings.push_back(std::move(text)); }
  void note(std::string text) { notes.push_back(std::move(text)); }
};

// The sentence that a damaged stream gets: "WHAT: damaged coded data in rows
// 804-806" (the first rows the decoder found damaged, and how many other
// places there are), or without rows when none are known.
std::string DamageText(const std::string &what, const std::vector<RowRange> &rows = {});
// Reports a stream's damage: its rows (counted from the stream's first row,
// which is row firstRow of the page) join report.damagedRows, and the
// sentence names them in page rows.
void ReportDamage(Report &report, const std::string &what, const std::vector<RowRange> &rows,
                  int32_t firstRow);
// The rows of a headerless stream of `rows` rows of `width` pixels in which
// the decoder finds damage (rows it could not decode at all included),
// counted from the stream's first row.  A decode of its own, row by row:
// for data already known to be damaged.
std::vector<RowRange> LocateDamage(const uint8_t *data, size_t size, int32_t format, bool lsbFirst,
                                   int32_t width, int32_t rows, const std::string &what);
// A coding as the user writes it (g3, g3-2d, g4, mh, g3-2d-once), from a format code.
std::string FormatName(int32_t format);

// Decodes a headerless stream into rows firstRow .. firstRow + rows - 1 of the
// page.  Damaged or short data still gives those rows; it is noted in the
// report, with the damaged rows counted from pageRow (-1: firstRow), the
// stream's first row in the page the user sees (a tile's page lies inside
// another).
void DecodeStream(const uint8_t *data, size_t size, int32_t format, bool lsbFirst, Page &page,
                  int32_t firstRow, int32_t rows, const std::string &what, Report &report,
                  int32_t pageRow = -1);

// Decodes a headerless stream of `rows` rows of `width` pixels only to learn
// whether it is whole; the rows are not kept.  False when the data are damaged
// or end early, where DecodeStream would warn.  Safe to call from several
// threads at once.
bool StreamIsWhole(const uint8_t *data, size_t size, int32_t format, bool lsbFirst, int32_t width,
                   int32_t rows, const std::string &what);

// Decodes a page cut into tiles of tileWidth x tileHeight pixels, each tile a
// stream of its own at offsets[i] in data with byteCounts[i] bytes, in row-major
// tile order.  The tables must cover the whole grid.
void DecodeTiles(const uint8_t *data, size_t size, int32_t format, bool lsbFirst, Page &page,
                 uint32_t tileWidth, uint32_t tileHeight, std::vector<uint32_t> offsets,
                 std::vector<uint32_t> byteCounts, const std::string &what, Report &report);

// Codes the page as tiles of tileWidth x tileHeight pixels, each a stream of its
// own, in row-major order; fills each tile's offset in the result and its size.
std::vector<uint8_t> EncodeTiles(const Page &page, int32_t format, bool lsbFirst,
                                 uint32_t tileWidth, uint32_t tileHeight,
                                 std::vector<uint32_t> &offsets, std::vector<uint32_t> &byteCounts,
                                 const std::string &what);

// Codes the page as strips of rowsPerStrip rows (the last may have fewer),
// each a stream of its own, one after another in the result; fills each
// strip's offset in the result and its size.
std::vector<uint8_t> EncodeStrips(const Page &page, int32_t format, bool lsbFirst,
                                  uint32_t rowsPerStrip, std::vector<uint32_t> &offsets,
                                  std::vector<uint32_t> &byteCounts, const std::string &what);

// Codes the whole page as one headerless stream.
std::vector<uint8_t> EncodeStream(const Page &page, int32_t format, bool lsbFirst,
                                  const std::string &what);

// What the user said about a headerless input stream; 0 means not given.
struct RawOptions {
  int32_t format = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool lsbFirst = false;
  uint32_t offset = 0;
  bool given() const { return format != 0 || width != 0 || height != 0 || offset != 0; }
};

// The rows of a headerless stream of `rows` rows of `width` pixels up to the
// last one with a black pixel (0: none), as the decoder gives them, damage
// and all.
int32_t RowsToLastInk(const uint8_t *data, size_t size, int32_t format, bool lsbFirst,
                      int32_t width, int32_t rows, const std::string &what);

// Loads the stream a request describes (fltLoad) as a page of width x height
// (with the resolution when both are given), its damage located and
// reported; `file` is the file the request names, `what` the name messages
// give it, and `measured` says the height came from the probe.
Page LoadWith(LoadRequest &request, const std::string &file, int32_t width, int32_t height,
              int32_t xDpi, int32_t yDpi, bool measured, const std::string &what, Report &report);

// UTF-8 to the filter's wide text; a name that is not valid UTF-8 is refused
// with a Failure.
std::vector<QfxWChar> WideName(const std::string &path);
std::string NarrowName(const QfxWChar *text);

} // namespace qfax

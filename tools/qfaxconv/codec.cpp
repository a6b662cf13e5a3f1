// Headerless streams through the filter's exports, over the kernel's memory files.
#include "codec.h"

#include "input.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace qfax {

namespace {

// Returned by our row callback when the loader hands over rows outside the page.
constexpr int32_t kRowsOutsidePage = -20001;
// Source path that the converter passes with its HostFree calls.
constexpr const char *kToolPath = "tools/qfaxconv";

// The decoded rows of one load land here: packed rows as HostRunsToBits
// writes them, ((width + 31) >> 3) & ~3 bytes apart.
struct RowSink {
  std::vector<uint8_t> image;
  size_t stride = 0;
  int32_t width = 0;
  int32_t rows = 0;
  // The end of the latest batch, not a sum of rows. It equals the number of rows received only
  // while batches come top down without gaps.
  int32_t delivered = 0;

  // The stride rounds the row up to whole 32-bit words: a width of 1728 gives 1759 >> 3 = 219,
  // masked to 216 bytes, while 1729 gives 220.
  RowSink(int32_t w, int32_t h) : stride(((size_t(w) + 31) >> 3) & ~size_t(3)), width(w), rows(h) {
    // Rows start out zero, which is white here, so rows that the loader never delivers come out
    // blank rather than undefined.
    image.assign(stride * size_t(h), 0);
  }

  // Copies page.stride() bytes per row, so the two strides may differ, but the page's must not
  // exceed the sink's. All rows are copied, delivered or not.
  void copyTo(Page &page, int32_t firstRow) const {
    const size_t n = page.stride();
    for (int32_t y = 0; y < rows; ++y)
      std::memcpy(page.row(firstRow + y), image.data() + size_t(y) * stride, n);
  }
};

// The loader's row callback for a RowSink, whose address travels as callbackValue. A result other
// than QFX_OK reports that the batch was not stored.
int32_t ReceiveRows(uintptr_t, BitmapDesc *, const void *records, uint32_t, int32_t firstRow,
                    int32_t rowCount, uintptr_t callbackValue) {
  auto *sink = reinterpret_cast<RowSink *>(callbackValue);
  if (rowCount == 0)
    return QFX_OK;
  // Subtracting keeps the test from overflowing, as firstRow + rowCount could. With 100 rows in
  // the sink, a batch of 11 from row 90 is refused because 11 > 10.
  if (firstRow < 0 || rowCount < 0 || rowCount > sink->rows - firstRow)
    return kRowsOutsidePage;
  const int32_t r = HostRunsToBits(records, sink->image.data() + size_t(firstRow) * sink->stride,
                                   sink->width, rowCount);
  if (r != QFX_OK)
    return r;
  // Set only after the conversion worked, so a failed batch is not counted.
  sink->delivered = firstRow + rowCount;
  return QFX_OK;
}

// Rows handed to Q_SaveRawFax through the row-access callbacks.
struct RowSource {
  const Page *page = nullptr;
  int32_t firstRow = 0; // the page row that is row 0 of the save
  BitmapDesc desc{};
  // The buffer lent to savers that bring none. SaveSetup sizes it, and it has to stay in place
  // while a save runs.
  RowFormat format{};
  std::vector<uint8_t> row;
};

// Hands the saver pointers into the RowSource behind hostValue2. Nothing is allocated, so the
// RowSource has to outlive the save.
int32_t BeginRows(BitmapDesc *, BitmapDesc **imageDesc, int32_t, uintptr_t *, uint8_t **rowBuffer,
                  int32_t, uintptr_t hostValue2, uintptr_t, RowFormat **rowFormat) {
  auto *source = reinterpret_cast<RowSource *>(hostValue2);
  *imageDesc = &source->desc;
  if (rowBuffer != nullptr) // the tiled saver brings its own
    *rowBuffer = source->row.data();
  *rowFormat = &source->format;
  return QFX_OK;
}

// Copies one page row into the saver's buffer. rowIndex counts from source->firstRow: in a strip
// that starts at page row 64, index 3 fetches page row 67.
int32_t GetRow(BitmapDesc *, BitmapDesc *, uint8_t *rowBuffer, int32_t rowIndex, int32_t, uintptr_t,
               uintptr_t hostValue2, uintptr_t, RowFormat *) {
  auto *source = reinterpret_cast<RowSource *>(hostValue2);
  if (rowIndex < 0 || rowIndex >= source->page->height - source->firstRow)
    return QFX_ERR_ARGUMENT;
  // Copies a whole page stride, so the buffer must hold at least that many bytes. The one from
  // BeginRows has 16 to spare.
  std::memcpy(rowBuffer, source->page->row(source->firstRow + rowIndex), source->page->stride());
  return QFX_OK;
}

// Nothing to release, since BeginRows only lent out members of the RowSource.
int32_t EndRows(BitmapDesc *, BitmapDesc **, uintptr_t *, uint8_t **, RowFormat **) {
  return QFX_OK;
}

} // namespace

// Coding::None has no stream format and gives 0, so callers have to keep it away from the encoders
// and decoders.
int32_t FormatCode(Coding coding) {
  switch (coding) {
  case Coding::G3:
    return QFX_FORMAT_G3_1D;
  case Coding::G3TwoDim:
    return QFX_FORMAT_G3_2D;
  case Coding::G4:
    return QFX_FORMAT_G4;
  case Coding::MH:
    return QFX_FORMAT_G3_ALIGNED;
  case Coding::None:
    break;
  }
  return 0;
}

// ParseCoding matches against these very strings, so changing a spelling here also changes what is
// accepted as input.
const char *CodingName(Coding coding) {
  switch (coding) {
  case Coding::G3:
    return "g3";
  case Coding::G3TwoDim:
    return "g3-2d";
  case Coding::G4:
    return "g4";
  case Coding::MH:
    return "mh";
  case Coding::None:
    break;
  }
  return "none";
}

// Compares exactly, case included, and leaves `coding` as it was when nothing matches. A new
// Coding has to be added to this list as well, or its name is not recognised.
bool ParseCoding(const std::string &text, Coding &coding) {
  for (Coding c : {Coding::None, Coding::G3, Coding::G3TwoDim, Coding::G4, Coding::MH}) {
    if (text == CodingName(c)) {
      coding = c;
      return true;
    }
  }
  return false;
}

// Accepts a coding name other than "none", "g3-2d-once", or the decimal code of a listed format.
// `format` is written only on success.
bool ParseFormat(const std::string &text, int32_t &format) {
  // Left without a value: the && below reads it only after ParseCoding has set it.
  Coding coding;
  if (ParseCoding(text, coding) && coding != Coding::None) {
    format = FormatCode(coding);
    return true;
  }
  if (text == "g3-2d-once") {
    format = QFX_FORMAT_G3_2D_ONCE;
    return true;
  }
  // The text is compared with the printed number instead of being parsed, so a sign, a space or a
  // leading zero makes it fail, as does a code that is not listed.
  for (int32_t code : {QFX_FORMAT_G3_1D, QFX_FORMAT_G3_2D, QFX_FORMAT_G4, QFX_FORMAT_G3_2D_ONCE,
                       QFX_FORMAT_G3_ALIGNED, QFX_FORMAT_G3_PACKED, QFX_FORMAT_G3_2D_TAGGED,
                       QFX_FORMAT_G3_2D_ALIGNED, QFX_FORMAT_G4_ALIGNED}) {
    if (text == std::to_string(code)) {
      format = code;
      return true;
    }
  }
  return false;
}

// Spells out only the first range and counts the others. Ranges 5-9 and 20-20 give "rows 5-9 and 1
// more place"; a third range makes it "2 more places".
std::string DamageText(const std::string &what, const std::vector<RowRange> &rows) {
  if (rows.empty())
    return what + ": damaged coded data; some rows may be wrong";
  const RowRange &r = rows.front();
  std::string text =
      what + ": damaged coded data in row" +
      (r.first == r.last ? " " + std::to_string(r.first)
                         : "s " + std::to_string(r.first) + "-" + std::to_string(r.last));
  if (rows.size() > 1)
    text +=
        " and " + std::to_string(rows.size() - 1) + " more place" + (rows.size() > 2 ? "s" : "");
  return text;
}

// Moves ranges counted from a stream's own first row to page rows, adds them to
// report.damagedRows, and issues one warning for the whole stream.
void ReportDamage(Report &report, const std::string &what, const std::vector<RowRange> &rows,
                  int32_t firstRow) {
  std::vector<RowRange> shifted;
  shifted.reserve(rows.size());
  for (const RowRange &r : rows)
    shifted.push_back({r.first + firstRow, r.last + firstRow});
  // A range that touches or overlaps the last one recorded extends it. If the report ends with
  // 10-19 and rows 0-3 of a strip at row 20 are damaged, the result is 10-23, though the warning
  // names 20-23. The test against the last range's first row matters: without it an earlier range
  // such as 0-2 would count as part of 10-19 and be lost.
  for (const RowRange &r : shifted) {
    std::vector<RowRange> &all = report.damagedRows;
    if (!all.empty() && r.first <= all.back().last + 1 && r.first >= all.back().first)
      all.back().last = std::max(all.back().last, r.last);
    else
      all.push_back(r);
  }
  report.warn(DamageText(what, shifted));
}

// For the formats named here the text can be given back to ParseFormat. The fallback "format N"
// cannot, as that takes the bare number.
std::string FormatName(int32_t format) {
  switch (format) {
  case QFX_FORMAT_G3_1D:
    return "g3";
  case QFX_FORMAT_G3_2D:
    return "g3-2d";
  case QFX_FORMAT_G4:
    return "g4";
  case QFX_FORMAT_G3_2D_ONCE:
    return "g3-2d-once";
  case QFX_FORMAT_G3_ALIGNED:
    return "mh";
  default:
    break;
  }
  return "format " + std::to_string(format);
}

// kRowsOutsidePage is defined in this file, so its text is supplied here and other results go to
// qfx_result_text.
std::string ResultText(int32_t result) {
  const char *text = result == kRowsOutsidePage ? "the decoder delivered rows outside the page"
                                                : qfx_result_text(result);
  return std::to_string(result) + " (" + text + ")";
}

namespace {

// Runs the raw loader over a stream in memory (without a callback: only
// checks it; in batches of batchRows rows when not 0); true when it met no
// damage.
bool LoadStream(const uint8_t *data, size_t size, int32_t format, bool lsbFirst, int32_t width,
                int32_t rows, RowCallback callback, uintptr_t callbackValue,
                const std::string &what, LoadRequest &owner, int32_t batchRows = 0) {
  // Must come before the size is narrowed to 32 bits for the memory file, or a larger stream would
  // be cut without notice.
  if (size > std::numeric_limits<uint32_t>::max())
    throw Failure(what + ": the coded data is larger than 4 GiB");
  // An empty vector may have a null data pointer, so an empty stream is presented as zero bytes at
  // a real address.
  static const uint8_t empty = 0;
  HostMemFile mem = nullptr;
  HostFile file = QFX_INVALID_FILE;
  int32_t r = HostMemFileOpen(&mem, &file, QFX_MEMFILE_READ,
                              const_cast<uint8_t *>(size ? data : &empty), uint32_t(size));
  if (r != QFX_OK)
    throw Failure(what + ": cannot present the data as a file: " + ResultText(r), r);
  RawFaxParams params{};
  params.format = format;
  params.width = width;
  params.height = rows;
  params.bitsPerPixel = 1;
  params.dataOffset = 0;
  params.flags =
      QFX_RAW_ORIENT_1 | (lsbFirst ? QFX_RAW_LSB_FIRST : 0u) | (callback ? 0u : QFX_RAW_CHECK_ONLY);
  r = batchRows > 0 ? Q_LoadRawFaxRows(&owner, file, &params, 0, nullptr, callback, 1,
                                       callbackValue, batchRows)
                    : Q_LoadRawFax(&owner, file, &params, 0, nullptr, callback, 1, callbackValue);
  // Closed before the result is looked at, so the throw below does not leave the memory file open.
  HostMemFileClose(mem, nullptr, nullptr);
  if (r != QFX_OK)
    throw Failure(what + ": cannot decode: " + ResultText(r), r);
  // Damage is not a failure: the load returns QFX_OK and leaves a warning in `owner`. The flag is
  // not cleared here beforehand, so callers pass a fresh LoadRequest.
  return owner.loadWarning == 0;
}

// Rows handed over one at a time: the load warning, read and cleared after
// each, tells which rows the decoder found damaged.
struct DamageLocator {
  LoadRequest *owner = nullptr;
  std::vector<RowRange> rows;
  int32_t next = 0; // the first row not yet delivered

  // Expects ranges in ascending order and joins neighbours: after 4-4, row 5 makes it 4-5, while
  // row 8 starts a new range.
  void mark(int32_t first, int32_t last) {
    if (!rows.empty() && rows.back().last + 1 >= first)
      rows.back().last = std::max(rows.back().last, last);
    else
      rows.push_back({first, last});
  }
};

int32_t LocateRows(uintptr_t, BitmapDesc *, const void *, uint32_t, int32_t firstRow,
                   int32_t rowCount, uintptr_t callbackValue) {
  auto *locator = reinterpret_cast<DamageLocator *>(callbackValue);
  if (rowCount <= 0)
    return QFX_OK;
  // The flag was raised since the previous call, so the damage belongs to this batch. With batches
  // of one row that names the row exactly.
  if (locator->owner->loadWarning != 0) {
    locator->mark(firstRow, firstRow + rowCount - 1);
    // Without this reset all later rows would be marked as damaged too.
    locator->owner->loadWarning = 0;
  }
  locator->next = firstRow + rowCount;
  return QFX_OK;
}

} // namespace

// Decodes the stream again, one row per callback, to find which rows raise the load warning. This
// repeats the whole decode, so the callers here use it only once a normal load has reported
// damage. The ranges count from the stream's first row.
std::vector<RowRange> LocateDamage(const uint8_t *data, size_t size, int32_t format, bool lsbFirst,
                                   int32_t width, int32_t rows, const std::string &what) {
  if (rows <= 0)
    return {};
  // A request of its own, because LocateRows clears the warning that callers read from theirs.
  LoadRequest owner{};
  DamageLocator locator;
  locator.owner = &owner;
  // The return value says little here, since LocateRows keeps clearing the flag. What is left in
  // owner.loadWarning was raised after the last delivered row.
  LoadStream(data, size, format, lsbFirst, width, rows, LocateRows,
             reinterpret_cast<uintptr_t>(&locator), what, owner, 1);
  // A load that ends before its last row leaves the rest undecoded.
  if (owner.loadWarning != 0 || locator.next < rows)
    locator.mark(std::min(locator.next, rows - 1), rows - 1);
  // The tail is included by now. With 100 rows and delivery ending at row 96, 97-99 is marked; a
  // warning left over after a full delivery marks row 99, since min(100, 99) is 99.
  return locator.rows;
}

// Decodes into a separate sink and copies into the page at the end, so a Failure leaves the page
// untouched. firstRow is the place in `page`; pageRow, when not negative, is the row number used
// in the damage report instead.
void DecodeStream(const uint8_t *data, size_t size, int32_t format, bool lsbFirst, Page &page,
                  int32_t firstRow, int32_t rows, const std::string &what, Report &report,
                  int32_t pageRow) {
  if (firstRow < 0 || rows < 0 || rows > page.height - firstRow)
    throw Failure(what + ": rows outside the page");
  if (rows == 0)
    return;
  RowSink sink(page.width, rows);
  LoadRequest owner{};
  if (!LoadStream(data, size, format, lsbFirst, page.width, rows, ReceiveRows,
                  reinterpret_cast<uintptr_t>(&sink), what, owner))
    ReportDamage(report, what, LocateDamage(data, size, format, lsbFirst, page.width, rows, what),
                 pageRow >= 0 ? pageRow : firstRow);
  // Damaged rows are copied as well: the caller gets what could be decoded, along with the
  // warning.
  sink.copyTo(page, firstRow);
}

// Runs the decoder without a callback, so no rows are kept. Damage gives false, but a stream that
// cannot be decoded still throws a Failure. No rows to check counts as whole.
bool StreamIsWhole(const uint8_t *data, size_t size, int32_t format, bool lsbFirst, int32_t width,
                   int32_t rows, const std::string &what) {
  if (rows <= 0)
    return true;
  LoadRequest owner{};
  return LoadStream(data, size, format, lsbFirst, width, rows, nullptr, 0, what, owner);
}

// The two tables are taken by value, so the directory points at local copies and the caller's
// tables stay as they are whatever the load does.
void DecodeTiles(const uint8_t *data, size_t size, int32_t format, bool lsbFirst, Page &page,
                 uint32_t tileWidth, uint32_t tileHeight, std::vector<uint32_t> offsets,
                 std::vector<uint32_t> byteCounts, const std::string &what, Report &report) {
  if (size > std::numeric_limits<uint32_t>::max())
    throw Failure(what + ": the file is larger than 4 GiB");
  if (offsets.size() != byteCounts.size() || offsets.size() > std::numeric_limits<uint32_t>::max())
    throw Failure(what + ": the tile tables do not match");
  HostMemFile mem = nullptr;
  HostFile file = QFX_INVALID_FILE;
  int32_t r =
      HostMemFileOpen(&mem, &file, QFX_MEMFILE_READ, const_cast<uint8_t *>(data), uint32_t(size));
  if (r != QFX_OK)
    throw Failure(what + ": cannot present the data as a file: " + ResultText(r), r);

  // One sink covers the full page, because the loader hands over page rows rather than separate
  // tiles.
  RowSink sink(page.width, page.height);
  TileDirectory directory{tileWidth, tileHeight, offsets.data(), byteCounts.data(),
                          uint32_t(offsets.size())};
  LoadRequest owner{};
  RawFaxParams params{};
  params.format = format;
  params.bitsPerPixel = 1;
  params.xResolution = page.xDpi;
  params.yResolution = page.yDpi;
  params.flags = QFX_RAW_ORIENT_1 | (lsbFirst ? QFX_RAW_LSB_FIRST : 0u);
  FileInfo info{};
  info.format = format;
  info.width = page.width;
  info.height = page.height;
  info.bitsPerPixel = 1;
  BitmapDesc bitmap{};
  bitmap.width = page.width;
  bitmap.height = page.height;
  bitmap.bitsPerPixel = 1;
  bitmap.bytesPerLine = int32_t(sink.stride);
  bitmap.orientation = 1;
  r = Q_LoadTiledFax(&owner, file, &params, &directory, &info, &bitmap, ReceiveRows, 1,
                     reinterpret_cast<uintptr_t>(&sink), nullptr);
  HostMemFileClose(mem, nullptr, nullptr);
  if (r != QFX_OK)
    throw Failure(what + ": cannot decode the tiles: " + ResultText(r), r);
  // Tile damage is reported for the page as a whole, without row ranges: LocateDamage follows a
  // single stream and cannot walk a tile directory.
  if (owner.loadWarning != 0)
    report.warn(DamageText(what));
  // A shortfall is mentioned only when no damage warning was given, so one cause does not produce
  // two messages. The missing rows stay white.
  if (sink.delivered < page.height && owner.loadWarning == 0)
    report.warn(what + ": the tiles gave " + std::to_string(sink.delivered) + " of " +
                std::to_string(page.height) + " rows");
  sink.copyTo(page, 0);
}

namespace {

// The save request and row source that both savers take the page through.
struct SaveSetup {
  RowSource source;
  BitmapDesc bitmap{};
  SaveOptions options{};
  SaveRequest request{};

  // Keeps a pointer to `page`, which must outlive the setup. The request in turn points at the
  // members bitmap, options and source.
  SaveSetup(const Page &page, int32_t format, bool lsbFirst) {
    source.page = &page;
    source.desc.width = page.width;
    source.desc.height = page.height;
    source.desc.bitsPerPixel = 1;
    source.desc.bytesPerLine = int32_t(page.stride());
    source.desc.orientation = 1;
    source.desc.xResolution = page.xDpi;
    source.desc.yResolution = page.yDpi;
    source.format.rowFormat = 1; // rows come with 1 = black already
    // Some slack past the row for encoders that read whole words.
    source.row.assign(page.stride() + 16, 0);
    // A copy, not a reference: a later change of height has to be made both here and in
    // source.desc, as EncodeStrips does.
    bitmap = source.desc;
    options.saveFlags = QFX_SAVE_NO_COMPLEMENT | (lsbFirst ? QFX_SAVE_LSB_FIRST : 0u);
    request.bitmap = &bitmap;
    request.bitsPerPixel = 1;
    request.format = format;
    // BeginRows and GetRow cast this value back to the RowSource.
    request.hostValue2 = reinterpret_cast<uintptr_t>(&source);
    request.options = &options;
    request.beginRows = BeginRows;
    request.endRows = EndRows;
    request.getRow = GetRow;
  }
  // A copy's request would still point into the object it was copied from.
  SaveSetup(const SaveSetup &) = delete;
  SaveSetup &operator=(const SaveSetup &) = delete;
};

// A memory file that collects what a saver writes.
class OutputFile {
public:
  // Writing starts in a 64 KiB buffer owned by this object. The data may end up in another block,
  // which close() sorts out.
  explicit OutputFile(const std::string &what) : initial_(size_t(1) << 16) {
    const int32_t r = HostMemFileOpen(&mem_, &file_, QFX_MEMFILE_WRITE, initial_.data(),
                                      uint32_t(initial_.size()));
    if (r != QFX_OK)
      throw Failure(what + ": cannot open a memory file for the coded data: " + ResultText(r), r);
  }
  // Closes the file when an exception skips close(). After close() mem_ is null, so it is not
  // closed twice.
  ~OutputFile() {
    if (mem_)
      HostMemFileClose(mem_, nullptr, nullptr);
  }
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  HostFile file() const { return file_; }

  // Ends the file and returns a copy of its bytes. Call it once, after the last save, since the
  // handle from file() is no longer valid afterwards.
  std::vector<uint8_t> close() {
    void *data = nullptr;
    uint32_t length = 0;
    HostMemFileClose(mem_, &data, &length);
    mem_ = nullptr;
    std::vector<uint8_t> out;
    if (data != nullptr)
      out.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + length);
    // Output that still sits in initial_ belongs to that vector and must not go to HostFree. Any
    // other block is ours to free, once its bytes have been copied.
    if (data != nullptr && data != initial_.data())
      HostFree(data, __LINE__, kToolPath);
    return out;
  }

private:
  std::vector<uint8_t> initial_;
  HostMemFile mem_ = nullptr;
  HostFile file_ = QFX_INVALID_FILE;
};

} // namespace

// The bit order is passed twice, in the save options through SaveSetup and in the output flags.
// Both have to agree.
std::vector<uint8_t> EncodeStream(const Page &page, int32_t format, bool lsbFirst,
                                  const std::string &what) {
  SaveSetup setup(page, format, lsbFirst);
  OutputFile output(what);
  uint32_t written = 0;
  const int32_t r = Q_SaveRawFax(&setup.request, output.file(), &setup.bitmap, 1, format, 0,
                                 reinterpret_cast<uintptr_t>(&setup.source), 0, &written,
                                 lsbFirst ? QFX_OUT_LSB_FIRST : 0u, nullptr, 0);
  std::vector<uint8_t> out = output.close();
  if (r != QFX_OK)
    throw Failure(what + ": cannot code the page: " + ResultText(r), r);
  return out;
}

std::vector<uint8_t> EncodeTiles(const Page &page, int32_t format, bool lsbFirst,
                                 uint32_t tileWidth, uint32_t tileHeight,
                                 std::vector<uint32_t> &offsets, std::vector<uint32_t> &byteCounts,
                                 const std::string &what) {
  if (tileWidth == 0 || tileHeight == 0)
    throw Failure(what + ": tiles need a width and a height");
  // Both divisions round up, so partial tiles at the right and bottom count. A page of 1728 x 2200
  // in 512 x 512 tiles needs 4 * 5 = 20.
  const uint64_t tiles = (uint64_t(page.width) + tileWidth - 1) / tileWidth *
                         ((uint64_t(page.height) + tileHeight - 1) / tileHeight);
  if (tiles > (uint64_t(1) << 24))
    throw Failure(what + ": " + std::to_string(tiles) + " tiles are too many");
  SaveSetup setup(page, format, lsbFirst);
  OutputFile output(what);
  // Sized before the directory takes their addresses; resizing either table before the save is
  // done would leave it with stale pointers.
  offsets.assign(size_t(tiles), 0);
  byteCounts.assign(size_t(tiles), 0);
  TileDirectory directory{tileWidth, tileHeight, offsets.data(), byteCounts.data(),
                          uint32_t(tiles)};
  const int32_t r = Q_SaveTiledFax(
      &setup.request, output.file(), &setup.bitmap, &directory, nullptr, 0, 1, format, 0,
      reinterpret_cast<uintptr_t>(&setup.source), 0, nullptr, lsbFirst ? QFX_OUT_LSB_FIRST : 0u);
  std::vector<uint8_t> out = output.close();
  if (r != QFX_OK)
    throw Failure(what + ": cannot code the tiles: " + ResultText(r), r);
  // Checks that each tile lies inside the output. The offset is compared first, so the subtraction
  // after it cannot wrap around.
  for (size_t i = 0; i < offsets.size(); ++i)
    if (offsets[i] > out.size() || byteCounts[i] > out.size() - offsets[i])
      throw Failure(what + ": the tile tables do not match the coded data");
  return out;
}

// Each strip is coded by its own save, and its offset is the sum of the bytes written before it. A
// page without rows gives empty tables and no data.
std::vector<uint8_t> EncodeStrips(const Page &page, int32_t format, bool lsbFirst,
                                  uint32_t rowsPerStrip, std::vector<uint32_t> &offsets,
                                  std::vector<uint32_t> &byteCounts, const std::string &what) {
  if (rowsPerStrip == 0)
    throw Failure(what + ": strips need a number of rows");
  // Each strip is a save of its rows, one after another into one memory file.
  SaveSetup setup(page, format, lsbFirst);
  OutputFile output(what);
  const uint32_t height = uint32_t(page.height);
  offsets.clear();
  byteCounts.clear();
  uint64_t at = 0;
  for (uint32_t y = 0; y < height; y += rowsPerStrip) {
    // The last strip takes what is left: 2200 rows at 1000 per strip give 1000, 1000 and 200.
    const int32_t rows = int32_t(std::min(rowsPerStrip, height - y));
    // GetRow adds firstRow to the saver's row index, and both descriptions must show the strip's
    // height, or the saver would work with the height of the full page.
    setup.source.firstRow = int32_t(y);
    setup.source.desc.height = rows;
    setup.bitmap.height = rows;
    uint32_t written = 0;
    const int32_t r = Q_SaveRawFax(&setup.request, output.file(), &setup.bitmap, 1, format, 0,
                                   reinterpret_cast<uintptr_t>(&setup.source), 0, &written,
                                   lsbFirst ? QFX_OUT_LSB_FIRST : 0u, nullptr, 0);
    if (r != QFX_OK)
      throw Failure(what + ": cannot code the strip of rows " + std::to_string(y + 1) + " to " +
                        std::to_string(y + uint32_t(rows)) + ": " + ResultText(r),
                    r);
    // Tested before the narrowing below, as the tables hold 32-bit values.
    if (at + written > std::numeric_limits<uint32_t>::max())
      throw Failure(what + ": the coded strips are larger than 4 GiB");
    offsets.push_back(uint32_t(at));
    byteCounts.push_back(written);
    at += written;
  }
  std::vector<uint8_t> out = output.close();
  // The offsets rely on each save continuing where the previous one stopped. A different total
  // means they would point at the wrong bytes.
  if (out.size() != at)
    throw Failure(what + ": the strip tables do not match the coded data");
  return out;
}

// Turns UTF-8 into zero-terminated UTF-16 and throws a Failure on malformed input instead of
// substituting characters, which would name a different file.
std::vector<QfxWChar> WideName(const std::string &path) {
  std::vector<QfxWChar> out;
  const auto bad = [&path]() {
    return Failure(path + ": the file name is not valid UTF-8, so it cannot be handed to the "
                          "fax filter; rename the file");
  };
  for (size_t i = 0; i < path.size();) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    uint32_t cp = 0;
    size_t n = 0;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // Lead bytes 0xC0 and 0xC1 never get here, as they could only start overlong forms of ASCII.
      // That is why the overlong test below needs just the lengths 3 and 4.
      cp = c & 0x1Fu;
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0Fu;
      n = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07u;
      n = 4;
    } else {
      throw bad();
    }
    // The sequence is cut off by the end of the string. This has to precede the loop that reads
    // its remaining bytes.
    if (i + n > path.size())
      throw bad();
    for (size_t k = 1; k < n; ++k) {
      const unsigned char t = static_cast<unsigned char>(path[i + k]);
      if ((t & 0xC0) != 0x80)
        throw bad();
      // Each following byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
      // 0x20AC.
      cp = cp << 6 | (t & 0x3Fu);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      throw bad();
    // A zero inside the name would end it early for whoever reads the result as a terminated
    // string.
    if (cp == 0)
      throw bad();
    // Code points past 0xFFFF become a surrogate pair: U+1F600 leaves 0xF600, which splits into
    // 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(QfxWChar(0xD800 + (cp >> 10)));
      out.push_back(QfxWChar(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(QfxWChar(cp));
    }
    i += n;
  }
  out.push_back(0);
  return out;
}

// For ASCII text: any other unit becomes '?', so a surrogate pair gives two. Reading stops at a
// zero or after 64 units, so a full field needs no terminator.
std::string NarrowName(const QfxWChar *text) {
  std::string out;
  for (size_t i = 0; i < 64 && text[i] != 0; ++i)
    out.push_back(text[i] < 0x80 ? char(text[i]) : '?');
  return out;
}

namespace {

// Where the black pixels of a load end: the number of rows up to the last
// one with a black pixel.
int32_t TraceInk(uintptr_t, BitmapDesc *, const void *records, uint32_t, int32_t firstRow,
                 int32_t rowCount, uintptr_t callbackValue) {
  auto *inkEnd = reinterpret_cast<int32_t *>(callbackValue);
  const auto *at = static_cast<const uint8_t *>(records);
  for (int32_t i = 0; i < rowCount; ++i) {
    // A record is a 4-byte count followed by that many 2-byte entries, so a row with 3 entries
    // takes 10 bytes. memcpy reads the count without relying on alignment.
    uint32_t count = 0;
    std::memcpy(&count, at, 4);
    at += 4;
    // An entry counts as ink when either of its bytes is nonzero, which holds in any byte order.
    // Zero-length black runs are passed over.
    for (uint32_t k = 1; k < count; k += 2) // black runs: the odd ones
      if ((at[2 * k] | at[2 * k + 1]) != 0) {
        *inkEnd = firstRow + i + 1;
        break;
      }
    // Advances by the full count even after an early break, so that `at` lands on the next row's
    // record.
    at += 2 * size_t(count);
  }
  return QFX_OK;
}

} // namespace

// Returns a row count, not an index: black last seen in row 41, counted from 0, gives 42, and a
// blank page gives 0. Damage is not reported here, but a failed load still throws.
int32_t RowsToLastInk(const uint8_t *data, size_t size, int32_t format, bool lsbFirst,
                      int32_t width, int32_t rows, const std::string &what) {
  int32_t inkEnd = 0;
  LoadRequest owner{};
  LoadStream(data, size, format, lsbFirst, width, rows, TraceInk,
             reinterpret_cast<uintptr_t>(&inkEnd), what, owner);
  return inkEnd;
}

Page LoadWith(LoadRequest &request, const std::string &file, int32_t width, int32_t height,
              int32_t xDpi, int32_t yDpi, bool measured, const std::string &path, Report &report) {
  Page page = MakePage(width, height, path);
  // Applied only as a pair; otherwise the page keeps the resolution MakePage gave it.
  if (xDpi > 0 && yDpi > 0) {
    page.xDpi = xDpi;
    page.yDpi = yDpi;
  }
  RowSink sink(width, height);
  BitmapDesc bitmap{};
  bitmap.width = width;
  bitmap.height = height;
  bitmap.bitsPerPixel = 1;
  bitmap.bytesPerLine = int32_t(sink.stride);
  bitmap.orientation = 1;
  // The bitmap and the sink are locals, so the pointers put into `request` here are valid only
  // until this function returns.
  request.bitmap = &bitmap;
  request.rowCallback = ReceiveRows;
  request.callbackValue = reinterpret_cast<uintptr_t>(&sink);
  // A request that has been used before may still carry a warning, which would be taken for damage
  // in this load.
  request.loadWarning = 0;
  const int32_t r = fltLoad(&request);
  if (r != QFX_OK)
    throw Failure(path + ": cannot load: " + ResultText(r), r);
  if (request.loadWarning != 0) {
    // The loader has filled in the stream's description (a header's too).
    const RawFaxParams &p = request.rawParams;
    // Read from the data offset on, so that LocateDamage sees the coded rows without any header
    // before them.
    const std::vector<uint8_t> data = ReadFileBytes(file, path, p.dataOffset);
    ReportDamage(report, path,
                 LocateDamage(data.data(), data.size(), p.format,
                              (p.flags & QFX_RAW_LSB_FIRST) != 0, width, height, path),
                 0);
    // Relies on ReportDamage having just added its warning as the last one.
    if (measured)
      report.warnings.back() += " (the height was measured by the probe; it can be given exactly)";
  }
  sink.copyTo(page, 0);
  // Has to follow copyTo, which copies whole bytes, including any bits past the page width.
  ClearPadding(page);
  return page;
}

} // namespace qfax

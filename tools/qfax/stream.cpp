// Headerless streams through the filter's exports, over the kernel's memory files.
#include "stream.h"

#include <cstring>
#include <limits>

namespace qfax {

namespace {

// Returned by our row callback when the loader hands over rows outside the page.
constexpr int32_t kRowsOutsidePage = -20001;
// Source path that the converter passes with its HostFree calls.
constexpr const char *kToolPath = "tools/qfax";

// Pairs a result code with the wording that ResultText puts in brackets after the number.
struct ResultName {
  int32_t code;
  const char *text;
};
// ResultText scans this table from the top, so a second row with the same code would never be
// reached. kRowsOutsidePage has a row because ReceiveRows can hand it back to the loader as its
// own result.
constexpr ResultName kResultNames[] = {
    {QFX_OK, "success"},
    {QFX_NOT_RECOGNISED, "the data is not recognised as fax data"},
    {QFX_ERR_NO_MEMORY, "out of memory"},
    {QFX_ERR_SHORT_WRITE, "a write fell short"},
    {QFX_ERR_SHORT_HEADER, "the file ends inside its header"},
    {QFX_ERR_NOT_FAX, "no fax header, and no stream description was given"},
    {QFX_ERR_OPEN, "the file cannot be opened"},
    {QFX_ERR_NEGATIVE_WIDTH, "the row width is negative"},
    {QFX_ERR_WIDTH, "the row width is too large"},
    {QFX_ERR_ARGUMENT, "an argument is missing or invalid"},
    {QFX_ERR_CREATE, "the file cannot be created"},
    {QFX_ERR_BITS_PER_PIXEL, "the image is not 1 bit per pixel"},
    {QFX_WARN_DAMAGED, "the coded data is damaged or ends early"},
    {QFX_ERR_INTERNAL, "the decoder failed internally"},
    {QFX_ERR_BUFFER_FULL, "the coded data does not fit the buffer"},
    {QFX_ERR_NO_CALLBACK, "no row callback was given"},
    {QFX_ERR_NOT_SUPPORTED, "this operation is not available in this build of the library"},
    {kRowsOutsidePage, "the decoder delivered rows outside the page"},
};

// The decoded rows of one load land here: packed rows as HostRunsToBits
// writes them, ((width + 31) >> 3) & ~3 bytes apart.
struct RowSink {
  // Filled with zeros at construction, so a row that the loader never delivers stays 0 and is
  // still copied to the page.
  std::vector<uint8_t> image;
  size_t stride = 0;
  int32_t width = 0;
  int32_t rows = 0;
  // End row of the latest batch, not a running total: a batch of 100 rows at row 0 and then one of
  // 50 rows at row 100 leave 150 here. DecodeTiles compares it with the page height.
  int32_t delivered = 0;

  // Rounds a row up to whole 4-byte units: width 1700 gives (1700 + 31) >> 3 = 216, and clearing
  // the low two bits leaves 216 bytes for 212.5 bytes of pixels. Both arguments must be
  // non-negative, since the casts to size_t would turn a negative value into a huge one.
  RowSink(int32_t w, int32_t h) : stride(((size_t(w) + 31) >> 3) & ~size_t(3)), width(w), rows(h) {
    image.assign(stride * size_t(h), 0);
  }

  // Copies row by row because the sink and the page may space their rows differently. The page
  // must have the same width as the sink and hold rows firstRow to firstRow + rows - 1; nothing is
  // checked here, so callers settle that first.
  void copyTo(Page &page, int32_t firstRow) const {
    const size_t n = page.stride();
    for (int32_t y = 0; y < rows; ++y)
      std::memcpy(page.row(firstRow + y), image.data() + size_t(y) * stride, n);
  }
};

// Row callback for all the loads here. The loader passes callbackValue back unchanged, and it must
// be the address of a RowSink that lives until the load returns. A result other than QFX_OK
// reports that the batch was not stored.
int32_t ReceiveRows(uintptr_t, BitmapDesc *, const void *records, uint32_t, int32_t firstRow,
                    int32_t rowCount, uintptr_t callbackValue) {
  auto *sink = reinterpret_cast<RowSink *>(callbackValue);
  // An empty batch is accepted whatever its firstRow is, and it leaves `delivered` as it was.
  if (rowCount == 0)
    return QFX_OK;
  // Comparing with rows - firstRow avoids the overflow that firstRow + rowCount could have. With
  // 100 rows and firstRow 90, a batch of 10 passes and one of 11 is refused; a firstRow past the
  // end makes the difference negative and is refused too.
  if (firstRow < 0 || rowCount < 0 || rowCount > sink->rows - firstRow)
    return kRowsOutsidePage;
  const int32_t r = HostRunsToBits(records, sink->image.data() + size_t(firstRow) * sink->stride,
                                   sink->width, rowCount);
  if (r != QFX_OK)
    return r;
  // Set only after the conversion succeeded, so a failed batch does not count as delivered.
  sink->delivered = firstRow + rowCount;
  return QFX_OK;
}

// Rows handed to Q_SaveRawFax through the row-access callbacks.
struct RowSource {
  // Borrowed: the page has to outlive the save that reads from it.
  const Page *page = nullptr;
  BitmapDesc desc{};
  RowFormat format{};
  // The buffer that BeginRows offers to the saver and that GetRow then fills one row at a time.
  std::vector<uint8_t> row;
};

// Answers the saver with pointers into the RowSource, whose address arrives as hostValue2. Nothing
// is allocated, so the RowSource must stay in place until the save is over.
int32_t BeginRows(BitmapDesc *, BitmapDesc **imageDesc, int32_t, uintptr_t *, uint8_t **rowBuffer,
                  int32_t, uintptr_t hostValue2, uintptr_t, RowFormat **rowFormat) {
  auto *source = reinterpret_cast<RowSource *>(hostValue2);
  *imageDesc = &source->desc;
  if (rowBuffer != nullptr) // the tiled saver brings its own
    *rowBuffer = source->row.data();
  *rowFormat = &source->format;
  return QFX_OK;
}

// Copies one page row into the buffer the saver names, which may be its own and must have room for
// page.stride() bytes. Rows are looked up by index, so they may be asked for in any order.
int32_t GetRow(BitmapDesc *, BitmapDesc *, uint8_t *rowBuffer, int32_t rowIndex, int32_t, uintptr_t,
               uintptr_t hostValue2, uintptr_t, RowFormat *) {
  auto *source = reinterpret_cast<RowSource *>(hostValue2);
  // Refuses an index outside the page before it is used to form a row pointer.
  if (rowIndex < 0 || rowIndex >= source->page->height)
    return QFX_ERR_ARGUMENT;
  std::memcpy(rowBuffer, source->page->row(rowIndex), source->page->stride());
  return QFX_OK;
}

// Has nothing to release, as everything BeginRows handed out belongs to the RowSource.
int32_t EndRows(BitmapDesc *, BitmapDesc **, uintptr_t *, uint8_t **, RowFormat **) {
  return QFX_OK;
}

// Runs one fltLoad-style load into a sink of the given size and copies the rows.
Page LoadWith(LoadRequest &request, int32_t width, int32_t height, int32_t xDpi, int32_t yDpi,
              bool measured, const std::string &path, Report &report) {
  Page page = MakePage(width, height, path);
  // The resolution is taken over only as a pair; if either value is 0 or less, the page keeps what
  // MakePage gave it.
  if (xDpi > 0 && yDpi > 0) {
    page.xDpi = xDpi;
    page.yDpi = yDpi;
  }
  // The sink has exactly the size described in `bitmap`, so ReceiveRows refuses rows beyond the
  // height that was asked for.
  RowSink sink(width, height);
  BitmapDesc bitmap{};
  bitmap.width = width;
  bitmap.height = height;
  bitmap.bitsPerPixel = 1;
  bitmap.bytesPerLine = int32_t(sink.stride);
  bitmap.orientation = 1;
  // From here the request points at locals of this function. Those pointers end with the call, so
  // a caller must not load through the same request again without setting them anew.
  request.bitmap = &bitmap;
  request.rowCallback = ReceiveRows;
  request.callbackValue = reinterpret_cast<uintptr_t>(&sink);
  // Cleared so that a nonzero value after fltLoad belongs to this load and not to an earlier use
  // of the request.
  request.loadWarning = 0;
  const int32_t r = fltLoad(&request);
  if (r != QFX_OK)
    throw Failure(path + ": cannot load: " + ResultText(r));
  // A warning does not stop the load: the rows that did arrive are kept. When the height came from
  // the probe, the text also tells the user how to get an exact page.
  if (request.loadWarning != 0)
    report.warn(path + ": " + ResultText(request.loadWarning) +
                (measured ? "; the height was measured by the probe, which also counts the "
                            "end-of-line codes after the last row: give --height for an exact page"
                          : ""));
  sink.copyTo(page, 0);
  ClearPadding(page);
  return page;
}

} // namespace

// Coding::None has no stream format and gives 0, so callers deal with uncompressed data before
// they come here.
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

// Compares with CodingName for each coding, so the accepted spellings and the printed ones cannot
// drift apart. `coding` is left untouched when nothing matches.
bool ParseCoding(const std::string &text, Coding &coding) {
  for (Coding c : {Coding::None, Coding::G3, Coding::G3TwoDim, Coding::G4, Coding::MH}) {
    if (text == CodingName(c)) {
      coding = c;
      return true;
    }
  }
  return false;
}

// Accepts a coding name, the extra name for QFX_FORMAT_G3_2D_ONCE, or the decimal number of a
// listed format. "none" is refused, because it names no stream format. `format` changes only when
// the result is true.
bool ParseFormat(const std::string &text, int32_t &format) {
  Coding coding;
  if (ParseCoding(text, coding) && coding != Coding::None) {
    format = FormatCode(coding);
    return true;
  }
  if (text == "g3-2d-once") {
    format = QFX_FORMAT_G3_2D_ONCE;
    return true;
  }
  for (int32_t code : {QFX_FORMAT_G3_1D, QFX_FORMAT_G3_2D, QFX_FORMAT_G4, QFX_FORMAT_G3_2D_ONCE,
                       QFX_FORMAT_G3_ALIGNED}) {
    // Matching against the printed number accepts only its exact spelling, so a leading zero, a
    // sign or a space makes the text fail.
    if (text == std::to_string(code)) {
      format = code;
      return true;
    }
  }
  return false;
}

// Puts the number first and the wording after it, as in "-20001 (the decoder delivered rows
// outside the page)". A code that the table lacks still gives a usable text with its number.
std::string ResultText(int32_t result) {
  for (const ResultName &name : kResultNames)
    if (name.code == result)
      return std::to_string(result) + " (" + name.text + ")";
  return std::to_string(result) + " (an error reported by the host kernel)";
}

// Decodes one headerless stream into `rows` rows of the page, starting at firstRow. The bytes are
// presented as a read-only memory file, decoded into a sink of just those rows and copied over
// once the decoder has succeeded, so a failure leaves the page as it was. Damage that the decoder
// survives becomes a warning.
void DecodeStream(const uint8_t *data, size_t size, int32_t format, bool lsbFirst, Page &page,
                  int32_t firstRow, int32_t rows, const std::string &what, Report &report) {
  // The subtraction cannot overflow once firstRow is known to be non-negative.
  if (firstRow < 0 || rows < 0 || rows > page.height - firstRow)
    throw Failure(what + ": rows outside the page");
  if (rows == 0)
    return;
  if (size > std::numeric_limits<uint32_t>::max())
    throw Failure(what + ": the coded data is larger than 4 GiB");
  // Gives an empty stream a valid address with length 0, since `data` may be null when `size` is
  // 0.
  static const uint8_t empty = 0;
  HostMemFile mem = nullptr;
  HostFile file = QFX_INVALID_FILE;
  int32_t r = HostMemFileOpen(&mem, &file, QFX_MEMFILE_READ,
                              const_cast<uint8_t *>(size ? data : &empty), uint32_t(size));
  if (r != QFX_OK)
    throw Failure(what + ": cannot present the data as a file: " + ResultText(r));

  // As high as this piece only, so row 0 of the sink belongs at firstRow of the page.
  RowSink sink(page.width, rows);
  LoadRequest owner{};
  RawFaxParams params{};
  params.format = format;
  params.width = page.width;
  params.height = rows;
  params.bitsPerPixel = 1;
  params.dataOffset = 0;
  params.flags = QFX_RAW_ORIENT_1 | (lsbFirst ? QFX_RAW_LSB_FIRST : 0u);
  r = Q_LoadRawFax(&owner, file, &params, 0, nullptr, ReceiveRows, 1,
                   reinterpret_cast<uintptr_t>(&sink));
  // Closed before the result is looked at, so that the throw below does not leave the memory file
  // open.
  HostMemFileClose(mem, nullptr, nullptr);
  if (r != QFX_OK)
    throw Failure(what + ": cannot decode: " + ResultText(r));
  if (owner.loadWarning != 0)
    report.warn(what + ": " + ResultText(owner.loadWarning));
  sink.copyTo(page, firstRow);
}

// Decodes a whole tiled page in one call. `data` is the complete file, because the tile offsets
// count from its start. The two tables come in by value, so this function owns the arrays that the
// directory points to while the loader runs.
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
    throw Failure(what + ": cannot present the data as a file: " + ResultText(r));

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
  // The page size travels in `info` and `bitmap`; the raw parameters carry the format, resolution
  // and flags.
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
    throw Failure(what + ": cannot decode the tiles: " + ResultText(r));
  if (owner.loadWarning != 0)
    report.warn(what + ": " + ResultText(owner.loadWarning));
  // Without a warning from the loader, a shortfall in rows would pass unnoticed, so it is reported
  // here. If the loader did warn, that message is enough.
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

  // Builds the structures that a saver needs and links them to each other. The page is only
  // borrowed and must outlive the setup.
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
    // A separate copy, so the request's bitmap and the description that BeginRows hands out are
    // different objects with the same starting values.
    bitmap = source.desc;
    options.saveFlags = QFX_SAVE_NO_COMPLEMENT | (lsbFirst ? QFX_SAVE_LSB_FIRST : 0u);
    request.bitmap = &bitmap;
    request.bitsPerPixel = 1;
    request.format = format;
    request.hostValue2 = reinterpret_cast<uintptr_t>(&source);
    request.options = &options;
    request.beginRows = BeginRows;
    request.endRows = EndRows;
    request.getRow = GetRow;
  }
  // `request` holds the addresses of `bitmap`, `options` and `source` in this object; a copy would
  // still point into the first one.
  SaveSetup(const SaveSetup &) = delete;
  SaveSetup &operator=(const SaveSetup &) = delete;
};

// A memory file that collects what a saver writes.
class OutputFile {
public:
  // Starts the memory file on a buffer of 65536 bytes owned by this object. initial_ is declared
  // before the handles and must live as long as the file is open.
  explicit OutputFile(const std::string &what) : initial_(size_t(1) << 16) {
    const int32_t r = HostMemFileOpen(&mem_, &file_, QFX_MEMFILE_WRITE, initial_.data(),
                                      uint32_t(initial_.size()));
    if (r != QFX_OK)
      throw Failure(what + ": cannot open a memory file for the coded data: " + ResultText(r));
  }
  // Covers the path where an exception leaves before close() was called; after close(), mem_ is
  // null and nothing happens.
  ~OutputFile() {
    if (mem_)
      HostMemFileClose(mem_, nullptr, nullptr);
  }
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  HostFile file() const { return file_; }

  // Ends the file and returns a copy of what was written. It may be called once, since it gives up
  // the handle.
  std::vector<uint8_t> close() {
    void *data = nullptr;
    uint32_t length = 0;
    HostMemFileClose(mem_, &data, &length);
    mem_ = nullptr;
    std::vector<uint8_t> out;
    if (data != nullptr)
      out.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + length);
    // The data can come back in another block than the one supplied. Such a block is released with
    // HostFree after copying, while the initial buffer belongs to its vector and must not be.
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

// Codes the whole page as one stream held in memory. `setup` and `output` must both stay alive
// through the save, because the saver pulls rows from the one and writes to the other.
std::vector<uint8_t> EncodeStream(const Page &page, int32_t format, bool lsbFirst,
                                  const std::string &what) {
  SaveSetup setup(page, format, lsbFirst);
  OutputFile output(what);
  uint32_t written = 0;
  const int32_t r = Q_SaveRawFax(&setup.request, output.file(), &setup.bitmap, 1, format, 0,
                                 reinterpret_cast<uintptr_t>(&setup.source), 0, &written,
                                 lsbFirst ? QFX_OUT_LSB_FIRST : 0u, nullptr, 0);
  // Closing comes before the check of the result, so the file is released in either case; the
  // bytes of a failed save are dropped by the throw.
  std::vector<uint8_t> out = output.close();
  if (r != QFX_OK)
    throw Failure(what + ": cannot code the page: " + ResultText(r));
  return out;
}

// Codes the page as tiles in one block of bytes. `offsets` and `byteCounts` are overwritten with
// one entry per tile, and the offsets count from the start of the returned block.
std::vector<uint8_t> EncodeTiles(const Page &page, int32_t format, bool lsbFirst,
                                 uint32_t tileWidth, uint32_t tileHeight,
                                 std::vector<uint32_t> &offsets, std::vector<uint32_t> &byteCounts,
                                 const std::string &what) {
  if (tileWidth == 0 || tileHeight == 0)
    throw Failure(what + ": tiles need a width and a height");
  // Rounds up both ways in 64 bits: a page of 1700 x 2200 in tiles of 256 x 256 needs 7 across and
  // 9 down, so 63.
  const uint64_t tiles = (uint64_t(page.width) + tileWidth - 1) / tileWidth *
                         ((uint64_t(page.height) + tileHeight - 1) / tileHeight);
  if (tiles > (uint64_t(1) << 24))
    throw Failure(what + ": " + std::to_string(tiles) + " tiles are too many");
  SaveSetup setup(page, format, lsbFirst);
  OutputFile output(what);
  // Both tables must have their final size before the directory takes their addresses, as resizing
  // them later could move the arrays.
  offsets.assign(size_t(tiles), 0);
  byteCounts.assign(size_t(tiles), 0);
  TileDirectory directory{tileWidth, tileHeight, offsets.data(), byteCounts.data(),
                          uint32_t(tiles)};
  const int32_t r = Q_SaveTiledFax(
      &setup.request, output.file(), &setup.bitmap, &directory, nullptr, 0, 1, format, 0,
      reinterpret_cast<uintptr_t>(&setup.source), 0, nullptr, lsbFirst ? QFX_OUT_LSB_FIRST : 0u);
  std::vector<uint8_t> out = output.close();
  if (r != QFX_OK)
    throw Failure(what + ": cannot code the tiles: " + ResultText(r));
  // Checks what the saver filled in before a caller relies on it. The offset is tested first, so
  // the subtraction in the second test cannot wrap.
  for (size_t i = 0; i < offsets.size(); ++i)
    if (offsets[i] > out.size() || byteCounts[i] > out.size() - offsets[i])
      throw Failure(what + ": the tile tables do not match the coded data");
  return out;
}

// Turns a UTF-8 path into UTF-16 units with a closing zero. The lead byte decides how many bytes
// are taken, and the following bytes are masked but not checked. A stray continuation byte, or a
// sequence cut off by the end of the path, goes through as a unit with the byte's own value.
std::vector<QfxWChar> WideName(const std::string &path) {
  std::vector<QfxWChar> out;
  for (size_t i = 0; i < path.size();) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0 && i + 3 < path.size()) {
      cp = (c & 0x07u) << 18 | (path[i + 1] & 0x3Fu) << 12 | (path[i + 2] & 0x3Fu) << 6 |
           (path[i + 3] & 0x3Fu);
      n = 4;
    } else if (c >= 0xE0 && i + 2 < path.size()) {
      cp = (c & 0x0Fu) << 12 | (path[i + 1] & 0x3Fu) << 6 | (path[i + 2] & 0x3Fu);
      n = 3;
    } else if (c >= 0xC0 && i + 1 < path.size()) {
      cp = (c & 0x1Fu) << 6 | (path[i + 1] & 0x3Fu);
      n = 2;
    }
    // A code point past 16 bits becomes a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
    // gives 0xD83D and 0xDE00.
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

// Makes printable text from a wide name: units from 0x80 up become '?', so a surrogate pair shows
// as two of them. It stops at a zero or after 64 units, whichever comes first, so a field of 64
// units needs no terminator.
std::string NarrowName(const QfxWChar *text) {
  std::string out;
  for (size_t i = 0; i < 64 && text[i] != 0; ++i)
    out.push_back(text[i] < 0x80 ? char(text[i]) : '?');
  return out;
}

// Asks the library what the file is, without loading rows. The result code is returned and not
// thrown, since the callers word the failure differently.
ProbeResult ProbeFaxFile(const std::string &path) {
  ProbeResult probe;
  const std::vector<QfxWChar> name = WideName(path);
  probe.info.infoFlags = QFX_INFO_PROBE_RAW;
  // A request with no stream described: the probe reports only what it finds.
  probe.request.rawParams.format = -1;
  probe.request.rawParams.width = 0;
  probe.request.rawParams.height = 0;
  InfoRequest info{name.data(), &probe.info, &probe.request};
  probe.result = fltInfo(&info);
  // `name` dies with this function, so the request must not carry its address out. LoadFaxFile
  // sets fileName again before it loads.
  probe.request.fileName = nullptr;
  return probe;
}

Page LoadFaxFile(const std::string &path, const RawOptions &raw, Report &report) {
  const std::vector<QfxWChar> name = WideName(path);
  // With no description from the user, the probe decides everything and its own request is used
  // again for the load.
  if (!raw.given()) {
    ProbeResult probe = ProbeFaxFile(path);
    if (probe.result != QFX_OK)
      throw Failure(path +
                    ": not a file qfax can read (PBM, TIFF, a fax file with a header, or a "
                    "Group 3 stream the probe finds): " +
                    ResultText(probe.result) +
                    "; for a headerless stream give --format, --width and --height");
    LoadRequest &request = probe.request;
    request.fileName = name.data();
    request.fileInfo = &probe.info;
    // A file with a header states its size in `info`; for a bare stream the probe leaves the
    // measured size in the raw parameters.
    const bool headered = probe.info.format == QFX_FORMAT_HEADERED;
    const int32_t width = headered ? probe.info.width : request.rawParams.width;
    const int32_t height = headered ? probe.info.height : request.rawParams.height;
    return LoadWith(request, width, height, probe.info.xResolution, probe.info.yResolution,
                    !headered, path, report);
  }

  // The user describes the stream; the probe may fill in a missing width or
  // height of a Group 3 stream.
  int32_t format = raw.format ? raw.format : QFX_FORMAT_G3_1D;
  int32_t width = raw.width;
  int32_t height = raw.height;
  // Has to be noted before the probe fills in the height, because LoadWith words its warning by
  // it.
  const bool measured = height == 0;
  if (width == 0 || height == 0) {
    if (format != QFX_FORMAT_G3_1D && format != QFX_FORMAT_G3_2D)
      throw Failure(path + ": give --width and --height for a stream of format " +
                    std::to_string(format) + "; only Group 3 streams can be measured");
    ProbeResult probe = ProbeFaxFile(path);
    // A file with a header is refused here too: the user described a bare stream, and a size from
    // a header would not measure one.
    if (probe.result != QFX_OK || probe.info.format == QFX_FORMAT_HEADERED)
      throw Failure(path + ": cannot measure the stream: " + ResultText(probe.result) +
                    "; give --width and --height");
    // Only the missing value is taken from the probe; a size given by the user stands.
    if (width == 0)
      width = probe.request.rawParams.width;
    if (height == 0)
      height = probe.request.rawParams.height;
  }
  // The same format and size go into both `info` and the raw parameters, so the two descriptions
  // of the stream agree.
  FileInfo info{};
  info.format = format;
  info.width = width;
  info.height = height;
  LoadRequest request{};
  request.fileName = name.data();
  request.fileInfo = &info;
  request.rawParamsGiven = 1;
  request.rawParams.format = format;
  request.rawParams.width = width;
  request.rawParams.height = height;
  request.rawParams.bitsPerPixel = 1;
  request.rawParams.dataOffset = raw.offset;
  request.rawParams.flags = QFX_RAW_ORIENT_1 | (raw.lsbFirst ? QFX_RAW_LSB_FIRST : 0u);
  // Passes 0 for both resolutions, as a bare stream states none, so the page keeps the values from
  // MakePage.
  return LoadWith(request, width, height, 0, 0, measured, path, report);
}

} // namespace qfax

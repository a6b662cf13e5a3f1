// Headerless fax streams: what the user did not say of a stream is probed
// (Group 3), tried (a Group 4 stream's width among the usual ones) or
// measured (its height, where its coded data end); the stream is decoded
// through the filter's loader, and written by the codec adapter's coder.
#include "containers.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace qfax {

namespace {

// True when the stream ends with the end-of-block code (two end-of-line
// codes, 000000000001 twice) and nothing but zero bits after it.
bool EndsWithEndOfBlock(const std::vector<uint8_t> &data, bool lsbFirst) {
  size_t end = data.size();
  while (end > 0 && data[end - 1] == 0)
    --end;
  if (end < 3)
    return false;
  uint64_t bits = 0;
  for (size_t i = end >= 8 ? end - 8 : 0; i < end; ++i) {
    uint8_t b = data[i];
    if (lsbFirst)
      ReverseBits(&b, 1);
    bits = bits << 8 | b;
  }
  while ((bits & 1) == 0)
    bits >>= 1;
  return (bits & 0xFFFFFF) == 0x001001;
}

// The number of rows of a Group 4 stream of the given width: as many as
// decode whole, which is where its coded data end (the decoder reports the
// rows it is asked for past the end as damage).  The codes that close a
// stream can decode into a few rows of their own, which are not taken.  In
// damaged data, where rows with black pixels follow the damage, the rows go
// on to the last of them.  0 when the stream gives no row.
int32_t MeasureGroup4Rows(const std::vector<uint8_t> &coded, bool lsbFirst, int32_t width,
                          const std::string &what) {
  // Rows asked for past an end-of-block code are white without a warning, so
  // the rows are counted on the data without it (whose end then warns).
  std::vector<uint8_t> data = coded;
  if (lsbFirst)
    ReverseBits(data.data(), data.size());
  lsbFirst = false;
  if (EndsWithEndOfBlock(data, false)) {
    size_t end = data.size();
    while (data[end - 1] == 0)
      --end;
    // The code's two 1 bits: its last bit, and the one 12 bits before it
    // (the last byte is not 0 after the loop above).
    const uint64_t last = uint64_t(end) * 8 - 1 - uint64_t(__builtin_ctz(data[end - 1]));
    for (uint64_t bit : {last, last - 12})
      data[bit / 8] &= uint8_t(~(0x80u >> (bit % 8)));
  }
  // A row takes at least one bit; a page no more rows than qfax takes.
  const int64_t stride = (int64_t(width) + 7) / 8;
  const int64_t bound = std::min<int64_t>({int64_t(data.size()) * 8 + 1, kMaxPageBytes / stride,
                                           int64_t(std::numeric_limits<int32_t>::max())});
  const int32_t inkEnd =
      RowsToLastInk(data.data(), data.size(), QFX_FORMAT_G4, lsbFirst, width, int32_t(bound), what);
  const auto whole = [&](int64_t rows) {
    return rows <= 0 || StreamIsWhole(data.data(), data.size(), QFX_FORMAT_G4, lsbFirst, width,
                                      int32_t(rows), what);
  };
  // The largest whole count lies in [low, high): low is whole, high is not.
  int64_t low = 0, high = inkEnd;
  if (whole(inkEnd)) {
    low = inkEnd;
    for (int64_t step = 1;; step *= 2) {
      high = std::min(low + step, bound + 1);
      if (high > bound || !whole(high))
        break;
      low = high;
    }
  }
  while (high - low > 1) {
    const int64_t mid = low + (high - low) / 2;
    (whole(mid) ? low : high) = mid;
  }
  constexpr int64_t kClosingRows = 8;
  return int32_t(inkEnd - low > kClosingRows ? inkEnd : low);
}

// The widths a Group 4 stream of unknown width is tried at, in this order:
// the fax widths, then A4 and Letter at 200, 300, 400 and 600 dpi.
constexpr int32_t kUsualWidths[] = {1728, 2048, 2432, 1216, 864,  1654, 1700,
                                    2480, 2550, 3307, 3400, 4961, 5100};

// True when coding the page again gives about as many bytes as the stream.
// At a wrong width a Group 4 stream can decode without any invalid code, but
// into rows that have lost their place, which code to a stream of a very
// different length (other encoders choose a few codes differently, so the
// bytes themselves need not agree).
bool CodesBackAlike(const Page &page, bool lsbFirst, const std::vector<uint8_t> &data) {
  const std::vector<uint8_t> again = EncodeStream(page, QFX_FORMAT_G4, lsbFirst, "the trial page");
  const size_t low = std::min(again.size(), data.size()),
               high = std::max(again.size(), data.size());
  constexpr size_t kEndSlack = 16; // end-of-block codes and padding
  return high - low <= high / 20 + kEndSlack;
}

std::string MeasuredNote(const std::string &what, const Page &page) {
  return what + ": a g4 stream of " + std::to_string(page.width) + " x " +
         std::to_string(page.height) +
         " pixels, as far as its coded data go (its height can be given)";
}

// A Group 4 stream at the first usual width at which it decodes without
// damage (over its rows as far as the data go, unless the height is given);
// a failure when there is none.  A stream of which nothing was said (no
// format, no height) must also end as a Group 4 stream does, with its
// end-of-block code.
Page TryUsualWidths(const std::string &path, const std::string &what, const RawOptions &raw,
                    bool formatGiven, Report &report) {
  const std::vector<uint8_t> data = ReadFileBytes(path, what, raw.offset);
  if (!formatGiven && raw.height == 0 && !EndsWithEndOfBlock(data, raw.lsbFirst))
    throw NoFaxData(what + ": no Group 4 end-of-block code at the end of the data");
  for (int32_t width : kUsualWidths) {
    const int32_t height =
        raw.height > 0 ? raw.height : MeasureGroup4Rows(data, raw.lsbFirst, width, what);
    if (height <= 0)
      continue;
    // The verdict first: a damaged trial need not have its damage located.
    if (!StreamIsWhole(data.data(), data.size(), QFX_FORMAT_G4, raw.lsbFirst, width, height, what))
      continue;
    Page page = MakePage(width, height, what);
    Report trial;
    DecodeStream(data.data(), data.size(), QFX_FORMAT_G4, raw.lsbFirst, page, 0, height, what,
                 trial);
    ClearPadding(page);
    if (!CodesBackAlike(page, raw.lsbFirst, data))
      continue;
    report.note(what + ": a g4 stream of " + std::to_string(width) +
                " pixels per row (the first usual width at which it decodes cleanly; "
                "another can be given)");
    if (raw.height == 0)
      report.note(MeasuredNote(what, page));
    AssumeResolution(page);
    page.inputFormat = QFX_FORMAT_G4;
    page.inputLsbFirst = raw.lsbFirst;
    return page;
  }
  throw NoFaxData(what +
                      ": the g4 stream decodes cleanly at none of the usual widths; give its width",
                  0, "width");
}

// A Group 4 stream of the given width whose height is where its data end.
// A stream whose format was not given must decode cleanly to be taken.
Page MeasureAndLoad(const std::string &path, const std::string &what, const RawOptions &raw,
                    bool formatGiven, Report &report) {
  const std::vector<uint8_t> data = ReadFileBytes(path, what, raw.offset);
  if (!formatGiven && !EndsWithEndOfBlock(data, raw.lsbFirst))
    throw NoFaxData(what + ": no Group 4 end-of-block code at the end of the data");
  const int32_t height = MeasureGroup4Rows(data, raw.lsbFirst, raw.width, what);
  if (height <= 0)
    throw NoFaxData(what + ": the g4 stream gives no rows at " + std::to_string(raw.width) +
                    " pixels per row");
  Page page = MakePage(raw.width, height, what);
  Report decoded;
  DecodeStream(data.data(), data.size(), QFX_FORMAT_G4, raw.lsbFirst, page, 0, height, what,
               decoded);
  ClearPadding(page);
  if (!formatGiven && (!decoded.warnings.empty() || !CodesBackAlike(page, raw.lsbFirst, data)))
    throw NoFaxData(what + ": not a g4 stream of " + std::to_string(raw.width) + " pixels per row");
  report.note(MeasuredNote(what, page));
  for (std::string &w : decoded.warnings)
    report.warn(std::move(w));
  report.damagedRows.insert(report.damagedRows.end(), decoded.damagedRows.begin(),
                            decoded.damagedRows.end());
  AssumeResolution(page);
  page.inputFormat = QFX_FORMAT_G4;
  page.inputLsbFirst = raw.lsbFirst;
  return page;
}

} // namespace

Page LoadHeaderlessStream(const std::string &path, const std::string &what, const RawOptions &raw,
                          const ProbeResult *probe, Report &report) {
  const std::vector<QfxWChar> name = WideName(path);
  int32_t format = raw.format;
  int32_t width = raw.width;
  int32_t height = raw.height;
  uint32_t offset = raw.offset;
  bool lsbFirst = raw.lsbFirst;
  bool measured = false;
  if (probe != nullptr) {
    const bool found = probe->result == QFX_OK && (probe->info.format == QFX_FORMAT_G3_1D ||
                                                   probe->info.format == QFX_FORMAT_G3_2D);
    if (found && (format == 0 || format == probe->info.format ||
                  (format == QFX_FORMAT_G3_1D || format == QFX_FORMAT_G3_2D))) {
      const RawFaxParams &p = probe->request.rawParams;
      if (format == 0)
        format = p.format;
      if (width == 0)
        width = p.width;
      if (height == 0) {
        height = p.height;
        measured = true;
      }
      if (offset == 0)
        offset = p.dataOffset;
      if (!raw.lsbFirst)
        lsbFirst = (p.flags & QFX_RAW_LSB_FIRST) != 0;
    } else if (format == QFX_FORMAT_G3_1D || format == QFX_FORMAT_G3_2D) {
      throw Failure(what + ": cannot measure the " + FormatName(format) +
                        " stream: the probe finds no rows in it; give its width and height",
                    0, "width");
    } else if (format == 0) {
      // Neither headered nor Group 3: Group 4 is left, taken only where it
      // decodes cleanly.
      format = QFX_FORMAT_G4;
    }
  }
  const bool formatGiven = raw.format != 0;
  if (height == 0 && format != QFX_FORMAT_G4)
    throw Failure(what + ": give its height for a " + FormatName(format) +
                      " stream; only Group 3 and Group 4 streams can be measured",
                  0, "height");
  RawOptions tried = raw;
  tried.format = format;
  tried.height = height;
  tried.offset = offset;
  tried.lsbFirst = lsbFirst;
  if (width == 0) {
    if (format != QFX_FORMAT_G4)
      throw Failure(what + ": give its width for a " + FormatName(format) + " stream", 0, "width");
    return TryUsualWidths(path, what, tried, formatGiven, report);
  }
  if (height == 0)
    return MeasureAndLoad(path, what, tried, formatGiven, report);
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
  request.rawParams.dataOffset = offset;
  request.rawParams.flags = QFX_RAW_ORIENT_1 | (lsbFirst ? QFX_RAW_LSB_FIRST : 0u);
  Page page = LoadWith(request, path, width, height, 0, 0, measured, what, report);
  AssumeResolution(page);
  page.inputFormat = format;
  page.inputLsbFirst = lsbFirst;
  return page;
}

namespace {

std::string BitOrderLine(bool lsbFirst) {
  return std::string("bit order:    ") +
         (lsbFirst ? "least significant bit first" : "most significant bit first");
}

} // namespace

std::vector<std::string> DescribeProbedStream(const ProbeResult &probe) {
  const FileInfo &info = probe.info;
  const RawFaxParams &p = probe.request.rawParams;
  return {"kind:         headerless fax stream, found by the probe",
          "coding:       " + FormatName(info.format) +
              (info.format == QFX_FORMAT_G3_2D ? " (Group 3, two-dimensional)"
               : info.format == QFX_FORMAT_G4  ? " (Group 4)"
                                               : " (Group 3, one-dimensional)"),
          "size:         " + std::to_string(info.width) + " x " + std::to_string(info.height) +
              " pixels (measured)",
          "resolution:   not recorded (a stream has none)",
          "data offset:  " + std::to_string(p.dataOffset) + " bytes",
          BitOrderLine((p.flags & QFX_RAW_LSB_FIRST) != 0)};
}

std::vector<std::string> DescribeStream(const Page &page, const RawOptions &raw) {
  return {std::string("kind:         headerless fax stream") +
              (raw.format != 0 ? ", as --format describes it" : ", found as Group 4"),
          "coding:       " + FormatName(page.inputFormat),
          "size:         " + std::to_string(page.width) + " x " + std::to_string(page.height) +
              " pixels (" + (raw.width && raw.height ? "as given" : "measured") + ")",
          "resolution:   not recorded (a stream has none)",
          "data offset:  " + std::to_string(raw.offset) + " bytes",
          BitOrderLine(page.inputLsbFirst || raw.lsbFirst)};
}

std::unique_ptr<PageSink> CreateRawSink(const std::string &path, const WriteOptions &options) {
  if (options.coding == Coding::None)
    throw Failure(path + ": a headerless stream needs a compression other than none");
  return CreateOnePageSink(path, "headerless stream", [options, path](const Page &page) {
    return EncodeStream(page, FormatCode(options.coding), options.lsbFirst, path);
  });
}

} // namespace qfax

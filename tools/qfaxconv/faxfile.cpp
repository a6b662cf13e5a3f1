// Fax files: with a header (20 bytes of description, coded data from byte
// 512) or headerless streams, both read through the filter's loader, which
// tells them apart; what is not given of a headerless stream is probed,
// measured or tried.  Both are written by the codec adapter's coder.
#include "containers.h"
#include "io.h"

#include <algorithm>
#include <cstring>

namespace qfax {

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
  probe.request.fileName = nullptr;
  return probe;
}

namespace {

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
  const std::vector<uint8_t> data = ReadStreamBytes(path, what, raw.offset);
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
  const std::vector<uint8_t> data = ReadStreamBytes(path, what, raw.offset);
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

Page LoadFaxFile(const std::string &path, const RawOptions &raw, Report &report) {
  return LoadFaxFile(path, path, raw, report);
}

Page LoadFaxFile(const std::string &path, const std::string &what, const RawOptions &raw,
                 Report &report) {
  const std::vector<QfxWChar> name = WideName(path);
  int32_t format = raw.format;
  int32_t width = raw.width;
  int32_t height = raw.height;
  uint32_t offset = raw.offset;
  bool lsbFirst = raw.lsbFirst;
  bool measured = false;
  if (format == 0 ||
      ((format == QFX_FORMAT_G3_1D || format == QFX_FORMAT_G3_2D) && (width == 0 || height == 0))) {
    // The probe finds what the user did not say: a header, or a Group 3
    // stream's format, width, height, offset and bit order.
    ProbeResult probe = ProbeFaxFile(path);
    if (probe.result == QFX_OK && probe.info.format == QFX_FORMAT_HEADERED) {
      if (raw.given())
        report.note(what + ": a fax file with a header, which describes the page itself; "
                           "the stream options are not used");
      LoadRequest &request = probe.request;
      request.fileName = name.data();
      request.fileInfo = &probe.info;
      Page page =
          LoadWith(request, path, probe.info.width, probe.info.height, 0, 0, false, what, report);
      if (probe.info.xResolution > 0 && probe.info.yResolution > 0)
        SetDpi(page, probe.info.xResolution, probe.info.yResolution);
      else
        AssumeResolution(page);
      return page;
    }
    const bool found = probe.result == QFX_OK && (probe.info.format == QFX_FORMAT_G3_1D ||
                                                  probe.info.format == QFX_FORMAT_G3_2D);
    if (found && (format == 0 || format == probe.info.format ||
                  (format == QFX_FORMAT_G3_1D || format == QFX_FORMAT_G3_2D))) {
      const RawFaxParams &p = probe.request.rawParams;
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

Page LoadStreamInput(const Input &in, const std::string &path, const RawOptions &raw,
                     Report &report) {
  try {
    return LoadFaxFile(path, in.name, raw, report);
  } catch (const NoFaxData &) {
    if (raw.format != 0)
      throw;
    throw ForeignFile(in);
  }
}

namespace {

// A headered fax file or headerless stream: one page through the filter.
class FaxSource : public PageSource {
public:
  FaxSource(const Input &input, const RawOptions &raw) : input_(input), raw_(raw) {}
  int64_t pageCount() const override { return 1; }
  bool next(Page &page, Report &report) override {
    if (done_)
      return false;
    done_ = true;
    std::unique_ptr<TempCopy> copy;
    if (input_.path.empty())
      copy = std::make_unique<TempCopy>(input_.bytes.data(), input_.bytes.size());
    page = LoadStreamInput(input_, copy ? copy->path() : input_.path, raw_, report);
    page.damaged = !report.warnings.empty();
    return true;
  }

private:
  const Input &input_;
  const RawOptions raw_;
  bool done_ = false;
};

} // namespace

std::unique_ptr<PageSource> OpenFaxSource(const Input &input, const RawOptions &raw) {
  return std::make_unique<FaxSource>(input, raw);
}

namespace {
constexpr size_t kHeaderSize = 512;
constexpr uint8_t kCodingGroup3 = 2;
constexpr uint8_t kCodingGroup4 = 3;

void Put16(std::vector<uint8_t> &d, size_t at, uint32_t v) {
  d[at] = uint8_t(v);
  d[at + 1] = uint8_t(v >> 8);
}
} // namespace

std::vector<uint8_t> WriteHeaderedFax(const Page &page, Coding coding, bool lsbFirst) {
  if (coding != Coding::G3 && coding != Coding::G4)
    throw Failure(std::string("a fax file with a header holds g3 or g4 data, not ") +
                  CodingName(coding));
  if (page.width > 0xFFFF || page.height > 0xFFFF)
    throw Failure("a fax file with a header holds pages up to 65535 x 65535 pixels; this page is " +
                  std::to_string(page.width) + " x " + std::to_string(page.height));
  std::vector<uint8_t> out(kHeaderSize, 0);
  out[0] = 0xDC;
  out[1] = 0xDC;
  Put16(out, 6, uint32_t(page.height));
  Put16(out, 8, uint32_t(page.width));
  out[12] = coding == Coding::G3 ? kCodingGroup3 : kCodingGroup4;
  out[13] = lsbFirst ? 0 : 1;
  Put16(out, 16, uint32_t(std::min(page.yDpi, 0xFFFF)));
  Put16(out, 18, uint32_t(std::min(page.xDpi, 0xFFFF)));
  const std::vector<uint8_t> data = EncodeStream(page, FormatCode(coding), lsbFirst, "the page");
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::unique_ptr<PageSink> CreateFaxSink(const std::string &path, const WriteOptions &options) {
  if (options.coding != Coding::G3 && options.coding != Coding::G4)
    throw Failure(std::string("a fax file with a header holds g3 or g4 data, not ") +
                  CodingName(options.coding));
  return CreateOnePageSink(path, "fax file", [options](const Page &page) {
    return WriteHeaderedFax(page, options.coding, options.lsbFirst);
  });
}

std::unique_ptr<PageSink> CreateRawSink(const std::string &path, const WriteOptions &options) {
  if (options.coding == Coding::None)
    throw Failure(path + ": a headerless stream needs a compression other than none");
  return CreateOnePageSink(path, "headerless stream", [options, path](const Page &page) {
    return EncodeStream(page, FormatCode(options.coding), options.lsbFirst, path);
  });
}

} // namespace qfax

// Fax files with a header (20 bytes of description, coded data from byte
// 512), read through the filter's loader, whose probe also tells a file
// without a header (a headerless stream, stream.cpp) from them; written by
// the codec adapter's coder behind the header.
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

Page LoadFaxFile(const std::string &path, const std::string &what, const RawOptions &raw,
                 Report &report) {
  // The probe finds what the user did not say: a header, or a Group 3
  // stream's format, width, height, offset and bit order.
  if (raw.format != 0 && !((raw.format == QFX_FORMAT_G3_1D || raw.format == QFX_FORMAT_G3_2D) &&
                           (raw.width == 0 || raw.height == 0)))
    return LoadHeaderlessStream(path, what, raw, nullptr, report);
  const std::vector<QfxWChar> name = WideName(path);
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
  return LoadHeaderlessStream(path, what, raw, &probe, report);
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

// What a fax file with a header holds, as the probe and its first bytes say.
std::vector<std::string> HeaderedLines(const ProbeResult &probe, const Input &in) {
  const FileInfo &info = probe.info;
  const std::vector<uint8_t> &h = in.head;
  std::vector<std::string> lines{"kind:         fax file with a header; coded data from byte 512"};
  if (h.size() >= 14) {
    lines.push_back(std::string("coding:       ") +
                    (h[12] == 2 ? "g3 (Group 3, one-dimensional)" : "g4 (Group 4)"));
    lines.push_back(std::string("bit order:    ") +
                    (h[13] == 0 ? "least significant bit first" : "most significant bit first"));
  }
  lines.push_back("size:         " + std::to_string(info.width) + " x " +
                  std::to_string(info.height) + " pixels");
  if (info.xResolution > 0 && info.yResolution > 0)
    lines.push_back("resolution:   " + std::to_string(info.xResolution) + " x " +
                    std::to_string(info.yResolution) + " dpi");
  else
    lines.push_back("resolution:   not recorded");
  return lines;
}

} // namespace

std::vector<std::string> DescribeFaxFile(const Input &in, const RawOptions &raw, Report &report) {
  std::unique_ptr<TempCopy> copy;
  if (in.path.empty())
    copy = std::make_unique<TempCopy>(in.bytes.data(), in.bytes.size());
  if (in.size == 0)
    throw ForeignFile(in);
  const std::string &path = copy ? copy->path() : in.path;
  const ProbeResult probe = ProbeFaxFile(path);
  if (probe.result == QFX_OK && !raw.given())
    return probe.info.format == QFX_FORMAT_HEADERED ? HeaderedLines(probe, in)
                                                    : DescribeProbedStream(probe);
  // A stream the user described, or one the probe does not find: read it as
  // a conversion would.
  const Page page = LoadStreamInput(in, path, raw, report);
  return DescribeStream(page, raw);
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

} // namespace qfax

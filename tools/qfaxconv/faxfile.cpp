// The fax file with a header: 20 bytes of description, coded data from byte 512.
#include "containers.h"

namespace qfax {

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

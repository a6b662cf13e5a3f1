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

} // namespace qfax

namespace qfax {

namespace {

// A container that holds one page: the page is coded when put and written at
// finish.
class OnePageSink : public PageSink {
public:
  OnePageSink(const std::string &path, const WriteOptions &options, bool headered)
      : path_(path), options_(options), headered_(headered) {
    if (headered && options.coding != Coding::G3 && options.coding != Coding::G4)
      throw Failure(std::string("a fax file with a header holds g3 or g4 data, not ") +
                    CodingName(options.coding));
    if (!headered && options.coding == Coding::None)
      throw Failure(path + ": a headerless stream needs a compression other than none");
  }
  void put(const Page &page) override {
    if (pages_++ > 0)
      throw Failure(path_ + ": a " + (headered_ ? "fax file" : "headerless stream") +
                    " holds one page and the input has more; choose one with --page or --pages");
    data_ = headered_ ? WriteHeaderedFax(page, options_.coding, options_.lsbFirst)
                      : EncodeStream(page, FormatCode(options_.coding), options_.lsbFirst, path_);
  }
  void finish() override {
    if (pages_ == 0)
      throw Failure("no page to write");
    WriteWholeFile(path_, data_);
  }

private:
  std::string path_;
  WriteOptions options_;
  bool headered_;
  int64_t pages_ = 0;
  std::vector<uint8_t> data_;
};

} // namespace

std::unique_ptr<PageSink> CreateFaxSink(const std::string &path, const WriteOptions &options) {
  return std::make_unique<OnePageSink>(path, options, true);
}

std::unique_ptr<PageSink> CreateRawSink(const std::string &path, const WriteOptions &options) {
  return std::make_unique<OnePageSink>(path, options, false);
}

} // namespace qfax

// The fax images of a PDF that the PDF library cannot open, found among its
// objects in file order.
#include "pdf_internal.h"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>

#include <cmath>
#include <cstdlib>

namespace qfax::pdf {

namespace {

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Finds "N G obj" at `at` (the position of "obj"); the object number and
// generation, or false.
bool ObjectHeader(const std::vector<uint8_t> &b, size_t at, int &number, int &generation) {
  if (at + 3 < b.size() && !IsPdfDelimiter(b[at + 3]))
    return false;
  size_t i = at;
  auto back = [&](bool digits) {
    const size_t end = i;
    while (i > 0 && (digits ? IsDigit(b[i - 1]) : IsPdfSpace(b[i - 1])))
      --i;
    return i < end;
  };
  if (!back(false))
    return false;
  const size_t genEnd = i;
  if (!back(true))
    return false;
  const size_t genStart = i;
  if (!back(false))
    return false;
  const size_t numEnd = i;
  if (!back(true) || (i > 0 && !IsPdfDelimiter(b[i - 1])) || numEnd - i > 9 ||
      genEnd - genStart > 5)
    return false;
  number = std::atoi(std::string(b.begin() + long(i), b.begin() + long(numEnd)).c_str());
  generation = std::atoi(std::string(b.begin() + long(genStart), b.begin() + long(genEnd)).c_str());
  return number > 0;
}

} // namespace

// Parses the objects of a damaged file one by one with the PDF library's own
// parser, in file order, into `scratch`, and returns its fax images.  A
// stream cut by the end of the file is the last object read.
std::vector<FoundImage> FindImages(const std::vector<uint8_t> &bytes, QPDF &scratch) {
  static const char kObj[] = "obj", kEnd[] = "endstream";
  auto find = [&](const char *what, size_t from) {
    const size_t n = std::strlen(what);
    if (from >= bytes.size())
      return bytes.size();
    auto it = std::search(bytes.begin() + long(from), bytes.end(), what, what + n);
    return size_t(it - bytes.begin());
  };
  struct Stream {
    int number;
    Handle dict;
    size_t offset, size;
    bool cut;
  };
  std::vector<Stream> streams;
  std::vector<Handle> pages;
  // Each object is parsed within the bytes up to the next "endobj" (a
  // stream's dictionary ends before its data), and the search goes on after
  // what was parsed, or after that "endobj" where parsing failed: every
  // byte is parsed about once, however the file is made.
  size_t endobj = 0;
  size_t at = find(kObj, 0);
  while (at < bytes.size()) {
    int number = 0, generation = 0;
    if (!ObjectHeader(bytes, at, number, generation)) {
      at = find(kObj, at + 3);
      continue;
    }
    if (endobj <= at)
      endobj = find("endobj", at);
    const size_t from = at + 3;
    Buffer view(const_cast<unsigned char *>(bytes.data()) + from, endobj - from);
    auto input = std::make_shared<BufferInputSource>("damaged file", &view);
    Handle object;
    bool stream = false;
    try {
      QPDFTokenizer tokenizer;
      bool empty = false;
      object = Handle::parse(input, "object " + std::to_string(number), tokenizer, empty, nullptr,
                             &scratch);
      stream = object.isDictionary() &&
               tokenizer.readToken(input, "damaged file", true).isWord("stream");
      // A stream's dictionary stands for the stream, so that references
      // to it can be told from references to nothing.
      if (!empty && !object.isIndirect())
        scratch.replaceObject(number, generation, object);
      if (!stream && object.isDictionary() && object.getKey("/Type").isNameAndEquals("/Page"))
        pages.push_back(object);
    } catch (const std::exception &) {
      at = find(kObj, endobj);
      continue;
    }
    size_t start = from + size_t(input->tell());
    if (!stream) {
      at = find(kObj, start);
      continue;
    }
    if (start < bytes.size() && bytes[start] == '\r')
      ++start;
    if (start < bytes.size() && bytes[start] == '\n')
      ++start;
    // The stated length where "endstream" follows it, else the next "endstream".
    auto endsAt = [&](size_t end) {
      size_t i = end;
      while (i < bytes.size() && i < end + 4 && IsPdfSpace(bytes[i]))
        ++i;
      return bytes.size() - i >= std::strlen(kEnd) &&
             std::memcmp(bytes.data() + i, kEnd, std::strlen(kEnd)) == 0;
    };
    size_t end = bytes.size();
    Handle len = object.getKey("/Length");
    if (len.isInteger() && !len.isIndirect() && len.getIntValue() >= 0 &&
        uint64_t(len.getIntValue()) <= bytes.size() - start &&
        endsAt(start + size_t(len.getIntValue()))) {
      end = start + size_t(len.getIntValue());
    } else {
      end = find(kEnd, start);
      while (end < bytes.size() && end > start &&
             (bytes[end - 1] == '\n' || bytes[end - 1] == '\r'))
        --end;
    }
    const bool cut = end == bytes.size();
    streams.push_back(Stream{number, object, start, end - start, cut});
    if (cut)
      break;
    at = find(kObj, end);
  }
  // The page sizes, now that every object found can be looked up.
  std::map<int, std::pair<double, double>> boxes;
  for (Handle &page : pages) {
    try {
      Handle media = page.getKey("/MediaBox");
      if (!media.isRectangle())
        continue;
      const Handle::Rectangle r = media.getArrayAsRectangle();
      const std::pair<double, double> box(std::fabs(r.urx - r.llx), std::fabs(r.ury - r.lly));
      Handle xobjects = page.getKey("/Resources").getKey("/XObject");
      if (!xobjects.isDictionary())
        continue;
      for (const std::string &key : xobjects.getKeys())
        if (Handle x = xobjects.getKey(key); x.isIndirect())
          boxes[x.getObjectID()] = box;
    } catch (const std::exception &) {
    }
  }
  std::vector<FoundImage> found;
  for (Stream &st : streams) {
    try {
      if (!st.dict.getKey("/Subtype").isNameAndEquals("/Image"))
        continue;
      const Filters filters = FiltersOf(st.dict);
      if (filters.names.empty() || !IsFaxFilter(filters.names.back()))
        continue;
      FoundImage im{st.dict, st.offset, st.size, st.cut, 0, 0};
      if (auto box = boxes.find(st.number); box != boxes.end())
        std::tie(im.widthPt, im.heightPt) = box->second;
      found.push_back(im);
    } catch (const std::exception &) {
    }
  }
  return found;
}

} // namespace qfax::pdf

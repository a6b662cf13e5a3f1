// The PDF library's pointer holder is std::shared_ptr throughout.
#define POINTERHOLDER_TRANSITION 4

#include "pdf.h"

#include "container_module.h"
#include "containers.h"
#include "io.h"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFWriter.hh>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace qfax {

namespace {

using Handle = QPDFObjectHandle;

// Largest stream that the filters ahead of the fax decoding may produce.
constexpr size_t kMaxCodedBytes = size_t(512) << 20;

// Runs f and turns the exceptions of the PDF library into a Failure about `what`.
template <typename F>
auto Guarded(const std::string &what, F &&f, const char *problem = "unreadable PDF")
    -> decltype(f()) {
  try {
    return f();
  } catch (const Failure &) {
    throw;
  } catch (const std::bad_alloc &) {
    throw;
  } catch (const QPDFExc &e) {
    throw Failure(what + ": " + problem + ": " + e.getMessageDetail());
  } catch (const std::exception &e) {
    throw Failure(what + ": " + problem + ": " + e.what());
  }
}

int32_t IntOr(Handle h, int32_t fallback) {
  int value = 0;
  if (h.isInteger() && h.getValueAsInt(value))
    return value;
  if (h.isReal()) {
    const double d = h.getNumericValue();
    if (std::isfinite(d) && d >= -2147483648.0 && d <= 2147483647.0)
      return int32_t(d);
  }
  return fallback;
}

bool BoolOr(Handle h, bool fallback) {
  bool value = false;
  return h.getValueAsBool(value) ? value : fallback;
}

std::string NameOf(Handle h) {
  std::string name;
  return h.getValueAsName(name) ? name : std::string();
}

// Thrown by a pipeline that has taken all it wants: the PDF library stops
// decoding the stream there.
struct Enough : std::exception {
  const char *what() const noexcept override { return "enough data"; }
};

// Collects what a stream decodes to, up to `limit` bytes; past it the decoding
// stops and `cut` tells.  Streams that inflate far beyond their size cost no
// more than the limit.
class BoundedSink : public Pipeline {
public:
  BoundedSink(std::vector<uint8_t> &out, size_t limit)
      : Pipeline("stream data", nullptr), out_(out), limit_(limit) {}
  void write(unsigned char const *data, size_t len) override {
    const size_t room = limit_ - out_.size();
    out_.insert(out_.end(), data, data + std::min(len, room));
    if (len > room) {
      cut = stopped = true;
      throw Enough();
    }
  }
  void finish() override {}
  bool cut = false, stopped = false;

private:
  std::vector<uint8_t> &out_;
  size_t limit_;
};

// Fills a page's rows with the samples a stream decodes to (turned round when
// `invert`) and stops the decoding when they are full.
class FillSink : public Pipeline {
public:
  FillSink(std::vector<uint8_t> &bits, bool invert)
      : Pipeline("image samples", nullptr), bits_(bits), invert_(invert) {}
  void write(unsigned char const *data, size_t len) override {
    const size_t n = std::min(len, bits_.size() - filled);
    uint8_t *to = bits_.data() + filled;
    for (size_t i = 0; i < n; ++i)
      to[i] = invert_ ? uint8_t(~data[i]) : data[i];
    filled += n;
    if (filled == bits_.size()) {
      stopped = true;
      throw Enough();
    }
  }
  void finish() override {}
  size_t filled = 0;
  bool stopped = false; // the rows are full

private:
  std::vector<uint8_t> &bits_;
  bool invert_;
};

// Decodes a stream through `sink`; false when its filters failed (not when
// the sink stopped the decoding).
template <typename Sink>
bool PipeStream(Handle stream, Sink &sink, qpdf_stream_decode_level_e level) {
  try {
    return stream.pipeStreamData(&sink, 0, level, true) || sink.stopped;
  } catch (const Enough &) {
    return true;
  }
}

// A filter chain as a list of names with a parameter dictionary (or null) for each.
struct Filters {
  std::vector<std::string> names;
  std::vector<Handle> parms;
  bool valid = true;
};

Filters FiltersOf(Handle dict) {
  Filters f;
  Handle filter = dict.getKey("/Filter");
  Handle parms = dict.getKey("/DecodeParms");
  if (parms.isNull())
    parms = dict.getKey("/DP");
  if (filter.isNull())
    filter = dict.getKey("/F");
  if (filter.isName()) {
    f.names.push_back(NameOf(filter));
    f.parms.push_back(parms.isArray() ? parms.getArrayItem(0) : parms);
  } else if (filter.isArray()) {
    const int n = filter.getArrayNItems();
    for (int i = 0; i < n; ++i) {
      Handle item = filter.getArrayItem(i);
      if (!item.isName())
        f.valid = false;
      f.names.push_back(NameOf(item));
      f.parms.push_back(parms.isArray() ? parms.getArrayItem(i) : Handle::newNull());
    }
  } else if (!filter.isNull()) {
    f.valid = false;
  }
  return f;
}

bool IsFaxFilter(const std::string &name) { return name == "/CCITTFaxDecode" || name == "/CCF"; }

// Filters that the PDF library undoes by itself.
bool IsPlainFilter(const std::string &name) {
  static const char *const kNames[] = {"/FlateDecode",     "/Fl", "/LZWDecode",      "/LZW",
                                       "/RunLengthDecode", "/RL", "/ASCIIHexDecode", "/AHx",
                                       "/ASCII85Decode",   "/A85"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Whether a /Decode array turns the samples round.
bool DecodeFlipped(Handle dict) {
  Handle decode = dict.getKey("/Decode");
  return decode.isArray() && decode.getArrayNItems() >= 2 && decode.getArrayItem(0).isNumber() &&
         decode.getArrayItem(1).isNumber() &&
         decode.getArrayItem(0).getNumericValue() > decode.getArrayItem(1).getNumericValue();
}

std::string FilterText(const Filters &f) {
  std::string out;
  for (const std::string &n : f.names)
    out += (out.empty() ? "" : " ") + (n.size() > 1 ? n.substr(1) : n);
  return out.empty() ? "no filter" : out;
}

// Whether sample value 0 is the dark end of the colour space.  Subtractive
// spaces and palettes whose first entry is the lighter one say no.
bool ZeroIsDark(Handle cs) {
  if (cs.isArray() && cs.getArrayNItems() > 0) {
    const std::string family = NameOf(cs.getArrayItem(0));
    if ((family == "/Indexed" || family == "/I") && cs.getArrayNItems() >= 4) {
      Handle base = cs.getArrayItem(1);
      Handle lookup = cs.getArrayItem(3);
      std::string table;
      if (lookup.isString())
        table = lookup.getStringValue();
      else if (lookup.isStream()) {
        // Two entries are all that is compared; a table holds at most 256.
        std::vector<uint8_t> bytes;
        BoundedSink sink(bytes, 1024);
        if (PipeStream(lookup, sink, qpdf_dl_generalized))
          table.assign(bytes.begin(), bytes.end());
      }
      const std::string baseName =
          NameOf(base.isArray() && base.getArrayNItems() > 0 ? base.getArrayItem(0) : base);
      const size_t n = baseName == "/DeviceRGB" || baseName == "/RGB" || baseName == "/CalRGB" ? 3
                       : baseName == "/DeviceCMYK" || baseName == "/CMYK"                      ? 4
                                                                                               : 1;
      if (table.size() < 2 * n)
        return true;
      auto light = [&](size_t entry) {
        int sum = 0;
        for (size_t i = 0; i < n; ++i)
          sum += static_cast<unsigned char>(table[entry * n + i]);
        return n == 4 ? -sum : sum;
      };
      return light(0) <= light(1);
    }
    if (family == "/ICCBased" && cs.getArrayNItems() > 1) {
      Handle stream = cs.getArrayItem(1);
      if (stream.isStream() && IntOr(stream.getDict().getKey("/N"), 1) == 4)
        return false;
      return true;
    }
    return family != "/DeviceCMYK" && family != "/CMYK" && family != "/Separation" &&
           family != "/DeviceN";
  }
  const std::string name = NameOf(cs);
  return name != "/DeviceCMYK" && name != "/CMYK";
}

// The codec's layout for decode parameters K, EndOfLine and
// EncodedByteAlign.  Rows with end-of-line codes may have fill before them,
// so the alignment does not matter there; without them, K > 0 rows start
// with their tag bit, and with EncodedByteAlign every row (its tag bit
// first) starts on a byte boundary.
void ChooseFormat(PdfFaxImage &image) {
  if (image.k < 0) {
    image.format = image.byteAlign ? QFX_FORMAT_G4_ALIGNED : QFX_FORMAT_G4;
    image.codingName = "g4";
  } else if (image.k > 0) {
    image.format = image.endOfLine   ? QFX_FORMAT_G3_2D
                   : image.byteAlign ? QFX_FORMAT_G3_2D_ALIGNED
                                     : QFX_FORMAT_G3_2D_TAGGED;
    image.codingName = "g3-2d";
  } else if (!image.endOfLine) {
    image.format = image.byteAlign ? QFX_FORMAT_G3_ALIGNED : QFX_FORMAT_G3_PACKED;
    image.codingName = image.byteAlign ? "mh" : "g3";
  } else {
    image.format = QFX_FORMAT_G3_1D;
    image.codingName = "g3";
  }
}

// The layout with end-of-line codes for one without them: data that say
// they have none may still carry them, which the first code of the stream
// tells.
int32_t WithEolCodes(int32_t format) {
  switch (format) {
  case QFX_FORMAT_G3_ALIGNED:
  case QFX_FORMAT_G3_PACKED:
    return QFX_FORMAT_G3_1D;
  case QFX_FORMAT_G3_2D_TAGGED:
  case QFX_FORMAT_G3_2D_ALIGNED:
    return QFX_FORMAT_G3_2D;
  default:
    return format;
  }
}

bool StartsWithEol(const std::vector<uint8_t> &data) {
  uint32_t zeros = 0;
  for (size_t i = 0; i < data.size() && i < 64; ++i)
    for (int bit = 7; bit >= 0; --bit) {
      if (data[i] >> bit & 1)
        return zeros >= 11;
      ++zeros;
    }
  return false;
}

// Whether every end-of-line code that starts a row ends on a byte boundary,
// as fill bits before each make it (TIFF's fill-bits option says so).  A
// code ends at the first 1 bit after 11 or more 0 bits, which nothing else
// in Group 3 rows gives; a code right after another (after its tag bit in
// two-dimensional rows) starts no row but ends the page, and some coders
// write those closing codes without fill.  Eight bytes at a time are passed
// over where they hold no such run of 0 bits.
bool EolsEndOnBytes(const std::vector<uint8_t> &data) {
  uint64_t zeros = 0, at = 0; // the 0 bits before the byte, and its first bit's index
  uint64_t lastEol = 0;       // the last code's 1 bit (0: none yet)
  size_t i = 0;
  for (; i < data.size(); ++i) {
    if (i % 8 == 0 && i + 8 <= data.size()) {
      uint64_t w;
      std::memcpy(&w, data.data() + i, 8);
      w = __builtin_bswap64(w); // the first byte's bits highest
      // Bit j of `run` is set where the 11 bits from j up are all 0.
      const uint64_t z = ~w, two = z & z >> 1, four = two & two >> 2;
      const uint64_t run = four & four >> 4 & two >> 8 & z >> 10 & (~uint64_t(0) >> 10);
      if (w != 0 && run == 0 && zeros + uint64_t(__builtin_clzll(w)) < 11) {
        zeros = uint64_t(__builtin_ctzll(w));
        at += 64;
        i += 7;
        continue;
      }
    }
    const uint8_t b = data[i];
    if (b == 0) {
      zeros += 8;
      at += 8;
      continue;
    }
    const uint32_t lead = uint32_t(__builtin_clz(b)) - 24;
    if (zeros + lead >= 11) {
      const uint64_t one = at + lead, start = one - zeros - lead;
      const bool closing = lastEol != 0 && start <= lastEol + 2;
      if (b != 1 && !closing)
        return false;
      lastEol = one;
    }
    zeros = uint32_t(__builtin_ctz(b));
    at += 8;
  }
  return true;
}

struct PageBox {
  double width = 0, height = 0; // in inches
};

PageBox BoxOf(QPDFPageObjectHelper &page) {
  PageBox box;
  Handle media = page.getMediaBox();
  if (!media.isRectangle())
    return box;
  const Handle::Rectangle r = media.getArrayAsRectangle();
  double unit = 1;
  Handle userUnit = page.getObjectHandle().getKey("/UserUnit");
  if (userUnit.isNumber() && userUnit.getNumericValue() > 0)
    unit = userUnit.getNumericValue();
  // In default user space, where the image is drawn: /Rotate turns the page
  // only when it is shown.
  box.width = std::fabs(r.urx - r.llx) * unit / 72;
  box.height = std::fabs(r.ury - r.lly) * unit / 72;
  return box;
}

int32_t DpiFor(int32_t pixels, double inches) {
  if (!(inches > 0) || pixels <= 0)
    return 0;
  const double dpi = std::round(pixels / inches);
  return dpi >= 1 && dpi <= 65535 ? int32_t(dpi) : 0;
}

// The most coded bytes a page of columns x rows can take: no coding spends
// more than a byte on a pixel; beyond that the stream is not an image.
size_t CodedLimit(int64_t columns, int64_t rows) {
  const uint64_t most =
      uint64_t(std::max<int64_t>(columns, 1)) * uint64_t(std::max<int64_t>(rows, 1));
  return size_t(std::min<uint64_t>(most + (uint64_t(1) << 20), kMaxCodedBytes));
}

// The most of a page's content that is read (for inline images, the order of
// the images drawn, and whether the page is blank).
constexpr size_t kMaxContentBytes = size_t(16) << 20;

// A page's content streams, decoded and joined, up to kMaxContentBytes.
struct PageContent {
  std::vector<uint8_t> bytes;
  bool whole = true; // false when the content was longer than the limit or unreadable
};

PageContent ReadContent(QPDFPageObjectHelper &page) {
  PageContent content;
  Handle contents = page.getObjectHandle().getKey("/Contents");
  std::vector<Handle> streams;
  if (contents.isStream())
    streams.push_back(contents);
  else if (contents.isArray())
    for (int i = 0; i < contents.getArrayNItems(); ++i)
      if (Handle item = contents.getArrayItem(i); item.isStream())
        streams.push_back(item);
  for (Handle &stream : streams) {
    BoundedSink sink(content.bytes, kMaxContentBytes);
    if (!PipeStream(stream, sink, qpdf_dl_generalized) || sink.cut ||
        content.bytes.size() == kMaxContentBytes) {
      content.whole = false;
      break;
    }
    content.bytes.push_back('\n');
  }
  return content;
}

bool IsPdfSpace(uint8_t c) { return c == 0 || std::strchr(" \t\r\n\f", c) != nullptr; }
bool IsPdfDelimiter(uint8_t c) { return IsPdfSpace(c) || std::strchr("()<>[]{}/%", c) != nullptr; }

// Whether the content may hold an inline image: a BI word anywhere (inside a
// string it costs only a needless search).
bool MayHoldInlineImage(const std::vector<uint8_t> &content) {
  for (size_t i = 0; i + 1 < content.size(); ++i)
    if (content[i] == 'B' && content[i + 1] == 'I' && (i == 0 || IsPdfDelimiter(content[i - 1])) &&
        (i + 2 == content.size() || IsPdfDelimiter(content[i + 2])))
      return true;
  return false;
}

// What an image XObject is for this reader.
enum class ImageUse { Fax, Uncoded, Other };

// Describes an image: a fax-coded 1-bit image or mask (Fax), a 1-bit one
// stored uncoded or behind general-purpose filters (Uncoded), or anything
// else, named in `other`.
ImageUse DescribeImage(Handle image, PdfFaxImage &im, std::string &other) {
  Handle dict = image.getDict();
  const Filters filters = FiltersOf(dict);
  const int32_t width = IntOr(dict.getKey("/Width"), 0);
  const int32_t height = IntOr(dict.getKey("/Height"), 0);
  const bool mask = BoolOr(dict.getKey("/ImageMask"), false);
  const int32_t bits = mask ? 1 : IntOr(dict.getKey("/BitsPerComponent"), 0);
  const bool fax = filters.valid && !filters.names.empty() && IsFaxFilter(filters.names.back()) &&
                   std::none_of(filters.names.begin(), filters.names.end() - 1, IsFaxFilter);
  const bool generalized =
      filters.valid && std::all_of(filters.names.begin(), filters.names.end(), IsPlainFilter);
  im = PdfFaxImage{};
  im.width = width;
  im.height = height;
  im.mask = mask;
  im.decodeFlip = DecodeFlipped(dict);
  im.filters = FilterText(filters);
  if (!fax && generalized && bits == 1) {
    im.zeroIsDark = mask ? true : ZeroIsDark(dict.getKey("/ColorSpace"));
    im.uncoded = true;
    im.columns = width;
    im.rows = height;
    im.codingName = "none";
    return ImageUse::Uncoded;
  }
  if (!fax || (bits != 1 && bits != 0)) {
    other = std::to_string(width) + " x " + std::to_string(height) + " " + std::to_string(bits) +
            "-bit image (" + FilterText(filters) + ")";
    return ImageUse::Other;
  }
  Handle parms = filters.parms.back();
  auto get = [&](const char *key) {
    return parms.isDictionary() ? parms.getKey(key) : Handle::newNull();
  };
  im.k = IntOr(get("/K"), 0);
  im.columns = IntOr(get("/Columns"), 1728);
  im.rows = IntOr(get("/Rows"), 0);
  im.byteAlign = BoolOr(get("/EncodedByteAlign"), false);
  im.endOfLine = BoolOr(get("/EndOfLine"), false);
  im.endOfBlock = BoolOr(get("/EndOfBlock"), true);
  im.blackIs1 = BoolOr(get("/BlackIs1"), false);
  im.zeroIsDark = mask ? true : ZeroIsDark(dict.getKey("/ColorSpace"));
  ChooseFormat(im);
  return ImageUse::Fax;
}

} // namespace

// A fax image found among the objects of a file that the PDF library cannot
// open: its dictionary (in the scratch document that holds the objects
// found) and where its data lie in the file, with the size of the page that
// draws it (in points) where a page object says so.
struct PdfFoundImage {
  QPDFObjectHandle dict;
  size_t offset = 0, size = 0;
  bool cut = false; // the file ends inside the data
  double widthPt = 0, heightPt = 0;
};

// An image as a page's content draws it: the image and the length of its
// rows and columns on the page, in points.
struct PdfDrawnImage {
  QPDFObjectHandle image;
  double widthPt = 0, heightPt = 0;
};

namespace {

using DrawnImage = PdfDrawnImage;
using FoundImage = PdfFoundImage;

// A file that needs a password it was not given.
struct PasswordFailure : Failure {
  using Failure::Failure;
};

// Most images and nested forms followed on one page.
constexpr size_t kMaxDrawnImages = 100000;
constexpr int kMaxFormDepth = 8;

// A transformation matrix [a b c d e f] as PDF writes them.
struct Matrix {
  double m[6] = {1, 0, 0, 1, 0, 0};
  // this, then `then` (PDF's order: the new matrix is this x then).
  Matrix times(const Matrix &t) const {
    Matrix r;
    r.m[0] = m[0] * t.m[0] + m[1] * t.m[2];
    r.m[1] = m[0] * t.m[1] + m[1] * t.m[3];
    r.m[2] = m[2] * t.m[0] + m[3] * t.m[2];
    r.m[3] = m[2] * t.m[1] + m[3] * t.m[3];
    r.m[4] = m[4] * t.m[0] + m[5] * t.m[2] + t.m[4];
    r.m[5] = m[4] * t.m[1] + m[5] * t.m[3] + t.m[5];
    return r;
  }
};

// Follows a content stream's drawing of image XObjects (inline images have
// been made XObjects before), into forms, with the transformation in force
// at each: the images drawn, in the order drawn.  `budget` is the content
// bytes that forms may still take.
void CollectDrawn(Handle resources, const std::vector<uint8_t> &content, const Matrix &start,
                  int depth, size_t &budget, std::vector<DrawnImage> &out) {
  auto input = std::make_shared<BufferInputSource>(
      "content", std::string(reinterpret_cast<const char *>(content.data()), content.size()));
  QPDFTokenizer tokenizer;
  tokenizer.allowEOF();
  std::vector<Matrix> saved;
  Matrix ctm = start;
  std::vector<double> numbers;
  std::string name;
  Handle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : Handle::newNull();
  while (out.size() < kMaxDrawnImages) {
    const QPDFTokenizer::Token t = tokenizer.readToken(input, "content", true);
    const auto type = t.getType();
    if (type == QPDFTokenizer::tt_eof)
      break;
    if (type == QPDFTokenizer::tt_integer || type == QPDFTokenizer::tt_real) {
      numbers.push_back(std::strtod(t.getValue().c_str(), nullptr));
      continue;
    }
    if (type == QPDFTokenizer::tt_name) {
      name = t.getValue();
      numbers.clear();
      continue;
    }
    if (type == QPDFTokenizer::tt_word) {
      const std::string &word = t.getValue();
      if (word == "q" && saved.size() < 1024) {
        saved.push_back(ctm);
      } else if (word == "Q" && !saved.empty()) {
        ctm = saved.back();
        saved.pop_back();
      } else if (word == "cm" && numbers.size() >= 6) {
        Matrix m;
        std::copy(numbers.end() - 6, numbers.end(), m.m);
        ctm = m.times(ctm);
      } else if (word == "ID") {
        char ch = 0;
        input->read(&ch, 1);
        tokenizer.expectInlineImage(input);
        tokenizer.readToken(input, "content", true);
      } else if (word == "Do" && !name.empty() && xobjects.isDictionary()) {
        Handle x = xobjects.getKey(name);
        if (x.isStream() && x.isImage(false)) {
          DrawnImage d;
          d.image = x;
          d.widthPt = std::hypot(ctm.m[0], ctm.m[1]);
          d.heightPt = std::hypot(ctm.m[2], ctm.m[3]);
          out.push_back(d);
        } else if (x.isStream() && x.isFormXObject() && depth < kMaxFormDepth && budget > 0) {
          std::vector<uint8_t> inner;
          BoundedSink sink(inner, budget);
          if (PipeStream(x, sink, qpdf_dl_generalized) && !sink.cut) {
            budget -= inner.size();
            Matrix form;
            Handle matrix = x.getDict().getKey("/Matrix");
            if (matrix.isArray() && matrix.getArrayNItems() == 6)
              for (int i = 0; i < 6; ++i)
                if (matrix.getArrayItem(i).isNumber())
                  form.m[i] = matrix.getArrayItem(i).getNumericValue();
            Handle own = x.getDict().getKey("/Resources");
            CollectDrawn(own.isDictionary() ? own : resources, inner, form.times(ctm), depth + 1,
                         budget, out);
          }
        }
      }
    }
    name.clear();
    numbers.clear();
  }
}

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

// The coded rows of a fax image, the filters ahead of the fax decoding
// undone, at most `limit` bytes (more is a Failure: the image is too large).
// For the filters, the image's own filter list is cut to them while it is
// read, so that no copy of the stream stays behind in the document.
std::vector<uint8_t> ReadCoded(Handle image, size_t limit, const std::string &what) {
  std::vector<uint8_t> coded;
  Handle dict = image.getDict();
  const Filters filters = FiltersOf(dict);
  BoundedSink sink(coded, limit);
  if (filters.names.size() <= 1) {
    // What can be read is decoded: data cut short show as damaged rows.
    PipeStream(image, sink, qpdf_dl_none);
  } else {
    Handle before = Handle::newArray();
    Handle parms = Handle::newArray();
    for (size_t i = 0; i + 1 < filters.names.size(); ++i) {
      before.appendItem(Handle::newName(filters.names[i]));
      parms.appendItem(filters.parms[i]);
    }
    static const char *const kKeys[] = {"/Filter", "/DecodeParms", "/F", "/DP"};
    Handle kept[4];
    for (int i = 0; i < 4; ++i)
      kept[i] = dict.getKey(kKeys[i]);
    auto restore = [&] {
      for (int i = 0; i < 4; ++i)
        if (kept[i].isNull())
          dict.removeKey(kKeys[i]);
        else
          dict.replaceKey(kKeys[i], kept[i]);
    };
    dict.removeKey("/F");
    dict.removeKey("/DP");
    dict.replaceKey("/Filter", before);
    dict.replaceKey("/DecodeParms", parms);
    bool done = false;
    try {
      done = PipeStream(image, sink, qpdf_dl_all);
    } catch (...) {
      restore();
      throw;
    }
    restore();
    if (!done && !sink.cut)
      throw Failure(what + ": the filters " + FilterText(filters) +
                    " ahead of the fax decoding cannot be undone");
  }
  if (sink.cut)
    throw Failure(what + ": the image is too large: its coded data pass " +
                  std::to_string((limit + (size_t(1) << 20) - 1) >> 20) +
                  " MiB, more than any coding of the page takes");
  return coded;
}

} // namespace

// ---- reading ---------------------------------------------------------------------

struct PdfReader::State {
  std::string what;
  PdfInput input; // the bytes, when the file came in memory
  std::unique_ptr<QPDF> pdf;
  std::vector<QPDFPageObjectHelper> pages;
  // The page described last, the image chosen for it and the 1-bit images
  // it draws (found when first asked for), so that reading page after page
  // keeps nothing of the pages before.
  int32_t index = -1;
  PdfPageInfo info;
  Handle chosen;
  bool drawnFound = false;
  std::vector<PdfDrawnImage> drawn;
  // A file that the PDF library could not open: the fax images found in it
  // (each a page), the file's bytes, and what was wrong.
  std::string damage;
  std::vector<PdfFoundImage> found;
  std::vector<uint8_t> bytes;
};

void PdfReader::open() {
  State &s = *state_;
  s.pdf = std::make_unique<QPDF>();
  const PdfInput &input = s.input;
  const std::string &what = s.what;
  Guarded(what, [&] {
    s.pdf->setSuppressWarnings(true);
    s.pdf->setAttemptRecovery(true);
    // A file encrypted with an empty user password (permissions only) opens
    // without one.
    const char *password = input.password.c_str();
    try {
      if (!input.path.empty())
        s.pdf->processFile(input.path.c_str(), password);
      else
        s.pdf->processMemoryFile(what.c_str(), reinterpret_cast<const char *>(input.bytes.data()),
                                 input.bytes.size(), password);
    } catch (const QPDFExc &e) {
      if (e.getErrorCode() != qpdf_e_password)
        throw;
      throw PasswordFailure(what + (input.password.empty()
                                        ? ": the PDF is encrypted with a password; give it"
                                        : ": the password given does not open the PDF"),
                            0, "password");
    }
    s.pages = QPDFPageDocumentHelper(*s.pdf).getAllPages();
    return 0;
  });
}

bool PdfReader::recover(const std::string &problem) {
  State &s = *state_;
  if (s.input.path.empty()) {
    s.bytes = s.input.bytes;
  } else {
    std::ifstream in(s.input.path, std::ios::binary);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (!in || size <= 0 || size > kMaxInputBytes)
      return false;
    s.bytes.resize(size_t(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char *>(s.bytes.data()), size))
      return false;
  }
  s.pdf = std::make_unique<QPDF>();
  s.pdf->setSuppressWarnings(true);
  s.pdf->emptyPDF();
  s.found = FindImages(s.bytes, *s.pdf);
  s.pages.clear();
  if (s.found.empty())
    return false;
  s.damage = s.what + ": the PDF is damaged (" + problem + "); " + std::to_string(s.found.size()) +
             " fax image(s) were found in the objects before the damage, taken in file order";
  return true;
}

PdfReader::PdfReader(const std::vector<uint8_t> &data, const std::string &what, Report &report)
    : PdfReader(PdfInput{"", data, what, ""}, report) {}

PdfReader::PdfReader(PdfInput input, Report &report) : state_(std::make_unique<State>()) {
  State &s = *state_;
  s.what = input.what;
  s.input = std::move(input);
  try {
    open();
  } catch (const Failure &f) {
    // Where the PDF library cannot open the file, the objects before the
    // damage are read one by one for their fax images.
    if (dynamic_cast<const PasswordFailure *>(&f))
      throw;
    const std::string prefix = s.what + ": unreadable PDF: ";
    const std::string text = f.what();
    if (!recover(text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text))
      throw;
    return;
  }
  if (s.pdf->numWarnings() > 0)
    report.note(s.what + ": the PDF structure is damaged (" + std::to_string(s.pdf->numWarnings()) +
                " problem(s)); it was read as far as it could be repaired");
}

PdfReader::~PdfReader() = default;

int32_t PdfReader::pageCount() const {
  return int32_t(state_->damage.empty() ? state_->pages.size() : state_->found.size());
}

const std::string &PdfReader::damage() const { return state_->damage; }

const std::string &PdfReader::name() const { return state_->what; }

PdfPageInfo PdfReader::describe(int32_t index) {
  State &s = *state_;
  if (index < 0 || index >= pageCount())
    throw Failure(s.what + " has " + std::to_string(pageCount()) + " page(s), no page " +
                  std::to_string(index + 1));
  if (s.index == index)
    return s.info;
  s.index = -1;
  s.drawnFound = false;
  s.drawn.clear();
  if (!s.damage.empty())
    return describeFound(index);
  const std::string what = s.what + ": page " + std::to_string(index + 1);
  PdfPageInfo info;
  Handle chosen;
  Guarded(what, [&] {
    QPDFPageObjectHelper &page = s.pages[size_t(index)];
    // Inline images become image objects, where the content holds any and
    // is small enough to be parsed.
    const PageContent content = ReadContent(page);
    if (content.whole && MayHoldInlineImage(content.bytes))
      page.externalizeInlineImages(0, true);
    std::map<std::string, int> others; // what the other images are, counted
    int64_t bestArea = -1, bestPlainArea = -1;
    PdfFaxImage plain;
    Handle chosenPlain;
    page.forEachXObject(
        true,
        [&](Handle &image, Handle &, std::string const &) {
          PdfFaxImage im;
          std::string other;
          const ImageUse use = DescribeImage(image, im, other);
          const int64_t area = int64_t(std::max(im.width, 1)) * std::max(im.height, 1);
          if (use == ImageUse::Other) {
            ++others[other];
            return;
          }
          ++info.bilevelImages;
          if (use == ImageUse::Uncoded) {
            // Taken when a page has no fax image.
            if (area > bestPlainArea) {
              bestPlainArea = area;
              chosenPlain = image;
              plain = im;
            }
            return;
          }
          ++info.faxImages;
          if (area > bestArea) {
            bestArea = area;
            chosen = image;
            info.image = im;
          }
        },
        [](Handle xobject) { return xobject.isImage(false); });
    const PageBox box = BoxOf(page);
    if (info.faxImages == 0 && bestPlainArea >= 0) {
      info.image = plain;
      chosen = chosenPlain;
    }
    if (info.faxImages > 0 || bestPlainArea >= 0) {
      info.hasImage = true;
      info.image.xDpi = DpiFor(info.image.width, box.width);
      info.image.yDpi = DpiFor(info.image.height, box.height);
    } else if (!others.empty()) {
      info.instead = "no bilevel image; it holds ";
      bool first = true;
      for (const auto &[kind, count] : others) {
        info.instead +=
            (first ? "" : ", ") + (count > 1 ? std::to_string(count) + " x " : "") + kind;
        first = false;
      }
    } else {
      const bool blank = std::all_of(content.bytes.begin(), content.bytes.end(), IsPdfSpace);
      info.instead = !blank          ? "no image; only text or drawings"
                     : content.whole ? "no image; the page is empty"
                                     : "no image; its content passes " +
                                           std::to_string(kMaxContentBytes >> 20) +
                                           " MiB and was not read whole";
    }
    return 0;
  });
  s.index = index;
  s.info = info;
  s.chosen = chosen;
  return info;
}

// A fax image found in a damaged file is a page of its own; its stream is
// made in the scratch document from the file's bytes.
PdfPageInfo PdfReader::describeFound(int32_t index) {
  State &s = *state_;
  const std::string what = s.what + ": image " + std::to_string(index + 1);
  FoundImage &f = s.found[size_t(index)];
  PdfPageInfo info;
  Handle image;
  Guarded(what, [&] {
    image = s.pdf->newStream(
        std::string(reinterpret_cast<const char *>(s.bytes.data()) + f.offset, f.size));
    for (const std::string &key : f.dict.getKeys())
      if (key != "/Length")
        image.getDict().replaceKey(key, f.dict.getKey(key));
    std::string other;
    if (DescribeImage(image, info.image, other) != ImageUse::Fax) {
      info.instead = "no bilevel image; it holds " + other;
      return 0;
    }
    info.hasImage = true;
    info.faxImages = info.bilevelImages = 1;
    info.image.xDpi = DpiFor(info.image.width, f.widthPt / 72);
    info.image.yDpi = DpiFor(info.image.height, f.heightPt / 72);
    return 0;
  });
  s.index = index;
  s.info = info;
  s.chosen = image;
  s.drawnFound = true;
  if (info.hasImage)
    s.drawn.push_back(DrawnImage{image, f.widthPt, f.heightPt});
  return info;
}

int32_t PdfReader::imageCount(int32_t index) {
  State &s = *state_;
  const PdfPageInfo info = describe(index);
  if (s.drawnFound)
    return int32_t(s.drawn.size());
  const std::string what = s.what + ": page " + std::to_string(index + 1);
  Guarded(what, [&] {
    QPDFPageObjectHelper &page = s.pages[size_t(index)];
    std::vector<DrawnImage> all;
    const PageContent content = ReadContent(page);
    if (content.whole) {
      size_t budget = kMaxContentBytes;
      Matrix start;
      Handle unit = page.getObjectHandle().getKey("/UserUnit");
      if (unit.isNumber() && unit.getNumericValue() > 0)
        start.m[0] = start.m[3] = unit.getNumericValue();
      CollectDrawn(page.getAttribute("/Resources", false), content.bytes, start, 0, budget, all);
    }
    for (DrawnImage &d : all) {
      PdfFaxImage im;
      std::string other;
      if (DescribeImage(d.image, im, other) != ImageUse::Other)
        s.drawn.push_back(d);
    }
    return 0;
  });
  s.drawnFound = true;
  return int32_t(s.drawn.size());
}

Page PdfReader::decode(int32_t index, Report &report, PdfKeep keep) {
  const PdfPageInfo info = describe(index);
  State &s = *state_;
  const std::string what = s.what + ": page " + std::to_string(index + 1);
  if (!info.hasImage)
    throw Failure(what + ": " + info.instead);
  if (info.bilevelImages > 1)
    report.note(what + ": the page holds " + std::to_string(info.bilevelImages) +
                " 1-bit images; the largest (" + std::to_string(info.image.width) + " x " +
                std::to_string(info.image.height) +
                ") is the page (each can be a page of its own)");
  return read(info.image, s.chosen, what, report, keep);
}

Page PdfReader::decodeImage(int32_t index, int32_t image, Report &report, PdfKeep keep) {
  State &s = *state_;
  if (image < 0 || image >= imageCount(index))
    throw Failure(s.what + ": page " + std::to_string(index + 1) + " has no image " +
                  std::to_string(image + 1));
  const std::string what =
      s.what + ": page " + std::to_string(index + 1) + ", image " + std::to_string(image + 1);
  const DrawnImage d = s.drawn[size_t(image)];
  PdfFaxImage im;
  std::string other;
  Guarded(what, [&] { return DescribeImage(d.image, im, other); });
  im.xDpi = DpiFor(im.width, d.widthPt / 72);
  im.yDpi = DpiFor(im.height, d.heightPt / 72);
  return read(im, d.image, what, report, keep);
}

Page PdfReader::read(PdfFaxImage im, Handle image, const std::string &what, Report &report,
                     PdfKeep keep) {
  if (im.uncoded)
    return readUncoded(im, image, what, report);
  if (im.columns <= 0 || im.columns > kMaxWidth)
    throw Failure(what + ": the image's /Columns " + std::to_string(im.columns) +
                  " is outside 1 to " + std::to_string(kMaxWidth));
  const int32_t width = im.width > 0 ? im.width : im.columns;
  const int32_t height = im.height > 0 ? im.height : im.rows;
  if (height <= 0)
    throw Failure(what + ": the image gives neither /Height nor /Rows");
  const int32_t rows = im.rows > 0 && im.rows < height ? im.rows : height;
  CheckPageSize(width, height, what);
  CheckPageSize(im.columns, rows, what);

  // The coded stream, with any filters ahead of the fax decoding undone.
  std::vector<uint8_t> coded =
      Guarded(what, [&] { return ReadCoded(image, CodedLimit(im.columns, rows), what); });
  if (StartsWithEol(coded))
    im.format = WithEolCodes(im.format);
  // A set bit is black on our pages: coded black becomes sample 0 unless
  // BlackIs1, and sample 0 shows dark unless the Decode array or the colour
  // space turn it round.
  const bool inverted = im.blackIs1 != (im.decodeFlip != !im.zeroIsDark);

  // A stream of the page's size goes on as it is for a sink that stores it
  // (the caller checks it), where the sink shows its colours.
  const bool group3 =
      ((im.format == QFX_FORMAT_G3_1D || im.format == QFX_FORMAT_G3_2D) && StartsWithEol(coded)) ||
      im.format == QFX_FORMAT_G3_ALIGNED;
  if (((keep.group4 && im.format == QFX_FORMAT_G4) || (keep.group3 && group3)) &&
      im.columns == width && rows == height && (!inverted || keep.inverted)) {
    Page page;
    page.width = width;
    page.height = height;
    page.coded = std::move(coded);
    page.codedWhat = what;
    page.codedInverted = inverted;
    page.inputFormat = im.format;
    // Fill bits as the parameters say, where the rows bear them out.
    page.codedFillBits = (im.format == QFX_FORMAT_G3_1D || im.format == QFX_FORMAT_G3_2D) &&
                         im.byteAlign && EolsEndOnBytes(page.coded);
    if (im.xDpi > 0 && im.yDpi > 0) {
      page.xDpi = im.xDpi;
      page.yDpi = im.yDpi;
    }
    return page;
  }

  Page page = MakePage(width, height, what);
  if (im.columns == width) {
    DecodeStream(coded.data(), coded.size(), im.format, false, page, 0, rows, what, report);
  } else {
    Page wide = MakePage(im.columns, rows, what);
    DecodeStream(coded.data(), coded.size(), im.format, false, wide, 0, rows, what, report);
    const size_t n = std::min(wide.stride(), page.stride());
    for (int32_t y = 0; y < rows; ++y)
      std::memcpy(page.row(y), wide.row(y), n);
    report.warn(what + ": the image is " + std::to_string(width) +
                " pixels wide and its coded rows " + std::to_string(im.columns));
  }
  if (inverted)
    for (uint8_t &b : page.bits)
      b = uint8_t(~b);
  ClearPadding(page);
  if (im.xDpi > 0 && im.yDpi > 0) {
    page.xDpi = im.xDpi;
    page.yDpi = im.yDpi;
  }
  return page;
}

Page PdfReader::readUncoded(const PdfFaxImage &im, Handle image, const std::string &what,
                            Report &report) {
  if (im.width <= 0 || im.height <= 0)
    throw Failure(what + ": the image gives no size");
  Page page = MakePage(im.width, im.height, what);
  // Sample 1 is white unless the Decode array or the colour space turn it round.
  FillSink sink(page.bits, im.decodeFlip != im.zeroIsDark);
  Guarded(what, [&] {
    if (!PipeStream(image, sink, qpdf_dl_generalized))
      throw Failure(what + ": the image's filters " + im.filters + " cannot be undone");
    return 0;
  });
  if (sink.filled < page.bits.size())
    report.warn(what + ": the image data ends after " + std::to_string(sink.filled) + " of " +
                std::to_string(page.bits.size()) + " bytes");
  ClearPadding(page);
  if (im.xDpi > 0 && im.yDpi > 0) {
    page.xDpi = im.xDpi;
    page.yDpi = im.yDpi;
  }
  return page;
}

// ---- writing ---------------------------------------------------------------------

namespace {

// The K that the encoder uses for two-dimensional Group 3 rows at a vertical
// resolution: at most K - 1 two-dimensional rows follow a one-dimensional one.
int32_t TwoDimK(int32_t yDpi) {
  static constexpr int32_t kSteps[][2] = {{200, 2}, {300, 4},  {400, 6},
                                          {600, 8}, {800, 12}, {1200, 16}};
  for (const auto &step : kSteps)
    if (yDpi < step[0])
      return step[1];
  return 24;
}

// A number for a content stream or a box: the value itself, to six decimals
// (a length in points is then within a millionth of a point), without
// trailing zeros.
std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  std::string s = text;
  while (!s.empty() && s.back() == '0')
    s.pop_back();
  if (!s.empty() && s.back() == '.')
    s.pop_back();
  return s == "-0" ? "0" : s;
}

} // namespace

PageGeometry PdfPageGeometry(const Page &page) {
  // The resolution as exactly as the input recorded it; a unitless pair and
  // a page without one take the whole numbers (200 dpi when unknown).
  double x = page.xDpi > 0 ? page.xDpi : 200, y = page.yDpi > 0 ? page.yDpi : 200;
  if (page.resX > 0 && page.resY > 0 && page.resUnit != ResolutionUnit::None) {
    const double scale = page.resUnit == ResolutionUnit::Centimetre ? 2.54 : 1.0;
    x = page.resX * scale;
    y = page.resY * scale;
  }
  const double w = double(page.width) * 72 / x; // the stored rows' length in points
  const double h = double(page.height) * 72 / y;
  PageGeometry g;
  const int o = page.orientation >= 1 && page.orientation <= 8 ? page.orientation : 1;
  const bool turned = o >= 5;
  g.width = turned ? h : w;
  g.height = turned ? w : h;
  // The image's unit square onto the page: image x (along a stored row) and
  // image y (up from the last stored row) to the page's x and y, for each
  // orientation, so that the stored first row and column land where the
  // orientation says they are shown.
  const double W = g.width, H = g.height;
  const double m[9][6] = {
      {},
      {W, 0, 0, H, 0, 0},   // row 0 at the top, column 0 on the left
      {-W, 0, 0, H, W, 0},  // mirrored left to right
      {-W, 0, 0, -H, W, H}, // turned half round
      {W, 0, 0, -H, 0, H},  // mirrored top to bottom
      {0, -H, -W, 0, W, H}, // transposed: row 0 on the left, column 0 at the top
      {0, -H, W, 0, 0, H},  // row 0 on the right, column 0 at the top
      {0, H, W, 0, 0, 0},   // row 0 on the right, column 0 at the bottom
      {0, H, -W, 0, W, 0},  // row 0 on the left, column 0 at the bottom
  };
  std::copy(std::begin(m[o]), std::end(m[o]), g.matrix);
  return g;
}

struct PdfWriter::State {
  // The image streams' bytes from the moment a page is added until the
  // writer reaches its image and asks for them, one after another in the
  // order added: in memory while they and the pages' objects take less than
  // kSmall (a file of a few hundred pages never touches the disk), else in a
  // temporary file, so that the memory held does not grow with the pages.
  class Spool : public QPDFObjectHandle::StreamDataProvider {
  public:
    ~Spool() override {
      if (fd_ >= 0)
        ::close(fd_);
    }
    void add(QPDFObjGen id, const std::vector<uint8_t> &data) {
      extents_[id.getObj()] = {end_, data.size()};
      end_ += data.size();
      ++count_;
      if (fd_ < 0 && end_ + count_ * kPageObjects <= kSmall) {
        if (held_.capacity() == 0)
          held_.reserve(kSmall);
        held_.insert(held_.end(), data.begin(), data.end());
        return;
      }
      if (fd_ < 0) {
        // From here on everything is in the file, from its first byte.
        fd_ = OpenScratchFile("the PDF's image data");
        Write(held_.data(), held_.size());
        std::vector<uint8_t>().swap(held_);
      }
      Write(data.data(), data.size());
    }
    void provideStreamData(QPDFObjGen const &id, Pipeline *pipeline) override {
      const auto found = extents_.find(id.getObj());
      if (found != extents_.end() && fd_ < 0) {
        pipeline->write(held_.data() + found->second.offset, size_t(found->second.size));
      } else if (found != extents_.end()) {
        uint64_t at = found->second.offset;
        uint64_t left = found->second.size;
        while (left > 0) {
          buffer_.resize(size_t(std::min<uint64_t>(left, kChunk)));
          const ssize_t n = ::pread(fd_, buffer_.data(), buffer_.size(), off_t(at));
          if (n < 0 && errno == EINTR)
            continue;
          if (n <= 0)
            throw Failure(std::string("PDF output: cannot read the image data back: ") +
                          (n < 0 ? std::strerror(errno) : "the temporary file is short"));
          pipeline->write(buffer_.data(), size_t(n));
          at += uint64_t(n);
          left -= uint64_t(n);
        }
      }
      pipeline->finish();
    }

  private:
    static constexpr uint64_t kSmall = uint64_t(16) << 20;
    // About what the PDF library holds for a page's objects.
    static constexpr uint64_t kPageObjects = 4096;
    static constexpr size_t kChunk = size_t(1) << 20;
    struct Extent {
      uint64_t offset, size;
    };

    void Write(const uint8_t *p, size_t left) {
      while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR)
          continue;
        if (n <= 0)
          throw Failure(
              std::string("PDF output: cannot write the image data to a temporary file: ") +
              std::strerror(n < 0 ? errno : ENOSPC));
        p += n;
        left -= size_t(n);
      }
    }

    std::vector<uint8_t> held_; // while there is no file
    int fd_ = -1;
    uint64_t end_ = 0, count_ = 0;
    std::unordered_map<int, Extent> extents_; // by the image's object number
    std::vector<unsigned char> buffer_;
  };

  QPDF pdf;
  std::shared_ptr<Spool> spool = std::make_shared<Spool>();
  // Pages alike share what they can: the values of their dictionaries, a
  // content stream, a box and decode parameters, each made once (a page's own
  // objects are then few, for files of many thousand pages).
  std::map<std::string, Handle> shared;
  std::map<int64_t, Handle> integers;
  std::vector<Handle> pages;
  bool anyUncoded = false; // pages stored uncoded, which the writer compresses

  Handle Integer(int64_t v) {
    auto found = integers.find(v);
    if (found == integers.end())
      found = integers.emplace(v, Handle::newInteger(v)).first;
    return found->second;
  }
  Handle Name(const std::string &name) {
    return Shared("name " + name, [&] { return Handle::newName(name); });
  }
  template <class Make> Handle Shared(const std::string &key, Make make) {
    auto found = shared.find(key);
    if (found == shared.end())
      found = shared.emplace(key, make()).first;
    return found->second;
  }
};

PdfWriter::PdfWriter() : state_(std::make_unique<State>()) {
  Guarded(
      "PDF output",
      [&] {
        state_->pdf.emptyPDF();
        return 0;
      },
      "cannot start a PDF");
}

PdfWriter::~PdfWriter() = default;

void PdfWriter::add(const Page &page, Coding coding, const std::string &what) {
  if (coding == Coding::None)
    store(page, coding, page.bits, what);
  else
    addCoded(page, coding, EncodeStream(page, FormatCode(coding), false, what), what);
}

void PdfWriter::addCoded(const Page &page, Coding coding, const std::vector<uint8_t> &coded,
                         const std::string &what) {
  if (coding == Coding::None)
    throw Failure(what + ": a coded stream needs a coding");
  store(page, coding, coded, what);
}

void PdfWriter::store(const Page &page, Coding coding, const std::vector<uint8_t> &data,
                      const std::string &what) {
  State &s = *state_;
  const int32_t width = page.width, height = page.height;
  if (width <= 0 || height <= 0)
    throw Failure(what + ": an empty page cannot go into a PDF");
  const int32_t yDpi = page.yDpi > 0 ? page.yDpi : 200;
  s.anyUncoded = s.anyUncoded || coding == Coding::None;
  const PageGeometry g = PdfPageGeometry(page);
  Guarded(
      what,
      [&] {
        QPDF &pdf = s.pdf;
        Handle image = Handle::newStream(&pdf);
        Handle dict = image.getDict();
        dict.replaceKey("/Type", s.Name("/XObject"));
        dict.replaceKey("/Subtype", s.Name("/Image"));
        dict.replaceKey("/Width", s.Integer(width));
        dict.replaceKey("/Height", s.Integer(height));
        dict.replaceKey("/ColorSpace", s.Name("/DeviceGray"));
        dict.replaceKey("/BitsPerComponent", s.Integer(1));
        Handle filter = Handle::newNull();
        Handle parms = Handle::newNull();
        if (coding == Coding::None) {
          // Our bits are 1 for black: the Decode array says so.
          dict.replaceKey("/Decode", s.Shared("decode", [&] {
            Handle decode = Handle::newArray();
            decode.appendItem(s.Integer(1));
            decode.appendItem(s.Integer(0));
            return decode;
          }));
        } else {
          filter = s.Name("/CCITTFaxDecode");
          const int32_t k = coding == Coding::G4         ? -1
                            : coding == Coding::G3TwoDim ? TwoDimK(yDpi)
                                                         : 0;
          parms = s.Shared("parms " + std::to_string(k) + " " + CodingName(coding) + " " +
                               std::to_string(width) + " " + std::to_string(height),
                           [&] {
                             Handle p = Handle::newDictionary();
                             p.replaceKey("/K", s.Integer(k));
                             p.replaceKey("/Columns", s.Integer(width));
                             p.replaceKey("/Rows", s.Integer(height));
                             p.replaceKey("/BlackIs1", Handle::newBool(false));
                             if (coding == Coding::MH)
                               p.replaceKey("/EncodedByteAlign", Handle::newBool(true));
                             if (coding == Coding::G3 || coding == Coding::G3TwoDim)
                               p.replaceKey("/EndOfLine", Handle::newBool(true));
                             // Group 3 data here end in two EOL codes, not a
                             // full return to control.
                             if (coding != Coding::G4)
                               p.replaceKey("/EndOfBlock", Handle::newBool(false));
                             return p;
                           });
        }
        image.replaceStreamData(s.spool, filter, parms);
        s.spool->add(image.getObjGen(), data);

        std::string place = "q";
        for (double v : g.matrix)
          place += " " + Number(v);
        place += " cm /Im0 Do Q\n";
        Handle contents =
            s.Shared("content " + place, [&] { return Handle::newStream(&pdf, place); });
        Handle box = s.Shared("box " + Number(g.width) + " " + Number(g.height), [&] {
          Handle b = Handle::newArray();
          b.appendItem(s.Integer(0));
          b.appendItem(s.Integer(0));
          b.appendItem(Handle::newReal(Number(g.width)));
          b.appendItem(Handle::newReal(Number(g.height)));
          return b;
        });
        Handle xobjects = Handle::newDictionary();
        xobjects.replaceKey("/Im0", image);
        Handle resources = Handle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        Handle pageDict = Handle::newDictionary();
        pageDict.replaceKey("/Type", s.Name("/Page"));
        pageDict.replaceKey("/MediaBox", box);
        pageDict.replaceKey("/Resources", resources);
        pageDict.replaceKey("/Contents", contents);
        s.pages.push_back(pdf.makeIndirectObject(pageDict));
        return 0;
      },
      "cannot add the page to the PDF");
}

void PdfWriter::write(QPDFWriter &writer) {
  State &s = *state_;
  if (s.pages.empty())
    throw Failure("PDF output: no pages to write");
  // The page tree: one node over every page.
  Handle tree = s.pdf.getRoot().getKey("/Pages");
  for (Handle &page : s.pages)
    page.replaceKey("/Parent", tree);
  tree.replaceKey("/Kids", Handle::newArray(s.pages));
  tree.replaceKey("/Count", Handle::newInteger(int64_t(s.pages.size())));
  writer.setDecodeLevel(qpdf_dl_none);
  // Coded images are stored as they are; compressing the few bytes of each
  // page's content stream would cost more than it saves.
  writer.setCompressStreams(s.anyUncoded);
  writer.setDeterministicID(true);
  writer.write();
}

std::vector<uint8_t> PdfWriter::finish() {
  return Guarded(
      "PDF output",
      [&] {
        QPDFWriter writer(state_->pdf);
        writer.setOutputMemory();
        write(writer);
        std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
        const uint8_t *bytes = buffer->getBuffer();
        return std::vector<uint8_t>(bytes, bytes + buffer->getSize());
      },
      "cannot write the PDF");
}

namespace {
// The end of the writer's pipeline: the writer hands over a few bytes at a
// time, collected here into blocks that a thread of its own writes to the
// file, so that copying the file into the system's cache goes on beside
// libqpdf's work.  At most kBlocks blocks exist at a time.
class FileOut : public Pipeline {
public:
  FileOut(std::FILE *file, const std::string &path)
      : Pipeline("qfax file output", nullptr), file_(file), path_(path),
        thread_([this] { run(); }) {}
  ~FileOut() override { close(); }
  FileOut(const FileOut &) = delete;
  FileOut &operator=(const FileOut &) = delete;

  void write(unsigned char const *data, size_t len) override {
    while (len > 0) {
      if (current_.capacity() == 0)
        current_ = freeBlock();
      const size_t take = std::min(len, kSize - current_.size());
      current_.insert(current_.end(), data, data + take);
      data += take;
      len -= take;
      if (current_.size() == kSize)
        hand();
    }
  }
  // The writer finishes its pipeline after every stream: that is no reason to
  // write yet.  flush() at the end does.
  void finish() override {}
  // Writes what is left and waits until everything is in the file.
  void flush() {
    if (!current_.empty())
      hand();
    close();
    if (error_ != 0)
      throw Failure(path_ + ": cannot write: " + std::strerror(error_));
  }
  // Stops the thread once the blocks handed over are written (or dropped
  // after a failure); the file is the caller's again.
  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_)
        return;
      closed_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  uint64_t written() const { return written_; }

private:
  static constexpr size_t kSize = size_t(256) << 10;
  static constexpr size_t kBlocks = 8;

  std::vector<unsigned char> freeBlock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (error_ != 0)
      throw Failure(path_ + ": cannot write: " + std::strerror(error_));
    if (free_.empty() && made_ < kBlocks) {
      ++made_;
      lock.unlock();
      std::vector<unsigned char> block;
      block.reserve(kSize);
      return block;
    }
    changed_.wait(lock, [&] { return !free_.empty(); });
    std::vector<unsigned char> block = std::move(free_.back());
    free_.pop_back();
    return block;
  }

  void hand() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      full_.push_back(std::move(current_));
    }
    current_ = std::vector<unsigned char>();
    changed_.notify_all();
  }

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return closed_ || !full_.empty(); });
      if (full_.empty())
        return; // closed, and everything written
      std::vector<unsigned char> block = std::move(full_.front());
      full_.pop_front();
      const bool failed = error_ != 0;
      lock.unlock();
      int error = 0;
      if (!failed && std::fwrite(block.data(), 1, block.size(), file_) != block.size())
        error = errno != 0 ? errno : EIO;
      lock.lock();
      if (error != 0 && error_ == 0)
        error_ = error;
      if (!failed && error == 0)
        written_ += block.size();
      block.clear();
      free_.push_back(std::move(block));
      changed_.notify_all();
    }
  }

  std::FILE *file_;
  std::string path_;
  std::vector<unsigned char> current_; // the block being filled (no capacity: none yet)
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<unsigned char>> full_; // blocks to write, oldest first
  std::vector<std::vector<unsigned char>> free_;
  size_t made_ = 0;
  int error_ = 0; // the first failure to write
  bool closed_ = false;
  uint64_t written_ = 0;
  std::thread thread_; // last: starts once the rest is set up
};

} // namespace

size_t PdfWriter::finish(const std::string &path) {
  if (state_->pages.empty())
    throw Failure("PDF output: no pages to write");
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr)
    throw Failure(path + ": cannot create: " + std::strerror(errno));
  // The pipeline does the buffering.
  std::setvbuf(file, nullptr, _IONBF, 0);
  FileOut out(file, path);
  try {
    Guarded(
        path,
        [&] {
          QPDFWriter writer(state_->pdf);
          writer.setOutputPipeline(&out);
          write(writer);
          out.flush();
          return 0;
        },
        "cannot write the PDF");
  } catch (...) {
    out.close();
    std::fclose(file);
    throw;
  }
  if (std::fclose(file) != 0)
    throw Failure(path + ": cannot write: " + std::strerror(errno));
  return size_t(out.written());
}

// ---- the page interface ---------------------------------------------------------

namespace {

// The pages of a PDF in order; a page without a fax-coded (or uncoded 1-bit)
// image, or whose image cannot be read, is a PageFailure.
class PdfSource : public PageSource {
public:
  PdfSource(PdfInput input, const ReadOptions &options)
      : reader_(std::move(input), opening_), options_(options) {}
  // With every image taken, the count of images is not known before.
  int64_t pageCount() const override { return options_.everyImage ? -1 : reader_.pageCount(); }
  bool next(Page &page, Report &report) override {
    // What opening the file found is told with the first page read.
    for (std::string &n : opening_.notes)
      report.note(std::move(n));
    opening_.notes.clear();
    try {
      if (!options_.everyImage) {
        if (index_ >= reader_.pageCount())
          return end();
        page = reader_.decode(index_++, report, keep());
      } else {
        std::string failure;
        const At at = advance(failure);
        if (at == At::End)
          return end();
        if (at == At::Empty)
          throw PageFailure(failure);
        page = reader_.decodeImage(index_, image_++, report, keep());
      }
    } catch (const PageFailure &) {
      throw;
    } catch (const Failure &f) {
      throw PageFailure(f.what());
    }
    page.damaged = !report.warnings.empty();
    return true;
  }
  bool skip() override {
    if (!options_.everyImage) {
      if (index_ >= reader_.pageCount())
        return false;
      ++index_;
      return true;
    }
    std::string failure;
    const At at = advance(failure);
    if (at == At::Image)
      ++image_;
    return at != At::End;
  }

private:
  PdfKeep keep() const {
    return {options_.keepCoded, options_.keepCoded && options_.keepGroup3, options_.keepInverted};
  }

  // After the last page: a damaged file says once what was lost.
  bool end() {
    if (!reader_.damage().empty() && !damageTold_) {
      damageTold_ = true;
      throw PageFailure(reader_.damage(), true);
    }
    return false;
  }

  // Where the next image is: on page index_ as image image_, or a page
  // without any (a place of its own, its failure in `failure`), or the end.
  enum class At { Image, Empty, End };
  At advance(std::string &failure) {
    while (index_ < reader_.pageCount()) {
      const int32_t page = index_;
      int32_t count = 0;
      try {
        count = reader_.imageCount(page);
      } catch (const Failure &f) {
        failure = f.what();
        ++index_;
        image_ = 0;
        return At::Empty;
      }
      if (image_ < count)
        return At::Image;
      const bool none = image_ == 0;
      ++index_;
      image_ = 0;
      if (none) {
        const PdfPageInfo info = reader_.describe(page);
        failure = reader_.name() + ": page " + std::to_string(page + 1) + ": " +
                  (info.instead.empty() ? "no 1-bit image is drawn" : info.instead);
        return At::Empty;
      }
    }
    return At::End;
  }

private:
  Report opening_;
  PdfReader reader_;
  ReadOptions options_;
  int32_t index_ = 0; // the page
  int32_t image_ = 0; // with everyImage: the image on it
  bool damageTold_ = false;
};

// Collects the pages and writes the file at finish().  A page whose Group 4
// rows came with it goes in as coded; any other is coded here.  The writer
// keeps no page's data in memory.
class PdfSink : public PageSink {
public:
  PdfSink(const std::string &path, const WriteOptions &options) : path_(path), options_(options) {}
  void put(const Page &page) override {
    const std::string what = "page " + std::to_string(++pages_);
    if (options_.coding == Coding::G4 && !page.coded.empty() && !page.codedInverted &&
        page.inputFormat == QFX_FORMAT_G4)
      writer_.addCoded(page, Coding::G4, page.coded, what);
    else if (page.bits.empty())
      throw Failure(what + ": the page holds only coded rows, which the output cannot store");
    else
      writer_.add(page, options_.coding, what);
  }
  void finish() override { writer_.finish(path_); }

private:
  std::string path_;
  WriteOptions options_;
  PdfWriter writer_;
  int64_t pages_ = 0;
};

std::string DpiText(const PdfFaxImage &im) {
  return im.xDpi > 0 && im.yDpi > 0 ? std::to_string(im.xDpi) + " x " + std::to_string(im.yDpi) +
                                          " dpi (the image's size against the page's)"
                                    : "unknown (the page has no size)";
}

} // namespace

namespace {

PdfInput PdfInputOf(const Input &input, const std::string &password) {
  PdfInput in;
  in.what = input.name;
  in.password = password;
  if (input.path.empty())
    in.bytes = input.bytes;
  else
    in.path = input.path;
  return in;
}

} // namespace

std::unique_ptr<PageSource> OpenPdfSource(const Input &input, const ReadOptions &options) {
  return std::make_unique<PdfSource>(PdfInputOf(input, options.password), options);
}

std::unique_ptr<PageSink> CreatePdfSink(const std::string &path, const WriteOptions &options) {
  return std::make_unique<PdfSink>(path, options);
}

std::vector<std::string> DescribePdf(const Input &input, const ReadOptions &options) {
  Report report;
  PdfReader reader(PdfInputOf(input, options.password), report);
  std::vector<std::string> lines;
  for (const std::string &n : report.notes)
    lines.push_back("note:         " + n);
  if (!reader.damage().empty())
    lines.push_back("damaged:      " + reader.damage() + "; each image is a page");
  lines.push_back("pages:        " + std::to_string(reader.pageCount()));
  for (int32_t i = 0; i < reader.pageCount(); ++i) {
    lines.push_back("page " + std::to_string(i + 1) + ":");
    PdfPageInfo info;
    try {
      info = reader.describe(i);
    } catch (const Failure &f) {
      lines.push_back(std::string("  unreadable:   ") + f.what());
      continue;
    }
    if (!info.hasImage) {
      lines.push_back("  holds:        " + info.instead);
      continue;
    }
    const PdfFaxImage &im = info.image;
    lines.push_back("  image:        " + std::to_string(im.width) + " x " +
                    std::to_string(im.height) + " pixels" + (im.mask ? ", an image mask" : "") +
                    (info.faxImages > 1 ? " (the largest of " + std::to_string(info.faxImages) +
                                              " fax-coded images)"
                                        : ""));
    lines.push_back("  resolution:   " + DpiText(im));
    if (im.uncoded) {
      lines.push_back("  compression:  none (a 1-bit image without fax coding), filters " +
                      im.filters);
      continue;
    }
    lines.push_back(std::string("  compression:  ") + im.codingName + " (K " +
                    std::to_string(im.k) + (im.byteAlign ? ", byte-aligned rows" : "") +
                    (im.endOfLine ? ", EOL codes" : "") + "), filters " + im.filters);
    lines.push_back("  parameters:   columns " + std::to_string(im.columns) + ", rows " +
                    (im.rows > 0 ? std::to_string(im.rows) : std::string("not given")) +
                    (im.blackIs1 ? ", BlackIs1" : "") + (im.decodeFlip ? ", Decode [1 0]" : ""));
  }
  return lines;
}

} // namespace qfax

// The PDF module's one export (container_module.h).
const qfax::ContainerModule *qfaxconv_pdf_module() {
  static constexpr qfax::ContainerModule kModule{qfax::kContainerModuleVersion, qfax::OpenPdfSource,
                                                 qfax::CreatePdfSink, qfax::DescribePdf};
  return &kModule;
}

// The PDF library's pointer holder is std::shared_ptr throughout.
#define POINTERHOLDER_TRANSITION 4

#include "pdf.h"

#include "container_module.h"
#include "containers.h"
#include "io.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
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

// The codec's format for decode parameters K and EncodedByteAlign.
void ChooseFormat(PdfFaxImage &image) {
  if (image.k < 0) {
    image.format = QFX_FORMAT_G4;
    image.codingName = "g4";
  } else if (image.k > 0) {
    image.format = QFX_FORMAT_G3_2D;
    image.codingName = "g3-2d";
  } else if (image.byteAlign && !image.endOfLine) {
    image.format = QFX_FORMAT_G3_ALIGNED;
    image.codingName = "mh";
  } else {
    image.format = QFX_FORMAT_G3_1D;
    image.codingName = "g3";
  }
}

// One-dimensional data that says it is byte aligned may still carry EOL
// codes; the first code of the stream tells.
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

// The coded rows of a fax image, the filters ahead of the fax decoding
// undone, at most `limit` bytes (more is a Failure: the image is too large).
// For the filters, the image's own filter list is cut to them while it is
// read, so that no copy of the stream stays behind in the document.
std::vector<uint8_t> ReadCoded(Handle image, size_t limit, const std::string &what) {
  std::vector<uint8_t> coded;
  Handle dict = image.getDict();
  const Filters filters = FiltersOf(dict);
  BoundedSink sink(coded, limit);
  bool done = false;
  if (filters.names.size() <= 1) {
    done = PipeStream(image, sink, qpdf_dl_none);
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
  (void)done;
  return coded;
}

} // namespace

// ---- reading ---------------------------------------------------------------------

struct PdfReader::State {
  std::string what;
  std::vector<uint8_t> data;
  QPDF pdf;
  std::vector<QPDFPageObjectHelper> pages;
  std::map<int32_t, PdfPageInfo> described;
  std::map<int32_t, Handle> streams; // the chosen image of each described page
};

PdfReader::PdfReader(const std::vector<uint8_t> &data, const std::string &what, Report &report)
    : state_(std::make_unique<State>()) {
  State &s = *state_;
  s.what = what;
  s.data = data;
  Guarded(what, [&] {
    s.pdf.setSuppressWarnings(true);
    s.pdf.setAttemptRecovery(true);
    try {
      s.pdf.processMemoryFile(what.c_str(), reinterpret_cast<const char *>(s.data.data()),
                              s.data.size());
    } catch (const QPDFExc &e) {
      if (e.getErrorCode() == qpdf_e_password)
        throw Failure(what + ": the PDF is encrypted with a password; qfax reads unencrypted "
                             "PDF only");
      throw;
    }
    if (s.pdf.isEncrypted())
      throw Failure(what + ": the PDF is encrypted; qfax reads unencrypted PDF only (remove the "
                           "encryption first)");
    s.pages = QPDFPageDocumentHelper(s.pdf).getAllPages();
    return 0;
  });
  if (s.pdf.numWarnings() > 0)
    report.note(what + ": the PDF structure is damaged (" + std::to_string(s.pdf.numWarnings()) +
                " problem(s)); it was read as far as it could be repaired");
}

PdfReader::~PdfReader() = default;

int32_t PdfReader::pageCount() const { return int32_t(state_->pages.size()); }

PdfPageInfo PdfReader::describe(int32_t index) {
  State &s = *state_;
  if (index < 0 || size_t(index) >= s.pages.size())
    throw Failure(s.what + " has " + std::to_string(s.pages.size()) + " page(s), no page " +
                  std::to_string(index + 1));
  if (auto found = s.described.find(index); found != s.described.end())
    return found->second;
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
          Handle dict = image.getDict();
          const Filters filters = FiltersOf(dict);
          const int32_t width = IntOr(dict.getKey("/Width"), 0);
          const int32_t height = IntOr(dict.getKey("/Height"), 0);
          const bool mask = BoolOr(dict.getKey("/ImageMask"), false);
          const int32_t bits = mask ? 1 : IntOr(dict.getKey("/BitsPerComponent"), 0);
          const bool fax =
              filters.valid && !filters.names.empty() && IsFaxFilter(filters.names.back()) &&
              std::none_of(filters.names.begin(), filters.names.end() - 1, IsFaxFilter);
          const bool generalized = filters.valid && std::all_of(filters.names.begin(),
                                                                filters.names.end(), IsPlainFilter);
          if (!fax && generalized && bits == 1) {
            // A bilevel image stored without fax coding: taken when a page has no fax image.
            const int64_t area = int64_t(std::max(width, 1)) * std::max(height, 1);
            if (area > bestPlainArea) {
              bestPlainArea = area;
              chosenPlain = image;
              plain = PdfFaxImage{};
              plain.uncoded = true;
              plain.width = plain.columns = width;
              plain.height = plain.rows = height;
              plain.mask = mask;
              plain.decodeFlip = DecodeFlipped(dict);
              plain.zeroIsDark = mask ? true : ZeroIsDark(dict.getKey("/ColorSpace"));
              plain.filters = FilterText(filters);
              plain.codingName = "none";
            }
            return;
          }
          if (!fax || (bits != 1 && bits != 0)) {
            const std::string kind = std::to_string(width) + " x " + std::to_string(height) + " " +
                                     std::to_string(bits) + "-bit image (" + FilterText(filters) +
                                     ")";
            ++others[kind];
            return;
          }
          ++info.faxImages;
          const int64_t area = int64_t(std::max(width, 1)) * std::max(height, 1);
          if (area <= bestArea)
            return;
          bestArea = area;
          chosen = image;
          PdfFaxImage &im = info.image;
          im = PdfFaxImage{};
          Handle parms = filters.parms.back();
          auto get = [&](const char *key, const char *shortKey) {
            if (!parms.isDictionary())
              return Handle::newNull();
            Handle h = parms.getKey(key);
            return h.isNull() ? parms.getKey(shortKey) : h;
          };
          im.width = width;
          im.height = height;
          im.mask = mask;
          im.k = IntOr(get("/K", "/K"), 0);
          im.columns = IntOr(get("/Columns", "/Columns"), 1728);
          im.rows = IntOr(get("/Rows", "/Rows"), 0);
          im.byteAlign = BoolOr(get("/EncodedByteAlign", "/EncodedByteAlign"), false);
          im.endOfLine = BoolOr(get("/EndOfLine", "/EndOfLine"), false);
          im.endOfBlock = BoolOr(get("/EndOfBlock", "/EndOfBlock"), true);
          im.blackIs1 = BoolOr(get("/BlackIs1", "/BlackIs1"), false);
          im.decodeFlip = DecodeFlipped(dict);
          im.zeroIsDark = mask ? true : ZeroIsDark(dict.getKey("/ColorSpace"));
          im.filters = FilterText(filters);
          ChooseFormat(im);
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
  s.described[index] = info;
  if (info.hasImage)
    s.streams[index] = chosen;
  return info;
}

Page PdfReader::decode(int32_t index, Report &report) {
  const PdfPageInfo info = describe(index);
  State &s = *state_;
  const std::string what = s.what + ": page " + std::to_string(index + 1);
  if (!info.hasImage)
    throw Failure(what + ": " + info.instead);
  if (info.image.uncoded)
    return decodeUncoded(index, report);
  PdfFaxImage im = info.image;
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
  const std::vector<uint8_t> coded = Guarded(
      what, [&] { return ReadCoded(s.streams[index], CodedLimit(im.columns, rows), what); });
  if (im.format == QFX_FORMAT_G3_ALIGNED && StartsWithEol(coded)) {
    im.format = QFX_FORMAT_G3_1D;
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
  // A set bit is black on our pages: coded black becomes sample 0 unless
  // BlackIs1, and sample 0 shows dark unless the Decode array or the colour
  // space turn it round.
  if (im.blackIs1 != (im.decodeFlip != !im.zeroIsDark))
    for (uint8_t &b : page.bits)
      b = uint8_t(~b);
  ClearPadding(page);
  if (im.xDpi > 0 && im.yDpi > 0) {
    page.xDpi = im.xDpi;
    page.yDpi = im.yDpi;
  }
  return page;
}

Page PdfReader::decodeUncoded(int32_t index, Report &report) {
  State &s = *state_;
  const PdfFaxImage im = s.described[index].image;
  const std::string what = s.what + ": page " + std::to_string(index + 1);
  if (im.width <= 0 || im.height <= 0)
    throw Failure(what + ": the image gives no size");
  Page page = MakePage(im.width, im.height, what);
  // Sample 1 is white unless the Decode array or the colour space turn it round.
  FillSink sink(page.bits, im.decodeFlip != im.zeroIsDark);
  Guarded(what, [&] {
    if (!PipeStream(s.streams[index], sink, qpdf_dl_generalized))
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
  // The image streams' bytes, in a temporary file from the moment a page is
  // added until the writer reaches its image and asks for them, so that the
  // memory held does not grow with the pages.
  class Spool : public QPDFObjectHandle::StreamDataProvider {
  public:
    ~Spool() override {
      if (fd_ >= 0)
        ::close(fd_);
    }
    void add(QPDFObjGen id, const std::vector<uint8_t> &data) {
      if (fd_ < 0)
        fd_ = OpenScratchFile("the PDF's image data");
      const uint8_t *p = data.data();
      size_t left = data.size();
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
      extents_[id.getObj()] = {end_, data.size()};
      end_ += data.size();
    }
    void provideStreamData(QPDFObjGen const &id, Pipeline *pipeline) override {
      const auto found = extents_.find(id.getObj());
      if (found != extents_.end()) {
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
    static constexpr size_t kChunk = size_t(1) << 20;
    struct Extent {
      uint64_t offset, size;
    };
    int fd_ = -1;
    uint64_t end_ = 0;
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
  PdfSource(const std::vector<uint8_t> &data, const std::string &what)
      : reader_(data, what, opening_), what_(what) {}
  int64_t pageCount() const override { return reader_.pageCount(); }
  bool next(Page &page, Report &report) override {
    if (index_ >= reader_.pageCount())
      return false;
    const int32_t i = index_++;
    // What opening the file found is told with the first page read.
    for (std::string &n : opening_.notes)
      report.note(std::move(n));
    opening_.notes.clear();
    try {
      page = reader_.decode(i, report);
    } catch (const PageFailure &) {
      throw;
    } catch (const Failure &f) {
      throw PageFailure(f.what());
    }
    page.damaged = !report.warnings.empty();
    return true;
  }
  bool skip() override {
    if (index_ >= reader_.pageCount())
      return false;
    ++index_;
    return true;
  }

private:
  Report opening_;
  PdfReader reader_;
  std::string what_;
  int32_t index_ = 0;
};

// Collects the pages and writes the file at finish().  A page whose Group 4
// rows came with it goes in as coded; any other is coded here.  The writer
// keeps no page's data in memory.
class PdfSink : public PageSink {
public:
  PdfSink(const std::string &path, const WriteOptions &options) : path_(path), options_(options) {}
  void put(const Page &page) override {
    const std::string what = "page " + std::to_string(++pages_);
    if (options_.coding == Coding::G4 && !page.coded.empty())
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

std::unique_ptr<PageSource> OpenPdfSource(const Input &input) {
  return std::make_unique<PdfSource>(ReadWholeInput(input), input.name);
}

std::unique_ptr<PageSink> CreatePdfSink(const std::string &path, const WriteOptions &options) {
  return std::make_unique<PdfSink>(path, options);
}

std::vector<std::string> DescribePdf(const Input &input) {
  Report report;
  PdfReader reader(ReadWholeInput(input), input.name, report);
  std::vector<std::string> lines;
  for (const std::string &n : report.notes)
    lines.push_back("note:         " + n);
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
  static constexpr qfax::ContainerModule kModule{
      qfax::kContainerModuleVersion,
      [](const qfax::Input &input, const qfax::ReadOptions &) {
        return qfax::OpenPdfSource(input);
      },
      qfax::CreatePdfSink, qfax::DescribePdf};
  return &kModule;
}

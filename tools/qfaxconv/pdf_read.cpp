// Reading a PDF: its pages, the images their content draws, and the coded or
// uncoded rows of the image chosen; a file the PDF library cannot open is
// read from the fax images found among its objects.
#include "pdf_internal.h"

#include "io.h"

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cmath>
#include <fstream>
#include <limits>

namespace qfax {

namespace {

using namespace pdf;

// Largest stream that the filters ahead of the fax decoding may produce.
constexpr size_t kMaxCodedBytes = size_t(512) << 20;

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

// A file that needs a password it was not given.
struct PasswordFailure : Failure {
  using Failure::Failure;
};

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

} // namespace qfax

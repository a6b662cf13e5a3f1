// PDF files as the converter's pages: the page source and sink over the PDF
// reader and writer, the description of a file, and the module's entry.
#include "pdf.h"

#include "container_module.h"
#include "containers.h"

namespace qfax {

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

// `qfax info`: what a file holds, in a few lines per page or image, and
// whether every page decodes without damage.
#include "containers.h"
#include "convert.h"

#include <memory>
#include <sstream>

namespace qfax {

namespace {

// Text that goes to a caller a line at a time.
class TextOut {
public:
  explicit TextOut(const std::function<void(const std::string &)> &sink) : sink_(sink) {}
  // Text left without a closing newline goes out here with one added, so the sink's last line is a
  // whole one too.
  ~TextOut() {
    if (!pending_.empty())
      sink_(pending_ + "\n");
  }
  // A copy would hold the same pending text and hand it to the sink a second time when destroyed.
  TextOut(const TextOut &) = delete;
  TextOut &operator=(const TextOut &) = delete;
  // Each value is formatted by a fresh stream, so no formatting state carries over to the next.
  // Only whole lines leave: after "a\nb" the sink gets "a\n", and "b" waits in pending_.
  template <class T> TextOut &operator<<(const T &value) {
    std::ostringstream text;
    text << value;
    pending_ += text.str();
    for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      sink_(pending_.substr(0, end + 1));
      pending_.erase(0, end + 1);
    }
    return *this;
  }

private:
  // Held by reference: the function given to the constructor must outlive this object, whose
  // destructor may still call it.
  const std::function<void(const std::string &)> &sink_;
  std::string pending_;
};

// "360, 397-399".
std::string RowList(const std::vector<RowRange> &rows) {
  // The last row belongs to its range; a range whose last row is its first prints as one number.
  // No ranges give an empty string.
  std::string text;
  for (const RowRange &r : rows)
    text += (text.empty() ? "" : ", ") + std::to_string(r.first) +
            (r.last > r.first ? "-" + std::to_string(r.last) : std::string());
  return text;
}

// Decodes every page of the input and says where the decoder found damage
// (rows counted from 0) and which pages cannot be read; returns the status.
int CheckPages(const Input &in, const Options &given, TextOut &out) {
  // Pages whose Group 4 rows a source can hand over as stored are checked
  // without being painted, as for a PDF output; only damage is located.
  Options o = given;
  // With the user's noCheck left on, stored rows could pass without the codec looking at them, and
  // damage would go unreported.
  o.noCheck = false;
  o.stretch = false;
  std::unique_ptr<PageSource> source = OpenPageSource(in, o, Target::Pdf, Coding::G4);
  int status = kExitClean;
  int64_t index = 0;
  for (;;) {
    // Counted before the read, so a page left out keeps its number: if page 2 of 3 cannot be read,
    // the next is still page 3.
    ++index;
    // Page and report are new on each turn, so one page's warnings and damaged rows do not count
    // against the next.
    Page page;
    Report report;
    std::string why;
    const PageRead read = ReadPage(*source, page, report, why);
    if (read == PageRead::End)
      break;
    if (read == PageRead::Broken) {
      status = kExitIncomplete;
      out << "  unreadable:   nothing from page " << index << " on can be read\n";
      break;
    }
    if (read == PageRead::LeftOut) {
      status = kExitIncomplete;
      out << "  unreadable:   page " << index << ": " << why << "\n";
      continue;
    }
    // Notes alone do not make a page damaged; only warnings do.
    if (report.warnings.empty())
      continue;
    status = kExitIncomplete;
    out << "  damaged:      page " << index;
    // A warning may come without rows, and then the page number stands alone.
    if (!report.damagedRows.empty())
      out << ", rows " << RowList(report.damagedRows);
    out << "\n";
  }
  if (status == kExitClean)
    out << "  decoded:      every page, without damage\n";
  return status;
}

} // namespace

// Hands out the file's name, its kind and that kind's own lines, then the result of CheckPages
// where the kind has one. A failure becomes a message and kExitFailed; lines already handed out
// stay.
int Describe(const Options &o, const std::string &name, const MessageSink &emit,
             const std::function<void(const std::string &)> &text) {
  int status = kExitClean;
  TextOut out(text);
  {
    out << (name == "-" ? "standard input" : name) << ":\n";
    try {
      // Must outlive the sources opened on it: FaxSource, for one, keeps a reference to it.
      const Input in = OpenInput(name);
      switch (in.kind) {
      case Kind::Tiff:
        out << "  kind:         TIFF file\n";
        for (const std::string &line : DescribeTiff(in))
          out << "  " << line << "\n";
        break;
      case Kind::Pdf: {
        out << "  kind:         PDF file; its pages' fax-coded or other 1-bit images are read\n";
        ReadOptions r;
        r.password = o.password;
        for (const std::string &line : DescribePdf(in, r))
          out << "  " << line << "\n";
        break;
      }
      case Kind::Png:
        out << "  kind:         PNG image\n";
        for (const std::string &line : DescribePng(in))
          out << "  " << line << "\n";
        break;
      case Kind::Pbm: {
        out << "  kind:         PBM image\n";
        std::unique_ptr<PageSource> source = OpenPbmSource(in);
        out << "  pages:        " << source->pageCount() << "\n";
        Page page;
        Report report;
        // A PBM file may hold several images, each with its own size, so every page is read to
        // list it.
        for (int64_t i = 1; source->next(page, report); ++i)
          out << "  page " << i << ":       " << page.width << " x " << page.height
              << " pixels, resolution not recorded\n";
        break;
      }
      case Kind::FaxStream:
      case Kind::Unknown: {
        Report report;
        const std::vector<std::string> lines = DescribeFaxFile(in, o.raw, report);
        // A fax file or stream is a single page, so its notes and warnings go out as page 1's.
        EmitReport(emit, report, 1);
        for (const std::string &line : lines)
          out << "  " << line << "\n";
        if (!report.warnings.empty())
          status = Worse(status, kExitIncomplete);
        break;
      }
      // JPEG and PostScript data, which DetectKind does recognise, end here.
      default:
        throw KindNotRead(in);
      }
      // Worse keeps a status already set by the description's own warnings, even if the page check
      // comes back clean.
      if (in.kind == Kind::Tiff || in.kind == Kind::Pdf || in.kind == Kind::FaxStream ||
          in.kind == Kind::Unknown)
        status = Worse(status, CheckPages(in, o, out));
    } catch (const Failure &f) {
      emit(FailureMessage(QFC_ERROR, f));
      status = kExitFailed;
    } catch (const std::exception &e) {
      emit(Message{QFC_ERROR, 0, 0, -1, -1, "", name + ": " + e.what()});
      status = kExitFailed;
    }
  }
  return status;
}

} // namespace qfax

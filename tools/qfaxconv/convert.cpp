// One conversion: the reader chosen for the input and the writer for the
// output, the page loop between them, and what the pages have to say as
// messages.
#include "convert.h"

#include "checked.h"
#include "containers.h"
#include "io.h"
#include "output_names.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <set>

namespace qfax {

void EmitReport(const MessageSink &emit, const Report &report, int64_t page, const Message *note) {
  for (const std::string &n : report.notes)
    emit(Message{QFC_NOTE, 0, page, -1, -1, "", n});
  if (note)
    emit(*note);
  // The sentences (at most a few, merged where alike) take the page's
  // stretches of damaged rows in order; the stretches left over follow
  // without a sentence of their own.
  const std::vector<RowRange> &rows = report.damagedRows;
  size_t stretch = 0;
  auto damage = [&](std::string text) {
    Message m{QFC_DAMAGE, QFX_WARN_DAMAGED, page, -1, -1, "", std::move(text)};
    if (stretch < rows.size()) {
      m.firstRow = rows[stretch].first;
      m.lastRow = rows[stretch].last;
      ++stretch;
    }
    emit(m);
  };
  std::set<std::string> seen;
  size_t shown = 0;
  for (const std::string &w : report.warnings) {
    if (!seen.insert(w).second)
      continue;
    if (++shown > 3) {
      damage("(and " + std::to_string(report.warnings.size() - 3) + " more like these)");
      break;
    }
    damage(w);
  }
  if (shown > 0)
    while (stretch < rows.size())
      damage("");
}

Callbacks::Callbacks(const qfc_callbacks *callbacks) {
  if (callbacks != nullptr && callbacks->size >= sizeof(size_t))
    std::memcpy(&given, callbacks, std::min(callbacks->size, sizeof given));
  given.size = sizeof given;
}

qfc_message MessageRecord(const Message &m) {
  return qfc_message{m.severity,    m.code,    m.page,
                     m.firstRow,    m.lastRow, m.option.empty() ? nullptr : m.option.c_str(),
                     m.text.c_str()};
}

void Callbacks::message(const Message &m) const {
  if (given.message) {
    const qfc_message record = MessageRecord(m);
    given.message(given.context, &record);
  }
}

void Callbacks::progress(const qfc_progress &p) const {
  if (given.progress)
    given.progress(given.context, &p);
}

void Callbacks::text(const std::string &text) const {
  if (given.text)
    given.text(given.context, text.c_str());
}

int Worse(int a, int b) {
  auto rank = [](int s) {
    return s == kExitFailed ? 3 : s == kExitUsage ? 2 : s == kExitIncomplete ? 1 : 0;
  };
  return rank(a) >= rank(b) ? a : b;
}

PageRead ReadPage(PageSource &source, Page &page, Report &report, std::string &why) {
  try {
    return source.next(page, report) ? PageRead::Page : PageRead::End;
  } catch (const PageFailure &f) {
    why = f.what();
    return f.endsInput ? PageRead::Broken : PageRead::LeftOut;
  }
}

Message FailureMessage(int32_t severity, const Failure &f, int64_t page, const std::string &text) {
  return Message{
      severity, f.code, page, -1, -1, f.option ? f.option : "", text.empty() ? f.what() : text};
}

namespace {

// The output's kind and coding, or an OptionError.
Target OutputTarget(const Options &o, const std::string &path, Coding &coding) {
  Target target = o.target;
  if (target == Target::Auto) {
    if (path == "-")
      throw OptionError("an output to standard output needs its kind given", "to");
    target = TargetFromExtension(path);
  }
  if (target == Target::Auto)
    throw OptionError(path + ": cannot tell the output kind from the extension", "to");
  coding = o.coding;
  if (!o.codingGiven && target == Target::Raw)
    coding = RawCodingFromExtension(path);
  if (o.tileWidth != 0 && target != Target::Tiff)
    throw OptionError(path + ": tiles go with TIFF output only", "tile");
  if (o.rowsPerStrip != 0 && target != Target::Tiff)
    throw OptionError(path + ": strips of rows go with TIFF output only", "rows-per-strip");
  if (o.markDamage && target != Target::Png)
    throw OptionError(path + ": marking damaged rows goes with PNG output only", "mark-damage");
  return target;
}

std::unique_ptr<PageSink> CreateSink(Target target, const std::string &path,
                                     const WriteOptions &w) {
  switch (target) {
  case Target::Pbm:
  case Target::PbmPlain:
    return CreatePbmSink(path, w);
  case Target::Tiff:
    return CreateTiffSink(path, w);
  case Target::Fax:
    return CreateFaxSink(path, w);
  case Target::Raw:
    return CreateRawSink(path, w);
  case Target::Pdf:
    return CreatePdfSink(path, w);
  case Target::Png:
    return CreatePngSink(path, w);
  case Target::Auto:
    break;
  }
  throw Failure("no output kind");
}

// A PDF stores Group 4 rows as they come, unless --stretch changes them.
bool KeepsCoded(const Options &o, Target target, Coding coding) {
  return target == Target::Pdf && coding == Coding::G4 && !o.stretch;
}

// The rows a source keeps as coded are checked by the codec, on worker
// threads while further pages are read.
std::unique_ptr<PageSource> Checked(std::unique_ptr<PageSource> source, const Options &o) {
  const unsigned threads = o.checkThreads >= 0 ? unsigned(o.checkThreads) : CheckThreads();
  return CheckCodedPages(
      std::move(source), [&o](int64_t page) { return o.pages.contains(page); }, o.pages.last(),
      threads);
}

} // namespace

std::unique_ptr<PageSource> OpenPageSource(const Input &in, const Options &o, Target target,
                                           Coding coding) {
  if (in.size == 0)
    throw ForeignFile(in);
  ReadOptions r;
  r.threshold = o.threshold;
  r.password = o.password;
  r.everyImage = o.images;
  r.keepCoded = KeepsCoded(o, target, coding);
  r.cancel = o.cancel;
  r.keepStrips = target == Target::Tiff && !o.codingGiven && !o.stretch && o.rowsPerStrip == 0 &&
                 o.tileWidth == 0;
  if (o.raw.given())
    return OpenFaxSource(in, o.raw);
  switch (in.kind) {
  case Kind::Tiff:
    return r.keepCoded && !o.noCheck ? Checked(OpenTiffSource(in, r), o) : OpenTiffSource(in, r);
  case Kind::Pbm:
    return OpenPbmSource(in);
  case Kind::Png:
    return OpenPngSource(in, r);
  case Kind::Pdf:
    // Group 4 images go into a PDF, or into a TIFF page of one strip, as
    // they are stored, checked as TIFF strips are; into a TIFF without a
    // coding given, so do Group 3 images that TIFF can hold.
    r.keepInverted = target == Target::Tiff;
    r.keepCoded = coding == Coding::G4 && !o.stretch &&
                  (target == Target::Pdf ||
                   (target == Target::Tiff && o.tileWidth == 0 && o.rowsPerStrip == 0));
    r.keepGroup3 = target == Target::Tiff && !o.codingGiven;
    return r.keepCoded && !o.noCheck ? Checked(OpenPdfSource(in, r), o) : OpenPdfSource(in, r);
  case Kind::FaxStream:
  case Kind::Unknown:
    return OpenFaxSource(in, o.raw);
  case Kind::Jpeg:
  case Kind::PostScript:
    break;
  }
  throw KindNotRead(in);
}

namespace {

// "page 3", "pages 3, 5 and 9", "12 pages (3, 5, 9, ...)".
std::string PageList(const std::vector<int64_t> &pages) {
  if (pages.size() == 1)
    return "page " + std::to_string(pages[0]);
  constexpr size_t kNamed = 8;
  std::string text;
  for (size_t i = 0; i < pages.size() && i < kNamed; ++i)
    text += (i == 0 ? "" : i + 1 == pages.size() ? " and " : ", ") + std::to_string(pages[i]);
  if (pages.size() > kNamed)
    return std::to_string(pages.size()) + " pages (" + text + ", ...)";
  return "pages " + text;
}

// Runs one step of a sink, whose messages name the temporary file it writes,
// or no file; the user named the output, so the messages do (in a batch they
// say which output failed).
template <class Step>
auto AsOutput(const PendingOutput &output, const std::string &outputName, Step step) {
  try {
    return step();
  } catch (const Failure &f) {
    std::string text = f.what();
    const std::string &temp = output.path();
    const std::string shown = outputName == "-" ? "standard output" : outputName;
    for (size_t at = text.find(temp); at != std::string::npos;
         at = text.find(temp, at + shown.size()))
      text.replace(at, temp.size(), shown);
    if (text.find(shown) == std::string::npos)
      text = shown + ": " + text;
    throw Failure(text);
  }
}

// Whether a kind of output holds one page per file.
bool OnePagePerFile(Target target) {
  return target == Target::Png || target == Target::Fax || target == Target::Raw;
}

// One output file: its pending temporary file and the sink that writes it.
struct OutputFile {
  std::string name;
  PendingOutput pending;
  std::unique_ptr<PageSink> sink;
  explicit OutputFile(const std::string &n) : name(n), pending(n) {}
  void open(Target target, const WriteOptions &w) {
    sink = AsOutput(pending, name, [&] { return CreateSink(target, pending.path(), w); });
  }
  void take(Page &&page) {
    AsOutput(pending, name, [&] { sink->take(std::move(page)); });
  }
  // Completes the file; it appears under its name at commit().
  void finish() {
    AsOutput(pending, name, [&] { sink->finish(); });
    sink.reset();
  }
  uint64_t commit() { return pending.commit(); }
};

} // namespace

int ConvertFile(const Options &o, const std::string &inputName, const std::string &outputName,
                const MessageSink &emit, ConvertCounts *counts, const ProgressSink *progress) {
  auto tell = [progress](int64_t pages, int64_t total, double done, bool finished) {
    if (progress)
      (*progress)(qfc_progress{sizeof(qfc_progress), pages, total, 0, 0, done, finished});
  };
  ConvertCounts unused;
  ConvertCounts &c = counts ? *counts : unused;
  c = ConvertCounts{};
  try {
    Coding coding = o.coding;
    const Target target = OutputTarget(o, outputName, coding);
    const PageNames names(outputName);
    if (names.patterned() && outputName == "-")
      throw OptionError("standard output takes no page-number pattern");
    // A single output's temporary file comes first: an interruption at any
    // later point leaves nothing behind.
    std::unique_ptr<OutputFile> single;
    if (!names.patterned())
      single = std::make_unique<OutputFile>(names.single());
    WriteOptions w;
    w.coding = coding;
    w.lsbFirst = o.lsbFirst;
    w.plain = target == Target::PbmPlain;
    w.tileWidth = o.tileWidth;
    w.tileHeight = o.tileHeight;
    w.rowsPerStrip = o.rowsPerStrip;
    w.markDamage = o.markDamage;
    const Input in = OpenInput(inputName);
    c.bytesIn = in.size;
    std::unique_ptr<PageSource> source = OpenPageSource(in, o, target, coding);
    // TIFF to TIFF keeps each page's coding and bit order unless told otherwise.
    w.keepCoding = target == Target::Tiff && in.kind == Kind::Tiff && !o.codingGiven;
    w.keepFillOrder = target == Target::Tiff && in.kind == Kind::Tiff && !o.fillOrderGiven;
    const int64_t count = source->pageCount();
    w.pageCount = count < 0 ? -1 : o.pages.all() ? count : o.pages.countIn(count);
    // A file per page: when the name asks for it, or for a kind that holds one
    // page when more than one (or an unknown number) will be written.
    const bool perPage = names.patterned() || (OnePagePerFile(target) && w.pageCount != 1);
    if (perPage && outputName == "-")
      throw Failure(std::string("standard output takes one page of this kind and ") + in.name +
                        " has " + (count < 0 ? "an unknown number of" : std::to_string(count)) +
                        " pages; choose one, or give a file name to write a file per page",
                    0, "pages");
    WriteOptions onePage = w;
    onePage.pageCount = 1;
    if (perPage)
      single.reset();
    else
      single->open(target, w);

    int64_t index = 0, written = 0, leftOut = 0, damaged = 0;
    std::vector<int64_t> leftOutPages, damagedPages;
    int64_t brokenAt = 0; // the page from which on nothing can be read
    std::string firstName, lastName;
    std::vector<std::unique_ptr<OutputFile>> held; // files of pages kept back until the end
    std::set<std::pair<int32_t, int32_t>> assumed;
    const int64_t last = o.pages.last();

    // What a page that cannot be read, and a page read, have to say.
    auto tellLeftOut = [&](int64_t at, bool broken, const std::string &why) {
      emit(Message{QFC_LEFT_OUT, 0, at, -1, -1, "", broken ? why : why + "; the page is left out"});
      if (broken)
        brokenAt = at;
      else
        leftOutPages.push_back(at);
      ++leftOut;
      c.leftOut = leftOut;
      if (o.strict)
        throw Failure("stopped: a page cannot be read", 0, "strict");
    };
    auto tellPage = [&](int64_t at, const Report &report, const std::optional<Message> &note) {
      EmitReport(emit, report, at, note ? &*note : nullptr);
      if (report.warnings.empty())
        return false;
      damagedPages.push_back(at);
      ++damaged;
      c.damaged = damaged;
      if (o.strict)
        throw Failure("stopped because of the damage above", 0, "strict");
      return true;
    };

    // Into one PDF the pages go before their checks are done: the file does
    // not depend on the damage they find.  What each page has to say waits,
    // page after page, until its check's verdict is in.
    CheckedPages *checks =
        target == Target::Pdf && single ? dynamic_cast<CheckedPages *>(source.get()) : nullptr;
    if (checks && !checks->deferChecks())
      checks = nullptr;
    struct Untold {
      int64_t index = 0;
      bool written = false; // else left out, for `why`
      bool broken = false;
      std::string why;
      Report report;
      std::optional<Message> note;
    };
    std::deque<Untold> untold;
    // A page written whose check could not run is left out after all: the
    // file is then written again.
    bool rewrite = false;
    auto tellReady = [&](bool wait) {
      while (!untold.empty()) {
        Untold &u = untold.front();
        if (!u.written) {
          tellLeftOut(u.index, u.broken, u.why);
        } else {
          try {
            if (!checks->verdict(u.report, wait))
              return;
            tellPage(u.index, u.report, u.note);
          } catch (const PageFailure &f) {
            rewrite = true;
            --written;
            tellLeftOut(u.index, false, f.what());
          }
        }
        untold.pop_front();
      }
    };

    while (last == 0 || index < last) {
      StopIfCancelled(o.cancel);
      ++index;
      if (!o.pages.contains(index)) {
        if (!source->skip())
          break;
        continue;
      }
      if (checks)
        tellReady(false);
      Page page;
      Report report;
      std::string why;
      const PageRead read = ReadPage(*source, page, report, why);
      if (read == PageRead::End)
        break;
      if (read != PageRead::Page) {
        const bool broken = read == PageRead::Broken;
        if (checks)
          untold.push_back(Untold{index, false, broken, why, {}, {}});
        else
          tellLeftOut(index, broken, why);
        if (broken)
          break;
        continue;
      }
      std::optional<Message> assumedNote;
      if (!page.resolutionRecorded && o.xDpi == 0 && assumed.insert({page.xDpi, page.yDpi}).second)
        assumedNote =
            Message{QFC_NOTE,
                    0,
                    index,
                    -1,
                    -1,
                    "dpi",
                    AssumedResolutionNote(
                        page, count == 1 ? in.name : in.name + ": page " + std::to_string(index))};
      if (checks) {
        untold.push_back(Untold{index, true, false, {}, std::move(report), std::move(assumedNote)});
      } else {
        page.damaged = tellPage(index, report, assumedNote);
        page.damagedRows = std::move(report.damagedRows);
      }
      if (o.xDpi > 0)
        SetDpi(page, o.xDpi, o.yDpi);
      if (o.stretch)
        Stretch(page);
      // TIFF keeps the orientation as a tag and a PDF places the image as
      // it says; the other kinds record none, so they get the rows as shown.
      if (!o.rawRows && target != Target::Tiff && target != Target::Pdf)
        ApplyOrientation(page);
      if (perPage) {
        auto file = std::make_unique<OutputFile>(names.forPage(index, count));
        file->open(target, onePage);
        file->take(std::move(page));
        file->finish();
        (firstName.empty() ? firstName : lastName) = file->name;
        // Under --strict nothing appears unless every page converts.
        if (o.strict)
          held.push_back(std::move(file));
        else
          c.bytesOut += file->commit();
      } else {
        single->take(std::move(page));
      }
      ++written;
      tell(written, w.pageCount, count > 0 ? double(index) / double(count) : -1.0, false);
    }
    if (checks && written == 0)
      tellReady(true);
    if (written == 0) {
      if (index > 1 && !o.pages.all() && leftOut == 0)
        throw Failure(in.name + " has " + std::to_string(std::max<int64_t>(count, index - 1)) +
                      " page(s), none of those asked for (no page " +
                      std::to_string(o.pages.ranges.front().first) + ")");
      throw Failure(in.name + ": no page could be converted");
    }
    StopIfCancelled(o.cancel);
    if (single) {
      // The writer writes the file while the last checks run.
      single->finish();
      if (checks)
        tellReady(true);
      if (rewrite) {
        // Everything has been told but the summary: the file is written
        // again the plain way, without the pages left out.
        single.reset();
        Options again = o;
        again.checkThreads = 0;
        return ConvertFile(
            again, inputName, outputName,
            [&emit](const Message &m) {
              if (m.severity >= QFC_SUMMARY)
                emit(m);
            },
            counts, progress);
      }
      c.bytesOut += single->commit();
    }
    for (const std::unique_ptr<OutputFile> &file : held)
      c.bytesOut += file->commit();
    c.pages = written;
    c.damaged = damaged;
    c.leftOut = leftOut;
    tell(written, w.pageCount, 1.0, true);
    const std::string shown = outputName == "-" ? "standard output"
                              : perPage ? firstName + (lastName.empty() ? "" : " .. " + lastName)
                                        : names.single();
    if (leftOut || damaged) {
      if (leftOut) {
        std::string text = shown + " is incomplete: ";
        if (!leftOutPages.empty())
          text += PageList(leftOutPages) + " left out" + (brokenAt ? "; " : "");
        if (brokenAt)
          text += "nothing from page " + std::to_string(brokenAt) + " on could be read";
        emit(Message{QFC_SUMMARY, 0, 0, -1, -1, "", text});
      }
      if (damaged)
        emit(Message{QFC_SUMMARY, 0, 0, -1, -1, "",
                     shown + ": " + PageList(damagedPages) + " with damaged coded data"});
      return kExitIncomplete;
    }
    return kExitClean;
  } catch (const OptionError &f) {
    emit(FailureMessage(QFC_USAGE_ERROR, f));
    c.error = f.what();
    return kExitUsage;
  } catch (const OutputClosed &f) {
    // The reader of a pipe has what it wanted: nothing to say.
    c.error = f.what();
    c.outputClosed = true;
  } catch (const Failure &f) {
    emit(FailureMessage(QFC_ERROR, f));
    c.error = f.what();
  } catch (const std::bad_alloc &) {
    c.error = "out of memory";
    emit(Message{QFC_ERROR, 0, 0, -1, -1, "", c.error});
  } catch (const std::exception &e) {
    // The container libraries' own exceptions are turned into Failures where
    // they are called; one that gets past them still ends as an error.
    c.error = inputName + ": " + e.what();
    emit(Message{QFC_ERROR, 0, 0, -1, -1, "", c.error});
  }
  return kExitFailed;
}

} // namespace qfax

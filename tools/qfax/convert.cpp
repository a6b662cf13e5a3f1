/*
 * Moves pages one by one from a PageSource to a PageSink, for a single file or a batch, and prints
 * what files hold for the info command. ConvertOne is the core: it settles the output kind, opens
 * a PendingOutput, the input, its source and the sink, passes the pages through, and commits the
 * output once the sink has finished. It reports failures as an exit status plus text on the stream
 * it is given. RunBatch relies on that to run conversions in child processes and still show their
 * messages in input order.
 */
#include "convert.h"

#include "checked.h"
#include "containers.h"
#include "io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qfax {

namespace {

namespace fs = std::filesystem;

// A failure of the command line found while converting (exit status 2).
struct UsageFailure : Failure {
  using Failure::Failure;
};

std::string Lower(std::string s) {
  // tolower is undefined for negative values, which a plain char above 127 may have, hence the
  // cast.
  for (char &c : s)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Target TargetFromExtension(const std::string &path) {
  // The case of the extension does not matter: "SCAN.TIFF" gives Tiff. Auto stands for an
  // extension that is not known, which OutputTarget turns into a usage failure.
  const std::string ext = Lower(fs::path(path).extension().string());
  if (ext == ".pbm")
    return Target::Pbm;
  if (ext == ".tif" || ext == ".tiff")
    return Target::Tiff;
  if (ext == ".fax")
    return Target::Fax;
  if (ext == ".g3" || ext == ".g4" || ext == ".mh" || ext == ".raw")
    return Target::Raw;
  if (ext == ".pdf")
    return Target::Pdf;
  if (ext == ".png")
    return Target::Png;
  return Target::Auto;
}

// Used to name batch outputs. A headerless stream shows its coding in the extension, and kinds
// without a case of their own get ".tif".
const char *ExtensionFor(Target target, Coding coding) {
  switch (target) {
  case Target::Pbm:
  case Target::PbmPlain:
    return ".pbm";
  case Target::Fax:
    return ".fax";
  case Target::Raw:
    return coding == Coding::G4 ? ".g4" : coding == Coding::MH ? ".mh" : ".g3";
  case Target::Pdf:
    return ".pdf";
  case Target::Png:
    return ".png";
  default:
    return ".tif";
  }
}

// The output's kind and coding, or a UsageFailure.
Target OutputTarget(const Options &o, const std::string &path, Coding &coding) {
  // An explicit target wins over the extension. Plain PBM can be had in this way only, since
  // ".pbm" maps to the raw form.
  Target target = o.target;
  if (target == Target::Auto) {
    if (path == "-")
      throw UsageFailure("an output to standard output needs --to to say its kind");
    target = TargetFromExtension(path);
  }
  if (target == Target::Auto)
    throw UsageFailure(path + ": cannot tell the output kind from the extension; use --to");
  coding = o.coding;
  // Without an explicit coding a headerless output takes it from its extension: "page.mh" gives
  // MH, while ".raw" or a name without extension gives Group 4.
  if (!o.codingGiven && target == Target::Raw) {
    const std::string ext = Lower(fs::path(path).extension().string());
    coding = ext == ".g3" ? Coding::G3 : ext == ".mh" ? Coding::MH : Coding::G4;
  }
  // These checks wait until the target is known, because it may have come from the extension.
  if (o.tileWidth != 0 && target != Target::Tiff)
    throw UsageFailure(path + ": --tile goes with TIFF output only");
  if (o.rowsPerStrip != 0 && target != Target::Tiff)
    throw UsageFailure(path + ": --rows-per-strip goes with TIFF output only");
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

// A headered fax file or headerless stream: one page through the filter.
class FaxSource : public PageSource {
public:
  // Keeps references, so the input and the options must outlive the source.
  FaxSource(const Input &input, const Options &o) : input_(input), options_(o) {}
  int64_t pageCount() const override { return 1; }
  bool next(Page &page, Report &report) override {
    if (done_)
      return false;
    // Set before loading, so that if the load throws, a further call reports the end instead of
    // trying the same data again.
    done_ = true;
    std::unique_ptr<TempCopy> copy;
    // The loader wants a path, so an input held in memory is first written to a temporary copy,
    // which lives until this call returns.
    if (input_.path.empty())
      copy = std::make_unique<TempCopy>(input_.bytes.data(), input_.bytes.size());
    const std::string &path = copy ? copy->path() : input_.path;
    page = LoadFaxFile(path, input_.name, options_.raw, report);
    // A single warning from the loader is enough to mark the page as damaged.
    page.damaged = !report.warnings.empty();
    return true;
  }

private:
  const Input &input_;
  const Options &options_;
  bool done_ = false;
};

// Refuses inputs that qfax recognises as something it does not read.
[[noreturn]] void RefuseKind(const Input &in) {
  throw Failure(in.name + ": this is a " + KindName(in.kind) +
                ", which qfax does not read; it reads PBM, PNG, TIFF, PDF, fax files with a "
                "header and headerless fax streams");
}

// A PDF stores Group 4 rows as they come, unless --stretch changes them.
bool KeepsCoded(const Options &o, Target target, Coding coding) {
  return target == Target::Pdf && coding == Coding::G4 && !o.stretch;
}

std::unique_ptr<PageSource> OpenSource(const Input &in, const Options &o, Target target,
                                       Coding coding) {
  ReadOptions r;
  r.threshold = o.threshold;
  r.keepCoded = KeepsCoded(o, target, coding);
  r.cancel = o.cancel;
  // Raw parameters given by the user override the kind found from the contents, so even bytes that
  // look like a TIFF are read as a fax stream.
  if (o.raw.given())
    return std::make_unique<FaxSource>(in, o);
  switch (in.kind) {
  case Kind::Tiff:
    if (r.keepCoded && !o.noCheck) {
      // The rows kept as coded are checked by the codec, on worker threads
      // while further pages are read.
      const unsigned threads = o.checkThreads >= 0 ? unsigned(o.checkThreads) : CheckThreads();
      // A negative checkThreads leaves the number to CheckThreads, while the 0 that RunBatch may
      // set is passed on as it is. The page test keeps a reference to the options, so they must
      // outlive the returned source.
      return CheckCodedPages(
          OpenTiffSource(in, r), [&o](int64_t page) { return o.pages.contains(page); },
          o.pages.last(), threads);
    }
    return OpenTiffSource(in, r);
  case Kind::Pbm:
    return OpenPbmSource(in);
  case Kind::Png:
    return OpenPngSource(in, r);
  case Kind::Pdf:
    return OpenPdfSource(in);
  case Kind::FaxStream:
  // Contents that match no known kind are still tried as a fax file; the loader decides whether
  // they can be read.
  case Kind::Unknown:
    return std::make_unique<FaxSource>(in, o);
  case Kind::Jpeg:
  case Kind::PostScript:
    break;
  }
  RefuseKind(in);
}

// Doubles every row of a page whose rows are twice as far apart as its
// columns, and the vertical resolution with them.
void Stretch(Page &page) {
  // This is yDpi / xDpi < 3/4 without a division. At 204 x 98 dpi 392 < 612 holds and the rows are
  // doubled; at 204 x 196 dpi 784 < 612 fails. When both are 0 the page is left alone.
  if (!(page.yDpi * 4 < page.xDpi * 3))
    return;
  // The height is widened before doubling, so a very tall page cannot overflow 32 bits here.
  Page tall = MakePage(page.width, int64_t(page.height) * 2, "the stretched page");
  for (int32_t y = 0; y < page.height; ++y) {
    std::memcpy(tall.row(2 * y), page.row(y), page.stride());
    std::memcpy(tall.row(2 * y + 1), page.row(y), page.stride());
  }
  page.bits.swap(tall.bits);
  // The coded rows describe the old height and would no longer match the pixels.
  page.coded.clear();
  page.height = tall.height;
  page.yDpi *= 2;
  if (page.resY > 0)
    page.resY *= 2;
}

// Prints a page's warnings (at most a few) and notes.
void PrintReport(std::ostream &err, const Report &report) {
  for (const std::string &n : report.notes)
    err << "qfax: note: " << n << "\n";
  // Repeated texts are shown once, and the fourth different text ends the list. The closing number
  // covers all warnings beyond three, repeats included: with ten warnings it says 7.
  std::set<std::string> seen;
  size_t shown = 0;
  for (const std::string &w : report.warnings) {
    if (!seen.insert(w).second)
      continue;
    if (++shown > 3) {
      err << "qfax: warning: (and " << report.warnings.size() - 3 << " more like these)\n";
      break;
    }
    err << "qfax: warning: " << w << "\n";
  }
}

// Runs one step of a sink, whose messages name the temporary file it writes;
// the user named the output, so the messages do too.
template <class Step>
auto AsOutput(const PendingOutput &output, const std::string &outputName, Step step) {
  // Only Failure is caught, and it leaves as a plain Failure, so a more specific type derived from
  // it is lost here. Other exceptions pass unchanged.
  try {
    return step();
  } catch (const Failure &f) {
    std::string text = f.what();
    const std::string &temp = output.path();
    const std::string shown = outputName == "-" ? "standard output" : outputName;
    // The search goes on after the inserted name, so an output name that itself contains the
    // temporary path cannot cause an endless loop.
    for (size_t at = text.find(temp); at != std::string::npos;
         at = text.find(temp, at + shown.size()))
      text.replace(at, temp.size(), shown);
    throw Failure(text);
  }
}

int ConvertOne(const Options &o, const std::string &inputName, const std::string &outputName,
               std::ostream &err, ConvertCounts *counts = nullptr) {
  ConvertCounts unused;
  ConvertCounts &c = counts ? *counts : unused;
  // Cleared first, so a run that fails early does not leave the numbers of an earlier conversion
  // with the caller.
  c = ConvertCounts{};
  try {
    Coding coding = o.coding;
    const Target target = OutputTarget(o, outputName, coding);
    // The output's temporary file comes first: an interruption at any later
    // point leaves nothing behind.
    PendingOutput output(outputName);
    // Declared before the source, and so destroyed after it, because a source may hold a reference
    // to the input.
    const Input in = OpenInput(inputName);
    c.bytesIn = in.size;
    std::unique_ptr<PageSource> source = OpenSource(in, o, target, coding);
    WriteOptions w;
    w.coding = coding;
    w.lsbFirst = o.lsbFirst;
    w.plain = target == Target::PbmPlain;
    w.tileWidth = o.tileWidth;
    w.tileHeight = o.tileHeight;
    w.rowsPerStrip = o.rowsPerStrip;
    const int64_t count = source->pageCount();
    // The sink is told how many pages to expect: -1 when the source cannot say, otherwise the
    // number asked for among those present.
    w.pageCount = count < 0 ? -1 : o.pages.all() ? count : o.pages.countIn(count);
    std::unique_ptr<PageSink> sink =
        AsOutput(output, outputName, [&] { return CreateSink(target, output.path(), w); });

    int64_t index = 0, written = 0, leftOut = 0, damaged = 0;
    const int64_t last = o.pages.last();
    // A last page of 0 means there is no upper limit. Otherwise the loop stops after the last page
    // asked for and leaves the rest of the input unread.
    while (last == 0 || index < last) {
      StopIfCancelled(o.cancel);
      ++index;
      if (!o.pages.contains(index)) {
        // Pages not asked for are passed over without being fetched, and a false answer means the
        // input has ended.
        if (!source->skip())
          break;
        continue;
      }
      Page page;
      Report report;
      try {
        if (!source->next(page, report))
          break;
      } catch (const PageFailure &f) {
        // A page failure costs just that page, and the loop goes on with the next. Other
        // exceptions end the conversion.
        err << "qfax: " << f.what() << "; the page is left out\n";
        ++leftOut;
        c.leftOut = leftOut;
        if (o.strict)
          throw Failure("stopped: a page cannot be read (--strict)");
        continue;
      }
      PrintReport(err, report);
      if (!report.warnings.empty()) {
        page.damaged = true;
        ++damaged;
        // Stored at once, because the strict failure below skips the final assignment and the
        // caller should still see the count.
        c.damaged = damaged;
        if (o.strict)
          throw Failure("stopped because of the damage above (--strict)");
      }
      // The resolution given by the user must be set before stretching, since Stretch decides by
      // the page's resolution.
      if (o.xDpi > 0)
        SetDpi(page, o.xDpi, o.yDpi);
      if (o.stretch)
        Stretch(page);
      // TIFF keeps the orientation as a tag and a PDF places the image as
      // it says; the other kinds record none, so they get the rows as shown.
      if (!o.rawRows && target != Target::Tiff && target != Target::Pdf)
        ApplyOrientation(page);
      if (o.progress)
        err << "qfax: " << in.name << ": page " << index
            << (count > 0 ? "/" + std::to_string(count) : std::string()) << ": " << page.width
            << " x " << page.height << "\n";
      // The page is moved into the sink, so anything that reads it, like the progress line above,
      // has to come first.
      AsOutput(output, outputName, [&] { sink->take(std::move(page)); });
      ++written;
    }
    if (written == 0) {
      // The index has already been raised when the source reports its end, hence index - 1. For a
      // three-page file asked for page 7, the fourth skip fails at index 4 and the message says 3
      // pages. The larger value is taken because count is negative when unknown.
      if (index > 1 && !o.pages.all() && leftOut == 0)
        throw Failure(in.name + " has " + std::to_string(std::max<int64_t>(count, index - 1)) +
                      " page(s), none of those asked for (no page " +
                      std::to_string(o.pages.ranges.front().first) + ")");
      throw Failure(in.name + ": no page could be converted");
    }
    // The last chance to stop: after this the output is completed and put in place.
    StopIfCancelled(o.cancel);
    AsOutput(output, outputName, [&] { sink->finish(); });
    // The sink is destroyed before the commit, so it no longer holds the temporary file when that
    // becomes the output. An exception before the commit means the output is never committed.
    sink.reset();
    output.commit();
    c.pages = written;
    c.damaged = damaged;
    c.leftOut = leftOut;
    if (o.progress)
      err << "qfax: wrote " << (outputName == "-" ? "standard output" : outputName) << " ("
          << written << " page(s))\n";
    // The output has been committed by now; the status tells the caller that it lacks pages or
    // holds damaged ones.
    if (leftOut || damaged) {
      err << "qfax: " << (outputName == "-" ? "standard output" : outputName) << " is incomplete: ";
      if (leftOut)
        err << leftOut << " page(s) left out" << (damaged ? ", " : "");
      if (damaged)
        err << damaged << " page(s) with damaged data";
      err << "\n";
      return kExitIncomplete;
    }
    return kExitClean;
  } catch (const UsageFailure &f) {
    // UsageFailure derives from Failure, so its handler has to stand before the general one.
    err << "qfax: " << f.what() << "\n(qfax --help shows the usage)\n";
    c.error = f.what();
    return kExitUsage;
  } catch (const Failure &f) {
    err << "qfax: error: " << f.what() << "\n";
    c.error = f.what();
  } catch (const std::bad_alloc &) {
    err << "qfax: error: out of memory\n";
    c.error = "out of memory";
  } catch (const std::exception &e) {
    // The container libraries' own exceptions are turned into Failures where
    // they are called; one that gets past them still ends as an error.
    err << "qfax: error: " << inputName << ": " << e.what() << "\n";
    c.error = inputName + ": " + e.what();
  }
  return kExitFailed;
}

// Statuses of a batch: a failure outweighs damage, damage a clean result.
int Worse(int a, int b) {
  // The codes are not ordered by severity: the usage text gives 1 for a failure and 3 for damage,
  // so taking the larger number would let damage hide a failure.
  auto rank = [](int s) {
    return s == kExitFailed ? 3 : s == kExitUsage ? 2 : s == kExitIncomplete ? 1 : 0;
  };
  return rank(a) >= rank(b) ? a : b;
}

} // namespace

// Expects at least one input in the options; further inputs are ignored.
int RunConvert(const Options &o) { return ConvertOne(o, o.inputs[0], o.output, std::cerr); }

int ConvertFile(const Options &o, const std::string &input, const std::string &output,
                std::ostream &err, ConvertCounts *counts) {
  return ConvertOne(o, input, output, err, counts);
}

// The returned source may refer to both arguments, so the caller must keep them alive while
// reading pages.
std::unique_ptr<PageSource> OpenPageSource(const Input &input, const Options &o) {
  // No output to pass coded rows on to: every page comes decoded.
  return OpenSource(input, o, Target::Auto, o.coding);
}

// Plans all output names first, then converts in this process or in up to jobs child processes at
// a time, and finally folds the statuses into one. A failed input does not stop the others.
int RunBatch(const Options &o) {
  std::error_code ec;
  fs::create_directories(o.outDir, ec);
  if (ec || !fs::is_directory(o.outDir)) {
    std::cerr << "qfax: error: " << o.outDir << ": cannot use as output folder"
              << (ec ? ": " + ec.message() : std::string()) << "\n";
    return kExitFailed;
  }
  Options each = o;
  // Settled before names are built, so the extension chosen by ExtensionFor and the kind
  // ConvertOne writes agree.
  if (each.target == Target::Auto)
    each.target = Target::Tiff;
  // hardware_concurrency may return 0 when the number is not known, so at least one job is
  // assumed.
  const size_t jobs =
      o.jobs > 0 ? size_t(o.jobs) : std::max<size_t>(1, std::thread::hardware_concurrency());
  // Conversions side by side keep the processors busy already (and a child
  // process is forked from a process without threads).
  if (jobs > 1 && o.inputs.size() > 1)
    each.checkThreads = 0;
  const size_t n = o.inputs.size();
  std::vector<std::string> outputs(n);
  std::vector<std::string> refused(n);
  std::set<std::string> written;
  for (size_t i = 0; i < n; ++i) {
    if (o.inputs[i] == "-") {
      refused[i] = "qfax: error: --batch does not read standard input\n";
      continue;
    }
    // The input's folder and extension are dropped: "a/scan.pbm" becomes "scan.tif" in the output
    // folder for a TIFF target.
    outputs[i] = (fs::path(o.outDir) / fs::path(o.inputs[i]).stem()).string() +
                 ExtensionFor(each.target, each.coding);
    // "a/scan.pbm" and "b/scan.png" would both become "scan.tif". The second is refused before
    // anything runs, so two children never write to the same name.
    if (!written.insert(outputs[i]).second)
      refused[i] = "qfax: error: " + o.inputs[i] + ": " + outputs[i] +
                   " was already written from another input of this batch\n";
  }

  std::vector<int> status(n, kExitClean);
  std::vector<std::string> messages(n);
  auto header = [&](size_t i) {
    return o.progress ? "qfax: [" + std::to_string(i + 1) + "/" + std::to_string(n) + "] " +
                            o.inputs[i] + " -> " + outputs[i] + "\n"
                      : std::string();
  };
  size_t shown = 0;
  auto showReady = [&](const std::vector<bool> &done) {
    // Prints the finished run at the front of the list and stops at the first gap: if input 2 ends
    // before input 1, its messages wait until input 1 is done.
    while (shown < n && done[shown]) {
      std::cerr << header(shown) << messages[shown] << std::flush;
      ++shown;
    }
  };
  std::vector<bool> done(n, false);
  if (jobs <= 1 || n <= 1) {
    for (size_t i = 0; i < n; ++i) {
      if (!refused[i].empty()) {
        messages[i] = refused[i];
        status[i] = kExitFailed;
      } else {
        // Messages are collected here as well, so the progress header comes before them just as it
        // does with child processes.
        std::ostringstream err;
        status[i] = ConvertOne(each, o.inputs[i], outputs[i], err);
        messages[i] = err.str();
      }
      done[i] = true;
      showReady(done);
    }
  } else {
    // Each conversion runs in a child process of its own; its messages go to
    // a temporary file and are shown in input order.
    std::map<pid_t, std::pair<size_t, FILE *>> running;
    size_t next = 0;
    auto collect = [&](pid_t pid, int raw) {
      auto it = running.find(pid);
      if (it == running.end())
        return;
      const size_t i = it->second.first;
      FILE *f = it->second.second;
      running.erase(it);
      // Parent and child share one file position across fork, so it stands at the end of what the
      // child wrote.
      std::rewind(f);
      char buffer[4096];
      size_t got;
      while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        messages[i].append(buffer, got);
      std::fclose(f);
      // A child ended by a signal has no exit status; it counts as failed and gets a message of
      // its own, since it may not have written any.
      status[i] = WIFEXITED(raw) ? WEXITSTATUS(raw) : kExitFailed;
      if (!WIFEXITED(raw))
        messages[i] += "qfax: error: " + o.inputs[i] + ": the conversion ended abnormally\n";
      done[i] = true;
    };
    while (next < n || !running.empty()) {
      // Fills the free places first. Refused inputs are settled here without taking one.
      while (next < n && running.size() < jobs) {
        const size_t i = next++;
        if (!refused[i].empty()) {
          messages[i] = refused[i];
          status[i] = kExitFailed;
          done[i] = true;
          continue;
        }
        // Opened before the fork, so that parent and child hold the same file.
        FILE *f = std::tmpfile();
        // Text still buffered at the fork would be copied into the child and could be printed
        // twice.
        std::cout.flush();
        std::cerr.flush();
        const pid_t pid = f ? ::fork() : -1;
        if (pid == 0) {
          std::ostringstream err;
          const int s = ConvertOne(each, o.inputs[i], outputs[i], err);
          const std::string text = err.str();
          std::fwrite(text.data(), 1, text.size(), f);
          // _exit does not flush stdio buffers, so without this the parent could find the file
          // empty.
          std::fflush(f);
          ::_exit(s);
        }
        // When the temporary file or the fork cannot be had, the conversion runs in this process,
        // so the input is still handled, only not side by side.
        if (pid < 0) {
          if (f)
            std::fclose(f);
          std::ostringstream err;
          status[i] = ConvertOne(each, o.inputs[i], outputs[i], err);
          messages[i] = err.str();
          done[i] = true;
          continue;
        }
        running[pid] = {i, f};
      }
      // Shows results that needed no child before waitpid blocks.
      showReady(done);
      // With no child left there is nothing to wait for. The filling loop has then used up the
      // inputs, so the outer loop ends.
      if (running.empty())
        continue;
      int raw = 0;
      const pid_t pid = ::waitpid(-1, &raw, 0);
      // A signal interrupted the wait and no child was collected, so the wait is repeated.
      if (pid < 0 && errno == EINTR)
        continue;
      if (pid < 0)
        break;
      collect(pid, raw);
      showReady(done);
    }
    showReady(done);
  }
  int worst = kExitClean;
  size_t failed = 0;
  for (size_t i = 0; i < n; ++i) {
    // A usage status from a single file counts as a failure, so a batch returns clean, incomplete
    // or failed: statuses 0, 3 and 1 give 1.
    worst = Worse(worst, status[i] == kExitUsage ? kExitFailed : status[i]);
    failed += status[i] == kExitFailed || status[i] == kExitUsage;
  }
  if (failed)
    std::cerr << "qfax: " << failed << " of " << n << " file(s) failed\n";
  return worst;
}

namespace {

std::string FaxFileText(const ProbeResult &probe, const Input &in) {
  std::ostringstream out;
  const FileInfo &info = probe.info;
  if (info.format == QFX_FORMAT_HEADERED) {
    const std::vector<uint8_t> &h = in.head;
    out << "  kind:         fax file with a header; coded data from byte 512\n";
    // Bytes 12 and 13 of the header hold the coding and the bit order, so both lines are left out
    // when fewer than 14 bytes are at hand.
    if (h.size() >= 14)
      out << "  coding:       " << (h[12] == 2 ? "g3 (Group 3, one-dimensional)" : "g4 (Group 4)")
          << "\n  bit order:    "
          << (h[13] == 0 ? "least significant bit first" : "most significant bit first") << "\n";
    out << "  size:         " << info.width << " x " << info.height << " pixels\n";
    if (info.xResolution > 0 && info.yResolution > 0)
      out << "  resolution:   " << info.xResolution << " x " << info.yResolution << " dpi\n";
    else
      out << "  resolution:   not recorded\n";
    return out.str();
  }
  // A stream records nothing about itself, so offset and bit order come from the request that the
  // probe filled in.
  const RawFaxParams &p = probe.request.rawParams;
  out << "  kind:         headerless fax stream, found by the probe\n"
      << "  coding:       " << FormatName(info.format)
      << (info.format == QFX_FORMAT_G3_2D ? " (Group 3, two-dimensional)"
          : info.format == QFX_FORMAT_G4  ? " (Group 4)"
                                          : " (Group 3, one-dimensional)")
      << "\n  size:         " << info.width << " x " << info.height << " pixels (measured)\n"
      << "  resolution:   not recorded (a stream has none)\n"
      << "  data offset:  " << p.dataOffset << " bytes\n"
      << "  bit order:    "
      << ((p.flags & QFX_RAW_LSB_FIRST) ? "least significant bit first"
                                        : "most significant bit first")
      << "\n";
  return out.str();
}

} // namespace

// Descriptions go to standard output and errors to standard error. A file that fails sets the
// status, and the loop goes on with the next name.
int RunInfo(const Options &o) {
  int status = kExitClean;
  for (const std::string &name : o.inputs) {
    std::cout << (name == "-" ? "standard input" : name) << ":\n";
    try {
      const Input in = OpenInput(name);
      switch (in.kind) {
      case Kind::Tiff:
        std::cout << "  kind:         TIFF file\n";
        for (const std::string &line : DescribeTiff(in))
          std::cout << "  " << line << "\n";
        break;
      case Kind::Pdf:
        std::cout << "  kind:         PDF file; its pages' fax-coded images are read\n";
        for (const std::string &line : DescribePdf(in))
          std::cout << "  " << line << "\n";
        break;
      case Kind::Png:
        std::cout << "  kind:         PNG image\n";
        for (const std::string &line : DescribePng(in))
          std::cout << "  " << line << "\n";
        break;
      case Kind::Pbm: {
        std::cout << "  kind:         PBM image\n";
        std::unique_ptr<PageSource> source = OpenPbmSource(in);
        std::cout << "  pages:        " << source->pageCount() << "\n";
        Page page;
        Report report;
        // The page sizes are known only by reading the pages, so the images are fetched one after
        // another until the source ends.
        for (int64_t i = 1; source->next(page, report); ++i)
          std::cout << "  page " << i << ":       " << page.width << " x " << page.height
                    << " pixels, resolution not recorded\n";
        break;
      }
      case Kind::FaxStream:
      case Kind::Unknown: {
        std::unique_ptr<TempCopy> copy;
        // The probe works on a path, so an input held in memory gets a temporary copy that must
        // last until the probe returns.
        if (in.path.empty())
          copy = std::make_unique<TempCopy>(in.bytes.data(), in.bytes.size());
        const ProbeResult probe = ProbeFaxFile(copy ? copy->path() : in.path);
        if (probe.result != QFX_OK)
          throw Failure(in.name + ": not recognised: no fax header, and the probe finds no Group 3 "
                                  "stream in it (a g4 stream needs --format g4 and its size)");
        std::cout << FaxFileText(probe, in);
        break;
      }
      default:
        std::cout << "  kind:         " << KindName(in.kind) << " (qfax does not read these)\n";
        // A kind that is recognised but cannot be read is still named in the output, yet it makes
        // the status a failure.
        status = Worse(status, kExitFailed);
        break;
      }
    } catch (const Failure &f) {
      std::cerr << "qfax: error: " << f.what() << "\n";
      status = kExitFailed;
    } catch (const std::exception &e) {
      std::cerr << "qfax: error: " << name << ": " << e.what() << "\n";
      status = kExitFailed;
    }
  }
  return status;
}

} // namespace qfax

// The converter as a library: qfax's conversions, page reading and the codec on
// memory behind the C entry points of qffaxu/qfaxconv.h.  Nothing here throws
// across those entry points; each turns what it meets into a result record.
#include <qffaxu/qfaxconv.h>

#include "args.h"
#include "containers.h"
#include "convert.h"
#include "io.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <sys/stat.h>

// The record owns its strings, so the pointers the accessors hand out last until qfc_result_free.
// The status starts as clean: a body that returns early without setting it reports success.
struct qfc_result {
  int32_t status = QFC_CLEAN;
  int64_t pages = 0, damaged = 0, leftOut = 0;
  uint64_t bytesIn = 0, bytesOut = 0;
  std::string error;
  std::vector<std::string> messages;
};

// The reading state kept between calls of qfc_pages_next. The page is held here because callers
// get a pointer into its bits, good until the next page replaces it or the handle is closed.
// Members are destroyed in reverse order, so the source goes before the input and options it was
// opened with.
struct qfc_pages {
  qfax::Options options;
  qfax::Input input;
  std::unique_ptr<qfax::PageSource> source;
  qfax::Page page;
  // The number of the last page reached, counted from 1 and including pages that were skipped.
  int64_t index = 0;
  bool done = false;
  bool resolutionNoted = false; // the note of an assumed resolution was given
};

namespace {

using namespace qfax;

// A failure that is the caller's mistake (QFC_USAGE).
struct UsageError : Failure {
  using Failure::Failure;
};

// The messages qfax prints, one per line, without the program's name and
// without the pointer to --help.
void TakeMessages(const std::string &text, qfc_result &r) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line == "(qfax --help shows the usage)")
      continue;
    // A search from the end limited to position 0 is a prefix test: "qfax: error: x" is kept as
    // "error: x".
    if (line.rfind("qfax: ", 0) == 0)
      line.erase(0, 6);
    r.messages.push_back(line);
  }
}

void TakeReport(const Report &report, qfc_result &r) {
  for (const std::string &n : report.notes)
    r.messages.push_back("note: " + n);
  for (const std::string &w : report.warnings)
    r.messages.push_back("warning: " + w);
}

// Options from the words of a command line; `files` are the positional
// arguments after them.
Options ParseOptions(const char *const *words, size_t count,
                     const std::vector<std::string> &files) {
  // A null array is accepted when the count is 0, meaning no options.
  if (words == nullptr && count != 0)
    throw UsageError("the options are missing (a null pointer for " + std::to_string(count) +
                     " of them)");
  std::vector<std::string> args{"qfax"};
  for (size_t i = 0; i < count; ++i) {
    if (words[i] == nullptr)
      throw UsageError("an option is missing (a null pointer)");
    args.emplace_back(words[i]);
  }
  // Ends the options, so that a file name beginning with a dash is still taken as a file.
  args.emplace_back("--");
  args.insert(args.end(), files.begin(), files.end());
  // The pointers are taken only once args is complete, because adding a string could move the
  // others. The closing null is not part of the count passed on, as with the argv of main.
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  Options o;
  std::string error;
  if (!ParseArgs(int(args.size()), argv.data(), o, error))
    throw UsageError(error);
  if (o.mode != Options::Mode::Convert)
    throw UsageError("--batch, --help, --version and info are not conversion options");
  return o;
}

// Null, an unknown name and the value None are all refused alike. Null is shown as an empty name,
// since a std::string must not be built from a null pointer.
Coding CodingFrom(const char *text) {
  Coding coding = Coding::None;
  if (text == nullptr || !ParseCoding(text, coding) || coding == Coding::None)
    throw UsageError(std::string("the coding is g3, g3-2d, g4 or mh, not '") + (text ? text : "") +
                     "'");
  return coding;
}

// Does not throw, because Guarded calls it before its try block begins.
qfc_result *NewResult() { return new (std::nothrow) qfc_result; }

// Runs `body` with a fresh result; failures become the result's status.
template <class Body> int32_t Guarded(qfc_result **out, Body body) {
  // Cleared first, so that a caller finds null, not a stale pointer, if no record can be
  // allocated.
  if (out)
    *out = nullptr;
  qfc_result *r = NewResult();
  if (r == nullptr)
    return QFC_FAILED;
  // UsageError derives from Failure, so its handler has to come first or the caller's mistakes
  // would be reported as QFC_FAILED. Fields the body set before throwing are kept, which is how
  // qfc_pages_next reports a page left out along with its failure.
  try {
    body(*r);
  } catch (const UsageError &f) {
    // As qfax prints a usage error: the reason alone.
    r->status = QFC_USAGE;
    r->error = f.what();
    r->messages.push_back(f.what());
  } catch (const Failure &f) {
    r->status = QFC_FAILED;
    r->error = f.what();
    r->messages.push_back(std::string("error: ") + f.what());
  } catch (const std::bad_alloc &) {
    // From here on the handlers set only the error text and add no message.
    r->status = QFC_FAILED;
    r->error = "out of memory";
  } catch (const std::exception &e) {
    r->status = QFC_FAILED;
    r->error = e.what();
  } catch (...) {
    r->status = QFC_FAILED;
    r->error = "an unexpected failure";
  }
  // Read before the record is deleted in the case where the caller wants no result.
  const int32_t status = r->status;
  if (out)
    *out = r;
  else
    delete r;
  return status;
}

} // namespace

extern "C" {

// The accessors accept null, which reads as a failure with zero counts and no messages. This fits
// Guarded, which leaves the result null when it cannot allocate one.
int32_t qfc_result_status(const qfc_result *r) { return r ? r->status : QFC_FAILED; }
int64_t qfc_result_pages(const qfc_result *r) { return r ? r->pages : 0; }
int64_t qfc_result_damaged(const qfc_result *r) { return r ? r->damaged : 0; }
int64_t qfc_result_left_out(const qfc_result *r) { return r ? r->leftOut : 0; }
uint64_t qfc_result_bytes_in(const qfc_result *r) { return r ? r->bytesIn : 0; }
uint64_t qfc_result_bytes_out(const qfc_result *r) { return r ? r->bytesOut : 0; }
const char *qfc_result_error(const qfc_result *r) { return r ? r->error.c_str() : ""; }
size_t qfc_result_message_count(const qfc_result *r) { return r ? r->messages.size() : 0; }
// An index past the end gives null, so a caller can also loop until null.
const char *qfc_result_message(const qfc_result *r, size_t i) {
  return r && i < r->messages.size() ? r->messages[i].c_str() : nullptr;
}
void qfc_result_free(qfc_result *r) { delete r; }
// Releases the blocks that qfc_decode and qfc_encode take with malloc; they must not be released
// with delete.
void qfc_free(void *block) { std::free(block); }

int32_t qfc_convert(const char *source, const char *destination, const char *const *options,
                    size_t optionCount, qfc_result **result) {
  return qfc_convert_cancellable(source, destination, options, optionCount, nullptr, result);
}

uint64_t qfc_max_page_bytes(void) { return uint64_t(kMaxPageBytes); }

int32_t qfc_convert_cancellable(const char *source, const char *destination,
                                const char *const *options, size_t optionCount,
                                const int32_t *cancel, qfc_result **result) {
  return Guarded(result, [&](qfc_result &r) {
    if (source == nullptr || destination == nullptr || !*source || !*destination)
      throw UsageError("give an input and an output file");
    Options o = ParseOptions(options, optionCount, {source, destination});
    // Only the pointer is stored, so the caller's flag has to stay valid until this call returns.
    o.cancel = cancel;
    std::ostringstream err;
    ConvertCounts counts;
    // The conversion's return value is the status as it stands, and its printed text is gathered
    // in err to be split into messages. A failure returned this way does not pass through
    // Guarded's handlers, so its error text is copied from the counts.
    r.status = ConvertFile(o, source, destination, err, &counts);
    TakeMessages(err.str(), r);
    r.pages = counts.pages;
    r.damaged = counts.damaged;
    r.leftOut = counts.leftOut;
    r.bytesIn = counts.bytesIn;
    r.error = counts.error;
    // The output size is asked of the file system only after a conversion that produced a file.
    // For "-" or when stat fails, bytesOut stays 0.
    struct stat st {};
    if ((r.status == QFC_CLEAN || r.status == QFC_INCOMPLETE) &&
        std::strcmp(destination, "-") != 0 && ::stat(destination, &st) == 0)
      r.bytesOut = uint64_t(st.st_size);
  });
}

int32_t qfc_pages_open(const char *path, const char *const *options, size_t optionCount,
                       qfc_pages **pages, qfc_result **result) {
  if (pages)
    *pages = nullptr;
  return Guarded(result, [&](qfc_result &r) {
    if (pages == nullptr || path == nullptr || !*path)
      throw UsageError("give a file to read");
    // Owned here until the last step hands it to the caller, so a throw on the way frees
    // everything opened so far.
    auto p = std::make_unique<qfc_pages>();
    // The output name only completes the command line; nothing is written.
    p->options = ParseOptions(options, optionCount, {path, "pages.tif"});
    p->input = OpenInput(path);
    // Input and options already sit in the heap record, whose address does not change on release,
    // so references to them stay good while the source lives.
    p->source = OpenPageSource(p->input, p->options);
    r.bytesIn = p->input.size;
    const int64_t count = p->source->pageCount();
    // A negative count is passed on as -1, for unknown. Otherwise the figure is the number of
    // chosen pages, not of all pages in the file.
    r.pages = count < 0 ? -1 : p->options.pages.all() ? count : p->options.pages.countIn(count);
    *pages = p.release();
  });
}

// Returns 1 with a page, 0 at the end and -1 on failure. A damaged page still returns 1, with
// QFC_INCOMPLETE in the result.
int32_t qfc_pages_next(qfc_pages *p, qfc_page *page, qfc_result **result) {
  int32_t got = 0;
  const int32_t status = Guarded(result, [&](qfc_result &r) {
    if (p == nullptr || page == nullptr)
      throw UsageError("no pages to read");
    if (p->done)
      return;
    // Zero means the selection has no last page. With a last page of 4, the call after page 4 ends
    // here without touching page 5.
    const int64_t last = p->options.pages.last();
    while (true) {
      if (last != 0 && p->index >= last) {
        p->done = true;
        return;
      }
      // With only page 3 chosen, index passes 1 and 2 with a skip() for each, then the loop stops
      // at 3 and next() reads it.
      ++p->index;
      if (p->options.pages.contains(p->index))
        break;
      if (!p->source->skip()) {
        p->done = true;
        return;
      }
    }
    Report report;
    // Read into a local page, so that a failure leaves the previous page, and the pointer the
    // caller holds into it, intact.
    Page next;
    try {
      if (!p->source->next(next, report)) {
        p->done = true;
        return;
      }
    } catch (const PageFailure &) {
      // Only this page is lost: done stays false and index has already moved on, so the caller can
      // call again for the following page even though this call returns -1.
      r.leftOut = 1;
      throw;
    } catch (...) {
      // Other failures end the reading, and later calls return 0.
      p->done = true;
      throw;
    }
    // Given once per handle, and not when the options set a resolution. It must be added before
    // TakeReport copies the notes.
    if (!next.resolutionRecorded && p->options.xDpi == 0 && !p->resolutionNoted) {
      report.note(
          AssumedResolutionNote(next, p->input.name + ": page " + std::to_string(p->index)));
      p->resolutionNoted = true;
    }
    TakeReport(report, r);
    // A single warning is enough to mark the page damaged; notes are not.
    if (!report.warnings.empty()) {
      next.damaged = true;
      r.damaged = 1;
      r.status = QFC_INCOMPLETE;
    }
    if (p->options.xDpi > 0)
      SetDpi(next, p->options.xDpi, p->options.yDpi);
    ClearPadding(next);
    // Moved before the pointer to its bits is taken, since the local page is gone when this
    // function returns.
    p->page = std::move(next);
    r.pages = 1;
    page->width = p->page.width;
    page->height = p->page.height;
    page->stride = p->page.stride();
    page->bits = p->page.bits.data();
    page->xDpi = p->page.xDpi;
    page->yDpi = p->page.yDpi;
    page->resolutionRecorded = p->page.resolutionRecorded ? 1 : 0;
    page->damaged = p->page.damaged ? 1 : 0;
    page->number = p->index;
    got = 1;
  });
  // QFC_INCOMPLETE is not a failure here, so a damaged page falls through to the return of got.
  if (status == QFC_FAILED || status == QFC_USAGE)
    return -1;
  return got;
}

void qfc_pages_close(qfc_pages *pages) { delete pages; }

// The height goes both ways: a positive value gives the number of rows to decode, 0 has them
// measured from the stream, and on success it holds the rows of the page returned.
int32_t qfc_decode(const void *data, size_t size, const char *coding, int32_t width,
                   int32_t *height, int32_t lsbFirst, uint8_t **bits, qfc_result **result) {
  if (bits)
    *bits = nullptr;
  return Guarded(result, [&](qfc_result &r) {
    if (height == nullptr || bits == nullptr || (data == nullptr && size != 0))
      throw UsageError("no place for the decoded rows");
    const Coding c = CodingFrom(coding);
    if (width < 1 || width > kMaxWidth)
      throw UsageError("the width is from 1 to " + std::to_string(kMaxWidth) + ", not " +
                       std::to_string(width));
    if (*height < 0)
      throw UsageError("the height is not negative");
    const std::string what = "the stream";
    Report report;
    Page page;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    if (*height > 0) {
      page = MakePage(width, *height, what);
      DecodeStream(bytes, size, FormatCode(c), lsbFirst != 0, page, 0, *height, what, report);
    } else {
      // The measuring probe reads files.
      TempCopy copy(data, size);
      RawOptions raw;
      raw.format = FormatCode(c);
      raw.width = width;
      raw.lsbFirst = lsbFirst != 0;
      page = LoadFaxFile(copy.path(), what, raw, report);
    }
    ClearPadding(page);
    TakeReport(report, r);
    r.bytesIn = size;
    r.pages = 1;
    if (!report.warnings.empty()) {
      r.status = QFC_INCOMPLETE;
      r.damaged = 1;
    }
    const size_t n = page.bits.size();
    // Taken with malloc to match qfc_free. An empty page still gets one byte, so that null from
    // malloc can only mean a lack of memory.
    uint8_t *out = static_cast<uint8_t *>(std::malloc(n ? n : 1));
    if (out == nullptr)
      throw std::bad_alloc();
    if (n)
      std::memcpy(out, page.bits.data(), n);
    *bits = out;
    *height = page.height;
    r.bytesOut = n;
  });
}

int32_t qfc_encode(const void *bits, size_t stride, int32_t width, int32_t height,
                   const char *coding, int32_t lsbFirst, uint8_t **data, size_t *size,
                   qfc_result **result) {
  if (data)
    *data = nullptr;
  if (size)
    *size = 0;
  return Guarded(result, [&](qfc_result &r) {
    if (data == nullptr || size == nullptr)
      throw UsageError("no place for the coded data");
    const Coding c = CodingFrom(coding);
    if (width < 1 || height < 1)
      throw UsageError("an image to code has at least one row and one column");
    if (width > kMaxWidth)
      throw UsageError("the width is from 1 to " + std::to_string(kMaxWidth) + ", not " +
                       std::to_string(width));
    // Rounded up to whole bytes: 1728 columns take 216 bytes, 1729 take 217.
    const size_t rowBytes = (size_t(width) + 7) / 8;
    if (bits == nullptr)
      throw UsageError("no image to code (a null pointer)");
    if (stride < rowBytes)
      throw UsageError("the rows are shorter than the width");
    // The rows span (height - 1) strides and a row, which must lie within
    // the address space.
    const uintptr_t room = UINTPTR_MAX - reinterpret_cast<uintptr_t>(bits);
    // Dividing avoids a product that could overflow. Testing rowBytes first keeps room - rowBytes
    // from wrapping, and stride cannot be 0 because it is at least rowBytes, which is at least 1.
    if (rowBytes > room || size_t(height - 1) > (room - rowBytes) / stride)
      throw UsageError("the rows' stride of " + std::to_string(stride) + " bytes times " +
                       std::to_string(height) + " rows is past the end of memory");
    Page page = MakePage(width, height, "the image");
    const uint8_t *in = static_cast<const uint8_t *>(bits);
    // The caller's stride may be larger than a packed row, so rows are copied one at a time and
    // the bytes between them are left behind.
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(page.row(y), in + size_t(y) * stride, page.stride());
    ClearPadding(page);
    AssumeResolution(page); // the image records none; it sets the rows of g3-2d coding apart
    const std::vector<uint8_t> coded =
        EncodeStream(page, FormatCode(c), lsbFirst != 0, "the image");
    uint8_t *out = static_cast<uint8_t *>(std::malloc(coded.size() ? coded.size() : 1));
    if (out == nullptr)
      throw std::bad_alloc();
    if (!coded.empty())
      std::memcpy(out, coded.data(), coded.size());
    *data = out;
    *size = coded.size();
    r.pages = 1;
    // Counts the packed page, not the caller's stride times the height.
    r.bytesIn = page.bits.size();
    r.bytesOut = coded.size();
  });
}

int32_t qfc_probe_data(const void *data, size_t size, qfc_probe *probe, qfc_result **result) {
  return Guarded(result, [&](qfc_result &r) {
    if (probe == nullptr || (data == nullptr && size != 0))
      throw UsageError("no place for what the probe finds");
    *probe = qfc_probe{};
    TempCopy copy(data, size);
    const ProbeResult found = ProbeFaxFile(copy.path());
    r.bytesIn = size;
    // Unrecognised data is not an error: the status stays clean and the zeroed probe says found is
    // 0.
    if (found.result != QFX_OK)
      return;
    const FileInfo &info = found.info;
    std::string coding;
    probe->found = 1;
    probe->width = info.width;
    probe->height = info.height;
    if (info.format == QFX_FORMAT_HEADERED) {
      const uint8_t *h = static_cast<const uint8_t *>(data);
      probe->headered = 1;
      // Both header bytes are read only if the data reaches them; shorter input is reported as g4
      // with lsbFirst 0.
      coding = size >= 14 && h[12] == 2 ? "g3" : "g4";
      probe->lsbFirst = size >= 14 && h[13] == 0;
      probe->offset = 512;
      probe->xDpi = info.xResolution > 0 ? info.xResolution : 0;
      probe->yDpi = info.yResolution > 0 ? info.yResolution : 0;
    } else {
      // Raw data sets no resolution, so xDpi and yDpi keep the 0 they were cleared to.
      const RawFaxParams &p = found.request.rawParams;
      coding = FormatName(info.format);
      probe->offset = p.dataOffset;
      probe->lsbFirst = (p.flags & QFX_RAW_LSB_FIRST) != 0;
    }
    // Copying at most one byte less than the field into a zeroed record leaves the name
    // terminated, even if cut short.
    std::strncpy(probe->coding, coding.c_str(), sizeof probe->coding - 1);
  });
}

} // extern "C"

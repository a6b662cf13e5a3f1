// The converter as a library: qfax's conversions, page reading and the codec on
// memory behind the C entry points of qffaxu/qfaxconv.h.  Nothing here throws
// across those entry points; each turns what it meets into a result record.
#include <qffaxu/qfaxconv.h>

#include "containers.h"
#include "convert.h"
#include "io.h"
#include "options.h"
#include "output_names.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

// Entry points that give a result record check their arguments and do their work inside Guarded,
// which turns exceptions into a status and an error text. Options come in through OptionsOf, and
// messages leave through Into, to the record and to a callback if there is one. Page reading keeps
// state between calls: qfc_pages_open builds a qfc_pages, qfc_pages_next advances it and lends the
// caller its bits, and qfc_pages_close ends it. The caller owns the records (qfc_result_free) and
// the blocks from qfc_decode and qfc_encode (qfc_free).
struct qfc_result {
  int32_t status = QFC_CLEAN;
  bool outputClosed = false;
  int64_t pages = 0, damaged = 0, leftOut = 0;
  uint64_t bytesIn = 0, bytesOut = 0;
  std::string error;
  std::vector<qfax::Message> messages;
  std::vector<qfc_message> views; // of messages, made when the call returns
};

// The state of one page-by-page reading. The source is opened on `input` and declared after it, so
// it is destroyed first; keep that order.
struct qfc_pages {
  qfax::Options options;
  qfax::Input input;
  std::unique_ptr<qfax::PageSource> source;
  // The page last delivered. The caller's qfc_page points into its bits, so it has to outlive the
  // call that read it.
  qfax::Page page;
  // The number of the page last read or skipped, counted from 1; 0 before the first.
  int64_t index = 0;
  bool done = false;
  bool resolutionNoted = false; // the note of an assumed resolution was given
};

namespace {

using namespace qfax;

// A failure that is the caller's mistake (QFC_USAGE).
struct UsageError : Failure {
  UsageError(const std::string &text, const char *optionName = nullptr)
      : Failure(text, 0, optionName) {}
};

// The messages of a call go into its result, and to the caller's callback
// when given.
MessageSink Into(qfc_result &r, const Callbacks *callbacks = nullptr) {
  // The sink holds `r` by reference and the callbacks by pointer, so it must not be kept beyond
  // the call that made it.
  return [&r, callbacks](const Message &m) {
    r.messages.push_back(m);
    if (callbacks)
      callbacks->message(m);
  };
}

// The options a call runs with: a checked copy of the caller's record.
Options OptionsOf(const qfc_options *given) {
  // Rethrown as UsageError, a bad option gives QFC_USAGE and keeps its option name; as a plain
  // Failure, Guarded would report QFC_FAILED.
  try {
    return OptionsFrom(RecordFrom(given));
  } catch (const Failure &f) {
    throw UsageError(f.what(), f.option);
  }
}

Coding CodingFrom(const char *text) {
  Coding coding = Coding::None;
  // Null, an unknown word and "none" are all refused, since a bare stream has to have a coding.
  // Null is quoted as '' in the message.
  if (text == nullptr || !ParseCoding(text, coding) || coding == Coding::None)
    throw UsageError(std::string("the coding is g3, g3-2d, g4 or mh, not '") + (text ? text : "") +
                     "'");
  return coding;
}

// Guarded allocates before its try block, so running out of memory has to come back as null here
// and not as an exception crossing the C boundary.
qfc_result *NewResult() { return new (std::nothrow) qfc_result; }

// Runs `body` with a fresh result; failures become the result's status and
// its error message.
template <class Body>
int32_t Guarded(qfc_result **out, Body body, const Callbacks *callbacks = nullptr) {
  // Cleared first, so that a caller whose record cannot be allocated finds null, which the
  // qfc_result_ functions accept.
  if (out)
    *out = nullptr;
  qfc_result *r = NewResult();
  if (r == nullptr)
    return QFC_FAILED;
  // Replaces the status but leaves the counts as the body set them before it threw.
  auto fail = [r, callbacks](int32_t status, int32_t severity, const Failure &f) {
    r->status = status;
    r->error = f.what();
    r->messages.push_back(FailureMessage(severity, f));
    if (callbacks)
      callbacks->message(r->messages.back());
  };
  // UsageError derives from Failure, so its handler has to stand before Failure's; the other way
  // round, callers' mistakes would come out as QFC_FAILED.
  try {
    body(*r);
  } catch (const UsageError &f) {
    fail(QFC_USAGE, QFC_USAGE_ERROR, f);
  } catch (const Failure &f) {
    fail(QFC_FAILED, QFC_ERROR, f);
  } catch (const std::bad_alloc &) {
    fail(QFC_FAILED, QFC_ERROR, Failure("out of memory"));
  } catch (const std::exception &e) {
    fail(QFC_FAILED, QFC_ERROR, Failure(e.what()));
  } catch (...) {
    fail(QFC_FAILED, QFC_ERROR, Failure("an unexpected failure"));
  }
  // Read now, because without `out` the record is deleted before the return.
  const int32_t status = r->status;
  if (out) {
    // Views are made only when no more messages can be added: a growing vector moves its elements,
    // which would strand a view pointing into one.
    for (const Message &m : r->messages)
      r->views.push_back(MessageRecord(m));
    *out = r;
  } else {
    delete r;
  }
  return status;
}

} // namespace

extern "C" {

// A null record reads as failed, which agrees with what Guarded returns when it could not allocate
// one.
int32_t qfc_result_status(const qfc_result *r) { return r ? r->status : QFC_FAILED; }
int64_t qfc_result_pages(const qfc_result *r) { return r ? r->pages : 0; }
int64_t qfc_result_damaged(const qfc_result *r) { return r ? r->damaged : 0; }
int64_t qfc_result_left_out(const qfc_result *r) { return r ? r->leftOut : 0; }
int32_t qfc_result_output_closed(const qfc_result *r) { return r && r->outputClosed ? 1 : 0; }
uint64_t qfc_result_bytes_in(const qfc_result *r) { return r ? r->bytesIn : 0; }
uint64_t qfc_result_bytes_out(const qfc_result *r) { return r ? r->bytesOut : 0; }
// The text belongs to the record and is gone after qfc_result_free; the same holds for the records
// from qfc_result_message.
const char *qfc_result_error(const qfc_result *r) { return r ? r->error.c_str() : ""; }
size_t qfc_result_message_count(const qfc_result *r) { return r ? r->views.size() : 0; }
const qfc_message *qfc_result_message(const qfc_result *r, size_t i) {
  return r && i < r->views.size() ? &r->views[i] : nullptr;
}
void qfc_result_free(qfc_result *r) { delete r; }
// Pairs with the std::malloc in qfc_decode and qfc_encode; blocks made any other way must not be
// handed out for it.
void qfc_free(void *block) { std::free(block); }

uint64_t qfc_max_page_bytes(void) { return uint64_t(kMaxPageBytes); }

int32_t qfc_options_set(qfc_options *options, const char *name, const char *value,
                        qfc_result **result) {
  return Guarded(result, [&](qfc_result &) {
    if (options == nullptr || name == nullptr)
      throw UsageError("no options to set (a null pointer)");
    // Empty and one-character names are not looked up at all: "o" gets the same "there is no
    // option" answer as an unknown word.
    const OptionEntry *e = std::strlen(name) > 1 ? FindOption(name) : nullptr;
    if (e == nullptr)
      throw UsageError(std::string("there is no option '") + name + "'");
    try {
      SetOption(*options, *e, value);
    } catch (const Failure &f) {
      throw UsageError(f.what(), f.option);
    }
  });
}

int32_t qfc_options_check(const qfc_options *options, qfc_result **result) {
  return Guarded(result, [&](qfc_result &) {
    if (options == nullptr)
      throw UsageError("no options to check (a null pointer)");
    // The parsed options are dropped; the check passes when nothing is thrown.
    OptionsOf(options);
  });
}

int32_t qfc_convert(const char *source, const char *destination, const qfc_options *options,
                    const qfc_callbacks *callbacks, qfc_result **result) {
  // Made outside Guarded because both the body and the failure handler use it, the latter after
  // the body has been left.
  const Callbacks with(callbacks);
  return Guarded(
      result,
      [&](qfc_result &r) {
        if (source == nullptr || destination == nullptr || !*source || !*destination)
          throw UsageError("give an input and an output file");
        Options o = OptionsOf(options);
        // When both options are set, the failure names keep-folders.
        if (!o.outDir.empty() || o.keepFolders)
          throw UsageError("an output folder goes with a batch, not with one conversion",
                           o.keepFolders ? "keep-folders" : "out-dir");
        o.cancel = with.given.cancel;
        ConvertCounts counts;
        const ProgressSink progress = [&with](const qfc_progress &p) { with.progress(p); };
        // A null progress sink is passed when the caller wants no progress. If ConvertFile throws,
        // the copies below are skipped and the record's counts stay 0.
        r.status = ConvertFile(o, source, destination, Into(r, &with), &counts,
                               with.hasProgress() ? &progress : nullptr);
        r.pages = counts.pages;
        r.damaged = counts.damaged;
        r.leftOut = counts.leftOut;
        r.bytesIn = counts.bytesIn;
        r.bytesOut = counts.bytesOut;
        r.error = counts.error;
        r.outputClosed = counts.outputClosed;
      },
      &with);
}

int32_t qfc_batch(const char *const *sources, size_t count, const qfc_options *options,
                  const qfc_callbacks *callbacks, qfc_result **result) {
  const Callbacks with(callbacks);
  return Guarded(
      result,
      [&](qfc_result &r) {
        if (count == 0 || sources == nullptr)
          throw UsageError("a batch needs at least one input");
        std::vector<std::string> inputs;
        // All names are checked before any conversion starts, so one bad name stops the whole
        // batch. Inputs are numbered from 1 in the message: a null sources[0] is "input 1".
        for (size_t i = 0; i < count; ++i) {
          if (sources[i] == nullptr || !*sources[i])
            throw UsageError("input " + std::to_string(i + 1) + " of the batch has no name");
          inputs.emplace_back(sources[i]);
        }
        Options o = OptionsOf(options);
        if (o.outDir.empty())
          throw UsageError("a batch needs an output folder", "out-dir");
        o.cancel = with.given.cancel;
        BatchCounts counts;
        r.status = RunBatch(o, inputs, with, Into(r, &with), counts);
        r.pages = counts.pages;
        // The first error with a text becomes the record's error, as later ones find it filled;
        // the others remain in the messages.
        for (const Message &m : r.messages)
          if (m.severity == QFC_ERROR && r.error.empty())
            r.error = m.text;
      },
      &with);
}

int32_t qfc_describe(const char *path, const qfc_options *options, const qfc_callbacks *callbacks,
                     qfc_result **result) {
  const Callbacks with(callbacks);
  return Guarded(
      result,
      [&](qfc_result &r) {
        if (path == nullptr || !*path)
          throw UsageError("give a file to describe");
        const Options o = OptionsOf(options);
        r.status =
            Describe(o, path, Into(r, &with), [&with](const std::string &t) { with.text(t); });
        // Each error overwrites the one before, so the last one stays, unlike in qfc_batch.
        for (const Message &m : r.messages)
          if (m.severity == QFC_ERROR)
            r.error = m.text;
      },
      &with);
}

void qfc_install_signal_cleanup(void) { InstallSignalCleanup(); }

size_t qfc_output_name(const char *source, int32_t to, int32_t compression, char *name,
                       size_t size) {
  try {
    qfc_options record;
    qfc_options_init(&record);
    record.to = to;
    record.compression = compression;
    const Options o = OptionsFrom(record);
    const std::string out = source ? OutputName(source, o.target, o.coding) : std::string();
    if (name != nullptr && size > 0) {
      // Leaves room for the terminator, and size is at least 1 here, so the subtraction cannot
      // wrap. A 10-character name with size 8 is cut to 7 characters while 10 is returned, so a
      // return of size or more means a cut name.
      const size_t n = std::min(out.size(), size - 1);
      std::memcpy(name, out.data(), n);
      name[n] = '\0';
    }
    return out.size();
  } catch (...) {
    if (name != nullptr && size > 0)
      name[0] = '\0';
    return 0;
  }
}

int32_t qfc_remove_unfinished(const char *output) {
  try {
    // An exception gives 0, just as a null or empty name does; there is no record to tell them
    // apart.
    return output && *output ? RemoveUnfinished(output) : 0;
  } catch (...) {
    return 0;
  }
}

int32_t qfc_pages_open(const char *path, const qfc_options *options, qfc_pages **pages,
                       qfc_result **result) {
  if (pages)
    *pages = nullptr;
  return Guarded(result, [&](qfc_result &r) {
    if (pages == nullptr || path == nullptr || !*path)
      throw UsageError("give a file to read");
    // Held by a unique_ptr until the last step, so a throw on the way frees it all and leaves
    // *pages null.
    auto p = std::make_unique<qfc_pages>();
    p->options = OptionsOf(options);
    p->input = OpenInput(path);
    p->source = OpenPageSource(p->input, p->options, Target::Auto, p->options.coding);
    r.bytesIn = p->input.size;
    const int64_t count = p->source->pageCount();
    // -1 stands for a count the source cannot tell beforehand; otherwise only the selected pages
    // are counted.
    r.pages = count < 0 ? -1 : p->options.pages.all() ? count : p->options.pages.countIn(count);
    *pages = p.release();
  });
}

int32_t qfc_pages_next(qfc_pages *p, qfc_page *page, qfc_result **result) {
  int32_t got = 0;
  const int32_t status = Guarded(result, [&](qfc_result &r) {
    if (p == nullptr || page == nullptr)
      throw UsageError("no pages to read");
    // Once the reading has ended, further calls return 0 with a clean status and leave the source
    // alone.
    if (p->done)
      return;
    const int64_t last = p->options.pages.last();
    while (true) {
      // A last page of 0 means no upper limit. With a last page of 3, the call after page 3 ends
      // here without reading page 4.
      if (last != 0 && p->index >= last) {
        p->done = true;
        return;
      }
      // The index moves once for each page skipped or read, to stay in step with the source. With
      // only page 2 selected, index 1 is skipped and index 2 leaves the loop.
      ++p->index;
      if (p->options.pages.contains(p->index))
        break;
      if (!p->source->skip()) {
        p->done = true;
        return;
      }
    }
    Report report;
    Page next;
    std::string why;
    PageRead read = PageRead::End;
    try {
      read = ReadPage(*p->source, next, report, why);
    } catch (...) {
      // After an exception the source's position is unknown, so the reading ends and later calls
      // return 0.
      p->done = true;
      throw;
    }
    if (read == PageRead::End) {
      p->done = true;
      return;
    }
    if (read != PageRead::Page) {
      // The page is left out; the next call goes on with the next page.
      r.leftOut = 1;
      r.status = QFC_FAILED;
      r.error = why;
      r.messages.push_back(Message{QFC_LEFT_OUT, 0, p->index, -1, -1, "", why});
      // Only Broken ends the reading; after other left-out pages it can go on.
      p->done = read == PageRead::Broken;
      return;
    }
    std::optional<Message> note;
    // Given once per reading, and not when the user set a resolution, as nothing is assumed then.
    if (!next.resolutionRecorded && p->options.xDpi == 0 && !p->resolutionNoted) {
      note = Message{
          QFC_NOTE,
          0,
          p->index,
          -1,
          -1,
          "dpi",
          AssumedResolutionNote(next, p->input.name + ": page " + std::to_string(p->index))};
      p->resolutionNoted = true;
    }
    EmitReport(Into(r), report, p->index, note ? &*note : nullptr);
    // Damage does not hold the page back: it is delivered with QFC_INCOMPLETE, and the call
    // returns 1.
    if (!report.warnings.empty()) {
      next.damaged = true;
      r.damaged = 1;
      r.status = QFC_INCOMPLETE;
    }
    if (p->options.xDpi > 0)
      SetDpi(next, p->options.xDpi, p->options.yDpi);
    ClearPadding(next);
    // Replaced only on delivery, so the bits lent earlier stay valid through a left-out page,
    // until another page is delivered or the reading is closed.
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
  // A left-out page has QFC_FAILED and so gives -1, the same as a usage error; the end of the
  // pages gives 0.
  if (status == QFC_FAILED || status == QFC_USAGE)
    return -1;
  return got;
}

void qfc_pages_close(qfc_pages *pages) { delete pages; }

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
    // *height goes both ways: a positive value is the number of rows to decode, 0 asks for
    // measuring, and the page's height is written back.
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
    EmitReport(Into(r), report, 1);
    r.bytesIn = size;
    r.pages = 1;
    if (!report.warnings.empty()) {
      r.status = QFC_INCOMPLETE;
      r.damaged = 1;
    }
    const size_t n = page.bits.size();
    // At least one byte is asked for, since malloc(0) may return null and would pass for lack of
    // memory. Nothing after this allocation's check throws, so the block cannot leak and *height
    // changes only on success.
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
    // Rounded up to whole bytes: a width of 1730 takes 217 bytes, whose last 6 bits are padding.
    const size_t rowBytes = (size_t(width) + 7) / 8;
    if (bits == nullptr)
      throw UsageError("no image to code (a null pointer)");
    // Also keeps the stride above 0 for the division below, as rowBytes is at least 1.
    if (stride < rowBytes)
      throw UsageError("the rows are shorter than the width");
    // The rows span (height - 1) strides and a row, which must lie within
    // the address space.
    const uintptr_t room = UINTPTR_MAX - reinterpret_cast<uintptr_t>(bits);
    // Divides because the product could overflow. Three rows of 217 bytes at a stride of 256 need
    // 2 * 256 + 217 = 729 bytes from `bits` on.
    if (rowBytes > room || size_t(height - 1) > (room - rowBytes) / stride)
      throw UsageError("the rows' stride of " + std::to_string(stride) + " bytes times " +
                       std::to_string(height) + " rows is past the end of memory");
    Page page = MakePage(width, height, "the image");
    const uint8_t *in = static_cast<const uint8_t *>(bits);
    // Copied row by row because the caller's stride may be wider than the page's; widening y first
    // keeps the offset out of 32-bit arithmetic.
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(page.row(y), in + size_t(y) * stride, page.stride());
    // The caller's padding bits may hold anything, so they are cleared, in the copy only.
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
    // Counts the page's own bytes, without the gaps that the caller's stride leaves between rows.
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
    // Finding nothing is no failure: the status stays clean and probe->found stays 0.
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
      // The size test covers index 13, the furthest byte read from the header; shorter data give
      // g4 and lsbFirst 0.
      coding = size >= 14 && h[12] == 2 ? "g3" : "g4";
      probe->lsbFirst = size >= 14 && h[13] == 0;
      probe->offset = 512;
      probe->xDpi = info.xResolution > 0 ? info.xResolution : 0;
      probe->yDpi = info.yResolution > 0 ? info.yResolution : 0;
    } else {
      const RawFaxParams &p = found.request.rawParams;
      coding = FormatName(info.format);
      probe->offset = p.dataOffset;
      probe->lsbFirst = (p.flags & QFX_RAW_LSB_FIRST) != 0;
    }
    // Cuts the name to the field if need be and always ends it with a null.
    std::snprintf(probe->coding, sizeof probe->coding, "%s", coding.c_str());
  });
}

} // extern "C"

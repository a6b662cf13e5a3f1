// Conversions (convert.cpp), batches (batch.cpp) and descriptions for
// `info` (describe.cpp), and the messages and callbacks they share.
#pragma once

#include "options.h"
#include "page.h"

#include <qffaxu/qfaxconv.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qfax {

// What one conversion did.
struct ConvertCounts {
  int64_t pages = 0; // pages written
  // Pages whose coded data were damaged, and pages that could not be read
  // (also when --strict stopped the conversion because of them).
  int64_t damaged = 0;
  int64_t leftOut = 0;
  uint64_t bytesIn = 0;      // the input's size
  uint64_t bytesOut = 0;     // the bytes written into the output(s)
  std::string error;         // why the conversion failed, when it did
  bool outputClosed = false; // standard output's reader closed the pipe
};

// Where a conversion's messages go, one at a time as they arise.
using MessageSink = std::function<void(const Message &)>;
// Where its progress goes: after each page written, and once at the end.
using ProgressSink = std::function<void(const qfc_progress &)>;

// Converts one input into one output; its messages go to `emit`, its
// progress (if any) to `progress`.  Returns the exit status, and fills
// `counts` when given.
int ConvertFile(const Options &options, const std::string &input, const std::string &output,
                const MessageSink &emit, ConvertCounts *counts = nullptr,
                const ProgressSink *progress = nullptr);

// A caller's callbacks record, read as far as its size goes (NULL: none).
struct Callbacks {
  qfc_callbacks given{};
  explicit Callbacks(const qfc_callbacks *callbacks);
  void message(const Message &m) const;
  bool hasProgress() const { return given.progress != nullptr; }
  void progress(const qfc_progress &p) const;
  void text(const std::string &text) const;
};
// A message as the C record shows it (valid while `m` is).
qfc_message MessageRecord(const Message &m);

// What a batch did over all its files.
struct BatchCounts {
  int64_t pages = 0; // written
};
// Converts every input into options.outDir (qfc_batch); the batch's own
// messages go to `emit`, each file's to callbacks' file function.  Returns
// the worst status.
int RunBatch(const Options &options, const std::vector<std::string> &inputs,
             const Callbacks &callbacks, const MessageSink &emit, BatchCounts &counts);

// Describes one file (qfc_describe): the description as text, what reading
// met as messages.  Returns the status.
int Describe(const Options &options, const std::string &name, const MessageSink &emit,
             const std::function<void(const std::string &)> &text);

// Statuses of several pieces of work together: a failure outweighs damage,
// damage a clean result.
int Worse(int a, int b);

// A page's notes and warnings (at most a few, merged where alike) as
// messages; the warnings carry the rows the decoder found damaged.  `note`
// (if any) follows the report's notes.
void EmitReport(const MessageSink &emit, const Report &report, int64_t page,
                const Message *note = nullptr);
// A failure as a message (text: other than the failure's own).
Message FailureMessage(int32_t severity, const Failure &f, int64_t page = 0,
                       const std::string &text = {});

struct Input;
class PageSource;
// Reads the next page of a source: a page, the end, or a page that cannot be
// read, after which the next can (LeftOut) or none can (Broken), with the
// reason in `why`.  The one place that tells a page left out from the end.
enum class PageRead { Page, End, LeftOut, Broken };
PageRead ReadPage(PageSource &source, Page &page, Report &report, std::string &why);
// The pages of an opened input, read as the options say (stream options,
// threshold) for an output of `target` in `coding`: where that output stores
// coded rows as they are, a source may hand them over so, checked by the
// codec unless the options say otherwise.  Auto: no output, every page comes
// decoded.
std::unique_ptr<PageSource> OpenPageSource(const Input &input, const Options &options,
                                           Target target, Coding coding);

} // namespace qfax

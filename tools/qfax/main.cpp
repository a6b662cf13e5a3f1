// qfax: converts black-and-white images between PBM, PNG, TIFF, PDF and fax
// streams; the command line over the converter library's C entry points.
#include "args.h"
#include "progress.h"

#include <qffaxu/qfaxconv.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

constexpr int kExitBrokenPipe = 141; // the status of a program that SIGPIPE ended

// A message as qfax prints it: "qfax: warning: TEXT (--option)\n", a usage
// error with the pointer to --help after it.
std::string Render(const qfc_message &m) {
  static const char *const kPrefix[] = {"note: ", "warning: ", "", "", "error: ", ""};
  std::string line = "qfax: ";
  if (m.severity >= 0 && m.severity < int32_t(std::size(kPrefix)))
    line += kPrefix[m.severity];
  line += m.text;
  if (m.option != nullptr)
    line += std::string(" (--") + m.option + ")";
  line += "\n";
  if (m.severity == QFC_USAGE_ERROR)
    line += "(qfax --help shows the usage)\n";
  return line;
}

// What the library tells, printed on standard error (notes not under
// --quiet; a damage's further stretches have no text and no line), the
// progress line cleared before each message; info's description on
// standard output.
struct Printer {
  bool quiet = false;
  bool batchHeaders = false; // name each file of a batch as it is done
  qfax::ProgressLine *line = nullptr;

  std::string shown(const qfc_message &m) const {
    return (quiet && m.severity == QFC_NOTE) || *m.text == '\0' ? std::string() : Render(m);
  }
  void print(const std::string &text) const {
    if (text.empty())
      return;
    line->clear();
    std::cerr << text << std::flush;
  }
  static void Message(void *self, const qfc_message *m) {
    const auto *p = static_cast<const Printer *>(self);
    p->print(p->shown(*m));
  }
  static void Progress(void *self, const qfc_progress *progress) {
    const auto *p = static_cast<const Printer *>(self);
    if (progress->finished)
      p->line->finish();
    else
      p->line->update(progress->pages, progress->page_total, progress->files, progress->file_total,
                      progress->done);
  }
  static void File(void *self, const qfc_batch_file *f) {
    const auto *p = static_cast<const Printer *>(self);
    std::string text;
    if (p->batchHeaders)
      text = "qfax: [" + std::to_string(f->index + 1) + "/" + std::to_string(p->files) + "] " +
             f->source + " -> " + f->output + "\n";
    for (size_t i = 0; i < f->message_count; ++i)
      text += p->shown(f->messages[i]);
    p->print(text);
  }
  static void Text(void *, const char *text) { std::cout << text; }
  size_t files = 0;
};

// Statuses of several files: a failure outweighs damage, damage a clean result.
int Worse(int a, int b) {
  auto rank = [](int s) { return s == QFC_FAILED ? 2 : s == QFC_INCOMPLETE ? 1 : 0; };
  return rank(a) >= rank(b) ? a : b;
}

int Run(const qfax::Command &command) {
  const qfc_options &o = command.options;
  // The progress line shows on a terminal unless --quiet; --progress forces it.
  const bool terminal = qfax::ErrorsGoToTerminal();
  qfax::ProgressLine line(std::cerr, o.progress || (!o.quiet && terminal), terminal);
  Printer printer;
  printer.quiet = o.quiet != 0;
  printer.batchHeaders = o.progress != 0;
  printer.line = &line;
  printer.files = command.files.size();
  const qfc_callbacks callbacks{sizeof(qfc_callbacks), &printer,          nullptr,
                                Printer::Message,      Printer::Progress, Printer::File,
                                Printer::Text};
  qfc_result *result = nullptr;
  int status = QFC_CLEAN;
  switch (command.mode) {
  case qfax::Command::Mode::Convert:
    status =
        qfc_convert(command.files[0].c_str(), command.files[1].c_str(), &o, &callbacks, &result);
    if (qfc_result_output_closed(result))
      status = kExitBrokenPipe;
    break;
  case qfax::Command::Mode::Batch: {
    std::vector<const char *> sources;
    for (const std::string &f : command.files)
      sources.push_back(f.c_str());
    status = qfc_batch(sources.data(), sources.size(), &o, &callbacks, &result);
    break;
  }
  case qfax::Command::Mode::Info:
    for (const std::string &f : command.files) {
      status = Worse(status, qfc_describe(f.c_str(), &o, &callbacks, &result));
      qfc_result_free(result);
      result = nullptr;
    }
    break;
  default:
    break;
  }
  qfc_result_free(result);
  return status;
}

} // namespace

int main(int argc, char **argv) {
  // A decode takes blocks of a few hundred KiB and frees them at the end of
  // the page.  By default the C library maps such blocks one by one, or gives
  // them back to the system at once when they lie at the top of a thread's
  // heap; for pages decoded on several threads that is page faults and
  // processor-wide TLB flushes for every page.  Blocks up to 4 MiB come from
  // the heaps, which keep up to 16 MiB of free memory for the next page.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
  qfc_install_signal_cleanup();
  qfax::Command command;
  qfax::UsageError error;
  if (!qfax::ParseArgs(argc, argv, command, error)) {
    const qfc_message m{
        QFC_USAGE_ERROR,   0, 0, -1, -1, error.option.empty() ? nullptr : error.option.c_str(),
        error.text.c_str()};
    std::cerr << Render(m);
    return QFC_USAGE;
  }
  int status = QFC_CLEAN;
  switch (command.mode) {
  case qfax::Command::Mode::Help:
    std::cout << qfax::UsageText();
    break;
  case qfax::Command::Mode::Version:
    std::cout << "qfax 0.1.0\n";
    break;
  default:
    status = Run(command);
    break;
  }
  // A reader that closed standard output (qfax ... - | head) ends qfax as it
  // ends any program of a pipeline: by SIGPIPE, quietly.
  std::cout.flush();
  if (status == kExitBrokenPipe || (!std::cout.good() && errno == EPIPE)) {
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
    return kExitBrokenPipe;
  }
  return status;
}

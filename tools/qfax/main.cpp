// qfax: converts black-and-white images between PBM, PNG, TIFF, PDF and fax streams.
#include "args.h"
#include "convert.h"
#include "io.h"

#include <cerrno>
#include <csignal>
#include <iostream>
#include <malloc.h>

int main(int argc, char **argv) {
  // A decode takes blocks of a few hundred KiB and frees them at the end of
  // the page.  By default the C library maps such blocks one by one, or gives
  // them back to the system at once when they lie at the top of a thread's
  // heap; for pages decoded on several threads that is page faults and
  // processor-wide TLB flushes for every page.  Blocks up to 4 MiB come from
  // the heaps, which keep up to 16 MiB of free memory for the next page.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
  qfax::InstallSignalCleanup();
  qfax::Options options;
  qfax::Message error;
  if (!qfax::ParseArgs(argc, argv, options, error)) {
    std::cerr << qfax::RenderMessage(error);
    return qfax::kExitUsage;
  }
  int status = qfax::kExitClean;
  switch (options.mode) {
  case qfax::Options::Mode::Help:
    std::cout << qfax::UsageText();
    break;
  case qfax::Options::Mode::Version:
    std::cout << "qfax 0.1.0\n";
    break;
  case qfax::Options::Mode::Info:
    status = qfax::RunInfo(options);
    break;
  case qfax::Options::Mode::Batch:
    status = qfax::RunBatch(options);
    break;
  case qfax::Options::Mode::Convert:
    status = qfax::RunConvert(options);
    break;
  }
  // A reader that closed standard output (qfax ... - | head) ends qfax as it
  // ends any program of a pipeline: by SIGPIPE, quietly.
  std::cout.flush();
  if (status == qfax::kExitBrokenPipe || (!std::cout.good() && errno == EPIPE)) {
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
    return qfax::kExitBrokenPipe;
  }
  return status;
}

// qfax: converts black-and-white images between PBM, PNG, TIFF, PDF and fax streams.
#include "args.h"
#include "convert.h"
#include "io.h"

#include <iostream>

int main(int argc, char **argv) {
  qfax::InstallSignalCleanup();
  qfax::Options options;
  std::string error;
  if (!qfax::ParseArgs(argc, argv, options, error)) {
    std::cerr << "qfax: " << error << "\n(qfax --help shows the usage)\n";
    return qfax::kExitUsage;
  }
  switch (options.mode) {
  case qfax::Options::Mode::Help:
    std::cout << qfax::UsageText();
    return 0;
  case qfax::Options::Mode::Version:
    std::cout << "qfax 0.1.0\n";
    return 0;
  case qfax::Options::Mode::Info:
    return qfax::RunInfo(options);
  case qfax::Options::Mode::Batch:
    return qfax::RunBatch(options);
  case qfax::Options::Mode::Convert:
    break;
  }
  return qfax::RunConvert(options);
}

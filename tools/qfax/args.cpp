#include "args.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <string_view>

namespace qfax {

std::string UsageText() {
  return R"(usage: qfax [options] INPUT OUTPUT
       qfax --batch [options] INPUT... OUTDIR      (or -o OUTDIR INPUT...)
       qfax info [--format F --width N --height N --offset N --lsb] FILE...

Converts black-and-white images between PBM, PNG, TIFF, PDF, fax files with a
header and headerless fax streams.  The input kind is found from its contents;
the output kind from --to or the output's extension:
  .pbm  PBM (P4; --to pbm-plain for P1)     .tif .tiff  TIFF, one strip per page
  .fax  fax file with a 512-byte header      .g3 .g4 .mh .raw  headerless stream
  .pdf  PDF, a page per image, coded rows stored as coded    .png  PNG, 1-bit
A file name "-" is standard input or standard output; an output to "-" takes
its kind from --to.  TIFF pages in any compression libtiff decodes are read;
pages that are not black and white (TIFF, PNG) are thresholded by luminance.
From a PDF, each page's fax-coded image is read, or else its 1-bit image
behind Flate, LZW or another filter.  TIFF to TIFF keeps each page's coding
and fill order (pages not fax-coded become g4) unless -c or --fill-order say
otherwise.

Several pages to a one-page kind (PNG, .fax, headerless) give a file per
page: out.png writes out-1.png, out-2.png, ... (padded to the page count's
digits); %d or %03d in the output name sets the pattern, for any kind.

)" + OptionHelp() +
         R"(
Exit status:
  0  every page converted from clean data
  1  a conversion failed (its output is not written; in a batch, the others are)
  2  usage error: a wrong option, or an output kind qfax cannot tell
  3  converted, but coded data were damaged or pages were left out
A reader that closes standard output ends qfax quietly, by SIGPIPE (141).
)";
}

bool ParseArgs(int argc, char **argv, Options &o, Message &error) {
  error = Message{};
  error.severity = QFC_USAGE_ERROR;
  std::vector<std::string> positional;
  int i = 1;
  bool info = false, batch = false;
  if (argc > 1 && std::string(argv[1]) == "info") {
    info = true;
    i = 2;
  }
  qfc_options record;
  qfc_options_init(&record);
  // Values after '=' live here; the record keeps pointers into it.
  std::deque<std::string> values;
  bool onlyFiles = false;
  try {
    for (; i < argc; ++i) {
      const std::string a = argv[i];
      if (onlyFiles || a.empty() || a[0] != '-' || a == "-") {
        positional.push_back(a);
        continue;
      }
      if (a == "--") {
        onlyFiles = true;
        continue;
      }
      // --name, --name=value, -x.
      const bool isLong = a.rfind("--", 0) == 0;
      const size_t equals = isLong ? a.find('=') : std::string::npos;
      const std::string name =
          a.substr(isLong ? 2 : 1, equals == std::string::npos ? std::string::npos : equals - 2);
      const OptionEntry *e = isLong && name.size() == 1    ? nullptr
                             : !isLong && name.size() != 1 ? nullptr
                                                           : FindOption(name);
      const std::string spelt = equals == std::string::npos ? a : a.substr(0, equals);
      if (e == nullptr) {
        error.text = "unknown option '" + spelt + "'";
        return false;
      }
      const char *value = nullptr;
      if (e->info.kind == QFC_VALUE_FLAG) {
        if (equals != std::string::npos) {
          error.text = spelt + " takes no value";
          return false;
        }
      } else if (equals != std::string::npos) {
        value = values.emplace_back(a.substr(equals + 1)).c_str();
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        error.text = spelt + " needs a value";
        return false;
      }
      const std::string_view n = e->info.name;
      if (n == "help" || n == "version") {
        o.mode = n == "help" ? Options::Mode::Help : Options::Mode::Version;
        return true;
      }
      if (n == "batch") {
        if (info) {
          error.text = "info does not take --batch";
          return false;
        }
        batch = true;
        continue;
      }
      SetOption(record, *e, value);
    }
    const Options::Mode mode = info    ? Options::Mode::Info
                               : batch ? Options::Mode::Batch
                                       : Options::Mode::Convert;
    o = OptionsFrom(record);
    o.mode = mode;
  } catch (const Failure &f) {
    error.text = f.what();
    error.option = f.option ? f.option : "";
    return false;
  }
  switch (o.mode) {
  case Options::Mode::Info:
    if (positional.empty()) {
      error.text = "info needs a file";
      return false;
    }
    o.inputs = positional;
    break;
  case Options::Mode::Batch:
    if (o.outDir.empty()) {
      if (positional.size() < 2) {
        error.text = "--batch needs inputs and an output folder";
        return false;
      }
      o.outDir = positional.back();
      positional.pop_back();
    }
    if (positional.empty()) {
      error.text = "--batch needs at least one input";
      return false;
    }
    o.inputs = positional;
    break;
  case Options::Mode::Convert:
    if (!o.outDir.empty() || o.keepFolders) {
      error.text =
          o.keepFolders ? "--keep-folders goes with --batch" : "-o/--out-dir goes with --batch";
      return false;
    }
    if (positional.size() != 2) {
      error.text = positional.size() < 2 ? "give an input and an output file"
                                         : "too many files; use --batch to convert several";
      return false;
    }
    o.inputs = {positional[0]};
    o.output = positional[1];
    break;
  default:
    break;
  }
  return true;
}

} // namespace qfax

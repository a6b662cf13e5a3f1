/*
 * Turns the command line into a Command by looking options up in the converter library's table,
 * and builds the help from that same table. ParseArgs separates options from file names, hands
 * option values to qfc_options_set, has qfc_options_check judge the combination, and then shares
 * out the file names by mode. Messages from the library reach the caller through Refused. The
 * options record may point into argv and into Command::values, so both must live as long as the
 * record is used.
 */
#include "args.h"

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

namespace {

// The table's entry of a long name ("rows-per-strip") or a short one ('c').
const qfc_option_info *FindOption(const std::string &name, bool isLong) {
  for (size_t i = 0; i < qfc_option_count(); ++i) {
    const qfc_option_info *o = qfc_option_at(i);
    // Short names match on exactly one character, so a longer word never matches by its first
    // letter.
    if (isLong ? name == o->name : name.size() == 1 && name[0] == o->short_name)
      return o;
  }
  return nullptr;
}

// A failed call's message as the usage error.
bool Refused(qfc_result *result, UsageError &error) {
  // The last message is used, or the result's own error text when there is none. Texts are copied
  // into the error before the result is freed, and the fixed false lets callers return the call
  // directly.
  const size_t n = qfc_result_message_count(result);
  const qfc_message *m = n ? qfc_result_message(result, n - 1) : nullptr;
  error.text = m ? m->text : qfc_result_error(result);
  error.option = m && m->option ? m->option : "";
  qfc_result_free(result);
  return false;
}

} // namespace

std::string OptionHelp() {
  constexpr size_t kColumn = 26, kWidth = 80;
  static const char *const kHeadings[] = {"Output:\n", "Headerless input:\n", "Other:\n"};
  std::string out;
  int group = -1;
  for (size_t i = 0; i < qfc_option_count(); ++i) {
    const qfc_option_info &o = *qfc_option_at(i);
    // A heading is printed whenever the group changes, so the table must keep a group's options
    // together, and a group number must be an index into kHeadings.
    if (o.group != group) {
      group = o.group;
      out += kHeadings[group];
    }
    std::string line = "  ";
    if (o.short_name)
      line += std::string("-") + o.short_name + ", ";
    line += std::string("--") + o.name;
    if (*o.value_name)
      line += std::string(" ") + o.value_name;
    // The help text, wrapped at word boundaries from kColumn on.
    const std::string help = o.help;
    size_t at = 0;
    // An option with an empty help text never enters this loop and so is not listed.
    while (at < help.size()) {
      // An option spelling that reaches the help column gets a line of its own, and its help
      // starts on the next one.
      if (line.size() >= kColumn) {
        out += line + "\n";
        line.clear();
      }
      line.resize(kColumn, ' ');
      size_t end = at;
      for (size_t next = at; next <= help.size(); ++next) {
        if (next == help.size() || help[next] == ' ') {
          // A line holds up to 53 characters of help (26 + 53 = 79). The test end > at lets a
          // longer word through whole; without it the loop would make no progress on that word.
          if (kColumn + (next - at) > kWidth - 1 && end > at)
            break;
          end = next;
        }
      }
      line += help.substr(at, end - at);
      out += line + "\n";
      line.clear();
      // Steps over the space at the break, so the next line does not begin with it.
      at = end < help.size() ? end + 1 : end;
    }
  }
  return out;
}

bool ParseArgs(int argc, char **argv, Command &command, UsageError &error) {
  error = UsageError{};
  using Mode = Command::Mode;
  std::vector<std::string> positional;
  int i = 1;
  bool info = false, batch = false;
  if (argc > 1 && std::string(argv[1]) == "info") {
    info = true;
    i = 2;
  }
  qfc_options &record = command.options;
  qfc_options_init(&record);
  bool onlyFiles = false;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    // A lone "-" is a file name meaning standard input or output, and after "--" words beginning
    // with a dash are file names too.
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
    // Only long options split at "=": "--offset=12" gives the name "offset" and the value "12",
    // while "-c=g4" is looked up as "c=g4" and refused.
    const size_t equals = isLong ? a.find('=') : std::string::npos;
    const std::string name =
        a.substr(isLong ? 2 : 1, equals == std::string::npos ? std::string::npos : equals - 2);
    // The dashes must suit the length, so "--c" and "-to" are both unknown options.
    const qfc_option_info *e = isLong && name.size() == 1    ? nullptr
                               : !isLong && name.size() != 1 ? nullptr
                                                             : FindOption(name, isLong);
    const std::string spelt = equals == std::string::npos ? a : a.substr(0, equals);
    if (e == nullptr) {
      error.text = "unknown option '" + spelt + "'";
      return false;
    }
    const char *value = nullptr;
    if (e->kind == QFC_VALUE_FLAG) {
      if (equals != std::string::npos) {
        error.text = spelt + " takes no value";
        return false;
      }
    } else if (equals != std::string::npos) {
      // A deque keeps its elements in place as it grows, so pointers handed out for earlier values
      // stay valid; a vector would move them.
      value = command.values.emplace_back(a.substr(equals + 1)).c_str();
    } else if (i + 1 < argc) {
      // The next word is taken as the value even if it begins with a dash.
      value = argv[++i];
    } else {
      error.text = spelt + " needs a value";
      return false;
    }
    const std::string_view n = e->name;
    // Help and version end the parse at once: later words are not looked at, the combination is
    // not checked and files stays empty. An error in an earlier word still wins.
    if (n == "help" || n == "version") {
      command.mode = n == "help" ? Mode::Help : Mode::Version;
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
    qfc_result *result = nullptr;
    if (qfc_options_set(&record, e->name, value, &result) != QFC_CLEAN)
      return Refused(result, error);
    qfc_result_free(result);
  }
  qfc_result *result = nullptr;
  // The combination is checked after the last word, so the order of the options does not matter.
  if (qfc_options_check(&record, &result) != QFC_CLEAN)
    return Refused(result, error);
  qfc_result_free(result);
  command.mode = info ? Mode::Info : batch ? Mode::Batch : Mode::Convert;
  const bool outDir = record.out_dir != nullptr && *record.out_dir;
  switch (command.mode) {
  case Mode::Info:
    if (positional.empty()) {
      error.text = "info needs a file";
      return false;
    }
    break;
  case Mode::Batch:
    if (!outDir) {
      if (positional.size() < 2) {
        error.text = "--batch needs inputs and an output folder";
        return false;
      }
      // Without an output folder option the last name is the folder: "a.tif b.tif out" leaves
      // a.tif and b.tif as inputs. The name is copied into values first, because the positional
      // string is about to be removed.
      record.out_dir = command.values.emplace_back(positional.back()).c_str();
      positional.pop_back();
    }
    if (positional.empty()) {
      error.text = "--batch needs at least one input";
      return false;
    }
    break;
  default:
    // Help and version have returned already, so this case is a plain conversion.
    if (outDir || record.keep_folders) {
      error.text = record.keep_folders ? "--keep-folders goes with --batch"
                                       : "-o/--out-dir goes with --batch";
      return false;
    }
    if (positional.size() != 2) {
      error.text = positional.size() < 2 ? "give an input and an output file"
                                         : "too many files; use --batch to convert several";
      return false;
    }
    break;
  }
  command.files = std::move(positional);
  return true;
}

} // namespace qfax

// The converter's options: one table of every option (name, value, range,
// help), read by qfax's command line, its --help, the library's
// qfc_options_set and the Python keywords; the check of a qfc_options record
// into the Options a conversion runs with; output kinds, page ranges and the
// statuses.
#pragma once

#include "codec.h"

#include <qffaxu/qfaxconv.h>

#include <span>
#include <string>
#include <vector>

namespace qfax {

// Output kinds, numbered as QFC_TO_* in qfaxconv.h.  A new container adds its
// kind here and in qfaxconv.h, its name in the option table (options.cpp),
// its extension in TargetFromExtension and ExtensionFor and its sink in
// CreateSink (convert.cpp).
enum class Target { Auto, Pbm, PbmPlain, Tiff, Fax, Raw, Pdf, Png };
static_assert(int(Target::Png) == QFC_TO_PNG && int(Target::Pbm) == QFC_TO_PBM);

// Exit statuses.
inline constexpr int kExitClean = 0;      // every page converted from clean data
inline constexpr int kExitFailed = 1;     // a conversion failed; its output was not written
inline constexpr int kExitUsage = 2;      // the command line is wrong
inline constexpr int kExitIncomplete = 3; // written, but with damaged data or pages left out
// Standard output was closed by its reader: qfax ends as the shell expects a
// program to end whose pipe was closed, killed by SIGPIPE (status 141).
inline constexpr int kExitBrokenPipe = 141;

// A set of pages as ranges of page numbers counting from 1 (last 0 = to the end).
struct PageRanges {
  std::vector<std::pair<int64_t, int64_t>> ranges; // empty: every page
  bool all() const { return ranges.empty(); }
  bool contains(int64_t page) const;
  // No page past this one is wanted (0: no such page).
  int64_t last() const;
  // How many of pages 1..count are wanted.
  int64_t countIn(int64_t count) const;
};
bool ParsePageRanges(const std::string &text, PageRanges &pages);

struct Options {
  std::string outDir; // a batch's output folder
  Target target = Target::Auto;
  bool codingGiven = false;
  Coding coding = Coding::G4;
  bool lsbFirst = false; // output fill order 2
  bool fillOrderGiven = false;
  int32_t page = 0; // 1-based page to keep; 0 = all (also in pages)
  PageRanges pages; // pages to keep
  int32_t xDpi = 0, yDpi = 0;
  uint32_t tileWidth = 0, tileHeight = 0; // TIFF tiles; 0 = one strip per page
  RawOptions raw;
  bool progress = false;    // the progress line also when standard error is no terminal
  bool quiet = false;       // no notes, and no progress line unless --progress
  bool keepFolders = false; // Batch: outputs in the inputs' folders under outDir
  bool markDamage = false;  // PNG output: the damaged rows tinted red
  bool strict = false;
  uint32_t rowsPerStrip = 0; // TIFF output; 0 = one strip per page
  bool stretch = false;      // double the rows of pages with half the vertical resolution
  bool rawRows = false;      // one-page kinds keep rows as stored, not as the orientation shows
  bool noCheck = false;      // coded rows passed on as they are go unchecked
  int threshold = 50;        // percent luminance below which a grey pixel is black
  std::string password;      // of an encrypted PDF input
  bool images = false;       // PDF input: every 1-bit image a page of its own
  int jobs = 0;              // batch conversions at once; 0 = the number of processors
  // Worker threads that check coded rows passed on as they are (checked.h);
  // -1: as suits the machine.  Set by the batch, not by the command line.
  int checkThreads = -1;
  // Set to nonzero by another thread to stop a conversion between pages and
  // pieces of pages.  Set by the library's callers, not by the command line.
  const int32_t *cancel = nullptr;
};

struct OptionEntry {
  qfc_option_info info;
  // The record's field(s) the option sets; null for the commands (batch,
  // help, version), which are no field of the record.
  int32_t qfc_options::*number = nullptr;
  int32_t qfc_options::*second = nullptr; // QFC_VALUE_PAIR
  int64_t qfc_options::*wide = nullptr;   // a number past 32 bits
  const char *qfc_options::*text = nullptr;
  const int32_t *choiceValues = nullptr; // QFC_VALUE_CHOICE: the value of each word
};

std::span<const OptionEntry> OptionTable();
// The entry of a long name ("rows-per-strip") or, with a one-letter name,
// a short one ("c"); null when there is none.
const OptionEntry *FindOption(const std::string &name);

// A wrong option value, or options that do not fit the input or output (a
// usage error, exit status 2), in the library's words; option names the
// entry it concerns, if any.
struct OptionError : Failure {
  OptionError(const std::string &text, const char *optionName = nullptr)
      : Failure(text, 0, optionName) {}
};

// Sets the entry's field(s) in the record from text (null for a flag).
// Throws OptionError.  Text values keep the pointer given.
void SetOption(qfc_options &record, const OptionEntry &entry, const char *value);

// The record as a caller of another build passed it: the fields its size
// covers, the defaults past them.
qfc_options RecordFrom(const qfc_options *given);

// The options of a conversion from a record, checked as the table says and
// for options that do not go together; throws OptionError.
Options OptionsFrom(const qfc_options &record);

} // namespace qfax

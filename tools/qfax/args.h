// The command line of qfax.
#pragma once

#include "stream.h"

#include <qffaxu/qfaxconv.h>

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
  enum class Mode { Convert, Batch, Info, Help, Version };
  Mode mode = Mode::Convert;
  std::vector<std::string> inputs;
  std::string output; // Convert: the output file
  std::string outDir; // Batch: the output folder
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

// Fills options from argv; on a usage error returns false with the reason.
bool ParseArgs(int argc, char **argv, Options &options, Message &error);
std::string UsageText();
// A message as qfax prints it: "qfax: warning: TEXT (--option)\n", a usage
// error with the pointer to --help after it.
std::string RenderMessage(const Message &message);

} // namespace qfax

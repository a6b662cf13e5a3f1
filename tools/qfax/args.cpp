#include "args.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace qfax {

namespace {

bool ParseNumber(const std::string &text, int64_t low, int64_t high, int64_t &value) {
  if (text.empty() || text.size() > 18)
    return false;
  for (char c : text)
    if (c < '0' || c > '9')
      return false;
  value = std::strtoll(text.c_str(), nullptr, 10);
  return value >= low && value <= high;
}

} // namespace

bool PageRanges::contains(int64_t page) const {
  if (ranges.empty())
    return true;
  for (const auto &[first, last] : ranges)
    if (page >= first && (last == 0 || page <= last))
      return true;
  return false;
}

int64_t PageRanges::last() const {
  int64_t out = 0;
  for (const auto &[first, last] : ranges) {
    if (last == 0)
      return 0;
    out = std::max(out, last);
  }
  return out;
}

int64_t PageRanges::countIn(int64_t count) const {
  int64_t n = 0;
  for (int64_t p = 1; p <= count; ++p)
    n += contains(p) ? 1 : 0;
  return n;
}

bool ParsePageRanges(const std::string &text, PageRanges &pages) {
  PageRanges out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string part =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t dash = part.find('-');
    int64_t first = 0, last = 0;
    if (dash == std::string::npos) {
      if (!ParseNumber(part, 1, 1000000, first))
        return false;
      last = first;
    } else {
      if (!ParseNumber(part.substr(0, dash), 1, 1000000, first))
        return false;
      const std::string tail = part.substr(dash + 1);
      if (!tail.empty() && (!ParseNumber(tail, 1, 1000000, last) || last < first))
        return false;
    }
    out.ranges.emplace_back(first, last);
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  pages = std::move(out);
  return true;
}

const char *UsageText() {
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

Output:
  --to KIND               pbm, pbm-plain, tiff, fax, raw, pdf or png
  -c, --compression C     g3 (1-D), g3-2d, g4, mh (byte-aligned 1-D rows) or
                          none (TIFF, PDF).  Default: g4, or the raw extension's
  --fill-order 1|2        2 stores coded bytes least significant bit first
  --pages LIST            keep only these pages, e.g. 2-5,7 or 3- (from 1)
  --page N                keep only page N
  --dpi X[,Y]             resolution to record (default: the input's; where
                          none is recorded, 204 x 196 for 1728-wide pages,
                          204 x 98 if also 1000-1400 rows, else 200; a note)
  --stretch               double the rows of a page whose vertical resolution
                          is half its horizontal one (98 dpi fax), for viewing
  --raw-rows              PNG, PBM, fax and raw output keep the rows as stored,
                          not turned as the TIFF orientation says
  --threshold N           a grey or colour pixel darker than N% is black (50)
  --password P            the password of an encrypted PDF input
  --images                PDF input: every 1-bit image of every page is a page
                          of its own, in the order drawn (--pages counts them,
                          and a page without one as one)
  --tile W[xH]            TIFF output in tiles of W x H pixels (multiples of 16)
  --rows-per-strip N      TIFF output in strips of N rows (default: one strip)
Headerless input (the format is probed when --format is not given):
  --format F              g3, g3-2d, g4, mh, g3-2d-once
  --width N, --height N   row width and number of rows; each fixes only itself.
                          A g4 stream without --width is tried at the usual
                          fax and page widths; without --height it is decoded
                          to the end of its data (the height is noted).
  --lsb                   the stream's bytes are stored least significant bit first
  --offset N              the coded data starts N bytes into the file
Other:
  --batch                 convert every INPUT into OUTDIR (default kind: pdf, as
                          for the Python archive module; --to chooses another)
  -o, --out-dir DIR       output folder for --batch
  --keep-folders          --batch: each output in its input's folder under OUTDIR
                          (a/x.tif -> OUTDIR/a/x.pdf), so that inputs of one
                          name in different folders do not collide
  -j N                    batch conversions at once (default: one per processor)
  --progress              show the progress line (pages and files done, rate,
                          time left) also when standard error is not a terminal,
                          and name each file of a batch as it is done
  -q, --quiet             no notes, and no progress line on a terminal
  --mark-damage           PNG output: the rows in which the decoder found damage
                          are tinted red
  --strict                damaged coded data or pages left out are errors
                          (Group 4 TIFF strips stored into a PDF are checked
                          with or without --strict, unless --no-check)
  --no-check              store Group 4 TIFF strips into a PDF unchecked (faster;
                          damage in them then goes unreported)
  -h, --help              this text;  --version  the version
  man qfax                the manual

Exit status:
  0  every page converted from clean data
  1  a conversion failed (its output is not written; in a batch, the others are)
  2  usage error: a wrong option, or an output kind qfax cannot tell
  3  converted, but coded data were damaged or pages were left out
A reader that closes standard output ends qfax quietly, by SIGPIPE (141).
)";
}

bool ParseTarget(const std::string &text, Target &target) {
  for (Target t : {Target::Pbm, Target::PbmPlain, Target::Tiff, Target::Fax, Target::Raw,
                   Target::Pdf, Target::Png}) {
    if (text == TargetName(t)) {
      target = t;
      return true;
    }
  }
  if (text == "tif") {
    target = Target::Tiff;
    return true;
  }
  return false;
}

const char *TargetName(Target target) {
  switch (target) {
  case Target::Pbm:
    return "pbm";
  case Target::PbmPlain:
    return "pbm-plain";
  case Target::Tiff:
    return "tiff";
  case Target::Fax:
    return "fax";
  case Target::Raw:
    return "raw";
  case Target::Pdf:
    return "pdf";
  case Target::Png:
    return "png";
  case Target::Auto:
    break;
  }
  return "auto";
}

bool ParseArgs(int argc, char **argv, Options &o, std::string &error) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> positional;
  size_t i = 0;
  if (!args.empty() && args[0] == "info") {
    o.mode = Options::Mode::Info;
    i = 1;
  }
  auto value = [&](const std::string &name, std::string &out) {
    if (i + 1 >= args.size()) {
      error = name + " needs a value";
      return false;
    }
    out = args[++i];
    return true;
  };
  auto number = [&](const std::string &name, int64_t low, int64_t high, int64_t &out) {
    std::string text;
    if (!value(name, text))
      return false;
    if (!ParseNumber(text, low, high, out)) {
      error = name + " takes a whole number from " + std::to_string(low) + " to " +
              std::to_string(high) + ", not '" + text + "'";
      return false;
    }
    return true;
  };
  bool onlyFiles = false;
  for (; i < args.size(); ++i) {
    const std::string &a = args[i];
    std::string v;
    int64_t n = 0;
    if (onlyFiles || a.empty() || a[0] != '-' || a == "-") {
      positional.push_back(a);
    } else if (a == "--") {
      onlyFiles = true;
    } else if (a == "-h" || a == "--help") {
      o.mode = Options::Mode::Help;
      return true;
    } else if (a == "--version") {
      o.mode = Options::Mode::Version;
      return true;
    } else if (a == "--to") {
      if (!value(a, v))
        return false;
      if (!ParseTarget(v, o.target)) {
        error = "--to takes pbm, pbm-plain, tiff, fax, raw, pdf or png, not '" + v + "'";
        return false;
      }
    } else if (a == "-c" || a == "--compression") {
      if (!value(a, v))
        return false;
      if (!ParseCoding(v, o.coding)) {
        error = a + " takes g3, g3-2d, g4, mh or none, not '" + v + "'";
        return false;
      }
      o.codingGiven = true;
    } else if (a == "--fill-order") {
      if (!number(a, 1, 2, n))
        return false;
      o.lsbFirst = n == 2;
      o.fillOrderGiven = true;
    } else if (a == "--page") {
      if (!number(a, 1, 1000000, n))
        return false;
      o.page = int32_t(n);
      o.pages.ranges = {{n, n}};
    } else if (a == "--pages") {
      if (!value(a, v))
        return false;
      if (!ParsePageRanges(v, o.pages)) {
        error = "--pages takes page numbers and ranges from 1, like 2-5,7 or 3-, not '" + v + "'";
        return false;
      }
      o.page = 0;
    } else if (a == "--rows-per-strip") {
      if (!number(a, 1, 0x7FFFFFFF, n))
        return false;
      o.rowsPerStrip = uint32_t(n);
    } else if (a == "--stretch") {
      o.stretch = true;
    } else if (a == "--raw-rows") {
      o.rawRows = true;
    } else if (a == "--no-check") {
      o.noCheck = true;
    } else if (a == "--threshold") {
      if (!number(a, 0, 100, n))
        return false;
      o.threshold = int(n);
    } else if (a == "--images") {
      o.images = true;
    } else if (a == "--password") {
      if (!value(a, o.password))
        return false;
    } else if (a == "-j" || a == "--jobs") {
      if (!number(a, 1, 1024, n))
        return false;
      o.jobs = int(n);
    } else if (a == "--dpi") {
      if (!value(a, v))
        return false;
      const size_t comma = v.find_first_of(",x");
      int64_t x = 0, y = 0;
      if (!ParseNumber(v.substr(0, comma), 1, 65535, x) ||
          !ParseNumber(comma == std::string::npos ? v : v.substr(comma + 1), 1, 65535, y)) {
        error = "--dpi takes N or X,Y with numbers from 1 to 65535, not '" + v + "'";
        return false;
      }
      o.xDpi = int32_t(x);
      o.yDpi = int32_t(y);
    } else if (a == "--tile") {
      if (!value(a, v))
        return false;
      const size_t x = v.find_first_of("x,");
      int64_t w = 0, h = 0;
      if (!ParseNumber(v.substr(0, x), 16, kMaxWidth / 16 * 16, w) ||
          !ParseNumber(x == std::string::npos ? v : v.substr(x + 1), 16, 0xFFFF0, h) ||
          w % 16 != 0 || h % 16 != 0) {
        error = "--tile takes W or WxH, multiples of 16 from 16 up, not '" + v + "'";
        return false;
      }
      o.tileWidth = uint32_t(w);
      o.tileHeight = uint32_t(h);
    } else if (a == "--format") {
      if (!value(a, v))
        return false;
      if (!ParseFormat(v, o.raw.format)) {
        error = "--format takes g3, g3-2d, g4, mh or g3-2d-once, not '" + v + "'";
        return false;
      }
    } else if (a == "--width") {
      if (!number(a, 1, kMaxWidth, n))
        return false;
      o.raw.width = int32_t(n);
    } else if (a == "--height") {
      if (!number(a, 1, 0x7FFFFFFF, n))
        return false;
      o.raw.height = int32_t(n);
    } else if (a == "--offset") {
      if (!number(a, 0, 0xFFFFFFFFll, n))
        return false;
      o.raw.offset = uint32_t(n);
    } else if (a == "--lsb") {
      o.raw.lsbFirst = true;
    } else if (a == "--batch") {
      if (o.mode == Options::Mode::Info) {
        error = "info does not take --batch";
        return false;
      }
      o.mode = Options::Mode::Batch;
    } else if (a == "-o" || a == "--out-dir") {
      if (!value(a, o.outDir))
        return false;
    } else if (a == "--progress") {
      o.progress = true;
    } else if (a == "-q" || a == "--quiet") {
      o.quiet = true;
    } else if (a == "--keep-folders") {
      o.keepFolders = true;
    } else if (a == "--mark-damage") {
      o.markDamage = true;
    } else if (a == "--strict") {
      o.strict = true;
    } else {
      error = "unknown option '" + a + "'";
      return false;
    }
  }
  if (o.tileWidth != 0 && o.rowsPerStrip != 0) {
    error = "--tile and --rows-per-strip do not go together";
    return false;
  }
  switch (o.mode) {
  case Options::Mode::Info:
    if (positional.empty()) {
      error = "info needs a file";
      return false;
    }
    o.inputs = positional;
    break;
  case Options::Mode::Batch:
    if (o.outDir.empty()) {
      if (positional.size() < 2) {
        error = "--batch needs inputs and an output folder";
        return false;
      }
      o.outDir = positional.back();
      positional.pop_back();
    }
    if (positional.empty()) {
      error = "--batch needs at least one input";
      return false;
    }
    o.inputs = positional;
    break;
  case Options::Mode::Convert:
    if (!o.outDir.empty() || o.keepFolders) {
      error = o.keepFolders ? "--keep-folders goes with --batch" : "-o/--out-dir goes with --batch";
      return false;
    }
    if (positional.size() != 2) {
      error = positional.size() < 2 ? "give an input and an output file"
                                    : "too many files; use --batch to convert several";
      return false;
    }
    o.inputs = {positional[0]};
    o.output = positional[1];
    break;
  default:
    break;
  }
  if (o.strict && o.noCheck) {
    error = "--strict makes damage an error and --no-check leaves it unseen: give one of them";
    return false;
  }
  return true;
}

} // namespace qfax

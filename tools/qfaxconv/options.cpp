/*
 * Turns option text into a qfc_options record and that record into the Options a conversion runs
 * with, both steered by one table. SetOption parses a value by the kind in its table entry and
 * stores it through the entry's member pointer; RecordFrom takes over a caller's record, whatever
 * its size; OptionsFrom checks the fields again, checks how they combine and translates them. A
 * field that still holds its default counts as not set, so a record has to start from
 * qfc_options_init. A refused value is thrown as an OptionError carrying the option's name, and
 * its message is built from the same table entry that holds the limits.
 */
#include "options.h"

#include <algorithm>
#include <cstring>

namespace qfax {

namespace {

// Takes digits only: no sign, no spaces, no empty text. At most 18 digits are let through, so the
// largest value, 999999999999999999, fits an int64_t and strtoll cannot overflow. `value` is
// written before the range is checked, so a caller must not use it after a false return.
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

// An empty list means no choice was made and lets every page through. In a range, a last page of 0
// means open-ended: "3-" is stored as {3, 0} and holds page 3 and all after it.
bool PageRanges::contains(int64_t page) const {
  if (ranges.empty())
    return true;
  for (const auto &[first, last] : ranges)
    if (page >= first && (last == 0 || page <= last))
      return true;
  return false;
}

// The highest page that can be wanted, or 0 when there is no such bound, either because a range is
// open or because the list is empty. "2-5,7" gives 7; "7,3-" gives 0.
int64_t PageRanges::last() const {
  int64_t out = 0;
  for (const auto &[first, last] : ranges) {
    if (last == 0)
      return 0;
    out = std::max(out, last);
  }
  return out;
}

// Tests page by page instead of adding up the lengths of the ranges, so that a page in two
// overlapping ranges counts once and ranges past `count` add nothing. With "2-5,4-7" and 6 pages
// the result is 5 (pages 2 to 6).
int64_t PageRanges::countIn(int64_t count) const {
  int64_t n = 0;
  for (int64_t p = 1; p <= count; ++p)
    n += contains(p) ? 1 : 0;
  return n;
}

// Splits at commas, then each part at its first dash. "2-5,7" becomes {2, 5} and {7, 7}; "3-"
// becomes {3, 0}. Ranges may overlap and come in any order. The result is built in `out` and moved
// to `pages` only at the end, so a false return leaves the caller's ranges as they were.
bool ParsePageRanges(const std::string &text, PageRanges &pages) {
  PageRanges out;
  size_t start = 0;
  // The test is <=, not <, so that empty text and the empty part after a trailing comma ("2,") are
  // still looked at; ParseNumber then refuses them.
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
      // An empty tail leaves `last` at 0, the mark of an open range. A typed 0 cannot be taken for
      // it, since the lowest number accepted is 1. "5-2" is refused here, and so is "2-3-4", whose
      // tail "3-4" is not all digits.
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

namespace {

// Matched by position with the words of the table's "to" entry, and the next two arrays likewise
// with "compression" and "format". A word added to a choice list needs its value at the same place
// here: the lookups count words and index the array with that count, with no length to stop them.
// "tif" is the eighth word and so shares QFC_TO_TIFF with "tiff".
constexpr int32_t kTargets[] = {QFC_TO_PBM, QFC_TO_PBM_PLAIN, QFC_TO_TIFF, QFC_TO_FAX,
                                QFC_TO_RAW, QFC_TO_PDF,       QFC_TO_PNG,  QFC_TO_TIFF};
constexpr int32_t kCompressions[] = {QFC_CODING_G3, QFC_CODING_G3_2D, QFC_CODING_G4, QFC_CODING_MH,
                                     QFC_CODING_NONE};
constexpr int32_t kFormats[] = {QFC_CODING_G3, QFC_CODING_G3_2D, QFC_CODING_G4, QFC_CODING_MH,
                                QFC_CODING_G3_2D_ONCE};

using O = qfc_options;

// Every option, in the order --help lists them.  The tile's upper bound is
// the rows' (a tile's width is also held to the widest row, in OptionsFrom).
const OptionEntry kTable[] = {
    {{"to", 0, QFC_VALUE_CHOICE, QFC_SCOPE_CONVERT, 0, 0, 1,
      "pbm pbm-plain tiff fax raw pdf png tif", "", "KIND", "the output kind",
      "pbm, pbm-plain, tiff, fax, raw, pdf or png (default: from the output's extension)",
      QFC_GROUP_OUTPUT},
     &O::to,
     nullptr,
     nullptr,
     nullptr,
     kTargets},
    {{"compression", 'c', QFC_VALUE_CHOICE, QFC_SCOPE_CONVERT, 0, 0, 1, "g3 g3-2d g4 mh none", "",
      "C", "the coding",
      "g3 (1-D), g3-2d, g4, mh (byte-aligned 1-D rows) or none (TIFF, PDF).  Default: g4, or the "
      "raw extension's",
      QFC_GROUP_OUTPUT},
     &O::compression,
     nullptr,
     nullptr,
     nullptr,
     kCompressions},
    {{"fill-order", 0, QFC_VALUE_NUMBER, QFC_SCOPE_CONVERT, 1, 2, 1, nullptr, "", "1|2",
      "the fill order", "2 stores coded bytes least significant bit first", QFC_GROUP_OUTPUT},
     &O::fill_order},
    {{"pages", 0, QFC_VALUE_PAGES, QFC_SCOPE_READ, 1, 1000000, 1, nullptr, "", "LIST", "the pages",
      "keep only these pages, e.g. 2-5,7 or 3- (from 1)", QFC_GROUP_OUTPUT},
     nullptr,
     nullptr,
     nullptr,
     &O::pages},
    {{"page", 0, QFC_VALUE_NUMBER, QFC_SCOPE_READ, 1, 1000000, 1, nullptr, "", "N", "the page",
      "keep only page N", QFC_GROUP_OUTPUT},
     &O::page},
    {{"dpi", 0, QFC_VALUE_PAIR, QFC_SCOPE_READ, 1, 65535, 1, nullptr, ",x", "X[,Y]",
      "the resolution",
      "resolution to record (default: the input's; where none is recorded, 204 x 196 for "
      "1728-wide pages, 204 x 98 if also 1000-1400 rows, else 200; a note)",
      QFC_GROUP_OUTPUT},
     &O::x_dpi,
     &O::y_dpi},
    {{"stretch", 0, QFC_VALUE_FLAG, QFC_SCOPE_CONVERT, 0, 1, 1, nullptr, "", "", "stretching",
      "double the rows of a page whose vertical resolution is half its horizontal one (98 dpi "
      "fax), for viewing",
      QFC_GROUP_OUTPUT},
     &O::stretch},
    {{"raw-rows", 0, QFC_VALUE_FLAG, QFC_SCOPE_CONVERT, 0, 1, 1, nullptr, "", "",
      "keeping rows as stored",
      "PNG, PBM, fax and raw output keep the rows as stored, not turned as the TIFF orientation "
      "says",
      QFC_GROUP_OUTPUT},
     &O::raw_rows},
    {{"threshold", 0, QFC_VALUE_NUMBER, QFC_SCOPE_READ, 0, 100, 1, nullptr, "", "N",
      "the threshold", "a grey or colour pixel darker than N% is black (50)", QFC_GROUP_OUTPUT},
     &O::threshold},
    {{"password", 0, QFC_VALUE_TEXT, QFC_SCOPE_READ, 0, 0, 1, nullptr, "", "P", "the password",
      "the password of an encrypted PDF input", QFC_GROUP_OUTPUT},
     nullptr,
     nullptr,
     nullptr,
     &O::password},
    {{"images", 0, QFC_VALUE_FLAG, QFC_SCOPE_READ, 0, 1, 1, nullptr, "", "", "every image a page",
      "PDF input: every 1-bit image of every page is a page of its own, in the order drawn (the "
      "pages are counted in them, and a page without one as one)",
      QFC_GROUP_OUTPUT},
     &O::images},
    {{"tile", 0, QFC_VALUE_PAIR, QFC_SCOPE_CONVERT, 16, 0xFFFF0, 16, nullptr, "x,", "W[xH]",
      "the tile size", "TIFF output in tiles of W x H pixels (multiples of 16)", QFC_GROUP_OUTPUT},
     &O::tile_width,
     &O::tile_height},
    {{"rows-per-strip", 0, QFC_VALUE_NUMBER, QFC_SCOPE_CONVERT, 1, 0x7FFFFFFF, 1, nullptr, "", "N",
      "the rows per strip", "TIFF output in strips of N rows (default: one strip)",
      QFC_GROUP_OUTPUT},
     &O::rows_per_strip},
    {{"format", 0, QFC_VALUE_CHOICE, QFC_SCOPE_READ, 0, 0, 1, "g3 g3-2d g4 mh g3-2d-once", "", "F",
      "the stream's coding", "g3, g3-2d, g4, mh, g3-2d-once", QFC_GROUP_STREAM},
     &O::format,
     nullptr,
     nullptr,
     nullptr,
     kFormats},
    {{"width", 0, QFC_VALUE_NUMBER, QFC_SCOPE_READ, 1, kMaxWidth, 1, nullptr, "", "N", "the width",
      "the row width; a g4 stream without it is tried at the usual fax and page widths",
      QFC_GROUP_STREAM},
     &O::width},
    {{"height", 0, QFC_VALUE_NUMBER, QFC_SCOPE_READ, 1, 0x7FFFFFFF, 1, nullptr, "", "N",
      "the height",
      "the number of rows; without it a stream is decoded to the end of its data (the height is "
      "noted)",
      QFC_GROUP_STREAM},
     &O::height},
    {{"lsb", 0, QFC_VALUE_FLAG, QFC_SCOPE_READ, 0, 1, 1, nullptr, "", "", "the bit order",
      "the stream's bytes are stored least significant bit first", QFC_GROUP_STREAM},
     &O::lsb},
    {{"offset", 0, QFC_VALUE_NUMBER, QFC_SCOPE_READ, 0, 0xFFFFFFFFll, 1, nullptr, "", "N",
      "the offset", "the coded data start N bytes into the file", QFC_GROUP_STREAM},
     nullptr,
     nullptr,
     &O::offset},
    {{"batch", 0, QFC_VALUE_FLAG, QFC_SCOPE_COMMAND, 0, 1, 1, nullptr, "", "", "a batch",
      "convert every INPUT into OUTDIR (default kind: pdf, as for the Python archive module; "
      "--to chooses another)",
      QFC_GROUP_OTHER}},
    {{"out-dir", 'o', QFC_VALUE_TEXT, QFC_SCOPE_COMMAND, 0, 0, 1, nullptr, "", "DIR",
      "the output folder", "output folder for --batch", QFC_GROUP_OTHER},
     nullptr,
     nullptr,
     nullptr,
     &O::out_dir},
    {{"keep-folders", 0, QFC_VALUE_FLAG, QFC_SCOPE_COMMAND, 0, 1, 1, nullptr, "", "",
      "keeping folders",
      "--batch: each output in its input's folder under OUTDIR (a/x.tif -> OUTDIR/a/x.pdf), so "
      "that inputs of one name in different folders do not collide",
      QFC_GROUP_OTHER},
     &O::keep_folders},
    {{"jobs", 'j', QFC_VALUE_NUMBER, QFC_SCOPE_COMMAND, 1, 1024, 1, nullptr, "", "N",
      "the conversions at once", "batch conversions at once (default: one per processor)",
      QFC_GROUP_OTHER},
     &O::jobs},
    {{"progress", 0, QFC_VALUE_FLAG, QFC_SCOPE_COMMAND, 0, 1, 1, nullptr, "", "",
      "the progress line",
      "show the progress line (pages and files done, rate, time left) also when standard error "
      "is not a terminal, and name each file of a batch as it is done",
      QFC_GROUP_OTHER},
     &O::progress},
    {{"quiet", 'q', QFC_VALUE_FLAG, QFC_SCOPE_COMMAND, 0, 1, 1, nullptr, "", "", "quiet",
      "no notes, and no progress line on a terminal", QFC_GROUP_OTHER},
     &O::quiet},
    {{"mark-damage", 0, QFC_VALUE_FLAG, QFC_SCOPE_CONVERT, 0, 1, 1, nullptr, "", "",
      "marking damage", "PNG output: the rows in which the decoder found damage are tinted red",
      QFC_GROUP_OTHER},
     &O::mark_damage},
    {{"strict", 0, QFC_VALUE_FLAG, QFC_SCOPE_CONVERT, 0, 1, 1, nullptr, "", "", "strictness",
      "damaged coded data or pages left out are errors (Group 4 TIFF strips stored into a PDF are "
      "checked with or without it, unless --no-check)",
      QFC_GROUP_OTHER},
     &O::strict},
    {{"no-check", 0, QFC_VALUE_FLAG, QFC_SCOPE_CONVERT, 0, 1, 1, nullptr, "", "", "the check",
      "store Group 4 TIFF strips into a PDF unchecked (faster; damage in them then goes "
      "unreported)",
      QFC_GROUP_OTHER},
     &O::no_check},
    {{"help", 'h', QFC_VALUE_FLAG, QFC_SCOPE_COMMAND, 0, 1, 1, nullptr, "", "", "help",
      "this text (man qfax: the manual)", QFC_GROUP_OTHER}},
    {{"version", 0, QFC_VALUE_FLAG, QFC_SCOPE_COMMAND, 0, 1, 1, nullptr, "", "", "the version",
      "the version", QFC_GROUP_OTHER}},
};

// The digits-only parse without a range, which InRange checks afterwards with the entry's limits.
// The bound of 18 digits keeps std::stoll from throwing out_of_range. `value` is left alone on
// failure.
bool ParseWhole(const std::string &text, int64_t &value) {
  if (text.empty() || text.size() > 18)
    return false;
  for (char c : text)
    if (c < '0' || c > '9')
      return false;
  value = std::stoll(text);
  return true;
}

// "the threshold is a whole number from 0 to 100" and what is wrong.
std::string Expected(const qfc_option_info &o) {
  const std::string noun = o.noun;
  const std::string range = std::to_string(o.low) + " to " + std::to_string(o.high);
  switch (o.kind) {
  case QFC_VALUE_NUMBER:
    return noun + " is a whole number from " + range;
  case QFC_VALUE_PAIR:
    // Only the first separator is shown, though a value may use any of them. For "tile" this reads
    // "the tile size is N or NxM, numbers from 16 to 1048560 that are multiples of 16".
    return noun + " is N or N" + std::string(1, o.separators[0]) + "M, numbers from " + range +
           (o.multiple > 1 ? " that are multiples of " + std::to_string(o.multiple) : "");
  case QFC_VALUE_PAGES:
    return noun + " are page numbers and ranges from 1, like 2-5,7 or 3-";
  case QFC_VALUE_CHOICE: {
    std::string words = o.choices, list;
    // The last word of the targets is a second spelling, not listed.
    if (words.ends_with(" tif"))
      words.resize(words.size() - 4);
    for (size_t at = 0, next; at < words.size(); at = next + 1) {
      next = words.find(' ', at);
      if (next == std::string::npos)
        next = words.size();
      // `next` reaches the end of `words` only at the last word, which is how the final joint
      // becomes " or ": "g3 g3-2d g4 mh none" is shown as "g3, g3-2d, g4, mh or none".
      list += (list.empty()           ? ""
               : next == words.size() ? " or "
                                      : ", ") +
              words.substr(at, next - at);
    }
    return noun + " is " + list;
  }
  case QFC_VALUE_FLAG:
    return noun + " is on (1) or off (0)";
  }
  return noun + " is text";
}

// Callers depend on this not returning: they go on to use the parsed value right after it, and the
// word search in SetOption would start again from the first word.
[[noreturn]] void Wrong(const qfc_option_info &o, const std::string &value) {
  throw OptionError(Expected(o) + ", not '" + value + "'", o.name);
}

// `multiple` must not be 0, as it is the divisor here; entries without such a rule carry 1. For
// "tile", with 16, a width of 64 passes and 100 is refused.
bool InRange(const qfc_option_info &o, int64_t n) {
  return n >= o.low && n <= o.high && n % o.multiple == 0;
}

// What a default record holds, to tell fields that were set.
const qfc_options &Defaults() {
  // Built by qfc_options_init itself, so the defaults compared against in OptionsFrom cannot drift
  // from those a caller starts with.
  static const qfc_options defaults = [] {
    qfc_options o;
    qfc_options_init(&o);
    return o;
  }();
  return defaults;
}

// Whatever has no case of its own becomes G4, and that includes QFC_CODING_DEFAULT and
// QFC_CODING_G3_2D_ONCE. OptionsFrom therefore records separately whether a compression was given,
// and handles the "once" format before it calls this.
Coding CodingOf(int32_t value) {
  switch (value) {
  case QFC_CODING_G3:
    return Coding::G3;
  case QFC_CODING_G3_2D:
    return Coding::G3TwoDim;
  case QFC_CODING_MH:
    return Coding::MH;
  case QFC_CODING_NONE:
    return Coding::None;
  default:
    return Coding::G4;
  }
}

} // namespace

std::span<const OptionEntry> OptionTable() { return kTable; }

} // namespace qfax

// All fields become zero or null, which stands for "not set", except two. The threshold needs a
// real default because 0 is a value a user may ask for. The size tells RecordFrom how many bytes
// the caller's record has.
extern "C" void qfc_options_init(qfc_options *o) {
  if (o == nullptr)
    return;
  *o = qfc_options{};
  o->size = sizeof *o;
  o->threshold = 50;
}

extern "C" size_t qfc_option_count(void) { return std::size(qfax::kTable); }

// Null past the last entry, so a caller can also walk the table until it gets null.
extern "C" const qfc_option_info *qfc_option_at(size_t index) {
  return index < std::size(qfax::kTable) ? &qfax::kTable[index].info : nullptr;
}

namespace qfax {

// A name of one character is compared with the short letters only, a longer one with the long
// names only: "c" and "compression" find the same entry. Returns null when nothing matches.
const OptionEntry *FindOption(const std::string &name) {
  for (const OptionEntry &e : kTable)
    if (name.size() == 1 ? e.info.short_name == name[0] : name == e.info.name)
      return &e;
  return nullptr;
}

// Stores one option in the record; a null `value` means the option came without one. Text and page
// lists are kept as the caller's pointer, not copied, so the string must stay alive at least until
// OptionsFrom has read the record. Setting an option again replaces its earlier value.
void SetOption(qfc_options &record, const OptionEntry &entry, const char *value) {
  const qfc_option_info &o = entry.info;
  // Entries such as "batch", "help" and "version" have no field in the record; they are for the
  // command itself to act on.
  if (entry.number == nullptr && entry.wide == nullptr && entry.text == nullptr)
    throw OptionError(std::string(o.noun) + " is not an option of a conversion", o.name);
  const std::string text = value ? value : "";
  if (o.kind == QFC_VALUE_FLAG) {
    // A flag without a value is switched on, and "0" switches it off. An empty string is not the
    // same as no value and is refused.
    if (value != nullptr && text != "1" && text != "0")
      Wrong(o, text);
    record.*entry.number = value == nullptr || text == "1" ? 1 : 0;
    return;
  }
  if (value == nullptr)
    throw OptionError(std::string(o.noun) + " needs a value", o.name);
  int64_t n = 0, m = 0;
  switch (o.kind) {
  case QFC_VALUE_NUMBER:
    if (!ParseWhole(text, n) || !InRange(o, n))
      Wrong(o, text);
    // The wide field is there for "offset", whose upper bound, 4294967295, does not fit an
    // int32_t.
    if (entry.wide)
      record.*entry.wide = n;
    else
      record.*entry.number = int32_t(n);
    break;
  case QFC_VALUE_PAIR: {
    // Any character of `separators` splits the pair, so "204,196" and "204x196" give the same
    // resolution. Without a separator `at` is npos, the first substr is the whole text, and the
    // one number is used for both fields: "300" gives 300 and 300.
    const size_t at = text.find_first_of(o.separators);
    if (!ParseWhole(text.substr(0, at), n) || !InRange(o, n) ||
        !ParseWhole(at == std::string::npos ? text : text.substr(at + 1), m) || !InRange(o, m))
      Wrong(o, text);
    record.*entry.number = int32_t(n);
    record.*entry.second = int32_t(m);
    break;
  }
  case QFC_VALUE_CHOICE: {
    // A stream's layout may also be given by the codec's format number.
    int32_t code = 0;
    // Only all-digit text is offered to ParseFormat here, so words like "g4" go on to the list
    // below. A number that ParseFormat refuses goes there too, matches no word and ends in Wrong.
    if (entry.number == &qfc_options::format && ParseWhole(text, n) && ParseFormat(text, code)) {
      record.format = code;
      return;
    }
    size_t index = 0;
    // Compares whole words and counts them in `index`, the place of the value in choiceValues: for
    // "compression", "g4" is found at index 2 and gives QFC_CODING_G4. At the last word `next` is
    // npos and substr takes the rest of the list.
    for (size_t at = 0, next;; at = next + 1, ++index) {
      next = std::string(o.choices).find(' ', at);
      if (std::string(o.choices).substr(at, next - at) == text) {
        record.*entry.number = entry.choiceValues[index];
        return;
      }
      if (next == std::string::npos)
        Wrong(o, text);
    }
  }
  case QFC_VALUE_PAGES: {
    PageRanges ranges;
    // Parsed here only to refuse a bad list at once. The record keeps the text, and OptionsFrom
    // parses it again.
    if (!ParsePageRanges(text, ranges))
      Wrong(o, text);
    record.*entry.text = value;
    // "page" and "pages" exclude each other and the one set last wins, so each clears the other.
    // Without this an earlier "page" would hide the list, as OptionsFrom looks at `page` first.
    record.page = 0;
    break;
  }
  case QFC_VALUE_TEXT:
    record.*entry.text = value;
    break;
  }
  if (entry.number == &qfc_options::page)
    record.pages = nullptr;
}

// Lets a caller's record be shorter or longer than the one used here. Null gives the defaults.
// Strings are still the caller's afterwards, since only their pointers are copied.
qfc_options RecordFrom(const qfc_options *given) {
  qfc_options record = Defaults();
  if (given == nullptr)
    return record;
  if (given->size < sizeof(size_t))
    throw OptionError("the options record gives no size (qfc_options_init sets it)", nullptr);
  // Fields beyond the caller's size keep their defaults, and bytes beyond this record's size are
  // ignored.
  std::memcpy(&record, given, std::min(given->size, sizeof record));
  // The copy has just overwritten the size with the caller's.
  record.size = sizeof record;
  return record;
}

// Fields can be filled in directly, without SetOption, so nothing is taken as checked: first each
// field alone, then those that depend on each other. Throws OptionError at the first one refused.
Options OptionsFrom(const qfc_options &r) {
  const qfc_options &d = Defaults();
  // Every field set is within its option's range.
  for (const OptionEntry &e : kTable) {
    const qfc_option_info &o = e.info;
    if (o.kind == QFC_VALUE_NUMBER || o.kind == QFC_VALUE_PAIR || o.kind == QFC_VALUE_FLAG) {
      const int64_t n = e.wide ? r.*e.wide : e.number ? int64_t(r.*e.number) : 0;
      const int64_t m = e.second ? int64_t(r.*e.second) : 0;
      const int64_t n0 = e.wide ? d.*e.wide : e.number ? int64_t(d.*e.number) : 0;
      // A field at its default passes even when that lies outside the option's range: a width of 0
      // means none was given, though the lowest allowed is 1. A width of -5 is refused. Entries
      // without a field compare 0 with 0 and pass.
      if (n != n0 && !InRange(o, n))
        Wrong(o, std::to_string(n));
      // Once either half of a pair is set, the second must be in range: a dpi of 300 and 0 is
      // refused here as "300,0". The opposite case, 0 and 300, passes and is caught after the
      // loop.
      if (e.second && (n != n0 || m != 0) && !InRange(o, m))
        Wrong(o, std::to_string(n) + std::string(1, o.separators[0]) + std::to_string(m));
    } else if (o.kind == QFC_VALUE_CHOICE) {
      const int32_t v = r.*e.number;
      int32_t code = 0;
      // 0 is what an untouched choice field holds. For "format", values from 64 up are the codec's
      // own format numbers, as SetOption may store them, and are checked by ParseFormat instead of
      // the list.
      bool known = v == 0 || (e.number == &qfc_options::format && v >= 64 &&
                              ParseFormat(std::to_string(v), code));
      const std::string words = o.choices;
      // One more than the number of spaces, which is the length of choiceValues: seven spaces in
      // the words of "to" make eight values.
      const size_t count = size_t(std::count(words.begin(), words.end(), ' ')) + 1;
      for (size_t i = 0; i < count; ++i)
        known = known || e.choiceValues[i] == v;
      if (!known)
        Wrong(o, std::to_string(v));
    }
  }
  Options o;
  // The cast needs Target's enumerators to have the same numbers as the QFC_TO_ constants; the
  // loop above has already limited the value to 0 or one in kTargets.
  o.target = r.to == QFC_TO_AUTO ? Target::Auto : Target(r.to);
  o.codingGiven = r.compression != QFC_CODING_DEFAULT;
  o.coding = CodingOf(r.compression);
  o.fillOrderGiven = r.fill_order != 0;
  o.lsbFirst = r.fill_order == 2;
  // A single page takes precedence over a list when a record has both, and is also stored as the
  // range {N, N}, so that code asking PageRanges need not know which option was used.
  if (r.page != 0) {
    o.page = r.page;
    o.pages.ranges = {{r.page, r.page}};
  } else if (r.pages != nullptr && !ParsePageRanges(r.pages, o.pages)) {
    Wrong(FindOption("pages")->info, r.pages);
  }
  o.xDpi = r.x_dpi;
  o.yDpi = r.y_dpi;
  if ((r.x_dpi == 0) != (r.y_dpi == 0))
    Wrong(FindOption("dpi")->info, std::to_string(r.x_dpi) + "," + std::to_string(r.y_dpi));
  // The table's limit for a width is the one for rows, so the tighter one is applied here: the
  // widest row rounded down to a multiple of 16. The second half refuses a tile with only one side
  // set.
  if (r.tile_width > kMaxWidth / 16 * 16 || (r.tile_width == 0) != (r.tile_height == 0))
    Wrong(FindOption("tile")->info,
          std::to_string(r.tile_width) + "x" + std::to_string(r.tile_height));
  o.tileWidth = uint32_t(r.tile_width);
  o.tileHeight = uint32_t(r.tile_height);
  o.rowsPerStrip = uint32_t(r.rows_per_strip);
  o.stretch = r.stretch != 0;
  o.rawRows = r.raw_rows != 0;
  o.threshold = r.threshold;
  o.password = r.password ? r.password : "";
  o.images = r.images != 0;
  // Format numbers pass through unchanged. G3_2D_ONCE is picked out because CodingOf would turn it
  // into G4. When no format was given, raw.format keeps the value Options starts with.
  if (r.format >= 64)
    o.raw.format = r.format;
  else if (r.format != QFC_CODING_DEFAULT)
    o.raw.format =
        r.format == QFC_CODING_G3_2D_ONCE ? QFX_FORMAT_G3_2D_ONCE : FormatCode(CodingOf(r.format));
  o.raw.width = r.width;
  o.raw.height = r.height;
  o.raw.lsbFirst = r.lsb != 0;
  // The range check above has held the offset to 0 to 4294967295, so the narrowing loses nothing.
  o.raw.offset = uint32_t(r.offset);
  o.quiet = r.quiet != 0;
  o.progress = r.progress != 0;
  o.markDamage = r.mark_damage != 0;
  o.strict = r.strict != 0;
  o.noCheck = r.no_check != 0;
  o.keepFolders = r.keep_folders != 0;
  o.jobs = r.jobs;
  o.outDir = r.out_dir ? r.out_dir : "";
  // These two checks concern options that are each valid alone, so they come last, and each error
  // names one option of the pair.
  if (o.tileWidth != 0 && o.rowsPerStrip != 0)
    throw OptionError("tiles and strips of rows do not go together: give one of them",
                      "rows-per-strip");
  if (o.strict && o.noCheck)
    throw OptionError("damage cannot be an error and go unchecked at once: give one of them",
                      "no-check");
  return o;
}

} // namespace qfax

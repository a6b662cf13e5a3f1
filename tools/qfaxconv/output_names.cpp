// The names of a conversion's outputs: the kind an output's extension asks
// for, a batch's output name for an input, and the names of an output
// written as a file per page.
#include "output_names.h"

#include <cctype>
#include <filesystem>

namespace qfax {

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string s) {
  for (char &c : s)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The extension of an output of a kind.
const char *ExtensionFor(Target target, Coding coding) {
  switch (target) {
  case Target::Pbm:
  case Target::PbmPlain:
    return ".pbm";
  case Target::Fax:
    return ".fax";
  case Target::Raw:
    // A raw stream has no header to record its coding, so the extension carries it;
    // RawCodingFromExtension maps these three back.
    return coding == Coding::G4 ? ".g4" : coding == Coding::MH ? ".mh" : ".g3";
  case Target::Pdf:
    return ".pdf";
  case Target::Png:
    return ".png";
  default:
    return ".tif";
  }
}

} // namespace

Target TargetFromExtension(const std::string &path) {
  // Lower-cased first, so "SCAN.TIF" counts as TIFF; a dot in a folder's name is not taken for an
  // extension.
  const std::string ext = Lower(fs::path(path).extension().string());
  if (ext == ".pbm")
    return Target::Pbm;
  if (ext == ".tif" || ext == ".tiff")
    return Target::Tiff;
  if (ext == ".fax")
    return Target::Fax;
  if (ext == ".g3" || ext == ".g4" || ext == ".mh" || ext == ".raw")
    return Target::Raw;
  if (ext == ".pdf")
    return Target::Pdf;
  if (ext == ".png")
    return Target::Png;
  return Target::Auto;
}

Coding RawCodingFromExtension(const std::string &path) {
  const std::string ext = Lower(fs::path(path).extension().string());
  return ext == ".g3" ? Coding::G3 : ext == ".mh" ? Coding::MH : Coding::G4;
}

std::string OutputName(const std::string &source, Target target, Coding coding) {
  // Only the last extension goes: "a.b.tif" gives the stem "a.b".
  const fs::path stem = fs::path(source).stem();
  if (stem.empty())
    return {};
  return stem.string() + ExtensionFor(target == Target::Auto ? Target::Pdf : target, coding);
}

PageNames::PageNames(const std::string &name) {
  // Where the file name starts. A % in the folder part is copied as it stands, so even %% stays
  // two signs there.
  const size_t file = name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1;
  std::string before;
  for (size_t i = 0; i < name.size(); ++i) {
    // Literal text collects in `before` until the page pattern is found, and in after_ from then
    // on.
    if (name[i] != '%' || i < file) {
      (patterned_ ? after_ : before).push_back(name[i]);
      continue;
    }
    if (i + 1 < name.size() && name[i + 1] == '%') {
      (patterned_ ? after_ : before).push_back('%');
      ++i;
      continue;
    }
    size_t j = i + 1;
    const bool padded = j < name.size() && name[j] == '0';
    if (padded)
      ++j;
    int width = 0;
    // Reading stops once the width reaches 100, so a long run of digits cannot overflow the int.
    while (j < name.size() && std::isdigit(static_cast<unsigned char>(name[j])) && width < 100)
      width = width * 10 + (name[j++] - '0');
    // No pattern, as in "50%.tif" or "%5d" (a width needs the leading 0): only the % is copied
    // here, and the loop goes on with the character after it.
    if (j >= name.size() || name[j] != 'd' || (width > 0 && !padded)) {
      (patterned_ ? after_ : before).push_back('%');
      continue;
    }
    if (patterned_ || width > 9)
      throw OptionError(name + ": an output name takes one %d or %0Nd (N up to 9) for the page "
                               "number, and %% for a percent sign");
    patterned_ = true;
    width_ = width;
    // j is on the d; the loop's ++i steps past it.
    i = j;
  }
  before_ = before;
}

std::string PageNames::forPage(int64_t number, int64_t count) const {
  std::string digits = std::to_string(number);
  // Example: page 7 of 120 makes "out.tif" into "out-007.tif", and "p%02d.tif" into "p07.tif". An
  // unknown count pads nothing, and a number longer than the width is kept whole.
  const size_t width = patterned_  ? size_t(width_)
                       : count > 0 ? std::to_string(count).size()
                                   : size_t(0);
  if (digits.size() < width)
    digits.insert(0, width - digits.size(), '0');
  if (patterned_)
    return before_ + digits + after_;
  const fs::path path(before_);
  const std::string stem = path.stem().string(), ext = path.extension().string();
  return (path.parent_path() / (stem + "-" + digits + ext)).string();
}

} // namespace qfax

// The converter's options: one table of every option (name, value, range,
// help), read by qfax's command line, its --help, the library's
// qfc_options_set and the Python keywords; and the check of a qfc_options
// record into the Options a conversion runs with.
#pragma once

#include "args.h"

#include <qffaxu/qfaxconv.h>

#include <span>
#include <string>

namespace qfax {

// Help groups, in the order --help lists them.
enum class OptionGroup { Output, Stream, Other };

struct OptionEntry {
  qfc_option_info info;
  OptionGroup group;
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

// A wrong option value, in the library's words; option names the entry.
struct OptionError : Failure {
  OptionError(const std::string &text, const char *optionName) : Failure(text) {
    option = optionName;
  }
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

// The table's options as --help lists them, under their group's heading.
std::string OptionHelp();

} // namespace qfax

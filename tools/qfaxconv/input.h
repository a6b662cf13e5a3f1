// The converter's inputs and their kinds.
#pragma once

#include "page.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qfax {

// What an input holds, as found from its first bytes.  Kinds that qfax
// recognises but does not read are named in the message that refuses them.
enum class Kind { Unknown, Pbm, Tiff, FaxStream, Png, Pdf, Jpeg, PostScript };

Kind DetectKind(const uint8_t *head, size_t size);
const char *KindName(Kind kind);
// The kinds of input qfax reads, for messages that refuse a file.
extern const char *const kKindsRead;

// An input: a file on disk, or bytes already in memory (standard input).
struct Input {
  std::string name;           // as the user gave it; "-" is standard input
  std::string path;           // the file to open; empty when the bytes are in memory
  std::vector<uint8_t> bytes; // the whole input when path is empty
  uint64_t size = 0;
  std::vector<uint8_t> head; // the first bytes, for detection
  Kind kind = Kind::Unknown;
};

// Opens an input (reads standard input into memory, within kMaxInputBytes)
// and detects its kind.
Input OpenInput(const std::string &name);
// The failure of an input that holds no fax data: "empty file", or what
// the input was expected to be from its name ("not a TIFF"), with what its
// first bytes are, and the kinds qfax reads.
Failure ForeignFile(const Input &input);
// The failure of an input that qfax recognises as a kind it does not read.
Failure KindNotRead(const Input &input);
// The whole input in memory (refused past kMaxInputBytes).
std::vector<uint8_t> ReadWholeInput(const Input &input);

// The bytes of a file from `offset` on, refused past kMaxInputBytes; `what`
// names it in messages.
std::vector<uint8_t> ReadFileBytes(const std::string &path, const std::string &what,
                                   uint64_t offset = 0);

} // namespace qfax

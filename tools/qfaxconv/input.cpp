// Inputs: a file by its name, or standard input, a pipe or a device read
// into memory within the input limit; the kind of input from its first
// bytes, and the failure of a file that holds nothing qfax reads.
#include "input.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qfax {

// Signatures at byte 0 are tried before the search for a later "%PDF-", so a PNG or TIFF that
// happens to contain those bytes keeps its kind. Each test looks at n before it touches d, so n
// may be 0.
Kind DetectKind(const uint8_t *d, size_t n) {
  auto starts = [&](const char *magic, size_t len) {
    return n >= len && std::memcmp(d, magic, len) == 0;
  };
  // "II" marks little-endian and "MM" big-endian files, which is why the two number bytes swap
  // places; 42 is classic TIFF, 43 BigTIFF.
  if (n >= 4 && ((d[0] == 'I' && d[1] == 'I' && (d[2] == 42 || d[2] == 43) && d[3] == 0) ||
                 (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && (d[3] == 42 || d[3] == 43))))
    return Kind::Tiff;
  // Only the bitmap forms P1 and P4 count; the grey and colour relatives are named by ForeignKind.
  if (n >= 3 && d[0] == 'P' && (d[1] == '1' || d[1] == '4') && std::isspace(d[2]))
    return Kind::Pbm;
  if (starts("\x89PNG\r\n\x1a\n", 8))
    return Kind::Png;
  if (starts("%PDF-", 5))
    return Kind::Pdf;
  if (starts("\xFF\xD8\xFF", 3))
    return Kind::Jpeg;
  if (starts("%!", 2) || starts("\xC5\xD0\xD3\xC6", 4))
    return Kind::PostScript;
  // A PDF header may follow some leading bytes.
  for (size_t i = 1; i + 5 <= std::min<size_t>(n, 1024); ++i)
    if (std::memcmp(d + i, "%PDF-", 5) == 0)
      return Kind::Pdf;
  // Says only that no signature matched, which holds for an empty input too. A headerless stream
  // has nothing to recognise here, so whether there are fax data is settled when the input is
  // read.
  return Kind::FaxStream;
}

const char *KindName(Kind kind) {
  // Without a default, a compiler that warns about unhandled enumerators points out a Kind added
  // without a name.
  switch (kind) {
  case Kind::Pbm:
    return "PBM image";
  case Kind::Tiff:
    return "TIFF file";
  case Kind::FaxStream:
    return "fax file or stream";
  case Kind::Png:
    return "PNG image";
  case Kind::Pdf:
    return "PDF document";
  case Kind::Jpeg:
    return "JPEG image";
  case Kind::PostScript:
    return "PostScript document";
  case Kind::Unknown:
    break;
  }
  return "file of unknown kind";
}

const char *const kKindsRead = "qfax reads PBM, PNG, TIFF and PDF files, fax files with a header, "
                               "and headerless Group 3 and Group 4 streams";

namespace {

// What a file is whose first bytes are `d`, among kinds qfax does not read.
const char *ForeignKind(const uint8_t *d, size_t n) {
  // The size is stored because a signature may contain zero bytes: strlen would give 0 for the
  // JPEG 2000 one.
  struct Signature {
    const char *magic;
    size_t size;
    const char *kind;
  };
  static const Signature kSignatures[] = {
      {"GIF8", 4, "a GIF image"},
      {"BM", 2, "a BMP image"},
      {"PK\x03\x04", 4, "a ZIP archive"},
      {"\x1F\x8B", 2, "gzip-compressed data"},
      {"\x97JB2", 4, "a JBIG2 file"},
      {"AT&TFORM", 8, "a DjVu document"},
      {"\0\0\0\x0CjP  ", 8, "a JPEG 2000 image"},
      {"<?xml", 5, "an XML or SVG file"},
      {"<!DOCTYPE", 9, "an HTML page"},
      {"<html", 5, "an HTML page"},
  };
  for (const Signature &s : kSignatures)
    if (n >= s.size && std::memcmp(d, s.magic, s.size) == 0)
      return s.kind;
  if (n >= 3 && d[0] == 'P' && std::isspace(d[2]))
    switch (d[1]) {
    case '2':
    case '5':
      return "a PGM image (grey)";
    case '3':
    case '6':
      return "a PPM image (colour)";
    default:
      break;
    }
  // Bytes 4 to 7 hold the RIFF chunk's size, which differs from file to file, so they are not
  // compared.
  if (n >= 12 && std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "WEBP", 4) == 0)
    return "a WebP image";
  // Null makes ForeignFile leave the kind out of its message.
  return nullptr;
}

// The first bytes of a file as a reader would recognise them: the text they
// start with in quotes, else hexadecimal.
std::string FirstBytes(const uint8_t *d, size_t n) {
  size_t text = 0;
  while (text < std::min<size_t>(n, 16) && d[text] >= 0x20 && d[text] < 0x7F)
    ++text;
  // Fewer than three printable bytes are too few to pass for text: 41 42 00 01 is shown in
  // hexadecimal, while "Hello" and a newline give "Hello"... with the quotes.
  if (text >= 3)
    return "\"" + std::string(reinterpret_cast<const char *>(d), text) + "\"" +
           (n > text ? "..." : "");
  const size_t shown = std::min<size_t>(n, 8);
  std::string out;
  // Just enough for a space, two digits and the closing null.
  char hex[4];
  for (size_t i = 0; i < shown; ++i) {
    std::snprintf(hex, sizeof hex, "%s%02X", i ? " " : "", d[i]);
    out += hex;
  }
  return out + (n > shown ? "..." : "");
}

std::string SizeLimitText() { return std::to_string(kMaxInputBytes >> 20) + " MiB"; }

// Reads a descriptor to its end, refusing more than the input limit.
std::vector<uint8_t> ReadAll(int fd, const std::string &what) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buffer(size_t(1) << 16);
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A signal interrupted the read before any data came; nothing is lost, so it is tried again.
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      throw Failure(what + ": cannot read: " + std::strerror(errno));
    if (n == 0)
      break;
    // Tested before the bytes are added, so `out` never grows past the limit, even for a device
    // that has no end. An input of exactly the limit is accepted.
    if (int64_t(out.size()) + n > kMaxInputBytes)
      throw Failure(what + ": the input is larger than the " + SizeLimitText() + " qfax reads");
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  }
  return out;
}

} // namespace

// Leaves one of two states, which later readers tell apart by `path`. A regular file keeps its
// path, size and first bytes, with the contents left on disk; anything else has an empty path and
// its whole contents in `bytes`.
Input OpenInput(const std::string &name) {
  Input in;
  in.name = name == "-" ? "standard input" : name;
  if (name == "-") {
    in.bytes = ReadAll(STDIN_FILENO, in.name);
  } else {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      throw Failure(name + ": cannot open: " + std::strerror(errno));
    // Zeroed, so that after a failed fstat the S_ISDIR test below is false and errno gives the
    // reason.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      // Saved before close, which may change errno. A directory opens without error, so its reason
      // is supplied by hand.
      const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
      ::close(fd);
      throw Failure(name + ": cannot read: " + std::strerror(error));
    }
    if (!S_ISREG(st.st_mode)) {
      // A pipe or device: read it whole, like standard input.
      try {
        // ReadAll does not close the descriptor, so it has to be closed here on failure as well.
        in.bytes = ReadAll(fd, name);
      } catch (...) {
        ::close(fd);
        throw;
      }
    } else if (int64_t(st.st_size) > kMaxInputBytes) {
      ::close(fd);
      throw Failure(name + ": the file is " + std::to_string(int64_t(st.st_size) >> 20) +
                    " MiB, larger than the " + SizeLimitText() + " qfax reads");
    } else {
      in.path = name;
      in.size = uint64_t(st.st_size);
      in.head.resize(size_t(std::min<uint64_t>(in.size, 4096)));
      const ssize_t n = ::pread(fd, in.head.data(), in.head.size(), 0);
      // A short read shrinks `head` to what arrived and an error empties it, so it never shows
      // bytes that were not read.
      in.head.resize(n > 0 ? size_t(n) : 0);
    }
    ::close(fd);
  }
  if (in.path.empty()) {
    in.size = in.bytes.size();
    in.head.assign(in.bytes.begin(), in.bytes.begin() + ptrdiff_t(std::min<size_t>(4096, in.size)));
  }
  // Needs `head`, which both branches have filled by now.
  in.kind = DetectKind(in.head.data(), in.head.size());
  return in;
}

// Builds the failure for the caller to throw. A scan.tif that is really a GIF yields "scan.tif:
// not a TIFF (it starts with "GIF89a"..., a GIF image)", followed by what qfax reads. Empty input
// is handled first, as it has no first bytes to show.
Failure ForeignFile(const Input &in) {
  if (in.size == 0)
    return Failure(in.name + ": empty file");
  std::string ext;
  // A dot followed by a slash belongs to a directory: "out.d/scan" has no extension.
  if (const size_t dot = in.name.find_last_of('.');
      dot != std::string::npos && in.name.find('/', dot) == std::string::npos)
    ext = in.name.substr(dot + 1);
  // Without the cast, a byte above 0x7F could reach tolower as a negative value, which is
  // undefined.
  for (char &c : ext)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  const char *expected = ext == "tif" || ext == "tiff" ? "not a TIFF"
                         : ext == "pdf"                ? "not a PDF"
                         : ext == "png"                ? "not a PNG"
                         : ext == "pbm"                ? "not a PBM image"
                         : ext == "fax" || ext == "g3" || ext == "g4" || ext == "mh" || ext == "raw"
                             ? "no fax data found"
                             : "not a kind of file qfax reads";
  const char *kind = ForeignKind(in.head.data(), in.head.size());
  std::string text = in.name + ": " + expected + " (it starts with " +
                     FirstBytes(in.head.data(), in.head.size()) +
                     (kind ? std::string(", ") + kind : std::string()) + "); " + kKindsRead;
  // Compares with the literal chosen above, so the two texts must change together or the hint on
  // format, width and height is lost.
  if (std::strcmp(expected, "no fax data found") != 0)
    return Failure(text);
  return Failure(text + " (a headerless stream that is not found this way needs its format, "
                        "width and height given)",
                 0, "format");
}

// For kinds that were recognised but have no reader, where ForeignFile judges by the name and
// first bytes. KindName's text follows "this is a", so a new one has to fit that article.
Failure KindNotRead(const Input &in) {
  return Failure(in.name + ": this is a " + KindName(in.kind) + ", which qfax does not read; " +
                 kKindsRead);
}

// Reads the whole file and then drops the first `offset` bytes, so the input limit counts the
// dropped ones too. For a 100-byte file an offset of 100 gives an empty result, and 101 fails.
std::vector<uint8_t> ReadFileBytes(const std::string &path, const std::string &what,
                                   uint64_t offset) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw Failure(what + ": cannot open: " + std::strerror(errno));
  std::vector<uint8_t> data;
  try {
    data = ReadAll(fd, what);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  // Has to come before the erase, whose end would otherwise lie outside the vector.
  if (offset > data.size())
    throw Failure(what + ": the offset of " + std::to_string(offset) +
                      " bytes lies past the end of the " + std::to_string(data.size()) +
                      "-byte file",
                  0, "offset");
  data.erase(data.begin(), data.begin() + ptrdiff_t(offset));
  return data;
}

// Input held in memory is returned as a copy, so `input` can be read again. A regular file is read
// from disk on each call.
std::vector<uint8_t> ReadWholeInput(const Input &input) {
  if (input.path.empty())
    return input.bytes;
  return ReadFileBytes(input.path, input.name);
}

} // namespace qfax

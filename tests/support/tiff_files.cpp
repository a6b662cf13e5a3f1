/*
 * Exchanges bilevel pages with external tools: it packs and unpacks simple TIFF files and runs
 * commands through the shell. ReadTiff loads the whole file, lets ReadTags turn the first
 * directory into a map from tag to values, then cuts the strips out of the loaded bytes. The two
 * public writers differ in their entry lists and share WriteSingleStrip, which fixes the byte
 * layout. CodeWithCcittFilter passes its data through work files, so the folder it is given must
 * exist before the call.
 */
#include "support/tiff_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <sys/wait.h>

namespace tiff_files {

std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  if (!f)
    throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  if (!f)
    throw std::runtime_error("cannot write " + path);
}

std::vector<QfxWChar> WideName(const std::string &path) {
  std::vector<QfxWChar> w(path.begin(), path.end());
  w.push_back(0);
  return w;
}

std::vector<uint8_t> ReverseBits(std::vector<uint8_t> bytes) {
  for (uint8_t &c : bytes) {
    // Bit k moves to bit 7 - k, so 0x12 becomes 0x48; reversing twice gives the first value back.
    uint8_t r = 0;
    for (int k = 0; k < 8; ++k)
      if (c & (1 << k))
        r |= uint8_t(0x80 >> k);
    c = r;
  }
  return bytes;
}

TempDir::TempDir() {
  // mkdtemp overwrites the X characters in place, so the template is a writable string and dir_ is
  // taken from it after the call.
  std::string tmpl = (std::filesystem::temp_directory_path() / "qfx_test_XXXXXX").string();
  if (!mkdtemp(tmpl.data()))
    throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload reports through ec instead of throwing, since an exception must not
  // leave a destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

int Run(const std::string &command) {
  // The parentheses make a subshell, so the redirection covers a compound command such as "a; b"
  // as a whole.
  const int status = std::system(("(" + command + ") >/dev/null 2>&1").c_str());
  // system returns a wait status that has to be unpacked into the exit code; -1 means no child
  // could be made, which RunTool and HaveTool both take as failure.
  return status == -1 ? -1 : WEXITSTATUS(status);
}

void RunTool(const std::string &command) {
  if (Run(command) != 0)
    throw std::runtime_error("command failed: " + command);
}

bool HaveTool(const std::string &name) { return Run("command -v " + name) == 0; }

TiffTags ReadTags(const std::vector<uint8_t> &f) {
  TiffTags tags;
  if (f.size() < 8 || !((f[0] == 'I' && f[1] == 'I') || (f[0] == 'M' && f[1] == 'M')))
    return tags;
  const bool little = f[0] == 'I';
  // Reads past the end give 0, so a truncated directory yields zero values instead of reading
  // outside the buffer.
  auto u16 = [&](size_t o) -> uint32_t {
    if (o + 2 > f.size())
      return 0;
    return little ? f[o] | f[o + 1] << 8 : f[o] << 8 | f[o + 1];
  };
  auto u32 = [&](size_t o) -> uint32_t {
    // The two halves swap places with the byte order just as the bytes within them do.
    return little ? u16(o) | u16(o + 2) << 16 : u16(o) << 16 | u16(o + 2);
  };
  if (u16(2) != 42)
    return tags;
  const uint32_t ifd = u32(4);
  const uint32_t n = u16(ifd);
  for (uint32_t i = 0; i < n; ++i) {
    const size_t e = ifd + 2 + 12 * size_t(i);
    const uint32_t type = u16(e + 2), count = u32(e + 4);
    // Type 3 takes two bytes a value and type 4 four; other types are read byte by byte.
    const uint32_t size = type == 3 ? 2 : type == 4 ? 4 : 1;
    // Values that fit in four bytes sit in the entry itself, otherwise the field holds their
    // offset. Two SHORTs (4 bytes) are inline, three (6 bytes) are elsewhere.
    const size_t at = size_t(size) * count <= 4 ? e + 8 : u32(e + 8);
    auto &v = tags[uint16_t(u16(e))];
    // The cap of 1 << 20 values keeps a damaged count from filling memory.
    for (uint32_t k = 0; k < count && k < 1u << 20; ++k)
      v.push_back(size == 2           ? u16(at + 2 * k)
                  : size == 4         ? u32(at + 4 * k)
                  : at + k < f.size() ? f[at + k]
                                      : 0);
  }
  return tags;
}

std::vector<uint8_t> TiffPage::Joined() const {
  std::vector<uint8_t> all;
  for (const auto &s : strips)
    all.insert(all.end(), s.begin(), s.end());
  return all;
}

TiffPage ReadTiff(const std::string &path) {
  const std::vector<uint8_t> d = ReadFile(path);
  TiffTags tags = ReadTags(d);
  if (tags.empty())
    throw std::runtime_error(path + ": not a TIFF");
  // A missing or empty tag gives the default, so a file without tag 259 counts as uncompressed.
  auto one = [&](uint16_t tag, uint32_t dflt) {
    const auto it = tags.find(tag);
    return it != tags.end() && !it->second.empty() ? it->second[0] : dflt;
  };
  TiffPage page;
  page.width = one(256, 0);
  page.height = one(257, 0);
  page.compression = one(259, 1);
  page.photometric = one(262, 0);
  page.fillOrder = one(266, 1);
  page.rowsPerStrip = one(278, 0);
  page.t4Options = one(292, 0);
  // Indexing adds an empty list for a missing tag, which the next test then refuses; a map keeps
  // the first reference valid through the second lookup.
  const std::vector<uint32_t> &offsets = tags[273], &counts = tags[279];
  if (offsets.size() != counts.size() || offsets.empty())
    throw std::runtime_error(path + ": strip tables differ");
  if (page.rowsPerStrip == 0 || page.rowsPerStrip > page.height)
    page.rowsPerStrip = page.height;
  for (size_t i = 0; i < offsets.size(); ++i) {
    // The sum is taken in size_t, because two large 32-bit values could wrap and pass the test.
    if (size_t(offsets[i]) + counts[i] > d.size())
      throw std::runtime_error(path + ": strip past end");
    page.strips.emplace_back(d.begin() + offsets[i], d.begin() + offsets[i] + counts[i]);
  }
  return page;
}

namespace {

void Put16(std::vector<uint8_t> &b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t> &b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

struct Entry {
  uint16_t tag, type;
  uint32_t value;
};
constexpr uint16_t kShort = 3, kLong = 4;

// A little-endian TIFF: `data` at offset 8, then one directory of
// single-valued entries.
void WriteSingleStrip(const std::string &path, const std::vector<uint8_t> &data,
                      const std::vector<Entry> &entries) {
  std::vector<uint8_t> file = {'I', 'I', 42, 0};
  // The directory must start at an even offset: 5 data bytes give 8 + 5 + 1 = 14, and the padding
  // byte added below has to agree with this sum.
  Put32(file, 8 + uint32_t(data.size() + (data.size() & 1)));
  file.insert(file.end(), data.begin(), data.end());
  if (data.size() & 1)
    file.push_back(0);
  Put16(file, uint32_t(entries.size()));
  for (const auto &e : entries) {
    Put16(file, e.tag);
    Put16(file, e.type);
    Put32(file, 1);
    // A SHORT fills the first two bytes of the four-byte value field, and the rest is padding.
    if (e.type == kShort) {
      Put16(file, e.value);
      Put16(file, 0);
    } else {
      Put32(file, e.value);
    }
  }
  // A next-directory offset of zero ends the chain.
  Put32(file, 0);
  WriteFile(path, file);
}

} // namespace

void WritePlainTiff(const std::string &path, const std::vector<uint8_t> &bits, uint32_t width,
                    uint32_t height) {
  // TIFF wants entries in ascending tag order. The strip offset 8 is where WriteSingleStrip puts
  // the data.
  WriteSingleStrip(path, bits,
                   {{256, kLong, width},
                    {257, kLong, height},
                    {258, kShort, 1},
                    {259, kShort, 1},
                    {262, kShort, 0},
                    {273, kLong, 8},
                    {277, kShort, 1},
                    {278, kLong, height},
                    {279, kLong, uint32_t(bits.size())}});
}

void WriteFaxTiff(const std::string &path, const std::vector<uint8_t> &stream, int32_t width,
                  int32_t height, const FaxTiff &how) {
  // Tags 292 and 293 are appended below, which keeps the order ascending since both exceed 279.
  std::vector<Entry> entries = {
      {256, kLong, uint32_t(width)},
      {257, kLong, uint32_t(height)},
      {258, kShort, 1},
      {259, kShort, how.compression},
      {262, kShort, 0},
      {266, kShort, how.lsbFirst ? 2u : 1u},
      {273, kLong, 8},
      {277, kShort, 1},
      {278, kLong, uint32_t(height)},
      {279, kLong, uint32_t(stream.size())},
  };
  if (how.compression == kTiffGroup3)
    entries.push_back({292, kLong, (how.twoDim ? 1u : 0u) | (how.alignedEol ? 4u : 0u)});
  if (how.compression == kTiffGroup4)
    entries.push_back({293, kLong, 0});
  WriteSingleStrip(path, stream, entries);
}

std::vector<uint8_t> CodeWithCcittFilter(const std::vector<uint8_t> &rows, int32_t width,
                                         int32_t height, const std::string &parms,
                                         const std::string &dir) {
  // The filter takes 1 as white (its BlackIs1 false).
  std::vector<uint8_t> inverted(rows.size());
  for (size_t i = 0; i < rows.size(); ++i)
    inverted[i] = uint8_t(~rows[i]);
  const std::string raw = dir + "/ccitt_in.raw", out = dir + "/ccitt_out.bin",
                    ps = dir + "/ccitt_encode.ps";
  WriteFile(raw, inverted);
  // The program reads one packed row at a time into a string, 216 bytes for a width of 1728, and
  // writes it to the filter. Closing the filter makes it finish the coded data.
  const std::string program =
      "/in (" + raw + ") (r) file def /out (" + out + ") (w) file << " + parms + " /Columns " +
      std::to_string(width) + " /Rows " + std::to_string(height) +
      " >> /CCITTFaxEncode filter def /row " + std::to_string((width + 7) / 8) + " string def " +
      std::to_string(height) +
      " { in row readstring pop out exch writestring } repeat out closefile\n";
  WriteFile(ps, std::vector<uint8_t>(program.begin(), program.end()));
  RunTool("gs -q -dNOSAFER -dBATCH -dNODISPLAY '" + ps + "'");
  return ReadFile(out);
}

} // namespace tiff_files

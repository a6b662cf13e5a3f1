#include "support/encode_tiff.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

namespace encode_support {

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

} // namespace

void WriteFaxTiff(const std::string &path, const std::vector<uint8_t> &stream, int32_t width,
                  int32_t height, const FaxTiff &how) {
  constexpr uint16_t kShort = 3, kLong = 4;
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

  std::vector<uint8_t> file = {'I', 'I', 42, 0};
  const uint32_t ifd = 8 + uint32_t(stream.size() + (stream.size() & 1));
  Put32(file, ifd);
  file.insert(file.end(), stream.begin(), stream.end());
  if (stream.size() & 1)
    file.push_back(0);
  Put16(file, uint32_t(entries.size()));
  for (const auto &e : entries) {
    Put16(file, e.tag);
    Put16(file, e.type);
    Put32(file, 1);
    if (e.type == kShort) {
      Put16(file, e.value);
      Put16(file, 0);
    } else {
      Put32(file, e.value);
    }
  }
  Put32(file, 0);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
}

Image ReadPlainTiff(const std::string &path, std::string *error) {
  const std::vector<uint8_t> f = ReadFile(path);
  auto fail = [&](const char *why) {
    *error = std::string(why) + " in " + path;
    return Image();
  };
  if (f.size() < 8)
    return fail("short file");
  const bool little = f[0] == 'I';
  auto u16 = [&](size_t o) -> uint32_t {
    if (o + 2 > f.size())
      return 0;
    return little ? f[o] | f[o + 1] << 8 : f[o] << 8 | f[o + 1];
  };
  auto u32 = [&](size_t o) -> uint32_t {
    return little ? u16(o) | u16(o + 2) << 16 : u16(o) << 16 | u16(o + 2);
  };
  const uint32_t ifd = u32(4);
  const uint32_t n = u16(ifd);
  std::map<uint16_t, std::vector<uint32_t>> tags;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t e = ifd + 2 + 12 * size_t(i);
    const uint16_t tag = uint16_t(u16(e)), type = uint16_t(u16(e + 2));
    const uint32_t count = u32(e + 4);
    const uint32_t size = type == 3 ? 2 : type == 4 ? 4 : 1;
    const size_t at = size * count <= 4 ? e + 8 : u32(e + 8);
    auto &v = tags[tag];
    for (uint32_t k = 0; k < count && k < 1u << 20; ++k)
      v.push_back(size == 2 ? u16(at + 2 * k) : size == 4 ? u32(at + 4 * k) : f[at + k]);
  }
  auto one = [&](uint16_t tag, uint32_t dflt) {
    return tags.count(tag) && !tags[tag].empty() ? tags[tag][0] : dflt;
  };
  if (one(259, 1) != 1)
    return fail("compressed output");
  if (one(258, 1) != 1)
    return fail("not bilevel");
  const int32_t width = int32_t(one(256, 0)), height = int32_t(one(257, 0));
  Image im(width, height, (uint32_t(width) + 7) / 8);
  std::vector<uint8_t> data;
  const auto &offsets = tags[273];
  const auto &counts = tags[279];
  if (offsets.size() != counts.size())
    return fail("strip tables differ");
  for (size_t s = 0; s < offsets.size(); ++s) {
    if (size_t(offsets[s]) + counts[s] > f.size())
      return fail("strip past the end");
    data.insert(data.end(), f.begin() + offsets[s], f.begin() + offsets[s] + counts[s]);
  }
  if (data.size() < im.bits.size())
    return fail("too little pixel data");
  std::memcpy(im.bits.data(), data.data(), im.bits.size());
  const bool reverse = one(266, 1) == 2;
  const bool invert = one(262, 0) == 1; // black is zero
  for (auto &b : im.bits) {
    if (reverse) {
      uint8_t r = 0;
      for (int k = 0; k < 8; ++k)
        if (b & (1 << k))
          r |= uint8_t(0x80 >> k);
      b = r;
    }
    if (invert)
      b = uint8_t(~b);
  }
  im.clearPadding();
  return im;
}

Image DecodeWithConverter(const std::vector<uint8_t> &stream, int32_t width, int32_t height,
                          const FaxTiff &how, std::string *error) {
  static int serial = 0;
  const std::string base = TempPath("tiff" + std::to_string(++serial));
  const std::string in = base + "_in.tif", out = base + "_out.tif", log = base + ".log";
  WriteFaxTiff(in, stream, width, height, how);
  const std::string cmd = "tiffcp -c none -f msb2lsb -r " +
                          std::to_string(height > 0 ? height : 1) + " " + in + " " + out + " >" +
                          log + " 2>&1";
  const int rc = std::system(cmd.c_str());
  Image im;
  if (rc != 0) {
    const auto msg = ReadFile(log);
    *error =
        "converter failed (" + std::to_string(rc) + "): " + std::string(msg.begin(), msg.end());
  } else {
    im = ReadPlainTiff(out, error);
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::remove(log.c_str());
  return im;
}

} // namespace encode_support

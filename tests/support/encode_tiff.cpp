/*
 * Checks coded streams against an independent decoder. A stream is wrapped in a fax TIFF, turned
 * into an uncompressed one by the external tiffcp program and read back as a packed page with set
 * bits black. The reader refuses layouts it can't interpret, then joins the strips and evens out
 * bit order and polarity. Both functions write the error text only on failure and then return an
 * empty page.
 */
#include "support/encode_tiff.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace encode_support {

Page ReadPlainTiff(const std::string &path, std::string *error) {
  const std::vector<uint8_t> f = tiff_files::ReadFile(path);
  auto fail = [&](const char *why) {
    *error = std::string(why) + " in " + path;
    return Page();
  };
  if (f.size() < 8)
    return fail("short file");
  tiff_files::TiffTags tags = tiff_files::ReadTags(f);
  // A missing or empty tag yields the caller's default, so a file without tag 259 counts as
  // uncompressed.
  auto one = [&](uint16_t tag, uint32_t dflt) {
    return tags.count(tag) && !tags[tag].empty() ? tags[tag][0] : dflt;
  };
  if (one(259, 1) != 1)
    return fail("compressed output");
  if (one(258, 1) != 1)
    return fail("not bilevel");
  const int32_t width = int32_t(one(256, 0)), height = int32_t(one(257, 0));
  Page im(width, height, (uint32_t(width) + 7) / 8);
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
  // A byte 0x06 stored low bit first becomes 0x60, and 0x9F if black is also zero.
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
  // Inverting turns zero padding bits into ones, which would otherwise show up when the raw bytes
  // are compared.
  im.ClearPadding();
  return im;
}

Page DecodeWithConverter(const std::vector<uint8_t> &stream, int32_t width, int32_t height,
                         const tiff_files::FaxTiff &how, std::string *error) {
  // Numbers the temporary files so that calls within one process don't share names.
  static int serial = 0;
  const std::string base = TempPath("tiff" + std::to_string(++serial));
  const std::string in = base + "_in.tif", out = base + "_out.tif", log = base + ".log";
  tiff_files::WriteFaxTiff(in, stream, width, height, how);
  // The row count passed to -r puts the whole image in one strip; a height of 0 asks for 1.
  const std::string cmd = "tiffcp -c none -f msb2lsb -r " +
                          std::to_string(height > 0 ? height : 1) + " " + in + " " + out + " >" +
                          log + " 2>&1";
  const int rc = std::system(cmd.c_str());
  Page im;
  if (rc != 0) {
    const auto msg = tiff_files::ReadFile(log);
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

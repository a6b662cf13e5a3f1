// Tiles checked against an independent codec (the libtiff tools): every coded
// tile the saver writes decodes there to the tile's pixels, and tiled images
// that the external converter codes load here pixel for pixel.
#include "support/encode_support.h"
#include "support/encode_tiff.h"
#include "support/leak_check.h"
#include "support/tile_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace {

using tiles::Image;

struct Oracle {
  int32_t format;
  encode_support::FaxTiff how;
  const char *converterCoding; // tiffcp -c argument
};

const Oracle kOracles[] = {
    {QFX_FORMAT_G3_1D, {encode_support::kTiffGroup3, false, false, false}, "g3:1d"},
    {QFX_FORMAT_G3_2D, {encode_support::kTiffGroup3, true, false, false}, "g3:2d"},
    {QFX_FORMAT_G4, {encode_support::kTiffGroup4, false, false, false}, "g4"},
};

class TileOracle : public frame::LeakCheckedTest {
protected:
  void SetUp() override {
    frame::LeakCheckedTest::SetUp();
    ASSERT_EQ(std::system("command -v tiffcp >/dev/null 2>&1"), 0)
        << "tiffcp (libtiff-tools) is needed as the oracle";
  }
};

TEST_F(TileOracle, SavedTilesDecodeExternally) {
  Image img = tiles::TextLike(200, 150, 21);
  struct Shape {
    uint32_t tw, th;
  };
  for (const Oracle &o : kOracles) {
    for (const Shape s : {Shape{64, 64}, Shape{200, 48}, Shape{36, 40}}) {
      for (bool lsb : {false, true}) {
        SCOPED_TRACE(testing::Message() << "format " << o.format << " tile " << s.tw << "x" << s.th
                                        << (lsb ? " lsb" : ""));
        tiles::SaveSetup setup;
        setup.tileWidth = s.tw;
        setup.tileHeight = s.th;
        setup.format = o.format;
        setup.outputFlags = lsb ? QFX_OUT_LSB_FIRST : 0;
        const tiles::Saved saved = tiles::SaveTiles(img, setup);
        ASSERT_EQ(saved.result, QFX_OK);
        encode_support::FaxTiff how = o.how;
        how.lsbFirst = lsb;
        for (uint64_t r = 0; r < saved.down; ++r)
          for (uint64_t c = 0; c < saved.across; ++c) {
            const size_t i = size_t(r * saved.across + c);
            const std::vector<uint8_t> stream(saved.file.begin() + saved.offsets[i],
                                              saved.file.begin() + saved.offsets[i] +
                                                  saved.byteCounts[i]);
            std::string error;
            const encode_support::Image tile = encode_support::DecodeWithConverter(
                stream, int32_t(s.tw), int32_t(s.th), how, &error);
            ASSERT_EQ(error, "") << "tile " << i;
            for (uint32_t y = 0; y < s.th; ++y)
              for (uint32_t x = 0; x < s.tw; ++x) {
                const int64_t ix = int64_t(c) * s.tw + x, iy = int64_t(r) * s.th + y;
                if (ix >= img.width || iy >= img.height)
                  continue; // padding
                ASSERT_EQ(tile.pixel(int32_t(x), int32_t(y)), img.Get(ix, iy))
                    << "tile " << i << " pixel " << x << "," << y;
              }
          }
      }
    }
  }
}

// ---- tiles coded by the converter, loaded here ------------------------------------

void Put16(std::vector<uint8_t> &b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t> &b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// An uncompressed bilevel TIFF, one strip, 0 = white.
void WritePlainTiff(const std::string &path, const Image &img) {
  std::vector<uint8_t> f = {'I', 'I', 42, 0};
  const uint32_t bytes = uint32_t(img.bits.size());
  Put32(f, 8 + bytes + (bytes & 1));
  f.insert(f.end(), img.bits.begin(), img.bits.end());
  if (bytes & 1)
    f.push_back(0);
  const uint32_t entries[][3] = {{256, 4, uint32_t(img.width)},
                                 {257, 4, uint32_t(img.height)},
                                 {258, 3, 1},
                                 {259, 3, 1},
                                 {262, 3, 0},
                                 {273, 4, 8},
                                 {277, 3, 1},
                                 {278, 4, uint32_t(img.height)},
                                 {279, 4, bytes}};
  Put16(f, uint32_t(std::size(entries)));
  for (const auto &e : entries) {
    Put16(f, e[0]);
    Put16(f, e[1]);
    Put32(f, 1);
    if (e[1] == 3) {
      Put16(f, e[2]);
      Put16(f, 0);
    } else {
      Put32(f, e[2]);
    }
  }
  Put32(f, 0);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(f.data()), std::streamsize(f.size()));
}

// The tags of the first image directory of a little-endian TIFF.
std::map<uint16_t, std::vector<uint32_t>> ReadTags(const std::vector<uint8_t> &f) {
  std::map<uint16_t, std::vector<uint32_t>> tags;
  auto u16 = [&](size_t o) -> uint32_t { return o + 2 <= f.size() ? f[o] | f[o + 1] << 8 : 0; };
  auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
  if (f.size() < 8 || f[0] != 'I')
    return tags;
  const uint32_t ifd = u32(4);
  for (uint32_t i = 0, n = u16(ifd); i < n; ++i) {
    const size_t e = ifd + 2 + 12 * size_t(i);
    const uint32_t type = u16(e + 2), count = u32(e + 4);
    const uint32_t size = type == 3 ? 2 : 4;
    const size_t at = size * count <= 4 ? e + 8 : u32(e + 8);
    auto &v = tags[uint16_t(u16(e))];
    for (uint32_t k = 0; k < count && k < (1u << 16); ++k)
      v.push_back(size == 2 ? u16(at + 2 * k) : u32(at + 4 * k));
  }
  return tags;
}

TEST_F(TileOracle, ConverterTilesLoad) {
  const Image img = tiles::TextLike(300, 170, 22);
  const std::string base = encode_support::TempPath("tiles_oracle");
  const std::string in = base + "_in.tif", out = base + "_out.tif";
  WritePlainTiff(in, img);
  struct Shape {
    uint32_t tw, th;
  };
  for (const Oracle &o : kOracles) {
    for (const Shape s : {Shape{64, 64}, Shape{320, 32}, Shape{128, 16}}) {
      SCOPED_TRACE(testing::Message() << o.converterCoding << " tile " << s.tw << "x" << s.th);
      const std::string cmd = std::string("tiffcp -c ") + o.converterCoding + " -t -w " +
                              std::to_string(s.tw) + " -l " + std::to_string(s.th) + " " + in +
                              " " + out + " >/dev/null 2>&1";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
      const std::vector<uint8_t> file = encode_support::ReadFile(out);
      auto tags = ReadTags(file);
      ASSERT_EQ(tags[322].size(), 1u);
      ASSERT_EQ(tags[322][0], s.tw);
      ASSERT_EQ(tags[323][0], s.th);
      const std::vector<uint32_t> offsets = tags[324], counts = tags[325];
      ASSERT_EQ(offsets.size(), counts.size());
      ASSERT_FALSE(offsets.empty());
      const bool lsb = !tags[266].empty() && tags[266][0] == 2;

      tiles::LoadSetup setup;
      setup.tileWidth = s.tw;
      setup.tileHeight = s.th;
      setup.format = o.format;
      setup.paramFlags = QFX_RAW_ORIENT_1 | (lsb ? QFX_RAW_LSB_FIRST : 0);
      setup.width = img.width;
      setup.height = img.height;
      const tiles::Loaded loaded = tiles::LoadTiles(file, setup, offsets, counts, nullptr);
      ASSERT_EQ(loaded.result, QFX_OK);
      EXPECT_EQ(loaded.warning, 0);
      EXPECT_EQ(tiles::Differ(img, loaded.image), "");
    }
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
}

} // namespace

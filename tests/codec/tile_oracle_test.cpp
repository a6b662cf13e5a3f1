// Tiles checked against an independent codec (the libtiff tools): every coded
// tile the saver writes decodes there to the tile's pixels, and tiled images
// that the external converter codes load here pixel for pixel.
#include "support/encode_support.h"
#include "support/encode_tiff.h"
#include "support/leak_check.h"
#include "support/tiff_files.h"
#include "support/tile_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace {

using pages::Page;

// One coding described three ways: the format the codec under test saves or loads, the TIFF fields
// the converter needs to decode a bare stream, and the argument that makes tiffcp write it. All
// three must mean the same coding, or a correct codec would fail. The save test uses the first
// two, the load test the first and the last.
struct Oracle {
  int32_t format;
  tiff_files::FaxTiff how;
  const char *converterCoding; // tiffcp -c argument
};

const Oracle kOracles[] = {
    {QFX_FORMAT_G3_1D, {tiff_files::kTiffGroup3, false, false, false}, "g3:1d"},
    {QFX_FORMAT_G3_2D, {tiff_files::kTiffGroup3, true, false, false}, "g3:2d"},
    {QFX_FORMAT_G4, {tiff_files::kTiffGroup4, false, false, false}, "g4"},
};

class TileOracle : public frame::LeakCheckedTest {
protected:
  void SetUp() override {
    frame::LeakCheckedTest::SetUp();
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so a machine without
    // the tool gets this one message.
    ASSERT_TRUE(tiff_files::HaveTool("tiffcp")) << "tiffcp (libtiff-tools) is needed as the oracle";
  }
};

TEST_F(TileOracle, SavedTilesDecodeExternally) {
  Page img = tiles::TextLike(200, 150, 21);
  struct Shape {
    uint32_t tw, th;
  };
  for (const Oracle &o : kOracles) {
    // On the 200x150 image, 64x64 gives 4 by 3 tiles with padding right and below, 200x48 gives
    // one column of 4 with padding only below, and 36x40 gives 6 by 4 with column edges that can
    // fall inside a byte.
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
        // The table entry is shared by all passes, so the bit order is set on a copy. It must
        // match outputFlags, or the converter would read each byte backwards.
        tiff_files::FaxTiff how = o.how;
        how.lsbFirst = lsb;
        for (uint64_t r = 0; r < saved.down; ++r)
          for (uint64_t c = 0; c < saved.across; ++c) {
            // Directory entries run row by row: with 4 tiles across, the tile at r 1, c 2 is entry
            // 6.
            const size_t i = size_t(r * saved.across + c);
            // Cutting the stream out by its directory entry puts the offsets and byte counts to
            // the test along with the coding.
            const std::vector<uint8_t> stream(saved.file.begin() + saved.offsets[i],
                                              saved.file.begin() + saved.offsets[i] +
                                                  saved.byteCounts[i]);
            std::string error;
            // Edge tiles are decoded at full tile size too; the part beyond the image is left out
            // of the comparison below.
            const pages::Page tile = encode_support::DecodeWithConverter(
                stream, int32_t(s.tw), int32_t(s.th), how, &error);
            ASSERT_EQ(error, "") << "tile " << i;
            for (uint32_t y = 0; y < s.th; ++y)
              for (uint32_t x = 0; x < s.tw; ++x) {
                // Tile position to image position: with 64-wide tiles, c 3 and x 10 give column
                // 202, which is past the width of 200 and skipped.
                const int64_t ix = int64_t(c) * s.tw + x, iy = int64_t(r) * s.th + y;
                if (ix >= img.width || iy >= img.height)
                  continue; // padding
                ASSERT_EQ(tile.Black(int32_t(x), int32_t(y)), img.Black(ix, iy))
                    << "tile " << i << " pixel " << x << "," << y;
              }
          }
      }
    }
  }
}

// ---- tiles coded by the converter, loaded here ------------------------------------

TEST_F(TileOracle, ConverterTilesLoad) {
  const Page img = tiles::TextLike(300, 170, 22);
  const std::string base = encode_support::TempPath("tiles_oracle");
  const std::string in = base + "_in.tif", out = base + "_out.tif";
  tiff_files::WritePlainTiff(in, img.bits, uint32_t(img.width), uint32_t(img.height));
  struct Shape {
    uint32_t tw, th;
  };
  for (const Oracle &o : kOracles) {
    // TIFF wants tile sides in multiples of 16, which all three shapes keep. The 320-wide tile
    // overhangs the 300-pixel image by 20 columns.
    for (const Shape s : {Shape{64, 64}, Shape{320, 32}, Shape{128, 16}}) {
      SCOPED_TRACE(testing::Message() << o.converterCoding << " tile " << s.tw << "x" << s.th);
      const std::string cmd = std::string("tiffcp -c ") + o.converterCoding + " -t -w " +
                              std::to_string(s.tw) + " -l " + std::to_string(s.th) + " " + in +
                              " " + out + " >/dev/null 2>&1";
      // The tool's own output is discarded, so the failure prints the command for running by hand.
      // Each pass overwrites the same output file.
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
      const std::vector<uint8_t> file = tiff_files::ReadFile(out);
      auto tags = tiff_files::ReadTags(file);
      // Tags 322 and 323 hold the tile width and height. Checking them first proves that the
      // converter really wrote tiles of the requested size before its directory goes to the
      // loader.
      ASSERT_EQ(tags[322].size(), 1u);
      ASSERT_EQ(tags[322][0], s.tw);
      ASSERT_EQ(tags[323][0], s.th);
      const std::vector<uint32_t> offsets = tags[324], counts = tags[325];
      ASSERT_EQ(offsets.size(), counts.size());
      ASSERT_FALSE(offsets.empty());
      // The fill order tag may be absent, which TIFF defines as high bit first; only the value 2
      // means low bit first.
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

// Save an image as tiles, load it back, compare pixel for pixel: every grid
// shape, every format, both bit orders, with and without raw tile flags.
#include "support/leak_check.h"
#include "support/tile_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

namespace {

using pages::Page;

// One grid case. Only the save step gets orientation and hostWhiteIsOne. Orientation 4 changes the
// picture expected back, while hostWhiteIsOne changes no expectation, so the loaded pixels must
// come out the same for either value.
struct Shape {
  const char *name;
  int32_t width, height;
  uint32_t tileWidth, tileHeight;
  int32_t orientation;
  bool hostWhiteIsOne;
};

// Sizes are picked for how tiles meet the image edge and byte boundaries. 30x20 in 16x16 tiles
// needs a 2x2 grid covering 32x32, so the right column pads 2 pixels and the bottom row 12 lines.
// Widths 20 and 13 are no multiple of 8, so tile edges fall inside a byte.
const Shape kShapes[] = {
    {"OneTile", 64, 64, 64, 64, 1, false},
    {"TwoByTwoPadded", 30, 20, 16, 16, 1, true},
    {"Image100Tiles64", 100, 100, 64, 64, 1, false},
    {"TileWidth20", 100, 50, 20, 16, 1, false},
    {"TileWidth13Height7", 37, 23, 13, 7, 1, true},
    {"OneWideTileWiderThanImage", 10, 40, 13, 16, 1, false},
    {"OneWideTallStack", 48, 90, 48, 16, 1, false},
    {"FaxWidth512", 1728, 80, 512, 32, 1, true},
    {"FaxWidthOneColumn", 1728, 40, 1728, 16, 1, false},
    {"BottomUp", 100, 70, 24, 32, 4, false},
    {"BottomUpOneWide", 40, 50, 40, 16, 4, true},
};

const int32_t kFormats[] = {
    QFX_FORMAT_G3_1D,        QFX_FORMAT_G3_2D,         QFX_FORMAT_G4,
    QFX_FORMAT_G3_2D_ONCE,   QFX_FORMAT_G3_ALIGNED,    QFX_FORMAT_G3_PACKED,
    QFX_FORMAT_G3_2D_TAGGED, QFX_FORMAT_G3_2D_ALIGNED, QFX_FORMAT_G4_ALIGNED};

// Top third noise (tiles that code larger than raw), the rest text-like.
Page Mixed(int32_t w, int32_t h, uint32_t seed) {
  Page img = tiles::TextLike(w, h, seed);
  const Page noise = tiles::Noise(w, std::max(1, h / 3), seed + 1);
  // Overwrites white pixels as well as black ones, so no text shows through the noise. A height of
  // 20 gives 6 noise rows.
  for (int32_t y = 0; y < noise.height && y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      img.Set(x, y, noise.Black(x, y));
  return img;
}

using Param = std::tuple<Shape, int32_t, bool, bool>; // shape, format, raw flags, LSB first

// WithParamInterface adds only the parameter, because the leak-checking base already brings in the
// GoogleTest fixture class; TestWithParam would bring in a second one.
class TileRoundTrip : public frame::LeakCheckedTest, public ::testing::WithParamInterface<Param> {};

TEST_P(TileRoundTrip, LoadsBackPixelForPixel) {
  const auto &[shape, format, raw, lsb] = GetParam();
  // The seed leaves out the raw and bit order flags, so the four variants of a shape and format
  // code the same picture.
  const Page img = Mixed(shape.width, shape.height, uint32_t(shape.width * 31 + format));

  tiles::SaveSetup save;
  save.tileWidth = shape.tileWidth;
  save.tileHeight = shape.tileHeight;
  save.format = format;
  save.rawFlags = raw;
  save.orientation = shape.orientation;
  save.hostWhiteIsOne = shape.hostWhiteIsOne;
  save.outputFlags = lsb ? QFX_OUT_LSB_FIRST : 0;
  const tiles::Saved saved = tiles::SaveTiles(img, save);
  ASSERT_EQ(saved.result, QFX_OK);
  EXPECT_EQ(saved.beginCalls, 1);
  EXPECT_EQ(saved.endCalls, 1);
  ASSERT_EQ(saved.offsets.size(), saved.across * saved.down);
  // Without raw flags, every flag byte must read 0xEE after the save, and the load below gets a
  // null pointer instead of the array.
  if (!raw) {
    EXPECT_TRUE(
        std::all_of(saved.flags.begin(), saved.flags.end(), [](uint8_t f) { return f == 0xEE; }));
  }

  tiles::LoadSetup load;
  load.tileWidth = shape.tileWidth;
  load.tileHeight = shape.tileHeight;
  load.format = format;
  // The bit order must match the one chosen for the save. Orientation is 1 even for shapes saved
  // with 4, which is why the expected page is flipped further down.
  load.paramFlags = QFX_RAW_ORIENT_1 | (lsb ? QFX_RAW_LSB_FIRST : 0);
  load.width = shape.width;
  load.height = shape.height;
  const tiles::Loaded loaded = tiles::LoadTiles(saved.file, load, saved.offsets, saved.byteCounts,
                                                raw ? saved.flags.data() : nullptr);
  ASSERT_EQ(loaded.result, QFX_OK);
  EXPECT_EQ(loaded.warning, 0);
  EXPECT_EQ(loaded.rowsOutside, 0);
  const Page want = shape.orientation == 4 ? tiles::Flipped(img) : img;
  EXPECT_EQ(tiles::Differ(want, loaded.image), "");
  // Rows must report the image width, not the padded grid width: 30, not 32, for TwoByTwoPadded.
  for (int32_t y = 0; y < shape.height; ++y)
    ASSERT_EQ(loaded.rowWidths[size_t(y)], shape.width) << "row " << y;
  // Stops here when there are no batches, since front() and back() on an empty vector are
  // undefined.
  ASSERT_FALSE(loaded.batches.empty());
  EXPECT_TRUE(loaded.batches.front().flags & QFX_BATCH_FIRST);
  EXPECT_TRUE(loaded.batches.back().flags & QFX_BATCH_LAST);
}

// GoogleTest needs a unique name for each case, so all four parameters go into it.
std::string Name(const ::testing::TestParamInfo<Param> &info) {
  const auto &[shape, format, raw, lsb] = info.param;
  return std::string(shape.name) + "_F" + std::to_string(format) + (raw ? "_Raw" : "_Coded") +
         (lsb ? "_Lsb" : "_Msb");
}

// 11 shapes, 9 formats and two switches make 396 cases.
INSTANTIATE_TEST_SUITE_P(Grids, TileRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kShapes),
                                            ::testing::ValuesIn(kFormats), ::testing::Bool(),
                                            ::testing::Bool()),
                         Name);

// A single-strip image: one stream, given back as a one-entry directory whose
// tile height is smaller than the image; the loader decodes it to the bottom.
TEST(TileRoundTripStrip, OneEntryDirectoryWithShortTiles) {
  for (int32_t format : kFormats) {
    SCOPED_TRACE(format);
    const Page img = tiles::TextLike(120, 250, 7);
    tiles::SaveSetup save;
    save.tileWidth = 120;
    save.tileHeight = 250;
    save.format = format;
    const tiles::Saved saved = tiles::SaveTiles(img, save);
    ASSERT_EQ(saved.result, QFX_OK);
    ASSERT_EQ(saved.byteCounts.size(), 1u);
    EXPECT_EQ(saved.byteCounts[0], saved.file.size());

    for (bool banded : {false, true}) {
      tiles::LoadSetup load;
      load.tileWidth = 120;
      // Taken literally, 250 rows at 16 per tile would need 16 directory entries, but only one is
      // passed.
      load.tileHeight = 16;
      load.format = format;
      load.width = 120;
      load.height = 250;
      load.banded = banded;
      const tiles::Loaded loaded =
          tiles::LoadTiles(saved.file, load, saved.offsets, saved.byteCounts, nullptr);
      ASSERT_EQ(loaded.result, QFX_OK);
      EXPECT_EQ(tiles::Differ(img, loaded.image), "");
      // Batches follow each other without a gap; banded ones hold 100 rows at most.
      int32_t next = 0;
      // next holds the first row not yet delivered, so a gap, an overlap or a wrong order fails at
      // the batch where it occurs.
      for (const tiles::Batch &b : loaded.batches) {
        EXPECT_EQ(b.first, next);
        if (banded) {
          EXPECT_LE(b.count, 100);
        }
        next += b.count;
      }
      EXPECT_EQ(next, 250);
      EXPECT_EQ(loaded.batches.back().flags & QFX_BATCH_LAST, QFX_BATCH_LAST);
      // The other formats are held only to the checks above, which allow batches of fewer than 100
      // rows.
      if (banded && (format == QFX_FORMAT_G4 || format == QFX_FORMAT_G3_1D)) {
        // Decoders that return every row asked for: 100, 100, 50.
        ASSERT_EQ(loaded.batches.size(), 3u);
        // The three flag values share 0x13; the first batch adds 0x04 and the last adds 0x08.
        EXPECT_EQ(loaded.batches[0].flags, 0x17u);
        EXPECT_EQ(loaded.batches[1].flags, 0x13u);
        EXPECT_EQ(loaded.batches[2].count, 50);
        EXPECT_EQ(loaded.batches[2].flags, 0x1Bu);
      }
    }
  }
}

} // namespace

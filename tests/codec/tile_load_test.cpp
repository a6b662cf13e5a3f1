// Q_LoadTiledFax: argument checks, directory tolerance, tile kinds, batches,
// warnings, malformed input and clean-up.
#include "support/leak_check.h"
#include "support/tiff_files.h"
#include "support/tile_harness.h"

#include <gtest/gtest.h>

#include <qffaxu/qkrnu_debug.h>

#include <functional>
#include <stdexcept>

namespace {

using pages::Page;

// Encodes synthetic pages as tiles, loads them through Q_LoadTiledFax and checks pixels, result
// codes, warnings and the batches given to the callback. The usual path is Save, then a change to
// the returned offsets, byte counts, flags or file bytes, then Setup and tiles::LoadTiles, whose
// Loaded record holds what the checks read. Tests that need their own records or callback call
// Q_LoadTiledFax directly. The helpers are static and keep no state, so the tests can run in any
// order.
class TileLoad : public frame::LeakCheckedTest {
protected:
  // Saved G4 tiles of `img` with 64 x 64 tiles.
  static tiles::Saved Save(const Page &img, uint32_t tw = 64, uint32_t th = 64, bool raw = false,
                           int32_t format = QFX_FORMAT_G4) {
    tiles::SaveSetup s;
    s.tileWidth = tw;
    s.tileHeight = th;
    s.format = format;
    // With rawFlags set, tiles may be stored as plain pixels and are then marked 1 in
    // Saved::flags. The tests that depend on this use noise pages and assert the flag first.
    s.rawFlags = raw;
    return tiles::SaveTiles(img, s);
  }
  // Tile size and format have to repeat what Save was given, because the loader learns them from
  // this record and not from the file. Tests that want a mismatch change the returned record
  // afterwards.
  static tiles::LoadSetup Setup(const Page &img, uint32_t tw = 64, uint32_t th = 64,
                                int32_t format = QFX_FORMAT_G4) {
    tiles::LoadSetup l;
    l.tileWidth = tw;
    l.tileHeight = th;
    l.format = format;
    l.width = img.width;
    l.height = img.height;
    return l;
  }
  // True when tile (r, c) of the loaded image is all white.
  static bool TileWhite(const Page &got, int32_t r, int32_t c, int32_t tw, int32_t th) {
    // The limits are clamped to the image, so a cut edge tile is checked only where it has pixels:
    // with 64-row tiles and 100 rows, tile row 1 covers rows 64 to 99. A tile wholly outside the
    // image has no pixels to visit and counts as white.
    for (int32_t y = r * th; y < std::min(got.height, (r + 1) * th); ++y)
      for (int32_t x = c * tw; x < std::min(got.width, (c + 1) * tw); ++x)
        if (got.Black(x, y))
          return false;
    return true;
  }
  static bool TileSame(const Page &want, const Page &got, int32_t r, int32_t c, int32_t tw,
                       int32_t th) {
    // The limits come from the loaded image, so the wanted page must be at least as large. As in
    // TileWhite, a tile outside the image passes without a comparison.
    for (int32_t y = r * th; y < std::min(got.height, (r + 1) * th); ++y)
      for (int32_t x = c * tw; x < std::min(got.width, (c + 1) * tw); ++x)
        if (got.Black(x, y) != want.Black(x, y))
          return false;
    return true;
  }
};

// ---- argument checks -------------------------------------------------------

int32_t Dummy(uintptr_t, BitmapDesc *, const void *, uint32_t, int32_t, int32_t, uintptr_t) {
  // 1 is the answer that lets a load go on, so a refusal in the next test cannot come from the
  // callback.
  return 1;
}

TEST_F(TileLoad, RefusesBadArgumentsBeforeAnyWork) {
  struct Case {
    const char *name;
    // The pointers are passed by reference so that a case can either clear the pointer itself or
    // edit the record behind it.
    std::function<void(LoadRequest *&, RawFaxParams *&, TileDirectory *&, FileInfo *&,
                       BitmapDesc *&, RowCallback &, int32_t &)>
        change;
    int32_t want;
  };
  // Each case breaks one thing. A tile width of 200000 has its own error code and is one above the
  // 199999 that a later test loads successfully, while a width of 0 is an ordinary argument error.
  const Case cases[] = {
      {"no request", [](auto &r, auto &, auto &, auto &, auto &, auto &, auto &) { r = nullptr; },
       QFX_ERR_ARGUMENT},
      {"no params", [](auto &, auto &p, auto &, auto &, auto &, auto &, auto &) { p = nullptr; },
       QFX_ERR_ARGUMENT},
      {"no directory", [](auto &, auto &, auto &d, auto &, auto &, auto &, auto &) { d = nullptr; },
       QFX_ERR_ARGUMENT},
      {"no file info", [](auto &, auto &, auto &, auto &i, auto &, auto &, auto &) { i = nullptr; },
       QFX_ERR_ARGUMENT},
      {"no bitmap", [](auto &, auto &, auto &, auto &, auto &b, auto &, auto &) { b = nullptr; },
       QFX_ERR_ARGUMENT},
      {"no callback", [](auto &, auto &, auto &, auto &, auto &, auto &c, auto &) { c = nullptr; },
       QFX_ERR_ARGUMENT},
      {"tile width 200000",
       [](auto &, auto &, auto &d, auto &, auto &, auto &, auto &) { d->tileWidth = 200000; },
       QFX_ERR_WIDTH},
      {"bits per pixel 2",
       [](auto &, auto &, auto &, auto &, auto &, auto &, auto &bpp) { bpp = 2; },
       QFX_ERR_ARGUMENT},
      {"tile width 0",
       [](auto &, auto &, auto &d, auto &, auto &, auto &, auto &) { d->tileWidth = 0; },
       QFX_ERR_ARGUMENT},
      {"tile height 0",
       [](auto &, auto &, auto &d, auto &, auto &, auto &, auto &) { d->tileHeight = 0; },
       QFX_ERR_ARGUMENT},
      {"no offset table",
       [](auto &, auto &, auto &d, auto &, auto &, auto &, auto &) { d->offsets = nullptr; },
       QFX_ERR_ARGUMENT},
      {"no byte-count table",
       [](auto &, auto &, auto &d, auto &, auto &, auto &, auto &) { d->byteCounts = nullptr; },
       QFX_ERR_ARGUMENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The records are built anew for each case, so one case's change does not reach the next.
    LoadRequest request{};
    RawFaxParams params{};
    params.format = QFX_FORMAT_G4;
    uint32_t offsets[1] = {0}, counts[1] = {0};
    // One 64 x 64 tile covers the 64 x 64 image exactly, so the layout gives no second reason to
    // refuse.
    TileDirectory dirRecord{64, 64, offsets, counts, 1};
    FileInfo info{};
    info.width = info.height = 64;
    BitmapDesc bitmapRecord{};
    bitmapRecord.width = bitmapRecord.height = 64;
    LoadRequest *r = &request;
    RawFaxParams *p = &params;
    TileDirectory *d = &dirRecord;
    FileInfo *i = &info;
    BitmapDesc *b = &bitmapRecord;
    RowCallback cb = Dummy;
    int32_t bpp = 1;
    c.change(r, p, d, i, b, cb, bpp);
    // The file handle is invalid in every case; the wanted code therefore has to be settled before
    // the file matters.
    EXPECT_EQ(Q_LoadTiledFax(r, QFX_INVALID_FILE, p, d, i, b, cb, bpp, 0, nullptr), c.want);
    // The record is read directly because b may have been set to null. Preparation would have left
    // a nonzero orientation, 4 by default as the next test shows.
    EXPECT_EQ(bitmapRecord.orientation, 0) << "the bitmap was prepared";
  }
}

// ---- bitmap preparation ------------------------------------------------------

TEST_F(TileLoad, PreparesTheBitmapLikeTheRawLoader) {
  const Page img = tiles::TextLike(64, 64, 1);
  const tiles::Saved saved = Save(img);
  tiles::LoadSetup setup = Setup(img);
  setup.paramFlags = QFX_RAW_ORIENT_6 | QFX_RAW_PALETTE_BLACK0;
  const tiles::Loaded loaded =
      tiles::LoadTiles(saved.file, setup, saved.offsets, saved.byteCounts, nullptr);
  ASSERT_EQ(loaded.result, QFX_OK);
  EXPECT_EQ(loaded.bitmap.orientation, 6);
  EXPECT_EQ(loaded.bitmap.xResolution, 204);
  EXPECT_EQ(loaded.bitmap.yResolution, 196);
  EXPECT_EQ(loaded.bitmap.paletteEntries[0], 0u);          // black first
  EXPECT_EQ(loaded.bitmap.paletteEntries[1], 0x00FFFFFFu); // then white
  EXPECT_EQ(loaded.bitmap.paletteValue, 77u);

  // Only the flags change and the same tiles are loaded again, which shows the defaults:
  // orientation 4, and white before black in the palette.
  setup.paramFlags = 0;
  const tiles::Loaded plain =
      tiles::LoadTiles(saved.file, setup, saved.offsets, saved.byteCounts, nullptr);
  EXPECT_EQ(plain.bitmap.orientation, 4);
  EXPECT_EQ(plain.bitmap.paletteEntries[0], 0x00FFFFFFu);
  EXPECT_EQ(plain.bitmap.paletteEntries[1], 0u);
}

// ---- tile kinds and directory tolerance ---------------------------------------

TEST_F(TileLoad, ZeroByteCountGivesWhiteTileEvenWhenFlaggedRaw) {
  const Page img = tiles::TextLike(128, 128, 2);
  const tiles::Saved saved = Save(img);
  std::vector<uint32_t> counts = saved.byteCounts;
  // Tiles are numbered row by row, so in this 2 x 2 grid index 1 is row 0, column 1.
  counts[1] = 0;
  std::vector<uint8_t> flags(4, 0);
  flags[1] = 1; // not looked at for a zero byte count
  const tiles::Loaded loaded =
      tiles::LoadTiles(saved.file, Setup(img), saved.offsets, counts, flags.data());
  ASSERT_EQ(loaded.result, QFX_OK);
  ASSERT_FALSE(TileWhite(img, 0, 1, 64, 64)) << "fixture: tile 1 must not be white already";
  EXPECT_TRUE(TileWhite(loaded.image, 0, 1, 64, 64));
  // The other three tiles keep their pixels: an empty entry does not shift the offsets of its
  // neighbours.
  EXPECT_TRUE(TileSame(img, loaded.image, 0, 0, 64, 64));
  EXPECT_TRUE(TileSame(img, loaded.image, 1, 0, 64, 64));
  EXPECT_TRUE(TileSame(img, loaded.image, 1, 1, 64, 64));
}

// In a table of one entry a byte count of 0 means that the length is not known, so the tile is
// read anyway. With more entries, as in the test above, it means a white tile.
TEST_F(TileLoad, OneEntryZeroByteCountDecodesWithoutLimit) {
  const Page img = tiles::TextLike(64, 64, 3);
  const tiles::Saved saved = Save(img);
  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw);
    // The raw pass needs a tile that is really stored as pixels, so it saves noise with raw flags
    // allowed; the flag assertion below confirms that it was.
    const tiles::Saved stored = raw ? Save(tiles::Noise(64, 64, 3), 64, 64, true) : saved;
    ASSERT_EQ(stored.result, QFX_OK);
    // Null flags make the loader treat the tile as coded.
    const uint8_t *flags = raw ? stored.flags.data() : nullptr;
    if (raw) {
      ASSERT_EQ(stored.flags[0], 1);
    }
    const tiles::Loaded loaded =
        tiles::LoadTiles(stored.file, Setup(img), stored.offsets, {0}, flags);
    ASSERT_EQ(loaded.result, QFX_OK);
    EXPECT_EQ(tiles::Differ(raw ? tiles::Noise(64, 64, 3) : img, loaded.image), "");
  }
}

TEST_F(TileLoad, TilesPastTheTableAreWhite) {
  const Page img = tiles::TextLike(128, 128, 4);
  const tiles::Saved saved = Save(img);
  for (int64_t count : {0, 1, 2, 3}) {
    SCOPED_TRACE(count);
    // The last argument shortens the directory while both tables stay complete. With a count of 3,
    // tiles 0 to 2 must match and tile 3 must be white, although valid data for it exists in the
    // file.
    const tiles::Loaded loaded =
        tiles::LoadTiles(saved.file, Setup(img), saved.offsets, saved.byteCounts, nullptr, count);
    ASSERT_EQ(loaded.result, QFX_OK);
    for (int32_t i = 0; i < 4; ++i) {
      if (i < count)
        EXPECT_TRUE(TileSame(img, loaded.image, i / 2, i % 2, 64, 64)) << "tile " << i;
      else
        EXPECT_TRUE(TileWhite(loaded.image, i / 2, i % 2, 64, 64)) << "tile " << i;
    }
  }
}

TEST_F(TileLoad, LongerDirectoryThanGridIsIgnoredPastTheGrid) {
  const Page img = tiles::TextLike(128, 128, 5);
  const tiles::Saved saved = Save(img);
  std::vector<uint32_t> offsets = saved.offsets, counts = saved.byteCounts;
  // The 2 x 2 grid uses entries 0 to 3. Entries 4 to 9 get offsets and lengths near the 32-bit
  // limit, which must have no effect on the result or the pixels.
  offsets.resize(10, 0xFFFFFFF0u);
  counts.resize(10, 0xFFFFFFFFu);
  const tiles::Loaded loaded = tiles::LoadTiles(saved.file, Setup(img), offsets, counts, nullptr);
  ASSERT_EQ(loaded.result, QFX_OK);
  EXPECT_EQ(tiles::Differ(img, loaded.image), "");
}

TEST_F(TileLoad, BaseOffsetIsAddedToEveryTileOffset) {
  const Page img = tiles::TextLike(128, 100, 6);
  const tiles::Saved saved = Save(img);
  // The filler moves all tile data by 333 bytes while the saved offsets stay as they were, so only
  // a loader that adds dataOffset finds the tiles.
  std::vector<uint8_t> file(333, 0x5A);
  file.insert(file.end(), saved.file.begin(), saved.file.end());
  tiles::LoadSetup setup = Setup(img);
  setup.dataOffset = 333;
  const tiles::Loaded loaded =
      tiles::LoadTiles(file, setup, saved.offsets, saved.byteCounts, nullptr);
  ASSERT_EQ(loaded.result, QFX_OK);
  EXPECT_EQ(tiles::Differ(img, loaded.image), "");
}

// ---- wide images: the strip -----------------------------------------------------

TEST_F(TileLoad, FaxWidthWithLastColumnCut) {
  // 1728 pixels, 512-pixel tiles: 4 columns, the last contributes 192 pixels.
  const Page img = tiles::TextLike(1728, 40, 8);
  const tiles::Saved saved = Save(img, 512, 16);
  // 1728 is 3 * 512 + 192, which rounds up to four tiles across.
  ASSERT_EQ(saved.across, 4u);
  const tiles::Loaded loaded =
      tiles::LoadTiles(saved.file, Setup(img, 512, 16), saved.offsets, saved.byteCounts, nullptr);
  ASSERT_EQ(loaded.result, QFX_OK);
  EXPECT_EQ(tiles::Differ(img, loaded.image), "");
  // Rows put together from four tiles still reach the callback as whole image rows, without the
  // 320 pixels of the last tile that lie past the edge.
  for (int64_t w : loaded.rowWidths)
    ASSERT_EQ(w, 1728);
  // One strip batch per tile row: 16, 16, 8 rows.
  ASSERT_EQ(loaded.batches.size(), 3u);
  // The three flag values share 0x13; 0x04 is added only on the first batch and 0x08 only on the
  // last.
  EXPECT_EQ(loaded.batches[0].flags, 0x17u);
  EXPECT_EQ(loaded.batches[1].flags, 0x13u);
  EXPECT_EQ(loaded.batches[2].count, 8);
  EXPECT_EQ(loaded.batches[2].flags, 0x1Bu);
}

TEST_F(TileLoad, StripBatchesFitTheRunBuffer) {
  // Width 1000: 200000 / 1003 = 199 rows per batch.
  const Page img = tiles::TextLike(1000, 256, 9);
  // The image is a single row of tiles 256 rows high, so the split into two batches comes from the
  // run buffer and not from a tile boundary.
  const tiles::Saved saved = Save(img, 512, 256);
  const tiles::Loaded loaded =
      tiles::LoadTiles(saved.file, Setup(img, 512, 256), saved.offsets, saved.byteCounts, nullptr);
  ASSERT_EQ(loaded.result, QFX_OK);
  ASSERT_EQ(loaded.batches.size(), 2u);
  EXPECT_EQ(loaded.batches[0].count, 199);
  // The second batch starts where the first stopped and takes the remaining 256 - 199 = 57 rows.
  EXPECT_EQ(loaded.batches[1].first, 199);
  EXPECT_EQ(loaded.batches[1].count, 57);
  EXPECT_EQ(tiles::Differ(img, loaded.image), "");
}

// ---- rows a decoder does not produce ---------------------------------------------

// G4 data that starts with an unsupported extension code: the decoder stops
// there without a row and without changing its state.
const std::vector<uint8_t> kStuckTile = {0x02, 0x00, 0x00, 0x00};

TEST_F(TileLoad, RowsADecoderGivesUpOnAreWhite) {
  for (int32_t width : {64, 128}) { // one tile wide, and two
    SCOPED_TRACE(width);
    const Page img = tiles::TextLike(width, 128, 10);
    const tiles::Saved saved = Save(img);
    // Tile row 1, column 0 is replaced by the stuck stream at the end of the file.
    std::vector<uint8_t> file = saved.file;
    std::vector<uint32_t> offsets = saved.offsets, counts = saved.byteCounts;
    // Tile row 1, column 0 is entry 1 when the grid has one column and entry 2 when it has two.
    const size_t stuck = width == 64 ? 1 : 2;
    // The offset is the file size before the stuck stream is appended; taken after the insert it
    // would point past that stream.
    offsets[stuck] = uint32_t(file.size());
    counts[stuck] = uint32_t(kStuckTile.size());
    file.insert(file.end(), kStuckTile.begin(), kStuckTile.end());
    const tiles::Loaded loaded = tiles::LoadTiles(file, Setup(img), offsets, counts, nullptr);
    ASSERT_EQ(loaded.result, QFX_OK);
    // The damage shows only as a warning. The load itself succeeds and the missing rows are filled
    // with white.
    EXPECT_EQ(loaded.warning, QFX_WARN_DAMAGED);
    for (int64_t w : loaded.rowWidths)
      ASSERT_EQ(w, width) << "every row delivered once";
    ASSERT_FALSE(TileWhite(img, 1, 0, 64, 64));
    EXPECT_TRUE(TileWhite(loaded.image, 1, 0, 64, 64));
    EXPECT_TRUE(TileSame(img, loaded.image, 0, 0, 64, 64));
    // With two columns, the good tile beside the stuck one must keep its pixels, so the white
    // filling has to stay inside the stuck tile's columns.
    if (width == 128) {
      EXPECT_TRUE(TileSame(img, loaded.image, 1, 1, 64, 64));
    }
  }
}

TEST_F(TileLoad, ExhaustedTileInOneWideImageEndsTheLoad) {
  const Page img = tiles::TextLike(64, 192, 11);
  const tiles::Saved saved = Save(img);
  std::vector<uint32_t> counts = saved.byteCounts;
  // Three tiles are stacked in one column, and the middle one is declared at a third of its
  // length. Unlike the stuck stream above, running out of data stops the load instead of giving
  // white rows up to the end of the image.
  counts[1] = counts[1] / 3; // tile 1 runs out of data
  const tiles::Loaded loaded =
      tiles::LoadTiles(saved.file, Setup(img), saved.offsets, counts, nullptr);
  ASSERT_EQ(loaded.result, QFX_OK);
  // The short data is reported as a warning while the result stays QFX_OK, since the rows before
  // it were delivered.
  EXPECT_EQ(loaded.warning, QFX_ERR_SHORT_DATA);
  ASSERT_GE(loaded.batches.size(), 2u);
  const tiles::Batch &last = loaded.batches.back();
  // The closing batch carries the last-batch flag even though the image has 192 rows and delivery
  // stops by row 128; a host that waits for the flag still learns that the load is over.
  EXPECT_TRUE(last.flags & QFX_BATCH_LAST);
  EXPECT_GE(last.first, 64);
  EXPECT_LE(last.first + last.count, 128) << "no rows of tile 2";
  EXPECT_TRUE(TileSame(img, loaded.image, 0, 0, 64, 64));
}

TEST_F(TileLoad, RawTilePastEndOfFile) {
  const Page img = tiles::Noise(128, 64, 12);
  const tiles::Saved saved = Save(img, 64, 64, true);
  // The case depends on tile 1 being raw: a coded tile that runs short gives a warning, as in the
  // test above, and not an error result.
  ASSERT_EQ(saved.flags[1], 1);
  std::vector<uint8_t> file = saved.file;
  // Cuts the file five bytes before the end of tile 1, so the directory entry is sound but the
  // pixels it promises are not all there.
  file.resize(saved.offsets[1] + saved.byteCounts[1] - 5);
  const tiles::Loaded loaded =
      tiles::LoadTiles(file, Setup(img), saved.offsets, saved.byteCounts, saved.flags.data());
  EXPECT_EQ(loaded.result, QFX_ERR_SHORT_DATA);
}

// ---- end of image, callback results, W = 0 -------------------------------------

TEST_F(TileLoad, EndOfImageCall) {
  const Page img = tiles::TextLike(64, 64, 13);
  const tiles::Saved saved = Save(img);
  struct Case {
    const char *name;
    // answer is what the callback returns at batch index answerAt; the cases with -1 use the
    // ordinary answer 1. infoHeight goes into the file info, while the bitmap keeps its 64 rows.
    int32_t width, infoHeight, answer, answerAt;
    size_t batches;
    int32_t result;
  };
  // A file info height of 200 over a 64-row bitmap brings one extra call without rows, and a
  // height of 80 does not. The table does not pin down where between them the change happens.
  const Case cases[] = {
      {"no columns: only the end call", 0, 64, 1, -1, 1, QFX_OK},
      {"its answer is the result", 0, 64, 7, 0, 1, 7},
      {"file info taller than the bitmap", 64, 200, 1, -1, 2, QFX_OK},
      {"file info a little taller: no end call", 64, 80, 1, -1, 1, QFX_OK},
      {"a refused batch ends the load", 64, 64, 0, 0, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tiles::LoadSetup setup = Setup(img);
    setup.width = c.width;
    setup.infoHeight = c.infoHeight;
    setup.callbackAnswer = c.answer;
    setup.answerAt = c.answerAt;
    const tiles::Loaded loaded =
        tiles::LoadTiles(saved.file, setup, saved.offsets, saved.byteCounts, nullptr);
    EXPECT_EQ(loaded.result, c.result);
    ASSERT_EQ(loaded.batches.size(), c.batches);
    // Without columns the end call is the only one, so it is first and last at once: 0x1F is 0x17
    // combined with 0x1B, the first and last values seen in the strip test.
    if (c.batches > 0 && c.answer == 1 && c.width == 0) {
      EXPECT_EQ(loaded.batches[0].count, 0);
      EXPECT_EQ(loaded.batches[0].flags, 0x1Fu);
    }
    // Only the case with the taller file info gives two batches. The second starts just past the
    // bitmap's last row, holds no rows and has the flags of a last batch.
    if (c.batches == 2) {
      EXPECT_EQ(loaded.batches[1].first, 64);
      EXPECT_EQ(loaded.batches[1].count, 0);
      EXPECT_EQ(loaded.batches[1].flags, 0x1Bu);
    }
  }
}

// ---- hostile input stays inside the buffers ----------------------------------------

TEST_F(TileLoad, MalformedDirectoriesAndFileInfo) {
  const Page wide = tiles::TextLike(128, 128, 14);
  const tiles::Saved saved = Save(wide);
  // 40 pixels fit in one 48-pixel tile, so the narrow page has a single column, while the wide one
  // has two and goes through the strip. The cases are spread over both paths.
  const Page narrow = tiles::TextLike(40, 100, 15);
  const tiles::Saved savedNarrow = Save(narrow, 48, 32);
  struct Case {
    const char *name;
    bool narrow;
    std::function<void(std::vector<uint32_t> &, std::vector<uint32_t> &, tiles::LoadSetup &)>
        change;
  };
  // Each case still expects QFX_OK. The flags passed below are null, so all tiles are read as
  // coded data, where missing or senseless bytes do not make the load fail as they do for a raw
  // tile.
  const Case cases[] = {
      {"offset past the end", false, [](auto &o, auto &, auto &) { o[1] = 0xFFFFFF00u; }},
      {"offset past the end, narrow", true, [](auto &o, auto &, auto &) { o[1] = 0x7FFFFFFFu; }},
      {"byte counts larger than the file", false,
       [](auto &, auto &c, auto &) { c.assign(c.size(), 0xFFFFFFFFu); }},
      {"offsets all zero", false, [](auto &o, auto &, auto &) { o.assign(o.size(), 0); }},
      {"base offset past the end", true,
       [](auto &, auto &, auto &s) { s.dataOffset = 0xFFFFFFF0u; }},
      {"file info narrower", false, [](auto &, auto &, auto &s) { s.infoWidth = 7; }},
      {"file info wider", false, [](auto &, auto &, auto &s) { s.infoWidth = 100000; }},
      {"file info negative width, narrow", true, [](auto &, auto &, auto &s) { s.infoWidth = -5; }},
      {"file info wider, narrow", true, [](auto &, auto &, auto &s) { s.infoWidth = 400; }},
      {"file info shorter", false, [](auto &, auto &, auto &s) { s.infoHeight = 3; }},
      {"bitmap taller than the tiles", false, [](auto &, auto &, auto &s) { s.height = 300; }},
      {"bitmap wider than the tiles", false, [](auto &, auto &, auto &s) { s.width = 700; }},
      {"bitmap narrower", false, [](auto &, auto &, auto &s) { s.width = 70; }},
      {"other format", false, [](auto &, auto &, auto &s) { s.format = QFX_FORMAT_G3_2D; }},
      {"reversed bits", true, [](auto &, auto &, auto &s) { s.paramFlags |= QFX_RAW_LSB_FIRST; }},
      {"banded, narrow", true, [](auto &, auto &, auto &s) { s.banded = true; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const tiles::Saved &base = c.narrow ? savedNarrow : saved;
    // The tables are copied because the cases share the same saved tiles and must not see each
    // other's changes.
    std::vector<uint32_t> offsets = base.offsets, counts = base.byteCounts;
    tiles::LoadSetup setup = c.narrow ? Setup(narrow, 48, 32) : Setup(wide);
    c.change(offsets, counts, setup);
    const tiles::Loaded loaded = tiles::LoadTiles(base.file, setup, offsets, counts, nullptr);
    EXPECT_EQ(loaded.result, QFX_OK);
    // No pixels are compared, since damaged input has no defined picture; what must hold is that
    // no row lands outside the bitmap.
    EXPECT_EQ(loaded.rowsOutside, 0);
  }
}

TEST_F(TileLoad, GarbageFlaggedRawOrCodedStaysInBounds) {
  const Page img = tiles::TextLike(100, 100, 16);
  // 24 x 40 tiles on a 100 x 100 page give 5 across and 3 down, with both the right and the bottom
  // tiles cut by the image edge.
  const tiles::Saved saved = Save(img, 24, 40);
  std::vector<uint8_t> flags(saved.flags.size());
  // Entries 0, 3, 6, 9 and 12 claim to be raw although all tiles were saved coded, so compressed
  // bytes are taken as pixels there.
  for (size_t i = 0; i < flags.size(); ++i)
    flags[i] = i % 3 == 0;
  for (int32_t format : {QFX_FORMAT_G4, QFX_FORMAT_G3_1D, QFX_FORMAT_G3_2D_ONCE}) {
    SCOPED_TRACE(format);
    const tiles::Loaded loaded = tiles::LoadTiles(saved.file, Setup(img, 24, 40, format),
                                                  saved.offsets, saved.byteCounts, flags.data());
    // Either result is acceptable: a tile read as raw may need more bytes than the file still has,
    // which is reported as short data.
    EXPECT_TRUE(loaded.result == QFX_OK || loaded.result == QFX_ERR_SHORT_DATA) << loaded.result;
    EXPECT_EQ(loaded.rowsOutside, 0);
  }
}

// The run buffer holds a worst-case row at the tile width, not only at the
// image width: a 199999-pixel tile of alternating pixels loaded into an
// 8-pixel bitmap.
TEST_F(TileLoad, RunBufferSizedForTheTileWidth) {
  const int32_t tw = 199999;
  Page img(tw, 1);
  // Black on even positions gives 199999 runs of one pixel. As a fax row starts with a white run,
  // an empty one comes first, which makes 200000 runs.
  for (int32_t x = 0; x < tw; x += 2)
    img.Set(x, 0, true);
  const tiles::Saved saved = Save(img, tw, 1);
  ASSERT_EQ(saved.result, QFX_OK);
  tiles::LoadSetup setup = Setup(img, tw, 1);
  // Only the bitmap shrinks to 8 pixels; the decoder still has to expand the whole tile row before
  // it can be cut.
  setup.width = 8;
  const tiles::Loaded loaded =
      tiles::LoadTiles(saved.file, setup, saved.offsets, saved.byteCounts, nullptr);
  ASSERT_EQ(loaded.result, QFX_OK);
  ASSERT_EQ(loaded.rowWidths.size(), 1u);
  EXPECT_EQ(loaded.rowWidths[0], 8);
  // The source is far wider than the result, so the comparison is limited to the 8 x 1 pixels that
  // were loaded.
  EXPECT_EQ(tiles::Differ(img, loaded.image, 8, 1), "");
}

// ---- failures and clean-up ----------------------------------------------------------

TEST_F(TileLoad, AllocationFailuresReleaseEverything) {
  // 64 pixels take one tile across and 128 take two, so both the direct path and the strip path
  // meet failing allocations.
  for (int32_t width : {64, 128}) {
    const Page img = tiles::TextLike(width, 100, 17);
    const tiles::Saved saved = Save(img);
    int failures = 0;
    // Each pass makes a later allocation fail. Once n is past the last allocation of a load, the
    // load succeeds and the loop ends.
    for (int64_t n = 1; n < 40; ++n) {
      QkrnuFailAllocAt(n);
      // Counted after the page and tiles exist, so that only blocks left behind by the load can
      // change the number.
      const size_t before = QkrnuLiveBlocks();
      const tiles::Loaded loaded =
          tiles::LoadTiles(saved.file, Setup(img), saved.offsets, saved.byteCounts, nullptr);
      // The fault is switched off before the checks and before the next pass sets its own.
      QkrnuResetFaults();
      EXPECT_EQ(QkrnuLiveBlocks(), before) << "n = " << n;
      if (loaded.result == QFX_OK) {
        EXPECT_EQ(tiles::Differ(img, loaded.image), "");
        break;
      }
      // The memory file of the harness may be what failed.
      if (loaded.result != -100000) {
        EXPECT_EQ(loaded.result, QFX_ERR_NO_MEMORY) << "n = " << n;
      }
      ++failures;
    }
    // Guards against a run in which no fault was ever hit, for then the first load would succeed
    // and nothing would have been tested.
    EXPECT_GE(failures, 3) << "width " << width;
  }
}

int32_t Throwing(uintptr_t, BitmapDesc *, const void *, uint32_t, int32_t, int32_t, uintptr_t) {
  // Stands for a host callback that fails; the exception must come back to the caller as an error
  // code and not pass through Q_LoadTiledFax.
  throw std::runtime_error("host failure");
}

TEST_F(TileLoad, InternalFailureGives149AfterCleanUp) {
  const Page img = tiles::TextLike(128, 64, 18);
  const tiles::Saved saved = Save(img);
  HostMemFile mem = nullptr;
  HostFile file = QFX_INVALID_FILE;
  std::vector<uint8_t> data = saved.file;
  ASSERT_EQ(HostMemFileOpen(&mem, &file, QFX_MEMFILE_READ, data.data(), uint32_t(data.size())), 1);
  std::vector<uint32_t> offsets = saved.offsets, counts = saved.byteCounts;
  TileDirectory dir{64, 64, offsets.data(), counts.data(), uint32_t(counts.size())};
  LoadRequest request{};
  RawFaxParams params{};
  params.format = QFX_FORMAT_G4;
  FileInfo info{};
  // Two tiles across use the strip, so the exception arrives while the strip and the decoder
  // buffers are in use and have to be released.
  info.width = 128;
  info.height = 64;
  BitmapDesc bitmap{};
  bitmap.width = 128;
  bitmap.height = 64;
  bitmap.palette = 1;
  EXPECT_EQ(Q_LoadTiledFax(&request, file, &params, &dir, &info, &bitmap, Throwing, 1, 0, nullptr),
            QFX_ERR_INTERNAL);
  // The test opened the memory file, so it closes it too, after a failed load as well.
  HostMemFileClose(mem, nullptr, nullptr);
}

} // namespace

// ---- the strip is bounded by the image ----------------------------------------------

// Tiles far taller than the image: the strip holds the image's rows only.
TEST_F(TileLoad, TilesTallerThanTheImageTakeMemoryForTheImageRows) {
  // 16 MiB. A strip of the declared tile height would be far larger: 65536 pixels are 8192 bytes a
  // row, and a million such rows come to about 8 GB.
  constexpr size_t kBound = size_t(16) << 20; // decoder and run buffers, and a small strip
  struct Case {
    const char *fixture; // a TIFF whose one tile is declared this way
    int32_t width, height;
    uint32_t tileWidth, tileHeight, offset, byteCount;
  };
  const Case cases[] = {
      {"tile_len_1e6.tif", 65536, 1, 65536, 1000000, 8, 11},
      {"tile_len_3e5_w2e5.tif", 199992, 1, 199992, 300000, 8, 11},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::vector<uint8_t> file =
        tiff_files::ReadFile(std::string(QFX_SOURCE_DIR) + "/tests/fixtures/" + c.fixture);
    for (bool banded : {false, true}) {
      // Filled in by hand because the input is a fixture file and there is no source page to take
      // the size from.
      tiles::LoadSetup setup;
      setup.width = c.width;
      setup.height = c.height;
      setup.tileWidth = c.tileWidth;
      setup.tileHeight = c.tileHeight;
      setup.banded = banded;
      const tiles::Loaded loaded =
          tiles::LoadTiles(file, setup, {c.offset}, {c.byteCount}, nullptr);
      EXPECT_EQ(loaded.result, QFX_OK);
      // A load that delivered nothing would also use little memory, so a batch must exist before
      // the peak means anything.
      ASSERT_FALSE(loaded.batches.empty());
      EXPECT_LT(loaded.peakLiveBytes, kBound);
    }
  }
  // Two tiles across, saved three rows high and declared a million rows high:
  // the strip holds three rows, and the pixels come back.
  const Page img = tiles::TextLike(128, 3, 21);
  const tiles::Saved saved = Save(img, 64, 3);
  ASSERT_EQ(saved.result, QFX_OK);
  // Each stream ends after its three saved rows, so decoding has to stop at the image height and
  // not wait for the million rows declared.
  const tiles::Loaded loaded = tiles::LoadTiles(saved.file, Setup(img, 64, 1000000), saved.offsets,
                                                saved.byteCounts, nullptr);
  EXPECT_EQ(loaded.result, QFX_OK);
  EXPECT_EQ(tiles::Differ(img, loaded.image), "");
  EXPECT_LT(loaded.peakLiveBytes, kBound);
}

// Layouts that cannot hold the image: a strip wider than a bitmap can be, and
// more tiles than the 32-bit tables can number.
TEST_F(TileLoad, LayoutThatCannotHoldTheImageIsRefused) {
  struct Case {
    const char *name;
    int32_t width, height;
    uint32_t tileWidth, tileHeight;
  };
  // The first width is one above 1 << 24. The second layout needs about 2^55 tiles of one pixel.
  // The third has 2^20 tiles across and 2^23 down, or 2^43, still far above 2^32 although the
  // tiles are 256 rows high.
  const Case cases[] = {
      {"strip wider than a bitmap", (1 << 24) + 1, 16, 199999, 16},
      {"more tiles than 32 bits number", 1 << 24, 0x7FFFFFFF, 1, 1},
      {"more tiles than 32 bits number, tall tiles", 1 << 20, 0x7FFFFFFF, 1, 256},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FileInfo info{};
    info.width = c.width;
    info.height = c.height;
    LoadRequest request{};
    RawFaxParams params{};
    params.format = QFX_FORMAT_G4;
    uint32_t offset = 0, count = 0;
    // A table shorter than the grid is tolerated by other tests here, so this single entry is not
    // what gets the call refused.
    TileDirectory dir{c.tileWidth, c.tileHeight, &offset, &count, 1};
    BitmapDesc bitmap{};
    bitmap.width = c.width;
    bitmap.height = c.height;
    bitmap.bitsPerPixel = 1;
    int calls = 0;
    // The lambda captures nothing so that it can serve as a plain callback; it reaches the counter
    // through the value argument, which carries the address of calls.
    const RowCallback callback = [](uintptr_t, BitmapDesc *, const void *, uint32_t, int32_t,
                                    int32_t, uintptr_t value) -> int32_t {
      ++*reinterpret_cast<int *>(value);
      return 1;
    };
    uint8_t byte = 0;
    HostMemFile mem = nullptr;
    HostFile file = QFX_INVALID_FILE;
    // The file is open and readable, so the refusal cannot be blamed on the handle.
    ASSERT_EQ(HostMemFileOpen(&mem, &file, QFX_MEMFILE_READ, &byte, 1), 1);
    EXPECT_EQ(Q_LoadTiledFax(&request, file, &params, &dir, &info, &bitmap, callback, 1,
                             reinterpret_cast<uintptr_t>(&calls), nullptr),
              QFX_ERR_ARGUMENT);
    HostMemFileClose(mem, nullptr, nullptr);
    // The refusal comes before any callback, including the call without rows that marks the end of
    // an image.
    EXPECT_EQ(calls, 0);
  }
}

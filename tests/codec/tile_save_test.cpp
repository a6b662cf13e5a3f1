// Q_SaveTiledFax: argument checks, callbacks, tables, raw fallback, padding,
// write failures and clean-up.
#include "support/leak_check.h"
#include "support/tile_harness.h"

#include <gtest/gtest.h>

#include <qffaxu/qkrnu_debug.h>

#include <functional>

namespace {

using pages::Page;

class TileSave : public frame::LeakCheckedTest {};

// Takes tile size and format from the save setup so that a round trip cannot disagree with itself.
// The bitmap size is passed separately because the padding test loads a 100 x 20 image back as a
// whole 112 x 32 tile.
tiles::LoadSetup LoadFor(const tiles::SaveSetup &s, int32_t w, int32_t h) {
  tiles::LoadSetup l;
  l.tileWidth = s.tileWidth;
  l.tileHeight = s.tileHeight;
  l.format = s.format;
  l.width = w;
  l.height = h;
  return l;
}

// ---- arguments and callbacks ----------------------------------------------------

TEST_F(TileSave, RefusesBadArgumentsWithoutCallingTheHost) {
  const Page img = tiles::TextLike(64, 64, 1);
  struct Case {
    const char *name;
    std::function<void(tiles::SaveSetup &)> change;
  };
  const Case cases[] = {
      {"bits per pixel 2", [](auto &s) { s.bitsPerPixel = 2; }},
      {"tile width 200000", [](auto &s) { s.tileWidth = 200000; }},
      {"tile width 0", [](auto &s) { s.tileWidth = 0; }},
      {"tile height 0", [](auto &s) { s.tileHeight = 0; }},
      {"raw flags without byte counts",
       [](auto &s) {
         s.rawFlags = true;
         s.byteCounts = false;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tiles::SaveSetup setup;
    // Each case alters a fresh default setup, so one bad value is tested at a time.
    c.change(setup);
    const tiles::Saved saved = tiles::SaveTiles(img, setup);
    EXPECT_EQ(saved.result, QFX_ERR_ARGUMENT);
    // These refusals come before begin-rows, so no end-rows call is owed. Refusals that depend on
    // the grid come later and do call end-rows, as the table and huge-image tests check.
    EXPECT_EQ(saved.beginCalls, 0);
    EXPECT_EQ(saved.endCalls, 0);
    EXPECT_TRUE(saved.file.empty());
  }
}

// Begin, End and Get do no work. They only fill the request's callback slots, so that the one part
// a case removes is the only reason for the refusal.
int32_t Begin(BitmapDesc *, BitmapDesc **, int32_t, uintptr_t *, uint8_t **, int32_t, uintptr_t,
              uintptr_t, RowFormat **) {
  return 1;
}
int32_t End(BitmapDesc *, BitmapDesc **, uintptr_t *, uint8_t **, RowFormat **) { return 1; }
int32_t Get(BitmapDesc *, BitmapDesc *, uint8_t *, int32_t, int32_t, uintptr_t, uintptr_t,
            uintptr_t, RowFormat *) {
  return 1;
}

TEST_F(TileSave, RefusesMissingRequestPartsAndRecords) {
  BitmapDesc bitmap{};
  bitmap.width = bitmap.height = 8;
  uint32_t offsets[1], counts[1];
  // One 8 x 8 tile covers the 8 x 8 bitmap, so a count of 1 fits the grid and cannot itself cause
  // the refusal. The two arrays can stay uninitialised because no case gets as far as using them.
  TileDirectory dir{8, 8, offsets, counts, 1};
  struct Case {
    const char *name;
    std::function<void(SaveRequest &, TileDirectory *&)> change;
  };
  const Case cases[] = {
      {"no bitmap", [](SaveRequest &r, TileDirectory *&) { r.bitmap = nullptr; }},
      {"no begin-rows", [](SaveRequest &r, TileDirectory *&) { r.beginRows = nullptr; }},
      {"no get-row", [](SaveRequest &r, TileDirectory *&) { r.getRow = nullptr; }},
      {"no end-rows", [](SaveRequest &r, TileDirectory *&) { r.endRows = nullptr; }},
      {"no directory", [](SaveRequest &, TileDirectory *&d) { d = nullptr; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SaveRequest request{};
    request.bitmap = &bitmap;
    request.beginRows = Begin;
    request.endRows = End;
    request.getRow = Get;
    // Set again for each case, since a case may null the pointer through the reference it
    // receives.
    TileDirectory *d = &dir;
    c.change(request, d);
    EXPECT_EQ(Q_SaveTiledFax(&request, QFX_INVALID_FILE, &bitmap, d, nullptr, 0, 1, QFX_FORMAT_G4,
                             0, 0, 0, nullptr, 0),
              QFX_ERR_ARGUMENT);
  }
  // The missing request has its own call because the cases receive the request by reference and
  // cannot make the pointer itself null.
  EXPECT_EQ(Q_SaveTiledFax(nullptr, QFX_INVALID_FILE, &bitmap, &dir, nullptr, 0, 1, QFX_FORMAT_G4,
                           0, 0, 0, nullptr, 0),
            QFX_ERR_ARGUMENT);
}

// The directory's tile count bounds what the saver writes into the caller's
// tables: tables shorter than the grid are refused before any tile is coded.
TEST_F(TileSave, TablesShorterThanTheGridAreRefused) {
  const Page img = tiles::TextLike(100, 100, 4); // 2 x 2 tiles of 64 x 64
  struct Case {
    const char *name;
    int64_t tileCount;
    bool offsets, byteCounts;
    int32_t result;
  };
  // The grid needs 4 entries. Either table alone is enough to make the count matter, so 3 is
  // refused with byte counts only, while 0 passes when both tables are absent.
  const Case cases[] = {
      {"one entry short", 3, true, true, QFX_ERR_ARGUMENT},
      {"no entries", 0, true, true, QFX_ERR_ARGUMENT},
      {"offsets only, short", 1, true, false, QFX_ERR_ARGUMENT},
      {"byte counts only, short", 3, false, true, QFX_ERR_ARGUMENT},
      {"exactly the grid", 4, true, true, QFX_OK},
      {"no tables: the count is not read", 0, false, false, QFX_OK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tiles::SaveSetup setup;
    setup.tileCount = c.tileCount;
    setup.offsets = c.offsets;
    setup.byteCounts = c.byteCounts;
    const tiles::Saved saved = tiles::SaveTiles(img, setup);
    EXPECT_EQ(saved.result, c.result);
    // Even the refused cases call end-rows once, so the tile count is judged after begin-rows has
    // run.
    EXPECT_EQ(saved.endCalls, 1);
    if (c.result != QFX_OK) {
      EXPECT_TRUE(saved.file.empty());
      // The fill value must survive in every entry: a refusal may not leave the tables partly
      // written.
      for (size_t i = 0; i < saved.offsets.size(); ++i) {
        EXPECT_EQ(saved.offsets[i], 0xDEADBEEFu) << i;
        EXPECT_EQ(saved.byteCounts[i], 0xDEADBEEFu) << i;
      }
    }
  }
}

TEST_F(TileSave, EndRowsOnceOnEveryPath) {
  const Page img = tiles::TextLike(100, 100, 2);
  struct Case {
    const char *name;
    std::function<void(tiles::SaveSetup &)> change;
    int32_t result;
  };
  // A callback's failing answer comes back unchanged as the result of the save, be it 0, a
  // negative number or the positive 5.
  const Case cases[] = {
      {"success", [](auto &) {}, QFX_OK},
      {"begin-rows answers 0", [](auto &s) { s.beginResult = 0; }, 0},
      {"begin-rows answers -40", [](auto &s) { s.beginResult = -40; }, -40},
      {"get-row refuses the first row",
       [](auto &s) {
         s.failGetRowAt = 0;
         s.getRowFailure = 0;
       },
       0},
      {"get-row refuses in the third tile",
       [](auto &s) {
         // Fetches count from 0. The first two tiles take 64 rows each, fetches 0 to 127, so fetch
         // 140 is the 13th row of the third tile.
         s.failGetRowAt = 140;
         s.getRowFailure = -71;
       },
       -71},
      {"get-row refuses during a raw rewrite",
       [](auto &s) {
         s.rawFlags = true;
         // Coding the first tile uses fetches 0 to 63. Its raw rewrite asks for the same rows
         // again from fetch 64 on, so fetch 70 falls inside the rewrite.
         s.failGetRowAt = 70;
         s.getRowFailure = 5;
       },
       5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tiles::SaveSetup setup;
    c.change(setup);
    // Noise is needed for the raw case, because text codes smaller than its raw rows and would not
    // trigger a rewrite. The conditional yields a temporary Page, which the const reference keeps
    // alive until the end of the pass.
    const Page &source = setup.rawFlags ? tiles::Noise(100, 100, 3) : img;
    const tiles::Saved saved = tiles::SaveTiles(source, setup);
    EXPECT_EQ(saved.result, c.result);
    EXPECT_EQ(saved.beginCalls, 1);
    // End-rows is called even when begin-rows itself failed, so a host's end-rows must cope with a
    // begin that did not succeed.
    EXPECT_EQ(saved.endCalls, 1);
  }
}

// ---- tables -------------------------------------------------------------------

TEST_F(TileSave, OffsetsFollowByteCountsAndGaps) {
  const Page img = tiles::TextLike(100, 100, 4);
  for (uint32_t gap : {0u, 16u}) {
    for (uint32_t start : {0u, 1000u}) {
      SCOPED_TRACE(testing::Message() << "gap " << gap << " start " << start);
      tiles::SaveSetup setup;
      setup.gap = gap;
      setup.start = start;
      const tiles::Saved saved = tiles::SaveTiles(img, setup);
      ASSERT_EQ(saved.result, QFX_OK);
      ASSERT_EQ(saved.offsets.size(), 4u);
      // The gap comes before each tile, the first included: start 1000 with gap 16 puts the first
      // tile at 1016.
      EXPECT_EQ(saved.offsets[0], start + gap);
      for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(saved.offsets[i], saved.offsets[i - 1] + saved.byteCounts[i - 1] + gap);
      // Offsets count from the beginning of the file, not from the start position, and no gap
      // follows the last tile.
      EXPECT_EQ(saved.file.size(), saved.offsets[3] + saved.byteCounts[3]);
      EXPECT_EQ(saved.byteCountOut, saved.byteCounts[3]);
      // Loading through the tables shows that they point at the real codes; the sums above would
      // also hold for tables that are consistent but wrong.
      const tiles::Loaded loaded = tiles::LoadTiles(saved.file, LoadFor(setup, 100, 100),
                                                    saved.offsets, saved.byteCounts, nullptr);
      ASSERT_EQ(loaded.result, QFX_OK);
      EXPECT_EQ(tiles::Differ(img, loaded.image), "");
    }
  }
}

TEST_F(TileSave, TablesAreOptional) {
  const Page img = tiles::TextLike(100, 100, 5);
  tiles::SaveSetup setup;
  // A gap that is not zero makes the comparisons below cover the space between tiles as well as
  // the codes.
  setup.gap = 3;
  const tiles::Saved both = tiles::SaveTiles(img, setup);
  ASSERT_EQ(both.result, QFX_OK);

  setup.offsets = setup.byteCounts = false;
  const tiles::Saved neither = tiles::SaveTiles(img, setup);
  ASSERT_EQ(neither.result, QFX_OK);
  EXPECT_EQ(neither.file, both.file);

  setup.offsets = true;
  const tiles::Saved offsetsOnly = tiles::SaveTiles(img, setup);
  ASSERT_EQ(offsetsOnly.result, QFX_OK);
  // Each offset depends on the size of the tile before it, so the saver has to keep track of sizes
  // even when the caller gives no byte-count table.
  EXPECT_EQ(offsetsOnly.offsets, both.offsets);
  // The directory's byte-count pointer must be null after the save, just as the caller left it.
  // The allocation test checks the same on the failing paths.
  EXPECT_TRUE(offsetsOnly.countSlotNullAfter);
  EXPECT_EQ(offsetsOnly.file, both.file);
}

// ---- raw fallback ---------------------------------------------------------------

TEST_F(TileSave, RawFallbackOnlyWithFlags) {
  // Left column noise (codes larger than raw rows), right column text.
  Page img = tiles::TextLike(128, 128, 6);
  // The noise fills x 0 to 63 over the full height, which is exactly tiles 0 and 2 of the 2 x 2
  // grid. Tiles 1 and 3 stay text.
  const Page noise = tiles::Noise(64, 128, 7);
  for (int32_t y = 0; y < 128; ++y)
    for (int32_t x = 0; x < 64; ++x)
      img.Set(x, y, noise.Black(x, y));
  // A 64 x 64 tile has 64 rows of 8 bytes, 512 bytes in all.
  const uint32_t rawBytes = 64 * 8;

  tiles::SaveSetup setup;
  // The save without flags proves the premise: the noise tiles do code to more than 512 bytes, and
  // they stay coded because no flag could tell a reader otherwise.
  const tiles::Saved coded = tiles::SaveTiles(img, setup);
  ASSERT_EQ(coded.result, QFX_OK);
  EXPECT_GT(coded.byteCounts[0], rawBytes);
  EXPECT_GT(coded.byteCounts[2], rawBytes);
  EXPECT_LT(coded.byteCounts[1], rawBytes);

  setup.rawFlags = true;
  const tiles::Saved raw = tiles::SaveTiles(img, setup);
  ASSERT_EQ(raw.result, QFX_OK);
  EXPECT_EQ(raw.flags, (std::vector<uint8_t>{1, 0, 1, 0}));
  EXPECT_EQ(raw.byteCounts[0], rawBytes);
  EXPECT_EQ(raw.byteCounts[2], rawBytes);
  EXPECT_EQ(raw.byteCounts[1], coded.byteCounts[1]);
  // The raw rows take the place of the longer codes, so the second tile starts at 512 and not
  // behind the space the codes had used.
  EXPECT_EQ(raw.offsets[1], rawBytes);
  // A raw tile is the rows as coded: 1 = black, first pixel first.
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t b = 0; b < 8; ++b)
      ASSERT_EQ(raw.file[size_t(y * 8 + b)], img.Row(y)[b]);

  // The flags must go to the loader too, as it has no other sign here of which tiles hold plain
  // rows.
  const tiles::Loaded loaded = tiles::LoadTiles(raw.file, LoadFor(setup, 128, 128), raw.offsets,
                                                raw.byteCounts, raw.flags.data());
  ASSERT_EQ(loaded.result, QFX_OK);
  EXPECT_EQ(tiles::Differ(img, loaded.image), "");
}

TEST_F(TileSave, ByteCountOutIsCodedSizeOfLastTileEvenAfterRawRewrite) {
  const Page img = tiles::Noise(128, 64, 8);
  tiles::SaveSetup setup;
  const tiles::Saved coded = tiles::SaveTiles(img, setup);
  ASSERT_EQ(coded.result, QFX_OK);
  setup.rawFlags = true;
  const tiles::Saved raw = tiles::SaveTiles(img, setup);
  ASSERT_EQ(raw.result, QFX_OK);
  ASSERT_EQ(raw.flags[1], 1);
  EXPECT_EQ(raw.byteCounts[1], 64u * 8);
  // After a raw rewrite the two sizes differ: the table holds the stored 512 bytes, while the byte
  // count out keeps the larger coded size. Use the table to find the end of the tile in the file.
  EXPECT_EQ(raw.byteCountOut, coded.byteCounts[1]);
  EXPECT_GT(raw.byteCountOut, 64u * 8);
}

// ---- slicing and padding -----------------------------------------------------------

TEST_F(TileSave, OrientationFourTakesRowsBottomUp) {
  const Page img = tiles::TextLike(40, 100, 9);
  tiles::SaveSetup setup;
  // A tile as wide as the image gives a single column, so each row is fetched once and the fetch
  // order is simply the row order. The two tiles take 64 and 36 rows, from row 99 down to row 0.
  setup.tileWidth = 40;
  setup.tileHeight = 64;
  setup.orientation = 4;
  const tiles::Saved saved = tiles::SaveTiles(img, setup);
  ASSERT_EQ(saved.result, QFX_OK);
  ASSERT_EQ(saved.rowsFetched.size(), 100u);
  EXPECT_EQ(saved.rowsFetched.front(), 99);
  EXPECT_EQ(saved.rowsFetched.back(), 0);
}

TEST_F(TileSave, EveryImageRowIsFetchedOncePerTileColumn) {
  const Page img = tiles::TextLike(100, 30, 10);
  tiles::SaveSetup setup;
  setup.tileWidth = 24; // 5 columns
  setup.tileHeight = 16;
  const tiles::Saved saved = tiles::SaveTiles(img, setup);
  ASSERT_EQ(saved.result, QFX_OK);
  // The lower tiles hold 14 image rows and 2 padding rows. Padding rows are not fetched, so the
  // total is 150 and not 5 x 32 = 160.
  EXPECT_EQ(saved.rowsFetched.size(), 5u * 30);
}

// What the coded tile holds right of the image and below it, loaded back
// through a bitmap as wide and as tall as the tile.
TEST_F(TileSave, PaddingRightOfAndBelowTheImage) {
  struct Case {
    const char *name;
    bool invert;
    // The image needs 13 bytes per row and the 112-pixel tile 14. With 13 the slice runs past the
    // host's row; with 16 it lies wholly inside.
    int32_t bytesPerLine;
    int8_t within; // pixels 100..103, inside the row's 13th byte: -1 = as the host sent them
    int8_t beyond; // pixels 104..111
    bool below;    // rows under the image
  };
  // Clearing comes before inversion, so padding the saver supplies is white in a plain save and
  // black in an inverted one.
  const Case cases[] = {
      // The slice reaches the end of the row's bytes: cleared right of the width.
      {"13 bytes per line", false, 13, 0, 0, false},
      {"13 bytes per line, inverted", true, 13, 1, 0, true},
      // The slice ends before the row's bytes end: the host's pixels are kept.
      {"16 bytes per line", false, 16, -1, -1, false},
      {"16 bytes per line, inverted", true, 16, -1, -1, true},
  };
  const uint8_t tail = 0xA5; // host bits right of the width
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Page img = tiles::TextLike(100, 20, 11);
    tiles::SaveSetup setup;
    setup.tileWidth = 112;
    setup.tileHeight = 32;
    setup.hostWhiteIsOne = c.invert;
    setup.bytesPerLine = c.bytesPerLine;
    setup.tailBits = tail;
    const tiles::Saved saved = tiles::SaveTiles(img, setup);
    ASSERT_EQ(saved.result, QFX_OK);
    const tiles::Loaded loaded = tiles::LoadTiles(saved.file, LoadFor(setup, 112, 32),
                                                  saved.offsets, saved.byteCounts, nullptr);
    ASSERT_EQ(loaded.result, QFX_OK);
    EXPECT_EQ(tiles::Differ(img, loaded.image, 100, 20), "");
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 100; x < 112; ++x) {
        const int8_t rule = x < 104 ? c.within : c.beyond;
        // Picks the tail bit for this column, first pixel in the highest bit. For 0xA5, x 100 to
        // 103 give 0, 1, 0, 1 and x 104 starts the next byte with 1.
        const bool want = rule < 0 ? ((tail >> (7 - x % 8)) & 1) : rule == 1;
        ASSERT_EQ(loaded.image.Black(x, y), want) << "x " << x << " y " << y;
      }
    for (int32_t y = 20; y < 32; ++y)
      for (int32_t x = 0; x < 112; ++x)
        ASSERT_EQ(loaded.image.Black(x, y), c.below) << y;
  }
}

// Rows exactly W / 8 bytes long and widths that are multiples of 8: nothing
// past the row buffer is touched (run under ASan).
TEST_F(TileSave, RowBufferOfExactlyTheRowBytes) {
  const Page img = tiles::TextLike(1728, 24, 12);
  // These widths give 1, 27 and 3 columns. In each the last column ends exactly at byte 216, where
  // a read one byte too far would leave the row.
  for (uint32_t tw : {1728u, 64u, 576u}) {
    SCOPED_TRACE(tw);
    tiles::SaveSetup setup;
    setup.tileWidth = tw;
    setup.tileHeight = 16;
    setup.bytesPerLine = 216;
    const tiles::Saved saved = tiles::SaveTiles(img, setup);
    ASSERT_EQ(saved.result, QFX_OK);
    const tiles::Loaded loaded = tiles::LoadTiles(saved.file, LoadFor(setup, 1728, 24),
                                                  saved.offsets, saved.byteCounts, nullptr);
    ASSERT_EQ(loaded.result, QFX_OK);
    EXPECT_EQ(tiles::Differ(img, loaded.image), "");
  }
}

// ---- image descriptions the grid cannot take -------------------------------------------

TEST_F(TileSave, HugeOrNegativeImagesAreRefusedAfterBeginRows) {
  struct Case {
    const char *name;
    int32_t width, height;
    uint32_t tw, th;
    int32_t result;
  };
  // The first case asks for 2147483647 x 8 tiles of one pixel, about 17 thousand million, which is
  // more than 32 bits can count.
  const Case cases[] = {
      {"more tiles than 32-bit tables hold", 0x7FFFFFFF, 8, 1, 1, QFX_ERR_ARGUMENT},
      {"negative width", -8, 8, 8, 8, QFX_ERR_ARGUMENT},
      {"negative height", 8, -1, 8, 8, QFX_ERR_ARGUMENT},
      {"empty image", 0, 0, 8, 8, QFX_OK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Page img(8, 8);
    img.width = c.width; // only the image description carries the size
    img.height = c.height;
    tiles::SaveSetup setup;
    setup.tileWidth = c.tw;
    setup.tileHeight = c.th;
    setup.bytesPerLine = 1;
    // Without tables the tile count is not read, so a refusal here must come from the image size
    // and not from a short table.
    setup.offsets = setup.byteCounts = false;
    const tiles::Saved saved = tiles::SaveTiles(img, setup);
    EXPECT_EQ(saved.result, c.result);
    EXPECT_EQ(saved.endCalls, 1);
    EXPECT_TRUE(saved.rowsFetched.empty());
    // Nothing was coded: a refused save leaves the byte count out alone.
    EXPECT_EQ(saved.byteCountOut, c.result == QFX_OK ? 0u : 0xDEADBEEFu);
  }
}

// ---- failures ------------------------------------------------------------------------

TEST_F(TileSave, ShortWritesGiveMinus5) {
  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw);
    const Page img = tiles::Noise(64, 64, 13);
    tiles::SaveSetup setup;
    setup.rawFlags = raw;
    setup.tileHeight = 16; // 4 tiles, raw ones written row by row
    // Every n must be a write the save really makes; otherwise the fault would not strike and the
    // save would succeed.
    for (int64_t n : {int64_t(1), int64_t(2), raw ? int64_t(5) : int64_t(4)}) {
      QkrnuShortWriteAt(n);
      const tiles::Saved saved = tiles::SaveTiles(img, setup);
      // Cleared at once so that the fault cannot reach the next save.
      QkrnuResetFaults();
      EXPECT_EQ(saved.result, QFX_ERR_SHORT_WRITE) << "write " << n;
      EXPECT_EQ(saved.endCalls, 1);
    }
  }
}

TEST_F(TileSave, AllocationFailures) {
  const Page img = tiles::TextLike(100, 100, 14);
  for (bool offsetsOnly : {false, true}) {
    tiles::SaveSetup setup;
    setup.byteCounts = !offsetsOnly;
    int failures = 0;
    // Fails the first allocation, then the second, and so on. Once n is larger than the number of
    // allocations made, the save succeeds and the loop ends.
    for (int64_t n = 1; n < 40; ++n) {
      QkrnuFailAllocAt(n);
      const size_t before = QkrnuLiveBlocks();
      const tiles::Saved saved = tiles::SaveTiles(img, setup);
      QkrnuResetFaults();
      // Every failing path must free what it had allocated before the failure.
      EXPECT_EQ(QkrnuLiveBlocks(), before) << "n = " << n;
      if (saved.result == QFX_OK)
        break;
      if (saved.result == -100000)
        continue; // the harness's memory file
      ++failures;
      EXPECT_TRUE(saved.result == QFX_ERR_NO_MEMORY || saved.result == QFX_ERR_SHORT_WRITE)
          << "n = " << n << " result " << saved.result;
      EXPECT_EQ(saved.endCalls, 1);
      EXPECT_FALSE(offsetsOnly && !saved.countSlotNullAfter);
    }
    // Guards against an empty pass, in which the first save succeeds and no failure is ever
    // tested.
    EXPECT_GE(failures, 3);
  }
}

} // namespace

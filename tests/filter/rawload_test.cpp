// Q_LoadRawFax in load and information mode, the raw probe of fltInfo and
// fltLoad for headered and headerless files.
#include "raw_load.h"
#include "support/g3_support.h"
#include "support/leak_check.h"
#include "support/pages.h"
#include "support/tiff_files.h"

#include <qffaxu/qffaxu.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace g3_support;
using bitstream::BitWriter;
using records::SplitRecords;
using namespace pages;
using namespace tiff_files;

namespace {

// Fixture for loads from files in a temporary directory. The directory is a member, so it goes
// away with the fixture, after TearDown has run.
class RawLoad : public frame::LeakCheckedTest {
protected:
  std::string Write(const std::string &name, const std::vector<uint8_t> &bytes) {
    const std::string path = dir_.Path(name);
    WriteFile(path, bytes);
    return path;
  }
  // Q_LoadRawFax over an open file of `bytes`.
  int32_t LoadOpen(const std::vector<uint8_t> &bytes, RawFaxParams *params, LoadRequest *owner,
                   BitmapDesc *bitmap, RowCallback callback, Collector *seen,
                   int32_t bitsPerPixel = 1, int64_t failAllocAt = 0) {
    const std::string path = Write("open.raw", bytes);
    const std::vector<QfxWChar> name = WideName(path);
    const HostFile f = HostOpen(name.data(), QFX_OPEN_READ_FLAGS, QFX_OPEN_READ_PERM);
    EXPECT_NE(f, QFX_INVALID_FILE);
    // Set after the name is built and the file opened, so that failAllocAt counts from the start
    // of the load and not from the preparations.
    QkrnuFailAllocAt(failAllocAt);
    // The 77 is an arbitrary mark that must come back as the first argument of the row callback.
    // CallbackResultEndsTheLoad checks it.
    const int32_t r = Q_LoadRawFax(owner, f, params, 77, bitmap, callback, bitsPerPixel,
                                   reinterpret_cast<uintptr_t>(seen));
    // The handle belongs to this helper, which closes it whatever the load returned.
    HostClose(f);
    return r;
  }
  TempDir dir_;
};

// Fields not set here stay zero, among them dataOffset and both resolutions, so the data start at
// byte 0 and a bitmap would keep its own resolution.
RawFaxParams G3Params(int width, int height, uint32_t flags = QFX_RAW_ORIENT_1) {
  RawFaxParams p{};
  p.format = QFX_FORMAT_G3_1D;
  p.width = width;
  p.height = height;
  p.flags = flags;
  return p;
}

// A Group 4 stream of a page, coded by libtiff.
std::vector<uint8_t> Group4Stream(const TempDir &dir, const Page &page) {
  const std::string pbm = dir.Path("g4.pbm"), plain = dir.Path("g4p.tif"), out = dir.Path("g4.tif");
  WritePbm(pbm, page);
  // With -miniswhite a 0 bit is white, the sense in which fax coding counts its runs.
  EXPECT_EQ(Run("pamtotiff -none -miniswhite " + pbm + " > " + plain), 0);
  // The huge rows-per-strip value puts the whole page in one strip. Group 4 starts again from a
  // white reference row in every strip, so several strips joined together would not decode as one
  // stream.
  EXPECT_EQ(Run("tiffcp -c g4 -r 100000 " + plain + " " + out), 0);
  return ReadTiff(out).Joined();
}

TEST_F(RawLoad, BandedBatchesCarryTheirFlags) {
  const Page page = MakePage(64, 250, PageKind::kNoise, 5);
  const std::string path = Write("banded.g3", EncodeOneDim(page, QFX_FORMAT_G3_1D));
  const FileLoad load = LoadRawFile(path, G3Params(64, 250), QFX_LOAD_BANDED);
  EXPECT_EQ(load.result, QFX_OK);
  ASSERT_EQ(load.seen.batches.size(), 3u);
  // 250 rows come as 100, 100 and 50. The flags share 0x13; 0x04 marks the first batch and 0x08
  // the last.
  const int32_t want[3][3] = {{0, 100, 0x17}, {100, 100, 0x13}, {200, 50, 0x1B}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(load.seen.batches[i].first, want[i][0]);
    EXPECT_EQ(load.seen.batches[i].count, want[i][1]);
    EXPECT_EQ(load.seen.batches[i].flags, uint32_t(want[i][2]));
  }
  // FirstDifferentRow gives -1 when the pages agree.
  EXPECT_EQ(FirstDifferentRow(page, load.seen.ToPage(64)), -1);
}

// Rows seen one batch at a time with the load warning as it stood after each,
// cleared for the next.
struct WarnedRows {
  // Must be the same request that is passed to the loader, because the callback reads and clears
  // its loadWarning.
  LoadRequest *owner = nullptr;
  Collector seen;
  std::vector<int32_t> warned; // the first row of each batch that came with the warning
};

int32_t CollectWarnedRows(uintptr_t arg, BitmapDesc *bitmap, const void *rows, uint32_t flags,
                          int32_t first, int32_t count, uintptr_t value) {
  auto *w = reinterpret_cast<WarnedRows *>(value);
  // A batch of zero rows has no first row to blame, so it is not recorded.
  if (count > 0 && w->owner->loadWarning != 0) {
    w->warned.push_back(first);
    // Without this the warning would stay set and mark every later batch as damaged too.
    w->owner->loadWarning = 0;
  }
  // The collector's answer is passed on, since the loader goes by the callback's result.
  return CollectRows(arg, bitmap, rows, flags, first, count, reinterpret_cast<uintptr_t>(&w->seen));
}

TEST_F(RawLoad, RowBatchesOfTheCallersSizeTellWhereTheDamageIs) {
  const Page page = MakePage(64, 30, PageKind::kNoise, 5);
  const std::string path = Write("rows.g3", EncodeOneDim(page, QFX_FORMAT_G3_1D));
  const std::vector<QfxWChar> name = WideName(path);
  struct Case {
    int32_t height, batch;
  };
  // The three cases are a batch size that does not divide the height, one batch for the whole
  // page, and single rows that run past the data.
  for (const Case c : {Case{30, 7}, Case{30, 30}, Case{45, 1}}) {
    SCOPED_TRACE(std::to_string(c.height) + " rows in batches of " + std::to_string(c.batch));
    // Opened anew for each case, so that no case starts at the file position the one before it
    // left behind.
    const HostFile f = HostOpen(name.data(), QFX_OPEN_READ_FLAGS, QFX_OPEN_READ_PERM);
    ASSERT_NE(f, QFX_INVALID_FILE);
    LoadRequest owner{};
    WarnedRows w;
    w.owner = &owner;
    RawFaxParams p = G3Params(64, c.height);
    EXPECT_EQ(Q_LoadRawFaxRows(&owner, f, &p, 0, nullptr, CollectWarnedRows, 1,
                               reinterpret_cast<uintptr_t>(&w), c.batch),
              QFX_OK);
    HostClose(f);
    ASSERT_EQ(w.seen.rows.size(), size_t(c.height));
    for (const Batch &b : w.seen.batches)
      EXPECT_LE(b.count, c.batch);
    // The division rounds up: 30 rows in batches of 7 give (30 + 6) / 7 = 5 batches, the last of 2
    // rows.
    EXPECT_EQ(w.seen.batches.size(), size_t((c.height + c.batch - 1) / c.batch));
    if (c.height == 30) {
      EXPECT_EQ(FirstDifferentRow(page, w.seen.ToPage(64)), -1);
    }
    // Rows past the data are blank, a single white run across the 64 pixels.
    for (int32_t y = 30; y < c.height; ++y)
      EXPECT_EQ(JoinedRuns(w.seen.rows[size_t(y)]), std::vector<uint32_t>{64}) << y;
    // The data end after row 29: each row asked for past it, and no other, warns.
    std::vector<int32_t> expected;
    for (int32_t y = 30; y < c.height; ++y)
      expected.push_back(y);
    // For height 30 the list is empty, so sound data must not warn. For height 45 it holds rows 30
    // to 44, and batches of one row make each first row the damaged row itself.
    EXPECT_EQ(w.warned, expected);
  }
  RawFaxParams p = G3Params(64, 30);
  LoadRequest owner{};
  // A batch size of 0 is refused here, and a missing owner in the next call. Neither call has a
  // valid file, so the arguments must be turned down without reading.
  EXPECT_EQ(Q_LoadRawFaxRows(&owner, QFX_INVALID_FILE, &p, 0, nullptr, CollectRows, 1, 0, 0),
            QFX_ERR_ARGUMENT);
  EXPECT_EQ(Q_LoadRawFaxRows(nullptr, QFX_INVALID_FILE, &p, 0, nullptr, CollectRows, 1, 0, 1),
            QFX_ERR_ARGUMENT);
}

TEST_F(RawLoad, UnbandedLoadTakesAsFewCallsAsTheBudgetAllows) {
  const Page page = MakePage(1728, 150, PageKind::kDocument, 6);
  const std::string path = Write("whole.g3", EncodeOneDim(page, QFX_FORMAT_G3_1D));
  const FileLoad load = LoadRawFile(path, G3Params(1728, 150));
  EXPECT_EQ(load.result, QFX_OK);
  ASSERT_EQ(load.seen.batches.size(), 1u);
  // A batch that is both first and last carries both marks: 0x13 with 0x04 and 0x08 is 0x1F.
  EXPECT_EQ(load.seen.batches[0].flags, 0x1Fu);
  EXPECT_EQ(FirstDifferentRow(page, load.seen.ToPage(1728)), -1);
}

TEST_F(RawLoad, ShortDataEndsWithBlankRowsAndTheWarning) {
  const Page page = MakePage(300, 30, PageKind::kNoise, 8);
  const std::string path = Write("short.g3", EncodeOneDim(page, QFX_FORMAT_G3_1D));
  // Asks for 500 rows of a stream that holds 30. The load still succeeds, and the missing 470 rows
  // come out white.
  const FileLoad load = LoadRawFile(path, G3Params(300, 500));
  EXPECT_EQ(load.result, QFX_OK);
  EXPECT_EQ(load.warning, QFX_WARN_DAMAGED);
  ASSERT_EQ(load.seen.rows.size(), 500u);
  for (size_t y = 30; y < 500; ++y)
    EXPECT_EQ(JoinedRuns(load.seen.rows[y]), std::vector<uint32_t>{300});
}

TEST_F(RawLoad, ZeroRowBatchEndsTheLoadWithTheWarning) {
  // Forty all-white Group 4 rows (V0 each), then an extension code that
  // stops decoding for good.
  BitWriter w;
  // V0 is the single bit 1. Against a white reference row it ends the row at once, so each bit is
  // one white row of 8 pixels.
  for (int y = 0; y < 40; ++y)
    w.Bits(1, 1);
  w.Bits(0b0000001000, 10);
  const std::string path = Write("stop.g4", w.Bytes());
  RawFaxParams p = G3Params(8, 100);
  p.format = QFX_FORMAT_G4;
  const FileLoad load = LoadRawFile(path, p);
  EXPECT_EQ(load.result, QFX_OK);
  EXPECT_EQ(load.warning, QFX_WARN_DAMAGED);
  // The 40 good rows come first. The stop is then reported as a batch of its own with no rows,
  // starting at row 40, instead of 60 blank rows.
  ASSERT_EQ(load.seen.batches.size(), 2u);
  EXPECT_EQ(load.seen.batches[0].count, 40);
  EXPECT_EQ(load.seen.batches[1].first, 40);
  EXPECT_EQ(load.seen.batches[1].count, 0);
  // The empty batch still carries the mark of the last batch, 0x08, so a callback that waits for
  // it to finish its work gets it.
  EXPECT_EQ(load.seen.batches[1].flags, 0x1Bu);
}

TEST_F(RawLoad, CallbackResultEndsTheLoad) {
  const Page page = MakePage(64, 250, PageKind::kNoise, 9);
  const std::vector<uint8_t> bytes = EncodeOneDim(page, QFX_FORMAT_G3_1D);
  // Zero, negative and positive answers must each come back unchanged as the result of the load.
  for (int32_t answer : {0, -5, 42}) {
    Collector seen;
    seen.answers = {answer};
    RawFaxParams p = G3Params(64, 250);
    LoadRequest owner{};
    // Banding splits the 250 rows into three batches, so there are two left to hold back after the
    // first answer.
    owner.loadFlags = QFX_LOAD_BANDED;
    EXPECT_EQ(LoadOpen(bytes, &p, &owner, nullptr, CollectRows, &seen), answer);
    EXPECT_EQ(seen.batches.size(), 1u);
    EXPECT_EQ(seen.args[0], 77u);
  }
}

TEST_F(RawLoad, TransformFlagDeliversTheTransformedBatch) {
  const Page page = MakePage(100, 20, PageKind::kNoise, 10);
  const std::vector<uint8_t> bytes = EncodeOneDim(page, QFX_FORMAT_G3_1D);
  Collector plain, turned;
  RawFaxParams p = G3Params(100, 20);
  LoadRequest owner{};
  ASSERT_EQ(LoadOpen(bytes, &p, &owner, nullptr, CollectRows, &plain), QFX_OK);
  // The rest of the parameters stay as they were, so any difference between the two loads comes
  // from the transform.
  p.flags |= QFX_RAW_TRANSFORM;
  ASSERT_EQ(LoadOpen(bytes, &p, &owner, nullptr, CollectRows, &turned), QFX_OK);
  // The reference kernel's transform turns a batch upside down; the 20 rows
  // come in one batch, so they arrive last row first.
  ASSERT_EQ(plain.batches.size(), 1u);
  ASSERT_EQ(turned.batches.size(), 1u);
  ASSERT_EQ(plain.rows.size(), 20u);
  const std::vector<std::vector<uint16_t>> upsideDown(plain.rows.rbegin(), plain.rows.rend());
  EXPECT_EQ(turned.rows, upsideDown);
  // A page that reads the same in both directions would pass the check above even if no transform
  // had run.
  EXPECT_NE(turned.rows, plain.rows) << "the transform should change this batch";
}

TEST_F(RawLoad, TransformAtTheWidestRowFits) {
  // One row of 199999 pixels alternating every pixel: a record of 200001 units.
  BitWriter w;
  w.Eol();
  // 199999 is the widest row the loader takes, and runs of one pixel give the most runs for that
  // width, so the record and the transform's output are at their largest.
  std::vector<uint32_t> runs(199999, 1);
  PutRow(w, runs);
  w.Eol();
  RawFaxParams p = G3Params(199999, 1, QFX_RAW_ORIENT_1 | QFX_RAW_TRANSFORM);
  LoadRequest owner{};
  Collector seen;
  ASSERT_EQ(LoadOpen(w.Bytes(), &p, &owner, nullptr, CollectRows, &seen), QFX_OK);
  ASSERT_EQ(seen.rows.size(), 1u);
  // One unit per run. The other two of the record's 200001 units are not part of the collected
  // row.
  EXPECT_EQ(seen.rows[0].size(), 199999u);
  EXPECT_EQ(RecordPixels(seen.rows[0]), 199999u);
}

// The one mapping from RawFaxParams flags to an orientation code, which the
// raw loader, the tiled loader and fltInfo's description of a headerless file
// all use: the first flag found in the order 1, 6, 3, 8, 5, 2, 7 decides, none
// gives 4; the palette, bit-order and transform flags do not count.
TEST(RawOrientation, TheFirstFlagInOrderDecides) {
  // Where several flags are set, the order decides and not the bit value: 0x30 holds the flags for
  // 6 (0x10) and 8 (0x20) and gives 6, while 0x600 holds those for 2 and 7 and gives 2.
  const struct {
    uint32_t flags;
    int32_t orientation;
  } cases[] = {{0x11, 1},  {0x30, 6},  {0x0, 4},   {0x4 | 0x8 | 0x40, 4},
               {0x80, 3},  {0x20, 8},  {0x120, 8}, {0x100, 5},
               {0x104, 5}, {0x200, 2}, {0x400, 7}, {0x780, 3},
               {0x600, 2}, {0x7F1, 1}};
  for (const auto &c : cases)
    EXPECT_EQ(qffaxu::RawOrientation(c.flags), c.orientation) << std::hex << c.flags;
}

TEST_F(RawLoad, BitmapGetsResolutionOrientationAndPalette) {
  struct Case {
    uint32_t flags;
    int32_t orientation;
    bool blackZero;
  };
  // A few flags: the bitmap takes the orientation the mapping above gives.
  const Case cases[] = {{0x11, 1, false}, {0x0, 4, false}, {0x104, 5, true}, {0x400, 7, false}};
  for (const Case &c : cases) {
    BitmapDesc bmp{};
    // Marker values that show which fields the loader writes: the resolutions must change below,
    // and paletteValue must still be 99.
    bmp.paletteValue = 99;
    bmp.xResolution = 1;
    bmp.yResolution = 2;
    RawFaxParams p = G3Params(8, 1, c.flags);
    p.xResolution = 204;
    p.yResolution = 196;
    LoadRequest owner{};
    Collector seen;
    // No callback: the bitmap is still prepared before the load fails.
    EXPECT_EQ(LoadOpen({}, &p, &owner, &bmp, nullptr, &seen), QFX_ERR_NO_CALLBACK);
    EXPECT_EQ(bmp.orientation, c.orientation) << std::hex << c.flags;
    EXPECT_EQ(bmp.xResolution, 204);
    EXPECT_EQ(bmp.yResolution, 196);
    EXPECT_EQ(bmp.paletteValue, 99u);
    const uint32_t white = 0x00FFFFFF, black = 0;
    // Flag 0x04 swaps the two entries. Without it 0 is white and 1 is black; in the 0x104 case 0
    // is black.
    EXPECT_EQ(bmp.paletteEntries[0], c.blackZero ? black : white) << std::hex << c.flags;
    EXPECT_EQ(bmp.paletteEntries[1], c.blackZero ? white : black) << std::hex << c.flags;
  }
  // One resolution of 0 leaves both as they were.
  BitmapDesc bmp{};
  bmp.xResolution = 1;
  bmp.yResolution = 2;
  RawFaxParams p = G3Params(8, 1);
  p.xResolution = 204;
  LoadRequest owner{};
  // yResolution is 0 here, so the X value of 204 must not be taken over on its own, which would
  // leave a mixed pair.
  EXPECT_EQ(LoadOpen({}, &p, &owner, &bmp, nullptr, nullptr), QFX_ERR_NO_CALLBACK);
  EXPECT_EQ(bmp.xResolution, 1);
  EXPECT_EQ(bmp.yResolution, 2);
}

TEST_F(RawLoad, RefusesBadArguments) {
  LoadRequest owner{};
  BitmapDesc bmp{};
  Collector seen;
  EXPECT_EQ(Q_LoadRawFax(&owner, QFX_INVALID_FILE, nullptr, 0, &bmp, CollectRows, 1, 0),
            QFX_ERR_ARGUMENT);
  // One pixel more than the widest row allowed, 199999.
  RawFaxParams wide = G3Params(200000, 10);
  EXPECT_EQ(LoadOpen({0, 1}, &wide, &owner, &bmp, CollectRows, &seen), QFX_ERR_WIDTH);
  RawFaxParams negative = G3Params(-1, 10);
  EXPECT_EQ(LoadOpen({0, 1}, &negative, &owner, &bmp, CollectRows, &seen), QFX_ERR_NEGATIVE_WIDTH);
  RawFaxParams fine = G3Params(8, 10);
  // The last argument asks for 8 bits per pixel, and the rows are delivered at 1 bit.
  EXPECT_EQ(LoadOpen({0, 1}, &fine, &owner, &bmp, CollectRows, &seen, 8), QFX_ERR_ARGUMENT);
  EXPECT_TRUE(seen.batches.empty());
  // Height 0 delivers nothing and succeeds.
  RawFaxParams none = G3Params(8, 0);
  // The callback is valid here, so an empty collector means that it was not called for a page
  // without rows.
  EXPECT_EQ(LoadOpen({0, 1}, &none, &owner, &bmp, CollectRows, &seen), QFX_OK);
  EXPECT_TRUE(seen.batches.empty());
}

TEST_F(RawLoad, AllocationFailuresReleaseEverything) {
  const Page page = MakePage(64, 20, PageKind::kNoise, 12);
  const std::vector<uint8_t> bytes = EncodeOneDim(page, QFX_FORMAT_G3_1D);
  // The record area and the decoder's block; with the transform, its
  // output area as well.  Every allocation fails in turn until the load goes
  // through.
  int failures[2] = {0, 0};
  for (const bool transform : {false, true}) {
    const uint32_t flags = QFX_RAW_ORIENT_1 | (transform ? QFX_RAW_TRANSFORM : 0u);
    // Fails the first allocation, then the second, and so on. The limit of 10 ends the loop even
    // if the load never succeeds.
    for (int64_t n = 1; n <= 10; ++n) {
      frame::FaultReset reset;
      RawFaxParams p = G3Params(64, 20, flags);
      LoadRequest owner{};
      Collector seen;
      const int32_t r = LoadOpen(bytes, &p, &owner, nullptr, CollectRows, &seen, 1, n);
      // The load now makes fewer than n allocations, so the failures counted so far are the number
      // it needs.
      if (r == QFX_OK) {
        EXPECT_EQ(seen.rows.size(), 20u);
        break;
      }
      ++failures[transform];
      EXPECT_EQ(r, QFX_ERR_NO_MEMORY) << n;
      // Memory must be obtained before the first batch goes out, so a failed load has delivered no
      // rows.
      EXPECT_TRUE(seen.batches.empty());
    }
  }
  EXPECT_GE(failures[0], 2);
  // The transform's output area is exactly one allocation more. This also fails if neither loop
  // reached a successful load, as both counts would then be 10.
  EXPECT_EQ(failures[1], failures[0] + 1);
}

// ---- information mode and the raw probe -----------------------------------------

TEST_F(RawLoad, ProbeNeedsAHundredRows) {
  // The closing end-of-line codes are no rows.
  for (int rows : {50, 99, 100}) {
    const Page page = MakePage(640, rows, PageKind::kNoise, 13);
    RawFaxParams p{};
    // With -1 in these fields the host describes nothing, so the probe has no description to fall
    // back on.
    p.format = p.width = p.height = -1;
    const int32_t r =
        LoadOpen(EncodeOneDim(page, QFX_FORMAT_G3_1D), &p, nullptr, nullptr, nullptr, nullptr);
    if (rows < 100) {
      EXPECT_EQ(r, QFX_NOT_RECOGNISED) << rows;
      EXPECT_EQ(p.width, -1) << "nothing accepted, nothing changed";
    } else {
      EXPECT_EQ(r, QFX_OK);
      EXPECT_EQ(p.height, 100);
      EXPECT_EQ(p.width, 640);
    }
  }
}

TEST_F(RawLoad, ProbeAcceptsWidthsUpTo199999) {
  for (int width : {199999, 200000}) {
    BitWriter w;
    // 101 rows are more than the hundred the probe asks for, so the width alone decides between
    // the two rounds.
    for (int y = 0; y < 101; ++y) {
      w.Eol();
      PutRow(w, {uint32_t(width)});
    }
    RawFaxParams p{};
    const int32_t r = LoadOpen(w.Bytes(), &p, nullptr, nullptr, nullptr, nullptr);
    if (width == 199999) {
      EXPECT_EQ(r, QFX_OK);
      EXPECT_EQ(p.width, 199999);
      EXPECT_EQ(p.format, QFX_FORMAT_G3_1D);
    } else {
      EXPECT_EQ(r, QFX_NOT_RECOGNISED) << "the loader could not load it";
    }
  }
}

TEST_F(RawLoad, ProbeFindsTheFirstEolAfterLeadingBytes) {
  const Page page = MakePage(200, 120, PageKind::kNoise, 14);
  // Bytes of 0xFF hold no zero bits in either bit order, so the first end-of-line code is the one
  // at byte 700.
  std::vector<uint8_t> bytes(700, 0xFF);
  const std::vector<uint8_t> g3 = EncodeOneDim(page, QFX_FORMAT_G3_1D);
  bytes.insert(bytes.end(), g3.begin(), g3.end());
  for (bool reversed : {false, true}) {
    RawFaxParams p{};
    p.reserved = 0xABCD;
    EXPECT_EQ(
        LoadOpen(reversed ? ReverseBits(bytes) : bytes, &p, nullptr, nullptr, nullptr, nullptr),
        QFX_OK);
    EXPECT_EQ(p.dataOffset, 700u);
    // 9 is orientation flag 1 together with 0x08, which marks the reversed bit order.
    EXPECT_EQ(p.flags, reversed ? 9u : 1u);
    EXPECT_EQ(p.format, QFX_FORMAT_G3_1D);
    EXPECT_EQ(p.width, 200);
    EXPECT_EQ(p.height, 120); // the closing codes are no rows
    EXPECT_EQ(p.bitsPerPixel, 1);
    // A bare Group 3 stream does not state its resolution, so the probe fills in 300 for both
    // directions.
    EXPECT_EQ(p.xResolution, 300);
    EXPECT_EQ(p.yResolution, 300);
    EXPECT_EQ(p.reserved, 0xABCDu);
  }
}

TEST_F(RawLoad, ProbeBeyondTheSearchWindowFindsNothing) {
  const Page page = MakePage(200, 120, PageKind::kNoise, 15);
  // Apart from the noise seed, the page is like the one in the test before and would be accepted.
  // The 2000 leading bytes, in place of 700, put its first code out of reach.
  std::vector<uint8_t> bytes(2000, 0xFF);
  const std::vector<uint8_t> g3 = EncodeOneDim(page, QFX_FORMAT_G3_1D);
  bytes.insert(bytes.end(), g3.begin(), g3.end());
  RawFaxParams p{};
  p.format = p.width = p.height = -1;
  EXPECT_EQ(LoadOpen(bytes, &p, nullptr, nullptr, nullptr, nullptr), QFX_NOT_RECOGNISED);
}

TEST_F(RawLoad, ProbeLeavesAHostDescriptionAlone) {
  // One byte: no candidate is ever tried.
  RawFaxParams host{};
  host.format = QFX_FORMAT_G4;
  host.width = 1728;
  host.height = 2200;
  host.dataOffset = 300;
  host.xResolution = 200;
  host.yResolution = 100;
  host.flags = 0x30;
  RawFaxParams p = host;
  // Nothing can be found in one byte, but the host's format, width and height describe a stream,
  // so the call succeeds on that description.
  EXPECT_EQ(LoadOpen({0x42}, &p, nullptr, nullptr, nullptr, nullptr), QFX_OK);
  EXPECT_EQ(std::memcmp(&p, &host, sizeof p), 0);
  RawFaxParams unknown{};
  unknown.format = unknown.width = unknown.height = -1;
  // The same byte without a description has nothing to report.
  EXPECT_EQ(LoadOpen({0x42}, &unknown, nullptr, nullptr, nullptr, nullptr), QFX_NOT_RECOGNISED);
}

// ---- fltInfo's raw probe and fltLoad ------------------------------------------------

TEST_F(RawLoad, FltInfoReportsAndFltLoadDecodesAHostDescribedGroup4Stream) {
  const Page page = MakePage(333, 77, PageKind::kDocument, 16);
  // The 300 leading bytes must be skipped by way of dataOffset; decoding from byte 0 would give a
  // different page.
  std::vector<uint8_t> bytes(300, 0xFF);
  const std::vector<uint8_t> g4 = Group4Stream(dir_, page);
  bytes.insert(bytes.end(), g4.begin(), g4.end());
  const std::string path = Write("described.g4", bytes);
  const std::vector<QfxWChar> name = WideName(path);

  FileInfo info{};
  BitmapDesc bmp{};
  bmp.bitsPerPixel = 1;
  Collector seen;
  LoadRequest load{};
  load.fileName = name.data();
  load.bitmap = &bmp;
  load.rowCallback = CollectRows;
  load.callbackValue = reinterpret_cast<uintptr_t>(&seen);
  load.fileInfo = &info;
  // Marks the description below as the host's own, which lets fltInfo report it when the probe
  // finds nothing.
  load.rawParamsGiven = 1;
  load.rawParams.format = QFX_FORMAT_G4;
  load.rawParams.width = 333;
  load.rawParams.height = 77;
  load.rawParams.dataOffset = 300;
  load.rawParams.xResolution = 200;
  load.rawParams.yResolution = 100;
  load.rawParams.flags = QFX_RAW_ORIENT_1;
  InfoRequest req{name.data(), &info, &load};
  ASSERT_EQ(fltInfo(&req), QFX_OK);
  EXPECT_EQ(info.format, QFX_FORMAT_G4);
  EXPECT_EQ(info.width, 333);
  EXPECT_EQ(info.height, 77);
  // 333 pixels need 42 bytes and are padded to 44.
  EXPECT_EQ(info.imageSize, 44u * 77);
  EXPECT_EQ(info.xResolution, 200);
  EXPECT_EQ(info.yResolution, 100);
  EXPECT_EQ(info.orientation, 1);
  const char16_t *expected = u"CCITT Group 4 Fax";
  // 18 units, so the terminator after the 17 characters is compared too.
  for (int i = 0; i < 18; ++i)
    EXPECT_EQ(info.formatName[i], QfxWChar(expected[i]));
  EXPECT_EQ(load.rawParams.dataOffset, 300u) << "the probe found nothing and changed nothing";

  // Loads with the request fltInfo has just used. This works because the probe left the raw
  // parameters alone.
  ASSERT_EQ(fltLoad(&load), QFX_OK);
  EXPECT_EQ(load.loadWarning, 0);
  EXPECT_EQ(FirstDifferentRow(page, seen.ToPage(333)), -1);
  EXPECT_EQ(bmp.xResolution, 200);
}

TEST_F(RawLoad, FltInfoReportsTheHostsParametersWhenEveryCandidateFails) {
  // 50 rows are a sound stream but fewer than the hundred the probe asks for, so it rejects what
  // it finds.
  const Page page = MakePage(640, 50, PageKind::kNoise, 17);
  const std::string path = Write("fifty.g3", EncodeOneDim(page, QFX_FORMAT_G3_1D));
  const std::vector<QfxWChar> name = WideName(path);
  FileInfo info{};
  LoadRequest load{};
  load.rawParamsGiven = 1;
  load.rawParams = G3Params(640, 50, QFX_RAW_ORIENT_1);
  load.rawParams.xResolution = 204;
  load.rawParams.yResolution = 196;
  // Copied before the call, so that the comparison below covers the whole structure and not just
  // the fields checked one by one.
  const RawFaxParams host = load.rawParams;
  InfoRequest req{name.data(), &info, &load};
  EXPECT_EQ(fltInfo(&req), QFX_OK);
  EXPECT_EQ(std::memcmp(&load.rawParams, &host, sizeof host), 0);
  EXPECT_EQ(info.format, QFX_FORMAT_G3_1D);
  EXPECT_EQ(info.width, 640);
  EXPECT_EQ(info.height, 50);
  EXPECT_EQ(info.xResolution, 204);
  // The host's description still loads the file.
  const FileLoad loaded = LoadRawFile(path, load.rawParams);
  EXPECT_EQ(loaded.result, QFX_OK);
  EXPECT_EQ(FirstDifferentRow(page, loaded.seen.ToPage(640)), -1);
}

TEST_F(RawLoad, FltInfoRefusesWhatItDoesNotReport) {
  // A format the probe does not report, described by the host.
  const std::string path = Write("tiny.raw", std::vector<uint8_t>(30, 0x42));
  const std::vector<QfxWChar> name = WideName(path);
  for (int32_t format : {int32_t(QFX_FORMAT_G3_ALIGNED), int32_t(QFX_FORMAT_G3_2D_ONCE), 5}) {
    FileInfo info{};
    LoadRequest load{};
    load.rawParamsGiven = 1;
    // Width and height are usable, so the format set on the next line is what gets the description
    // refused.
    load.rawParams = G3Params(1728, 100);
    load.rawParams.format = format;
    InfoRequest req{name.data(), &info, &load};
    EXPECT_EQ(fltInfo(&req), QFX_NOT_RECOGNISED) << format;
    EXPECT_EQ(info.infoFlags & QFX_INFO_FILLED, 0u);
  }
  // Without a load request nothing is described: not recognised.
  const Probe p = ProbeFile(Write("blank.raw", std::vector<uint8_t>(5000, 0)), false);
  // An end-of-line code ends in a 1 bit, and 5000 zero bytes have none, so no candidate comes up.
  EXPECT_EQ(p.result, QFX_NOT_RECOGNISED);
}

TEST_F(RawLoad, FltInfoProbeWithoutLoadRequestFillsTheFileInfo) {
  const Page page = MakePage(1728, 130, PageKind::kDocument, 18);
  // The second argument leaves out the load request, so the findings can come back through the
  // file info alone. The stream is bit-reversed, so the probe must also work out the bit order by
  // itself.
  const Probe p =
      ProbeFile(Write("doc.g3", ReverseBits(EncodeOneDim(page, QFX_FORMAT_G3_1D))), false);
  ASSERT_EQ(p.result, QFX_OK);
  EXPECT_EQ(p.info.format, QFX_FORMAT_G3_1D);
  EXPECT_EQ(p.info.width, 1728);
  EXPECT_EQ(p.info.height, 130);
  EXPECT_EQ(p.info.bitsPerPixel, 1);
  EXPECT_EQ(p.info.imageSize, 216u * 130);
  EXPECT_EQ(p.info.xResolution, 300);
  EXPECT_EQ(p.info.yResolution, 300);
  EXPECT_EQ(p.info.orientation, 1);
  // The host's probe flag stays set, and the filled flag is added to it.
  EXPECT_EQ(p.info.infoFlags, QFX_INFO_PROBE_RAW | QFX_INFO_FILLED);
  const char16_t *expected = u"CCITT Group 3 Fax";
  for (int i = 0; i < 18; ++i)
    EXPECT_EQ(p.info.formatName[i], QfxWChar(expected[i]));
}

// A headered fax file: 20-byte header, coded data from byte 512.
std::vector<uint8_t> Headered(uint8_t coding, uint8_t order, const std::vector<uint8_t> &data,
                              int width, int height) {
  // The zeros reach up to byte 512, where the data start. They also serve as the high bytes of the
  // two resolutions, since 196 and 204 fit in one byte.
  std::vector<uint8_t> f(512, 0);
  f[0] = f[1] = 0xDC;
  f[6] = uint8_t(height);
  f[7] = uint8_t(height >> 8);
  f[8] = uint8_t(width);
  f[9] = uint8_t(width >> 8);
  f[12] = coding;
  f[13] = order;
  f[16] = 196;
  f[18] = 204;
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

TEST_F(RawLoad, FltLoadDecodesHeaderedFiles) {
  const Page page = MakePage(1728, 40, PageKind::kDocument, 19);
  const std::vector<uint8_t> g3 = EncodeOneDim(page, QFX_FORMAT_G3_1D);
  struct Case {
    uint8_t coding, order;
    std::vector<uint8_t> data;
  };
  // Coding 2 is one-dimensional Group 3, while 3 and 0 both load as Group 4. Order 0 means
  // reversed bits, so those two cases carry reversed data.
  const Case cases[] = {{2, 1, g3},
                        {2, 0, ReverseBits(g3)},
                        {3, 1, Group4Stream(dir_, page)},
                        {0, 0, ReverseBits(Group4Stream(dir_, page))}};
  for (const Case &c : cases) {
    const std::string path = Write("headered.fax", Headered(c.coding, c.order, c.data, 1728, 40));
    const std::vector<QfxWChar> name = WideName(path);
    FileInfo info{};
    InfoRequest ireq{name.data(), &info, nullptr};
    // Must come before fltLoad: it sets info.format to the headered format, and the load request
    // below points at the same info.
    ASSERT_EQ(fltInfo(&ireq), QFX_OK);
    ASSERT_EQ(info.format, QFX_FORMAT_HEADERED);
    BitmapDesc bmp{};
    bmp.bitsPerPixel = 1;
    Collector seen;
    LoadRequest load{};
    load.fileName = name.data();
    load.bitmap = &bmp;
    load.rowCallback = CollectRows;
    load.callbackValue = reinterpret_cast<uintptr_t>(&seen);
    load.fileInfo = &info;
    ASSERT_EQ(fltLoad(&load), QFX_OK) << int(c.coding) << "/" << int(c.order);
    // fltLoad writes what it read from the header into the request's raw parameters, where the
    // host can see it.
    EXPECT_EQ(load.rawParams.format, c.coding == 2 ? QFX_FORMAT_G3_1D : QFX_FORMAT_G4);
    EXPECT_EQ(load.rawParams.dataOffset, 512u);
    EXPECT_EQ(load.rawParams.flags, c.order == 0 ? 9u : 1u);
    EXPECT_EQ(bmp.xResolution, 204);
    EXPECT_EQ(bmp.yResolution, 196);
    // The callback's first argument is the address of the file info, in place of the mark that
    // LoadOpen passes.
    EXPECT_EQ(seen.args[0], reinterpret_cast<uintptr_t>(&info));
    EXPECT_EQ(FirstDifferentRow(page, seen.ToPage(1728)), -1)
        << int(c.coding) << "/" << int(c.order);
  }
}

TEST_F(RawLoad, FltLoadRefusals) {
  EXPECT_EQ(fltLoad(nullptr), QFX_ERR_ARGUMENT);
  const std::vector<QfxWChar> missing = WideName(dir_.Path("does-not-exist"));
  LoadRequest load{};
  load.fileName = missing.data();
  EXPECT_EQ(fltLoad(&load), QFX_ERR_ARGUMENT) << "no bitmap: refused before opening";
  BitmapDesc bmp{};
  bmp.bitsPerPixel = 1;
  load.bitmap = &bmp;
  // The same missing file now gets as far as being opened, as the bitmap is no longer what stops
  // the call.
  EXPECT_EQ(fltLoad(&load), QFX_ERR_OPEN);
  // A headered FileInfo over a file too short for the coding bytes.
  FileInfo info{};
  info.format = QFX_FORMAT_HEADERED;
  load.fileInfo = &info;
  load.rowCallback = CollectRows;
  // The coding byte is at 12 and the bit order at 13: a file of 12 bytes has neither, and one of
  // 13 lacks the bit order.
  for (size_t size : {12u, 13u}) {
    const std::vector<QfxWChar> name = WideName(Write("cut.fax", std::vector<uint8_t>(size, 0xDC)));
    load.fileName = name.data();
    EXPECT_EQ(fltLoad(&load), QFX_ERR_SHORT_HEADER) << size;
  }
}

} // namespace

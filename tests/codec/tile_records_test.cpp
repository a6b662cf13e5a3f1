// The run-record cut and trim of tiled loading, and the tile grid.
#include "tiles.h"

#include "run_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

std::vector<uint8_t> Record(const std::vector<uint32_t> &runs) {
  std::vector<uint8_t> rec(4 + 2 * runs.size() + 2, 0xCC); // a guard unit after the runs
  qffaxu::SetRecordCount(rec.data(), uint32_t(runs.size()));
  for (size_t k = 0; k < runs.size(); ++k)
    qffaxu::WriteRun(rec.data(), uint32_t(k), runs[k]);
  return rec;
}

std::vector<uint32_t> Runs(const std::vector<uint8_t> &rec) {
  std::vector<uint32_t> runs;
  for (uint32_t k = 0; k < qffaxu::RecordCount(rec.data()); ++k)
    runs.push_back(qffaxu::ReadRun(rec.data(), k));
  return runs;
}

TEST(TileRecords, CutEndsTheRowAtTheWidth) {
  struct Case {
    std::vector<uint32_t> runs;
    uint32_t width;
    std::vector<uint32_t> want;
  };
  const Case cases[] = {
      {{3, 5, 2}, 10, {3, 5, 2}}, // ends exactly there
      {{3, 5, 2}, 6, {3, 3}},     // a longer run is shortened and becomes the last
      {{3, 5, 2}, 8, {3, 5}},     // a run reaching the width exactly becomes the last
      {{3, 5, 2}, 20, {3, 5, 2}}, // runs end before the width: unchanged
      {{0, 4, 4}, 2, {0, 2}},     // a row that starts black
      {{3, 5, 2}, 0, {}},         // width 0: no runs
      {{65534, 0, 4466}, 65534, {65534}},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> rec = Record(c.runs);
    const std::vector<uint8_t> before = rec;
    qffaxu::CutRunRecord(rec.data(), c.width);
    EXPECT_EQ(Runs(rec), c.want) << "width " << c.width;
    // Only the count word and the shortened run change; the rest stays in place.
    EXPECT_TRUE(std::equal(before.end() - 2, before.end(), rec.end() - 2));
  }
}

TEST(TileRecords, TrimTakesPixelsOffTheEnd) {
  struct Case {
    std::vector<uint32_t> runs;
    uint64_t excess;
    std::vector<uint32_t> want;
  };
  const Case cases[] = {
      {{3, 5, 2}, 2, {3, 5, 0}},
      {{3, 5, 2}, 4, {3, 3, 0}},
      {{3, 5, 0}, 1, {3, 4, 0}},
      {{3, 5, 2}, 100, {0, 0, 0}},
      {{3, 5, 2}, 0, {3, 5, 2}},
      {{0, 7}, 7, {0, 0}},
      {{}, 5, {}},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> rec = Record(c.runs);
    qffaxu::TrimRunRecord(rec.data(), c.excess);
    EXPECT_EQ(Runs(rec), c.want) << "excess " << c.excess; // the count never changes
  }
}

TEST(TileRecords, GridCountsInSixtyFourBits) {
  qffaxu::TileGrid g;
  ASSERT_TRUE(qffaxu::MakeTileGrid(100, 100, 64, 64, &g));
  EXPECT_EQ(g.across, 2u);
  EXPECT_EQ(g.down, 2u);
  EXPECT_EQ(g.rowBytes, 8u);
  EXPECT_EQ(g.Index(1, 1), 3u);
  EXPECT_EQ(g.RawTileBytes(), 512u);
  ASSERT_TRUE(qffaxu::MakeTileGrid(0x7FFFFFFF, 0x7FFFFFFF, 1, 1, &g));
  EXPECT_EQ(g.tiles, uint64_t(0x7FFFFFFF) * 0x7FFFFFFF);
  ASSERT_TRUE(qffaxu::MakeTileGrid(-5, 10, 13, 4, &g));
  EXPECT_EQ(g.across, 0u);
  EXPECT_EQ(g.rowBytes, 2u);
  EXPECT_FALSE(qffaxu::MakeTileGrid(10, 10, 0, 4, &g));
  EXPECT_FALSE(qffaxu::MakeTileGrid(10, 10, 4, 0, &g));
}

} // namespace

// Run records from change lists, and blank rows, through the decoders' sink.
#include "run_records.h"

#include <support/decode_streams.h>
#include <support/records.h>

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

using Runs = std::vector<uint16_t>;

struct EmitCase {
  const char *name;
  uint32_t width;
  std::vector<uint32_t> changes; // without the closing zeros
  Runs runs;
};

// A sink over an area for rows up to `width` pixels; `Records` reads back
// what it wrote.
struct SinkArea {
  std::vector<uint16_t> area;
  qffaxu::RecordSink sink;
  explicit SinkArea(uint32_t width)
      : area(qffaxu::RecordAreaUnits(width), 0xEEEE),
        sink(reinterpret_cast<uint8_t *>(area.data()), area.size()) {}
  std::vector<Runs> Records(int count) const { return records::SplitRecords(area.data(), count); }
};

// Each row's record, and a white row of 5 pixels after it, which shows that
// the record took exactly its runs' room.
TEST(DecodeRecords, ChangeListsBecomeRuns) {
  const std::vector<EmitCase> cases = {
      {"all white", 1728, {0}, {1728}},
      {"starts black", 8, {8, 5, 0}, {0, 3, 5}},
      {"wide white row", 70000, {0}, {65534, 0, 4466}},
      {"two full splits", 131068, {0}, {65534, 0, 65534}},
      {"one past two splits", 131069, {0}, {65534, 0, 65534, 0, 1}},
      {"run of 65535", 65535, {0}, {65534, 0, 1}},
      {"exactly 65534", 65534, {0}, {65534}},
      {"long black run in a wide row", 70000, {69999, 1, 0}, {1, 65534, 0, 4464, 1}},
      {"zero-length run inside", 10, {6, 6, 2, 0}, {4, 0, 4, 2}},
      {"rising entry ends the row", 10, {6, 8, 3, 0}, {4, 6}},
      {"change beyond the edge", 10, {6, 0xFFFFFFF6u, 0}, {4, 6}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> list = c.changes;
    list.insert(list.end(), {0, 0, 0});
    SinkArea out(c.width);
    out.sink.Emit(list.data(), c.width);
    std::vector<uint32_t> white = {0, 0, 0};
    out.sink.Emit(white.data(), 5);
    const auto recs = out.Records(2);
    EXPECT_EQ(recs[0], c.runs);
    EXPECT_EQ(recs[1], Runs{5});
  }
}

TEST(DecodeRecords, RisingListIsCutForTheNextRow) {
  std::vector<uint32_t> list = {6, 8, 3, 0, 7, 7};
  SinkArea out(10);
  out.sink.Emit(list.data(), 10);
  EXPECT_EQ(list, (std::vector<uint32_t>{6, 0, 0, 0, 7, 7}));
}

// However damaged the list, a record holds at most width + 1 runs that add up
// to the width.
TEST(DecodeRecords, DamagedListsStayWithinWidthPlusOneRuns) {
  for (uint32_t width : {1u, 4u, 9u, 65534u, 70000u, 140000u}) {
    SCOPED_TRACE(width);
    std::vector<uint32_t> repeated(width + 40, width); // every entry at the left edge
    repeated.insert(repeated.end(), {0, 0, 0});
    std::vector<uint32_t> wideRepeat(width + 40, width / 2 + 1);
    wideRepeat.insert(wideRepeat.end(), {0, 0, 0});
    for (auto *list : {&repeated, &wideRepeat}) {
      SinkArea out(width);
      out.sink.Emit(list->data(), width);
      std::vector<uint32_t> white = {0, 0, 0};
      out.sink.Emit(white.data(), 5);
      const auto recs = out.Records(2);
      ASSERT_LE(recs[0].size(), width + 1);
      EXPECT_EQ(std::accumulate(recs[0].begin(), recs[0].end(), uint64_t(0)), width);
      for (uint16_t r : recs[0])
        EXPECT_LE(r, qffaxu::kMaxRun);
      EXPECT_EQ(recs[1], Runs{5});
    }
  }
}

TEST(DecodeRecords, BlankRowsAndBackToBackRecords) {
  SinkArea out(70000);
  EXPECT_EQ(out.sink.BlankRows(1728, 2), 2);
  EXPECT_EQ(out.sink.BlankRows(70000, 1), 1);
  EXPECT_EQ(out.sink.BlankRows(65534, 1), 1);
  const auto recs = out.Records(4);
  EXPECT_EQ(recs[0], Runs{1728});
  EXPECT_EQ(recs[1], Runs{1728});
  EXPECT_EQ(recs[2], (Runs{65534, 0, 4466}));
  EXPECT_EQ(recs[3], Runs{65534});
  // Nothing past the last record: 2 x 3 + 5 + 3 units.
  EXPECT_EQ(out.area[14], 0xEEEE);
  EXPECT_NE(out.area[13], 0xEEEE);
}

// The sink's budget: 199998 units a call, and another row only while width +
// 3 units are left.  Blank rows of 1728 pixels take 3 units each; after 66089
// of them 1731 units are left, room for one more; after 66090, 1728 are left
// and the call ends there.  A row as wide as the budget still goes first.
TEST(DecodeRecords, TheSinkBeginsARowOnlyWhileItsRecordFits) {
  {
    std::vector<uint16_t> area(qffaxu::RecordAreaUnits(1728));
    qffaxu::RecordSink sink(reinterpret_cast<uint8_t *>(area.data()), area.size());
    EXPECT_EQ(sink.BlankRows(1728, 1000000), 66090);
    EXPECT_FALSE(sink.RoomForRow(1728));
    EXPECT_TRUE(sink.RoomForRow(1725)); // 1728 units left: exactly a row of 1725
    EXPECT_FALSE(sink.RoomForRow(1726));
  }
  {
    // Rows starting black with a change at every pixel: width + 1 runs,
    // width + 3 units each.
    const uint32_t width = 1000;
    std::vector<uint16_t> area(qffaxu::RecordAreaUnits(width));
    qffaxu::RecordSink sink(reinterpret_cast<uint8_t *>(area.data()), area.size());
    std::vector<uint32_t> list(width + 3, 0);
    int rows = 0;
    do {
      for (uint32_t i = 0; i <= width; ++i)
        list[i] = width - i;
      sink.Emit(list.data(), width);
      ++rows;
    } while (sink.RoomForRow(width));
    // 199998 / 1003 = 199 rows fit the budget whole; after them 401 units
    // are left, less than a row.
    EXPECT_EQ(rows, 199);
    const auto recs = records::SplitRecords(area.data(), rows);
    ASSERT_EQ(recs.size(), 199u);
    EXPECT_EQ(recs[198].size(), width + 1);
  }
  {
    // The widest rows: the first always goes, and leaves no room for more.
    std::vector<uint16_t> area(qffaxu::RecordAreaUnits(qffaxu::kMaxWidth));
    qffaxu::RecordSink sink(reinterpret_cast<uint8_t *>(area.data()), area.size());
    EXPECT_EQ(sink.BlankRows(qffaxu::kMaxWidth, 5), 1);
    EXPECT_EQ(records::SplitRecords(area.data(), 1)[0], (Runs{65534, 0, 65534, 0, 65534, 0, 3397}));
  }
}

} // namespace

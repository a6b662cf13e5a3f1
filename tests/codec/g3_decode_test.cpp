// DecodeGroup3Rows on hand-built streams: framing, resynchronisation, overrun
// rows, byte alignment, end of data and the output budget.
#include "support/g3_support.h"
#include "support/pages.h"
#include "support/tiff_files.h"

#include "decoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace g3_support;
using bitstream::BitWriter;
using namespace pages;
using namespace tiff_files;
using Runs = std::vector<uint32_t>;

namespace {

constexpr int kG3 = QFX_FORMAT_G3_1D;
constexpr int kG3Tag = QFX_FORMAT_G3_2D;
constexpr int kG3Aligned = QFX_FORMAT_G3_ALIGNED;

std::vector<Runs> Canonical(const std::vector<std::vector<uint16_t>> &records) {
  std::vector<Runs> rows;
  for (const auto &r : records)
    rows.push_back(JoinedRuns(r));
  return rows;
}

struct FramingCase {
  const char *name;
  int format;
  int width;
  std::function<void(BitWriter &)> build;
  int rowsWanted;
  std::vector<Runs> expected;
  uint32_t widthAfter;
  bool warned = false; // the load warning is set
};

class G3Framing : public ::testing::TestWithParam<FramingCase> {};

TEST_P(G3Framing, DecodesExpectedRows) {
  const FramingCase &c = GetParam();
  BitWriter w;
  c.build(w);
  G3Stream s(w.Bytes(), c.format, c.width);
  ASSERT_EQ(s.startResult, QFX_OK);
  const auto rows = Canonical(s.DecodeAll(c.rowsWanted));
  EXPECT_EQ(rows, c.expected);
  EXPECT_EQ(s.ctx.width, c.widthAfter);
  for (const auto &r : s.records)
    EXPECT_EQ(RecordPixels(r), s.ctx.width);
  EXPECT_EQ(s.owner.loadWarning == QFX_WARN_DAMAGED, c.warned);
}

const FramingCase kFramingCases[] = {
    {"LeadingEolWithFill",
     kG3,
     1728,
     [](BitWriter &w) {
       w.Eol(5);
       PutRow(w, {100, 1628});
       w.Eol();
     },
     1,
     {{100, 1628}},
     1728},
    {"SixEolsBetweenRowsGiveNoRows",
     kG3,
     1728,
     [](BitWriter &w) {
       w.Eol();
       PutRow(w, {10, 20, 1698});
       for (int k = 0; k < 6; ++k)
         w.Eol(k);
       PutRow(w, {0, 1728});
       w.Eol();
     },
     2,
     {{10, 20, 1698}, {0, 1728}},
     1728},
    {"EolAfterWhiteRunEndsRowBlack",
     kG3,
     1728,
     [](BitWriter &w) {
       w.Eol();
       w.White(100);
       w.Eol();
       PutRow(w, {1728});
       w.Eol();
     },
     2,
     {{100, 1628}, {1728}},
     1728,
     true},
    {"EolAfterBlackRunEndsRowWhite",
     kG3,
     1728,
     [](BitWriter &w) {
       w.Eol();
       w.White(100);
       w.Black(50);
       w.Eol(3);
       PutRow(w, {1728});
       w.Eol();
     },
     2,
     {{100, 50, 1578}, {1728}},
     1728,
     true},
    {"MakeUpThenEolRestartsRowAtFullWidth",
     kG3,
     1728,
     [](BitWriter &w) {
       w.Eol();
       w.Bits(0b11011, 5); // white make-up 64, no terminating code
       w.Eol();
       PutRow(w, {100, 1628});
       w.Eol();
     },
     1,
     {{100, 1628}},
     1728},
    {"WideningKeepsRunsAsDecoded",
     kG3,
     1725,
     [](BitWriter &w) {
       w.Eol();
       PutRow(w, {100, 1628}); // three pixels too many
       w.Eol();
       PutRow(w, {1000, 728});
       w.Eol();
     },
     2,
     {{100, 1628}, {1000, 728}},
     1728},
    {"OverrunPastMultipleOf8IsCut",
     kG3,
     1725,
     [](BitWriter &w) {
       w.Eol();
       PutRow(w, {100, 1637});
       w.Eol();
       PutRow(w, {1725});
       w.Eol();
     },
     2,
     {{100, 1625}, {1725}},
     1725,
     true},
    {"WidthMultipleOf8NeverGrows",
     kG3,
     1728,
     [](BitWriter &w) {
       w.Eol();
       PutRow(w, {1729});
       w.Eol();
       PutRow(w, {5, 1723});
       w.Eol();
     },
     2,
     {{1728}, {5, 1723}},
     1728,
     true},
    {"BlackZeroAfterCompleteRowIsTaken",
     kG3,
     1728,
     [](BitWriter &w) {
       w.Eol();
       w.White(1728);
       w.Black(0);
       w.Eol();
       PutRow(w, {3, 1725});
       w.Eol();
     },
     2,
     {{1728}, {3, 1725}},
     1728},
    {"Width70000SplitsLongRuns",
     kG3,
     70000,
     [](BitWriter &w) {
       w.Eol();
       PutRow(w, {70000});
       w.Eol();
       PutRow(w, {1, 69998, 1});
       w.Eol();
     },
     2,
     {{70000}, {1, 69998, 1}},
     70000},
    {"TaggedRowsReadTheTagBit",
     kG3Tag,
     1728,
     [](BitWriter &w) {
       for (int k = 0; k < 2; ++k) {
         w.Eol();
         w.Bits(1, 1);
         PutRow(w, {7, 1721});
       }
       w.Eol();
       w.Bits(1, 1);
     },
     2,
     {{7, 1721}, {7, 1721}},
     1728},
    // Aligned rows: a complete white row followed by bits that read as the
    // black code for 0 leaves them to the next row.
    {"AlignedLeavesBlackZeroToNextRow",
     kG3Aligned,
     40,
     [](BitWriter &w) {
       PutRow(w, {40}); // exactly eight bits
       PutRow(w, {13, 4, 7, 16});
       w.PadToByte();
     },
     2,
     {{40}, {13, 4, 7, 16}},
     40},
    {"AlignedSkipsPaddingWhateverItHolds",
     kG3Aligned,
     64,
     [](BitWriter &w) {
       PutRow(w, {3, 1, 60}); // 15 bits
       w.Bits(1, 1);          // padding that reads as a code if taken
       PutRow(w, {64});       // 13 bits
       w.Bits(7, 3);
     },
     2,
     {{3, 1, 60}, {64}},
     64},
    // The black code position after the white run holds eight zero bits: the
    // rest of the row is black, and the next row starts at the byte boundary
    // inside those zeros (its first code begins with five zeros).
    {"AlignedBlackWithoutCodeFillsRow",
     kG3Aligned,
     1728,
     [](BitWriter &w) {
       w.White(100); // 13 bits
       w.Zeros(3);
       PutRow(w, {22, 1706});
       w.PadToByte();
     },
     2,
     {{100, 1628}, {22, 1706}},
     1728,
     true},
    // Coders that write a run of 0 after a complete row (a white 0 after a
    // row that ends black, a black 0 after one that ends white): no damage.
    {"ZeroRunsAfterACompleteRow",
     kG3,
     1728,
     [](BitWriter &w) {
       w.Eol();
       PutRow(w, {100, 1628});
       w.White(0).Black(0).White(0);
       w.Eol();
       PutRow(w, {1728});
       w.Black(0);
       w.Eol();
       PutRow(w, {5, 1723});
       w.Eol();
     },
     3,
     {{100, 1628}, {1728}, {5, 1723}},
     1728},
    {"OtherCodesAfterACompleteRowAreDamage",
     kG3,
     1728,
     [](BitWriter &w) {
       w.Eol();
       PutRow(w, {100, 1628});
       w.White(3);
       w.Eol();
       PutRow(w, {1728});
       w.Eol();
     },
     2,
     {{100, 1628}, {1728}},
     1728,
     true},
    // Rows back to back, without end-of-line codes or alignment.
    {"PackedRowsBackToBack",
     QFX_FORMAT_G3_PACKED,
     30,
     [](BitWriter &w) {
       PutRow(w, {3, 4, 23});
       PutRow(w, {30});
       PutRow(w, {0, 30});
     },
     3,
     {{3, 4, 23}, {30}, {0, 30}},
     30},
    // Each row after its tag bit: 1 one-dimensional, 0 two-dimensional
    // (V0 V0 copies the row above), then the end-of-line codes that close
    // the page, each with its tag bit.
    {"TaggedRowsWithoutEol",
     QFX_FORMAT_G3_2D_TAGGED,
     30,
     [](BitWriter &w) {
       w.Bits(1, 1);
       PutRow(w, {3, 4, 23});
       w.Bits(0, 1).V(0).V(0).V(0);
       w.Bits(1, 1);
       PutRow(w, {30});
       for (int k = 0; k < 6; ++k)
         w.Eol().Bits(1, 1);
     },
     3,
     {{3, 4, 23}, {3, 4, 23}, {30}},
     30},
    {"AlignedTaggedRows",
     QFX_FORMAT_G3_2D_ALIGNED,
     30,
     [](BitWriter &w) {
       w.Bits(1, 1);
       PutRow(w, {3, 4, 23});
       w.PadToByte();
       w.Bits(0, 1).V(0).V(0).V(0);
       w.Bits(0b1010, 4); // padding that reads as codes if taken
       w.Bits(1, 1);
       PutRow(w, {30});
       w.PadToByte();
     },
     3,
     {{3, 4, 23}, {3, 4, 23}, {30}},
     30},
};

INSTANTIATE_TEST_SUITE_P(Streams, G3Framing, ::testing::ValuesIn(kFramingCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(G3Decode, AlignedRowsEndOnByteBoundaries) {
  const Page page = MakePage(203, 40, PageKind::kRuns, 7);
  for (bool ones : {false, true}) {
    const Page got = DecodePage(EncodeOneDim(page, kG3Aligned, ones), kG3Aligned, 203, 40);
    EXPECT_EQ(FirstDifferentRow(page, got), -1) << "padding with ones: " << ones;
  }
}

TEST(G3Decode, DamagedRowResynchronisesAtNextEol) {
  const Page page = MakePage(1728, 60, PageKind::kDocument, 3);
  BitWriter w;
  for (int y = 0; y < page.height; ++y) {
    w.Eol();
    const Runs runs = RowRuns(page, y);
    if (y == 20) {
      // The row breaks off in a burst of zero bits (a lost stretch of line).
      for (size_t i = 0; i < runs.size() / 2; ++i)
        (i % 2 ? w.Black(runs[i]) : w.White(runs[i]));
      w.Zeros(30);
      w.Bits(0b1011, 4);
      continue;
    }
    PutRow(w, runs);
  }
  G3Stream s(w.Bytes(), kG3, 1728);
  const Page got = PaintRecords(s.DecodeAll(60), 1728);
  ASSERT_EQ(got.height, 60);
  for (int y = 0; y < 60; ++y) {
    if (y == 20 || y == 21)
      continue; // the broken row and the scrap behind it
    EXPECT_EQ(RowRuns(got, y), RowRuns(page, y)) << "row " << y;
  }
}

TEST(G3Decode, EndOfDataMidRowGivesPartialRowThenBlankRows) {
  const Page page = MakePage(1728, 10, PageKind::kDocument, 11);
  BitWriter w;
  for (int y = 0; y < 4; ++y) {
    w.Eol();
    PutRow(w, RowRuns(page, y));
  }
  w.Eol();
  w.White(300);
  w.Black(20); // row 5 stops here
  G3Stream s(w.Bytes(), kG3, 1728);
  ASSERT_EQ(s.Decode(10), 5);
  EXPECT_EQ(s.ctx.state, qffaxu::kExhausted);
  EXPECT_EQ(s.owner.loadWarning, QFX_WARN_DAMAGED);           // the row is short
  EXPECT_EQ(JoinedRuns(s.records[4]), (Runs{300, 20, 1408})); // white to the edge
  for (int y = 0; y < 4; ++y)
    EXPECT_EQ(JoinedRuns(s.records[y]), RowRuns(page, y));
  ASSERT_EQ(s.Decode(10), 10);
  for (const auto &r : s.records)
    EXPECT_EQ(JoinedRuns(r), Runs{1728});
  EXPECT_EQ(s.owner.loadWarning, QFX_WARN_DAMAGED);
}

TEST(G3Decode, EndAfterCompleteRowGivesOneBlankRow) {
  for (bool trailingEol : {false, true}) {
    BitWriter w;
    w.Eol();
    PutRow(w, {64, 1664});
    if (trailingEol)
      w.Eol();
    w.PadToByte();
    G3Stream s(w.Bytes(), kG3, 1728);
    ASSERT_EQ(s.Decode(10), 2) << trailingEol;
    EXPECT_EQ(JoinedRuns(s.records[0]), (Runs{64, 1664}));
    EXPECT_EQ(JoinedRuns(s.records[1]), Runs{1728});
    EXPECT_EQ(s.ctx.state, qffaxu::kExhausted);
  }
}

TEST(G3Decode, RowsKeepToTheBudget) {
  // Every row alternates single pixels: 1728 runs, 1730 units per record.
  BitWriter w;
  const Runs runs(1728, 1);
  for (int y = 0; y < 200; ++y) {
    w.Eol();
    PutRow(w, runs);
  }
  G3Stream s(w.Bytes(), kG3, 1728);
  // A call goes on while more than width + 1 units of its 199998 remain:
  // 115 rows leave 199998 - 115 * 1730 = 1048.
  EXPECT_EQ(s.Decode(200), 115);
  EXPECT_EQ(s.units, 115u * 1730u);
  for (const auto &r : s.records)
    ASSERT_EQ(JoinedRuns(r), runs);
  EXPECT_EQ(s.Decode(85), 85);
  for (const auto &r : s.records)
    ASSERT_EQ(JoinedRuns(r), runs);
}

TEST(G3Decode, BlankRowsKeepToTheBudget) {
  // An empty input: every wanted row is blank, but a call stays in its area.
  G3Stream s({}, kG3, 1728);
  EXPECT_EQ(s.ctx.state, qffaxu::kExhausted);
  // Blank records of 3 units while more than width + 1 units remain:
  // 66090 rows leave 199998 - 66090 * 3 = 1728.
  EXPECT_EQ(s.Decode(70000), 66090);
  EXPECT_EQ(s.units, 66090u * 3u);
  EXPECT_EQ(s.owner.loadWarning, QFX_WARN_DAMAGED);
}

TEST(G3Decode, EndlessZeroRunsAreCappedAtTheList) {
  BitWriter w;
  w.Eol();
  w.White(5);
  for (int k = 0; k < 3000; ++k) {
    w.Black(0);
    w.White(0);
  }
  w.Black(1723);
  w.Eol();
  PutRow(w, {1728});
  w.Eol();
  G3Stream s(w.Bytes(), kG3, 1728);
  const auto rows = s.DecodeAll(1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_LE(rows[0].size(), 1728u + 1);
  EXPECT_EQ(RecordPixels(rows[0]), 1728u);
  EXPECT_EQ(s.owner.loadWarning, QFX_WARN_DAMAGED);
  EXPECT_EQ(s.ctx.state, qffaxu::kDecoding);
}

TEST(G3Decode, OwnPagesRoundTripInEveryOneDimensionalFormat) {
  struct Case {
    int width;
    PageKind kind;
  };
  for (const Case c : {Case{1728, PageKind::kDocument}, Case{1, PageKind::kNoise},
                       Case{333, PageKind::kNoise}, Case{2560 * 2 + 77, PageKind::kRuns}}) {
    const Page page = MakePage(c.width, 37, c.kind, uint32_t(c.width));
    for (int format : {kG3, kG3Tag, kG3Aligned}) {
      const Page got = DecodePage(EncodeOneDim(page, format), format, c.width, 37);
      EXPECT_EQ(FirstDifferentRow(page, got), -1) << "width " << c.width << " format " << format;
    }
  }
}

} // namespace

namespace {

// EOL and tag bit, as formats 67 and 117 frame their rows.
void TaggedEol(BitWriter &w, bool oneDim) {
  w.Eol();
  w.Bits(oneDim ? 1 : 0, 1);
}

TEST(G3Decode, TwoDimensionalRowOfFormat67IsHandedOverAlone) {
  BitWriter w;
  for (int k = 0; k < 3; ++k) {
    TaggedEol(w, true);
    PutRow(w, {7, 1721});
    TaggedEol(w, false);
    w.Bits(0b11, 2); // V0 V0: the row above again
  }
  TaggedEol(w, true);
  G3Stream s(w.Bytes(), kG3Tag, 1728);
  ASSERT_EQ(s.Decode(10), 2);
  EXPECT_EQ(Canonical(s.records), (std::vector<Runs>{{7, 1721}, {7, 1721}}));
  EXPECT_TRUE(s.ctx.nextRowOneDim);
  EXPECT_EQ(s.Decode(10), 2);
  EXPECT_EQ(s.Decode(10), 2);
}

TEST(G3Decode, Format117HandsEveryRemainingRowOver) {
  BitWriter w;
  TaggedEol(w, true);
  PutRow(w, {7, 1721});
  TaggedEol(w, false);
  for (int k = 0; k < 5; ++k)
    w.Bits(0b11, 2);
  G3Stream s(w.Bytes(), QFX_FORMAT_G3_2D_ONCE, 1728);
  ASSERT_EQ(s.Decode(6), 6);
  for (const auto &r : s.records)
    EXPECT_EQ(JoinedRuns(r), (Runs{7, 1721}));
}

TEST(G3Decode, Format117KeepsOneCallInsideTheArea) {
  // A first row alternating at every pixel, then two-dimensional copies of
  // it: every record takes 1730 units, the 1-D one included.
  BitWriter w;
  TaggedEol(w, true);
  PutRow(w, Runs(1728, 1));
  TaggedEol(w, false);
  for (int k = 0; k < 150; ++k)
    for (int c = 0; c < 1728; ++c)
      w.Bits(1, 1);
  G3Stream s(w.Bytes(), QFX_FORMAT_G3_2D_ONCE, 1728);
  const int got = s.Decode(150);
  EXPECT_GT(got, 100);
  EXPECT_LT(got, 150);
  EXPECT_LE(s.units, 200000u) << "records of one call overran the caller's area";
  for (const auto &r : s.records)
    EXPECT_EQ(r.size(), 1728u);
}

} // namespace

namespace {

TEST(G3Decode, LongStreamsCrossInputRefills) {
  // Several input portions, refilled inside rows, in both bit orders.
  const Page page = MakePage(1728, 1000, PageKind::kNoise, 21);
  for (int format : {kG3, kG3Aligned}) {
    const std::vector<uint8_t> bytes = EncodeOneDim(page, format);
    ASSERT_GT(bytes.size(), 2 * 200000u);
    for (bool reversed : {false, true}) {
      const Page got =
          DecodePage(reversed ? ReverseBits(bytes) : bytes, format, 1728, 1000, reversed);
      EXPECT_EQ(FirstDifferentRow(page, got), -1) << format << (reversed ? " reversed" : "");
    }
  }
}

TEST(G3Decode, LongStretchesOfWhiteRows) {
  // White rows in stretches of every length up to 100, between noise rows,
  // whole and in calls of 97 rows that end inside the stretches, the calls
  // through input portions of a banded load (1-bit padding of aligned rows
  // included).
  const Page noise = MakePage(1728, 64, PageKind::kNoise, 23);
  Page page(1728, 97 * 60);
  for (int y = 0, stretch = 0; y < page.height; ++y) {
    if (stretch-- > 0)
      continue;
    stretch = int(uint32_t(y) * 2654435761u >> 23) % 101;
    std::copy_n(noise.Row(y % 64), page.Stride(), page.Row(y));
  }
  for (int format : {kG3, kG3Aligned}) {
    const std::vector<uint8_t> bytes = EncodeOneDim(page, format, format == kG3Aligned);
    ASSERT_GT(bytes.size(), 20 * qffaxu::kBandedPortion);
    EXPECT_EQ(FirstDifferentRow(page, DecodePage(bytes, format, 1728, page.height)), -1) << format;
    G3Stream s(bytes, format, 1728, false, true);
    std::vector<std::vector<uint16_t>> rows;
    while (rows.size() < size_t(page.height)) {
      ASSERT_EQ(s.Decode(97), 97) << rows.size();
      rows.insert(rows.end(), s.records.begin(), s.records.end());
    }
    EXPECT_EQ(FirstDifferentRow(page, PaintRecords(rows, 1728)), -1) << format;
    EXPECT_EQ(s.owner.loadWarning, 0);
  }
}

} // namespace

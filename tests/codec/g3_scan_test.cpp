// ScanRawWidth: the page width and the rows that span it in hand-built
// streams, and the bounds that make a stream unacceptable.
#include "support/g3_support.h"
#include "support/pages.h"

#include "decoders.h"
#include "raw_load.h"

#include <gtest/gtest.h>

#include <functional>

using namespace g3_support;
using bitstream::BitWriter;
using namespace pages;

namespace {

struct ScanCase {
  const char *name;
  int format;
  std::function<void(BitWriter &)> build;
  uint32_t width;
  uint32_t codedRows; // one-dimensional rows with changes
};

class G3Scan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(G3Scan, FindsTheWidthMostRowsSpan) {
  const ScanCase &c = GetParam();
  BitWriter w;
  c.build(w);
  G3Stream s(w.Bytes(), c.format, 0);
  const qffaxu::RawScanStats seen = qffaxu::ScanRawWidth(&s.ctx);
  EXPECT_EQ(seen.width, c.width);
  EXPECT_EQ(seen.codedRows, c.codedRows);
}

void TaggedEol(BitWriter &w, bool oneDim) {
  w.Eol();
  w.Bits(oneDim ? 1 : 0, 1);
}

const ScanCase kScanCases[] = {
    {"OneRowThenEndOfData", QFX_FORMAT_G3_1D,
     [](BitWriter &w) {
       w.Eol();
       PutRow(w, {1728});
       w.Eol();
     },
     1728, 1},
    {"EolsOnly", QFX_FORMAT_G3_1D,
     [](BitWriter &w) {
       for (int k = 0; k < 6; ++k)
         w.Eol();
     },
     0, 0},
    // A tie goes to the wider width.
    {"WidestRowWins", QFX_FORMAT_G3_1D,
     [](BitWriter &w) {
       for (uint32_t width : {100u, 2000u, 300u}) {
         w.Eol();
         PutRow(w, {width - 1, 1});
       }
     },
     2000, 3},
    {"RowPast200000Rejects", QFX_FORMAT_G3_1D,
     [](BitWriter &w) {
       w.Eol();
       PutRow(w, {150000, 50001});
       w.Eol();
     },
     0, 0},
    {"TagBitsAndTwoDimensionalRows", QFX_FORMAT_G3_2D,
     [](BitWriter &w) {
       TaggedEol(w, true);
       PutRow(w, {10, 20, 1698});
       for (int k = 0; k < 3; ++k) {
         TaggedEol(w, false);
         w.Bits(0b111, 3); // V0 three times: the row above again
       }
       TaggedEol(w, true);
       PutRow(w, {1728});
     },
     1728, 2},
    // Runs of length 0 after one end-of-line code would outgrow any list.
    {"EndlessZeroRunsReject", QFX_FORMAT_G3_1D,
     [](BitWriter &w) {
       w.Eol();
       w.White(5);
       for (int k = 0; k < 110000; ++k) {
         w.Black(0);
         w.White(0);
       }
       w.Eol();
     },
     0, 0},
    // One row a pixel too wide does not make the page wider.
    {"MostRowsAgreeOnTheWidth", QFX_FORMAT_G3_1D,
     [](BitWriter &w) {
       for (int y = 0; y < 151; ++y) {
         w.Eol();
         PutRow(w, {100, 50, y == 75 ? 1579u : 1578u});
       }
     },
     1728, 151},
    // A damaged stretch (eight to ten 0 bits inside a row) runs to the next
    // end-of-line code: the row it breaks is one row, not two.
    {"DamageInsideARowStaysInIt", QFX_FORMAT_G3_1D,
     [](BitWriter &w) {
       for (int y = 0; y < 5; ++y) {
         w.Eol();
         if (y == 2) {
           w.White(100);
           w.Zeros(9);
           w.Bits(1, 1);
           w.Black(20);
           w.White(8);
           continue;
         }
         PutRow(w, {100, 20, 1608});
       }
     },
     1728, 5},
    // Runs that reach exactly 65535 pixels close the row there, with no
    // end-of-line code; the next codes start the next row.
    {"RowsClosedAt65535Pixels", QFX_FORMAT_G3_1D,
     [](BitWriter &w) {
       w.Eol();
       w.White(65535);
       w.White(65000);
       w.Black(535);
       w.Eol();
     },
     65535, 2},
};

INSTANTIATE_TEST_SUITE_P(Streams, G3Scan, ::testing::ValuesIn(kScanCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(G3ScanState, ExhaustedContextScansNothing) {
  G3Stream s({}, QFX_FORMAT_G3_1D, 0);
  ASSERT_EQ(s.ctx.state, qffaxu::kExhausted);
  const qffaxu::RawScanStats seen = qffaxu::ScanRawWidth(&s.ctx);
  EXPECT_EQ(seen.width, 0u);
  EXPECT_EQ(seen.codedRows, 0u);
}

TEST(G3ScanState, TwoDimensionalRowsAreSkippedToTheirEndOfLineCode) {
  // Each two-dimensional row repeats a row with four changes; read as one-
  // dimensional codes, its bits would make rows of other widths.
  BitWriter w;
  for (int y = 0; y < 60; ++y) {
    TaggedEol(w, true);
    PutRow(w, {100, 200, 300, 400, 728});
    TaggedEol(w, false);
    w.Bits(0b11111, 5);
  }
  G3Stream s(w.Bytes(), QFX_FORMAT_G3_2D, 0);
  const qffaxu::RawScanStats seen = qffaxu::ScanRawWidth(&s.ctx);
  EXPECT_EQ(seen.width, 1728u);
  EXPECT_EQ(seen.codedRows, 60u);
  EXPECT_EQ(seen.fullRows, 60u);
}

} // namespace

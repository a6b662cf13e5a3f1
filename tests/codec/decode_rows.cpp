// The two-dimensional decoder on small hand-built streams: every mode, the
// row-end rules, control codes, uncompressed mode and the calls' frame.
#include "decoders.h"

#include "support/bitstream.h"
#include <support/decode_streams.h>
#include <support/encode_support.h>
#include <support/leak_check.h>

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <vector>

namespace {

using bitstream::BitWriter;
using decode_support::DecodeHarness;
using encode_support::DecodeRaw;
using encode_support::EncodeImage;
using encode_support::PixelDifference;
using pages::Page;
using Runs = std::vector<uint16_t>;
using qffaxu::kDecoding;
using qffaxu::kExhausted;
using qffaxu::kStopped;

struct RowCase {
  const char *name;
  int32_t format;
  uint32_t width;
  std::function<void(BitWriter &)> build;
  int32_t rowsWanted;
  std::vector<Runs> rows; // records of the single call, in order
  int32_t state;          // afterwards
  bool warned;            // load warning -62 written
};

std::vector<RowCase> Cases() {
  const int32_t g4 = QFX_FORMAT_G4, g3 = QFX_FORMAT_G3_2D;
  return {
      {"single V0 on the all-white reference",
       g4,
       16,
       [](BitWriter &w) { w.V(0); },
       1,
       {{16}},
       kDecoding,
       false},
      {"VL1 at the edge, then VL1 starts the next row",
       g4,
       16,
       [](BitWriter &w) { w.V(-1).V(-1).V(0); },
       2,
       {{15, 1}, {14, 2}},
       kDecoding,
       false},
      {"VL1 then VL3 also ends the row",
       g4,
       16,
       [](BitWriter &w) { w.V(-1).V(-3).V(0).V(0); },
       2,
       {{15, 1}, {12, 4}},
       kDecoding,
       false},
      {"VL2 then VL1 does not end the row",
       g4,
       16,
       [](BitWriter &w) { w.V(-2).V(-1).V(0); },
       1,
       {{14, 1, 1}},
       kDecoding,
       false},
      {"VL1 then V0", g4, 16, [](BitWriter &w) { w.V(-1).V(0); }, 1, {{15, 1}}, kDecoding, false},
      {"VR3 with b1 two pixels from the edge",
       g4,
       16,
       [](BitWriter &w) { w.Horizontal(10, 4).V(0).V(0).V(3); },
       2,
       {{10, 4, 2}, {10, 6}},
       kDecoding,
       true},
      {"VR1, VR2 and V0 against a reference",
       g4,
       16,
       [](BitWriter &w) { w.Horizontal(4, 4).Horizontal(4, 4).V(1).V(2).V(0).V(0); },
       2,
       {{4, 4, 4, 4}, {5, 5, 2, 4}},
       kDecoding,
       false},
      {"pass mode",
       g4,
       16,
       [](BitWriter &w) { w.Horizontal(4, 4).V(0).Pass().Horizontal(2, 2).V(0); },
       2,
       {{4, 4, 8}, {10, 2, 4}},
       kDecoding,
       false},
      {"horizontal run past the edge: cut, and the next reference ends there",
       g4,
       16,
       [](BitWriter &w) { w.Horizontal(10, 16).V(0).V(0); },
       2,
       {{10, 6}, {10, 6}},
       kDecoding,
       true},
      {"extended make-up codes: 2560 + 2560 + 5",
       g4,
       6000,
       [](BitWriter &w) { w.Horizontal(5125, 875); },
       1,
       {{5125, 875}},
       kDecoding,
       false},
      {"black make-up 64 and terminating 0",
       g4,
       100,
       [](BitWriter &w) { w.Horizontal(10, 64).V(0); },
       1,
       {{10, 64, 26}},
       kDecoding,
       false},
      {"70000-wide white row",
       g4,
       70000,
       [](BitWriter &w) { w.V(0); },
       1,
       {{65534, 0, 4466}},
       kDecoding,
       false},
      {"70000-wide row with a long black run",
       g4,
       70000,
       [](BitWriter &w) { w.Horizontal(100, 69000).V(0); },
       1,
       {{100, 65534, 0, 3466, 900}},
       kDecoding,
       false},
      {"end of block mid-row, then a further block",
       g4,
       16,
       [](BitWriter &w) { w.Horizontal(4, 4).Eofb().PadToByte().V(0).Horizontal(2, 2).V(0); },
       2,
       {{4, 4, 8}, {16}},
       kDecoding,
       false},
      {"end of block at a row start is no row",
       g4,
       16,
       [](BitWriter &w) { w.Horizontal(4, 12).Eofb().PadToByte().V(0); },
       2,
       {{4, 12}, {16}},
       kDecoding,
       false},
      {"end of block with its second half missing",
       g4,
       16,
       [](BitWriter &w) { w.Horizontal(4, 12).Eol().Bits(0, 4).Eol(); },
       3,
       {{4, 12}},
       kStopped,
       false},
      {"unsupported extension code",
       g4,
       16,
       [](BitWriter &w) { w.Text("0000001 000").V(0); },
       1,
       {},
       kDecoding,
       true},
      {"seven zeros that are no end of block: blank row, 8 bits",
       g4,
       16,
       [](BitWriter &w) { w.Text("00000001").V(0); },
       2,
       {{16}, {16}},
       kDecoding,
       true},
      // The second row ends at zeros past the data's end: it was cut.
      {"invalid code keeps the row's changes",
       g4,
       16,
       [](BitWriter &w) { w.Horizontal(3, 3).Text("00000001").V(0); },
       2,
       {{3, 3, 10}, {3, 13}},
       kExhausted,
       true},
      {"EOL in the second run, tag bit 1",
       g3,
       16,
       [](BitWriter &w) { w.Text("001").Run(4, false).Eol().Bits(1, 1).V(0).V(0); },
       2,
       {{4, 12}, {4, 12}},
       kDecoding,
       true},
      {"EOL with fill bits in the first run, nothing recorded: skipped",
       g4,
       16,
       [](BitWriter &w) { w.Text("001").Bits(0, 7).Eol().Horizontal(3, 5).V(0); },
       1,
       {{3, 5, 8}},
       kDecoding,
       false},
      {"EOL in the first run after a change ends the row",
       g4,
       16,
       [](BitWriter &w) { w.Horizontal(2, 2).Text("001").Eol().V(0); },
       1,
       {{2, 2, 12}},
       kDecoding,
       true},
      {"uncompressed: 3 white, 2 black, exit to white",
       g4,
       16,
       [](BitWriter &w) {
         w.Horizontal(8, 4).V(0).Text("0000001111 00011 0000001 0").V(0).V(0).V(0);
       },
       2,
       {{8, 4, 4}, {3, 2, 3, 4, 4}},
       kDecoding,
       false},
      {"uncompressed: two five-white words, exit to black",
       g4,
       16,
       [](BitWriter &w) { w.Text("0000001111 000001 000001 0000001 1").V(0); },
       1,
       {{10, 6}},
       kDecoding,
       false},
      {"uncompressed: exit words carrying white pixels",
       g4,
       16,
       [](BitWriter &w) { w.Text("0000001111 1 00000001 1").V(0); },
       1,
       {{0, 1, 1, 14}},
       kDecoding,
       false},
      {"uncompressed: five white with fewer left ends the row",
       g4,
       8,
       [](BitWriter &w) { w.Text("0000001111 1111 000001").V(0); },
       1,
       {{0, 4, 4}},
       kDecoding,
       false},
      {"input ends inside a row",
       g4,
       16,
       [](BitWriter &w) { w.Horizontal(4, 4).Text("001"); },
       1,
       {{4, 4, 8}},
       kExhausted,
       true},
  };
}

TEST(DecodeRows, HandBuiltStreams) {
  for (const RowCase &c : Cases()) {
    SCOPED_TRACE(c.name);
    BitWriter w;
    c.build(w);
    DecodeHarness h(w.Bytes(), c.format, int32_t(c.width));
    ASSERT_EQ(h.startResult, QFX_OK);
    const int32_t got = h.Decode(c.rowsWanted);
    EXPECT_EQ(got, int32_t(c.rows.size()));
    EXPECT_EQ(h.records, c.rows);
    EXPECT_EQ(h.ctx.state, c.state);
    EXPECT_EQ(h.owner.loadWarning == QFX_WARN_DAMAGED, c.warned);
  }
}

TEST(DecodeRows, TagBitSetsTheNextRowsCoding) {
  for (uint32_t tag : {0u, 1u}) {
    BitWriter w;
    w.Text("001").Run(4, false).Eol().Bits(tag, 1).V(0);
    DecodeHarness h(w.Bytes(), QFX_FORMAT_G3_2D, 16);
    ASSERT_EQ(h.Decode(1), 1);
    EXPECT_EQ(h.ctx.nextRowOneDim, tag == 1);
  }
  // Group 4 data has no tag bit: the bit after the code is the next code.
  BitWriter w;
  w.Text("001").Run(4, false).Eol().V(0);
  DecodeHarness h(w.Bytes(), QFX_FORMAT_G4, 16);
  ASSERT_EQ(h.Decode(2), 2);
  EXPECT_EQ(h.records[1], (Runs{4, 12}));
  EXPECT_TRUE(h.ctx.nextRowOneDim);
}

TEST(DecodeRows, LaterCallsAfterTheInputOrACodeStopped) {
  // Input exhausted: later calls write blank rows and take no bits.
  {
    BitWriter w;
    w.Horizontal(4, 4).Text("001");
    DecodeHarness h(w.Bytes(), QFX_FORMAT_G4, 16);
    ASSERT_EQ(h.Decode(1), 1);
    ASSERT_EQ(h.ctx.state, kExhausted);
    EXPECT_EQ(h.Decode(3), 3);
    EXPECT_EQ(h.records, (std::vector<Runs>(3, Runs{16})));
  }
  // Empty input: set-up succeeds with state 2; 100 blank records of 3 units.
  {
    DecodeHarness h({}, QFX_FORMAT_G4, 1728);
    ASSERT_EQ(h.startResult, QFX_OK);
    EXPECT_EQ(h.ctx.state, kExhausted);
    EXPECT_EQ(h.Decode(100), 100);
    EXPECT_EQ(h.records, (std::vector<Runs>(100, Runs{1728})));
  }
  // A missing end-of-block half: state 1 and blank rows from then on, also
  // from the call that stops before its first row (a call that gave none
  // would end the load there, and only when a batch started at that row).
  {
    BitWriter w;
    w.Eol().Bits(0, 4).Eol().V(0);
    DecodeHarness h(w.Bytes(), QFX_FORMAT_G4, 16);
    EXPECT_EQ(h.Decode(2), 2);
    EXPECT_EQ(h.ctx.state, kStopped);
    EXPECT_EQ(h.records, (std::vector<Runs>(2, Runs{16})));
    EXPECT_EQ(h.Decode(2), 2);
    EXPECT_EQ(h.records, (std::vector<Runs>(2, Runs{16})));
  }
  // An unsupported extension stops every call at the same place.
  {
    BitWriter w;
    w.V(0).Text("0000001 010").V(0);
    DecodeHarness h(w.Bytes(), QFX_FORMAT_G4, 16);
    EXPECT_EQ(h.Decode(5), 1);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(h.Decode(5), 0);
    EXPECT_EQ(h.ctx.state, kDecoding);
    EXPECT_EQ(h.owner.loadWarning, QFX_WARN_DAMAGED);
  }
}

// Data that end once a row's pixels are all decoded leave that row whole:
// no warning, and decoding goes on.  Here a horizontal mode's white run of 16
// (101010, its last 0 bit among the zeros after the data) fills the row, and
// the data end where its black code would be.
TEST(DecodeRows, DataEndingAtTheRowsEdgeLeaveItWhole) {
  BitWriter w;
  w.Text("001 10101");
  ASSERT_EQ(w.Bytes(), std::vector<uint8_t>{0x35});
  DecodeHarness h(w.Bytes(), QFX_FORMAT_G4, 16);
  ASSERT_EQ(h.Decode(1), 1);
  EXPECT_EQ(h.records, std::vector<Runs>{Runs{16}});
  EXPECT_EQ(h.ctx.state, kDecoding);
  EXPECT_EQ(h.owner.loadWarning, 0);
}

// Each call begins a new row and continues against the last row written; the
// output budget splits a long image over several calls.
TEST(DecodeRows, CallsAndTheOutputBudget) {
  {
    // Short rows: a call takes the next row against the last one of the call before.
    BitWriter w;
    w.Horizontal(500, 500).V(1).V(0).V(-1).V(0);
    DecodeHarness h(w.Bytes(), QFX_FORMAT_G4, 1000);
    ASSERT_EQ(h.Decode(1), 1);
    EXPECT_EQ(h.records[0], (Runs{500, 500}));
    ASSERT_EQ(h.Decode(1), 1);
    EXPECT_EQ(h.records[0], (Runs{501, 499}));
    ASSERT_EQ(h.Decode(1), 1);
    EXPECT_EQ(h.records[0], (Runs{500, 500}));
  }
  // Rows of 1000 one-pixel runs: 1002 units each, so a call of the 199998-unit
  // budget holds 199 of them (after 199 rows 600 units remain, fewer than a
  // row of width 1000 may need), and the 1000 rows take six calls.
  const uint32_t width = 1000;
  const uint32_t rowUnits = width + 2;
  const int rows = 1000;
  BitWriter w;
  for (uint32_t i = 0; i < width / 2; ++i)
    w.Horizontal(1, 1);
  for (int r = 1; r < rows; ++r)
    for (uint32_t i = 0; i < width; ++i)
      w.V(0); // the row above again, change by change
  DecodeHarness h(w.Bytes(), QFX_FORMAT_G4, width);
  const Runs everyRow(width, 1);
  std::vector<int> perCall;
  int done = 0;
  while (done < rows && perCall.size() < 20) {
    const int got = h.Decode(rows - done);
    ASSERT_GT(got, 0);
    EXPECT_LE(uint64_t(got) * rowUnits, qffaxu::kRecordBudget);
    if (done + got < rows) {
      // The call stopped only because another row might not have fitted.
      EXPECT_LT(qffaxu::kRecordBudget - got * rowUnits, width + 3);
    }
    for (int i = 0; i < got; ++i)
      ASSERT_EQ(h.records[size_t(i)], everyRow) << "row " << done + i;
    done += got;
    perCall.push_back(got);
  }
  EXPECT_EQ(perCall, (std::vector<int>{199, 199, 199, 199, 199, 5}));
  EXPECT_EQ(h.ctx.state, kDecoding);
}

// Damaged rows that ask for ever more changes are capped at width + 1, with
// the warning; the decoder goes on with the next row.
TEST(DecodeRows, EndlessChangesInOneRowAreCapped) {
  for (uint32_t width : {16u, 300u}) {
    SCOPED_TRACE(width);
    BitWriter w;
    for (uint32_t i = 0; i < 3 * width; ++i)
      w.Horizontal(0, 0);
    w.V(0);
    DecodeHarness h(w.Bytes(), QFX_FORMAT_G4, int32_t(width));
    const int32_t got = h.Decode(3);
    ASSERT_GE(got, 1);
    EXPECT_EQ(h.owner.loadWarning, QFX_WARN_DAMAGED);
    for (const Runs &r : h.records) {
      EXPECT_LE(r.size(), width + 1);
      EXPECT_FALSE(decode_support::RowPixels(r, width).empty());
    }
  }
}

class DecodeInput : public frame::LeakCheckedTest {};

// Every bit of a short input reaches the decoder: n bytes of V0 codes (all
// ones) below a white row are 8n white rows, whole and clean when 8n rows are
// asked for; one row more finds the data ended without an end of block.
TEST_F(DecodeInput, EveryBitOfAShortInputIsDecoded) {
  for (uint32_t n = 1; n <= 40; ++n) {
    SCOPED_TRACE(n);
    const std::vector<uint8_t> data(n, 0xFF);
    for (int32_t extra : {0, 1}) {
      int32_t result = 0, warning = 0;
      const Page got =
          DecodeRaw(data, QFX_FORMAT_G4, 16, int32_t(8 * n) + extra, false, &result, &warning);
      EXPECT_EQ(result, QFX_OK);
      EXPECT_EQ(warning, extra ? QFX_WARN_DAMAGED : 0) << "rows asked: " << 8 * n + extra;
      EXPECT_EQ(PixelDifference(Page(16, int32_t(8 * n) + extra, got.stride), got), "");
    }
  }
}

// Streams longer than a whole input buffer, refilled many times over in full
// and banded loads, in either bit order, decode to the page that was coded.
TEST_F(DecodeInput, LongStreamsDecodeAlikeWholeBandedAndReversed) {
  const Page page = encode_support::NoisePage(1728, 700, 5);
  for (int32_t format : {QFX_FORMAT_G4, QFX_FORMAT_G3_1D}) {
    for (bool lsbFirst : {false, true}) {
      const auto coded =
          EncodeImage(format, page, lsbFirst ? uint32_t(QFX_OUT_LSB_FIRST) : 0u).bytes;
      ASSERT_GT(coded.size(), 210000u);
      for (uint32_t loadFlags : {0u, uint32_t(QFX_LOAD_BANDED)}) {
        SCOPED_TRACE("format " + std::to_string(format) + (lsbFirst ? " lsb first" : "") +
                     (loadFlags ? " banded" : ""));
        int32_t result = 0, warning = 0;
        const Page got = DecodeRaw(coded, format, page.width, page.height, lsbFirst, &result,
                                   &warning, loadFlags);
        EXPECT_EQ(result, QFX_OK);
        EXPECT_EQ(warning, 0);
        EXPECT_EQ(PixelDifference(page, got), "");
      }
    }
  }
}

TEST_F(DecodeInput, ReleaseIsIdempotent) {
  qffaxu::DecoderContext c{};
  qffaxu::DecoderRelease(&c); // zeroed context
  DecodeHarness h({1, 2, 3}, QFX_FORMAT_G4, 16);
  qffaxu::DecoderRelease(&h.ctx);
  qffaxu::DecoderRelease(&h.ctx);
  EXPECT_EQ(h.ctx.input, nullptr);
}

TEST_F(DecodeInput, AllocationFailuresLeaveNothingBehind) {
  // The decoder takes one block: when it fails the start fails, and when the
  // fault lies past it the start goes through.
  uint8_t data[3] = {1, 2, 3};
  for (int64_t n = 1; n <= 2; ++n) {
    frame::FaultReset reset;
    HostMemFile mem = nullptr;
    HostFile file = QFX_INVALID_FILE;
    ASSERT_EQ(HostMemFileOpen(&mem, &file, QFX_MEMFILE_READ, data, 3), QFX_OK);
    const size_t before = QkrnuLiveBlocks();
    qffaxu::DecoderContext c{};
    QkrnuFailAllocAt(n);
    EXPECT_EQ(qffaxu::DecoderStart(nullptr, &c, QFX_FORMAT_G4, 16, 0, file, 0, 0),
              n == 1 ? QFX_ERR_NO_MEMORY : QFX_OK)
        << n;
    EXPECT_EQ(QkrnuLiveBlocks(), before + (n == 1 ? 0 : 1)) << n;
    qffaxu::DecoderRelease(&c);
    EXPECT_EQ(QkrnuLiveBlocks(), before) << n;
    HostMemFileClose(mem, nullptr, nullptr);
  }
}

} // namespace

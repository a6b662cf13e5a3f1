// The rows a stream decodes to do not depend on how the loader batches them:
// banded loads (batches of 100 rows, small input portions) give the rows and
// the warning of an unbanded load, on sound and on damaged data alike.
#include "support/bitstream.h"
#include "support/encode_support.h"
#include "support/g3_support.h"
#include "support/pages.h"
#include "support/tiff_files.h"

#include <qffaxu/qffaxu.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

namespace {

using namespace g3_support;
using namespace tiff_files;

std::string Fixture(const std::string &name) {
  return std::string(QFX_SOURCE_DIR) + "/tests/fixtures/damage/" + name;
}

void ExpectSameLoads(const std::string &path, const RawFaxParams &params) {
  const FileLoad whole = LoadRawFile(path, params);
  const FileLoad banded = LoadRawFile(path, params, QFX_LOAD_BANDED);
  ASSERT_EQ(whole.result, QFX_OK);
  ASSERT_EQ(banded.result, QFX_OK);
  EXPECT_EQ(banded.warning, whole.warning);
  ASSERT_EQ(banded.seen.rows.size(), whole.seen.rows.size());
  for (size_t y = 0; y < whole.seen.rows.size(); ++y)
    ASSERT_EQ(JoinedRuns(banded.seen.rows[y]), JoinedRuns(whole.seen.rows[y])) << "row " << y;
}

TEST(Batching, DamagedTwoDimensionalOnceStream) {
  ExpectSameLoads(Fixture("damaged_117_w3166_h240.bin"),
                  RawParams(QFX_FORMAT_G3_2D_ONCE, 3166, 240));
}

// The decoder alone, fed the whole input at once: batches of 100 rows give
// the rows of one call for everything.
TEST(Batching, DecoderCallsOfOneHundredRows) {
  const std::vector<uint8_t> bytes = ReadFile(Fixture("tail_117_w2016_h147.bin"));
  G3Stream whole(bytes, QFX_FORMAT_G3_2D_ONCE, 2016);
  G3Stream batched(bytes, QFX_FORMAT_G3_2D_ONCE, 2016);
  const auto all = whole.DecodeAll(147);
  std::vector<std::vector<uint16_t>> rows;
  while (rows.size() < 147) {
    const int want = int(std::min<size_t>(100, 147 - rows.size()));
    const auto got = batched.DecodeAll(want);
    ASSERT_FALSE(got.empty());
    rows.insert(rows.end(), got.begin(), got.end());
  }
  ASSERT_EQ(rows.size(), all.size());
  for (size_t y = 0; y < rows.size(); ++y)
    ASSERT_EQ(JoinedRuns(rows[y]), JoinedRuns(all[y])) << "row " << y;
}

// Pages coded by this library in every format, with a stretch of noise
// somewhere: the damage must come out the same however the rows are fetched.
TEST(Batching, DamagedStreamsOfEveryFormat) {
  TempDir dir;
  const pages::Page page = pages::DocumentPage(1728, 450, 3);
  std::mt19937 rng(5);
  for (int32_t format :
       {QFX_FORMAT_G3_1D, QFX_FORMAT_G3_2D, QFX_FORMAT_G3_2D_ONCE, QFX_FORMAT_G3_ALIGNED,
        QFX_FORMAT_G4, QFX_FORMAT_G3_PACKED, QFX_FORMAT_G3_2D_TAGGED, QFX_FORMAT_G3_2D_ALIGNED,
        QFX_FORMAT_G4_ALIGNED}) {
    const std::vector<uint8_t> coded = encode_support::EncodeImage(format, page, 0).bytes;
    ASSERT_GT(coded.size(), 1000u);
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE(std::to_string(format) + " round " + std::to_string(round));
      std::vector<uint8_t> bytes = coded;
      const size_t at = rng() % bytes.size();
      for (size_t i = at; i < at + 1 + rng() % 40 && i < bytes.size(); ++i)
        bytes[i] = uint8_t(rng());
      const std::string path = dir.Path("damaged.raw");
      WriteFile(path, bytes);
      ExpectSameLoads(path, RawParams(format, 1728, 450));
    }
  }
}

// Streams whose decoding stops, or passes an end of block, exactly where a
// batch or a decoder call starts: the load goes on there as it does when the
// same codes fall inside a batch.
TEST(Batching, StreamEventAtTheStartOfABatch) {
  using bitstream::BitWriter;
  // A row of white 10, black 20, white to the edge, then copies of it.
  const auto rows = [](BitWriter &w, int count) {
    w.Horizontal(10, 20).V(0);
    for (int y = 1; y < count; ++y)
      w.V(0).V(0).V(0);
  };
  // An end-of-line code that ends no block.
  const auto brokenEnd = [](BitWriter &w) { w.Eol().Text("0000 1111 1111 1111 1111"); };
  struct Case {
    const char *name;
    int32_t format;
    int32_t width, height;
    int32_t warning;
    std::function<void(BitWriter &)> code;
  };
  const Case cases[] = {
      {"group 4 stopped after 100 rows", QFX_FORMAT_G4, 1728, 300, QFX_WARN_DAMAGED,
       [&](BitWriter &w) {
         rows(w, 100);
         brokenEnd(w);
       }},
      {"117 stopped after 100 rows", QFX_FORMAT_G3_2D_ONCE, 1728, 300, QFX_WARN_DAMAGED,
       [&](BitWriter &w) {
         w.Eol().Text("1").White(1728).Eol().Text("0");
         rows(w, 99);
         brokenEnd(w);
       }},
      // Rows this wide leave a decoder call's budget no room for a second
      // worst-case row, so every call gives one row and the end of block
      // comes at the start of a call.
      {"group 4 end of block after 100 rows of the widest width", QFX_FORMAT_G4, 199996, 200, 0,
       [&](BitWriter &w) {
         rows(w, 100);
         w.Eofb().PadToByte();
         rows(w, 100);
       }},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BitWriter w;
    c.code(w);
    const std::string path = dir.Path("stream.raw");
    WriteFile(path, w.Bytes());
    const RawFaxParams params = RawParams(c.format, c.width, c.height);
    ExpectSameLoads(path, params);
    const FileLoad whole = LoadRawFile(path, params);
    EXPECT_EQ(whole.seen.rows.size(), size_t(c.height));
    EXPECT_EQ(whole.warning, c.warning);
  }
}

} // namespace

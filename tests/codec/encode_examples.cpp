// Whole coded streams of small rows, byte for byte, for every format and the
// output flags that change the closing codes.
#include "support/encode_support.h"

#include "encoder.h"
#include "support/leak_check.h"
#include "support/tile_harness.h"

#include <gtest/gtest.h>

#include <algorithm>

using encode_support::EncodeRows;
using encode_support::HexBytes;

namespace {

using Rows = std::vector<std::vector<uint8_t>>;

Rows Repeat(std::vector<uint8_t> row, int n) { return Rows(size_t(n), row); }

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto &p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

const std::vector<uint8_t> kOneDimRow = {0xDB, 0x00, 0x01}; // tag 1, white 4, black 4, EOL
const std::vector<uint8_t> kTwoDimRow = {0x60, 0x01};       // tag 0, V0, V0, EOL

TEST(EncodeStreams, ExampleOutputs) {
  for (const auto &c : encode_support::StreamExamples()) {
    SCOPED_TRACE(c.name);
    const auto got = EncodeRows(c.format, c.width, c.outputFlags, c.rows);
    EXPECT_EQ(got.state, 0);
    EXPECT_EQ(HexBytes(got.bytes), HexBytes(c.expected));
    EXPECT_EQ(got.bytesWritten, c.expected.size());
  }
}

TEST(EncodeStreams, ExampleStreamsAsOneTile) {
  // A tile as large as the image is the same stream (the tiled saver's
  // request bitmap has 196 dpi: K = 2).
  for (const auto &c : encode_support::StreamExamples()) {
    if (c.rows.empty())
      continue; // no tiles at all
    SCOPED_TRACE(c.name);
    pages::Page image(c.width, int32_t(c.rows.size()));
    for (size_t y = 0; y < c.rows.size(); ++y)
      std::copy(c.rows[y].begin(), c.rows[y].end(), image.Row(int64_t(y)));
    tiles::SaveSetup setup;
    setup.tileWidth = uint32_t(c.width);
    setup.tileHeight = uint32_t(c.rows.size());
    setup.format = c.format;
    setup.outputFlags = c.outputFlags;
    const tiles::Saved saved = tiles::SaveTiles(image, setup);
    ASSERT_EQ(saved.result, QFX_OK);
    EXPECT_EQ(HexBytes(saved.file), HexBytes(c.expected));
  }
}

TEST(EncodeStreams, NothingToWriteCallsNoWrite) {
  // Format 162 without rows has no bytes at all: a write that would fall
  // short is never made.
  frame::FaultReset reset;
  QkrnuShortWriteAt(1);
  const auto got = EncodeRows(QFX_FORMAT_G3_ALIGNED, 8, QFX_OUT_ODD_END, {});
  EXPECT_EQ(got.state, 0);
  EXPECT_TRUE(got.bytes.empty());
  // The same fault does hit a stream that has bytes.
  QkrnuShortWriteAt(1);
  EXPECT_EQ(EncodeRows(QFX_FORMAT_G4, 8, 0, {}).state, qffaxu::kShortWrite);
}

TEST(EncodeStreams, KFactorCycle) {
  // K = 4 (200 dpi): rows 0 and 4 one-dimensional, the rest two-dimensional.
  BitmapDesc bitmap{};
  bitmap.yResolution = 200;
  SaveRequest owner{};
  owner.bitmap = &bitmap;
  const auto got = EncodeRows(QFX_FORMAT_G3_2D, 8, 0, Repeat({0x0F}, 8), &owner);
  const auto expected = Cat({{0x00, 0x01},
                             kOneDimRow,
                             kTwoDimRow,
                             kTwoDimRow,
                             kTwoDimRow,
                             kOneDimRow,
                             kTwoDimRow,
                             kTwoDimRow,
                             kTwoDimRow,
                             {0x00, 0x00, 0x10, 0x01}});
  EXPECT_EQ(HexBytes(got.bytes), HexBytes(expected));
}

TEST(EncodeStreams, KFactorFromResolution) {
  const struct {
    int32_t dpi;
    uint32_t k;
  } cases[] = {{0, 2},   {196, 2},  {199, 2},  {200, 4},   {299, 4},   {300, 6},  {400, 8},
               {599, 8}, {600, 12}, {800, 16}, {1199, 16}, {1200, 24}, {5000, 24}};
  for (const auto &c : cases) {
    BitmapDesc bitmap{};
    bitmap.yResolution = c.dpi;
    SaveRequest owner{};
    owner.bitmap = &bitmap;
    qffaxu::EncoderContext ctx{};
    ASSERT_EQ(qffaxu::EncoderStart(&owner, &ctx, QFX_FORMAT_G3_2D, 8, 0, QFX_INVALID_FILE), QFX_OK);
    EXPECT_EQ(ctx.kFactor, c.k) << c.dpi << " dpi";
    qffaxu::EncoderContext other{};
    ASSERT_EQ(qffaxu::EncoderStart(&owner, &other, QFX_FORMAT_G4, 8, 0, QFX_INVALID_FILE), QFX_OK);
    EXPECT_EQ(other.kFactor, 0u);
    // Release without writing: format 162 has no closing codes.
    ctx.format = other.format = QFX_FORMAT_G3_ALIGNED;
    ctx.outPos = other.outPos = 0;
    qffaxu::EncoderFinish(&ctx);
    qffaxu::EncoderFinish(&other);
  }
}

// Rows as costly as rows get (a change at every pixel, against references
// that they miss), at widths up to the widest, where eight rows are more than
// one output buffer holds: every byte reaches the file, and the stream
// decodes back.
TEST(EncodeStreams, CostlyRowsOfEveryWidthReachTheFileWhole) {
  for (int32_t width : {1728, 65535, int32_t(QFX_MAX_WIDTH)}) {
    const size_t n = (size_t(width) + 7) / 8;
    Rows rows;
    for (int i = 0; i < 8; ++i)
      rows.emplace_back(n, i % 3 == 2 ? 0x00 : (i & 1) ? 0x55 : 0xAA);
    pages::Page page(width, int32_t(rows.size()));
    for (size_t y = 0; y < rows.size(); ++y)
      for (int32_t x = 0; x < width; ++x)
        page.Set(x, int32_t(y), (rows[y][size_t(x) / 8] >> (7 - (x & 7))) & 1);
    for (int32_t format : {QFX_FORMAT_G3_1D, QFX_FORMAT_G3_2D, QFX_FORMAT_G4}) {
      SCOPED_TRACE("width " + std::to_string(width) + " format " + std::to_string(format));
      const auto coded = EncodeRows(format, width, 0, rows);
      ASSERT_EQ(coded.state, 0);
      EXPECT_EQ(coded.bytesWritten, coded.bytes.size());
      int32_t warning = -1;
      const auto got = encode_support::DecodeRaw(coded.bytes, format, width, page.height, false,
                                                 nullptr, &warning);
      EXPECT_EQ(warning, 0);
      EXPECT_EQ(encode_support::PixelDifference(page, got), "");
    }
  }
}

// Rows that code as long as rows can: single pixels alternating from either
// colour, pairs and triples against references that they miss by more than
// three pixels, all black, all white and noise.  Each is coded after each,
// so that every row meets every reference, one- and two-dimensionally.
std::vector<std::vector<uint8_t>> CostlyRows(int32_t width) {
  const size_t n = (size_t(width) + 7) / 8;
  std::vector<std::vector<uint8_t>> rows;
  for (uint8_t b : {0x55, 0xAA, 0x33, 0xCC, 0x66, 0x99, 0x00, 0xFF})
    rows.emplace_back(n, b);
  auto &triples = rows.emplace_back(n, 0);
  for (int32_t x = 0; x < width; ++x)
    if ((x / 3) & 1)
      triples[size_t(x) / 8] |= uint8_t(0x80 >> (x & 7));
  rows.push_back(encode_support::NoisePage(width, 1, 3).bits);
  rows.back().resize(n);
  return rows;
}

TEST(EncodeStreams, RowsStayWithinTheWorstCaseSize) {
  // The flush step leaves EncoderRowBytes(width) bytes of room for the next
  // row; no row may code longer, in any format.
  for (int32_t width : {1, 2, 3, 7, 8, 9, 63, 64, 65, 1728, 1729, 2561, 5200}) {
    const auto rows = CostlyRows(width);
    const uint64_t limitBits = uint64_t(qffaxu::EncoderRowBytes(width)) * 8;
    for (int32_t format : {QFX_FORMAT_G3_1D, QFX_FORMAT_G3_2D, QFX_FORMAT_G4, QFX_FORMAT_G3_2D_ONCE,
                           QFX_FORMAT_G3_ALIGNED}) {
      SCOPED_TRACE("width " + std::to_string(width) + " format " + std::to_string(format));
      HostMemFile mem = nullptr;
      HostFile file = QFX_INVALID_FILE;
      ASSERT_EQ(HostMemFileOpen(&mem, &file, QFX_MEMFILE_WRITE, nullptr, 0), QFX_OK);
      qffaxu::EncoderContext ctx{};
      ASSERT_EQ(qffaxu::EncoderStart(nullptr, &ctx, format, width, 0, file), QFX_OK);
      auto bitsSoFar = [&] {
        return (uint64_t(ctx.bytesWritten) + ctx.outPos) * 8 + ctx.pendingBits;
      };
      uint64_t longest = 0;
      for (const auto &reference : rows)
        for (const auto &row : rows) {
          qffaxu::EncodeRow(&ctx, reference.data());
          const uint64_t before = bitsSoFar();
          qffaxu::EncodeRow(&ctx, row.data());
          longest = std::max(longest, bitsSoFar() - before);
        }
      EXPECT_LE(longest, limitBits);
      // The rows are costly: beside the codes of each row's ends, the
      // longest comes near the limit.
      if (width >= 64) {
        EXPECT_GT(longest * 2, limitBits);
      }
      qffaxu::EncoderFinish(&ctx);
      EXPECT_EQ(ctx.state, 0);
      HostMemFileClose(mem, nullptr, nullptr);
    }
  }
}

} // namespace

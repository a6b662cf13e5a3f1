// Whole coded streams of small rows, byte for byte, for every format and the
// output flags that change the closing codes.
#include "support/encode_support.h"

#include "encoder.h"
#include "support/leak_check.h"

#include <gtest/gtest.h>

using encode_support::EncodeRows;
using encode_support::HexBytes;

namespace {

using Rows = std::vector<std::vector<uint8_t>>;

struct StreamCase {
  const char *name;
  int32_t format;
  int32_t width;
  uint32_t flags;
  Rows rows;
  std::vector<uint8_t> expected;
};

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
  const std::vector<uint8_t> white1728(216, 0x00);
  const std::vector<StreamCase> cases = {
      // No rows: leading code and closing codes only.
      {"g3 1d empty", QFX_FORMAT_G3_1D, 8, 0, {}, {0x00, 0x01, 0x00, 0x00, 0x10, 0x01}},
      {"g3 1d empty aligned EOLs",
       QFX_FORMAT_G3_1D,
       8,
       QFX_OUT_ALIGN_EOL,
       {},
       {0x00, 0x01, 0x00, 0x01, 0x00, 0x01}},
      {"g4 empty", QFX_FORMAT_G4, 8, 0, {}, {0x00, 0x10, 0x01, 0x00}},
      {"g4 empty odd end", QFX_FORMAT_G4, 8, QFX_OUT_ODD_END, {}, {0x00, 0x10, 0x01}},
      {"g4 empty lsb first", QFX_FORMAT_G4, 8, QFX_OUT_LSB_FIRST, {}, {0x00, 0x08, 0x80, 0x00}},
      {"117 empty", QFX_FORMAT_G3_2D_ONCE, 8, 0, {}, {0x00, 0x01, 0x00, 0x10, 0x01, 0x00}},
      {"162 empty", QFX_FORMAT_G3_ALIGNED, 8, 0, {}, {}},
      // Two-dimensional rows.
      {"g4 0F", QFX_FORMAT_G4, 8, 0, {{0x0F}}, {0x36, 0xC0, 0x04, 0x00, 0x40, 0x00}},
      {"g4 white", QFX_FORMAT_G4, 8, 0, {{0x00}}, {0x80, 0x08, 0x00, 0x80}},
      {"g4 0F twice", QFX_FORMAT_G4, 8, 0, {{0x0F}, {0x0F}}, {0x36, 0xF0, 0x01, 0x00, 0x10, 0x00}},
      {"g4 0F then 1F (VL1)",
       QFX_FORMAT_G4,
       8,
       0,
       {{0x0F}, {0x1F}},
       {0x36, 0xD4, 0x00, 0x40, 0x04, 0x00}},
      // H, white 0, black 1, then V0 for the rest of the row.
      {"g4 first pixel black", QFX_FORMAT_G4, 8, 0, {{0x80}}, {0x26, 0xAA, 0x00, 0x20, 0x02, 0x00}},
      // Only the first 4 pixels count: the row is white.
      {"g4 bits past the width", QFX_FORMAT_G4, 4, 0, {{0x0F}}, {0x80, 0x08, 0x00, 0x80}},
      // One-dimensional rows.
      {"g3 1d white 1728",
       QFX_FORMAT_G3_1D,
       1728,
       0,
       {white1728},
       {0x00, 0x01, 0x4D, 0x9A, 0x80, 0x01, 0x00, 0x00, 0x10, 0x01}},
      {"162 white 1728", QFX_FORMAT_G3_ALIGNED, 1728, 0, {white1728}, {0x4D, 0x9A, 0x80, 0x00}},
      {"g3 1d 0F twice",
       QFX_FORMAT_G3_1D,
       8,
       0,
       Repeat({0x0F}, 2),
       {0x00, 0x01, 0xB6, 0x00, 0x01, 0xB6, 0x00, 0x01, 0x00, 0x00, 0x10, 0x01}},
      {"162 0F twice", QFX_FORMAT_G3_ALIGNED, 8, 0, Repeat({0x0F}, 2), {0xB6, 0xB6}},
      // White 0 (00110101), black 8 (000101).
      {"162 black row", QFX_FORMAT_G3_ALIGNED, 8, 0, {{0xFF}}, {0x35, 0x14}},
      // 5200 = 2560 + 2560 + 64 + 16.
      {"162 white 5200",
       QFX_FORMAT_G3_ALIGNED,
       5200,
       0,
       {std::vector<uint8_t>(650, 0)},
       {0x01, 0xF0, 0x1F, 0xDD, 0x40, 0x00}},
      // Two-dimensional Group 3 (no owner: K = 2).
      {"g3 2d 0F three rows",
       QFX_FORMAT_G3_2D,
       8,
       0,
       Repeat({0x0F}, 3),
       {0x00, 0x01, 0xDB, 0x00, 0x01, 0x60, 0x01, 0xDB, 0x00, 0x01, 0x00, 0x00, 0x10, 0x01}},
      {"g3 2d white 1728",
       QFX_FORMAT_G3_2D,
       1728,
       0,
       {white1728},
       {0x00, 0x01, 0xA6, 0xCD, 0x40, 0x01, 0x00, 0x00, 0x10, 0x01}},
      {"117 0F three rows",
       QFX_FORMAT_G3_2D_ONCE,
       8,
       0,
       Repeat({0x0F}, 3),
       {0x00, 0x01, 0xDB, 0x00, 0x01, 0x78, 0x00, 0x80, 0x08, 0x00}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = EncodeRows(c.format, c.width, c.flags, c.rows);
    EXPECT_EQ(got.state, 0);
    EXPECT_EQ(HexBytes(got.bytes), HexBytes(c.expected));
    EXPECT_EQ(got.bytesWritten, c.expected.size());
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
    ASSERT_EQ(qffaxu::EncoderStart(&owner, &ctx, QFX_FORMAT_G3_2D, 8, 0, QFX_INVALID_FILE), 0);
    EXPECT_EQ(ctx.kFactor, c.k) << c.dpi << " dpi";
    qffaxu::EncoderContext other{};
    ASSERT_EQ(qffaxu::EncoderStart(&owner, &other, QFX_FORMAT_G4, 8, 0, QFX_INVALID_FILE), 0);
    EXPECT_EQ(other.kFactor, 0u);
    // Release without writing: format 162 has no closing codes.
    ctx.format = other.format = QFX_FORMAT_G3_ALIGNED;
    ctx.outPos = other.outPos = 0;
    qffaxu::EncoderFinish(&ctx);
    qffaxu::EncoderFinish(&other);
  }
}

TEST(EncodeStreams, BufferSizing) {
  const struct {
    int32_t width;
    uint32_t rowBytes, size;
  } cases[] = {{1728, 1410, 200000}, {65535, 53254, 200000}, {199999, 162506, 487518}};
  for (const auto &c : cases) {
    qffaxu::EncoderContext ctx{};
    ASSERT_EQ(qffaxu::EncoderStart(nullptr, &ctx, QFX_FORMAT_G4, c.width, 0, QFX_INVALID_FILE), 0);
    EXPECT_EQ(qffaxu::EncoderRowBytes(c.width), c.rowBytes);
    EXPECT_EQ(ctx.outputSize, c.size);
    EXPECT_EQ(ctx.flushThreshold, c.size - c.rowBytes);
    EXPECT_GE(ctx.listEntries, uint32_t(c.width) + 3);
    ctx.format = QFX_FORMAT_G3_ALIGNED; // nothing pending: finishing writes nothing
    qffaxu::EncoderFinish(&ctx);
    EXPECT_EQ(ctx.bytesWritten, 0u);
  }
}

} // namespace

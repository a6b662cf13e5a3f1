// Encoder edges: the closing codes at the very end of the output buffer, the
// widest rows, and the flush step.
#include "support/encode_support.h"
#include "support/encode_tiff.h"
#include "support/leak_check.h"
#include "support/tiff_files.h"

#include "encoder.h"

#include <gtest/gtest.h>

using namespace encode_support;
using namespace tiff_files;

namespace {

// Runs `rows` through a fresh context into a memory file.  When `jumpBefore`
// is a row index, the output position is moved to the flush threshold just
// before that row (the bytes skipped are set to zero here).
struct JumpRun {
  std::vector<uint8_t> bytes;
  uint32_t jumpedFrom = 0, threshold = 0;
};

JumpRun EncodeWithJump(int32_t format, int32_t width, uint32_t flags,
                       const std::vector<std::vector<uint8_t>> &rows, size_t jumpBefore) {
  JumpRun run;
  std::vector<uint8_t> buffer(16);
  HostMemFile mem = nullptr;
  HostFile file = QFX_INVALID_FILE;
  EXPECT_EQ(HostMemFileOpen(&mem, &file, QFX_MEMFILE_WRITE, buffer.data(), 16), QFX_OK);
  qffaxu::EncoderContext ctx{};
  EXPECT_EQ(qffaxu::EncoderStart(nullptr, &ctx, format, width, flags, file), QFX_OK);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i == jumpBefore) {
      run.jumpedFrom = ctx.outPos;
      run.threshold = ctx.flushThreshold;
      HostMemSet(ctx.output + ctx.outPos, 0, ctx.flushThreshold - ctx.outPos);
      ctx.outPos = ctx.flushThreshold; // not above it: this row is coded without a flush
    }
    qffaxu::EncodeRow(&ctx, rows[i].data());
  }
  qffaxu::EncoderFinish(&ctx);
  EXPECT_EQ(ctx.state, 0);
  void *data = nullptr;
  uint32_t size = 0;
  HostMemFileClose(mem, &data, &size);
  run.bytes.assign(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + size);
  if (data != buffer.data())
    HostFree(data, __LINE__, __FILE__);
  return run;
}

TEST(EncodeEdges, ClosingCodesAfterAFullLastRow) {
  // The last row starts right at the flush threshold, so the row and the
  // closing codes fill the buffer to its end; the stream must come out the
  // same as without the jump, with the skipped zeros in between.
  frame::FaultReset reset;
  const std::vector<std::vector<uint8_t>> patterns = {{0x00}, {0x40}, {0x80}, {0xC0}};
  for (int32_t format : {QFX_FORMAT_G3_1D, QFX_FORMAT_G3_2D, QFX_FORMAT_G4, QFX_FORMAT_G3_2D_ONCE,
                         QFX_FORMAT_G3_ALIGNED})
    for (uint32_t flags : {0u, 2u, 4u, 6u})
      for (size_t before = 0; before < 4; ++before)
        for (const auto &last : patterns) {
          SCOPED_TRACE("format " + std::to_string(format) + " flags " + std::to_string(flags) +
                       " rows before " + std::to_string(before) + " last " +
                       std::to_string(last[0]));
          std::vector<std::vector<uint8_t>> rows;
          for (size_t i = 0; i < before; ++i)
            rows.push_back(patterns[(i + 1) % 4]);
          rows.push_back(last);
          const auto plain = EncodeRows(format, 2, flags, rows).bytes;
          const auto jumped = EncodeWithJump(format, 2, flags, rows, before);
          std::vector<uint8_t> expected(plain.begin(), plain.begin() + jumped.jumpedFrom);
          expected.resize(jumped.threshold, 0);
          expected.insert(expected.end(), plain.begin() + jumped.jumpedFrom, plain.end());
          ASSERT_EQ(jumped.bytes.size(), expected.size());
          EXPECT_TRUE(jumped.bytes == expected);
        }
}

TEST(EncodeEdges, WidestRowsAlternatingFromBlack) {
  // A row of width 199999 alternating from black has a change at every pixel.
  const int32_t width = 199999;
  Page page(width, 3);
  for (int32_t x = 0; x < width; ++x) {
    page.Set(x, 0, (x & 1) == 0);
    page.Set(x, 1, (x & 1) == 1);
    page.Set(x, 2, (x & 1) == 0);
  }
  struct {
    int32_t format;
    FaxTiff tiff;
  } cases[] = {{QFX_FORMAT_G4, {kTiffGroup4, false, false, false}},
               {QFX_FORMAT_G3_1D, {kTiffGroup3, false, false, false}},
               {QFX_FORMAT_G3_2D, {kTiffGroup3, true, false, false}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.format);
    const Encoded coded = EncodeImage(c.format, page, 0);
    ASSERT_EQ(coded.state, 0);
    std::string error;
    const Page got = DecodeWithConverter(coded.bytes, width, 3, c.tiff, &error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_EQ(PixelDifference(page, got), "");
  }
}

TEST(EncodeEdges, StreamsWrittenInSeveralPieces) {
  // Flushed between rows more than once: the count of bytes written is the
  // stream's length, and bit reversal covers every piece.
  const Page page = NoisePage(1728, 1000, 12);
  const auto whole = EncodeImage(QFX_FORMAT_G4, page, 0);
  ASSERT_GT(whole.bytes.size(), 200000u * 2);
  EXPECT_EQ(whole.bytesWritten, whole.bytes.size());
  // The same stream with the bytes reversed, when asked for.
  const auto reversed = EncodeImage(QFX_FORMAT_G4, page, QFX_OUT_LSB_FIRST);
  ASSERT_EQ(reversed.bytes.size(), whole.bytes.size());
  bool same = true;
  for (size_t i = 0; i < whole.bytes.size() && same; ++i) {
    uint8_t r = 0;
    for (int k = 0; k < 8; ++k)
      if (whole.bytes[i] & (1 << k))
        r |= uint8_t(0x80 >> k);
    same = reversed.bytes[i] == r;
  }
  EXPECT_TRUE(same);
}

// Each of the start's three blocks can fail: the start then answers with the
// result code, and finishing (more than once) releases what it did get.
TEST(EncodeEdges, StartReportsAFailedBlockAsAResultCode) {
  // The context owns one block (both change lists and the output).
  for (int64_t n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    frame::FaultReset reset;
    qffaxu::EncoderContext ctx{};
    QFX_EXPECT_NO_LEAKS({
      QkrnuFailAllocAt(n);
      const int32_t started =
          qffaxu::EncoderStart(nullptr, &ctx, QFX_FORMAT_G4, 1728, 0, QFX_INVALID_FILE);
      EXPECT_EQ(started, n == 1 ? QFX_ERR_NO_MEMORY : QFX_OK);
      EXPECT_EQ(ctx.output == nullptr, n == 1);
      ctx.format = QFX_FORMAT_G3_ALIGNED; // nothing pending: finishing writes nothing
      qffaxu::EncoderFinish(&ctx);
      qffaxu::EncoderFinish(&ctx);
    });
    EXPECT_EQ(ctx.output, nullptr);
    EXPECT_EQ(ctx.refChanges, nullptr);
    EXPECT_EQ(ctx.codeChanges, nullptr);
  }
}

} // namespace

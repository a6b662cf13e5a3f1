// fltLoadBuffer on two-dimensional data: argument checks, bit order, the
// transform flag, streams the decoder cannot finish, and clean-up.
#include "support/bitstream.h"
#include <support/decode_streams.h>
#include <support/leak_check.h>

#include <qffaxu/qffaxu.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using bitstream::BitWriter;

// Feeds small hand-built Group 4 streams to fltLoadBuffer and checks its status and every pixel it
// leaves in the image. FourRows supplies the common stream and ExpectBand checks one decoded row
// of it. Output rows are padded to four bytes, so 40 pixels need 5 bytes but take (71 >> 3) & ~3 =
// 8. Images are filled beforehand with a value the expected result does not contain, which exposes
// rows that were wrongly skipped or written.
size_t Stride(int32_t width) { return ((size_t(width) + 31) >> 3) & ~size_t(3); }

class DecodeBuffer : public frame::LeakCheckedTest {};

// Four 40-pixel rows: a black band at columns 8-15, shifted by one each row.
std::vector<uint8_t> FourRows() {
  // The first row is coded against an all-white line: 8 white, 8 black, then V(0) for the row's
  // end. Each later row moves both edges one column right of those above, so row 3 is black in
  // columns 11 to 18.
  BitWriter w;
  w.Horizontal(8, 8).V(0);
  for (int r = 1; r < 4; ++r)
    w.V(1).V(1).V(0);
  w.Eofb();
  return w.Bytes();
}

// Checks the 40 pixel columns only, not the 3 padding bytes. A failed assertion leaves this helper
// but not the test that called it.
void ExpectBand(const uint8_t *row, int shift) {
  // columns 8 + shift .. 15 + shift black
  for (int x = 0; x < 40; ++x) {
    const bool black = (row[x / 8] >> (7 - x % 8)) & 1;
    ASSERT_EQ(black, x >= 8 + shift && x < 16 + shift) << "column " << x << " shift " << shift;
  }
}

TEST_F(DecodeBuffer, DecodesRowsInBothBitOrders) {
  const std::vector<uint8_t> coded = FourRows();
  std::vector<uint8_t> reversed(coded);
  for (auto &b : reversed)
    b = qffaxu::kBitReverse[b];
  for (bool lsb : {false, true}) {
    SCOPED_TRACE(lsb);
    const auto &in = lsb ? reversed : coded;
    // Filled with black, so a row the decoder skipped fails on its white columns.
    std::vector<uint8_t> image(Stride(40) * 4, 0xFF);
    ASSERT_EQ(fltLoadBuffer(in.data(), uint32_t(in.size()), image.data(), QFX_FORMAT_G4, 40, 4, 0,
                            0, lsb ? QFX_RAW_LSB_FIRST : 0),
              QFX_OK);
    for (int r = 0; r < 4; ++r)
      ExpectBand(image.data() + r * Stride(40), r);
  }
}

TEST_F(DecodeBuffer, TransformFlagPassesEachBatchThroughTheHost) {
  const std::vector<uint8_t> coded = FourRows();
  std::vector<uint8_t> image(Stride(40) * 4, 0xFF);
  // All four rows fit in one batch, so the flip covers the whole image and output row 0 holds the
  // band shifted by 3.
  ASSERT_EQ(fltLoadBuffer(coded.data(), uint32_t(coded.size()), image.data(), QFX_FORMAT_G4, 40, 4,
                          0, 0, QFX_RAW_TRANSFORM),
            QFX_OK);
  // The reference kernel turns a batch upside down.
  for (int r = 0; r < 4; ++r)
    ExpectBand(image.data() + r * Stride(40), 3 - r);
}

TEST_F(DecodeBuffer, RowsTheDecoderCannotDeliverAreWhite) {
  struct Case {
    const char *name;
    std::vector<uint8_t> coded;
    // Rows expected from the stream itself; everything below them must be white.
    int delivered;
  };
  BitWriter ext, broken;
  ext.Horizontal(8, 8).V(0).Text("0000001 001");       // an extension code other than uncompressed
  broken.Horizontal(8, 8).V(0).Eol().Bits(0, 4).Eol(); // end of block without its second half
  const Case cases[] = {{"unsupported extension", ext.Bytes(), 1},
                        {"broken end of block", broken.Bytes(), 1},
                        {"no data", {}, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image(Stride(40) * 6, 0xFF);
    // An empty vector may return a null pointer, which would be refused as a bad argument. The
    // dummy byte gives a valid address with a length of 0.
    const uint8_t dummy = 0;
    // A stream that breaks off is not an error to the caller: the status is still QFX_OK.
    ASSERT_EQ(fltLoadBuffer(c.coded.empty() ? &dummy : c.coded.data(), uint32_t(c.coded.size()),
                            image.data(), QFX_FORMAT_G4, 40, 6, 0, 0, 0),
              QFX_OK);
    if (c.delivered)
      ExpectBand(image.data(), 0);
    // Runs over whole strides, so padding bytes must be cleared too. With one delivered row it
    // starts at byte 8 of 48.
    for (size_t i = c.delivered * Stride(40); i < image.size(); ++i)
      ASSERT_EQ(image[i], 0) << i;
  }
}

TEST_F(DecodeBuffer, ArgumentChecks) {
  const std::vector<uint8_t> coded = FourRows();
  std::vector<uint8_t> image(Stride(40) * 4, 0xEE);
  // The length stays that of the real stream even for a null pointer, so each call has just one
  // thing wrong with it.
  const auto load = [&](const void *in, void *img, int32_t width, int32_t height) {
    return fltLoadBuffer(in, uint32_t(coded.size()), img, QFX_FORMAT_G4, width, height, 0, 0, 0);
  };
  EXPECT_EQ(load(nullptr, image.data(), 40, 4), QFX_ERR_ARGUMENT);
  EXPECT_EQ(load(coded.data(), nullptr, 40, 4), QFX_ERR_ARGUMENT);
  EXPECT_EQ(load(coded.data(), image.data(), 65536, 4), QFX_ERR_WIDTH);
  EXPECT_EQ(load(coded.data(), image.data(), -1, 4), QFX_ERR_NEGATIVE_WIDTH);
  // Zero and negative heights succeed as requests for no rows, unlike a negative width.
  EXPECT_EQ(load(coded.data(), image.data(), 40, 0), QFX_OK);
  EXPECT_EQ(load(coded.data(), image.data(), 40, -3), QFX_OK);
  for (uint8_t b : image)
    ASSERT_EQ(b, 0xEE); // nothing written
}

TEST_F(DecodeBuffer, AllocationFailuresAreReportedAndReleased) {
  const std::vector<uint8_t> coded = FourRows();
  std::vector<uint8_t> image(Stride(40) * 4);
  int failures = 0;
  const size_t before = QkrnuLiveBlocks();
  // Each round makes a different allocation fail, the n-th. Once n is beyond the number the call
  // makes, nothing fails and the decode succeeds.
  for (int64_t n = 1; n <= 12; ++n) {
    frame::FaultReset reset;
    QkrnuFailAllocAt(n);
    const int32_t r = fltLoadBuffer(coded.data(), uint32_t(coded.size()), image.data(),
                                    QFX_FORMAT_G4, 40, 4, 0, 0, 0);
    EXPECT_TRUE(r == QFX_OK || r == QFX_ERR_NO_MEMORY) << r;
    failures += r == QFX_ERR_NO_MEMORY;
    // The block count must return to its starting value whether the call failed or not.
    EXPECT_EQ(QkrnuLiveBlocks(), before) << frame::LiveReport();
  }
  // An exact count: a change in how many allocations a decode makes has to be matched here.
  EXPECT_EQ(failures, 2); // the memory file, the decoder's block (record area included)
}

} // namespace

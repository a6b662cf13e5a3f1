// Save then load with this library (fltSaveBuffer or the encoder, then
// Q_LoadRawFax and fltLoadBuffer): every format and output-flag
// combination, pages of every kind, widths from 1 to beyond 65536.
#include "support/encode_support.h"
#include "support/leak_check.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace encode_support;

namespace {

const int32_t kFormats[] = {
    QFX_FORMAT_G3_1D,        QFX_FORMAT_G3_2D,         QFX_FORMAT_G4,
    QFX_FORMAT_G3_2D_ONCE,   QFX_FORMAT_G3_ALIGNED,    QFX_FORMAT_G3_PACKED,
    QFX_FORMAT_G3_2D_TAGGED, QFX_FORMAT_G3_2D_ALIGNED, QFX_FORMAT_G4_ALIGNED};

std::vector<uint8_t> InfoHeader(int32_t width, int32_t height) {
  std::vector<uint8_t> h(40, 0);
  const uint16_t bits = 1;
  std::memcpy(&h[4], &width, 4);
  std::memcpy(&h[8], &height, 4);
  std::memcpy(&h[14], &bits, 2);
  return h;
}

// fltSaveBuffer, then both loaders: Q_LoadRawFax and fltLoadBuffer.  The
// first image comes back; a difference between the two loaders is an error.
Page ThroughBuffers(const Page &given, int32_t format, uint32_t flags, std::string *error) {
  const Page page = Restrided(given, BufferStride(given.width));
  const auto header = InfoHeader(page.width, page.height);
  std::vector<uint8_t> coded(page.bits.size() * 3 + 1024);
  uint32_t size = uint32_t(coded.size());
  const int32_t saved =
      fltSaveBuffer(page.bits.data(), header.data(), coded.data(), &size, 0, flags, format, 0, 0);
  if (saved != QFX_OK) {
    *error = "fltSaveBuffer " + std::to_string(saved);
    return Page(page.width, page.height);
  }
  coded.resize(size);
  const bool lsbFirst = flags & QFX_OUT_LSB_FIRST;
  int32_t loaded = 0, warning = 0;
  Page back = DecodeRaw(coded, format, page.width, page.height, lsbFirst, &loaded, &warning);
  if (loaded != QFX_OK || warning != 0) {
    *error = "Q_LoadRawFax " + std::to_string(loaded) + " warning " + std::to_string(warning);
    return back;
  }
  Page fromBuffer(page.width, page.height, BufferStride(page.width));
  loaded = fltLoadBuffer(coded.data(), size, fromBuffer.bits.data(), format, page.width,
                         page.height, 0, 0, lsbFirst ? QFX_RAW_LSB_FIRST : 0);
  fromBuffer.ClearPadding();
  if (loaded != QFX_OK)
    *error = "fltLoadBuffer " + std::to_string(loaded);
  else if (const std::string d = PixelDifference(back, fromBuffer); !d.empty())
    *error = "fltLoadBuffer differs from Q_LoadRawFax: " + d;
  return back;
}

class EncodeRoundTrip : public frame::LeakCheckedTest {};

TEST_F(EncodeRoundTrip, EveryFormatAndFlag) {
  std::vector<Page> pages = {DocumentPage(1728, 260, 1), DitheredPage(1728, 48),
                             NoisePage(1000, 24, 2)};
  for (int32_t width : {1, 2, 3, 7, 8, 9, 31, 32, 33, 63, 64, 65, 1729, 2560, 2561, 5200, 65535})
    pages.push_back(PixelPatterns(width));
  pages.push_back(NoisePage(65535, 3, 4));
  // Rows of a single byte: byte-aligned one-dimensional rows of 162 follow
  // one another with no EOL between them.
  Page shortRows(8, 3);
  shortRows.Row(0)[0] = 0x0F;
  shortRows.Row(1)[0] = 0x1F;
  shortRows.Row(2)[0] = 0x0F;
  pages.push_back(shortRows);
  for (const auto &page : pages)
    for (int32_t format : kFormats)
      for (uint32_t flags = 0; flags < 8; ++flags) {
        SCOPED_TRACE("width " + std::to_string(page.width) + " format " + std::to_string(format) +
                     " flags " + std::to_string(flags));
        std::string error;
        const Page back = ThroughBuffers(page, format, flags, &error);
        ASSERT_EQ(error, "");
        ASSERT_EQ(PixelDifference(page, back), "");
      }
}

TEST_F(EncodeRoundTrip, RawStreamsWiderThanTheBufferLimit) {
  // Widths from 65536 up to the raw limit go through Q_LoadRawFax; runs above
  // 65534 reach the host split.
  std::vector<Page> pages = {PixelPatterns(65536), PixelPatterns(70001), NoisePage(131072, 2, 8),
                             PixelPatterns(199999)};
  for (const auto &page : pages)
    for (int32_t format : kFormats)
      for (uint32_t flags : {0u, 1u, 6u}) {
        SCOPED_TRACE("width " + std::to_string(page.width) + " format " + std::to_string(format) +
                     " flags " + std::to_string(flags));
        const Encoded coded = EncodeImage(format, page, flags);
        ASSERT_EQ(coded.state, 0);
        int32_t result = 0, warning = 0;
        const Page back = DecodeRaw(coded.bytes, format, page.width, page.height,
                                    flags & QFX_OUT_LSB_FIRST, &result, &warning);
        ASSERT_EQ(result, QFX_OK);
        EXPECT_EQ(warning, 0);
        ASSERT_EQ(PixelDifference(page, back), "");
      }
}

} // namespace

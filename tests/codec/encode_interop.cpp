// An independent decoder reads what the encoders write: each stream is
// wrapped in a TIFF, converted to uncompressed pixels by tiffcp and compared.
#include "support/encode_support.h"
#include "support/encode_tiff.h"
#include "support/tiff_files.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace encode_support;
using namespace tiff_files;

namespace {

// Pairs an encoder format and its output flags with the TIFF description an outside reader needs
// for the same bytes, and runs each pairing over one set of pages. EncodeImage makes the stream,
// DecodeWithConverter turns it back into pixels, and PixelDifference compares them with the
// source. outputFlags and tiff must agree: a bit order set in only one of them would make a good
// stream look damaged.
struct InteropCase {
  const char *name;
  int32_t format;
  uint32_t outputFlags;
  FaxTiff tiff;
};

TEST(EncodeInterop, ConverterIsInstalled) {
  // The assertion ends only this test; the format test below still runs without the converter.
  ASSERT_EQ(std::system("command -v tiffcp >/dev/null 2>&1"), 0)
      << "tiffcp (libtiff-tools) is needed for the interoperability tests";
}

TEST(EncodeInterop, ExternalDecoderReadsEveryFormat) {
  const InteropCase cases[] = {
      {"group 3 1-D", QFX_FORMAT_G3_1D, 0, {kTiffGroup3, false, false, false}},
      {"group 3 1-D aligned EOLs",
       QFX_FORMAT_G3_1D,
       QFX_OUT_ALIGN_EOL,
       {kTiffGroup3, false, true, false}},
      {"group 3 1-D lsb first",
       QFX_FORMAT_G3_1D,
       QFX_OUT_LSB_FIRST,
       {kTiffGroup3, false, false, true}},
      {"group 3 2-D", QFX_FORMAT_G3_2D, 0, {kTiffGroup3, true, false, false}},
      {"group 3 2-D lsb first odd end",
       QFX_FORMAT_G3_2D,
       QFX_OUT_LSB_FIRST | QFX_OUT_ODD_END,
       {kTiffGroup3, true, true, true}},
      {"group 4", QFX_FORMAT_G4, 0, {kTiffGroup4, false, false, false}},
      {"group 4 lsb first", QFX_FORMAT_G4, QFX_OUT_LSB_FIRST, {kTiffGroup4, false, false, true}},
      {"modified huffman", QFX_FORMAT_G3_ALIGNED, 0, {kTiffRle, false, false, false}},
      {"modified huffman lsb first",
       QFX_FORMAT_G3_ALIGNED,
       QFX_OUT_LSB_FIRST,
       {kTiffRle, false, false, true}},
  };
  BitmapDesc bitmap{};
  bitmap.yResolution = 300; // K = 6
  SaveRequest owner{};
  owner.bitmap = &bitmap;
  // Widths 1 and 9 leave seven padding bits in the last byte. 5301 is more than twice 2560, the
  // longest make-up code, so a run across such a row needs that code repeated.
  const std::vector<Page> pages = {
      DocumentPage(1728, 400, 7), DitheredPage(1728, 64), NoisePage(1000, 40, 3), PixelPatterns(1),
      PixelPatterns(9),           PixelPatterns(2600),    NoisePage(5301, 6, 11)};
  for (const auto &c : cases)
    for (const auto &page : pages) {
      SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(page.width));
      const Encoded coded = EncodeImage(c.format, page, c.outputFlags, &owner);
      ASSERT_EQ(coded.state, 0);
      std::string error;
      const Page got = DecodeWithConverter(coded.bytes, page.width, page.height, c.tiff, &error);
      // Checked before the pixels, so that a converter failure is not reported as a pixel
      // difference.
      ASSERT_TRUE(error.empty()) << error;
      EXPECT_EQ(PixelDifference(page, got), "");
    }
}

} // namespace

// The converter's PDF and PNG modules called directly: what the PDF writer
// stores and describes, what the reader makes of odd files, and PNG pixels,
// resolution and thresholds.
#define POINTERHOLDER_TRANSITION 4
#include "../../tools/qfaxconv/pdf.h"
#include "../../tools/qfaxconv/png.h"
#include "pdf_fixtures.h"

#include <gtest/gtest.h>

#include <png.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <filesystem>

using namespace qfaxtest;

namespace {

// Packs one value per pixel into rows of bits, leftmost pixel in the highest bit and black as 1.
// Pixel x = 10 goes to byte 1 as 0x80 >> 2 = 0x20. Only black pixels are written, so the rows from
// MakePage have to start out white.
qfax::Page ToPage(const Bitmap &b, int xDpi, int yDpi) {
  qfax::Page page = qfax::MakePage(b.width, b.height, "test page");
  page.xDpi = xDpi;
  page.yDpi = yDpi;
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      if (b.px[size_t(y) * b.width + x])
        page.row(y)[x / 8] |= uint8_t(0x80 >> (x % 8));
  return page;
}

// Compares the whole bit buffer, so spare bits past the width at the end of a row count as well.
// Resolution is left out; callers that care check xDpi and yDpi themselves.
bool SamePixels(const qfax::Page &a, const qfax::Page &b) {
  return a.width == b.width && a.height == b.height && a.bits == b.bits;
}

} // namespace

// Writes one page in four codings, then looks at the file twice: through QPDF for the dictionary
// and the raw bytes, and through PdfReader for the way back.
TEST(QfaxPdfModule, ImagesKeepTheCodedStreamAndDescribeItExactly) {
  // 1731 is 216 * 8 + 3, so the last byte of a row is only partly used, and the unequal
  // resolutions make swapped axes show up.
  const qfax::Page page = ToPage(NoisePage(1731, 70, 2), 204, 98);
  struct Case {
    qfax::Coding coding;
    // The PDF /K value: negative for pure two-dimensional coding, 0 for one-dimensional, positive
    // for a mix of both.
    int k;
    bool byteAlign, endOfLine;
  };
  const Case cases[] = {{qfax::Coding::G4, -1, false, false},
                        {qfax::Coding::G3, 0, false, true},
                        {qfax::Coding::G3TwoDim, 2, false, true},
                        {qfax::Coding::MH, 0, true, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(qfax::CodingName(c.coding));
    qfax::PdfWriter writer;
    writer.add(page, c.coding, "page");
    const std::vector<uint8_t> file = writer.finish();
    QPDF pdf;
    // QPDF reads from the caller's memory without copying it, so the file vector is declared
    // before the QPDF object and outlives it.
    pdf.processMemoryFile("written", reinterpret_cast<const char *>(file.data()), file.size());
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    ASSERT_EQ(pages.size(), 1u);
    // The page is the image at its resolution, in points.
    const QPDFObjectHandle::Rectangle box = pages[0].getMediaBox().getArrayAsRectangle();
    // 1731 pixels at 204 dpi are 610.9412 points and 70 rows at 98 dpi are 51.4286. The tolerance
    // leaves room for the rounding of the decimals written to the file.
    EXPECT_NEAR(box.urx - box.llx, 1731 * 72.0 / 204, 1e-4);
    EXPECT_NEAR(box.ury - box.lly, 70 * 72.0 / 98, 1e-4);
    // The map is keyed by resource name, which does not matter here: with exactly one entry,
    // begin() is the page's image.
    std::map<std::string, QPDFObjectHandle> images = pages[0].getImages();
    ASSERT_EQ(images.size(), 1u);
    QPDFObjectHandle image = images.begin()->second;
    QPDFObjectHandle dict = image.getDict();
    EXPECT_EQ(dict.getKey("/Filter").getName(), "/CCITTFaxDecode");
    QPDFObjectHandle parms = dict.getKey("/DecodeParms");
    EXPECT_EQ(parms.getKey("/K").getIntValue(), c.k);
    EXPECT_EQ(parms.getKey("/Columns").getIntValue(), 1731);
    EXPECT_EQ(parms.getKey("/Rows").getIntValue(), 70);
    EXPECT_FALSE(parms.getKey("/BlackIs1").getBoolValue());
    // A key that is absent comes back as a null object, so its type is asked first; leaving the
    // key out counts as false, which is its default in PDF.
    EXPECT_EQ(parms.getKey("/EncodedByteAlign").isBool() &&
                  parms.getKey("/EncodedByteAlign").getBoolValue(),
              c.byteAlign);
    EXPECT_EQ(parms.getKey("/EndOfLine").isBool() && parms.getKey("/EndOfLine").getBoolValue(),
              c.endOfLine);
    // The stored bytes are the codec's stream for the page, untouched.
    const std::vector<uint8_t> coded =
        qfax::EncodeStream(page, qfax::FormatCode(c.coding), false, "page");
    // The raw data is the stream before any filter is undone, which is what has to match the coded
    // bytes.
    std::shared_ptr<Buffer> raw = image.getRawStreamData();
    EXPECT_TRUE(std::vector<uint8_t>(raw->getBuffer(), raw->getBuffer() + raw->getSize()) == coded);
    // And the reader takes them back.
    qfax::Report report;
    // The same report goes to the constructor and to decode, so a warning from either step fails
    // the check at the end.
    qfax::PdfReader reader(file, "written", report);
    const qfax::PdfPageInfo info = reader.describe(0);
    ASSERT_TRUE(info.hasImage);
    EXPECT_EQ(info.image.format, qfax::FormatCode(c.coding));
    // The numbers fit the page box: 1731 pixels over 610.9412 points give 1731 * 72 / 610.9412 =
    // 204 dpi.
    EXPECT_EQ(info.image.xDpi, 204);
    EXPECT_EQ(info.image.yDpi, 98);
    EXPECT_TRUE(SamePixels(reader.decode(0, report), page));
    EXPECT_TRUE(report.warnings.empty());
  }
}

// The page is the image's exact size at its resolution, as recorded (in
// inches or centimetres), turned where the orientation turns the image: the
// MediaBox holds the exact numbers, to six decimals at most.
TEST(QfaxPdfModule, PageSizesAreExact) {
  // The expected sides are text, not numbers, so the comparison also covers how many decimals are
  // written and that whole numbers carry none.
  struct Case {
    int width, height;
    double resX, resY;
    qfax::ResolutionUnit unit;
    uint16_t orientation;
    const char *boxWidth, *boxHeight;
  };
  using U = qfax::ResolutionUnit;
  // A side is pixels * 72 / resolution: 1728 * 72 / 204 = 609.882353. Per centimetre it is also
  // multiplied by 2.54: 1700 / 80 * 72 / 2.54 would be the same as 1700 * 72 / 203.2 = 602.362205.
  // Orientation 3 is a half turn and keeps the sides; 6 and 8 are quarter turns and swap them, so
  // 17 x 5 at 7 x 3 dpi becomes 5 * 72 / 3 = 120 by 17 * 72 / 7 = 174.857143.
  const Case cases[] = {
      {1728, 2200, 200, 200, U::Inch, 1, "622.08", "792"},
      {1728, 2376, 204, 196, U::Inch, 1, "609.882353", "872.816327"},
      {1728, 1100, 204, 98, U::Inch, 1, "609.882353", "808.163265"},
      {2550, 3300, 300, 300, U::Inch, 1, "612", "792"},
      {2480, 3508, 300, 300, U::Inch, 1, "595.2", "841.92"},
      {5100, 6600, 600, 600, U::Inch, 1, "612", "792"},
      {1700, 2200, 80, 80, U::Centimetre, 1, "602.362205", "779.527559"},
      {1728, 2376, 204, 196, U::Inch, 3, "609.882353", "872.816327"},
      {1728, 2376, 204, 196, U::Inch, 6, "872.816327", "609.882353"},
      {17, 5, 7, 3, U::Inch, 8, "120", "174.857143"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", orientation " +
                 std::to_string(c.orientation));
    qfax::Page page = qfax::MakePage(c.width, c.height, "page");
    // The resolution goes in with its unit through SetResolution, unlike in ToPage, which sets
    // whole dpi values directly.
    qfax::SetResolution(page, c.resX, c.resY, c.unit);
    page.orientation = c.orientation;
    qfax::PdfWriter writer;
    writer.add(page, qfax::Coding::G4, "page");
    const std::vector<uint8_t> file = writer.finish();
    QPDF pdf;
    pdf.processMemoryFile("written", reinterpret_cast<const char *>(file.data()), file.size());
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    ASSERT_EQ(pages.size(), 1u);
    // The box is read from the page dictionary as an object because unparse gives the number as
    // text; a conversion to double would hide a difference such as 792 against 792.0.
    QPDFObjectHandle box = pages[0].getObjectHandle().getKey("/MediaBox");
    ASSERT_TRUE(box.isArray() && box.getArrayNItems() == 4);
    EXPECT_EQ(box.getArrayItem(0).unparse() + " " + box.getArrayItem(1).unparse(), "0 0");
    EXPECT_EQ(box.getArrayItem(2).unparse(), c.boxWidth);
    EXPECT_EQ(box.getArrayItem(3).unparse(), c.boxHeight);
  }
}

// Each input has to end in qfax::Failure, whether the constructor or decode notices the trouble.
// An exception of another type is not caught here and fails the test.
TEST(QfaxPdfModule, MalformedInputIsAFailureNeverACrash) {
  TempDir dir("pdf_module_malformed");
  const Bitmap b = NoisePage(40, 30, 1);
  // The coded data is sound and fits 40 x 30, so in the cases built from it the fault lies in the
  // dictionary, the parameters or the filter chain.
  const std::string g4 = CodeWithQfax(dir, b, "g4");
  // Wraps the same coded data in a one-page PDF, with the image dictionary, decode parameters and
  // filter as the case gives them.
  auto one = [&](const std::string &dict, const std::string &parms,
                 const std::string &filter = "/CCITTFaxDecode") {
    FixturePage p;
    p.images = {FixtureImage{g4, dict, filter, parms}};
    return MakePdf({p});
  };
  // The sizes cover both ends: a width or height far too large to allocate blindly, a negative
  // width, and a height given neither by the image nor by /Rows. In the last case the Group 4
  // bytes are presented as Flate data, which they are not.
  const std::vector<std::pair<const char *, std::vector<uint8_t>>> files = {
      {"not a PDF", {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', 'x'}},
      {"empty", {}},
      {"columns too wide", one(ImageDict(40, 30), "<< /K -1 /Columns 99999999 >>")},
      {"negative columns", one(ImageDict(40, 30), "<< /K -1 /Columns -5 >>")},
      {"no height", one("<< /Type /XObject /Subtype /Image /Width 40 /BitsPerComponent 1 >>",
                        "<< /K -1 /Columns 40 >>")},
      {"huge height", one(ImageDict(40, 2000000000), "<< /K -1 /Columns 40 >>")},
      {"a filter ahead that cannot be undone",
       one(ImageDict(40, 30), "[null << /K -1 /Columns 40 >>]", "[/JBIG2Decode /CCITTFaxDecode]")},
      {"a filter ahead that fails",
       one(ImageDict(40, 30), "[null << /K -1 /Columns 40 >>]", "[/FlateDecode /CCITTFaxDecode]")},
  };
  for (const auto &[name, data] : files) {
    SCOPED_TRACE(name);
    // A flag and a try block stand in for EXPECT_THROW because the message is examined too.
    bool failed = false;
    try {
      qfax::Report report;
      qfax::PdfReader reader(data, "input", report);
      reader.decode(0, report);
    } catch (const qfax::Failure &f) {
      failed = true;
      // The name handed to the reader has to appear in the message, so that a user can tell which
      // file failed.
      EXPECT_NE(std::string(f.what()).find("input"), std::string::npos) << f.what();
    }
    EXPECT_TRUE(failed);
  }
}

namespace {

// Writes a PNG of the given colour type and depth from 8-bit samples (1, 2, 3
// or 4 per pixel as the type needs), with an optional palette and pHYs.
std::vector<uint8_t> MakePng(int width, int height, int colorType, int depth,
                             const std::vector<uint8_t> &samples, bool interlace = false,
                             const std::vector<png_color> &palette = {}, int dpi = 0) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng hands over its output in pieces; the callback appends each one to the vector whose
  // address was registered as the I/O pointer.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep d, size_t n) {
        auto *v = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(p));
        v->insert(v->end(), d, d + n);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, depth, colorType,
               interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // A palette image needs its PLTE chunk, and both this and pHYs have to be set before
  // png_write_info, which writes the chunks that come ahead of the pixels.
  if (!palette.empty())
    png_set_PLTE(png, info, palette.data(), int(palette.size()));
  // pHYs counts whole pixels per metre, so 200 dpi is 200 / 0.0254 = 7874.02, stored as 7874. With
  // dpi 0 the chunk is left out and the file states no resolution.
  if (dpi)
    png_set_pHYs(png, info, png_uint_32(std::lround(dpi / 0.0254)),
                 png_uint_32(std::lround(dpi / 0.0254)), PNG_RESOLUTION_METER);
  png_write_info(png, info);
  // Below 8 bits the rows built here still hold one sample per byte; libpng packs them. The
  // samples then have to be within the depth's range, such as 0 to 3 for 2 bits.
  if (depth < 8)
    png_set_packing(png);
  // libpng derives the channel count from the colour type: 1 for grey and palette, 2 for grey with
  // alpha, 3 for RGB, 4 for RGB with alpha. The samples vector must hold width * height times that
  // many values.
  const int channels = png_get_channels(png, info);
  const int bytes = depth == 16 ? 2 : 1;
  std::vector<uint8_t> rows(size_t(width) * height * channels * bytes);
  for (size_t i = 0; i < size_t(width) * height * channels; ++i) {
    if (bytes == 2) {
      // PNG stores 16-bit samples high byte first, so sample 0x80 becomes the bytes 0x80 0xDA.
      rows[2 * i] = samples[i];
      rows[2 * i + 1] = uint8_t(samples[i] ^ 0x5A); // low byte: noise below the threshold's step
    } else {
      rows[i] = samples[i];
    }
  }
  // png_write_image takes pointers to all rows at once because an interlaced image is written in
  // several passes over them.
  std::vector<png_bytep> pointers(height);
  for (int y = 0; y < height; ++y)
    pointers[y] = rows.data() + size_t(y) * width * channels * bytes;
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

} // namespace

TEST(QfaxPngModule, PagesRoundTripWithTheirResolution) {
  // The sizes aim at row ends: 1731 leaves 3 bits in the last byte, a 1 x 1 page uses a single
  // bit, and 9 pixels spill one bit into a second byte.
  for (const Bitmap &b : {NoisePage(1731, 50, 3), NoisePage(1, 1, 1), NoisePage(9, 300, 2)}) {
    SCOPED_TRACE(std::to_string(b.width) + " x " + std::to_string(b.height));
    const qfax::Page page = ToPage(b, 204, 98);
    qfax::Report report;
    const qfax::Page back = qfax::ReadPng(qfax::WritePng(page, "out"), "in", 50, report);
    EXPECT_TRUE(SamePixels(back, page));
    // Whole pixels per metre cannot hold 204 dpi exactly: 8031 per metre is 203.99 dpi. The value
    // comes back as 204 only if the reader rounds.
    EXPECT_EQ(back.xDpi, 204);
    EXPECT_EQ(back.yDpi, 98);
    EXPECT_TRUE(report.warnings.empty()) << "a 1-bit grey PNG is taken as it is";
  }
}

// Builds the same ramp in several PNG kinds, reads each at four thresholds and compares every
// pixel with the rule worked out from its column.
TEST(QfaxPngModule, EveryKindOfPngIsThresholdedAtTheGivenLuminance) {
  // A ramp of grey levels across the row; colour pixels carry the same
  // luminance in pure grey so the coefficients do not matter.
  const int w = 256, h = 3;
  std::vector<uint8_t> grey(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      grey[size_t(y) * w + x] = uint8_t(x);
  // Repeats each grey level for the colour channels and adds the alpha value for 2 or 4 channels.
  // With 3 channels alpha is not used, so the 0 passed for RGB has no effect.
  auto expand = [&](int channels, uint8_t alpha) {
    std::vector<uint8_t> out;
    for (uint8_t g : grey) {
      for (int c = 0; c < (channels >= 3 ? 3 : 1); ++c)
        out.push_back(g);
      if (channels == 2 || channels == 4)
        out.push_back(alpha);
    }
    return out;
  };
  // Entry i is grey level i, so the ramp can serve unchanged as palette indices.
  std::vector<png_color> palette(256);
  for (int i = 0; i < 256; ++i)
    palette[i] = png_color{uint8_t(i), uint8_t(i), uint8_t(i)};
  struct Case {
    const char *name;
    std::vector<uint8_t> png;
    bool transparent; // fully transparent: white over white
  };
  const std::vector<Case> cases = {
      {"8-bit grey", MakePng(w, h, PNG_COLOR_TYPE_GRAY, 8, grey), false},
      {"16-bit grey", MakePng(w, h, PNG_COLOR_TYPE_GRAY, 16, grey), false},
      {"interlaced grey", MakePng(w, h, PNG_COLOR_TYPE_GRAY, 8, grey, true), false},
      {"colour", MakePng(w, h, PNG_COLOR_TYPE_RGB, 8, expand(3, 0)), false},
      {"16-bit colour", MakePng(w, h, PNG_COLOR_TYPE_RGB, 16, expand(3, 0)), false},
      {"palette", MakePng(w, h, PNG_COLOR_TYPE_PALETTE, 8, grey, false, palette), false},
      {"opaque alpha", MakePng(w, h, PNG_COLOR_TYPE_RGB_ALPHA, 8, expand(4, 255)), false},
      {"transparent", MakePng(w, h, PNG_COLOR_TYPE_GRAY_ALPHA, 8, expand(2, 0)), true},
  };
  // The extremes are included on purpose: at 0% no pixel may turn black, and at 100% all levels
  // but pure white must.
  for (const Case &c : cases)
    for (int threshold : {50, 25, 0, 100}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(threshold) + "%");
      qfax::Report report;
      const qfax::Page page = qfax::ReadPng(c.png, "in", threshold, report);
      ASSERT_EQ(page.width, w);
      ASSERT_EQ(page.height, h);
      int wrong = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const bool black = page.row(y)[x / 8] & (0x80 >> (x % 8));
          // The comparison stays in integers and is strict. At 50%, 127 * 100 = 12700 is below 50
          // * 255 = 12750 and is black, while 128 gives 12800 and is white. At 25% the last black
          // level is 63, and at 100% level 255 is still white.
          const bool expected = !c.transparent && x * 100 < threshold * 255;
          // Counting the wrong pixels gives one failure with a total instead of up to 768 separate
          // ones.
          wrong += black != expected;
        }
      EXPECT_EQ(wrong, 0);
      // One note is expected even where the result is all white; the 1-bit pages of the round trip
      // have no threshold to tell of.
      ASSERT_EQ(report.notes.size(), 1u);
      EXPECT_NE(report.notes[0].find("thresholded at " + std::to_string(threshold) + "%"),
                std::string::npos)
          << report.notes[0];
    }
}

TEST(QfaxPngModule, DamagedPngsAreFailures) {
  std::vector<uint8_t> good = qfax::WritePng(ToPage(NoisePage(300, 200, 4), 200, 200), "out");
  // The first is cut right after the 8-byte signature, the second halfway through the file, and
  // the third is a full copy that gets one byte changed below.
  std::vector<std::vector<uint8_t>> bad = {
      std::vector<uint8_t>(good.begin(), good.begin() + 8),
      std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2),
      good,
  };
  // The signature takes bytes 0 to 7 and the IHDR chunk 8 to 32; the next chunk has its length in
  // 33 to 36 and its type in 37 to 40. Byte 40 is thus the last letter of that type, which the
  // chunk's checksum covers.
  bad[2][40] ^= 0xFF; // a checksum no longer matches
  for (size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    qfax::Report report;
    EXPECT_THROW(qfax::ReadPng(bad[i], "in", 50, report), qfax::Failure);
  }
}

namespace {

// The value of a one-value tag as tiffdump prints it ("StripOffsets (273) LONG (4) 1<8>"), in
// the first image directory or the one given (counted from 0).
long TiffTag(const std::string &dump, const std::string &name, int directory = 0) {
  // The colon belongs to the search text: without it, "Directory 1" would also match "Directory
  // 14".
  const size_t from = dump.find("Directory " + std::to_string(directory) + ":");
  if (from == std::string::npos)
    return -1;
  const size_t at = dump.find(name + " (", from);
  if (at == std::string::npos)
    return -1;
  // A single value is printed as 1<value>. Skipping the two characters "1<" leaves the number in
  // front, and stol stops at the closing bracket. A result of -1 means not found, which callers
  // rule out by asking for more than 0.
  const size_t open = dump.find("1<", at);
  return open == std::string::npos ? -1 : std::stol(dump.substr(open + 2));
}

} // namespace

// Whether the strip can be copied or has to be coded again, the PDF must show the same pixels and
// resolution; only the copied cases are then compared byte for byte.
TEST(QfaxPdf, SingleStripGroup4TiffPagesGoIntoThePdfAsStored) {
  QFAX_NEED_TOOL("tiffcp");
  QFAX_NEED_TOOL("tiffdump");
  QFAX_NEED_TOOL("pdfimages");
  TempDir dir("pdf_from_tiff");
  const std::vector<Bitmap> pages = {SamplePage(), NoisePage(1731, 90, 12)};
  WritePbmFile(dir / "in.pbm", pages);
  ASSERT_EQ(Qfax({dir / "in.pbm", dir / "ours.tif", "--dpi", "204,98"}).status, 0);
  struct Case {
    const char *name;
    std::string tiffcp; // options, or "" for the file qfax wrote
    bool asStored;      // the strip bytes are the PDF's image stream
  };
  // 100000 rows per strip is more than either page has, so each page becomes one strip. With 64
  // rows, the 90-row page splits into strips of 64 and 26.
  const std::vector<Case> cases = {
      {"qfax's Group 4", "", true},
      {"libtiff's Group 4, one strip", "-c g4 -r 100000", true},
      {"least significant bit first", "-c g4 -r 100000 -f lsb2msb", false},
      {"several strips: coded again", "-c g4 -r 64", false},
      {"Group 3: coded again", "-c g3:2d -r 100000", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share these two paths, so the TIFF of the case before is overwritten, either by
    // the copy below or by tiffcp.
    const auto tif = dir / "case.tif", pdf = dir / "case.pdf";
    if (c.tiffcp.empty())
      std::filesystem::copy_file(dir / "ours.tif", tif,
                                 std::filesystem::copy_options::overwrite_existing);
    else
      ASSERT_EQ(
          Shell("tiffcp " + c.tiffcp + " " + Quote(dir / "ours.tif") + " " + Quote(tif)).status, 0);
    RunResult r = Qfax({tif, pdf});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(ExtractWithPoppler(dir, pdf) == pages);
    r = Qfax({"info", pdf});
    EXPECT_NE(r.output.find("204 x 98 dpi"), std::string::npos) << r.output;
    if (!c.asStored)
      continue;
    // The first page's image stream is the first strip, byte for byte.
    const std::string dump = Shell("tiffdump " + Quote(tif)).output;
    const long offset = TiffTag(dump, "StripOffsets"), count = TiffTag(dump, "StripByteCounts");
    ASSERT_GT(offset, 0);
    ASSERT_GT(count, 0);
    const std::vector<uint8_t> file = ReadBytes(tif);
    // The iterators below are built from offset and count, so the strip has to lie inside the file
    // first.
    ASSERT_LE(size_t(offset + count), file.size());
    const std::vector<uint8_t> strip(file.begin() + offset, file.begin() + offset + count);
    const std::vector<uint8_t> out = ReadBytes(pdf);
    QPDF doc;
    doc.processMemoryFile("written", reinterpret_cast<const char *>(out.data()), out.size());
    std::map<std::string, QPDFObjectHandle> images =
        QPDFPageDocumentHelper(doc).getAllPages()[0].getImages();
    ASSERT_EQ(images.size(), 1u);
    std::shared_ptr<Buffer> raw = images.begin()->second.getRawStreamData();
    EXPECT_TRUE(std::vector<uint8_t>(raw->getBuffer(), raw->getBuffer() + raw->getSize()) == strip);
  }
}

// The image stream of each page of a PDF, as stored.
std::vector<std::vector<uint8_t>> StoredImages(const std::filesystem::path &pdf) {
  // Declared before the QPDF object, which goes on reading from this memory while the streams are
  // fetched.
  const std::vector<uint8_t> bytes = ReadBytes(pdf);
  QPDF doc;
  doc.processMemoryFile("written", reinterpret_cast<const char *>(bytes.data()), bytes.size());
  std::vector<std::vector<uint8_t>> out;
  // Images are gathered in page order, so with one image on each page, entry 1 of the result
  // belongs to page 2.
  for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(doc).getAllPages())
    for (auto &[name, image] : page.getImages()) {
      std::shared_ptr<Buffer> raw = image.getRawStreamData();
      out.emplace_back(raw->getBuffer(), raw->getBuffer() + raw->getSize());
    }
  return out;
}

TEST(QfaxPdf, StoredGroup4StripsAreCheckedByTheCodecOnEveryRun) {
  QFAX_NEED_TOOL("tiffdump");
  QFAX_NEED_TOOL("qpdf");
  TempDir dir("pdf_checked");
  // The page to be damaged sits between two clean ones, so the checks can show that its neighbours
  // are neither reported nor changed.
  WritePbmFile(dir / "in.pbm", {SamplePage(), NoisePage(1728, 300, 5), SamplePage()});
  ASSERT_EQ(Qfax({dir / "in.pbm", dir / "clean.tif"}).status, 0);
  // Clean rows: checked or not, the same file, exit 0.
  RunResult r = Qfax({dir / "clean.tif", dir / "plain.pdf"});
  ASSERT_EQ(r.status, 0) << r.output;
  // Without damage the converter says nothing at all, so any output here is a false alarm.
  EXPECT_EQ(r.output, "");
  ASSERT_EQ(Qfax({dir / "clean.tif", dir / "strict.pdf", "--strict"}).status, 0);
  EXPECT_TRUE(ReadBytes(dir / "plain.pdf") == ReadBytes(dir / "strict.pdf"));

  // Zero bytes in the middle of the second page's strip are no Group 4 code.
  const std::string dump = Shell("tiffdump " + Quote(dir / "clean.tif")).output;
  const long offset = TiffTag(dump, "StripOffsets", 1), count = TiffTag(dump, "StripByteCounts", 1);
  ASSERT_GT(offset, 0);
  // More than 64 bytes leaves room for the 16 overwritten below: with 65, they would run from 32
  // to 47.
  ASSERT_GT(count, 64);
  std::vector<uint8_t> file = ReadBytes(dir / "clean.tif");
  ASSERT_LE(size_t(offset + count), file.size());
  // Overwriting in place keeps the strip's length, so the offsets and byte counts in the TIFF stay
  // true and the fault lies in the coded data alone.
  std::fill(file.begin() + offset + count / 2, file.begin() + offset + count / 2 + 16, 0);
  WriteBytes(dir / "damaged.tif", file);
  // Taken after the overwrite: the PDF is expected to hold the damaged bytes, not the original
  // ones.
  const std::vector<uint8_t> strip(file.begin() + offset, file.begin() + offset + count);

  // The codec finds the damage on every run: a line in plain words, exit 3,
  // and the stored rows still go into the PDF as they are.
  r = Qfax({dir / "damaged.tif", dir / "passed.pdf"});
  EXPECT_EQ(r.status, 3) << r.output;
  EXPECT_NE(r.output.find("page 2: damaged coded data in row"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("page 1:"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("page 3:"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("passed.pdf: page 2 with damaged coded data"), std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("incomplete"), std::string::npos) << "no page is missing";
  const std::vector<std::vector<uint8_t>> stored = StoredImages(dir / "passed.pdf");
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_TRUE(stored[1] == strip);
  EXPECT_TRUE(stored[0] == StoredImages(dir / "plain.pdf")[0]);
  // qpdf does not decode CCITT data, so it judges the structure of the PDF around the damaged
  // stream, which has to be sound.
  r = Shell("qpdf --check " + Quote(dir / "passed.pdf"));
  EXPECT_EQ(r.status, 0) << r.output;
  // --strict makes it an error and writes nothing.
  r = Qfax({dir / "damaged.tif", dir / "refused.pdf", "--strict"});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("page 2: damaged coded data"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(dir / "refused.pdf"));
  // Converted to another kind, the damage shows the same way.
  r = Qfax({dir / "damaged.tif", dir / "out.pbm"});
  EXPECT_EQ(r.status, 3) << r.output;
  EXPECT_NE(r.output.find("page 2: damaged coded data"), std::string::npos) << r.output;
}

// Many pages: their checks finish while the PDF is being written, yet each
// damaged page is told with its number, in page order, the file is the one
// written unchecked, and under --strict a damaged page near the end still
// leaves no file behind.
TEST(QfaxPdf, DamagedPagesAmongManyAreToldInPageOrder) {
  QFAX_NEED_TOOL("tiffdump");
  TempDir dir("pdf_many_checked");
  std::vector<Bitmap> pages;
  // Each page gets its own seed, from 1 to 150, so their contents differ.
  for (uint32_t i = 0; i < 150; ++i)
    pages.push_back(NoisePage(640, 80, i + 1));
  WritePbmFile(dir / "in.pbm", pages);
  ASSERT_EQ(Qfax({dir / "in.pbm", dir / "clean.tif", "--dpi", "200"}).status, 0);
  const std::string dump = Shell("tiffdump " + Quote(dir / "clean.tif")).output;
  const std::vector<uint8_t> clean = ReadBytes(dir / "clean.tif");
  // Zero bytes in the middle of a page's strip are no Group 4 code.
  const auto damage = [&](const std::vector<int> &numbers, const std::string &name) {
    // Starting again from the clean bytes keeps the two damaged files independent: late.tif has
    // page 146 damaged and not the three of the first call.
    std::vector<uint8_t> file = clean;
    for (const int number : numbers) {
      const long offset = TiffTag(dump, "StripOffsets", number - 1),
                 count = TiffTag(dump, "StripByteCounts", number - 1);
      ASSERT_GT(offset, 0);
      ASSERT_GT(count, 64);
      ASSERT_LE(size_t(offset + count), file.size());
      std::fill(file.begin() + offset + count / 2, file.begin() + offset + count / 2 + 16, 0);
    }
    WriteBytes(dir / name, file);
  };
  damage({2, 77, 149}, "damaged.tif");
  damage({146}, "late.tif");

  RunResult r = Qfax({dir / "damaged.tif", dir / "checked.pdf"});
  EXPECT_EQ(r.status, 3) << r.output;
  // Each search starts where the last message was found, so messages out of page order are not
  // found and fail the test.
  size_t at = 0;
  for (const int number : {2, 77, 149}) {
    const size_t found =
        r.output.find("page " + std::to_string(number) + ": damaged coded data in row", at);
    ASSERT_NE(found, std::string::npos) << number << "\n" << r.output;
    at = found;
  }
  EXPECT_NE(r.output.find("checked.pdf: pages 2, 77 and 149 with damaged coded data", at),
            std::string::npos)
      << r.output;
  // Four lines in all: one for each of the three damaged pages and the summary.
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 4) << r.output;
  ASSERT_EQ(Qfax({dir / "damaged.tif", dir / "unchecked.pdf", "--no-check"}).status, 0);
  // The check may add messages and change the exit status, but not a byte of the PDF.
  EXPECT_TRUE(ReadBytes(dir / "checked.pdf") == ReadBytes(dir / "unchecked.pdf"));

  // Counted before the strict run, so that any file the refused conversion leaves behind, under
  // whatever name, shows as a difference.
  const size_t files = size_t(std::distance(std::filesystem::directory_iterator(dir.path()),
                                            std::filesystem::directory_iterator()));
  // Page 146 of 150 is damaged, so most of the pages ahead of it may already have been handled
  // when the fault is found.
  r = Qfax({dir / "late.tif", dir / "strict.pdf", "--strict"});
  EXPECT_EQ(r.status, 1) << r.output;
  // The first mention of any page has to be the message about 146.
  EXPECT_EQ(r.output.find("page 146: damaged coded data in row"), r.output.find("page "))
      << r.output;
  EXPECT_NE(r.output.find("--strict"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(dir / "strict.pdf"));
  EXPECT_EQ(size_t(std::distance(std::filesystem::directory_iterator(dir.path()),
                                 std::filesystem::directory_iterator())),
            files)
      << "no temporary file is left";
}

// The other way: a PDF's Group 4 image that a TIFF strip can hold (rows of
// its width, filters ahead undone; black as 1 is min-is-black) becomes the
// strip byte for byte, checked; the others are decoded and coded again, and
// every page keeps its pixels.
TEST(QfaxPdf, Group4ImagesGoIntoTheTiffAsStored) {
  if (!RequireTool("tiffdump"))
    return;
  TempDir dir("tiff_from_pdf");
  const std::vector<Bitmap> pages = {SamplePage(), NoisePage(1731, 90, 12), NoisePage(203, 150, 3),
                                     NoisePage(640, 64, 4)};
  // The third page is coded from its inverted pixels because its image is declared with /BlackIs1
  // true, which turns them round again on decoding.
  const std::string g4a = CodeWithQfax(dir, pages[0], "g4"),
                    g4b = CodeWithQfax(dir, pages[1], "g4"),
                    g4c = CodeWithQfax(dir, Inverted(pages[2]), "g4");
  // Builds a fixture page of 612 x 792 points around one image; the width and height come from the
  // bitmap, while data, filter and parameters are the caller's.
  auto image = [](const Bitmap &b, std::string data, const std::string &filter,
                  const std::string &parms) {
    return FixturePage{
        612, 792, "", {FixtureImage{std::move(data), ImageDict(b.width, b.height), filter, parms}}};
  };
  // Where two filters are chained, the parameter array has one entry for each: null for Flate, the
  // CCITT settings second. Flate is the outer layer, so the strip should hold g4b and not its
  // deflated form.
  const std::vector<FixturePage> fixture = {
      image(pages[0], g4a, "/CCITTFaxDecode", "<< /K -1 /Columns 1728 >>"),
      image(pages[1], Deflate(g4b), "[/FlateDecode /CCITTFaxDecode]",
            "[null << /K -1 /Columns 1731 >>]"),
      // Black as 1: the pixels are the coded ones turned round, which the
      // TIFF says with its photometric interpretation.
      image(pages[2], g4c, "/CCITTFaxDecode", "<< /K -1 /Columns 203 /BlackIs1 true >>"),
      image(pages[3], CodeWithQfax(dir, pages[3], "g3"), "/CCITTFaxDecode",
            "<< /K 0 /Columns 640 >>"),
  };
  WriteBytes(dir / "in.pdf", MakePdf(fixture));
  RunResult r = Qfax({dir / "in.pdf", dir / "out.tif"});
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_EQ(Qfax({dir / "out.tif", dir / "out.pbm"}).status, 0);
  // Going back through a bitmap shows that the pixels are right in all four pages, including the
  // inverted one and the one coded again.
  EXPECT_TRUE(ReadPbmFile(dir / "out.pbm") == pages);
  const std::string dump = Shell("tiffdump " + Quote(dir / "out.tif")).output;
  const std::vector<uint8_t> file = ReadBytes(dir / "out.tif");
  // Returns an empty string if a tag is missing or the strip would run past the end of the file,
  // so a bad TIFF fails the comparison instead of reading out of bounds.
  auto strip = [&](int directory) {
    const long offset = TiffTag(dump, "StripOffsets", directory);
    const long count = TiffTag(dump, "StripByteCounts", directory);
    if (offset <= 0 || count <= 0 || size_t(offset + count) > file.size())
      return std::string();
    return std::string(file.begin() + offset, file.begin() + offset + count);
  };
  EXPECT_TRUE(strip(0) == g4a);
  EXPECT_TRUE(strip(1) == g4b);
  EXPECT_TRUE(strip(2) == g4c);
  EXPECT_EQ(TiffTag(dump, "Photometric", 0), 0); // min-is-white
  EXPECT_EQ(TiffTag(dump, "Photometric", 2), 1); // min-is-black
  // This page came as Group 3, so its new strip has no bytes to be compared with; here it only has
  // to exist, and its pixels were checked above.
  EXPECT_FALSE(strip(3).empty());

  // Damage in a stored image is found: a warning, exit status 3, the strip
  // as it came (coded again it would differ), with or without a filter
  // ahead; --strict refuses.
  const std::string cut = g4a.substr(0, g4a.size() / 3);
  WriteBytes(dir / "cut.pdf",
             MakePdf({image(pages[0], cut, "/CCITTFaxDecode", "<< /K -1 /Columns 1728 >>"),
                      image(pages[0], Deflate(cut), "[/FlateDecode /CCITTFaxDecode]",
                            "[null << /K -1 /Columns 1728 >>]")}));
  r = Qfax({dir / "cut.pdf", dir / "cut.tif"});
  EXPECT_EQ(r.status, 3) << r.output;
  // Page 2 is the one behind the Flate filter, so its mention shows that the check also reaches
  // data that had to be unpacked first.
  EXPECT_NE(r.output.find("page 2"), std::string::npos) << r.output;
  const std::vector<uint8_t> cutFile = ReadBytes(dir / "cut.tif");
  const std::string cutDump = Shell("tiffdump " + Quote(dir / "cut.tif")).output;
  // Both pages have to end up with the same cut bytes, the second after its Flate layer is undone.
  for (int directory : {0, 1}) {
    const long offset = TiffTag(cutDump, "StripOffsets", directory);
    const long count = TiffTag(cutDump, "StripByteCounts", directory);
    ASSERT_TRUE(offset > 0 && count > 0 && size_t(offset + count) <= cutFile.size());
    EXPECT_TRUE(std::string(cutFile.begin() + offset, cutFile.begin() + offset + count) == cut);
  }
  EXPECT_EQ(Qfax({dir / "cut.pdf", dir / "strict.tif", "--strict"}).status, 1);
}

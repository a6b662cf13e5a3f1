// Fax pages written by independent encoders (libtiff's tiffcp, netpbm's
// pbmtog3, Ghostscript's fax and TIFF devices and its CCITT filter with every
// parameter mix, mgetty's pbm2g3 and g3cat, efax's efix, ImageMagick and
// Pillow) decode pixel for pixel and without a warning through fltLoad
// (banded and not) and fltLoadBuffer, and fltInfo finds the headerless
// Group 3 ones.
#include "support/g3_support.h"
#include "support/pages.h"
#include "support/tiff_files.h"

#include <gtest/gtest.h>

#include <memory>

using namespace g3_support;
using namespace pages;
using namespace tiff_files;

namespace {

// A page coded by an outside encoder, with what the decoder must be told.
struct Coded {
  std::string name;
  std::vector<uint8_t> bytes; // headerless stream
  int format = QFX_FORMAT_G3_1D;
  bool lsbFirst = false;
  Page expected;
  // The data end with their end-of-page code: rows asked for past them are
  // white, without a warning.
  bool closed = false;
};

void RequireTools() {
  for (const char *tool : {"tiffcp", "pamtotiff", "pbmtog3", "g3topbm", "gs", "pbm2g3", "g3cat",
                           "efix", "convert", "/usr/bin/python3"})
    ASSERT_TRUE(HaveTool(tool)) << tool << " is missing (scripts/setup.sh installs it)";
}

// The joined strips of a bilevel TIFF as one stream, with its format.
Coded FromTiff(const std::string &name, const std::string &path, const Page &expected) {
  const TiffPage t = ReadTiff(path);
  Coded c;
  c.name = name;
  c.bytes = t.Joined();
  c.lsbFirst = t.fillOrder == 2;
  c.expected = expected;
  if (t.photometric == 1) {
    // Min-is-black: the coded white runs are the page's black.
    for (int y = 0; y < expected.height; ++y)
      for (int x = 0; x < expected.width; ++x)
        c.expected.Set(x, y, !expected.Black(x, y));
  }
  if (t.compression == 2)
    c.format = QFX_FORMAT_G3_ALIGNED;
  else if (t.compression == 4)
    c.format = QFX_FORMAT_G4;
  else
    c.format = (t.t4Options & 1) ? QFX_FORMAT_G3_2D : QFX_FORMAT_G3_1D;
  EXPECT_EQ(t.width, expected.width) << name;
  EXPECT_EQ(t.height, expected.height) << name;
  EXPECT_LE(t.photometric, 1u) << name;
  return c;
}

// A headerless Group 3 stream from `command` (which writes `out`), with
// netpbm's g3topbm as the reference.
Coded ViaCommand(const TempDir &dir, const std::string &name, const std::string &command,
                 bool lsbFirst = false) {
  const std::string out = dir.Path("out.g3"), ref = dir.Path("ref.pbm");
  EXPECT_EQ(Run(command), 0) << name;
  EXPECT_EQ(Run("g3topbm " + std::string(lsbFirst ? "-reversebits " : "") + out + " > " + ref), 0)
      << name;
  Coded c;
  c.name = name;
  c.bytes = ReadFile(out);
  c.lsbFirst = lsbFirst;
  c.expected = ReadPbm(ref);
  return c;
}

// A TIFF page written by ImageMagick or Pillow from `page`.
Coded ViaImageTool(const TempDir &dir, const Page &page, const std::string &name,
                   const std::string &command) {
  WritePbm(dir.Path("in.pbm"), page);
  EXPECT_EQ(Run(command), 0) << name;
  return FromTiff(name, dir.Path("out.tif"), page);
}

// The layout of the codec for a PDF image's CCITT parameters (Ghostscript
// writes K > 0 rows without end-of-line codes with no tag bits, which PDF
// readers take as damage; those mixes are left out).
int32_t LayoutFor(int k, bool endOfLine, bool byteAlign) {
  if (k < 0)
    return byteAlign ? QFX_FORMAT_G4_ALIGNED : QFX_FORMAT_G4;
  if (k == 0)
    return endOfLine ? QFX_FORMAT_G3_1D : byteAlign ? QFX_FORMAT_G3_ALIGNED : QFX_FORMAT_G3_PACKED;
  return QFX_FORMAT_G3_2D;
}

// The page through Ghostscript's CCITTFaxEncode filter with the parameters.
Coded ViaCcittFilter(const TempDir &dir, const Page &page, int k, bool endOfLine, bool byteAlign,
                     bool endOfBlock) {
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  std::vector<uint8_t> rows;
  for (int y = 0; y < page.height; ++y)
    rows.insert(rows.end(), page.Row(y), page.Row(y) + (page.width + 7) / 8);
  const std::string parms = "/K " + std::to_string(k) + " /EndOfLine " + flag(endOfLine) +
                            " /EncodedByteAlign " + flag(byteAlign) + " /EndOfBlock " +
                            flag(endOfBlock);
  Coded c;
  c.name = "gs CCITTFaxEncode " + parms;
  c.bytes = CodeWithCcittFilter(rows, page.width, page.height, parms, dir.Path(""));
  c.format = LayoutFor(k, endOfLine, byteAlign);
  c.expected = page;
  c.closed = endOfBlock;
  return c;
}

// Goes from PBM to uncompressed TIFF to the fax codec. The file names are the same for each call,
// so calls that share a directory must run one after another.
Coded ViaTiffcp(const TempDir &dir, const Page &page, const std::string &codec, bool lsb) {
  const std::string pbm = dir.Path("in.pbm"), plain = dir.Path("plain.tif"),
                    out = dir.Path("out.tif");
  WritePbm(pbm, page);
  // With -miniswhite the plain TIFF stores white as 0, which is the photometric value FromTiff
  // checks for.
  EXPECT_EQ(Run("pamtotiff -none -miniswhite " + pbm + " > " + plain), 0);
  EXPECT_EQ(Run("tiffcp -c " + codec + (lsb ? " -f lsb2msb " : " ") + plain + " " + out), 0);
  return FromTiff("tiffcp -c " + codec + (lsb ? " lsb" : ""), out, page);
}

// `option`: none, -reversebits, or -align8 / -align16 (fill bits before
// every end-of-line code).
Coded ViaPbmtog3(const TempDir &dir, const Page &page, const std::string &option) {
  const std::string pbm = dir.Path("in.pbm"), out = dir.Path("out.g3");
  WritePbm(pbm, page);
  // Without -nofixedwidth pbmtog3 forces its own page width, and the 517 and 5197 pixel pages
  // would no longer match their reference.
  EXPECT_EQ(Run("pbmtog3 -nofixedwidth " + option + " " + pbm + " > " + out), 0);
  Coded c;
  c.name = "pbmtog3 " + option;
  c.bytes = ReadFile(out);
  // The format member keeps its one-dimensional default here; the options change bit order or
  // fill, not the coding.
  c.lsbFirst = option == "-reversebits";
  c.expected = page;
  return c;
}

// A PostScript page with text, rules, a slanted line and a halftoned box.
const char *kPostScriptPage = R"(%!
/Helvetica findfont 30 scalefont setfont
40 120 moveto (Facsimile test: 0123456789 ABCDEFG) show
/Times-Roman findfont 12 scalefont setfont
40 100 moveto (small print, small print, small print) show
newpath 20 20 moveto 700 140 lineto 2 setlinewidth stroke
0 4 120 { 500 add 30 moveto 0 40 rlineto 0.7 setlinewidth stroke } for
0.5 setgray 300 30 120 50 rectfill
0 setgray 5 5 730 3 rectfill
showpage
)";

// Renders the page with a Ghostscript device; the reference comes from the
// plain bitmap device at the same size and resolution.
Coded ViaGhostscript(const TempDir &dir, const std::string &device, int width, int height) {
  const std::string ps = dir.Path("page.ps"), ref = dir.Path("ref.pbm"),
                    out = dir.Path("out." + device);
  // strlen leaves the terminating zero out of the PostScript file.
  WriteFile(ps, std::vector<uint8_t>(kPostScriptPage, kPostScriptPage + strlen(kPostScriptPage)));
  // Both runs share this resolution and pixel size. If they differed, the rasters would differ too
  // and the comparison would say nothing about the decoder.
  const std::string common = "gs -q -dNOPAUSE -dBATCH -dSAFER -r204x98 -g" + std::to_string(width) +
                             "x" + std::to_string(height) + " ";
  EXPECT_EQ(Run(common + "-sDEVICE=pbmraw -sOutputFile=" + ref + " " + ps), 0);
  EXPECT_EQ(Run(common + "-sDEVICE=" + device + " -sOutputFile=" + out + " " + ps), 0);
  const Page expected = ReadPbm(ref);
  // Tests for the prefix "tiff": tiffg3, tiffg32d and tiffcrle are read through their tags, while
  // faxg3 and faxg32d write a bare stream whose format follows from the device name.
  if (device.rfind("tiff", 0) == 0)
    return FromTiff("gs " + device, out, expected);
  Coded c;
  c.name = "gs " + device;
  c.bytes = ReadFile(out);
  c.format = device == "faxg32d" ? QFX_FORMAT_G3_2D : QFX_FORMAT_G3_1D;
  c.expected = expected;
  return c;
}

class G3Interop : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    RequireTools();
    if (::testing::Test::HasFatalFailure())
      return;
    dir_ = std::make_unique<TempDir>();
    coded_ = std::make_unique<std::vector<Coded>>();
    auto &v = *coded_;
    const Page doc = MakePage(1728, 260, PageKind::kDocument, 1);
    const Page ramp = MakePage(1728, 120, PageKind::kRamp, 2);
    const Page noise = MakePage(517, 110, PageKind::kNoise, 3);
    const Page runs = MakePage(2560 * 2 + 77, 104, PageKind::kRuns, 4);
    for (const Page *p : {&doc, &ramp, &noise, &runs})
      for (const char *codec : {"g3", "g3:2d", "g3:fill", "g3:2d:fill"})
        for (bool lsb : {false, true})
          v.push_back(ViaTiffcp(*dir_, *p, codec, lsb));
    for (const Page *p : {&doc, &noise, &runs})
      for (const char *option : {"", "-reversebits", "-align8", "-align16"})
        v.push_back(ViaPbmtog3(*dir_, *p, option));
    for (const char *device : {"faxg3", "faxg32d", "tiffg3", "tiffg32d", "tiffcrle", "tiffg4"}) {
      v.push_back(ViaGhostscript(*dir_, device, 1728, 160));
      v.push_back(ViaGhostscript(*dir_, device, 1000, 120));
    }
    v.push_back(ViaTiffcp(*dir_, doc, "g4", false));
    for (int k : {-1, 0, 2, 4})
      for (bool endOfLine : {false, true})
        for (bool byteAlign : {false, true})
          for (bool endOfBlock : {false, true})
            if ((k <= 0 || endOfLine) && (k >= 0 || !endOfLine))
              v.push_back(ViaCcittFilter(*dir_, doc, k, endOfLine, byteAlign, endOfBlock));
    // mgetty writes a run of 0 after rows that end black; with -h, blank
    // rows first.
    const TempDir &d = *dir_;
    for (const Page *p : {&doc, &noise}) {
      WritePbm(d.Path("in.pbm"), *p);
      for (const char *option : {"", "-a", "-r", "-h 20", "-a -r -h 7"})
        v.push_back(ViaCommand(d, std::string("pbm2g3 ") + option,
                               "pbm2g3 " + std::string(option) + " " + d.Path("in.pbm") + " > " +
                                   d.Path("out.g3"),
                               std::string(option).find("-r") != std::string::npos));
    }
    WritePbm(d.Path("in.pbm"), doc);
    ASSERT_EQ(tiff_files::Run("pbm2g3 " + d.Path("in.pbm") + " > " + d.Path("one.g3")), 0);
    WritePbm(d.Path("in.pbm"), noise);
    ASSERT_EQ(tiff_files::Run("pbm2g3 " + d.Path("in.pbm") + " > " + d.Path("two.g3")), 0);
    for (const char *option : {"", "-a", "-l", "-p 3", "-h 10"})
      v.push_back(ViaCommand(d, std::string("g3cat ") + option + " (two pages)",
                             "g3cat " + std::string(option) + " " + d.Path("one.g3") + " " +
                                 d.Path("two.g3") + " > " + d.Path("out.g3")));
    // efix ends the page with end-of-line codes and a stray byte.
    WritePbm(d.Path("in.pbm"), doc);
    v.push_back(ViaCommand(d, "efix -o fax",
                           "efix -i pbm -o fax " + d.Path("in.pbm") + " > " + d.Path("out.g3") +
                               " 2>/dev/null"));
    v.back().closed = true;
    for (const char *compression : {"Fax", "Group4"})
      v.push_back(ViaImageTool(d, doc, std::string("ImageMagick ") + compression,
                               "convert " + d.Path("in.pbm") + " -compress " + compression + " " +
                                   d.Path("out.tif")));
    for (const char *compression : {"group3", "group4"})
      v.push_back(ViaImageTool(d, doc, std::string("Pillow ") + compression,
                               "/usr/bin/python3 -c \"from PIL import Image; Image.open('" +
                                   d.Path("in.pbm") + "').save('" + d.Path("out.tif") +
                                   "', compression='" + compression + "')\""));
  }
  static void TearDownTestSuite() {
    coded_.reset();
    dir_.reset();
  }
  void SetUp() override { ASSERT_TRUE(coded_) << "encoders could not run"; }

  static std::unique_ptr<TempDir> dir_;
  static std::unique_ptr<std::vector<Coded>> coded_;
};

std::unique_ptr<TempDir> G3Interop::dir_;
std::unique_ptr<std::vector<Coded>> G3Interop::coded_;

TEST_F(G3Interop, FltLoadDecodesEveryPagePixelForPixel) {
  for (const Coded &c : *coded_) {
    const std::string path = dir_->Path("stream.raw");
    WriteFile(path, c.bytes);
    RawFaxParams params{};
    params.format = c.format;
    params.width = c.expected.width;
    params.height = c.expected.height;
    params.flags = QFX_RAW_ORIENT_1 | (c.lsbFirst ? QFX_RAW_LSB_FIRST : 0);
    // Banded loading refills the input every 2048 bytes, inside rows.
    for (uint32_t loadFlags : {0u, uint32_t(QFX_LOAD_BANDED)}) {
      const FileLoad load = LoadRawFile(path, params, loadFlags);
      EXPECT_EQ(load.result, QFX_OK) << c.name;
      EXPECT_EQ(load.warning, 0) << c.name;
      const Page got = load.seen.ToPage(c.expected.width);
      EXPECT_EQ(FirstDifferentRow(c.expected, got), -1)
          << c.name << ", width " << c.expected.width << ", rows " << got.height
          << (loadFlags ? ", banded" : "");
      if (c.closed) {
        // A row more than the data hold: white, and no warning.
        RawFaxParams more = params;
        more.height += 1;
        const FileLoad longer = LoadRawFile(path, more, loadFlags);
        EXPECT_EQ(longer.warning, 0) << c.name << ", a row more";
        ASSERT_EQ(longer.seen.rows.size(), size_t(more.height)) << c.name;
        EXPECT_EQ(JoinedRuns(longer.seen.rows.back()),
                  std::vector<uint32_t>{uint32_t(c.expected.width)})
            << c.name;
      }
    }
  }
}

TEST_F(G3Interop, FltLoadBufferDecodesEveryPagePixelForPixel) {
  for (const Coded &c : *coded_) {
    int32_t result = 0;
    // The bit order is the one flag passed here; unlike the file test, no orientation is given.
    const Page got = LoadBuffer(c.bytes, c.format, c.expected.width, c.expected.height,
                                c.lsbFirst ? QFX_RAW_LSB_FIRST : 0, &result);
    EXPECT_EQ(result, QFX_OK) << c.name;
    EXPECT_EQ(FirstDifferentRow(c.expected, got), -1) << c.name << ", width " << c.expected.width;
  }
}

TEST_F(G3Interop, FltInfoFindsHeaderlessStreamsInBothBitOrders) {
  for (const Coded &c : *coded_) {
    if (c.format != QFX_FORMAT_G3_1D && c.format != QFX_FORMAT_G3_2D)
      continue; // the probe finds Group 3 data by their end-of-line codes
    const std::string path = dir_->Path("probe.raw");
    WriteFile(path, c.bytes);
    const Probe p = ProbeFile(path);
    EXPECT_EQ(p.result, QFX_OK) << c.name;
    if (p.result != QFX_OK)
      continue;
    EXPECT_EQ(p.info.format, c.format) << c.name;
    EXPECT_EQ(p.info.width, c.expected.width) << c.name;
    // Closing end-of-line codes, or one after the last row, are no rows.
    EXPECT_EQ(p.info.height, c.expected.height) << c.name;
    EXPECT_EQ(p.load.rawParams.flags, QFX_RAW_ORIENT_1 | (c.lsbFirst ? QFX_RAW_LSB_FIRST : 0))
        << c.name;
    EXPECT_EQ(p.load.rawParamsGiven, 1u) << c.name;
    EXPECT_EQ(p.info.xResolution, 300) << c.name;
    EXPECT_EQ(p.info.infoFlags & QFX_INFO_FILLED, QFX_INFO_FILLED) << c.name;
    // The findings load the page, row for row and without a warning.
    FileLoad load = LoadRawFile(path, p.load.rawParams);
    EXPECT_EQ(load.result, QFX_OK) << c.name;
    EXPECT_EQ(load.warning, 0) << c.name;
    EXPECT_EQ(FirstDifferentRow(c.expected, load.seen.ToPage(c.expected.width)), -1) << c.name;
  }
}

} // namespace

// PNG through the built qfax, with netpbm as the independent reader and writer.
#include "pdf_fixtures.h"

#include <gtest/gtest.h>

using namespace qfaxtest;

// Each page is read back by two paths, pngtopnm and qfax itself, so a mistake that qfax's PNG
// writer and reader share still shows up in the netpbm leg.
TEST(QfaxPng, PngOutputIsOneBitGreyThatNetpbmReadsAsTheSource) {
  QFAX_NEED_TOOL("pngtopnm");
  TempDir dir("png_out");
  // Widths 1731 and 13 are not multiples of eight, so the last byte of each packed row is partly
  // padding: 13 pixels take two bytes with three spare bits.
  for (const Bitmap &page : {SamplePage(), NoisePage(1731, 60, 6), NoisePage(13, 37, 7)}) {
    SCOPED_TRACE(std::to_string(page.width) + " x " + std::to_string(page.height));
    WritePbmFile(dir / "in.pbm", {page});
    RunResult r = Qfax({dir / "in.pbm", dir / "out.png", "--dpi", "204,98"});
    ASSERT_EQ(r.status, 0) << r.output;
    r = Shell("pngtopnm " + Quote(dir / "out.png") + " > " + Quote(dir / "oracle.pbm"));
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<Bitmap> got = ReadPbmFile(dir / "oracle.pbm");
    // ReadPbmFile returns nothing for a greyscale P5 file, so the count checks the bit depth and
    // also guards got[0].
    ASSERT_EQ(got.size(), 1u) << "pngtopnm gives a PBM only for a 1-bit image";
    EXPECT_TRUE(got[0] == page);
    // Back through qfax, to TIFF and to PBM, keeping the resolution.
    r = Qfax({dir / "out.png", dir / "back.tif"});
    ASSERT_EQ(r.status, 0) << r.output;
    r = Qfax({dir / "back.tif", dir / "back.pbm"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(ReadPbmFile(dir / "back.pbm") == std::vector<Bitmap>{page});
    // PNG stores density as whole pixels per metre, so 204 dpi becomes about 8031 and has to round
    // back to 204 here.
    r = Qfax({"info", dir / "out.png"});
    EXPECT_NE(r.output.find("204 x 98 dpi"), std::string::npos) << r.output;
  }
}

TEST(QfaxPng, NetpbmPngsOfEveryKindAreThresholdedWithANote) {
  QFAX_NEED_TOOL("pnmtopng");
  TempDir dir("png_in");
  const int w = 200, h = 4;
  // Grey levels 0 .. 199 scaled to 0 .. 255 across each row.
  std::string pgm = "P2\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  std::string ppm = "P3\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  std::vector<int> level(w);
  // Integer division truncates: x = 99 gives 126, x = 100 gives 128 and x = 199 gives 255.
  for (int x = 0; x < w; ++x)
    level[x] = x * 255 / (w - 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      pgm += std::to_string(level[x]) + "\n";
      // Equal red, green and blue give a luminance equal to the grey level, so one expected bitmap
      // serves the colour and the grey files.
      ppm += std::to_string(level[x]) + " " + std::to_string(level[x]) + " " +
             std::to_string(level[x]) + "\n";
    }
  WriteBytes(dir / "grey.pgm", std::vector<uint8_t>(pgm.begin(), pgm.end()));
  WriteBytes(dir / "colour.ppm", std::vector<uint8_t>(ppm.begin(), ppm.end()));
  const std::string grey = Quote(dir / "grey.pgm"), colour = Quote(dir / "colour.ppm");
  // The name does more than label a failure: whether it contains "colour" decides which note is
  // expected below.
  struct Kind {
    const char *name;
    std::string command; // writes in.png
  };
  const std::string png = Quote(dir / "in.png");
  // pnmdepth multiplies each level by 257, which leaves its share of full scale unchanged. Without
  // -force, pnmtopng may store these equal-channel pixels in a smaller form than full colour.
  const std::vector<Kind> kinds = {
      {"8-bit grey", "pnmtopng " + grey + " > " + png},
      {"16-bit grey", "pnmdepth 65535 " + grey + " | pnmtopng > " + png},
      {"colour", "pnmtopng -force " + colour + " > " + png},
      {"interlaced colour", "pnmtopng -force -interlace " + colour + " > " + png},
      {"grey with an opaque alpha", "pgmmake 1 " + std::to_string(w) + " " + std::to_string(h) +
                                        " > " + Quote(dir / "alpha.pgm") + " && pnmtopng -alpha=" +
                                        Quote(dir / "alpha.pgm") + " " + grey + " > " + png},
  };
  for (const Kind &k : kinds)
    for (int threshold : {50, 30}) {
      SCOPED_TRACE(std::string(k.name) + " at " + std::to_string(threshold) + "%");
      RunResult r = Shell(k.command);
      ASSERT_EQ(r.status, 0) << r.output;
      r = Qfax({dir / "in.png", dir / "out.pbm", "--threshold", std::to_string(threshold)});
      ASSERT_EQ(r.status, 0) << r.output;
      EXPECT_NE(r.output.find(std::string(k.name).find("colour") != std::string::npos
                                  ? "8-bit colour"
                                  : "-bit grey"),
                std::string::npos)
          << r.output;
      EXPECT_NE(r.output.find("thresholded at " + std::to_string(threshold) + "% luminance"),
                std::string::npos)
          << r.output;
      const std::vector<Bitmap> got = ReadPbmFile(dir / "out.pbm");
      ASSERT_EQ(got.size(), 1u);
      Bitmap expected{w, h, std::vector<uint8_t>(size_t(w) * h)};
      // A pixel is black when it lies below the threshold, compared in whole numbers. At 50% the
      // limit is 12750, so level 126 (12600) is black and 128 (12800) white, splitting the row
      // after x = 99; at 30% it is 7650, and the last black pixel is x = 60.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          expected.px[size_t(y) * w + x] = level[x] * 100 < threshold * 255;
      EXPECT_TRUE(got[0] == expected);
    }
  // A bilevel PNG is taken as it is, whatever the threshold.
  const Bitmap page = NoisePage(77, 20, 3);
  WritePbmFile(dir / "bilevel.pbm", {page});
  ASSERT_EQ(Shell("pnmtopng " + Quote(dir / "bilevel.pbm") + " > " + png).status, 0);
  // By the rule above a threshold of 0 would leave no black pixel, so getting the page back
  // unchanged, with no note printed, shows that it was not applied.
  const RunResult r = Qfax({dir / "in.png", dir / "out.pbm", "--threshold", "0", "--dpi", "200"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "");
  EXPECT_TRUE(ReadPbmFile(dir / "out.pbm") == std::vector<Bitmap>{page});
  EXPECT_EQ(Qfax({dir / "in.png", dir / "out.pbm", "--threshold", "101"}).status, 2);
}

TEST(QfaxPng, OnePageOutputsOfSeveralPagesAreNumberedAndLeaveNoTemporaryFile) {
  TempDir dir("one_page_outputs");
  // Different seeds make the pages differ, so swapped or repeated pages fail the comparison.
  const std::vector<Bitmap> pages = {NoisePage(40, 20, 1), NoisePage(40, 20, 2)};
  WritePbmFile(dir / "two.pbm", pages);
  for (const char *kind : {"png", "g4", "fax"}) {
    SCOPED_TRACE(kind);
    const std::string ext = std::string(".") + kind;
    const RunResult r = Qfax({dir / "two.pbm", dir / ("out" + ext), "-c", "g4"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir / ("out" + ext)));
    for (int i = 1; i <= 2; ++i) {
      std::vector<std::string> args = {dir / ("out-" + std::to_string(i) + ext), dir / "back.pbm"};
      // Raw Group 4 data carries no page size, so the reader has to be told the width.
      if (ext == ".g4")
        args.insert(args.end(), {"--width", "40"});
      ASSERT_EQ(Qfax(args).status, 0);
      EXPECT_TRUE(ReadPbmFile(dir / "back.pbm") == std::vector<Bitmap>{pages[size_t(i - 1)]});
    }
  }
  for (const auto &e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".qfax-"), std::string::npos) << e.path();
}

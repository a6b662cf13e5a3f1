// PDF through the built qfax: what it writes passes the PDF library's check and
// renders to the source pixels in poppler and Ghostscript; what other programs
// write, and small files made for the parameters they rarely use, read back
// pixel for pixel.
#include "pdf_fixtures.h"

#include <gtest/gtest.h>

using namespace qfaxtest;

namespace {

// Dots per inch across and down. The written-PDF test gives both numbers to --dpi and to the
// renderers, so one pixel of the image comes out as one drawn pixel and pages can be compared
// exactly.
struct Resolution {
  int x, y;
};
// Two of the three have unlike values across and down, so a swap of x and y would show; 300 by 300
// alone could not reveal one.
constexpr Resolution kResolutions[] = {{204, 196}, {204, 98}, {300, 300}};

// Runs qfax from any input to a PBM file and gives back the pages read from it; extra arguments go
// after the two file names. The status is checked with EXPECT because gtest's ASSERT macros need a
// function returning void, so the file is read even after a failed run and the caller's comparison
// then fails too.
std::vector<Bitmap> Converted(const TempDir &dir, const std::filesystem::path &in,
                              std::vector<std::string> extra = {}) {
  const auto out = dir / "converted.pbm";
  // The name is the same for each call in a directory. Without the removal, a run that wrote
  // nothing would be judged by the pages of the call before, which are often the very ones
  // expected.
  std::filesystem::remove(out);
  std::vector<std::string> args = {in, out};
  args.insert(args.end(), extra.begin(), extra.end());
  const RunResult r = Qfax(args);
  EXPECT_EQ(r.status, 0) << r.output;
  return ReadPbmFile(out);
}

} // namespace

// Writes the same two pages in five codings at three resolutions, fifteen PDFs in turn, and takes
// each through a syntax check, two independent renderers, an extraction of the images and qfax's
// own reader. A mistake that qfax makes alike in writing and reading is therefore still caught by
// the other programs.
TEST(QfaxPdf, WrittenPdfsPassTheCheckAndRenderToTheSourcePixels) {
  QFAX_NEED_TOOL("qpdf");
  QFAX_NEED_TOOL("pdfimages");
  QFAX_NEED_TOOL("pdftoppm");
  QFAX_NEED_TOOL("gs");
  TempDir dir("pdf_written");
  // The width of the second page is not a multiple of eight.
  const std::vector<Bitmap> pages = {SamplePage(), NoisePage(1731, 90, 3)};
  WritePbmFile(dir / "in.pbm", pages);
  for (const char *coding : {"g4", "g3", "g3-2d", "mh", "none"})
    for (const Resolution res : kResolutions) {
      const std::string dpi = std::to_string(res.x) + "," + std::to_string(res.y);
      SCOPED_TRACE(std::string(coding) + " at " + dpi + " dpi");
      const auto pdf = dir / "out.pdf";
      RunResult r = Qfax({dir / "in.pbm", pdf, "-c", coding, "--dpi", dpi});
      ASSERT_EQ(r.status, 0) << r.output;
      r = Shell("qpdf --check " + Quote(pdf));
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_NE(r.output.find("No syntax or stream encoding errors"), std::string::npos)
          << r.output;
      // Extraction gives the image as stored, whatever the page size. The two renderings after it
      // also depend on the page: 1731 pixels at 204 dpi need a width of about 610.9 points, and a
      // page size that is off can change the size of the drawing or shift its pixels.
      EXPECT_TRUE(ExtractWithPoppler(dir, pdf) == pages);
      EXPECT_TRUE(RenderWithPoppler(dir, pdf, res.x, res.y) == pages);
      EXPECT_TRUE(RenderWithGhostscript(dir, pdf, res.x, res.y) == pages);
      EXPECT_TRUE(Converted(dir, pdf) == pages);
      r = Qfax({"info", pdf});
      EXPECT_NE(r.output.find(std::to_string(res.x) + " x " + std::to_string(res.y) + " dpi"),
                std::string::npos)
          << r.output;
    }
}

// Takes each input kind to PDF without naming a coding, then goes through names and options that
// differ from the usual: a PDF called .bin, and a PDF converted to another PDF with a different
// coding.
TEST(QfaxPdf, AnyInputBecomesAPdfAndTheDefaultCodingIsGroup4) {
  QFAX_NEED_TOOL("pnmtotiff");
  TempDir dir("pdf_inputs");
  const Bitmap page = NoisePage(203, 150, 8);
  WritePbmFile(dir / "in.pbm", {page});
  // This TIFF comes from another program, so the conversion does not depend on qfax having written
  // its own input.
  ASSERT_EQ(Shell("pnmtotiff -g4 " + Quote(dir / "in.pbm") + " > " + Quote(dir / "in.tif")).status,
            0);
  ASSERT_EQ(Qfax({dir / "in.pbm", dir / "in.png"}).status, 0);
  ASSERT_EQ(Qfax({dir / "in.pbm", dir / "in.g4", "--to", "raw"}).status, 0);
  for (const char *input : {"in.pbm", "in.tif", "in.png"}) {
    SCOPED_TRACE(input);
    const auto pdf = dir / "out.pdf";
    RunResult r = Qfax({dir / input, pdf});
    ASSERT_EQ(r.status, 0) << r.output;
    r = Qfax({"info", pdf});
    // No -c was given above, so this is the default coding; K is negative for pure two-dimensional
    // Group 4 data.
    EXPECT_NE(r.output.find("g4 (K -1)"), std::string::npos) << r.output;
    EXPECT_TRUE(Converted(dir, pdf) == std::vector<Bitmap>{page});
  }
  // --to pdf with an output name that does not say it; PDF in, PDF out.
  ASSERT_EQ(Qfax({dir / "in.pbm", dir / "out.bin", "--to", "pdf", "-c", "g3-2d"}).status, 0);
  // The input's name does not say PDF and no option does, so the kind has to come from the
  // contents. The coding changes from g3-2d to mh, so the rows must be coded anew and cannot just
  // be copied.
  ASSERT_EQ(Qfax({dir / "out.bin", dir / "again.pdf", "-c", "mh"}).status, 0);
  const RunResult r = Qfax({"info", dir / "again.pdf"});
  // K is 0 for both g3 and mh in what info prints; the byte-aligned rows are what tell mh apart
  // here.
  EXPECT_NE(r.output.find("mh (K 0, byte-aligned rows)"), std::string::npos) << r.output;
  EXPECT_TRUE(Converted(dir, dir / "again.pdf") == std::vector<Bitmap>{page});
}

// Has several other programs make a PDF of the same two pages, then converts each one back. The
// producers start from files qfax wrote, but the PDF structure and, for some, the coding of the
// image are their own.
TEST(QfaxPdf, PdfsFromOtherProgramsReadBackPixelForPixel) {
  QFAX_NEED_TOOL("pnmtotiff");
  QFAX_NEED_TOOL("tiffcp");
  QFAX_NEED_TOOL("tiff2pdf");
  QFAX_NEED_TOOL("img2pdf");
  QFAX_NEED_TOOL("gs");
  TempDir dir("pdf_producers");
  const std::vector<Bitmap> pages = {SamplePage(), NoisePage(1731, 90, 4)};
  WritePbmFile(dir / "in.pbm", pages);
  const std::string in = Quote(dir / "in.pbm");
  // A two-page Group 4 TIFF and a Group 3 2-D one, with a resolution.
  ASSERT_EQ(Qfax({dir / "in.pbm", dir / "g4.tif", "--dpi", "204,196"}).status, 0);
  // tiffcp codes the pages again as two-dimensional Group 3, so this file's coded data are not
  // qfax's own.
  ASSERT_EQ(Shell("tiffcp -c g3:2d " + Quote(dir / "g4.tif") + " " + Quote(dir / "g3.tif")).status,
            0);
  ASSERT_EQ(Qfax({dir / "in.pbm", dir / "ours.pdf"}).status, 0);
  // 1-bit PNGs, which img2pdf stores with Flate rather than fax coding.
  ASSERT_EQ(Qfax({dir / "in.pbm", dir / "p1.png", "--page", "1"}).status, 0);
  ASSERT_EQ(Qfax({dir / "in.pbm", dir / "p2.png", "--page", "2"}).status, 0);
  // The name goes into the trace, so a failure says which program's file was being read. Each
  // command has to write to the shared out.pdf, because the loop below converts that file alone.
  struct Producer {
    const char *name;
    std::string command; // writes out.pdf
  };
  const std::string out = Quote(dir / "out.pdf");
  const std::vector<Producer> producers = {
      {"tiff2pdf, Group 4", "tiff2pdf -o " + out + " " + Quote(dir / "g4.tif")},
      {"tiff2pdf, Group 3", "tiff2pdf -o " + out + " " + Quote(dir / "g3.tif")},
      {"img2pdf", "img2pdf -o " + out + " " + Quote(dir / "g4.tif") + " 2>/dev/null"},
      {"img2pdf, 1-bit PNG",
       "img2pdf -o " + out + " " + Quote(dir / "p1.png") + " " + Quote(dir / "p2.png")},
      {"Ghostscript pdfwrite", "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile=" +
                                   out + " " + Quote(dir / "ours.pdf")},
  };
  for (const Producer &p : producers) {
    SCOPED_TRACE(p.name);
    // All producers make the same pages in the same file, so a command that succeeded without
    // writing would otherwise pass on the file of the one before it.
    std::filesystem::remove(dir / "out.pdf");
    const RunResult r = Shell(p.command);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Converted(dir, dir / "out.pdf") == pages);
  }
}

// Builds small PDFs by hand around data qfax coded, one per combination of filter parameters, and
// compares both poppler's drawing and qfax's conversion with the pixels expected. The coded data
// must suit the parameters of the case: g4 goes with K -1, g3 and mh with K 0, g3-2d with K above
// 0.
TEST(QfaxPdf, RarelyWrittenParametersDecodeAsPopplerShowsThem) {
  QFAX_NEED_TOOL("pdftoppm");
  TempDir dir("pdf_parameters");
  // A width of 203 is 25 whole bytes and 3 bits, so each unpacked row ends in 5 unused bits that
  // must not turn up as pixels, even when the image is inverted.
  const Bitmap page = NoisePage(203, 150, 21);
  const std::string g4 = CodeWithQfax(dir, page, "g4"), g3 = CodeWithQfax(dir, page, "g3"),
                    g32d = CodeWithQfax(dir, page, "g3-2d"), mh = CodeWithQfax(dir, page, "mh");
  const std::string columns = "/Columns 203";
  const std::string dict = ImageDict(203, 150);
  struct Case {
    const char *name;
    FixtureImage image;
    bool inverted; // shows black for white
  };
  // Whether a case is inverted follows from counting the swaps. The fax filter gives black as 0,
  // which DeviceGray shows black; BlackIs1 makes it 1, shown white; Decode [1 0] swaps once more,
  // so the two together cancel. A mask paints where the sample is 0, unless Decode [1 0] turns
  // that round. In the indexed case entry 0 is FFFFFF, so black pixels show white. A K above 0
  // only says that rows may be coded either way, so 50 decodes like 4.
  const std::vector<Case> cases = {
      {"K > 0", {g32d, dict, "/CCITTFaxDecode", "<< /K 4 " + columns + " /Rows 150 >>"}, false},
      {"K > 0 larger than the coder's",
       {g32d, dict, "/CCITTFaxDecode", "<< /K 50 /Columns 203 >>"},
       false},
      {"K = 0 with EOL codes", {g3, dict, "/CCITTFaxDecode", "<< /K 0 /Columns 203 >>"}, false},
      {"byte-aligned rows without EOL codes",
       {mh, dict, "/CCITTFaxDecode", "<< /K 0 /EncodedByteAlign true /Columns 203 >>"},
       false},
      {"byte-aligned rows with EOL codes",
       {g3, dict, "/CCITTFaxDecode", "<< /K 0 /EncodedByteAlign true /Columns 203 >>"},
       false},
      {"BlackIs1", {g4, dict, "/CCITTFaxDecode", "<< /K -1 /BlackIs1 true /Columns 203 >>"}, true},
      {"BlackIs1 with Decode [1 0]",
       {g4, ImageDict(203, 150, false, "/Decode [1 0]"), "/CCITTFaxDecode",
        "<< /K -1 /BlackIs1 true /Columns 203 >>"},
       false},
      {"Decode [1 0]",
       {g4, ImageDict(203, 150, false, "/Decode [1.0 0.0]"), "/CCITTFaxDecode",
        "<< /K -1 /Columns 203 >>"},
       true},
      {"no /Rows", {g4, dict, "/CCITTFaxDecode", "<< /K -1 /Columns 203 >>"}, false},
      {"EndOfBlock false",
       {g32d, dict, "/CCITTFaxDecode", "<< /K 2 /EndOfBlock false /Rows 150 /Columns 203 >>"},
       false},
      {"image mask",
       {g4, ImageDict(203, 150, true), "/CCITTFaxDecode", "<< /K -1 /Columns 203 >>"},
       false},
      {"image mask with Decode [1 0]",
       {g4, ImageDict(203, 150, true, "/Decode [1 0]"), "/CCITTFaxDecode",
        "<< /K -1 /Columns 203 >>"},
       true},
      {"Flate ahead of the fax filter",
       {Deflate(g4), dict, "[/FlateDecode /CCITTFaxDecode]", "[null << /K -1 /Columns 203 >>]"},
       false},
      {"inline image, ASCII hex ahead of the fax filter",
       {AsciiHex(g4), "<< /W 203 /H 150 /IM true >>", "[/AHx /CCF]",
        "[null << /K -1 /Columns 203 >>]", true},
       false},
      {"indexed colour, white first",
       {g4,
        "<< /Type /XObject /Subtype /Image /Width 203 /Height 150 /BitsPerComponent 1 "
        "/ColorSpace [/Indexed /DeviceRGB 1 <FFFFFF000000>] >>",
        "/CCITTFaxDecode", "<< /K -1 /Columns 203 >>"},
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FixturePage fixture;
    // The page is sized so that the image fills it at 204 by 98 dpi: 203 pixels take about 71.6
    // points and 150 rows about 110.2. Drawing at that resolution gives one pixel for each stored
    // one, and info must print the same two numbers.
    fixture.widthPt = 203 * 72.0 / 204;
    fixture.heightPt = 150 * 72.0 / 98;
    fixture.images = {c.image};
    const auto pdf = dir / "case.pdf";
    WriteBytes(pdf, MakePdf({fixture}));
    const Bitmap expected = c.inverted ? Inverted(page) : page;
    // The fixture says what we mean it to: poppler shows it so.
    EXPECT_TRUE(RenderWithPoppler(dir, pdf, 204, 98) == std::vector<Bitmap>{expected});
    // The same expectation as for poppler just above, so a failure here alone points at qfax's
    // reading and a failure of both at the fixture.
    EXPECT_TRUE(Converted(dir, pdf) == std::vector<Bitmap>{expected});
    const RunResult r = Qfax({"info", pdf});
    EXPECT_NE(r.output.find("204 x 98 dpi"), std::string::npos) << r.output;
  }
}

// Checks that resolution is worked out from the size at which the image is drawn, in real points,
// and not from how the page is turned or cropped for display.
TEST(QfaxPdf, ResolutionIsTheImageAgainstThePageAsDrawn) {
  TempDir dir("pdf_resolution");
  const Bitmap page = NoisePage(408, 98, 2);
  const std::string g4 = CodeWithQfax(dir, page, "g4");
  struct Case {
    const char *name;
    double widthPt, heightPt;
    std::string pageKeys;
    const char *expected;
  };
  // Each case comes to 2 by 1 inches: 408 pixels over 144 points are 204 dpi and 98 rows over 72
  // points are 98 dpi. With a user unit of 2 the page measures 72 by 36 units, which is again 144
  // by 72 points; ignoring the unit would double both numbers. Rotation must not swap them, and
  // the small crop box must not count as the page.
  const Case cases[] = {
      {"204 x 98", 144, 72, "", "204 x 98 dpi"},
      {"turned for display only", 144, 72, "/Rotate 90", "204 x 98 dpi"},
      {"user unit of two points", 72, 36, "/UserUnit 2", "204 x 98 dpi"},
      {"cropped elsewhere", 144, 72, "/CropBox [0 0 10 10]", "204 x 98 dpi"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FixturePage p;
    p.widthPt = c.widthPt;
    p.heightPt = c.heightPt;
    p.pageKeys = c.pageKeys;
    p.images = {
        FixtureImage{g4, ImageDict(408, 98), "/CCITTFaxDecode", "<< /K -1 /Columns 408 >>"}};
    WriteBytes(dir / "page.pdf", MakePdf({p}));
    const RunResult r = Qfax({"info", dir / "page.pdf"});
    EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
  }
}

// Puts pages with fax images of different codings among pages that have none or cannot be decoded,
// and checks which are converted, what is said about the others, how pages are numbered and what
// info lists.
TEST(QfaxPdf, PagesOfDifferentCodingsAndKindsInOneFile) {
  TempDir dir("pdf_mixed");
  const std::vector<Bitmap> pages = {NoisePage(203, 150, 1), NoisePage(1728, 40, 2),
                                     NoisePage(64, 64, 3), NoisePage(99, 20, 4)};
  // Makes an image coded by qfax together with its dictionary and decoding parameters. The caller
  // gives K separately from the coding, and the two must agree or the data will not decode.
  auto fax = [&](const Bitmap &b, const std::string &coding, const std::string &k,
                 const std::string &more = "") {
    return FixtureImage{CodeWithQfax(dir, b, coding), ImageDict(b.width, b.height),
                        "/CCITTFaxDecode",
                        "<< /K " + k + " /Columns " + std::to_string(b.width) + " " + more + ">>"};
  };
  FixturePage p1, p2, p3, p4, text, photo;
  p1.images = {fax(pages[0], "g4", "-1")};
  p2.images = {fax(pages[1], "g3", "0")};
  p3.images = {fax(pages[2], "g3-2d", "2")};
  // Several fax images on a page: the largest is the page.
  p4.images = {fax(NoisePage(10, 10, 9), "g4", "-1"),
               fax(pages[3], "mh", "0", "/EncodedByteAlign true")};
  photo.images = {FixtureImage{std::string(16 * 16 * 3, '\x80'),
                               "<< /Type /XObject /Subtype /Image /Width 16 /Height 16 "
                               "/ColorSpace /DeviceRGB /BitsPerComponent 8 >>",
                               "", ""}};
  // A fax image behind a filter that cannot be undone.
  FixturePage broken;
  // The data are ordinary Group 4 and only the filter list is changed. The parameters become an
  // array with null in front, so that the second entry still belongs to the fax filter.
  broken.images = {fax(pages[0], "g4", "-1")};
  broken.images[0].filter = "[/JBIG2Decode /CCITTFaxDecode]";
  broken.images[0].parms = "[null " + broken.images[0].parms + "]";
  const auto pdf = dir / "mixed.pdf";
  // As pages of the PDF, the fax images are on 1, 3, 5 and 6; page 2 is empty, 4 holds the photo
  // and 7 the filter that cannot be undone. The messages and --page below use these numbers.
  WriteBytes(pdf, MakePdf({p1, text, p2, photo, p3, p4, broken}));
  const auto out = dir / "out.pbm";
  // The pages without a fax image are left out, each with a line, and the
  // exit status says the output is incomplete.
  RunResult r = Qfax({pdf, out});
  ASSERT_EQ(r.status, 3) << r.output;
  EXPECT_TRUE(ReadPbmFile(out) == pages);
  EXPECT_NE(r.output.find("page 2: no image; the page is empty; the page is left out"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("page 4: no bilevel image; it holds 16 x 16 8-bit image"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("page 7: the filters JBIG2Decode CCITTFaxDecode ahead of the fax "
                          "decoding cannot be undone; the page is left out"),
            std::string::npos)
      << r.output;
  // --page counts the PDF's own pages.
  r = Qfax({pdf, out, "--page", "5"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(ReadPbmFile(out) == std::vector<Bitmap>{pages[2]});
  // Here the only page asked for cannot be converted, so there is no output to call incomplete and
  // the status is 1 instead of 3.
  r = Qfax({pdf, out, "--page", "4"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("no bilevel image"), std::string::npos) << r.output;
  r = Qfax({"info", pdf});
  EXPECT_EQ(r.status, 3) << "pages without a fax image cannot be converted: " << r.output;
  // The lines come in page order, so each is looked for after the one before.
  size_t at = 0;
  for (const char *line :
       {"pages:        7", "page 1:", "203 x 150 pixels", "compression:  g4 (K -1)",
        "page 2:", "holds:        no image; the page is empty", "page 3:", "1728 x 40 pixels",
        "compression:  g3 (K 0)", "page 4:", "holds:        no bilevel image",
        "page 5:", "64 x 64 pixels", "compression:  g3-2d (K 2)",
        "page 6:", "99 x 20 pixels (the largest of 2 fax-coded images)",
        "compression:  mh (K 0, byte-aligned rows)", "page 7:"}) {
    // The search starts after the last line found, which is what checks the order. When a line is
    // missing the position stays put, so the ones after it are still looked for and one gap does
    // not fail them all.
    const size_t found = r.output.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\n" << r.output;
    if (found != std::string::npos)
      at = found + 1;
  }
}

// Goes from files that only need a password to ones with growing damage, checking at each step
// both the exit status and that the message names the cause.
TEST(QfaxPdf, EncryptedDamagedAndForeignFilesGiveClearMessages) {
  QFAX_NEED_TOOL("qpdf");
  TempDir dir("pdf_damage");
  const Bitmap page = NoisePage(203, 150, 5);
  WritePbmFile(dir / "in.pbm", {page});
  ASSERT_EQ(Qfax({dir / "in.pbm", dir / "in.pdf"}).status, 0);
  const std::string in = Quote(dir / "in.pdf");
  ASSERT_EQ(
      Shell("qpdf --encrypt secret owner 256 -- " + in + " " + Quote(dir / "user.pdf")).status, 0);
  ASSERT_EQ(
      Shell("qpdf --encrypt '' owner 256 --extract=n -- " + in + " " + Quote(dir / "owner.pdf"))
          .status,
      0);
  // An empty user password (permissions only) opens without one; a user
  // password opens with --password, in conversions and in info alike.
  struct Case {
    const char *file;
    std::vector<std::string> more;
    int status;
    const char *message;
  };
  const Case cases[] = {
      {"owner.pdf", {}, 0, ""},
      {"user.pdf", {"--password", "secret"}, 0, ""},
      {"user.pdf", {}, 1, "encrypted with a password; give it (--password)"},
      {"user.pdf", {"--password", "wrong"}, 1, "the password given does not open the PDF"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + (c.more.empty() ? "" : c.more[1]));
    std::vector<std::string> convert = {dir / c.file, dir / "out.pbm"};
    std::vector<std::string> info = {"info", dir / c.file};
    convert.insert(convert.end(), c.more.begin(), c.more.end());
    info.insert(info.end(), c.more.begin(), c.more.end());
    // Each case writes to the same file and expects the same page, so a page left from an earlier
    // case could hide a conversion that wrote nothing.
    std::filesystem::remove(dir / "out.pbm");
    RunResult r = Qfax(convert);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    if (c.status == 0) {
      EXPECT_TRUE(ReadPbmFile(dir / "out.pbm") == std::vector<Bitmap>{page});
    }
    r = Qfax(info);
    EXPECT_EQ(r.status, c.status) << r.output;
    // When the file opens, info must get as far as the size of the image; when it does not, it
    // must give the same message as the conversion did.
    EXPECT_NE(r.output.find(c.status == 0 ? "203 x 150 pixels" : c.message), std::string::npos)
        << r.output;
  }
  // A broken cross-reference table is repaired, with a note.
  std::vector<uint8_t> bytes = ReadBytes(dir / "in.pdf");
  const std::string text(bytes.begin(), bytes.end());
  // The last startxref is the one a reader goes by, so the search runs from the end. The word has
  // 9 letters and a line break follows, hence the digits of the offset are looked for 10 bytes on.
  const size_t xref = text.rfind("startxref");
  ASSERT_NE(xref, std::string::npos);
  // Digits are overwritten one for one, 5678 becoming 1111 for instance, so the file keeps its
  // length and every object stays where it was. Only the pointer to the cross-reference table is
  // wrong, which leaves all that a repair needs.
  for (size_t i = xref + 10; i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; ++i)
    bytes[i] = '1';
  WriteBytes(dir / "broken.pdf", bytes);
  RunResult r = Qfax({dir / "broken.pdf", dir / "out.pbm"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("damaged"), std::string::npos) << r.output;
  EXPECT_TRUE(ReadPbmFile(dir / "out.pbm") == std::vector<Bitmap>{page});
  // Cut short in the image data: the image is recovered with damaged rows.
  bytes = ReadBytes(dir / "in.pdf");
  bytes.resize(bytes.size() / 2);
  WriteBytes(dir / "cut.pdf", bytes);
  r = Qfax({dir / "cut.pdf", dir / "out.pbm"});
  EXPECT_EQ(r.status, 3) << r.output;
  EXPECT_NE(r.output.find("1 fax image(s) were found"), std::string::npos) << r.output;
}

// --images: every 1-bit image of every page is a page, in the order the
// content draws them (not the order of the page's resources), as poppler
// lists them; without it a page is its largest fax image, with a note.
TEST(QfaxPdf, EveryImageOfAPageInTheOrderDrawn) {
  if (!RequireTool("pdfimages"))
    return;
  TempDir dir("pdf_images");
  const Bitmap top = NoisePage(1728, 200, 21), middle = NoisePage(1728, 300, 22),
               bottom = NoisePage(1728, 100, 23), plainBits = NoisePage(96, 40, 24),
               other = NoisePage(203, 150, 25);
  // The name is the image's key in the page's resources and the place is the matrix it is drawn
  // with: "612 0 0 72 0 720" makes it 612 points wide and 72 high, with its lower left corner at
  // 0, 720.
  auto fax = [&](const Bitmap &b, const std::string &name, const std::string &place) {
    FixtureImage im{CodeWithQfax(dir, b, "g4"), ImageDict(b.width, b.height), "/CCITTFaxDecode",
                    "<< /K -1 /Columns " + std::to_string(b.width) + " >>"};
    im.name = name;
    im.place = place;
    return im;
  };
  // Uncoded samples: 0 is black in DeviceGray.
  std::string samples;
  // Packs eight pixels into a byte with the leftmost in the highest bit, and negates each because
  // black is 1 in the bitmap but 0 in the samples: 1 1 0 0 0 0 0 0 becomes 0x3F. The inner loop
  // always reads eight pixels, so the width must be a multiple of eight, as 96 is.
  for (int y = 0; y < plainBits.height; ++y)
    for (int x = 0; x < plainBits.width; x += 8) {
      uint8_t byte = 0;
      for (int i = 0; i < 8; ++i)
        byte = uint8_t(byte << 1 | !plainBits.px[size_t(y) * plainBits.width + x + i]);
      samples += char(byte);
    }
  FixtureImage uncoded{samples, ImageDict(96, 40), "", ""};
  uncoded.name = "/B";
  uncoded.place = "72 0 0 72 0 0";
  // Three strips of one page at 200 dpi down, drawn top, middle, bottom.
  FixturePage strips, single, text;
  // The names are out of step with the drawing on purpose of the check: sorted they run /A, /B,
  // /M, /Z, which would put the middle strip first and the top one last. The strips meet at
  // heights 720 and 612, and their 200, 300 and 100 rows over 72, 108 and 36 points are each 200
  // dpi.
  strips.images = {fax(top, "/Z", "612 0 0 72 0 720"), fax(middle, "/A", "612 0 0 108 0 612"),
                   fax(bottom, "/M", "612 0 0 36 0 576"), uncoded};
  single.widthPt = 72;
  single.heightPt = 54;
  single.images = {fax(other, "", "")};
  const auto pdf = dir / "strips.pdf";
  WriteBytes(pdf, MakePdf({strips, text, single}));
  const std::vector<Bitmap> drawn = {top, middle, bottom, plainBits, other};
  EXPECT_TRUE(ExtractWithPoppler(dir, pdf) == drawn);

  RunResult r = Qfax({pdf, dir / "all.pbm", "--images"});
  EXPECT_EQ(r.status, 3) << r.output; // page 2 holds no image
  EXPECT_NE(r.output.find("page 2: no image; the page is empty"), std::string::npos) << r.output;
  EXPECT_TRUE(ReadPbmFile(dir / "all.pbm") == drawn);
  // Each image's resolution is its size as drawn; --pages counts images (and
  // a page without one as one).
  r = Qfax({pdf, dir / "some.tif", "--images", "--pages", "2,6"});
  ASSERT_EQ(r.status, 0) << r.output;
  r = Qfax({"info", dir / "some.tif"});
  // Both images come to this resolution: 1728 pixels over 612 points are about 203.3 dpi, 203 over
  // 72 points are 203, and 300 rows over 108 points equal 150 over 54, which is 200. The second
  // search below makes sure it is printed for each.
  size_t at = r.output.find("203 x 200 dpi");
  EXPECT_NE(at, std::string::npos) << r.output;
  EXPECT_NE(r.output.find("203 x 200 dpi", at + 1), std::string::npos) << r.output;
  ASSERT_EQ(Qfax({dir / "some.tif", dir / "some.pbm"}).status, 0);
  EXPECT_TRUE(ReadPbmFile(dir / "some.pbm") == (std::vector<Bitmap>{middle, other}));

  // By default the largest fax image is the page, and a note says so.
  r = Qfax({pdf, dir / "pages.pbm"});
  EXPECT_EQ(r.status, 3) << r.output;
  EXPECT_NE(r.output.find("page 1: the page holds 4 1-bit images; the largest (1728 x 300)"),
            std::string::npos)
      << r.output;
  EXPECT_TRUE(ReadPbmFile(dir / "pages.pbm") == (std::vector<Bitmap>{middle, other}));
}

// A PDF cut short, which the PDF library cannot open: the fax images among
// the objects before the cut are converted in file order, at least as many
// as mutool recovers, with one line saying so and exit status 3.
TEST(QfaxPdf, CutFilesGiveTheImagesBeforeTheCut) {
  if (!RequireTool("mutool"))
    return;
  TempDir dir("pdf_cut");
  const std::vector<Bitmap> pages = NoisePages(42, 640, 96, 100);
  WritePbmFile(dir / "in.pbm", pages);
  ASSERT_EQ(Qfax({dir / "in.pbm", dir / "in.pdf", "--dpi", "200"}).status, 0);
  std::vector<uint8_t> bytes = ReadBytes(dir / "in.pdf");
  // Keeping six tenths of the file drops its end, where the pointer to the cross-reference table
  // stands, while many of the 42 images before the cut stay whole.
  bytes.resize(bytes.size() * 6 / 10);
  WriteBytes(dir / "cut.pdf", bytes);

  std::filesystem::create_directory(dir / "mutool");
  // mutool writes what it extracts into the current directory, so it runs in one of its own, where
  // the count below meets nothing else.
  ASSERT_EQ(Shell("cd " + Quote(dir / "mutool") + " && mutool extract ../cut.pdf").status, 0);
  size_t theirs = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir / "mutool"))
    theirs += entry.path().filename().string().rfind("image-", 0) == 0;
  // Guards the comparison below: if mutool found next to nothing, recovering at least as many
  // images would prove little.
  ASSERT_GT(theirs, 10u);

  RunResult r = Qfax({dir / "cut.pdf", dir / "out.tif"});
  EXPECT_EQ(r.status, 3) << r.output;
  // Collects the lines of the output that contain the damage note. A match counts only if it
  // starts before the end of the current line; when there is none, npos is larger than any line
  // end, so the line is passed over.
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> out;
    for (size_t at = 0, nl; (nl = r.output.find('\n', at)) != std::string::npos; at = nl + 1)
      if (r.output.find("damaged (", at) < nl)
        out.push_back(r.output.substr(at, nl - at));
    return out;
  }();
  ASSERT_EQ(lines.size(), 1u) << r.output;
  // The image the cut went through is stored as far as it goes.
  ASSERT_EQ(Qfax({dir / "out.tif", dir / "out.pbm"}).status, 3);
  const std::vector<Bitmap> ours = ReadPbmFile(dir / "out.pbm");
  EXPECT_GE(ours.size(), theirs);
  EXPECT_NE(lines[0].find(std::to_string(ours.size()) + " fax image(s) were found"),
            std::string::npos)
      << lines[0];
  // The whole images are the pages as they were, at their resolution.
  ASSERT_LE(ours.size(), pages.size());
  // Leaves out the last image, which the cut may have damaged. Writing the bound as i + 1 < size
  // also holds for an empty list, where size - 1 would wrap round to a huge number.
  for (size_t i = 0; i + 1 < ours.size(); ++i)
    EXPECT_TRUE(ours[i] == pages[i]) << "image " << i + 1;
  EXPECT_NE(Qfax({"info", dir / "out.tif"}).output.find("200 x 200 dpi"), std::string::npos);
  r = Qfax({"info", dir / "cut.pdf"});
  // info repeats the conversion's line under its own label, so the leading program name is taken
  // off before comparing.
  EXPECT_NE(r.output.find("damaged:      " + lines[0].substr(std::string("qfax: ").size())),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("pages:        " + std::to_string(ours.size())), std::string::npos)
      << r.output;
  // A file with no fax image before its damage stays an error.
  bytes.resize(200);
  WriteBytes(dir / "head.pdf", bytes);
  r = Qfax({dir / "head.pdf", dir / "head.tif"});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("unreadable PDF"), std::string::npos) << r.output;
}

// PDF output of the built qfax at the scale of archives and against the
// renderings other programs give: page sizes, orientation, Group 4 strips
// stored with or without their check, and memory over thousands of pages.
#include "pdf_fixtures.h"

#include <gtest/gtest.h>

#include <string>

using namespace qfaxtest;

namespace {

std::vector<uint8_t> G4Strip(const TempDir &dir, const Bitmap &page) {
  const std::string g4 = CodeWithQfax(dir, page, "g4");
  return std::vector<uint8_t>(g4.begin(), g4.end());
}

bool Contains(const std::vector<uint8_t> &haystack, const std::vector<uint8_t> &needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

} // namespace

// Poppler draws the page that qfax writes for a TIFF exactly as it draws the
// page tiff2pdf writes for it, at a resolution other than the image's too
// (where a page a hair too small showed as thousands of pixels).
TEST(QfaxPdfOutput, PopplerDrawsQfaxsPageAsTiff2pdfsPage) {
  if (!RequireTool("tiff2pdf") || !RequireTool("pdftoppm"))
    return;
  TempDir dir("pdf_as_peer");
  struct Case {
    int width, height, xDpi, yDpi;
  };
  for (const Case c : {Case{1728, 2200, 200, 200}, Case{1728, 1100, 204, 98},
                       Case{1728, 2287, 204, 196}, Case{2550, 3300, 300, 300}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " +
                 std::to_string(c.xDpi) + " x " + std::to_string(c.yDpi));
    const Bitmap page = NoisePage(c.width, c.height, uint32_t(c.width + c.height));
    WriteG4Tiff(dir / "in.tif", c.width, c.height, c.xDpi, c.yDpi, G4Strip(dir, page), 1);
    ASSERT_EQ(Qfax({dir / "in.tif", dir / "qfax.pdf"}).status, 0);
    ASSERT_EQ(Shell("tiff2pdf -o " + Quote(dir / "peer.pdf") + " " + Quote(dir / "in.tif")).status,
              0);
    RunResult r;
    for (const char *dpi : {"150", "72"}) {
      SCOPED_TRACE(std::string("drawn at ") + dpi + " dpi");
      r = Shell("pdftoppm -gray -r " + std::string(dpi) + " " + Quote(dir / "qfax.pdf") + " " +
                Quote(dir / "a") + " && pdftoppm -gray -r " + dpi + " " + Quote(dir / "peer.pdf") +
                " " + Quote(dir / "b"));
      ASSERT_EQ(r.status, 0) << r.output;
      const std::vector<uint8_t> a = ReadBytes(dir / "a-1.pgm"), b = ReadBytes(dir / "b-1.pgm");
      EXPECT_FALSE(a.empty());
      EXPECT_TRUE(a == b);
    }
  }
}

// Each of the eight orientations: the PDF page shows what tiff2pdf's shows
// (through poppler), the one-page kinds get the rows as shown (Ghostscript's
// drawing of tiff2pdf's page), --raw-rows keeps them as stored, and TIFF to
// TIFF keeps tag and rows.
TEST(QfaxPdfOutput, OrientationIsShownAsTheFileSays) {
  if (!RequireTool("tiffset") || !RequireTool("tiff2pdf") || !RequireTool("tiffinfo") ||
      !RequireTool("pdftoppm") || !RequireTool("gs"))
    return;
  TempDir dir("orientation");
  // Neither square nor symmetric, and the width is not a multiple of eight.
  const Bitmap stored = NoisePage(53, 31, 4);
  WriteG4Tiff(dir / "stored.tif", stored.width, stored.height, 72, 72, G4Strip(dir, stored), 1);
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    const auto tif = dir / "o.tif";
    std::filesystem::copy_file(dir / "stored.tif", tif,
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(Shell("tiffset -s 274 " + std::to_string(o) + " " + Quote(tif)).status, 0);
    ASSERT_EQ(Shell("tiff2pdf -o " + Quote(dir / "peer.pdf") + " " + Quote(tif)).status, 0);
    const std::vector<Bitmap> shown = RenderWithGhostscript(dir, dir / "peer.pdf", 72, 72);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].width, o >= 5 ? stored.height : stored.width);

    RunResult r = Qfax({tif, dir / "q.pdf"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(RenderWithPoppler(dir, dir / "q.pdf", 72, 72) ==
                RenderWithPoppler(dir, dir / "peer.pdf", 72, 72));
    EXPECT_TRUE(RenderWithGhostscript(dir, dir / "q.pdf", 72, 72) == shown);
    // The stored bytes went in as they are.
    EXPECT_TRUE(Contains(ReadBytes(dir / "q.pdf"), G4Strip(dir, stored)));

    ASSERT_EQ(Qfax({tif, dir / "q.pbm"}).status, 0);
    EXPECT_TRUE(ReadPbmFile(dir / "q.pbm") == shown);
    ASSERT_EQ(Qfax({tif, dir / "q.png"}).status, 0);
    ASSERT_EQ(Qfax({dir / "q.png", dir / "png.pbm"}).status, 0);
    EXPECT_TRUE(ReadPbmFile(dir / "png.pbm") == shown);
    ASSERT_EQ(Qfax({tif, dir / "raw.pbm", "--raw-rows"}).status, 0);
    EXPECT_TRUE(ReadPbmFile(dir / "raw.pbm") == std::vector<Bitmap>{stored});

    ASSERT_EQ(Qfax({tif, dir / "copy.tif"}).status, 0);
    r = Shell("tiffinfo " + Quote(dir / "copy.tif"));
    if (o > 1) {
      EXPECT_NE(r.output.find("Orientation: "), std::string::npos) << r.output;
    }
    ASSERT_EQ(Qfax({dir / "copy.tif", dir / "copy.pbm"}).status, 0);
    EXPECT_TRUE(ReadPbmFile(dir / "copy.pbm") == shown);
    ASSERT_EQ(Qfax({dir / "copy.tif", dir / "copy_raw.pbm", "--raw-rows"}).status, 0);
    EXPECT_TRUE(ReadPbmFile(dir / "copy_raw.pbm") == std::vector<Bitmap>{stored});
  }
}

// A damaged Group 4 strip is found by the check on its way into the PDF;
// --no-check stores it as it is without a word, and does not go with --strict.
TEST(QfaxPdfOutput, NoCheckStoresDamagedStripsUnreported) {
  TempDir dir("no_check");
  const Bitmap page = NoisePage(1728, 300, 8);
  std::vector<uint8_t> strip = G4Strip(dir, page);
  std::fill(strip.begin() + ptrdiff_t(strip.size() / 2),
            strip.begin() + ptrdiff_t(strip.size() / 2 + 12), 0);
  WriteG4Tiff(dir / "damaged.tif", page.width, page.height, 200, 200, strip, 3);

  RunResult r = Qfax({dir / "damaged.tif", dir / "checked.pdf"});
  EXPECT_EQ(r.status, 3) << r.output;
  EXPECT_NE(r.output.find("damaged coded data"), std::string::npos) << r.output;
  r = Qfax({dir / "damaged.tif", dir / "unchecked.pdf", "--no-check"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "");
  // The same file either way: the strips are stored as they are.
  EXPECT_TRUE(ReadBytes(dir / "checked.pdf") == ReadBytes(dir / "unchecked.pdf"));
  EXPECT_TRUE(Contains(ReadBytes(dir / "unchecked.pdf"), strip));
  r = Qfax({dir / "damaged.tif", dir / "strict.pdf", "--no-check", "--strict"});
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_FALSE(std::filesystem::exists(dir / "strict.pdf"));
}

// A page whose check cannot run at all (here the codec gets no memory for its
// wide rows, through a library loaded into qfax that refuses the larger
// blocks) is left out.  Checked on worker threads, the page is already in
// the PDF when the verdict comes: the file is then written again without it,
// and both the file and what qfax says are those of checking page by page on
// one processor.
TEST(QfaxPdfOutput, APageWhoseCheckCannotRunIsLeftOutOfTheFileWrittenAgain) {
  if (!RequireTool("taskset") || !RequireTool("pdfimages"))
    return;
  TempDir dir("check_cannot_run");
  const std::vector<Bitmap> pages = {NoisePage(1728, 40, 3), NoisePage(20000, 30, 4),
                                     NoisePage(1728, 40, 5)};
  WritePbmFile(dir / "in.pbm", pages);
  ASSERT_EQ(Qfax({dir / "in.pbm", dir / "in.tif", "--dpi", "200"}).status, 0);
  // The codec's work for one check: rows of 1728 pixels take less than this,
  // rows of 20000 more.
  const std::string refusing = std::string("LD_PRELOAD=") + Quote(QFX_FAILING_ALLOC_PATH) +
                               " QFX_FAIL_ALLOC_ABOVE=300000"
                               " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}"
                               "verify_asan_link_order=0 ";
  std::string said[2];
  for (int i = 0; i < 2; ++i) {
    const std::string cpus = i == 0 ? "0" : "0-3";
    SCOPED_TRACE("on processors " + cpus);
    const RunResult r =
        Shell("cd " + Quote(dir.path()) + " && " + refusing + "taskset -c " + cpus + " " +
              Quote(QFX_QFAX_PATH) + " in.tif out" + std::to_string(i) + ".pdf");
    EXPECT_EQ(r.status, 3) << r.output;
    said[i] = r.output;
    EXPECT_EQ(ExtractWithPoppler(dir, dir / ("out" + std::to_string(i) + ".pdf")),
              (std::vector<Bitmap>{pages[0], pages[2]}));
  }
  EXPECT_EQ(said[0], "qfax: in.tif: page 2: cannot decode: -1 (out of memory); the page is left "
                     "out\nqfax: out0.pdf is incomplete: page 2 left out\n");
  EXPECT_EQ(said[1], "qfax: in.tif: page 2: cannot decode: -1 (out of memory); the page is left "
                     "out\nqfax: out1.pdf is incomplete: page 2 left out\n");
  EXPECT_TRUE(ReadBytes(dir / "out0.pdf") == ReadBytes(dir / "out1.pdf"));
  // Without the refusals every page converts.
  const RunResult whole = Qfax({dir / "in.tif", dir / "whole.pdf"});
  EXPECT_EQ(whole.status, 0) << whole.output;
  EXPECT_EQ(ExtractWithPoppler(dir, dir / "whole.pdf"), pages);
}

// Image data wait in memory while they are few and in a temporary file once
// they are many: pages of noise, each different, whose data pass that point
// part way, come out of the PDF as poppler extracts them, every one in its
// place.
TEST(QfaxPdfOutput, EveryPageKeepsItsImageAcrossTheMoveToATemporaryFile) {
  if (!RequireTool("pdfimages"))
    return;
  TempDir dir("pdf_spool");
  const std::vector<Bitmap> pages = NoisePages(160, 1728, 400, 100);
  WritePbmFile(dir / "in.pbm", pages);
  ASSERT_EQ(Qfax({dir / "in.pbm", dir / "in.tif", "--dpi", "200"}).status, 0);
  // More coded data than the output keeps in memory.
  ASSERT_GT(std::filesystem::file_size(dir / "in.tif"), uintmax_t(20) << 20);
  const RunResult r = Qfax({dir / "in.tif", dir / "out.pdf"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(ExtractWithPoppler(dir, dir / "out.pdf") == pages);
}

// Ten thousand fax pages into one PDF: the image data wait on disk, not in
// memory (getrusage of the child).
TEST(QfaxMemory, PdfOutputOfTenThousandPagesStaysWithin64MiB) {
  QFAX_SKIP_UNDER_ASAN();
  TempDir dir("pdf_memory");
  // A page with a few rows of noise at the top: a few kilobytes coded, so
  // that pages held in memory would show.
  Bitmap page{1728, 2200, std::vector<uint8_t>(size_t(1728) * 2200, 0)};
  const Bitmap noise = NoisePage(1728, 12, 1);
  std::copy(noise.px.begin(), noise.px.end(), page.px.begin());
  const std::vector<uint8_t> strip = G4Strip(dir, page);
  WriteG4Tiff(dir / "pages.tif", page.width, page.height, 200, 200, strip, 10000);
  const Measured m = QfaxMeasured({(dir / "pages.tif").string(), (dir / "out.pdf").string()});
  ASSERT_EQ(m.status, 0) << m.output;
  EXPECT_LT(m.peakKiB, 64 * 1024) << "KiB for 10,000 pages";
  const RunResult r = Qfax({"info", dir / "out.pdf"});
  EXPECT_NE(r.output.find("pages:        10000"), std::string::npos) << r.output.substr(0, 400);
  // Every page holds its image.
  EXPECT_GT(std::filesystem::file_size(dir / "out.pdf"), 10000 * strip.size());
}

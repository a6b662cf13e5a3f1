// Every layout of coded rows that a PDF image's CCITT parameters describe
// (K, EndOfLine, EncodedByteAlign, EndOfBlock): PDFs written by pikepdf and
// PyMuPDF around rows coded by this library in that layout, and around rows
// coded by Ghostscript's CCITTFaxEncode filter, read back by qfax pixel for
// pixel as poppler (pdfimages), MuPDF (mutool) and Ghostscript render them.
#include "pdf_fixtures.h"
#include "qfax_harness.h"

#include "support/encode_support.h"
#include "support/pages.h"
#include "support/tiff_files.h"

#include <qffaxu/qffaxu.h>

#include <gtest/gtest.h>

#include <string>

namespace qfaxtest {
namespace {

struct Layout {
  const char *parms; // the decode parameters besides /Columns and /Rows
  int32_t format;    // the codec's layout for them
  bool ghostscript;  // Ghostscript's filter writes the layout as PDF readers read it
};

// Ghostscript writes K > 0 rows without end-of-line codes with no tag bits,
// which poppler and MuPDF read as damage; those rows come from this library.
constexpr Layout kLayouts[] = {
    {"/K -1", QFX_FORMAT_G4, true},
    {"/K -1 /EncodedByteAlign true", QFX_FORMAT_G4_ALIGNED, true},
    {"/K -1 /EncodedByteAlign true /EndOfBlock false", QFX_FORMAT_G4_ALIGNED, true},
    {"/K 0 /EndOfLine true", QFX_FORMAT_G3_1D, true},
    {"/K 0 /EndOfLine true /EncodedByteAlign true", QFX_FORMAT_G3_1D, true},
    {"/K 0 /EndOfBlock false", QFX_FORMAT_G3_PACKED, true},
    {"/K 0 /EncodedByteAlign true /EndOfBlock false", QFX_FORMAT_G3_ALIGNED, true},
    {"/K 2 /EndOfLine true", QFX_FORMAT_G3_2D, true},
    {"/K 4 /EndOfLine true /EncodedByteAlign true", QFX_FORMAT_G3_2D, true},
    {"/K 2 /EndOfBlock false", QFX_FORMAT_G3_2D_TAGGED, false},
    {"/K 2 /EncodedByteAlign true /EndOfBlock false", QFX_FORMAT_G3_2D_ALIGNED, false},
};

Bitmap ToBitmap(const pages::Page &p) {
  Bitmap b{p.width, p.height, {}};
  b.px.resize(size_t(p.width) * size_t(p.height));
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      b.px[size_t(y) * size_t(p.width) + size_t(x)] = p.Black(x, y) ? 1 : 0;
  return b;
}

// A one-page PDF whose page is the image, one point per pixel, written by
// pikepdf or PyMuPDF around the coded rows.
const char *kWriter = R"(import sys
data = open(sys.argv[2], 'rb').read()
out, w, h, parms = sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
image = ('<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray '
         '/BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << %s /Columns %d /Rows %d >> >>'
         % (w, h, parms, w, h))
content = b'q %d 0 0 %d 0 0 cm /Im0 Do Q' % (w, h)
if sys.argv[1] == 'pikepdf':
    import pikepdf
    pdf = pikepdf.new()
    im = pikepdf.Stream(pdf, data)
    for k, v in pikepdf.Object.parse(image.encode()).items():
        im[k] = v
    page = pikepdf.Dictionary(Type=pikepdf.Name.Page, MediaBox=[0, 0, w, h],
                              Contents=pdf.make_indirect(pikepdf.Stream(pdf, content)),
                              Resources=pikepdf.Dictionary(XObject=pikepdf.Dictionary(Im0=im)))
    pdf.pages.append(pikepdf.Page(page))
    pdf.save(out)
else:
    import fitz
    doc = fitz.open()
    page = doc.new_page(width=w, height=h)
    xref = doc.get_new_xref()
    doc.update_object(xref, image)
    doc.update_stream(xref, data, compress=False)
    # The stream's own keys are set again after its data.
    doc.xref_set_key(xref, 'Filter', '/CCITTFaxDecode')
    doc.xref_set_key(xref, 'DecodeParms', '<< %s /Columns %d /Rows %d >>' % (parms, w, h))
    cref = doc.get_new_xref()
    doc.update_object(cref, '<<>>')
    doc.update_stream(cref, content)
    doc.xref_set_key(page.xref, 'Contents', '%d 0 R' % cref)
    doc.xref_set_key(page.xref, 'Resources', '<< /XObject << /Im0 %d 0 R >> >>' % xref)
    doc.save(out)
)";

// The page through Ghostscript's CCITTFaxEncode filter with `parms`.
std::vector<uint8_t> CodeWithGhostscript(const TempDir &dir, const pages::Page &page,
                                         const std::string &parms) {
  std::vector<uint8_t> rows;
  for (int y = 0; y < page.height; ++y)
    rows.insert(rows.end(), page.Row(y), page.Row(y) + (page.width + 7) / 8);
  return tiff_files::CodeWithCcittFilter(rows, page.width, page.height, parms, dir.path().string());
}

std::vector<Bitmap> Pbm(const TempDir &dir, const std::string &command, const std::string &name) {
  const RunResult r = Shell(command);
  EXPECT_EQ(r.status, 0) << command << ": " << r.output;
  return ReadPbmFile(dir / name);
}

TEST(PdfLayouts, EveryLayoutReadsAsPopplerMuPdfAndGhostscriptRenderIt) {
  for (const char *tool : {"pdfimages", "mutool", "gs", "/usr/bin/python3"})
    ASSERT_TRUE(RequireTool(tool)) << tool;
  for (const char *module : {"pikepdf", "fitz"})
    ASSERT_EQ(Shell(std::string("/usr/bin/python3 -c 'import ") + module + "'").status, 0)
        << "python3 module " << module << " is missing; scripts/setup.sh installs it";
  TempDir dir("pdf-layouts");
  WriteBytes(dir / "write.py", std::vector<uint8_t>(kWriter, kWriter + strlen(kWriter)));
  // Text-like rows with runs to the right edge, at a width no multiple of 8.
  const pages::Page page = pages::MakePage(613, 97, pages::PageKind::kDocument, 11);
  const Bitmap want = ToBitmap(page);
  for (const Layout &layout : kLayouts) {
    const std::vector<uint8_t> ours = encode_support::EncodeImage(layout.format, page, 0).bytes;
    struct Source {
      std::string who;
      std::vector<uint8_t> rows;
    };
    std::vector<Source> sources = {{"this library", ours}};
    if (layout.ghostscript)
      sources.push_back({"Ghostscript", CodeWithGhostscript(dir, page, layout.parms)});
    for (const Source &source : sources) {
      WriteBytes(dir / "rows.bin", source.rows);
      for (const char *writer : {"pikepdf", "fitz"}) {
        if (source.who == "Ghostscript" && std::string(writer) == "fitz")
          continue; // the writers are compared on this library's rows
        SCOPED_TRACE(std::string(layout.parms) + ", rows by " + source.who + ", PDF by " + writer);
        const std::string pdf = (dir / "page.pdf").string();
        const RunResult made = Shell("/usr/bin/python3 " + Quote((dir / "write.py").string()) +
                                     " " + writer + " " + Quote((dir / "rows.bin").string()) + " " +
                                     Quote(pdf) + " " + std::to_string(page.width) + " " +
                                     std::to_string(page.height) + " " + Quote(layout.parms));
        ASSERT_EQ(made.status, 0) << made.output;
        const RunResult q = Qfax({pdf, (dir / "qfax.pbm").string()});
        EXPECT_EQ(q.status, 0) << q.output;
        const std::vector<Bitmap> got = ReadPbmFile(dir / "qfax.pbm");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(got[0] == want) << "qfax";
        const auto poppler =
            Pbm(dir, "pdfimages " + Quote(pdf) + " " + Quote((dir / "pi").string()), "pi-000.pbm");
        ASSERT_EQ(poppler.size(), 1u);
        EXPECT_TRUE(poppler[0] == want) << "poppler";
        const auto mupdf =
            Pbm(dir,
                "mutool draw -q -r 72 -c mono -o " + Quote((dir / "mu.pbm").string()) + " " +
                    Quote(pdf) + " 2>/dev/null",
                "mu.pbm");
        ASSERT_EQ(mupdf.size(), 1u);
        EXPECT_TRUE(mupdf[0] == want) << "MuPDF";
        const auto ghostscript = Pbm(dir,
                                     "gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pbmraw -r72 -o " +
                                         Quote((dir / "gs.pbm").string()) + " " + Quote(pdf),
                                     "gs.pbm");
        ASSERT_EQ(ghostscript.size(), 1u);
        // Ghostscript reads the tagged rows by its own writing (no tag bits).
        if (layout.format != QFX_FORMAT_G3_2D_TAGGED && layout.format != QFX_FORMAT_G3_2D_ALIGNED) {
          EXPECT_TRUE(ghostscript[0] == want) << "Ghostscript";
        }
      }
    }
  }
}

// A Group 3 image whose layout TIFF names goes into a TIFF as it is stored:
// rows coded by libtiff (tiffcp) or Ghostscript in a PDF written by pikepdf
// become the strip byte for byte, with the options that describe them, and
// libtiff reads from it what MuPDF draws from the PDF; a layout TIFF cannot
// hold is coded again, and damage in a stored stream is found.
TEST(PdfLayouts, Group3ImagesGoIntoTheTiffAsStored) {
  for (const char *tool : {"tiffcp", "tifftopnm", "mutool", "gs", "/usr/bin/python3"})
    ASSERT_TRUE(RequireTool(tool)) << tool;
  ASSERT_EQ(Shell("/usr/bin/python3 -c 'import pikepdf'").status, 0)
      << "python3 module pikepdf is missing; scripts/setup.sh installs it";
  TempDir dir("pdf-g3-stored");
  WriteBytes(dir / "write.py", std::vector<uint8_t>(kWriter, kWriter + strlen(kWriter)));
  const pages::Page page = pages::MakePage(613, 97, pages::PageKind::kDocument, 11);
  const Bitmap want = ToBitmap(page);
  std::vector<uint8_t> packed;
  for (int y = 0; y < page.height; ++y)
    packed.insert(packed.end(), page.Row(y), page.Row(y) + (page.width + 7) / 8);
  const std::string plain = (dir / "plain.tif").string();
  tiff_files::WritePlainTiff(plain, packed, uint32_t(page.width), uint32_t(page.height));
  auto byTiffcp = [&](const std::string &how) {
    const std::string out = (dir / "coded.tif").string();
    const RunResult r = Shell("tiffcp -r 1000 -c " + how + " " + Quote(plain) + " " + Quote(out));
    EXPECT_EQ(r.status, 0) << r.output;
    return tiff_files::ReadTiff(out).Joined();
  };
  struct Case {
    const char *coder; // tiffcp's -c, "gs" for Ghostscript's filter with the parameters, or
                       // "qfax CODING"
    const char *parms;
    uint32_t compression, t4Options; // of the TIFF qfax writes
    uint32_t photometric = 0;
  };
  const Case cases[] = {
      {"g3:1d", "/K 0 /EndOfLine true", 3, 0},
      {"g3:1d:fill", "/K 0 /EndOfLine true /EncodedByteAlign true", 3, 4},
      {"g3:2d", "/K 4 /EndOfLine true", 3, 1},
      {"g3:2d:fill", "/K 4 /EndOfLine true /EncodedByteAlign true", 3, 5},
      // Rows with end-of-line codes the parameters do not announce; fill
      // they do not announce is not claimed.
      {"g3:2d", "/K 4", 3, 1},
      {"g3:2d:fill", "/K 4 /EndOfLine true", 3, 1},
      // This library's rows: fill before every row, none between the
      // closing codes.
      {"qfax g3", "/K 0 /EndOfLine true /EncodedByteAlign true /EndOfBlock false", 3, 4},
      {"qfax g3-2d", "/K 4 /EndOfLine true /EncodedByteAlign true /EndOfBlock false", 3, 5},
      {"g3:1d", "/K 0 /EndOfLine true /BlackIs1 true", 3, 0, 1},
      {"gs", "/K 0 /EncodedByteAlign true /EndOfBlock false", 2, 0},
      {"gs", "/K 0 /EncodedByteAlign true", 2, 0},
      // One-dimensional rows back to back: coded again, as Group 4.
      {"gs", "/K 0 /EndOfBlock false", 4, 0},
  };
  const std::string pdf = (dir / "page.pdf").string(), tif = (dir / "out.tif").string();
  auto write = [&](const std::vector<uint8_t> &rows, const std::string &parms) {
    WriteBytes(dir / "rows.bin", rows);
    const RunResult made =
        Shell("/usr/bin/python3 " + Quote((dir / "write.py").string()) + " pikepdf " +
              Quote((dir / "rows.bin").string()) + " " + Quote(pdf) + " " +
              std::to_string(page.width) + " " + std::to_string(page.height) + " " + Quote(parms));
    ASSERT_EQ(made.status, 0) << made.output;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.coder) + ", " + c.parms);
    const std::string coder = c.coder;
    std::vector<uint8_t> rows;
    if (coder == "gs") {
      rows = CodeWithGhostscript(dir, page, c.parms);
    } else if (coder.rfind("qfax ", 0) == 0) {
      const std::string coded = CodeWithQfax(dir, want, coder.substr(5));
      rows.assign(coded.begin(), coded.end());
    } else {
      rows = byTiffcp(coder);
    }
    write(rows, c.parms);
    const RunResult q = Qfax({pdf, tif});
    ASSERT_EQ(q.status, 0) << q.output;
    const tiff_files::TiffPage out = tiff_files::ReadTiff(tif);
    EXPECT_EQ(out.compression, c.compression);
    EXPECT_EQ(out.t4Options, c.t4Options);
    EXPECT_EQ(out.photometric, c.photometric);
    EXPECT_EQ(out.Joined() == rows, c.compression != 4);
    const auto libtiff = Pbm(
        dir, "tifftopnm " + Quote(tif) + " > " + Quote((dir / "t.pbm").string()) + " 2>/dev/null",
        "t.pbm");
    const auto mupdf = Pbm(dir,
                           "mutool draw -q -r 72 -c mono -o " + Quote((dir / "mu.pbm").string()) +
                               " " + Quote(pdf) + " 2>/dev/null",
                           "mu.pbm");
    ASSERT_EQ(libtiff.size(), 1u);
    ASSERT_EQ(mupdf.size(), 1u);
    EXPECT_TRUE(libtiff[0] == mupdf[0]);
    EXPECT_TRUE(mupdf[0] == (c.photometric ? Inverted(want) : want));
  }

  // Fill the parameters claim but the rows lack is not claimed either.
  write(byTiffcp("g3:1d"), "/K 0 /EndOfLine true /EncodedByteAlign true");
  ASSERT_EQ(Qfax({pdf, tif}).status, 0);
  EXPECT_EQ(tiff_files::ReadTiff(tif).t4Options, 0u);
  // A coding asked for codes the rows again.
  write(byTiffcp("g3:1d"), "/K 0 /EndOfLine true");
  ASSERT_EQ(Qfax({pdf, tif, "-c", "g4"}).status, 0);
  EXPECT_EQ(tiff_files::ReadTiff(tif).compression, 4u);
  // A stored stream cut short is checked: a warning, exit status 3, and the
  // strip as it came.
  for (const char *how : {"g3:1d", "g3:2d"}) {
    SCOPED_TRACE(how);
    std::vector<uint8_t> cut = byTiffcp(how);
    cut.resize(cut.size() / 3);
    write(cut, std::string(how) == "g3:1d" ? "/K 0 /EndOfLine true" : "/K 4 /EndOfLine true");
    const RunResult q = Qfax({pdf, tif});
    EXPECT_EQ(q.status, 3) << q.output;
    EXPECT_NE(q.output.find("damaged coded data"), std::string::npos) << q.output;
    EXPECT_TRUE(tiff_files::ReadTiff(tif).Joined() == cut);
  }
}

} // namespace
} // namespace qfaxtest

// Builds small PDFs in memory with qpdf and turns PDFs back into bitmaps by running outside
// programs. MakePdf takes image streams that are already filtered, from helpers such as Deflate,
// AsciiHex or CodeWithQfax, and only labels them with the given filter. The render and extract
// functions share one path: a command writes numbered page files into the test's directory, and
// ReadPages collects and deletes them. The macro must precede the qpdf headers, since it makes
// them use std::shared_ptr instead of PointerHolder.
#define POINTERHOLDER_TRANSITION 4
#include "pdf_fixtures.h"

#include <gtest/gtest.h>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstdio>

namespace qfaxtest {

namespace {

// Fixed notation, because PDF numbers have no exponent form: 612 becomes "612.000000".
std::string Pt(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", v);
  return text;
}

// The prefix must match only the tool's output, since every match is read as PBM and then deleted.
std::vector<Bitmap> ReadPages(const TempDir &dir, const std::string &prefix) {
  std::vector<std::filesystem::path> files;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().filename().string().rfind(prefix, 0) == 0)
      files.push_back(entry.path());
  // Directory order is unspecified. Sorting by name gives page order as long as the page numbers
  // are zero-padded.
  std::sort(files.begin(), files.end());
  std::vector<Bitmap> out;
  for (const auto &f : files) {
    for (Bitmap &b : ReadPbmFile(f))
      out.push_back(std::move(b));
    // Without this, a later call in the same directory would return these pages again.
    std::filesystem::remove(f);
  }
  return out;
}

} // namespace

// An image mask may not have a colour space, so the two forms exclude each other. MakePdf relies
// on the text starting with << and ending with >>.
std::string ImageDict(int width, int height, bool mask, const std::string &extra) {
  return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
         std::to_string(height) +
         (mask ? " /ImageMask true" : " /ColorSpace /DeviceGray /BitsPerComponent 1") + " " +
         extra + " >>";
}

std::string Deflate(const std::string &data) {
  Pl_Buffer buffer("deflated");
  Pl_Flate flate("deflate", &buffer, Pl_Flate::a_deflate);
  // The buffer can be fetched only after finish() has flushed the compressor; the caller then owns
  // it.
  flate.write(reinterpret_cast<const unsigned char *>(data.data()), data.size());
  flate.finish();
  std::unique_ptr<Buffer> b(buffer.getBuffer());
  return std::string(reinterpret_cast<const char *>(b->getBuffer()), b->getSize());
}

std::string AsciiHex(const std::string &data) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < data.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up don't give a negative index: 0xA5 becomes "A5".
    const unsigned char c = static_cast<unsigned char>(data[i]);
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
    if (i % 32 == 31)
      out += '\n';
  }
  return out + ">";
}

std::vector<uint8_t> MakePdf(const std::vector<FixturePage> &pages) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFPageDocumentHelper doc(pdf);
  for (const FixturePage &p : pages) {
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    std::string content;
    for (size_t i = 0; i < p.images.size(); ++i) {
      const FixtureImage &im = p.images[i];
      content += "q " +
                 (im.place.empty() ? Pt(p.widthPt) + " 0 0 " + Pt(p.heightPt) + " 0 0" : im.place) +
                 " cm ";
      if (im.inlined) {
        // BI <dict entries> ID <data> EI, with the dictionary's brackets removed.
        std::string entries = im.dict.substr(2, im.dict.size() - 4);
        for (const char *drop : {"/Type /XObject", "/Subtype /Image"})
          if (size_t at = entries.find(drop); at != std::string::npos)
            entries.erase(at, std::string(drop).size());
        content += "BI " + entries;
        if (!im.filter.empty())
          content += " /F " + im.filter;
        if (!im.parms.empty())
          content += " /DP " + im.parms;
        content += " ID\n" + im.data + "\nEI Q\n";
        // An inline image gets no resource entry but still uses up its index: an unnamed image
        // after it is /Im1.
        continue;
      }
      QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf);
      QPDFObjectHandle dict = QPDFObjectHandle::parse(im.dict);
      for (const std::string &key : dict.getKeys())
        image.getDict().replaceKey(key, dict.getKey(key));
      // Stores the bytes unchanged; filter and parameters only describe them, and null leaves the
      // key out.
      image.replaceStreamData(
          im.data,
          im.filter.empty() ? QPDFObjectHandle::newNull() : QPDFObjectHandle::parse(im.filter),
          im.parms.empty() ? QPDFObjectHandle::newNull() : QPDFObjectHandle::parse(im.parms));
      // A given name needs its leading slash. A repeated one replaces the earlier image in the
      // resources.
      const std::string name = im.name.empty() ? "/Im" + std::to_string(i) : im.name;
      xobjects.replaceKey(name, image);
      content += name + " Do Q\n";
    }
    QPDFObjectHandle page =
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 " + Pt(p.widthPt) + " " +
                                Pt(p.heightPt) + "] " + p.pageKeys + " >>");
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
    doc.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
  }
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  // A fixed /ID keeps the output from varying with the time of the run.
  writer.setStaticID(true);
  writer.write();
  std::shared_ptr<Buffer> b = writer.getBufferSharedPointer();
  return std::vector<uint8_t>(b->getBuffer(), b->getBuffer() + b->getSize());
}

std::vector<Bitmap> NoisePages(uint32_t count, int width, int height, uint32_t seed) {
  std::vector<Bitmap> pages;
  // Calls whose seed ranges overlap share pages: seed 5 with count 3 uses 5, 6 and 7.
  for (uint32_t i = 0; i < count; ++i)
    pages.push_back(NoisePage(width, height, seed + i));
  return pages;
}

Bitmap Inverted(Bitmap b) {
  for (uint8_t &p : b.px)
    p = uint8_t(!p);
  return b;
}

std::string CodeWithQfax(const TempDir &dir, const Bitmap &page, const std::string &coding) {
  // Fixed names: a later call in the same directory overwrites these files.
  const auto pbm = dir / "to_code.pbm", out = dir / ("coded." + coding);
  WritePbmFile(pbm, {page});
  const RunResult r = Qfax({pbm, out, "--to", "raw", "-c", coding});
  EXPECT_EQ(r.status, 0) << r.output;
  const std::vector<uint8_t> bytes = ReadBytes(out);
  return std::string(bytes.begin(), bytes.end());
}

// Poppler smooths an image that it scales up even by a hair; a resolution a
// millionth below the image's keeps the mapping one to one.
std::vector<Bitmap> RenderWithPoppler(const TempDir &dir, const std::filesystem::path &pdf,
                                      int xDpi, int yDpi) {
  // For 200 dpi this passes 199.999800, which Pt's six decimals can still express.
  const RunResult r =
      Shell("pdftoppm -mono -rx " + Pt(xDpi * 0.999999) + " -ry " + Pt(yDpi * 0.999999) + " " +
            Quote(pdf) + " " + Quote(dir / "poppler_page"));
  EXPECT_EQ(r.status, 0) << r.output;
  return ReadPages(dir, "poppler_page");
}

// Takes the exact resolution, unlike the poppler call. Ghostscript fills in %04d, so names sort
// correctly up to page 9999.
std::vector<Bitmap> RenderWithGhostscript(const TempDir &dir, const std::filesystem::path &pdf,
                                          int xDpi, int yDpi) {
  const RunResult r = Shell("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pbmraw -r" +
                            std::to_string(xDpi) + "x" + std::to_string(yDpi) +
                            " -sOutputFile=" + Quote(dir / "gs_page_%04d.pbm") + " " + Quote(pdf));
  EXPECT_EQ(r.status, 0) << r.output;
  return ReadPages(dir, "gs_page_");
}

// Yields the images as stored, not pages as drawn, so placement and resolution play no part.
std::vector<Bitmap> ExtractWithPoppler(const TempDir &dir, const std::filesystem::path &pdf) {
  const RunResult r = Shell("pdfimages " + Quote(pdf) + " " + Quote(dir / "extracted"));
  EXPECT_EQ(r.status, 0) << r.output;
  return ReadPages(dir, "extracted");
}

} // namespace qfaxtest

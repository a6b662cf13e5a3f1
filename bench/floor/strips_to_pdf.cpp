// The least a program can do to turn a Group 4 TIFF into a PDF through libqpdf:
// each page's stored strip is copied into an image XObject as it is (nothing
// is decoded or checked), one page per image, and libqpdf writes the file.
// bench/tiff_to_pdf.sh times it beside qfax and tiff2pdf, so that the cost of
// libqpdf itself (loading, its object model, its writer) shows on its own.
//   bench_strips_to_pdf IN.tif OUT.pdf [--deterministic-id]
// Takes pages of one min-is-white Group 4 strip, as qfax writes them.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_strips_to_pdf IN.tif OUT.pdf [--deterministic-id]\n");
    return 2;
  }
  const bool deterministic = argc > 3 && std::strcmp(argv[3], "--deterministic-id") == 0;
  TIFF *tif = TIFFOpen(argv[1], "rm");
  if (!tif)
    return 1;
  QPDF pdf;
  pdf.emptyPDF();
  QPDFPageDocumentHelper pages(pdf);
  do {
    uint32_t width = 0, height = 0;
    uint16_t compression = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    if (compression != COMPRESSION_CCITTFAX4 || TIFFNumberOfStrips(tif) != 1) {
      std::fprintf(stderr, "bench_strips_to_pdf: a page is not one Group 4 strip\n");
      return 1;
    }
    const tmsize_t size = TIFFRawStripSize(tif, 0);
    if (size <= 0)
      return 1;
    auto data = std::make_shared<Buffer>(size_t(size));
    if (TIFFReadRawStrip(tif, 0, data->getBuffer(), size) != size)
      return 1;
    QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf);
    image.replaceStreamData(data, QPDFObjectHandle::newName("/CCITTFaxDecode"),
                            QPDFObjectHandle::parse("<< /K -1 /Columns " + std::to_string(width) +
                                                    " /Rows " + std::to_string(height) + " >>"));
    QPDFObjectHandle dict = image.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(1));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    const std::string box = std::to_string(width) + " " + std::to_string(height);
    QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 " + box +
                                                    "] /Resources << /XObject << >> >> >>");
    page.getKey("/Resources").getKey("/XObject").replaceKey("/Im0", image);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(
                                     &pdf, "q " + std::to_string(width) + " 0 0 " +
                                               std::to_string(height) + " 0 0 cm /Im0 Do Q\n"));
    pages.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  QPDFWriter writer(pdf, argv[2]);
  writer.setCompressStreams(false);
  writer.setDecodeLevel(qpdf_dl_none);
  writer.setDeterministicID(deterministic);
  writer.write();
  return 0;
}

// PDF files around fax-coded images.  The structure is read and written by
// libqpdf; the coded rows are decoded and coded by this library only, and an
// image written here keeps its coded stream as it is.
#pragma once

#include "codec.h"
#include "page.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QPDFObjectHandle;
class QPDFWriter;

namespace qfax {

// The fax-coded image of a page, as its dictionary and decode parameters describe it.
struct PdfFaxImage {
  int32_t width = 0;   // /Width
  int32_t height = 0;  // /Height
  int32_t columns = 0; // /Columns (1728 when absent)
  int32_t rows = 0;    // /Rows; 0 when absent
  int32_t k = 0;
  bool byteAlign = false;  // /EncodedByteAlign
  bool endOfLine = false;  // /EndOfLine
  bool endOfBlock = true;  // /EndOfBlock
  bool blackIs1 = false;   // /BlackIs1
  bool decodeFlip = false; // /Decode [1 0]
  bool mask = false;       // /ImageMask
  bool zeroIsDark = true;  // sample 0 is the darker colour of the colour space
  bool uncoded = false;    // a 1-bit image without fax coding (the page has no fax image)
  std::string filters;     // the filter chain, e.g. "FlateDecode CCITTFaxDecode"
  int32_t xDpi = 0, yDpi = 0;
  // The codec's format and the name the user knows it by.
  int32_t format = 0;
  const char *codingName = "";
};

// What a page holds: its fax-coded image (the largest, when there are several;
// without one, the largest 1-bit image stored uncoded or with general-purpose
// filters), or a description of what is there instead.
struct PdfPageInfo {
  bool hasImage = false;
  PdfFaxImage image;
  int32_t faxImages = 0;     // fax-coded images found on the page
  int32_t bilevelImages = 0; // 1-bit images found on the page, fax-coded or not
  std::string instead;       // without a fax-coded image: what the page holds
};

// Which images come with their coded rows rather than decoded
// (PdfReader::decode): none unless group4 or group3 is set.
struct PdfKeep {
  bool group4 = false; // Group 4 rows without byte alignment
  // Group 3 rows a TIFF strip carries as they are: rows that start with an
  // end-of-line code, or one-dimensional rows each on a byte boundary
  bool group3 = false;
  bool inverted = false; // also images whose black shows white (Page::codedInverted)
};

// Where a PDF comes from: a file, read as it is needed (never whole), or
// bytes in memory.
struct PdfInput {
  std::string path; // the file; empty: `bytes`
  std::vector<uint8_t> bytes;
  std::string what;     // the name in messages
  std::string password; // for a file encrypted with a user password
};

class PdfReader {
public:
  // Opens the file; a file that is not PDF, is damaged beyond repair or is
  // encrypted with a password that was not given is a Failure.  A file
  // encrypted with an empty user password opens as it is.  Repairs are noted
  // in the report.
  PdfReader(PdfInput input, Report &report);
  PdfReader(const std::vector<uint8_t> &data, const std::string &what, Report &report);
  ~PdfReader();
  PdfReader(const PdfReader &) = delete;
  PdfReader &operator=(const PdfReader &) = delete;

  int32_t pageCount() const;
  const std::string &name() const; // as messages name the file
  // For a file that the PDF library cannot open, but whose objects before
  // the damage hold fax images: what is wrong, and how many images were
  // found (each is a page, in file order); empty for a file that opened.
  const std::string &damage() const;
  // index counts from 0.
  PdfPageInfo describe(int32_t index);
  // Decodes the page's image; a page without one is a Failure.  An image
  // that `keep` asks for, of rows of the image's size, comes as Page::coded,
  // undecoded, its layout in Page::inputFormat.
  Page decode(int32_t index, Report &report, PdfKeep keep = {});
  // The 1-bit images the page draws, in the order its content draws them
  // (an image drawn twice counts twice), and one of them decoded as above,
  // its resolution the image's size against its size as drawn.
  int32_t imageCount(int32_t index);
  Page decodeImage(int32_t index, int32_t image, Report &report, PdfKeep keep = {});

private:
  Page read(PdfFaxImage im, QPDFObjectHandle image, const std::string &what, Report &report,
            PdfKeep keep);
  Page readUncoded(const PdfFaxImage &im, QPDFObjectHandle image, const std::string &what,
                   Report &report);
  void open();
  bool recover(const std::string &problem);
  PdfPageInfo describeFound(int32_t index);
  struct State;
  std::unique_ptr<State> state_;
};

// Where a page's image goes on its PDF page: the page's size in points (the
// image's size at its resolution, turned as its orientation says) and the
// matrix that maps the image's unit square onto the page, so that the page
// shows the image as the orientation says while the stored rows stay as
// they are.
struct PageGeometry {
  double width = 0, height = 0;
  double matrix[6] = {};
};
PageGeometry PdfPageGeometry(const Page &page);

// Collects pages and writes them as one PDF, one page per image, each page
// the image's size at its resolution.  The images' bytes wait in a temporary
// file until the file is written, so that memory does not grow with them.
class PdfWriter {
public:
  PdfWriter();
  ~PdfWriter();
  PdfWriter(const PdfWriter &) = delete;
  PdfWriter &operator=(const PdfWriter &) = delete;

  // Codes the page (None stores its bits uncoded, compressed by the writer).
  void add(const Page &page, Coding coding, const std::string &what);
  // Stores a page already coded, as EncodeStream codes it (most significant
  // bit first), without touching the stream: for pages that arrive coded.
  // The page gives the size, resolution and orientation; its bits are not used.
  void addCoded(const Page &page, Coding coding, const std::vector<uint8_t> &coded,
                const std::string &what);
  std::vector<uint8_t> finish();
  // Writes the file straight to path; returns its size.
  size_t finish(const std::string &path);

private:
  void store(const Page &page, Coding coding, const std::vector<uint8_t> &data,
             const std::string &what);
  void write(QPDFWriter &writer);
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace qfax

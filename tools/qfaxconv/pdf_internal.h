// What the PDF reader's files share: the PDF library's object handle, its
// exceptions turned into Failures, the decoding of a stream into a bounded
// sink, and the description and coded data of an image dictionary.
#pragma once

// The PDF library's pointer holder is std::shared_ptr throughout.
#define POINTERHOLDER_TRANSITION 4

#include "pdf.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace qfax {

// A fax image found among the objects of a file that the PDF library cannot
// open: its dictionary (in the scratch document that holds the objects
// found) and where its data lie in the file, with the size of the page that
// draws it (in points) where a page object says so.
struct PdfFoundImage {
  QPDFObjectHandle dict;
  size_t offset = 0, size = 0;
  bool cut = false; // the file ends inside the data
  double widthPt = 0, heightPt = 0;
};

// An image as a page's content draws it: the image and the length of its
// rows and columns on the page, in points.
struct PdfDrawnImage {
  QPDFObjectHandle image;
  double widthPt = 0, heightPt = 0;
};

namespace pdf {

using Handle = QPDFObjectHandle;
using FoundImage = PdfFoundImage;
using DrawnImage = PdfDrawnImage;

// Runs f and turns the exceptions of the PDF library into a Failure about `what`.
template <typename F>
auto Guarded(const std::string &what, F &&f, const char *problem = "unreadable PDF")
    -> decltype(f()) {
  try {
    return f();
  } catch (const Failure &) {
    throw;
  } catch (const std::bad_alloc &) {
    throw;
  } catch (const QPDFExc &e) {
    throw Failure(what + ": " + problem + ": " + e.getMessageDetail());
  } catch (const std::exception &e) {
    throw Failure(what + ": " + problem + ": " + e.what());
  }
}

// Thrown by a pipeline that has taken all it wants: the PDF library stops
// decoding the stream there.
struct Enough : std::exception {
  const char *what() const noexcept override { return "enough data"; }
};

// Collects what a stream decodes to, up to `limit` bytes; past it the decoding
// stops and `cut` tells.  Streams that inflate far beyond their size cost no
// more than the limit.
class BoundedSink : public Pipeline {
public:
  BoundedSink(std::vector<uint8_t> &out, size_t limit)
      : Pipeline("stream data", nullptr), out_(out), limit_(limit) {}
  void write(unsigned char const *data, size_t len) override {
    const size_t room = limit_ - out_.size();
    out_.insert(out_.end(), data, data + std::min(len, room));
    if (len > room) {
      cut = stopped = true;
      throw Enough();
    }
  }
  void finish() override {}
  bool cut = false, stopped = false;

private:
  std::vector<uint8_t> &out_;
  size_t limit_;
};

// Decodes a stream through `sink`; false when its filters failed (not when
// the sink stopped the decoding).
template <typename Sink>
bool PipeStream(Handle stream, Sink &sink, qpdf_stream_decode_level_e level) {
  try {
    return stream.pipeStreamData(&sink, 0, level, true) || sink.stopped;
  } catch (const Enough &) {
    return true;
  }
}

// A filter chain as a list of names with a parameter dictionary (or null) for each.
struct Filters {
  std::vector<std::string> names;
  std::vector<Handle> parms;
  bool valid = true;
};

Filters FiltersOf(Handle dict);

bool IsFaxFilter(const std::string &name);

inline bool IsPdfSpace(uint8_t c) { return c == 0 || std::strchr(" \t\r\n\f", c) != nullptr; }
inline bool IsPdfDelimiter(uint8_t c) {
  return IsPdfSpace(c) || std::strchr("()<>[]{}/%", c) != nullptr;
}

// What an image XObject is for this reader.
enum class ImageUse { Fax, Uncoded, Other };

// Describes an image: a fax-coded 1-bit image or mask (Fax), a 1-bit one
// stored uncoded or behind general-purpose filters (Uncoded), or anything
// else, named in `other`.
ImageUse DescribeImage(Handle image, PdfFaxImage &im, std::string &other);

// The coded rows of a fax image, the filters ahead of the fax decoding
// undone, at most `limit` bytes (more is a Failure: the image is too large).
// For the filters, the image's own filter list is cut to them while it is
// read, so that no copy of the stream stays behind in the document.
std::vector<uint8_t> ReadCoded(Handle image, size_t limit, const std::string &what);

// Parses the objects of a damaged file one by one with the PDF library's own
// parser, in file order, into `scratch`, and returns its fax images.  A
// stream cut by the end of the file is the last object read.
std::vector<FoundImage> FindImages(const std::vector<uint8_t> &bytes, QPDF &scratch);

// The most of a page's content that is read (for inline images, the order of
// the images drawn, and whether the page is blank).
constexpr size_t kMaxContentBytes = size_t(16) << 20;

// A page's content streams, decoded and joined, up to kMaxContentBytes.
struct PageContent {
  std::vector<uint8_t> bytes;
  bool whole = true; // false when the content was longer than the limit or unreadable
};

PageContent ReadContent(QPDFPageObjectHelper &page);

// Whether the content may hold an inline image: a BI word anywhere (inside a
// string it costs only a needless search).
bool MayHoldInlineImage(const std::vector<uint8_t> &content);

// A transformation matrix [a b c d e f] as PDF writes them.
struct Matrix {
  double m[6] = {1, 0, 0, 1, 0, 0};
  // this, then `then` (PDF's order: the new matrix is this x then).
  Matrix times(const Matrix &t) const {
    Matrix r;
    r.m[0] = m[0] * t.m[0] + m[1] * t.m[2];
    r.m[1] = m[0] * t.m[1] + m[1] * t.m[3];
    r.m[2] = m[2] * t.m[0] + m[3] * t.m[2];
    r.m[3] = m[2] * t.m[1] + m[3] * t.m[3];
    r.m[4] = m[4] * t.m[0] + m[5] * t.m[2] + t.m[4];
    r.m[5] = m[4] * t.m[1] + m[5] * t.m[3] + t.m[5];
    return r;
  }
};

// Follows a content stream's drawing of image XObjects (inline images have
// been made XObjects before), into forms, with the transformation in force
// at each: the images drawn, in the order drawn.  `budget` is the content
// bytes that forms may still take.
void CollectDrawn(Handle resources, const std::vector<uint8_t> &content, const Matrix &start,
                  int depth, size_t &budget, std::vector<DrawnImage> &out);

} // namespace pdf

} // namespace qfax

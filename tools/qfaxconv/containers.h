// The containers the converter reads and writes, all through one page
// interface: a source gives the pages of an input one at a time, a sink takes
// them one at a time, so that a page is read, converted, written and freed
// before the next one is read.
#pragma once

#include "codec.h"
#include "input.h"
#include "page.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qfax {

// A page that cannot be read; the source can go on with the next one, unless
// endsInput says that no later page can be read either (the chain of pages
// breaks at this one).
struct PageFailure : Failure {
  using Failure::Failure;
  PageFailure(const std::string &what, bool ends) : Failure(what), endsInput(ends) {}
  bool endsInput = false;
};

// How sources read pages that are not bilevel.
struct ReadOptions {
  int threshold = 50; // percent of full luminance
  // Keep a page's coded rows in Page::coded where the container allows it
  // (TIFF: a single Group 4 strip; PDF: a Group 4 image of rows of its
  // width, black as coded), for a sink that stores them as they are.
  // The rows are not decoded: the page has no bits, and the caller checks
  // the stream.
  bool keepCoded = false;
  // With keepCoded, also pages whose coded rows show turned round
  // (Page::codedInverted), for a sink that records it.
  bool keepInverted = false;
  // With keepCoded, PDF: also Group 3 images a TIFF strip holds as they are
  // (rows that start with end-of-line codes, or Modified Huffman rows each
  // on a byte boundary), for a TIFF sink.
  bool keepGroup3 = false;
  std::string password; // PDF: the password of an encrypted file
  // PDF: every 1-bit image of every page is a page of its own, in the order
  // the pages draw them (else a page is its largest fax-coded image).
  bool everyImage = false;
  // Keep a clean CCITT page's strips in Page::strips, for a TIFF sink that
  // keeps the coding.
  bool keepStrips = false;
  // Set to nonzero by another thread to stop the reading between pieces.
  const int32_t *cancel = nullptr;
};

// Throws Failure("cancelled") once *cancel is nonzero (null: never).
inline void StopIfCancelled(const int32_t *cancel) {
  if (cancel != nullptr && __atomic_load_n(cancel, __ATOMIC_RELAXED) != 0)
    throw Failure("cancelled");
}

class PageSource {
public:
  virtual ~PageSource() = default;
  // The number of pages when known before reading them, else -1.
  virtual int64_t pageCount() const { return -1; }
  // Reads the next page into `page`; false when there are no more.  A page
  // that cannot be read throws PageFailure (and the next call goes on after
  // it); a failure that ends the input throws Failure.  Warnings and notes
  // about the page go to `report`.
  virtual bool next(Page &page, Report &report) = 0;
  // Passes over the next page without decoding it; false when there is none.
  virtual bool skip() {
    Page page;
    Report report;
    return next(page, report);
  }
};

// How sinks write pages.
struct WriteOptions {
  Coding coding = Coding::G4;
  bool lsbFirst = false;
  bool plain = false;                     // PBM: P1 rather than P4
  uint32_t tileWidth = 0, tileHeight = 0; // TIFF tiles; 0 = strips
  uint32_t rowsPerStrip = 0;              // TIFF strips; 0 = one strip per page
  int64_t pageCount = -1;                 // pages that will be put, when known
  bool markDamage = false;                // PNG: tint the damaged rows (Page::damagedRows) red
  // TIFF: code each page as its input did (Page::inputFormat; Group 4 for a
  // page that was not fax-coded), and in its input's bit order.
  bool keepCoding = false;
  bool keepFillOrder = false;
};

class PageSink {
public:
  virtual ~PageSink() = default;
  virtual void put(const Page &page) = 0;
  // The same for a page the caller is done with, whose storage the sink may keep.
  virtual void take(Page &&page) { put(page); }
  // Completes the file; nothing is complete before this returns.
  virtual void finish() = 0;
};

// A sink for a file that holds one page (`kind`, such as "PNG file", names it
// in messages): the page is coded by `code` when put, a second page is
// refused, and the file is written at finish.
std::unique_ptr<PageSink>
CreateOnePageSink(const std::string &path, const std::string &kind,
                  std::function<std::vector<uint8_t>(const Page &page)> code);

// ---- PBM: plain (P1) and raw (P4); a file may hold several images one after another.
bool LooksLikePbm(const std::vector<uint8_t> &data);
std::vector<Page> ReadPbm(const std::vector<uint8_t> &data, const std::string &what);
std::vector<uint8_t> WritePbm(const std::vector<Page> &pages, bool plain);
std::unique_ptr<PageSource> OpenPbmSource(const Input &input);
std::unique_ptr<PageSink> CreatePbmSink(const std::string &path, const WriteOptions &options);

// ---- TIFF through libtiff: CCITT pages decoded and coded by the filter and
// moved as raw strips or tiles; other compressions read through libtiff.
bool LooksLikeTiff(const std::vector<uint8_t> &data);
std::unique_ptr<PageSource> OpenTiffSource(const Input &input, const ReadOptions &options);
// The same over bytes in memory (kept for the fuzz target and tests).
std::unique_ptr<PageSource> OpenTiffMemory(const uint8_t *data, size_t size,
                                           const std::string &what, const ReadOptions &options);
std::unique_ptr<PageSink> CreateTiffSink(const std::string &path, const WriteOptions &options);
// Lines saying what the file holds, for `qfax info`.
std::vector<std::string> DescribeTiff(const Input &input);

// ---- PNG through libpng: written 1-bit grey, one page per file; any PNG is
// read, pages that are not bilevel thresholded with a note.
std::unique_ptr<PageSource> OpenPngSource(const Input &input, const ReadOptions &options);
std::unique_ptr<PageSink> CreatePngSink(const std::string &path, const WriteOptions &options);
std::vector<std::string> DescribePng(const Input &input);

// ---- PDF through libqpdf: the fax-coded image of each page is read and
// decoded by the filter; pages are written as images coded by the filter
// (Page::coded, when present and the coding is g4, is stored as it is).
std::unique_ptr<PageSource> OpenPdfSource(const Input &input, const ReadOptions &options);
std::unique_ptr<PageSink> CreatePdfSink(const std::string &path, const WriteOptions &options);
std::vector<std::string> DescribePdf(const Input &input, const ReadOptions &options);

// ---- Fax files with a 512-byte header (Group 3 1-D or Group 4 data from
// byte 512; faxfile.cpp) and headerless streams (stream.cpp), one page each,
// both read through the filter's loader, whose probe tells them apart.

// A file in which no fax data were found where none was described: the
// caller says what the file is instead.
struct NoFaxData : Failure {
  using Failure::Failure;
};

// Loads a headered fax file or a headerless stream through fltInfo and fltLoad.
// What the user did not give is probed: the format (and, for Group 3, the
// width and height); a Group 4 stream without a width is tried at the usual
// widths, and without a height has the rows its coded data hold.  Without a
// format, a file that is neither headered nor Group 3 is taken as Group 4
// only where it decodes cleanly, else NoFaxData is thrown.  A page that
// records no resolution gets AssumeResolution's.  `what` names the input in
// messages.
Page LoadFaxFile(const std::string &path, const std::string &what, const RawOptions &raw,
                 Report &report);

// fltInfo's findings for a file, with the raw probe allowed.
struct ProbeResult {
  int32_t result = 0;
  FileInfo info{};
  LoadRequest request{};
};
ProbeResult ProbeFaxFile(const std::string &path);

// A headered fax file or headerless stream read from `path` (a copy of the
// input when it is standard input); an input in which no fax data are found
// where none was described is named for what it is.
Page LoadStreamInput(const Input &in, const std::string &path, const RawOptions &raw,
                     Report &report);
// The one page of a headered fax file or headerless stream.
std::unique_ptr<PageSource> OpenFaxSource(const Input &input, const RawOptions &raw);
// Lines saying what a fax file with a header or a headerless stream holds,
// for `qfax info`: the probe's findings, or for a stream described by `raw`
// (or one the probe does not find) the page read as a conversion reads it,
// what reading met going to `report`.
std::vector<std::string> DescribeFaxFile(const Input &in, const RawOptions &raw, Report &report);

std::vector<uint8_t> WriteHeaderedFax(const Page &page, Coding coding, bool lsbFirst);
std::unique_ptr<PageSink> CreateFaxSink(const std::string &path, const WriteOptions &options);

// ---- Headerless streams (stream.cpp).

// The headerless-stream half of LoadFaxFile: `probe` holds the probe's
// findings when LoadFaxFile asked for them (a file without a header), else
// null.
Page LoadHeaderlessStream(const std::string &path, const std::string &what, const RawOptions &raw,
                          const ProbeResult *probe, Report &report);
// The lines of a stream the probe found, and of one read as `raw` describes it.
std::vector<std::string> DescribeProbedStream(const ProbeResult &probe);
std::vector<std::string> DescribeStream(const Page &page, const RawOptions &raw);
std::unique_ptr<PageSink> CreateRawSink(const std::string &path, const WriteOptions &options);

} // namespace qfax

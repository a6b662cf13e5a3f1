// This codec against libtiff on clean pages: a page libtiff codes must load
// here as the same pixels, and a page coded here must read back in libtiff as
// the same pixels.  libtiff serves only as the independent oracle.
//
// Input: five bytes of settings, then the bytes the page is painted from.
//   byte 0: coding (0: Group 3 1-D, 1: Group 3 2-D, 2: Group 4, 3: byte-aligned
//           1-D rows without EOL), modulo 4; bit 7: paint pixel bits
//           straight from the bytes instead of runs
//   bytes 1-2: width - 1 (11 bits); byte 3: height - 1 (7 bits)
//   byte 4: bit 0 stores the coded bytes least significant bit first
// Pages with a row of alternating pixels are skipped: libtiff 4.5 does not
// decode such rows.  Byte-aligned rows without EOL codes end the data with the
// last row's codes, and libtiff 4.5 loses codes that end within a few bits of
// the data's end (a last row of white 8, black 2 comes back white, though the
// bytes are the ones libtiff codes itself); it gets two zero bytes after them,
// which no row reads.
#include "support/pages.h"

#include <qffaxu/qffaxu.h>
#include <qffaxu/qkrnu_debug.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// ---- a TIFF in memory ----------------------------------------------------------

struct MemFile {
  std::vector<uint8_t> bytes;
  uint64_t pos = 0;
};

tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t n) {
  auto *f = static_cast<MemFile *>(h);
  if (f->pos >= f->bytes.size())
    return 0;
  const uint64_t k = std::min<uint64_t>(uint64_t(n), f->bytes.size() - f->pos);
  std::memcpy(buf, f->bytes.data() + f->pos, size_t(k));
  f->pos += k;
  return tsize_t(k);
}
tsize_t MemWrite(thandle_t h, tdata_t buf, tsize_t n) {
  auto *f = static_cast<MemFile *>(h);
  if (f->pos + uint64_t(n) > f->bytes.size())
    f->bytes.resize(size_t(f->pos + uint64_t(n)));
  std::memcpy(f->bytes.data() + f->pos, buf, size_t(n));
  f->pos += uint64_t(n);
  return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto *f = static_cast<MemFile *>(h);
  const uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->bytes.size();
  f->pos = base + off;
  return f->pos;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemFile *>(h)->bytes.size(); }
int MemMap(thandle_t, tdata_t *, toff_t *) { return 0; }
void MemUnmap(thandle_t, tdata_t, toff_t) {}

TIFF *Open(MemFile &f, const char *mode) {
  f.pos = 0;
  return TIFFClientOpen("page", mode, &f, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap,
                        MemUnmap);
}

void Quiet(const char *, const char *, va_list) {}

// ---- pages -------------------------------------------------------------------------

struct Coding {
  int32_t format;       // ours
  uint16_t compression; // libtiff's
  uint32_t group3Options;
};
const Coding kCodings[4] = {{QFX_FORMAT_G3_1D, COMPRESSION_CCITTFAX3, 0},
                            {QFX_FORMAT_G3_2D, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING},
                            {QFX_FORMAT_G4, COMPRESSION_CCITTFAX4, 0},
                            {QFX_FORMAT_G3_ALIGNED, COMPRESSION_CCITTRLE, 0}};

// Packed rows, set bit = black, first pixel in the top bit.
using pages::Page;

Page Paint(int32_t width, int32_t height, bool straight, const uint8_t *p, size_t n) {
  Page page(width, height);
  if (n == 0)
    return page;
  if (straight) {
    for (size_t i = 0; i < page.bits.size(); ++i)
      page.bits[i] = p[i % n];
  } else {
    // Runs of alternating colour from the bytes, flowing from row to row.
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    uint64_t at = 0;
    bool black = false;
    for (size_t i = 0; at < pixels; ++i) {
      const uint8_t b = p[i % n];
      const uint64_t run = (uint64_t(b & 0x7F) + 1) * ((b & 0x80) ? 16 : 1);
      for (uint64_t k = 0; k < run && at < pixels; ++k, ++at)
        if (black)
          page.Set(int32_t(at % uint64_t(width)), int32_t(at / uint64_t(width)));
      black = !black;
    }
  }
  // Bits past the width are padding.
  for (int32_t y = 0; y < height; ++y)
    for (size_t x = size_t(width); x < size_t(page.Stride()) * 8; ++x)
      page.bits[size_t(y) * size_t(page.Stride()) + x / 8] &= uint8_t(~(0x80 >> (x & 7)));
  return page;
}

bool HasAlternatingRow(const Page &page) {
  if (page.width < 2)
    return false;
  for (int32_t y = 0; y < page.height; ++y) {
    bool alternating = true;
    for (int32_t x = 1; x < page.width && alternating; ++x)
      alternating = page.Black(x, y) != page.Black(x - 1, y);
    if (alternating)
      return true;
  }
  return false;
}

[[noreturn]] void Fail(const char *what, const Page &page, int32_t format) {
  std::fprintf(stderr, "differential_libtiff: %s (format %d, %d x %d)\n", what, int(format),
               int(page.width), int(page.height));
  std::abort();
}

void SetTags(TIFF *t, const Page &page, const Coding &c, bool lsbFirst) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(page.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(page.height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(page.height));
  TIFFSetField(t, TIFFTAG_FILLORDER, lsbFirst ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
  TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
  if (c.compression == COMPRESSION_CCITTFAX3)
    TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, c.group3Options);
}

// ---- libtiff codes, this codec decodes --------------------------------------------

std::vector<uint8_t> LibtiffCodes(const Page &page, const Coding &c, bool lsbFirst) {
  MemFile f;
  TIFF *t = Open(f, "w");
  if (!t)
    std::abort();
  SetTags(t, page, c, lsbFirst);
  std::vector<uint8_t> rows = page.bits;
  if (TIFFWriteEncodedStrip(t, 0, rows.data(), tmsize_t(rows.size())) < 0)
    Fail("libtiff cannot code the page", page, c.format);
  TIFFClose(t);
  t = Open(f, "r");
  if (!t)
    std::abort();
  uint64_t *counts = nullptr;
  if (!TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts) || !counts)
    std::abort();
  std::vector<uint8_t> coded(static_cast<size_t>(counts[0]));
  if (!coded.empty() && TIFFReadRawStrip(t, 0, coded.data(), tmsize_t(coded.size())) < 0)
    std::abort();
  TIFFClose(t);
  return coded;
}

struct Painter {
  Page *page;
  int64_t rows = 0;
};

int32_t PaintRows(uintptr_t, BitmapDesc *, const void *records, uint32_t, int32_t first,
                  int32_t count, uintptr_t value) {
  auto *p = reinterpret_cast<Painter *>(value);
  if (!pages::PaintRecords(*p->page, records, first, count))
    std::abort();
  p->rows += count;
  return QFX_OK;
}

void DecodeHere(const Page &page, const Coding &c, bool lsbFirst, std::vector<uint8_t> coded) {
  Page back(page.width, page.height);
  Painter painter{&back};
  HostMemFile mem = nullptr;
  HostFile file = QFX_INVALID_FILE;
  if (HostMemFileOpen(&mem, &file, QFX_MEMFILE_READ, coded.empty() ? nullptr : coded.data(),
                      uint32_t(coded.size())) != QFX_OK)
    std::abort();
  LoadRequest request{};
  RawFaxParams params{};
  params.format = c.format;
  params.width = page.width;
  params.height = page.height;
  params.bitsPerPixel = 1;
  params.flags = QFX_RAW_ORIENT_1 | (lsbFirst ? QFX_RAW_LSB_FIRST : 0);
  const int32_t r = Q_LoadRawFax(&request, file, &params, 0, nullptr, PaintRows, 1,
                                 reinterpret_cast<uintptr_t>(&painter));
  HostMemFileClose(mem, nullptr, nullptr);
  if (r != QFX_OK)
    Fail("a page libtiff coded does not load", page, c.format);
  if (request.loadWarning != 0)
    Fail("a page libtiff coded loads with a warning", page, c.format);
  if (painter.rows != page.height)
    Fail("a page libtiff coded loads with missing rows", page, c.format);
  if (back.bits != page.bits)
    Fail("a page libtiff coded loads as other pixels", page, c.format);
}

// ---- this codec codes, libtiff decodes --------------------------------------------

void EncodeHere(const Page &page, const Coding &c, bool lsbFirst) {
  const uint32_t stride = ((uint32_t(page.width) + 31) / 8) & ~3u;
  std::vector<uint8_t> image(size_t(stride) * size_t(page.height), 0);
  for (int32_t y = 0; y < page.height; ++y)
    std::memcpy(&image[size_t(y) * stride], &page.bits[size_t(y) * size_t(page.Stride())],
                size_t(page.Stride()));
  std::vector<uint8_t> header(40, 0);
  const int32_t width = page.width, height = page.height;
  const uint16_t bits = 1;
  std::memcpy(&header[4], &width, 4);
  std::memcpy(&header[8], &height, 4);
  std::memcpy(&header[14], &bits, 2);
  std::vector<uint8_t> out(size_t(1) << 20);
  uint32_t outSize = uint32_t(out.size());
  const int32_t r = fltSaveBuffer(image.data(), header.data(), out.data(), &outSize, 0,
                                  lsbFirst ? QFX_OUT_LSB_FIRST : 0u, c.format, 0, 0);
  if (r != QFX_OK)
    Fail("the page does not code", page, c.format);

  MemFile f;
  TIFF *t = Open(f, "w");
  if (!t)
    std::abort();
  SetTags(t, page, c, lsbFirst);
  if (c.compression == COMPRESSION_CCITTRLE) {
    out.resize(outSize);
    out.insert(out.end(), 2, 0); // room for libtiff's look-ahead past the last code
    outSize = uint32_t(out.size());
  }
  if (TIFFWriteRawStrip(t, 0, out.data(), tmsize_t(outSize)) < 0)
    std::abort();
  TIFFClose(t);
  t = Open(f, "r");
  if (!t)
    std::abort();
  std::vector<uint8_t> rows(page.bits.size());
  const tmsize_t got = TIFFReadEncodedStrip(t, 0, rows.data(), tmsize_t(rows.size()));
  TIFFClose(t);
  if (got != tmsize_t(rows.size()))
    Fail("libtiff does not decode the coded page", page, c.format);
  if (rows != page.bits)
    Fail("libtiff decodes the coded page as other pixels", page, c.format);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  TIFFSetErrorHandler(Quiet);
  TIFFSetWarningHandler(Quiet);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 5)
    return 0;
  const Coding &c = kCodings[(data[0] & 0x7F) % 4];
  const bool straight = (data[0] & 0x80) != 0;
  const int32_t width = 1 + int32_t((uint32_t(data[1]) | uint32_t(data[2]) << 8) & 0x7FF);
  const int32_t height = 1 + int32_t(data[3] & 0x7F);
  const bool lsbFirst = (data[4] & 1) != 0;
  const Page page = Paint(width, height, straight, data + 5, size - 5);
  if (HasAlternatingRow(page))
    return 0;

  const size_t blocks = QkrnuLiveBlocks();
  DecodeHere(page, c, lsbFirst, LibtiffCodes(page, c, lsbFirst));
  EncodeHere(page, c, lsbFirst);
  if (QkrnuLiveBlocks() != blocks) {
    QkrnuReportLive(stderr);
    std::abort();
  }
  return 0;
}

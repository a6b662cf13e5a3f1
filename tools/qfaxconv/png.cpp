#include "png.h"

#include "container_module.h"
#include "containers.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

namespace qfax {

namespace {

constexpr double kInchesPerMetre = 1 / 0.0254;
// Ancillary chunks that leave the pixels as they are (text, time, palettes
// suggested for display, placement): five bytes each, the name and a zero.
const png_byte kSkippedChunks[] = "sPLT\0tEXt\0zTXt\0iTXt\0tIME\0eXIf\0hIST\0oFFs\0pCAL\0sCAL\0"
                                  "sBIT\0bKGD";

// What the error handler and the read callback share with the reader.  Only
// plain data: libpng leaves its calls by longjmp.
struct PngIo {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const uint8_t *data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  std::vector<uint8_t> *out = nullptr;
  char message[200] = {};
};

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
  auto *io = static_cast<PngIo *>(png_get_error_ptr(png));
  std::snprintf(io->message, sizeof io->message, "%s", message ? message : "unknown error");
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void ReadBytes(png_structp png, png_bytep out, size_t n) {
  auto *io = static_cast<PngIo *>(png_get_io_ptr(png));
  if (n > io->size - io->pos)
    png_error(png, "the file ends early");
  std::memcpy(out, io->data + io->pos, n);
  io->pos += n;
}

void WriteBytes(png_structp png, png_bytep data, size_t n) {
  auto *io = static_cast<PngIo *>(png_get_io_ptr(png));
  try {
    io->out->insert(io->out->end(), data, data + n);
  } catch (const std::bad_alloc &) {
    png_error(png, "out of memory");
  }
}

void Flush(png_structp) {}

struct Header {
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
  bool transparency = false;
  bool interlaced = false;
  int channels = 1; // after the transformations: grey, or grey and alpha
  size_t rowBytes = 0;
  png_uint_32 xPpu = 0, yPpu = 0;
  int unit = -1;
};

// Reads the chunks up to the image data and sets the transformations to
// 8-bit grey (and alpha).  No C++ object lives in here: errors longjmp out.
bool ReadHeader(PngIo &io, Header &h) {
  if (setjmp(png_jmpbuf(io.png)))
    return false;
  png_set_user_limits(io.png, png_uint_32(kMaxWidth), 0x7FFFFFFF);
  // Chunks that do not change the pixels are skipped unread: libpng holds
  // some of them whole and allocates the length the file claims (up to 2 GiB)
  // before it reads a byte.
  png_set_keep_unknown_chunks(io.png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks,
                              int(sizeof kSkippedChunks / 5));
  png_read_info(io.png, io.info);
  png_get_IHDR(io.png, io.info, &h.width, &h.height, &h.bitDepth, &h.colorType, &h.interlace,
               nullptr, nullptr);
  h.transparency = png_get_valid(io.png, io.info, PNG_INFO_tRNS) != 0;
  if (png_get_valid(io.png, io.info, PNG_INFO_pHYs))
    png_get_pHYs(io.png, io.info, &h.xPpu, &h.yPpu, &h.unit);
  png_set_expand(io.png);
  if (h.bitDepth == 16)
    png_set_scale_16(io.png);
  if (h.colorType & PNG_COLOR_MASK_COLOR)
    png_set_rgb_to_gray_fixed(io.png, 1, -1, -1);
  // An interlaced image's passes are read as the small images they are, and
  // each pixel goes to its place in the page.
  h.interlaced = h.interlace != PNG_INTERLACE_NONE;
  png_read_update_info(io.png, io.info);
  h.channels = png_get_channels(io.png, io.info);
  h.rowBytes = png_get_rowbytes(io.png, io.info);
  return true;
}

// Sets the bits of the `count` pixels at x0, x0 + step, ... of a row whose
// grey level (composed over white) is below the limit.
void Threshold(const uint8_t *grey, int channels, uint32_t count, int limit, uint8_t *bits,
               uint32_t x0, uint32_t step) {
  for (uint32_t i = 0, x = x0; i < count; ++i, x += step) {
    int v = grey[size_t(i) * channels];
    if (channels == 2) {
      const int a = grey[size_t(i) * 2 + 1];
      v = (v * a + 255 * (255 - a) + 127) / 255;
    }
    if (v * 100 < limit)
      bits[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }
}

// Reads the rows into the page (white when it comes) through one row's buffer.
bool ReadRows(PngIo &io, const Header &h, uint8_t *buffer, Page &page, int limit) {
  if (setjmp(png_jmpbuf(io.png)))
    return false;
  const uint32_t width = uint32_t(page.width), height = uint32_t(page.height);
  if (!h.interlaced) {
    for (uint32_t y = 0; y < height; ++y) {
      png_read_row(io.png, buffer, nullptr);
      Threshold(buffer, h.channels, width, limit, page.row(int32_t(y)), 0, 1);
    }
    return true;
  }
  // libpng leaves out the passes that hold no pixel.
  for (int pass = 0; pass < 7; ++pass) {
    const uint32_t cols = PNG_PASS_COLS(width, pass), rows = PNG_PASS_ROWS(height, pass);
    if (cols == 0 || rows == 0)
      continue;
    for (uint32_t r = 0; r < rows; ++r) {
      png_read_row(io.png, buffer, nullptr);
      const uint32_t y = PNG_PASS_START_ROW(pass) + (r << PNG_PASS_ROW_SHIFT(pass));
      Threshold(buffer, h.channels, cols, limit, page.row(int32_t(y)), PNG_PASS_START_COL(pass),
                uint32_t(1) << PNG_PASS_COL_SHIFT(pass));
    }
  }
  return true;
}

int32_t DpiOf(png_uint_32 perMetre) {
  const double dpi = std::round(perMetre / kInchesPerMetre);
  return dpi >= 1 && dpi <= 65535 ? int32_t(dpi) : 0;
}

const char *KindOf(const Header &h) {
  switch (h.colorType) {
  case PNG_COLOR_TYPE_GRAY:
    return "grey";
  case PNG_COLOR_TYPE_GRAY_ALPHA:
    return "grey and alpha";
  case PNG_COLOR_TYPE_PALETTE:
    return "palette";
  case PNG_COLOR_TYPE_RGB:
    return "colour";
  case PNG_COLOR_TYPE_RGB_ALPHA:
    return "colour and alpha";
  default:
    return "unknown";
  }
}

// The palette of a page with its damaged rows tinted: white, black, then
// both as they look under red.
const png_color kTintedPalette[4] = {{255, 255, 255}, {0, 0, 0}, {255, 150, 150}, {160, 0, 0}};

// A byte of 1-bit pixels as eight 2-bit palette indices (0 white, 1 black),
// in the same order, first pixel in the top bits.
constexpr uint16_t SpreadBits(uint8_t b) {
  uint16_t out = 0;
  for (int i = 0; i < 8; ++i)
    out |= uint16_t((b >> i) & 1) << (2 * i);
  return out;
}

// Row y in 2-bit palette indices, damaged rows tinted (index + 2).
void TintedRow(const Page &page, int32_t y, bool damaged, uint8_t *row) {
  const uint8_t *src = page.row(y);
  const uint16_t tint = damaged ? 0xAAAA : 0;
  for (size_t i = 0; i < page.stride(); ++i) {
    const uint16_t two = SpreadBits(src[i]) | tint;
    row[2 * i] = uint8_t(two >> 8);
    row[2 * i + 1] = uint8_t(two);
  }
}

bool WriteImage(PngIo &io, const Page &page, uint8_t *row, bool tinted) {
  if (setjmp(png_jmpbuf(io.png)))
    return false;
  png_set_write_fn(io.png, &io, WriteBytes, Flush);
  png_set_IHDR(io.png, io.info, png_uint_32(page.width), png_uint_32(page.height), tinted ? 2 : 1,
               tinted ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (tinted)
    png_set_PLTE(io.png, io.info, kTintedPalette, 4);
  if (page.xDpi > 0 && page.yDpi > 0)
    png_set_pHYs(io.png, io.info, png_uint_32(std::lround(page.xDpi * kInchesPerMetre)),
                 png_uint_32(std::lround(page.yDpi * kInchesPerMetre)), PNG_RESOLUTION_METER);
  png_write_info(io.png, io.info);
  const size_t n = page.stride();
  size_t range = 0; // the first damaged range not above row y
  for (int32_t y = 0; tinted && y < page.height; ++y) {
    const std::vector<RowRange> &bad = page.damagedRows;
    while (range < bad.size() && bad[range].last < y)
      ++range;
    TintedRow(page, y, range < bad.size() && bad[range].first <= y, row);
    png_write_row(io.png, row);
  }
  for (int32_t y = 0; !tinted && y < page.height; ++y) {
    // PNG grey has 0 for black.
    const uint8_t *src = page.row(y);
    for (size_t i = 0; i < n; ++i)
      row[i] = uint8_t(~src[i]);
    png_write_row(io.png, row);
  }
  png_write_end(io.png, io.info);
  return true;
}

} // namespace

Page ReadPng(const std::vector<uint8_t> &data, const std::string &what, int threshold,
             Report &report) {
  PngIo io;
  io.data = data.data();
  io.size = data.size();
  io.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &io, OnError, OnWarning);
  if (io.png == nullptr)
    throw Failure(what + ": cannot start the PNG reader");
  io.info = png_create_info_struct(io.png);
  struct Release {
    PngIo &io;
    ~Release() { png_destroy_read_struct(&io.png, io.info ? &io.info : nullptr, nullptr); }
  } release{io};
  if (io.info == nullptr)
    throw Failure(what + ": cannot start the PNG reader");
  png_set_read_fn(io.png, &io, ReadBytes);

  Header h;
  if (!ReadHeader(io, h))
    throw Failure(what + ": unreadable PNG: " + io.message);
  Page page = MakePage(h.width, h.height, what);
  if (h.unit == PNG_RESOLUTION_METER && DpiOf(h.xPpu) > 0 && DpiOf(h.yPpu) > 0)
    SetDpi(page, DpiOf(h.xPpu), DpiOf(h.yPpu));
  else
    AssumeResolution(page);
  const bool bilevel = h.colorType == PNG_COLOR_TYPE_GRAY && h.bitDepth == 1 && !h.transparency;
  // The limit compares grey * 100 with threshold * 255.
  const int limit = bilevel ? 50 * 255 : threshold * 255;
  std::vector<uint8_t> buffer(h.rowBytes);
  if (!ReadRows(io, h, buffer.data(), page, limit))
    throw Failure(what + ": unreadable PNG: " + io.message);
  ClearPadding(page);
  if (!bilevel)
    report.note(what + ": " + std::to_string(h.bitDepth) + "-bit " + KindOf(h) +
                (h.transparency ? " (with transparency)" : "") + " PNG thresholded at " +
                std::to_string(threshold) + "% luminance");
  return page;
}

std::vector<uint8_t> WritePng(const Page &page, const std::string &what, bool markDamage) {
  std::vector<uint8_t> out;
  PngIo io;
  io.out = &out;
  io.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, OnError, OnWarning);
  if (io.png == nullptr)
    throw Failure(what + ": cannot start the PNG writer");
  io.info = png_create_info_struct(io.png);
  struct Release {
    PngIo &io;
    ~Release() { png_destroy_write_struct(&io.png, io.info ? &io.info : nullptr); }
  } release{io};
  if (io.info == nullptr)
    throw Failure(what + ": cannot start the PNG writer");
  const bool tinted = markDamage && !page.damagedRows.empty();
  std::vector<uint8_t> row(tinted ? page.stride() * 2 + 1 : page.stride() + 1);
  if (!WriteImage(io, page, row.data(), tinted))
    throw Failure(what + ": cannot write the PNG: " + io.message);
  return out;
}

// ---- the page interface ---------------------------------------------------------

namespace {

class PngSource : public PageSource {
public:
  PngSource(std::vector<uint8_t> data, const std::string &what, int threshold)
      : data_(std::move(data)), what_(what), threshold_(threshold) {}
  int64_t pageCount() const override { return 1; }
  bool next(Page &page, Report &report) override {
    if (done_)
      return false;
    done_ = true;
    // The file is its only page: a PNG that cannot be read fails the input.
    std::vector<uint8_t> data = std::move(data_);
    page = ReadPng(data, what_, threshold_, report);
    return true;
  }
  bool skip() override {
    if (done_)
      return false;
    done_ = true;
    data_.clear();
    return true;
  }

private:
  std::vector<uint8_t> data_;
  std::string what_;
  int threshold_;
  bool done_ = false;
};

} // namespace

std::unique_ptr<PageSource> OpenPngSource(const Input &input, const ReadOptions &options) {
  return std::make_unique<PngSource>(ReadWholeInput(input), input.name, options.threshold);
}

std::unique_ptr<PageSink> CreatePngSink(const std::string &path, const WriteOptions &options) {
  if (options.pageCount > 1)
    throw Failure(path + ": a PNG file holds one page and the input has " +
                      std::to_string(options.pageCount) + "; choose one",
                  0, "pages");
  return CreateOnePageSink(path, "PNG file", [path, mark = options.markDamage](const Page &page) {
    return WritePng(page, path, mark);
  });
}

std::vector<std::string> DescribePng(const Input &input) {
  Report report;
  const Page page = ReadPng(ReadWholeInput(input), input.name, kDefaultThreshold, report);
  std::vector<std::string> lines;
  lines.push_back("pages:        1");
  lines.push_back("page 1:");
  lines.push_back("  size:         " + std::to_string(page.width) + " x " +
                  std::to_string(page.height) + " pixels");
  lines.push_back("  resolution:   " +
                  (page.resolutionRecorded
                       ? std::to_string(page.xDpi) + " x " + std::to_string(page.yDpi) + " dpi"
                       : std::string("not recorded")));
  lines.push_back(std::string("  colour:       ") +
                  (report.notes.empty() ? "1-bit grey (black and white)"
                                        : "not black and white; read thresholded"));
  return lines;
}

} // namespace qfax

// The PNG module's one export (container_module.h).
const qfax::ContainerModule *qfaxconv_png_module() {
  static constexpr qfax::ContainerModule kModule{
      qfax::kContainerModuleVersion, qfax::OpenPngSource, qfax::CreatePngSink,
      [](const qfax::Input &input, const qfax::ReadOptions &) { return qfax::DescribePng(input); }};
  return &kModule;
}

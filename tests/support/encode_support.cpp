/*
 * Makes test pages, codes them into memory with the row encoder, and turns coded streams back into
 * pages for comparison. EncodeRows gives an Encoded whose bytes can be held against the expected
 * bytes of a StreamExample or passed to DecodeRaw. There the loader hands run records to a
 * callback, which paints them into a white page, and PixelDifference then tells where that page
 * departs from the source. The format, width and bit order given to DecodeRaw must match those the
 * stream was coded with, since the raw data is described only by these parameters.
 */
#include "support/encode_support.h"

#include "encoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <unistd.h>

namespace encode_support {

Page DitheredPage(int32_t width, int32_t height) {
  // Ordered dither of a smooth gradient: short runs everywhere.
  static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  Page im(width, height, BufferStride(width));
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // The level runs from 0 to 16 against thresholds 0 to 15, so level 0 leaves a 4 x 4 cell
      // white and level 16 fills it. The final % 17 wraps the ramp back to white several times
      // across the page: on an 8 x 8 page the last pixel gives 70 * 17 / 17 = 70, which becomes
      // level 2. The products are 64-bit so that large pages do not overflow.
      const int level = int((int64_t(x) * 7 + int64_t(y) * 3) * 17 / (width + height + 1)) % 17;
      if (level > bayer[y & 3][x & 3])
        im.Set(x, y);
    }
  return im;
}

// The same seed and size give the same page again, because the output sequence of std::mt19937 is
// fixed by the C++ standard.
Page NoisePage(int32_t width, int32_t height, uint32_t seed) {
  Page im(width, height, BufferStride(width));
  std::mt19937 rng(seed);
  for (auto &b : im.bits)
    b = uint8_t(rng());
  // The random fill also reached the bits past the width and the stride padding; clearing them
  // leaves only real pixels set.
  im.ClearPadding();
  return im;
}

// The width must be at least 1, as the w - 1 columns are set unconditionally. From width 12 up the
// page has 5 + 12 + 12 + 8 = 37 rows; narrower pages get shorter diagonals.
Page PixelPatterns(int32_t width) {
  std::vector<std::vector<int32_t>> rows; // black pixels of each row
  const int32_t w = width;
  rows.push_back({});
  rows.push_back({0});
  rows.push_back({w - 1});
  rows.push_back({w / 2});
  rows.push_back({0, w - 1});
  for (int32_t d = 0; d < 12 && d < w; ++d)
    rows.push_back({d});
  for (int32_t d = 0; d < 12 && d < w; ++d)
    rows.push_back({w - 1 - d});
  // The 8 extra rows hold the four inverse rows and the four checkerboard rows, which y goes on to
  // fill after the listed ones.
  Page im(width, int32_t(rows.size()) + 8, BufferStride(width));
  for (size_t y = 0; y < rows.size(); ++y)
    for (int32_t x : rows[y])
      im.Set(x, int32_t(y));
  int32_t y = int32_t(rows.size());
  // Inverse single pixels, then checkerboards of period 1 and 2.
  for (int k = 0; k < 4; ++k, ++y) {
    for (int32_t x = 0; x < w; ++x)
      im.Set(x, y);
    // For width 8 the white holes fall in columns 0, 7, 4 and 2.
    const int32_t hole = k == 0 ? 0 : k == 1 ? w - 1 : k == 2 ? w / 2 : w / 3;
    im.Set(hole, y, false);
  }
  // k >> 1 picks the cell width (1, 1, 2, 2) and adding k flips the phase on alternate rows. So k
  // = 0 blackens odd columns, k = 1 even ones, k = 2 columns 2, 3, 6, 7 and k = 3 columns 0, 1, 4,
  // 5.
  for (int k = 0; k < 4; ++k, ++y)
    for (int32_t x = 0; x < w; ++x)
      if (((x >> (k >> 1)) + k) & 1)
        im.Set(x, y);
  return im;
}

namespace {

std::vector<std::vector<uint8_t>> Repeat(std::vector<uint8_t> row, int n) {
  return std::vector<std::vector<uint8_t>>(size_t(n), row);
}

} // namespace

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. As a trace, "g4 0F" is horizontal mode 001, white 4 (1011) and black 4 (011),
// making 0011011011, then two end-of-line codes; zero bits fill it up to six bytes.
const std::vector<StreamExample> &StreamExamples() {
  // 1728 pixels / 8 = 216 bytes.
  const std::vector<uint8_t> white1728(216, 0x00);
  static const std::vector<StreamExample> examples = {
      // No rows: leading code and closing codes only.
      {"g3 1d empty", QFX_FORMAT_G3_1D, 8, 0, {}, {0x00, 0x01, 0x00, 0x00, 0x10, 0x01}},
      {"g3 1d empty aligned EOLs",
       QFX_FORMAT_G3_1D,
       8,
       QFX_OUT_ALIGN_EOL,
       {},
       {0x00, 0x01, 0x00, 0x01, 0x00, 0x01}},
      {"g4 empty", QFX_FORMAT_G4, 8, 0, {}, {0x00, 0x10, 0x01, 0x00}},
      {"g4 empty odd end", QFX_FORMAT_G4, 8, QFX_OUT_ODD_END, {}, {0x00, 0x10, 0x01}},
      {"g4 empty lsb first", QFX_FORMAT_G4, 8, QFX_OUT_LSB_FIRST, {}, {0x00, 0x08, 0x80, 0x00}},
      {"117 empty", QFX_FORMAT_G3_2D_ONCE, 8, 0, {}, {0x00, 0x01, 0x00, 0x10, 0x01, 0x00}},
      {"162 empty", QFX_FORMAT_G3_ALIGNED, 8, 0, {}, {}},
      // Two-dimensional rows.
      {"g4 0F", QFX_FORMAT_G4, 8, 0, {{0x0F}}, {0x36, 0xC0, 0x04, 0x00, 0x40, 0x00}},
      {"g4 white", QFX_FORMAT_G4, 8, 0, {{0x00}}, {0x80, 0x08, 0x00, 0x80}},
      {"g4 0F twice", QFX_FORMAT_G4, 8, 0, {{0x0F}, {0x0F}}, {0x36, 0xF0, 0x01, 0x00, 0x10, 0x00}},
      {"g4 0F then 1F (VL1)",
       QFX_FORMAT_G4,
       8,
       0,
       {{0x0F}, {0x1F}},
       {0x36, 0xD4, 0x00, 0x40, 0x04, 0x00}},
      // H, white 0, black 1, then V0 for the rest of the row.
      {"g4 first pixel black", QFX_FORMAT_G4, 8, 0, {{0x80}}, {0x26, 0xAA, 0x00, 0x20, 0x02, 0x00}},
      // Only the first 4 pixels count: the row is white.
      {"g4 bits past the width", QFX_FORMAT_G4, 4, 0, {{0x0F}}, {0x80, 0x08, 0x00, 0x80}},
      // One-dimensional rows.
      {"g3 1d white 1728",
       QFX_FORMAT_G3_1D,
       1728,
       0,
       {white1728},
       {0x00, 0x01, 0x4D, 0x9A, 0x80, 0x01, 0x00, 0x00, 0x10, 0x01}},
      {"162 white 1728", QFX_FORMAT_G3_ALIGNED, 1728, 0, {white1728}, {0x4D, 0x9A, 0x80, 0x00}},
      {"g3 1d 0F twice",
       QFX_FORMAT_G3_1D,
       8,
       0,
       Repeat({0x0F}, 2),
       {0x00, 0x01, 0xB6, 0x00, 0x01, 0xB6, 0x00, 0x01, 0x00, 0x00, 0x10, 0x01}},
      {"162 0F twice", QFX_FORMAT_G3_ALIGNED, 8, 0, Repeat({0x0F}, 2), {0xB6, 0xB6}},
      // White 0 (00110101), black 8 (000101).
      {"162 black row", QFX_FORMAT_G3_ALIGNED, 8, 0, {{0xFF}}, {0x35, 0x14}},
      // 5200 = 2560 + 2560 + 64 + 16.
      {"162 white 5200",
       QFX_FORMAT_G3_ALIGNED,
       5200,
       0,
       {std::vector<uint8_t>(650, 0)},
       {0x01, 0xF0, 0x1F, 0xDD, 0x40, 0x00}},
      // Two-dimensional Group 3 (no owner: K = 2).
      {"g3 2d 0F three rows",
       QFX_FORMAT_G3_2D,
       8,
       0,
       Repeat({0x0F}, 3),
       {0x00, 0x01, 0xDB, 0x00, 0x01, 0x60, 0x01, 0xDB, 0x00, 0x01, 0x00, 0x00, 0x10, 0x01}},
      {"g3 2d white 1728",
       QFX_FORMAT_G3_2D,
       1728,
       0,
       {white1728},
       {0x00, 0x01, 0xA6, 0xCD, 0x40, 0x01, 0x00, 0x00, 0x10, 0x01}},
      {"117 0F three rows",
       QFX_FORMAT_G3_2D_ONCE,
       8,
       0,
       Repeat({0x0F}, 3),
       {0x00, 0x01, 0xDB, 0x00, 0x01, 0x78, 0x00, 0x80, 0x08, 0x00}},
      // From the third row on no tag bit: V0, V0 (11) for rows 3 and 4.
      {"117 0F four rows",
       QFX_FORMAT_G3_2D_ONCE,
       8,
       0,
       Repeat({0x0F}, 4),
       {0x00, 0x01, 0xDB, 0x00, 0x01, 0x7E, 0x00, 0x20, 0x02, 0x00}},
      // Layouts without end-of-line codes.  White 4 (1011), black 4 (011),
      // back to back, then fill to the byte.
      {"163 0F twice", QFX_FORMAT_G3_PACKED, 8, 0, Repeat({0x0F}, 2), {0xB7, 0x6C}},
      // Tag 1 and the row (11011011), tag 0 and V0 V0 (011), tag 1 and the row.
      {"164 0F three rows",
       QFX_FORMAT_G3_2D_TAGGED,
       8,
       0,
       Repeat({0x0F}, 3),
       {0xDB, 0x7B, 0x60, 0x00}},
      // The same rows, each from a byte boundary (the output ends on a
      // 16-bit word).
      {"165 0F three rows",
       QFX_FORMAT_G3_2D_ALIGNED,
       8,
       0,
       Repeat({0x0F}, 3),
       {0xDB, 0x60, 0xDB, 0x00}},
      // H W4 B4 (0011011011) and V0 V0 (11), each from a byte boundary, then
      // the end of block.
      {"166 0F twice",
       QFX_FORMAT_G4_ALIGNED,
       8,
       0,
       Repeat({0x0F}, 2),
       {0x36, 0xC0, 0xC0, 0x00, 0x10, 0x01}},
  };
  return examples;
}

// Rows are copied whole, so bits past the width survive, which the "g4 bits past the width"
// example depends on. A nonzero stride must be at least (width + 7) / 8, or a row would run into
// the next one.
Page ExampleImage(const StreamExample &example, uint32_t stride) {
  Page im(example.width, int32_t(example.rows.size()),
          stride ? stride : BufferStride(example.width));
  for (size_t y = 0; y < example.rows.size(); ++y)
    std::memcpy(im.Row(int32_t(y)), example.rows[y].data(), example.rows[y].size());
  return im;
}

// State -1 with no bytes means that the memory file or the encoder could not be started; otherwise
// the state is the one the context holds after finishing.
Encoded EncodeRows(int32_t format, int32_t width, uint32_t outputFlags,
                   const std::vector<std::vector<uint8_t>> &rows, SaveRequest *owner) {
  Encoded out;
  std::vector<uint8_t> buffer(64);
  HostMemFile mem = nullptr;
  HostFile file = QFX_INVALID_FILE;
  if (HostMemFileOpen(&mem, &file, QFX_MEMFILE_WRITE, buffer.data(), uint32_t(buffer.size())) !=
      QFX_OK) {
    out.state = -1;
    return out;
  }
  qffaxu::EncoderContext ctx{};
  if (qffaxu::EncoderStart(owner, &ctx, format, width, outputFlags, file) != QFX_OK) {
    qffaxu::EncoderFinish(&ctx);
    HostMemFileClose(mem, nullptr, nullptr);
    out.state = -1;
    return out;
  }
  for (const auto &r : rows)
    qffaxu::EncodeRow(&ctx, r.data());
  // Finishing comes before the state and byte count are read and before the file is closed,
  // because the stream's closing codes are still to be written: even a G4 stream without rows has
  // them.
  qffaxu::EncoderFinish(&ctx);
  out.state = ctx.state;
  out.bytesWritten = ctx.bytesWritten;
  void *data = nullptr;
  uint32_t size = 0;
  HostMemFileClose(mem, &data, &size);
  // The bytes are copied out first, since the block may be freed right after. Closing can return a
  // block other than the 64-byte starting buffer; only such a block belongs to the host heap and
  // goes to HostFree.
  out.bytes.assign(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + size);
  if (data != buffer.data())
    HostFree(data, __LINE__, __FILE__);
  return out;
}

// Drops the stride padding: a 10-pixel row at a buffer stride of 4 is passed on as 2 bytes.
Encoded EncodeImage(int32_t format, const Page &image, uint32_t outputFlags, SaveRequest *owner) {
  std::vector<std::vector<uint8_t>> rows;
  rows.reserve(size_t(image.height));
  for (int32_t y = 0; y < image.height; ++y)
    rows.emplace_back(image.Row(y), image.Row(y) + (image.width + 7) / 8);
  return EncodeRows(format, image.width, outputFlags, rows, owner);
}

namespace {

// Travels through the loader as the callback's integer value, so it must outlive the load call.
struct DecodeSink {
  Page *image;
};

// Runs alternate from white, so odd indexes are black: runs 4, 4 paint columns 4 to 7. Runs past
// the width are clipped and rows below the page are dropped without an error, yet their records
// are still walked so that p reaches the next one.
int32_t TakeRows(uintptr_t, BitmapDesc *, const void *rows, uint32_t, int32_t firstRow,
                 int32_t rowCount, uintptr_t value) {
  auto *sink = reinterpret_cast<DecodeSink *>(value);
  Page &im = *sink->image;
  const auto *p = static_cast<const uint8_t *>(rows);
  for (int32_t r = 0; r < rowCount; ++r) {
    uint32_t count;
    // Copied rather than read through a cast pointer: after a record with an odd number of 16-bit
    // runs, the next count is not on a four-byte boundary.
    std::memcpy(&count, p, 4);
    p += 4;
    const int32_t y = firstRow + r;
    int64_t x = 0;
    for (uint32_t k = 0; k < count; ++k, p += 2) {
      uint16_t run;
      std::memcpy(&run, p, 2);
      if ((k & 1) && y < im.height)
        for (int64_t i = x; i < x + run && i < im.width; ++i)
          im.Set(int32_t(i), y);
      x += run;
    }
  }
  return QFX_OK;
}

} // namespace

Page DecodeRaw(const std::vector<uint8_t> &bytes, int32_t format, int32_t width, int32_t height,
               bool lsbFirst, int32_t *result, int32_t *warning, uint32_t loadFlags) {
  Page im(width, height, BufferStride(width));
  std::vector<uint8_t> copy(bytes);
  // An empty vector may have a null data pointer, so one byte is added to give a real address; the
  // size passed to the open call is still that of the original stream, 0.
  if (copy.empty())
    copy.push_back(0);
  HostMemFile mem = nullptr;
  HostFile file = QFX_INVALID_FILE;
  const int32_t opened =
      HostMemFileOpen(&mem, &file, QFX_MEMFILE_READ, copy.data(), uint32_t(bytes.size()));
  // On this path the page comes back all white and `warning` is left as the caller had it.
  if (opened != QFX_OK) {
    if (result)
      *result = opened;
    return im;
  }
  LoadRequest request{};
  request.loadFlags = loadFlags;
  RawFaxParams params{};
  params.format = format;
  params.width = width;
  params.height = height;
  params.bitsPerPixel = 1;
  params.flags = QFX_RAW_ORIENT_1 | (lsbFirst ? QFX_RAW_LSB_FIRST : 0);
  request.rawParams = params;
  request.rawParamsGiven = 1;
  DecodeSink sink{&im};
  const int32_t r = Q_LoadRawFax(&request, file, &params, 0, nullptr, TakeRows, 1,
                                 reinterpret_cast<uintptr_t>(&sink));
  HostMemFileClose(mem, nullptr, nullptr);
  if (result)
    *result = r;
  if (warning)
    *warning = request.loadWarning;
  return im;
}

std::string PixelDifference(const Page &expected, const Page &got) {
  if (expected.width != got.width || expected.height != got.height)
    return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", expected " +
           std::to_string(expected.width) + "x" + std::to_string(expected.height);
  for (int32_t y = 0; y < expected.height; ++y) {
    // Whole rows can be skipped only when the width is a multiple of 8. Otherwise the last partial
    // byte lies outside the memcmp, and the pixel loop checks it while ignoring padding bits. The
    // two pages may have different strides.
    if (std::memcmp(expected.Row(y), got.Row(y), size_t(expected.width) / 8) == 0 &&
        expected.width % 8 == 0)
      continue;
    for (int32_t x = 0; x < expected.width; ++x)
      if (expected.Black(x, y) != got.Black(x, y))
        return "first difference at x " + std::to_string(x) + ", y " + std::to_string(y) + " of " +
               std::to_string(expected.width) + "x" + std::to_string(expected.height);
  }
  return {};
}

std::string HexBytes(const std::vector<uint8_t> &bytes) {
  std::string s;
  // Room for a space, two digits and the terminating null.
  char b[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
    s += b;
  }
  return s;
}

// The process id keeps test processes running side by side apart, but the same name within one
// process gives the same path. An empty TMPDIR counts as unset, and no file is created here.
std::string TempPath(const std::string &name) {
  const char *dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/qfx_encode_" + std::to_string(getpid()) + "_" +
         name;
}

} // namespace encode_support

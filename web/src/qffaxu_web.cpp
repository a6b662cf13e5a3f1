// The WebAssembly module's entry points: the filter's exports over the
// kernel's memory files, for buffers that the JavaScript side places in the
// module's memory.  Every function returns a result code (qffaxu_types.h);
// nothing here keeps state between calls.  The same file builds natively for
// the benchmark that compares the two builds.
#include <qffaxu/qffaxu.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#define QW_EXPORT extern "C" EMSCRIPTEN_KEEPALIVE
#else
#define QW_EXPORT extern "C"
#endif

namespace {

constexpr const char *kPath = "web/src/qffaxu_web.cpp";
// Where the probe presents the bytes to fltInfo, which opens files by name.
constexpr QfxWChar kProbeName[] = {'/', 'p', 'r', 'o', 'b', 'e', 0};
constexpr const char *kProbePath = "/probe";
// A headered fax file: the coding byte (2 = Group 3 one-dimensional, else
// Group 4), then the bit order (0 = least significant bit first), and the
// coded data after the 512-byte header.
constexpr size_t kHeaderedCodingByte = 12;
constexpr uint8_t kHeaderedCodingG3 = 2;
constexpr uint32_t kHeaderedDataOffset = 512;

size_t PaddedStride(int32_t width) { return ((size_t(width) + 31) >> 3) & ~size_t(3); }
size_t TightStride(int32_t width) { return (size_t(width) + 7) >> 3; }

// The rows of one load, painted where the loader delivers them; `delivered`
// is one past the last row painted.
struct Rows {
  uint8_t *image;
  size_t stride;
  int32_t width;
  int32_t height;
  int32_t delivered;
};

constexpr int32_t kRowsOutsideImage = QFX_ERR_ARGUMENT;

int32_t PaintRows(uintptr_t, BitmapDesc *, const void *records, uint32_t, int32_t firstRow,
                  int32_t rowCount, uintptr_t value) {
  auto *rows = reinterpret_cast<Rows *>(value);
  if (rowCount == 0)
    return QFX_OK;
  if (firstRow < 0 || rowCount < 0 || rowCount > rows->height - firstRow)
    return kRowsOutsideImage;
  const int32_t r =
      HostRunsToBits(records, rows->image + size_t(firstRow) * rows->stride, rows->width, rowCount);
  if (r == QFX_OK && firstRow + rowCount > rows->delivered)
    rows->delivered = firstRow + rowCount;
  return r;
}

// The rows the loader did not deliver come out white.
void WhitenUndelivered(const Rows &rows) {
  if (rows.delivered < rows.height)
    std::memset(rows.image + size_t(rows.delivered) * rows.stride, 0,
                size_t(rows.height - rows.delivered) * rows.stride);
}

// Rows 4-byte aligned, as the kernel paints them, become rows of
// (width + 7) / 8 bytes in place.
void Tighten(uint8_t *image, int32_t width, int32_t height) {
  const size_t from = PaddedStride(width), to = TightStride(width);
  if (from == to)
    return;
  for (int32_t y = 1; y < height; ++y)
    std::memmove(image + size_t(y) * to, image + size_t(y) * from, to);
}

// Rows handed to the saver through the row-access callbacks.
struct Source {
  const uint8_t *rows;
  size_t stride;
  int32_t height;
  BitmapDesc desc;
  RowFormat format;
  uint8_t *row;
};

int32_t BeginRows(BitmapDesc *, BitmapDesc **imageDesc, int32_t, uintptr_t *, uint8_t **rowBuffer,
                  int32_t, uintptr_t value, uintptr_t, RowFormat **rowFormat) {
  auto *source = reinterpret_cast<Source *>(value);
  *imageDesc = &source->desc;
  if (rowBuffer != nullptr)
    *rowBuffer = source->row;
  *rowFormat = &source->format;
  return QFX_OK;
}

int32_t GetRow(BitmapDesc *, BitmapDesc *, uint8_t *rowBuffer, int32_t rowIndex, int32_t, uintptr_t,
               uintptr_t value, uintptr_t, RowFormat *) {
  auto *source = reinterpret_cast<Source *>(value);
  if (rowIndex < 0 || rowIndex >= source->height)
    return QFX_ERR_ARGUMENT;
  std::memcpy(rowBuffer, source->rows + size_t(rowIndex) * source->stride, source->stride);
  return QFX_OK;
}

int32_t EndRows(BitmapDesc *, BitmapDesc **, uintptr_t *, uint8_t **, RowFormat **) {
  return QFX_OK;
}

} // namespace

// Blocks for the JavaScript side's buffers; null when memory cannot grow.
QW_EXPORT void *qw_alloc(uint32_t size) { return std::malloc(size ? size : 1); }
QW_EXPORT void qw_free(void *block) { std::free(block); }

// The buffer size qw_decode needs for `height` rows of `width` pixels, or 0
// when that passes 32 bits.
QW_EXPORT uint32_t qw_image_size(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0)
    return 0;
  const unsigned long long bytes = (unsigned long long)PaddedStride(width) * unsigned(height);
  return bytes > 0xFFFFFFF0ull ? 0 : uint32_t(bytes);
}

namespace {

// One raw load of a headerless stream held in memory: rows painted into
// `rows`, or with rows null only checked (QFX_RAW_CHECK_ONLY).  *damaged
// receives the load warning.
int32_t LoadStream(const uint8_t *data, uint32_t size, int32_t format, int32_t width,
                   int32_t height, int32_t lsbFirst, Rows *rows, int32_t *damaged) {
  static const uint8_t empty = 0;
  *damaged = 0;
  if (width <= 0 || height <= 0)
    return QFX_ERR_ARGUMENT;
  HostMemFile mem = nullptr;
  HostFile file = QFX_INVALID_FILE;
  int32_t r = HostMemFileOpen(&mem, &file, QFX_MEMFILE_READ,
                              const_cast<uint8_t *>(size ? data : &empty), size);
  if (r != QFX_OK)
    return r;
  LoadRequest owner{};
  RawFaxParams params{};
  params.format = format;
  params.width = width;
  params.height = height;
  params.bitsPerPixel = 1;
  params.flags = QFX_RAW_ORIENT_1 | (lsbFirst ? QFX_RAW_LSB_FIRST : 0u) |
                 (rows == nullptr ? QFX_RAW_CHECK_ONLY : 0u);
  r = Q_LoadRawFax(&owner, file, &params, 0, nullptr, rows ? PaintRows : nullptr, 1,
                   reinterpret_cast<uintptr_t>(rows));
  HostMemFileClose(mem, nullptr, nullptr);
  *damaged = r == QFX_OK && owner.loadWarning != 0;
  return r;
}

} // namespace

// Decodes `height` rows of `width` pixels from a headerless stream into
// `image` (qw_image_size bytes), which then holds rows of (width + 7) / 8
// bytes, 1 = black.  *damaged is 1 when the data were damaged or ended
// before the rows asked for.
QW_EXPORT int32_t qw_decode(const uint8_t *data, uint32_t size, int32_t format, int32_t width,
                            int32_t height, int32_t lsbFirst, uint8_t *image, int32_t *damaged) {
  *damaged = 0;
  if (width <= 0 || height <= 0 || image == nullptr)
    return QFX_ERR_ARGUMENT;
  Rows rows{image, PaddedStride(width), width, height, 0};
  const int32_t r = LoadStream(data, size, format, width, height, lsbFirst, &rows, damaged);
  if (r == QFX_OK) {
    WhitenUndelivered(rows);
    Tighten(image, width, height);
  }
  return r;
}

// Reads `height` rows of `width` pixels of a headerless stream only to check
// them: *damaged is 1 when qw_decode would mark them damaged.  No rows are
// painted, so it needs no image.
QW_EXPORT int32_t qw_check(const uint8_t *data, uint32_t size, int32_t format, int32_t width,
                           int32_t height, int32_t lsbFirst, int32_t *damaged) {
  return LoadStream(data, size, format, width, height, lsbFirst, nullptr, damaged);
}

// Decodes an image cut into tiles of tileWidth x tileHeight pixels, tile i
// at offsets[i] in data with counts[i] bytes, into `image` as qw_decode does.
QW_EXPORT int32_t qw_decode_tiles(const uint8_t *data, uint32_t size, int32_t format,
                                  int32_t lsbFirst, int32_t width, int32_t height,
                                  uint32_t tileWidth, uint32_t tileHeight, uint32_t *offsets,
                                  uint32_t *counts, uint32_t tiles, uint8_t *image,
                                  int32_t *damaged) {
  *damaged = 0;
  if (width <= 0 || height <= 0 || image == nullptr || size == 0)
    return QFX_ERR_ARGUMENT;
  HostMemFile mem = nullptr;
  HostFile file = QFX_INVALID_FILE;
  int32_t r = HostMemFileOpen(&mem, &file, QFX_MEMFILE_READ, const_cast<uint8_t *>(data), size);
  if (r != QFX_OK)
    return r;
  Rows rows{image, PaddedStride(width), width, height, 0};
  std::memset(image, 0, rows.stride * size_t(height));
  TileDirectory directory{tileWidth, tileHeight, offsets, counts, tiles};
  LoadRequest owner{};
  RawFaxParams params{};
  params.format = format;
  params.bitsPerPixel = 1;
  params.flags = QFX_RAW_ORIENT_1 | (lsbFirst ? QFX_RAW_LSB_FIRST : 0u);
  FileInfo info{};
  info.format = format;
  info.width = width;
  info.height = height;
  info.bitsPerPixel = 1;
  BitmapDesc bitmap{};
  bitmap.width = width;
  bitmap.height = height;
  bitmap.bitsPerPixel = 1;
  bitmap.bytesPerLine = int32_t(rows.stride);
  bitmap.orientation = 1;
  r = Q_LoadTiledFax(&owner, file, &params, &directory, &info, &bitmap, PaintRows, 1,
                     reinterpret_cast<uintptr_t>(&rows), nullptr);
  HostMemFileClose(mem, nullptr, nullptr);
  if (r != QFX_OK)
    return r;
  Tighten(image, width, height);
  *damaged = owner.loadWarning != 0;
  return QFX_OK;
}

// Codes `height` rows of (width + 7) / 8 bytes (1 = black) as a headerless
// stream; *out receives a block for qw_free and *outSize its length.
QW_EXPORT int32_t qw_encode(const uint8_t *image, int32_t width, int32_t height, int32_t format,
                            int32_t lsbFirst, uint8_t **out, uint32_t *outSize) {
  *out = nullptr;
  *outSize = 0;
  if (width <= 0 || height <= 0 || image == nullptr)
    return QFX_ERR_ARGUMENT;
  Source source{};
  source.rows = image;
  source.stride = TightStride(width);
  source.height = height;
  source.desc.width = width;
  source.desc.height = height;
  source.desc.bitsPerPixel = 1;
  source.desc.bytesPerLine = int32_t(source.stride);
  source.desc.orientation = 1;
  source.format.rowFormat = 1; // rows come with 1 = black
  // Slack past the row for encoders that read whole words.
  source.row = static_cast<uint8_t *>(std::calloc(source.stride + 16, 1));
  if (source.row == nullptr)
    return QFX_ERR_NO_MEMORY;
  BitmapDesc bitmap = source.desc;
  SaveOptions options{};
  options.saveFlags = QFX_SAVE_NO_COMPLEMENT | (lsbFirst ? QFX_SAVE_LSB_FIRST : 0u);
  SaveRequest request{};
  request.bitmap = &bitmap;
  request.bitsPerPixel = 1;
  request.format = format;
  request.hostValue2 = reinterpret_cast<uintptr_t>(&source);
  request.options = &options;
  request.beginRows = BeginRows;
  request.endRows = EndRows;
  request.getRow = GetRow;

  // The output starts in a block of our own and moves to a kernel block
  // when it outgrows it.
  const uint32_t initial = 1u << 16;
  uint8_t *first = static_cast<uint8_t *>(std::malloc(initial));
  if (first == nullptr) {
    std::free(source.row);
    return QFX_ERR_NO_MEMORY;
  }
  HostMemFile mem = nullptr;
  HostFile file = QFX_INVALID_FILE;
  int32_t r = HostMemFileOpen(&mem, &file, QFX_MEMFILE_WRITE, first, initial);
  if (r == QFX_OK) {
    uint32_t written = 0;
    r = Q_SaveRawFax(&request, file, &bitmap, 1, format, 0, reinterpret_cast<uintptr_t>(&source), 0,
                     &written, lsbFirst ? QFX_OUT_LSB_FIRST : 0u, nullptr, 0);
    void *coded = nullptr;
    uint32_t length = 0;
    HostMemFileClose(mem, &coded, &length);
    if (r == QFX_OK) {
      *out = static_cast<uint8_t *>(std::malloc(length ? length : 1));
      if (*out == nullptr)
        r = QFX_ERR_NO_MEMORY;
      else if (length)
        std::memcpy(*out, coded, length);
      *outSize = *out ? length : 0;
    }
    if (coded != nullptr && coded != first)
      HostFree(coded, __LINE__, kPath);
  }
  std::free(first);
  std::free(source.row);
  return r;
}

// What fltInfo finds in the bytes, with the raw probe allowed: found[0..7]
// receive the format code (QFX_FORMAT_HEADERED for a fax file with a
// header), width, height, data offset, 1 for least significant bit first,
// the coding's format code, and a headered file's resolution (else 0, 0).
// Returns QFX_OK,
// QFX_NOT_RECOGNISED, or a failure.
QW_EXPORT int32_t qw_probe(const uint8_t *data, uint32_t size, int32_t *found) {
  std::memset(found, 0, 8 * sizeof *found);
  FILE *f = std::fopen(kProbePath, "wb");
  if (f == nullptr)
    return QFX_ERR_CREATE;
  const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) {
    std::remove(kProbePath);
    return QFX_ERR_SHORT_WRITE;
  }
  FileInfo info{};
  info.infoFlags = QFX_INFO_PROBE_RAW;
  LoadRequest request{};
  // No stream described: the probe reports only what it finds.
  request.rawParams.format = -1;
  InfoRequest query{kProbeName, &info, &request};
  const int32_t r = fltInfo(&query);
  std::remove(kProbePath);
  if (r != QFX_OK)
    return r == QFX_ERR_SHORT_HEADER || r == QFX_ERR_NOT_FAX ? QFX_NOT_RECOGNISED : r;
  found[0] = info.format;
  found[1] = info.width;
  found[2] = info.height;
  if (info.format == QFX_FORMAT_HEADERED) {
    found[3] = int32_t(kHeaderedDataOffset);
    found[4] = size > kHeaderedCodingByte + 1 && data[kHeaderedCodingByte + 1] == 0;
    found[5] = size > kHeaderedCodingByte && data[kHeaderedCodingByte] == kHeaderedCodingG3
                   ? QFX_FORMAT_G3_1D
                   : QFX_FORMAT_G4;
    found[6] = info.xResolution > 0 ? info.xResolution : 0;
    found[7] = info.yResolution > 0 ? info.yResolution : 0;
  } else {
    found[3] = int32_t(request.rawParams.dataOffset);
    found[4] = (request.rawParams.flags & QFX_RAW_LSB_FIRST) != 0;
    found[5] = info.format;
  }
  return QFX_OK;
}

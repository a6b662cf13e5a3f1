// Conversions between packed 1-bit rows and run records.
//
// A row is packed most significant bit first, set bit = black.  A run record
// is a u32 count followed by count u16 runs, white first, colours
// alternating, both little-endian and read byte by byte (a record may start
// at any even address).  Runs above 65534 are written as 65534, 0, ...
//
// Rows are painted and scanned a 64-bit word at a time, so the cost follows
// the number of runs, not the number of pixels.
#include "kernel.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qkrnu {
namespace {

constexpr uint32_t kMaxRun = 65534;

inline uint32_t LoadCount(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void StoreCount(uint8_t *p, uint32_t n) {
  p[0] = uint8_t(n);
  p[1] = uint8_t(n >> 8);
  p[2] = uint8_t(n >> 16);
  p[3] = uint8_t(n >> 24);
}
inline uint32_t LoadRun(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline void StoreRun(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

inline size_t RecordBytes(const uint8_t *record) { return 4 + 2 * size_t(LoadCount(record)); }

// Sets (black) or clears pixels [begin, end) of a row.
template <bool kBlack> inline void Fill(uint8_t *row, uint32_t begin, uint32_t end) {
  if (begin >= end)
    return;
  const uint32_t first = begin >> 3, last = (end - 1) >> 3;
  const uint8_t head = uint8_t(0xFFu >> (begin & 7));
  const uint8_t tail = uint8_t(0xFFu << (7 - ((end - 1) & 7)));
  if (first == last) {
    const uint8_t mask = head & tail;
    if constexpr (kBlack)
      row[first] |= mask;
    else
      row[first] &= uint8_t(~mask);
    return;
  }
  if constexpr (kBlack) {
    row[first] |= head;
    row[last] |= tail;
  } else {
    row[first] &= uint8_t(~head);
    row[last] &= uint8_t(~tail);
  }
  const uint32_t middle = last - first - 1;
  uint8_t *p = row + first + 1;
  constexpr uint8_t kByte = kBlack ? 0xFF : 0x00;
  if (middle <= 8) {
    for (uint32_t i = 0; i < middle; ++i)
      p[i] = kByte;
  } else {
    std::memset(p, kByte, middle);
  }
}

// Paints one record into pixels [begin, end) of a row whose pixels there are
// already white.  Runs past `end` are cut off; a shortfall stays white.
inline void PaintRecord(const uint8_t *record, uint8_t *row, uint32_t begin, uint32_t end) {
  const uint32_t count = LoadCount(record);
  const uint8_t *run = record + 4;
  uint32_t pos = begin;
  for (uint32_t i = 0; i < count && pos < end; ++i, run += 2) {
    const uint32_t length = std::min(LoadRun(run), end - pos);
    if (i & 1)
      Fill<true>(row, pos, pos + length);
    pos += length;
  }
}

// First pixel at or after pos (pos < end) whose colour is not `black`, or end.
inline uint32_t FindChange(const uint8_t *row, uint32_t pos, uint32_t end, bool black) {
  const uint8_t flip8 = black ? 0xFF : 0x00;
  uint32_t byte = pos >> 3;
  uint8_t v = uint8_t((row[byte] ^ flip8) & (0xFFu >> (pos & 7)));
  if (v)
    return std::min(byte * 8 + uint32_t(std::countl_zero(v)), end);
  ++byte;
  const uint32_t endByte = (end + 7) >> 3;
  const uint64_t flip64 = black ? ~uint64_t(0) : 0;
  while (byte + 8 <= endByte) {
    uint64_t w;
    std::memcpy(&w, row + byte, 8);
    if constexpr (std::endian::native == std::endian::little)
      w = __builtin_bswap64(w);
    w ^= flip64;
    if (w)
      return std::min(byte * 8 + uint32_t(std::countl_zero(w)), end);
    byte += 8;
  }
  for (; byte < endByte; ++byte) {
    v = uint8_t(row[byte] ^ flip8);
    if (v)
      return std::min(byte * 8 + uint32_t(std::countl_zero(v)), end);
  }
  return end;
}

// Writes the record of pixels [0, width) of a packed row; returns its size in
// 2-byte units (count + 2).
inline size_t RowToRecord(const uint8_t *row, uint32_t width, uint8_t *out) {
  uint8_t *run = out + 4;
  uint32_t count = 0;
  auto emit = [&](uint32_t length) {
    while (length > kMaxRun) {
      StoreRun(run, kMaxRun);
      StoreRun(run + 2, 0);
      run += 4;
      count += 2;
      length -= kMaxRun;
    }
    StoreRun(run, length);
    run += 2;
    ++count;
  };
  if (width == 0)
    emit(0);
  bool black = false;
  for (uint32_t pos = 0; pos < width; black = !black) {
    const uint32_t next = FindChange(row, pos, width, black);
    emit(next - pos);
    pos = next;
  }
  StoreCount(out, count);
  return size_t(count) + 2;
}

// Stores 64 pixels (most significant bit = leftmost pixel) as the w-th 64-bit
// word of a row.  kHalfTail: only the first 4 bytes of word `half`, the row's
// last, lie inside the row, and nothing may be written past them.
template <bool kHalfTail>
inline void StoreWord(uint8_t *row, uint32_t w, uint32_t half, uint64_t bits) {
  if constexpr (std::endian::native == std::endian::little)
    bits = __builtin_bswap64(bits);
  if (kHalfTail && w == half) {
    std::memcpy(row + size_t(w) * 8, &bits, 4);
    return;
  }
  std::memcpy(row + size_t(w) * 8, &bits, 8);
}

// Paints a record over a row of `width` pixels that is already white.  A
// black run stores its first and its last 64-pixel word once each (the first
// merged with the earlier runs in that word, which a register keeps) and
// all-ones words between them; white runs only move the position.  Runs past
// the width are cut off.  No stored word holds a black pixel at or past the
// width, so the bytes of a last half word that lie beyond the row are zeros.
template <bool kHalfTail>
inline void PaintRow(const uint8_t *record, uint8_t *row, uint32_t width, uint32_t half) {
  const uint32_t pairs = LoadCount(record) / 2;
  const uint8_t *run = record + 4;
  uint32_t pos = 0;
  uint32_t word = UINT32_MAX; // the word whose pixels so far `bits` holds
  uint64_t bits = 0;
  for (uint32_t i = 0; i < pairs; ++i, run += 4) {
    const uint32_t begin = pos + LoadRun(run);
    if (begin >= width)
      break;
    const uint32_t end = std::min(begin + LoadRun(run + 2), width);
    pos = end;
    if (end == begin)
      continue;
    const uint32_t first = begin >> 6, last = (end - 1) >> 6;
    const uint64_t head = ~uint64_t(0) >> (begin & 63);
    const uint64_t tail = ~uint64_t(0) << (63 - ((end - 1) & 63));
    const uint64_t start = (first == word ? bits : 0) | head;
    const bool within = first == last;
    const uint64_t firstBits = within ? start & tail : start;
    StoreWord<kHalfTail>(row, first, half, firstBits);
    for (uint32_t w = first + 1; w < last; ++w)
      StoreWord<false>(row, w, half, ~uint64_t(0));
    bits = within ? firstBits : tail;
    word = last;
    StoreWord<kHalfTail>(row, last, half, bits);
  }
}

// Dense rows (dither, halftone: a run every few pixels) are painted from
// their edges instead of run by run.  Each run's end sets one bit, at the
// pixel where the colour changes, in an edge row of 64-bit words; then a
// prefix XOR over each word (x ^= x >> 1, >> 2, ... >> 32: every bit becomes
// the XOR of itself and all bits before it) turns edges into pixels, black
// between an odd and an even edge, and the colour at a word's end carries
// into the next word.  Marking an edge is a handful of operations without a
// branch; the edges go round four edge rows, XORed together at the end, so
// that marks in one word do not wait for each other.  An edge past the
// width is marked at the width: all edges add up to an even number there, so
// the pixels from the width on stay white.
constexpr uint32_t kDenseMaxWords = 256;    // up to 16384 pixels; wider rows take PaintRow
constexpr uint32_t kDensePixelsPerRun = 16; // dense: a run for every 16 pixels or less

inline bool IsDense(uint32_t count, size_t stride) {
  return stride <= 8 * kDenseMaxWords && uint64_t(count) * kDensePixelsPerRun >= stride * 8;
}

// Paints a record as all `stride` bytes of a row of `width` pixels (a dense
// row, stride <= 8 * kDenseMaxWords); pixels past the width are white.
// Not inlined: its edge rows would make every call's stack frame large.
[[gnu::noinline]] void PaintDenseRow(const uint8_t *record, uint8_t *row, uint32_t width,
                                     size_t stride) {
  const uint32_t words = uint32_t((stride + 7) >> 3);
  uint64_t edges[4][kDenseMaxWords + 1]; // + 1: an edge at the width may start a word
  for (auto &e : edges)
    std::memset(e, 0, (words + 1) * sizeof(uint64_t));
  const uint32_t count = LoadCount(record) & ~1u; // a last white run changes nothing
  const uint8_t *run = record + 4;
  uint64_t pos = 0; // not cut to the width, which would lengthen the chain from run to run
  auto mark = [&](uint64_t *e) { // an edge at pos
    const uint32_t p = uint32_t(std::min<uint64_t>(pos, width));
    e[p >> 6] ^= (uint64_t(1) << 63) >> (p & 63);
  };
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4, run += 8) {
    pos += LoadRun(run);
    mark(edges[0]);
    pos += LoadRun(run + 2);
    mark(edges[1]);
    pos += LoadRun(run + 4);
    mark(edges[2]);
    pos += LoadRun(run + 6);
    mark(edges[3]);
  }
  if (i < count) {
    pos += LoadRun(run);
    mark(edges[0]);
    pos += LoadRun(run + 2);
    mark(edges[1]);
  }
  uint64_t before = 0; // all ones when the pixel before the word is black
  for (uint32_t w = 0; w < words; ++w) {
    uint64_t x = edges[0][w] ^ edges[1][w] ^ edges[2][w] ^ edges[3][w];
    x ^= x >> 1;
    x ^= x >> 2;
    x ^= x >> 4;
    x ^= x >> 8;
    x ^= x >> 16;
    x ^= x >> 32;
    x ^= before;
    before = uint64_t(0) - (x & 1);
    if constexpr (std::endian::native == std::endian::little)
      x = __builtin_bswap64(x);
    const size_t at = size_t(w) * 8;
    if (stride - at >= 8)
      std::memcpy(row + at, &x, 8);
    else
      std::memcpy(row + at, &x, 4); // the row ends in a half word
  }
}

inline size_t PackedStride(int32_t width) { return ((uint32_t(width) + 31) >> 3) & ~3u; }

bool RowInside(const BitmapDesc *b, int32_t row) {
  return b && b->bits && (b->flags & QFX_BITMAP_ALLOCATED) && b->bitsPerPixel == 1 &&
         b->width >= 0 && row >= 0 && row < b->height &&
         int64_t(b->bytesPerLine) * 8 >= int64_t(b->width);
}

} // namespace
} // namespace qkrnu

extern "C" {

int32_t HostPutRuns(BitmapDesc *bitmap, uint8_t *scratchRow, const void *record, int32_t row,
                    int32_t firstColumn, int32_t count) {
  (void)scratchRow; // rows are painted in place
  using namespace qkrnu;
  if (!record || !RowInside(bitmap, row) || firstColumn < 0 || count < 0)
    return QFX_ERR_ARGUMENT;
  const uint32_t width = uint32_t(bitmap->width);
  const uint32_t begin = std::min(uint32_t(firstColumn), width);
  const uint32_t end = uint32_t(std::min<int64_t>(int64_t(begin) + count, width));
  uint8_t *line = bitmap->bits + size_t(row) * size_t(bitmap->bytesPerLine);
  Fill<false>(line, begin, end);
  PaintRecord(static_cast<const uint8_t *>(record), line, begin, end);
  return QFX_OK;
}

int32_t HostGetRuns(BitmapDesc *bitmap, uint8_t *scratchRow, void *output, int32_t firstRow,
                    int32_t n) {
  (void)scratchRow; // rows are scanned in place
  using namespace qkrnu;
  if (n == 0)
    return QFX_OK;
  if (!output || n < 0 || !RowInside(bitmap, firstRow) || n > bitmap->height - firstRow)
    return QFX_ERR_ARGUMENT;
  auto *out = static_cast<uint8_t *>(output);
  const uint8_t *line = bitmap->bits + size_t(firstRow) * size_t(bitmap->bytesPerLine);
  for (int32_t i = 0; i < n; ++i, line += bitmap->bytesPerLine)
    out += 2 * RowToRecord(line, uint32_t(bitmap->width), out);
  return QFX_OK;
}

int32_t HostRowToRuns(void *output, const uint8_t *row, int32_t zero, int32_t pixelCount) {
  (void)zero;
  if (!output || pixelCount < 0 || (!row && pixelCount > 0))
    return QFX_ERR_ARGUMENT;
  return int32_t(qkrnu::RowToRecord(row, uint32_t(pixelCount), static_cast<uint8_t *>(output)));
}

int32_t HostRunsToBits(const void *records, uint8_t *image, int32_t width, int32_t n) {
  using namespace qkrnu;
  if (width < 0 || n < 0)
    return QFX_ERR_ARGUMENT;
  if (n == 0)
    return QFX_OK;
  if (!records || !image)
    return QFX_ERR_ARGUMENT;
  const size_t stride = PackedStride(width);
  if (stride == 0)
    return QFX_OK;
  // A row whose stride is not a whole number of words ends in a half word.
  // Its bytes past the row are zeros (see PaintRow) and fall on the next row
  // before that row is painted: only the batch's last row must not write them.
  const uint32_t half = (stride & 7) ? uint32_t(stride >> 3) : UINT32_MAX;
  const auto *record = static_cast<const uint8_t *>(records);
  // The batch's rows are cleared at once, and painted in order (a dense row
  // is written whole, over the clearing).
  std::memset(image, 0, stride * size_t(n));
  for (int32_t i = 0; i < n; ++i, image += stride) {
    const uint32_t count = LoadCount(record);
    if (count >= 2) { // a single run is a white row, done with the clearing
      if (IsDense(count, stride))
        PaintDenseRow(record, image, uint32_t(width), stride);
      else if (half != UINT32_MAX && i == n - 1)
        PaintRow<true>(record, image, uint32_t(width), half);
      else
        PaintRow<false>(record, image, uint32_t(width), half);
    }
    record += 4 + 2 * size_t(count);
  }
  return QFX_OK;
}

int32_t HostTransformRuns(const void *records, void *output, int32_t n) {
  using namespace qkrnu;
  if (n < 0)
    return QFX_ERR_ARGUMENT;
  if (n == 0)
    return QFX_OK;
  if (!records || !output)
    return QFX_ERR_ARGUMENT;
  const auto *in = static_cast<const uint8_t *>(records);
  size_t total = 0;
  for (int32_t i = 0; i < n; ++i)
    total += RecordBytes(in + total);
  auto *out = static_cast<uint8_t *>(output);
  if (out < in + total && in < out + total)
    return QFX_ERR_ARGUMENT; // must not overlap
  // The batch turned upside down: the last record first.  The output takes
  // exactly the bytes of the input.
  for (size_t offset = 0; offset < total;) {
    const size_t bytes = RecordBytes(in + offset);
    std::memcpy(out + (total - offset - bytes), in + offset, bytes);
    offset += bytes;
  }
  return QFX_OK;
}

} // extern "C"

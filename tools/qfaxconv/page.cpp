/*
 * Checks and allocates bilevel pages, settles their resolution and changes their pixels in place.
 * MakePage sets up pixel storage after CheckPageSize has accepted the dimensions, and the turning
 * and stretching steps build their result in such a new page, then swap its bits in. Because the
 * size check can throw, those steps call it before they alter the page given. Whatever changes the
 * rows must also carry along the size, the resolution and the damaged row ranges, which are stored
 * beside the pixels.
 */
#include "page.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qfax {

void CheckPageSize(int64_t width, int64_t height, const std::string &what) {
  if (width < 1 || height < 1)
    throw Failure(what + ": the page is " + std::to_string(width) + " x " + std::to_string(height) +
                  " pixels; both must be at least 1");
  if (width > kMaxWidth)
    throw Failure(what + ": rows of " + std::to_string(width) + " pixels are wider than the " +
                  std::to_string(kMaxWidth) + " pixels qfax can code");
  const int64_t bytes = (width + 7) / 8 * height;
  // The limit is on bytes, not pixels: a row 1728 pixels wide takes 216 bytes, so the default 256
  // MiB allows 1242756 such rows.
  if (height > kMaxPageBytes || bytes > kMaxPageBytes)
    throw Failure(what + ": a page of " + std::to_string(width) + " x " + std::to_string(height) +
                  " pixels is larger than qfax accepts (" + std::to_string(kMaxPageBytes >> 20) +
                  " MiB)");
}

Page MakePage(int64_t width, int64_t height, const std::string &what) {
  // Checked before the allocation, so that a false size in an input's header fails with a message
  // instead of claiming the memory.
  CheckPageSize(width, height, what);
  const int64_t bytes = (width + 7) / 8 * height;
  Page page;
  page.width = int32_t(width);
  page.height = int32_t(height);
  page.bits.assign(size_t(bytes), 0);
  return page;
}

void SetDpi(Page &page, int32_t xDpi, int32_t yDpi) {
  page.xDpi = xDpi;
  page.yDpi = yDpi;
  page.resX = xDpi;
  page.resY = yDpi;
  page.resUnit = ResolutionUnit::Inch;
  page.resolutionRecorded = true;
}

void SetResolution(Page &page, double x, double y, ResolutionUnit unit) {
  // Written as negations so that NaN is refused too. The page then keeps the resolution it had.
  if (!(x > 0) || !(y > 0) || !(x < 1e9) || !(y < 1e9))
    return;
  const double scale = unit == ResolutionUnit::Centimetre ? 2.54 : 1.0;
  // Example: 78.74 per centimetre gives 78.74 * 2.54 = 199.9996, so 200 dpi; a value of 0.3 per
  // inch rounds to 0 and is raised to 1. resX and resY keep the exact figures.
  const auto whole = [](double v) { return int32_t(std::clamp(std::lround(v), 1l, 65535l)); };
  page.xDpi = whole(x * scale);
  page.yDpi = whole(y * scale);
  page.resX = x;
  page.resY = y;
  page.resUnit = unit;
  page.resolutionRecorded = true;
}

void AssumeResolution(Page &page) {
  if (page.width != kFaxWidth)
    SetDpi(page, 200, 200);
  else if (page.height >= kNormalRowsLow && page.height <= kNormalRowsHigh)
    SetDpi(page, 204, 98);
  else
    SetDpi(page, 204, 196);
  // Must follow SetDpi, which marks the resolution as recorded.
  page.resolutionRecorded = false;
}

std::string AssumedResolutionNote(const Page &page, const std::string &what) {
  // The reason is worked out again from the width and yDpi, so the page must still be as
  // AssumeResolution left it.
  const std::string why = page.width != kFaxWidth
                              ? "not the fax width of " + std::to_string(kFaxWidth) + " pixels"
                          : page.yDpi == 98 ? "a fax page of " + std::to_string(page.height) +
                                                  " rows, the length of a page at normal resolution"
                                            : "the fax width";
  return what + " records no resolution; " + std::to_string(page.xDpi) + " x " +
         std::to_string(page.yDpi) + " dpi assumed: " + why;
}

// maxValue must not be 0 and alpha must not exceed it, since the unsigned subtraction would wrap.
// Example at threshold 50, maxValue 255, opaque: grey 127 gives 12700000 < 12750000, so dark; grey
// 128 gives 12800000, so light.
bool IsDark(uint32_t r, uint32_t g, uint32_t b, uint32_t alpha, uint32_t maxValue, int threshold) {
  // Luma in thousandths of maxValue, blended over white by the alpha.
  const uint64_t luma = 299ull * r + 587ull * g + 114ull * b;
  const uint64_t blended = (luma * alpha + 1000ull * maxValue * (maxValue - alpha)) / maxValue;
  return blended * 100 < uint64_t(threshold) * 1000ull * maxValue;
}

void ClearPadding(Page &page) {
  // Example: 1730 pixels take 217 bytes, or 1736 bits; 6 are spare, and the mask 0xC0 keeps the
  // top two bits of the last byte.
  const int spare = int(page.stride() * 8 - size_t(page.width));
  if (spare == 0)
    return;
  const uint8_t keep = uint8_t(0xFF << spare);
  for (int32_t y = 0; y < page.height; ++y)
    page.row(y)[page.stride() - 1] &= keep;
}

void ApplyOrientation(Page &page) {
  const int o = page.orientation;
  if (o < 2 || o > 8 || page.bits.empty())
    return;
  // Stored row r, column c is shown at (c, r), or at (r, c) when rows become
  // columns, then mirrored across the shown page as the orientation says.
  struct Turn {
    bool swap, mirrorX, mirrorY;
  };
  // Indexed by the orientation; entries 0 and 1 only fill the places before 2. Example:
  // orientation 6 swaps and mirrors x, so the stored top row becomes the right-hand column.
  static constexpr Turn kTurns[9] = {{},
                                     {false, false, false},
                                     {false, true, false},
                                     {false, true, true},
                                     {false, false, true},
                                     {true, false, false},
                                     {true, true, false},
                                     {true, true, true},
                                     {true, false, true}};
  const Turn t = kTurns[o];
  const int32_t W = page.width, H = page.height;
  // Rows that become columns make the height the new width, so a very tall page can exceed
  // kMaxWidth and throw here, with the page still unchanged.
  Page shown = MakePage(t.swap ? H : W, t.swap ? W : H, "the page turned as shown");
  for (int32_t r = 0; r < H; ++r) {
    const uint8_t *row = page.row(r);
    for (size_t byte = 0; byte < page.stride(); ++byte) {
      // The new page starts white, so only black pixels need moving.
      if (row[byte] == 0)
        continue;
      for (int bit = 0; bit < 8; ++bit) {
        const int32_t c = int32_t(byte * 8) + bit;
        // Padding bits past the width are skipped; mirrored, they would land outside the new page.
        if (c >= W || !(row[byte] & (0x80 >> bit)))
          continue;
        int32_t x = t.swap ? r : c, y = t.swap ? c : r;
        if (t.mirrorX)
          x = shown.width - 1 - x;
        if (t.mirrorY)
          y = shown.height - 1 - y;
        shown.row(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
      }
    }
  }
  page.bits.swap(shown.bits);
  page.width = shown.width;
  page.height = shown.height;
  // Marks the turn as done, so a second call changes nothing.
  page.orientation = 1;
  if (t.swap) {
    std::swap(page.xDpi, page.yDpi);
    std::swap(page.resX, page.resY);
  }
  // The damaged rows go with their rows: mirrored top to bottom for
  // orientations 3 and 4; where rows become columns (5 to 8) they are no
  // rows of the page shown, and are dropped.
  if (o == 3 || o == 4) {
    // Mirroring reverses the order of the ranges as well as their ends, so both are turned round
    // to keep the order from top to bottom. Example with 100 rows: 10 to 12 becomes 87 to 89.
    std::reverse(page.damagedRows.begin(), page.damagedRows.end());
    for (RowRange &r : page.damagedRows)
      r = {H - 1 - r.last, H - 1 - r.first};
  } else if (t.swap) {
    page.damagedRows.clear();
  }
}

// Doubles every row of a page whose rows are twice as far apart as its
// columns, and the vertical resolution with them.
void Stretch(Page &page) {
  // Stretches when yDpi is below three quarters of xDpi: 204 x 98 qualifies (392 < 612), 204 x 196
  // does not (784).
  if (!(page.yDpi * 4 < page.xDpi * 3))
    return;
  // Widened to 64 bits before doubling, so that the size check sees the true height.
  Page tall = MakePage(page.width, int64_t(page.height) * 2, "the stretched page");
  for (int32_t y = 0; y < page.height; ++y) {
    std::memcpy(tall.row(2 * y), page.row(y), page.stride());
    std::memcpy(tall.row(2 * y + 1), page.row(y), page.stride());
  }
  page.bits.swap(tall.bits);
  // The coded rows and strips still describe the page before doubling, so they cannot be written
  // for it any more.
  page.coded.clear();
  page.strips = {};
  // Each row y becomes 2y and 2y + 1, so rows 3 to 5 become 6 to 11.
  for (RowRange &r : page.damagedRows)
    r = {2 * r.first, 2 * r.last + 1};
  page.height = tall.height;
  page.yDpi *= 2;
  if (page.resY > 0)
    page.resY *= 2;
}

void ReverseBits(uint8_t *data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // Swaps the nibbles, then the pairs, then single bits: 0x12 becomes 0x21, 0x84 and at last
    // 0x48. Doing it twice restores the byte.
    uint8_t b = data[i];
    b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
    b = uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
    data[i] = b;
  }
}

} // namespace qfax

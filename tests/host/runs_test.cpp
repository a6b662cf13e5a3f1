// Run-record conversions of the kernel, checked against a pixel-by-pixel model.
#include "support/leak_check.h"

#include <qffaxu/qffaxu_host.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Pixels = std::vector<uint8_t>; // one entry per pixel, 1 = black
using Runs = std::vector<uint16_t>;

// ---- the model ---------------------------------------------------------------

Runs ModelRuns(const Pixels &px) {
  Runs runs;
  auto emit = [&](uint32_t n) {
    while (n > 65534) {
      runs.push_back(65534);
      runs.push_back(0);
      n -= 65534;
    }
    runs.push_back(uint16_t(n));
  };
  uint8_t colour = 0;
  uint32_t length = 0;
  for (uint8_t p : px) {
    if (p != colour) {
      emit(length);
      colour = p;
      length = 0;
    }
    ++length;
  }
  emit(length);
  return runs;
}

// Pixels of a record painted over `width` pixels: cut at the end, white after.
Pixels ModelPaint(const Runs &runs, size_t width) {
  Pixels px(width, 0);
  size_t pos = 0;
  for (size_t i = 0; i < runs.size(); ++i)
    for (uint32_t k = 0; k < runs[i] && pos < width; ++k)
      px[pos++] = i & 1;
  return px;
}

std::vector<uint8_t> Pack(const Pixels &px, size_t stride) {
  std::vector<uint8_t> row(stride, 0);
  for (size_t i = 0; i < px.size(); ++i)
    if (px[i])
      row[i >> 3] |= uint8_t(0x80 >> (i & 7));
  return row;
}

Pixels Unpack(const uint8_t *row, size_t width) {
  Pixels px(width);
  for (size_t i = 0; i < width; ++i)
    px[i] = (row[i >> 3] >> (7 - (i & 7))) & 1;
  return px;
}

// Record bytes: u32 count then the runs, little-endian, byte by byte.
void AppendRecord(std::vector<uint8_t> &out, const Runs &runs) {
  const uint32_t n = uint32_t(runs.size());
  for (int i = 0; i < 4; ++i)
    out.push_back(uint8_t(n >> (8 * i)));
  for (uint16_t r : runs) {
    out.push_back(uint8_t(r));
    out.push_back(uint8_t(r >> 8));
  }
}

Runs ParseRecord(const uint8_t *p, size_t *bytes = nullptr) {
  const uint32_t n =
      uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  Runs runs(n);
  for (uint32_t i = 0; i < n; ++i)
    runs[i] = uint16_t(p[4 + 2 * i] | p[5 + 2 * i] << 8);
  if (bytes)
    *bytes = 4 + 2 * size_t(n);
  return runs;
}

size_t Stride(size_t width) { return ((width + 31) >> 3) & ~size_t(3); }

// Rows with runs of lengths drawn from [1, maxRun], starting white or black.
Pixels RandomRow(std::mt19937 &rng, size_t width, uint32_t maxRun, bool startBlack) {
  Pixels px(width);
  std::uniform_int_distribution<uint32_t> len(1, maxRun);
  uint8_t colour = startBlack;
  for (size_t pos = 0; pos < width; colour ^= 1)
    for (uint32_t n = len(rng); n && pos < width; --n)
      px[pos++] = colour;
  return px;
}

struct RowCase {
  const char *name;
  size_t width;
  uint32_t maxRun; // 0: a fixed pattern, see below
  bool startBlack;
};

Pixels MakeRow(const RowCase &c, std::mt19937 &rng) {
  if (c.maxRun)
    return RandomRow(rng, c.width, c.maxRun, c.startBlack);
  Pixels px(c.width, c.startBlack); // solid colour
  return px;
}

const RowCase kRows[] = {
    {"white 1728", 1728, 0, false},
    {"black 1728", 1728, 0, true},
    {"width 1 white", 1, 0, false},
    {"width 1 black", 1, 0, true},
    {"every pixel changes", 1728, 1, false},
    {"every pixel, black first", 1727, 1, true},
    {"short runs, width 7", 7, 3, false},
    {"width 9", 9, 2, true},
    {"width 63", 63, 5, false},
    {"width 65", 65, 9, true},
    {"width 129 long runs", 129, 70, false},
    {"fax-like 2432", 2432, 40, false},
    {"long runs 5000", 5000, 900, true},
    {"white 65534", 65534, 0, false},
    {"white 65535", 65535, 0, false},
    {"black 70000", 70000, 0, true},
    {"white 131068", 131068, 0, false},
    {"black 131069", 131069, 0, true},
    {"runs up to 150000", 199999, 150000, false},
    {"runs up to 70000", 199999, 70000, true},
};

// ---- tests -----------------------------------------------------------------------

TEST(HostRuns, RowToRunsMatchesModel) {
  std::mt19937 rng(7);
  for (const RowCase &c : kRows) {
    SCOPED_TRACE(c.name);
    for (int trial = 0; trial < (c.maxRun ? 4 : 1); ++trial) {
      const Pixels px = MakeRow(c, rng);
      std::vector<uint8_t> row = Pack(px, Stride(c.width));
      // Bits past the last pixel must not leak into the record.
      if (c.width % 8)
        row[c.width / 8] |= uint8_t(0xFF >> (c.width % 8));
      std::vector<uint8_t> out(4 + 2 * (c.width + 1) + 2, 0xEE);
      const int32_t units = HostRowToRuns(out.data(), row.data(), 0, int32_t(c.width));
      size_t bytes = 0;
      const Runs got = ParseRecord(out.data(), &bytes);
      ASSERT_EQ(got, ModelRuns(px));
      EXPECT_EQ(size_t(units) * 2, bytes);
    }
  }
}

// One black run at every start offset and of lengths around byte and word
// sizes, so every bit position of the byte and word scans and fills ends a run.
TEST(HostRuns, RowToRunsFindsEveryChangePosition) {
  const size_t width = 300;
  for (uint32_t length : {1u, 7u, 8u, 9u, 63u, 64u, 65u, 130u})
    for (size_t start = 0; start + length <= width; ++start) {
      Pixels px(width, 0);
      std::fill(px.begin() + start, px.begin() + start + length, 1);
      for (int inverted = 0; inverted < 2; ++inverted) {
        const std::vector<uint8_t> row = Pack(px, Stride(width));
        std::vector<uint8_t> out(32);
        HostRowToRuns(out.data(), row.data(), 0, int32_t(width));
        ASSERT_EQ(ParseRecord(out.data()), ModelRuns(px))
            << "start " << start << " length " << length << " inverted " << inverted;
        // And back: every start and end bit of the word painter.
        std::vector<uint8_t> back(Stride(width) + 4, 0x5A);
        ASSERT_EQ(HostRunsToBits(out.data(), back.data(), int32_t(width), 1), 1);
        ASSERT_EQ(Unpack(back.data(), width), px) << "start " << start << " length " << length;
        ASSERT_EQ(back[Stride(width)], 0x5A);
        for (auto &p : px)
          p ^= 1;
      }
    }
}

TEST(HostRuns, LongRunsSplitAsSpecified) {
  struct {
    Pixels px;
    Runs runs;
  } cases[] = {
      {Pixels(70000, 0), {65534, 0, 4466}},         {Pixels(131068, 0), {65534, 0, 65534}},
      {Pixels(131069, 0), {65534, 0, 65534, 0, 1}}, {Pixels(65534, 0), {65534}},
      {Pixels(65535, 1), {0, 65534, 0, 1}},         {{1, 1, 1, 0, 0, 0, 0, 0}, {0, 3, 5}},
  };
  for (auto &c : cases) {
    std::vector<uint8_t> row = Pack(c.px, Stride(c.px.size()));
    std::vector<uint8_t> out(64);
    HostRowToRuns(out.data(), row.data(), 0, int32_t(c.px.size()));
    EXPECT_EQ(ParseRecord(out.data()), c.runs) << "width " << c.px.size();
  }
  // No pixels: a single empty run.
  std::vector<uint8_t> out(8, 0xEE);
  EXPECT_GE(HostRowToRuns(out.data(), nullptr, 0, 0), 1);
  EXPECT_EQ(ParseRecord(out.data()), Runs{0});
  EXPECT_LT(HostRowToRuns(out.data(), out.data(), 0, -1), 1);
}

// A batch of records from the table, at every even alignment, through
// HostRunsToBits; guard bytes around the image must survive.
TEST(HostRuns, RunsToBitsRoundTripsBatches) {
  std::mt19937 rng(11);
  for (const RowCase &c : kRows) {
    SCOPED_TRACE(c.name);
    const size_t stride = Stride(c.width);
    std::vector<Pixels> rows;
    std::vector<uint8_t> batch(2, 0); // the first record starts at offset 2
    for (int i = 0; i < 3; ++i) {
      rows.push_back(MakeRow(c, rng));
      AppendRecord(batch, ModelRuns(rows.back()));
    }
    std::vector<uint8_t> image(stride * 3 + 16, 0xA5);
    ASSERT_EQ(HostRunsToBits(batch.data() + 2, image.data() + 8, int32_t(c.width), 3), 1);
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(Unpack(image.data() + 8 + i * stride, c.width), rows[i]) << "row " << i;
    // Padding bits of each row are cleared, guards untouched.
    for (int i = 0; i < 3; ++i)
      for (size_t b = (c.width + 7) / 8; b < stride; ++b)
        ASSERT_EQ(image[8 + i * stride + b], 0) << "row " << i << " byte " << b;
    for (size_t g = 0; g < 8; ++g) {
      ASSERT_EQ(image[g], 0xA5);
      ASSERT_EQ(image[8 + 3 * stride + g], 0xA5);
    }
  }
}

// Every width up to a few words, so that rows end on every bit of a word and
// in a half word: rows ending in black are painted into the batch without
// touching the next row's pixels or anything after the last row.
TEST(HostRuns, RunsToBitsPaintsEveryWidthInBatches) {
  std::mt19937 rng(5);
  for (size_t width = 1; width <= 200; ++width) {
    const size_t stride = Stride(width);
    std::vector<Pixels> rows;
    std::vector<uint8_t> batch;
    for (int i = 0; i < 4; ++i) {
      rows.push_back(RandomRow(rng, width, 1 + uint32_t(rng() % 70), i % 2 == 0));
      rows.back().back() = 1; // black up to the row's end
      AppendRecord(batch, ModelRuns(rows.back()));
    }
    std::vector<uint8_t> image(stride * 4 + 8, 0xC3);
    ASSERT_EQ(HostRunsToBits(batch.data(), image.data(), int32_t(width), 4), 1);
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(Unpack(image.data() + i * stride, width), rows[i])
          << "width " << width << " row " << i;
      for (size_t b = (width + 7) / 8; b < stride; ++b)
        ASSERT_EQ(image[i * stride + b], 0) << "width " << width << " row " << i;
    }
    for (size_t g = stride * 4; g < image.size(); ++g)
      ASSERT_EQ(image[g], 0xC3) << "width " << width << " guard " << g;
  }
}

// Dense rows (a run every pixel or few, as dither gives) are painted from
// their edges; batches mix them with sparse rows, at widths that end on every
// bit of a word, in half words, and past the widest row painted that way.
// Dense records that run on past the width must be cut there.
TEST(HostRuns, RunsToBitsPaintsDenseRows) {
  std::mt19937 rng(23);
  std::vector<size_t> widths;
  for (size_t width = 1; width <= 260; ++width)
    widths.push_back(width);
  for (size_t width : {1727, 1728, 2481, 4095, 16352, 16383, 16384, 16385, 20001})
    widths.push_back(width);
  for (size_t width : widths) {
    const size_t stride = Stride(width);
    std::vector<Pixels> rows;
    std::vector<uint8_t> batch;
    for (int i = 0; i < 5; ++i) {
      const uint32_t maxRun = i == 2 ? 200 : 1 + uint32_t(rng() % 4); // row 2 sparse
      rows.push_back(RandomRow(rng, width, maxRun, i % 2 == 1));
      if (i == 3)
        rows.back().back() = 1; // black up to the row's end
      Runs runs = ModelRuns(rows.back());
      if (i == 4) // more runs past the width, cut off
        runs.insert(runs.end(), {3, 1, 2, 65534, 0, 5});
      AppendRecord(batch, runs);
    }
    std::vector<uint8_t> image(stride * 5 + 8, 0x5A);
    ASSERT_EQ(HostRunsToBits(batch.data(), image.data(), int32_t(width), 5), 1);
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(Unpack(image.data() + i * stride, width), rows[i])
          << "width " << width << " row " << i;
      for (size_t b = (width + 7) / 8; b < stride; ++b)
        ASSERT_EQ(image[i * stride + b], 0) << "width " << width << " row " << i;
    }
    for (size_t g = stride * 5; g < image.size(); ++g)
      ASSERT_EQ(image[g], 0x5A) << "width " << width << " guard " << g;
  }
}

// Records that do not add up to the width: zero-length runs anywhere, runs
// past the end (cut, nothing written beyond the row), too few runs (white).
TEST(HostRuns, RunsToBitsTakesIrregularRecords) {
  const struct {
    size_t width;
    Runs runs;
  } cases[] = {
      {20, {0, 0, 3, 0, 2, 5, 0, 0, 10}},
      {20, {0, 20}},
      {20, {5, 0, 0, 60000, 7}},      // black run far past the end
      {33, {65534, 0, 65534, 65534}}, // more runs than the row can hold
      {40, {3, 4}},                   // falls short: the rest is white
      {40, {}},                       // no runs at all: all white
      {1, {0, 1, 0, 0}},
      {64, {0, 64}},
  };
  for (const auto &c : cases) {
    const size_t stride = Stride(c.width);
    std::vector<uint8_t> record;
    AppendRecord(record, c.runs);
    std::vector<uint8_t> image(stride + 8, 0xFF); // stale black pixels everywhere
    ASSERT_EQ(HostRunsToBits(record.data(), image.data(), int32_t(c.width), 1), 1);
    EXPECT_EQ(Unpack(image.data(), c.width), ModelPaint(c.runs, c.width)) << "width " << c.width;
    for (size_t g = stride; g < image.size(); ++g)
      ASSERT_EQ(image[g], 0xFF) << "guard " << g;
  }
  EXPECT_EQ(HostRunsToBits(nullptr, nullptr, 10, 0), 1);
  EXPECT_LT(HostRunsToBits(nullptr, nullptr, 10, 1), 0);
  EXPECT_LT(HostRunsToBits("", nullptr, -1, 1), 0);
}

TEST(HostRuns, TransformTurnsTheBatchUpsideDown) {
  const Runs rows[] = {{5}, {0, 2, 3}, {1, 1, 1, 1, 1}, {65534, 0, 7}};
  std::vector<uint8_t> batch, expected;
  for (const Runs &r : rows)
    AppendRecord(batch, r);
  for (int i = 3; i >= 0; --i)
    AppendRecord(expected, rows[i]);
  std::vector<uint8_t> out(batch.size() + 4, 0xCD);
  ASSERT_EQ(HostTransformRuns(batch.data(), out.data(), 4), 1);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + batch.size()), expected);
  EXPECT_EQ(out[batch.size()], 0xCD); // no byte beyond the input's size
  // Transforming twice gives the batch back.
  std::vector<uint8_t> back(batch.size());
  HostTransformRuns(out.data(), back.data(), 4);
  EXPECT_EQ(back, batch);
  EXPECT_LT(HostTransformRuns(batch.data(), batch.data() + 2, 4), 0); // overlap
}

class HostBitmapRuns : public frame::LeakCheckedTest {};

TEST_F(HostBitmapRuns, PutRunsPlacesAColumnRangeAndGetRunsReadsRowsBack) {
  BitmapDesc bm;
  ASSERT_EQ(HostInitBitmap(&bm, QFX_BITMAP_RECORD_SIZE, 100, 4, 1), 1);
  EXPECT_EQ(bm.bytesPerLine, 16);
  EXPECT_EQ(bm.flags & QFX_BITMAP_ALLOCATED, 0u);
  ASSERT_EQ(HostAllocBitmap(&bm, QFX_BITMAP_MEMORY_KIND), 1);
  EXPECT_NE(bm.flags & QFX_BITMAP_ALLOCATED, 0u);
  ASSERT_EQ(HostAccessBitmap(&bm), 1);

  std::vector<uint8_t> black, tile, overrun;
  AppendRecord(black, {0, 100});
  AppendRecord(tile, {2, 3, 0, 1, 4}); // 10 pixels
  AppendRecord(overrun, {0, 50});
  std::vector<uint8_t> scratch(bm.bytesPerLine);
  ASSERT_EQ(HostPutRuns(&bm, scratch.data(), black.data(), 1, 0, 100), 1);
  ASSERT_EQ(HostPutRuns(&bm, scratch.data(), tile.data(), 1, 37, 10), 1);
  ASSERT_EQ(HostPutRuns(&bm, scratch.data(), overrun.data(), 2, 80, 50), 1); // cut at 100
  EXPECT_LT(HostPutRuns(&bm, scratch.data(), tile.data(), 4, 0, 10), 0);     // no row 4

  Pixels row1(100, 1), row2(100, 0);
  const Pixels part = ModelPaint({2, 3, 0, 1, 4}, 10);
  std::copy(part.begin(), part.end(), row1.begin() + 37);
  std::fill(row2.begin() + 80, row2.end(), 1);

  std::vector<uint8_t> out(4 * (100 + 3) * 2);
  ASSERT_EQ(HostGetRuns(&bm, scratch.data(), out.data(), 0, 4), 1);
  size_t at = 0, bytes = 0;
  const Pixels expect[] = {Pixels(100, 0), row1, row2, Pixels(100, 0)};
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(ParseRecord(out.data() + at, &bytes), ModelRuns(expect[r])) << "row " << r;
    at += bytes;
  }
  EXPECT_LT(HostGetRuns(&bm, scratch.data(), out.data(), 2, 3), 0); // past the last row

  const uint8_t palette[8] = {255, 255, 255, 0, 0, 0, 0, 0};
  EXPECT_EQ(HostSetBitmapPalette(&bm, palette, 77), 1);
  EXPECT_NE(bm.palette, 0u);
  EXPECT_EQ(bm.paletteEntries[0], 0x00FFFFFFu);
  EXPECT_EQ(bm.paletteEntries[1], 0u);

  EXPECT_EQ(HostReleaseBitmap(&bm), 1);
  EXPECT_EQ(HostFreeBitmap(&bm), 1);
  EXPECT_EQ(bm.flags & QFX_BITMAP_ALLOCATED, 0u);
  EXPECT_LT(HostPutRuns(&bm, scratch.data(), tile.data(), 0, 0, 10), 0); // storage gone
}

TEST_F(HostBitmapRuns, BitmapAllocationFailureLeavesItUnallocated) {
  frame::FaultReset reset;
  BitmapDesc bm;
  ASSERT_EQ(HostInitBitmap(&bm, QFX_BITMAP_RECORD_SIZE, 1728, 100, 1), 1);
  QkrnuFailAllocAt(1);
  EXPECT_EQ(HostAllocBitmap(&bm, QFX_BITMAP_MEMORY_KIND), QFX_ERR_NO_MEMORY);
  EXPECT_EQ(bm.flags & QFX_BITMAP_ALLOCATED, 0u);
  EXPECT_EQ(HostFreeBitmap(&bm), 1);
  EXPECT_NE(HostInitBitmap(&bm, QFX_BITMAP_RECORD_SIZE, 10, 10, 8), 1);
}

} // namespace

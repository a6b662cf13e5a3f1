/*
 * Builds repeatable bitonal pages, compares them and stores them as raw PBM. The generators start
 * from a white page and only set black pixels; the random ones draw from one seeded mt19937, so
 * the order of draws is part of the result and an added or moved draw changes what follows. Two
 * rectangle helpers clip the drawing to the page: one takes a corner and a size, the other two
 * corners and tolerates negative coordinates.
 */
#include "support/pages.h"

#include "support/tiff_files.h"

#include <algorithm>
#include <cctype>
#include <random>
#include <stdexcept>

namespace pages {

using tiff_files::ReadFile;
using tiff_files::WriteFile;

Page BlankPage(int width, int height) { return Page(width, height); }

namespace {

void FillRect(Page &b, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
  for (uint32_t y = y0; y < y0 + h && y < uint32_t(b.height); ++y)
    for (uint32_t x = x0; x < x0 + w && x < uint32_t(b.width); ++x)
      b.Set(x, y);
}

// One glyph: a few strokes inside a cell, like a letter of a scanned page.
void Glyph(Page &b, uint32_t x0, uint32_t y0, uint32_t cw, uint32_t ch, std::mt19937 &rng) {
  const uint32_t stroke = std::max(1u, ch / 8);
  const uint32_t kind = rng() % 6;
  switch (kind) {
  case 0: // vertical bar with a foot
    FillRect(b, x0 + cw / 3, y0, stroke, ch);
    FillRect(b, x0, y0 + ch - stroke, cw * 2 / 3, stroke);
    break;
  case 1: // box
    FillRect(b, x0, y0 + ch / 3, cw - 1, stroke);
    FillRect(b, x0, y0 + ch - stroke, cw - 1, stroke);
    FillRect(b, x0, y0 + ch / 3, stroke, ch * 2 / 3);
    FillRect(b, x0 + cw - 1 - stroke, y0 + ch / 3, stroke, ch * 2 / 3);
    break;
  case 2: // diagonal
    for (uint32_t i = 0; i < ch; ++i)
      FillRect(b, x0 + i * (cw - stroke) / ch, y0 + i, stroke, 1);
    break;
  case 3: // round-ish: a filled disc with a hole
    for (uint32_t y = 0; y < ch * 2 / 3; ++y)
      for (uint32_t x = 0; x < cw - 1; ++x) {
        // Scaling by 2 and 3 keeps the centre, (cw - 1) / 2 and ch / 3, in integers. In a 16-pixel
        // cell R is 15 and stroke 2, so r2 from 121 to 225 forms the ring.
        const int dx = int(2 * x) - int(cw - 1), dy = int(3 * y) - int(ch);
        const int r2 = dx * dx + dy * dy, R = int(cw - 1);
        if (r2 <= R * R && r2 >= (R - 2 * int(stroke)) * (R - 2 * int(stroke)))
          b.Set(x0 + x, y0 + ch / 3 + y);
      }
    break;
  case 4: // T
    FillRect(b, x0, y0, cw - 1, stroke);
    FillRect(b, x0 + cw / 2 - stroke / 2, y0, stroke, ch);
    break;
  default: // dots
    FillRect(b, x0 + cw / 4, y0 + ch / 2, stroke + 1, stroke + 1);
    FillRect(b, x0 + cw / 2, y0 + ch - stroke - 1, stroke + 1, stroke + 1);
    break;
  }
}

} // namespace

Page DocumentPage(uint32_t width, uint32_t height, uint32_t seed) {
  Page b = BlankPage(width, height);
  std::mt19937 rng(seed);
  // At width 1728 a cell is 17 pixels and the margin 144; below width 900 the minimum of 8
  // applies.
  const uint32_t unit = std::max(8u, width / 100); // glyph cell grows with resolution
  const uint32_t margin = width / 12;
  FillRect(b, margin, unit, width - 2 * margin, std::max(1u, unit / 6)); // a rule
  uint32_t y = unit * 2;
  while (y + 2 * unit < height) {
    if (rng() % 9 == 0) { // a framed box with a filled bar
      const uint32_t h = unit * 3;
      FillRect(b, margin, y, width - 2 * margin, 2);
      FillRect(b, margin, y + h, width - 2 * margin, 2);
      FillRect(b, margin, y, 2, h);
      FillRect(b, width - margin, y, 2, h + 2);
      FillRect(b, margin + unit, y + unit, (width - 2 * margin) / 3, unit);
      y += h + unit;
      continue;
    }
    uint32_t x = margin;
    const uint32_t lineEnd = width - margin - unit * (rng() % 20);
    while (x + unit < lineEnd) {
      const uint32_t word = 2 + rng() % 8;
      for (uint32_t i = 0; i < word && x + unit < lineEnd; ++i, x += unit)
        Glyph(b, x, y, unit, unit, rng);
      x += unit / 2 + rng() % unit;
    }
    y += unit + unit / 2 + rng() % 3;
  }
  return b;
}

Page DitheredRamp(uint32_t width, uint32_t height) {
  Page b = BlankPage(width, height);
  // Slot x + 1 belongs to pixel x; the extra slot at each end takes error pushed past the edges,
  // so the loop needs no bounds checks.
  std::vector<float> err(size_t(width) + 2, 0.f), next(size_t(width) + 2, 0.f);
  for (uint32_t y = 0; y < height; ++y) {
    std::fill(next.begin(), next.end(), 0.f);
    for (uint32_t x = 0; x < width; ++x) {
      const float v = float(x) / float(width - 1) + err[x + 1];
      const bool black = v < 0.5f;
      if (black)
        b.Set(x, y);
      // Black counts as 0 and white as 1. At width 5, pixel 1 of the top row is 0.25, turns black
      // and passes 0.25 * 7 / 16, about 0.11, to pixel 2, which becomes 0.61 and stays white.
      const float e = v - (black ? 0.f : 1.f);
      err[x + 2] += e * 7 / 16;
      next[x] += e * 3 / 16;
      next[x + 1] += e * 5 / 16;
      next[x + 2] += e * 1 / 16;
    }
    std::swap(err, next);
  }
  return b;
}

namespace {

void Fill(Page &p, int x0, int y0, int x1, int y1) {
  for (int y = y0; y < y1 && y < p.height; ++y)
    for (int x = x0; x < x1 && x < p.width; ++x)
      if (x >= 0 && y >= 0)
        p.Set(x, y);
}

} // namespace

Page MakePage(int width, int height, PageKind kind, uint32_t seed) {
  Page p = BlankPage(width, height);
  std::mt19937 rng(seed);
  switch (kind) {
  case PageKind::kDocument: {
    Fill(p, 0, 0, width, 3); // frame
    Fill(p, 0, height - 3, width, height);
    Fill(p, 0, 0, 3, height);
    Fill(p, width - 3, 0, width, height);
    for (int line = 12; line + 12 < height; line += 18) {
      int x = 20 + int(rng() % 40);
      while (x < width - 30) {
        const int word = 3 + int(rng() % 9);
        for (int c = 0; c < word && x < width - 30; ++c) {
          const int cw = 5 + int(rng() % 5);
          // Set does not clip, so the loop limits must: x is below width - 30 and cw at most 9,
          // which ends a glyph by column width - 23, and line + 12 < height covers its 11 rows.
          for (int y = 0; y < 11; ++y)
            for (int dx = 0; dx < cw; ++dx)
              if (rng() % 3 == 0)
                p.Set(x + dx, line + y);
          Fill(p, x, line + 10, x + cw, line + 11); // a baseline stroke
          x += cw + 2;
        }
        x += 8 + int(rng() % 10);
      }
    }
    // The + 1 keeps the step positive when height / 3 is 0; without it the loop would not end. At
    // height 100 the rules start at rows 33 and 67.
    for (int y = height / 3; y < height; y += height / 3 + 1)
      Fill(p, 10, y, width - 10, y + 2); // rules
    break;
  }
  case PageKind::kNoise:
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (rng() & 1)
          p.Set(x, y);
    break;
  case PageKind::kRamp: {
    static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    // The level (16 * x) / width runs from 0 to at most 15 and blackens the thresholds below it:
    // none at the left edge, half of them at mid-width, where it is 8.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (kBayer[y % 4][x % 4] < (16 * x) / width)
          p.Set(x, y);
    break;
  }
  case PageKind::kRuns:
    for (int y = 0; y < height; ++y) {
      int x = (y % 3 == 0) ? 0 : int(rng() % 7); // some rows start black
      while (x < width) {
        const int len = (rng() % 4 == 0) ? 1 + int(rng() % 3000) : 1 + int(rng() % 5);
        Fill(p, x, y, x + len, y + 1);
        // The + 1 leaves at least one white pixel, so neighbouring black runs stay separate.
        x += len + 1 + int(rng() % ((rng() % 5 == 0) ? 2600 : 6));
      }
      if (y % 5 == 1)
        Fill(p, width - 1, y, width, y + 1); // ends black
    }
    break;
  }
  return p;
}

int FirstDifferentRow(const Page &a, const Page &b) {
  // A size mismatch returns 0, the same value as a difference in the first row. Pixels are
  // compared rather than bytes, so stride and padding don't count.
  if (a.width != b.width || a.height != b.height)
    return 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      if (a.Black(x, y) != b.Black(x, y))
        return y;
  return -1;
}

void WritePbm(const std::string &path, const Page &page) {
  std::string head = "P4\n" + std::to_string(page.width) + " " + std::to_string(page.height) + "\n";
  std::vector<uint8_t> bytes(head.begin(), head.end());
  // P4 wants packed rows, first pixel in the high bit and 1 for black. A page with stride 0 has
  // that layout, so its bits go out unchanged.
  bytes.insert(bytes.end(), page.bits.begin(), page.bits.end());
  WriteFile(path, bytes);
}

Page ReadPbm(const std::string &path) {
  const std::vector<uint8_t> b = ReadFile(path);
  size_t i = 0;
  auto token = [&]() {
    for (;;) {
      while (i < b.size() && isspace(b[i]))
        ++i;
      if (i < b.size() && b[i] == '#') {
        while (i < b.size() && b[i] != '\n')
          ++i;
        continue;
      }
      break;
    }
    std::string t;
    while (i < b.size() && !isspace(b[i]))
      t += char(b[i++]);
    return t;
  };
  if (token() != "P4")
    throw std::runtime_error(path + ": not a raw PBM");
  Page p;
  p.width = std::stoi(token());
  p.height = std::stoi(token());
  // Exactly one byte is skipped, since the pixel data may itself start with a byte that looks like
  // white space, such as 0x20.
  ++i; // the single white space after the height
  const size_t n = size_t(p.Stride()) * p.height;
  if (b.size() < i + n)
    throw std::runtime_error(path + ": short PBM");
  p.bits.assign(b.begin() + long(i), b.begin() + long(i + n));
  return p;
}

} // namespace pages

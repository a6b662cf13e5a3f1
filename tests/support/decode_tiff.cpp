/*
 * Makes packed black and white pages for decoder tests and reads them from P4 files. The
 * generators start from BlankPage and add black through Set, which can turn a pixel black but not
 * white again. Random choices take mt19937 output directly with a remainder, so a seed gives the
 * same page with any standard library.
 */
#include "decode_tiff.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include <unistd.h>

namespace decode_support {

Bilevel BlankPage(uint32_t width, uint32_t height) {
  Bilevel b;
  b.width = width;
  b.height = height;
  b.bits.assign(b.stride() * height, 0);
  return b;
}

namespace {

// Clips at the right and bottom edges, so callers may draw shapes that run off the page.
void FillRect(Bilevel &b, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
  for (uint32_t y = y0; y < y0 + h && y < b.height; ++y)
    for (uint32_t x = x0; x < x0 + w && x < b.width; ++x)
      b.Set(x, y);
}

// One glyph: a few strokes inside a cell, like a letter of a scanned page.
void Glyph(Bilevel &b, uint32_t x0, uint32_t y0, uint32_t cw, uint32_t ch, std::mt19937 &rng) {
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
    // The offset grows from 0 to just under cw - stroke: in an 8 by 8 cell with stroke 1 the last
    // row starts at 7 * 7 / 8 = 6.
    for (uint32_t i = 0; i < ch; ++i)
      FillRect(b, x0 + i * (cw - stroke) / ch, y0 + i, stroke, 1);
    break;
  case 3: // round-ish: a filled disc with a hole
    for (uint32_t y = 0; y < ch * 2 / 3; ++y)
      for (uint32_t x = 0; x < cw - 1; ++x) {
        // Doubling x and tripling y puts the centre at half the cell's width and a third of its
        // height without fractions. The values go negative, hence the signed types. For a 16 by 16
        // cell R is 15 and the hole's radius 11, so squares from 121 to 225 are black.
        const int dx = int(2 * x) - int(cw - 1), dy = int(3 * y) - int(ch);
        const int r2 = dx * dx + dy * dy, R = int(cw - 1);
        // Set does not clip as FillRect does, so the cell has to lie inside the page.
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

Bilevel DocumentPage(uint32_t width, uint32_t height, uint32_t seed) {
  Bilevel b = BlankPage(width, height);
  std::mt19937 rng(seed);
  // A width of 1728 gives cells of 17 pixels and a margin of 144.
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
      // The right side starts where the horizontal lines end, so it needs two more rows to close
      // the lower corner.
      FillRect(b, width - margin, y, 2, h + 2);
      FillRect(b, margin + unit, y + unit, (width - 2 * margin) / 3, unit);
      y += h + unit;
      continue;
    }
    uint32_t x = margin;
    // Leaving 0 to 19 cells free makes the right edge ragged: at width 1728 lines end between 1261
    // and 1584.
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

Bilevel DitheredRamp(uint32_t width, uint32_t height) {
  Bilevel b = BlankPage(width, height);
  // Pixel x keeps its error at index x + 1. The spare entry at each end takes what spills over the
  // edges, so the loop needs no edge tests.
  std::vector<float> err(size_t(width) + 2, 0.f), next(size_t(width) + 2, 0.f);
  for (uint32_t y = 0; y < height; ++y) {
    std::fill(next.begin(), next.end(), 0.f);
    for (uint32_t x = 0; x < width; ++x) {
      const float v = float(x) / float(width - 1) + err[x + 1];
      const bool black = v < 0.5f;
      if (black)
        b.Set(x, y);
      // The error is the wanted grey minus the one drawn. A value of 0.4 drawn black leaves 0.4,
      // of which 7/16 or 0.175 lifts the next pixel towards white.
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

Bilevel ReadPbm(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic;
  if (magic != "P4")
    throw std::runtime_error("PBM: not P4: " + path);
  // Skips comment lines before a number. If no number follows, the stream stays failed and the
  // final check throws.
  auto number = [&]() {
    for (;;) {
      in >> std::ws;
      if (in.peek() == '#') {
        std::string skip;
        std::getline(in, skip);
      } else {
        uint32_t v = 0;
        in >> v;
        return v;
      }
    }
  };
  Bilevel b;
  b.width = number();
  b.height = number();
  // Takes the single separator after the height; skipping all white space could eat pixel bytes.
  in.get();
  b.bits.resize(b.stride() * b.height);
  in.read(reinterpret_cast<char *>(b.bits.data()), std::streamsize(b.bits.size()));
  if (!in)
    throw std::runtime_error("PBM: short " + path);
  return b;
}

} // namespace decode_support

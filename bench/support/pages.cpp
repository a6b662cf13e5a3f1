/*
 * Draws black-and-white test pages in memory and hands them back in packed form. MakePages goes
 * through a fixed list of generators; each one draws on its own Canvas, one byte per pixel, and
 * Pack turns the result into rows of bits. Pages with text lay it out in inches through a
 * Typesetter, which renders stroke glyphs at the canvas resolution, and take their wording from
 * Words. Random content comes from generators with constant seeds, so the order and number of
 * draws is part of what a page looks like. The memo differs in that its pixels are read from a
 * file.
 */
#include "support/pages.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <tuple>

namespace qfx_bench {
namespace {

constexpr double kPi = 3.14159265358979323846;

// One byte per pixel while drawing; packed at the end.
struct Canvas {
  int32_t w = 0, h = 0;
  double xDpi = 0, yDpi = 0;
  std::vector<uint8_t> px;

  // Zero is white, so a new canvas is a blank page. Both factors are widened before multiplying;
  // the largest format takes 5100 x 6600 = 33,660,000 bytes.
  Canvas(int32_t width, int32_t height, double xd, double yd)
      : w(width), h(height), xDpi(xd), yDpi(yd), px(size_t(width) * size_t(height), 0) {}

  // X and Y round to the nearest pixel and scale separately, because fax pixels are not square:
  // one inch is 204 columns but 98 rows in the coarse fax format.
  int32_t X(double inches) const { return int32_t(std::lround(inches * xDpi)); }
  int32_t Y(double inches) const { return int32_t(std::lround(inches * yDpi)); }
  // Points off the page are dropped silently. Callers rely on this when a glyph crosses an edge or
  // when the canvas holds just the top rows of a layout.
  void Set(int32_t x, int32_t y) {
    if (x >= 0 && x < w && y >= 0 && y < h)
      px[size_t(y) * size_t(w) + size_t(x)] = 1;
  }
  // Covers x0 up to but not including x1, and likewise for y. The rectangle is clipped to the page
  // first, and one with no width or height left draws nothing.
  void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, w), y1 = std::min(y1, h);
    for (int32_t y = y0; y < y1; ++y)
      std::fill_n(px.begin() + long(size_t(y) * size_t(w) + size_t(x0)), std::max(0, x1 - x0), 1);
  }
  // A rule or outline whose thickness is given in inches, the same on paper
  // at every resolution (at least one pixel).
  void HRule(double x0, double x1, double y, double t) {
    // The floor of one pixel keeps thin rules visible: 0.008 inch is 0.78 rows at 98 dpi and
    // rounds to 1, is 2 rows at 300 dpi and 5 at 600, while anything under half a row would
    // otherwise vanish.
    Fill(X(x0), Y(y), X(x1), Y(y) + std::max(1, Y(t)));
  }
  void VRule(double x, double y0, double y1, double t) {
    Fill(X(x), Y(y0), X(x) + std::max(1, X(t)), Y(y1));
  }
  // HRule and VRule grow down and to the right from their position, so the bottom and right sides
  // start t inside the box to keep the outline within it.
  void Frame(double x0, double y0, double x1, double y1, double t) {
    HRule(x0, x1, y0, t);
    HRule(x0, x1, y1 - t, t);
    VRule(x0, y0, y1, t);
    VRule(x1 - t, y0, y1, t);
  }
  // A thick line between two points given in inches.
  void Line(double x0, double y0, double x1, double y1, double t) {
    // The length is measured in pixels and sampled twice per pixel, so neighbouring stamps touch
    // and leave no gaps. At least one step is taken, which keeps the division by steps valid for a
    // line of no length.
    const double len = std::hypot((x1 - x0) * xDpi, (y1 - y0) * yDpi);
    const int steps = std::max(1, int(len * 2));
    // Each stamp is 2 * hw + 1 by 2 * hh + 1 pixels. With t = 0.012 at 204 x 98 dpi, X(t) is 2 and
    // Y(t) is 1, giving hw = 1 and hh = 0: three columns by one row.
    const int32_t hw = std::max(0, X(t) / 2), hh = std::max(0, Y(t) / 2);
    for (int i = 0; i <= steps; ++i) {
      const double f = double(i) / steps;
      const int32_t cx = X(x0 + (x1 - x0) * f), cy = Y(y0 + (y1 - y0) * f);
      Fill(cx - hw, cy - hh, cx + hw + 1, cy + hh + 1);
    }
  }
  // The distance is taken in inches from each pixel's centre, so the ring is round on paper even
  // where the two resolutions differ. The band lies inside r, from r - t to r.
  void Ring(double cx, double cy, double r, double t) {
    const int32_t x0 = X(cx - r - t), x1 = X(cx + r + t), y0 = Y(cy - r - t), y1 = Y(cy + r + t);
    for (int32_t y = y0; y <= y1; ++y)
      for (int32_t x = x0; x <= x1; ++x) {
        const double d = std::hypot((x + 0.5) / xDpi - cx, (y + 0.5) / yDpi - cy);
        if (d <= r && d >= r - t)
          Set(x, y);
      }
  }

  // Produces the same picture twice: bits has rows padded to a multiple of four bytes, tight has
  // rows padded just to a whole byte. The canvas itself is left unchanged.
  Page Pack(std::string group, std::string name, bool document) const {
    Page p;
    p.group = std::move(group);
    p.name = std::move(name);
    p.document = document;
    p.width = w;
    p.height = h;
    p.xDpi = int32_t(std::lround(xDpi));
    p.yDpi = int32_t(std::lround(yDpi));
    // For a width of 2550 this gives (2581 >> 3) = 322, cut down to 320 bytes, while rowBytes is
    // 319. At 1728 both are 216, so a mix-up of the two would not show on fax pages.
    p.stride = ((size_t(w) + 31) >> 3) & ~size_t(3);
    p.rowBytes = (size_t(w) + 7) / 8;
    p.bits.assign(p.stride * size_t(h), 0);
    p.tight.assign(p.rowBytes * size_t(h), 0);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t *row = &px[size_t(y) * size_t(w)];
      uint8_t *a = &p.bits[size_t(y) * p.stride], *b = &p.tight[size_t(y) * p.rowBytes];
      for (int32_t x = 0; x < w; ++x)
        if (row[x]) {
          // The leftmost pixel goes into the highest bit and a set bit is black: x = 10 sets 0x20
          // in byte 1. This works by OR alone, so both buffers must start out zeroed.
          a[x >> 3] |= uint8_t(0x80 >> (x & 7));
          b[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
    }
    return p;
  }
};

// ---- a small stroked typeface ------------------------------------------------------
// Glyphs are drawn in units where the x-height is 5, capitals and ascenders 7
// and descenders reach -2.2; a 10-unit em.  A stroke is a segment or an arc of
// an ellipse (angles in degrees, counter-clockwise, y up).
struct Stroke {
  // Selects how a to f are read, and with it which distance function Render calls.
  bool arc;
  double a, b, c, d, e, f; // segment x0 y0 x1 y1; arc cx cy rx ry from to
};
struct Glyph {
  char ch;
  double advance;
  std::vector<Stroke> strokes;
};

Stroke L(double x0, double y0, double x1, double y1) { return {false, x0, y0, x1, y1, 0, 0}; }
// Needs from <= to, as ArcDistance takes their difference as the sweep. A span of 360 closes the
// ellipse, and negative angles are fine, as in -90 to 90 for a right-hand bowl.
Stroke A(double cx, double cy, double rx, double ry, double from, double to) {
  return {true, cx, cy, rx, ry, from, to};
}
// Only an outline is described, yet it renders solid: the thinnest pen reaches 0.475 units to each
// side, more than the 0.35 radius.
Stroke Dot(double x, double y) { return A(x, y, 0.35, 0.35, 0, 360); }

const std::vector<Glyph> &Typeface() {
  static const std::vector<Glyph> glyphs = {
      {'a', 5.3, {A(2.3, 2.5, 1.9, 2.5, 0, 360), L(4.2, 0, 4.2, 5)}},
      {'b', 5.3, {L(0.5, 0, 0.5, 7), A(2.6, 2.5, 2.0, 2.5, 0, 360)}},
      {'c', 4.8, {A(2.4, 2.5, 2.0, 2.5, 45, 315)}},
      {'d', 5.3, {A(2.3, 2.5, 1.9, 2.5, 0, 360), L(4.2, 0, 4.2, 7)}},
      {'e', 5.0, {A(2.4, 2.5, 2.0, 2.5, 0, 320), L(0.4, 2.5, 4.4, 2.5)}},
      {'f', 3.2, {L(1.3, 0, 1.3, 6), A(2.5, 6, 1.2, 1, 20, 180), L(0, 5, 2.8, 5)}},
      {'g',
       5.3,
       {A(2.3, 2.5, 1.9, 2.5, 0, 360), L(4.2, -1, 4.2, 5), A(2.3, -1, 1.9, 1.2, 180, 360)}},
      {'h', 5.0, {L(0.5, 0, 0.5, 7), A(2.3, 3, 1.8, 2, 0, 180), L(4.1, 0, 4.1, 3)}},
      {'i', 1.8, {L(0.6, 0, 0.6, 5), Dot(0.6, 6.5)}},
      {'j', 2.4, {L(1.5, -1, 1.5, 5), A(0.5, -1, 1, 1.2, 180, 360), Dot(1.5, 6.5)}},
      {'k', 4.6, {L(0.5, 0, 0.5, 7), L(0.5, 1.8, 4, 5), L(1.8, 3, 4.2, 0)}},
      {'l', 1.8, {L(0.6, 0, 0.6, 7)}},
      {'m',
       7.6,
       {L(0.5, 0, 0.5, 5), A(2, 3, 1.5, 2, 0, 180), L(3.5, 0, 3.5, 3), A(5, 3, 1.5, 2, 0, 180),
        L(6.5, 0, 6.5, 3)}},
      {'n', 5.0, {L(0.5, 0, 0.5, 5), A(2.3, 3, 1.8, 2, 0, 180), L(4.1, 0, 4.1, 3)}},
      {'o', 5.2, {A(2.5, 2.5, 2.1, 2.5, 0, 360)}},
      {'p', 5.3, {L(0.5, -2.2, 0.5, 5), A(2.6, 2.5, 2.0, 2.5, 0, 360)}},
      {'q', 5.3, {A(2.3, 2.5, 1.9, 2.5, 0, 360), L(4.2, -2.2, 4.2, 5)}},
      {'r', 3.6, {L(0.5, 0, 0.5, 5), A(2.5, 3, 2, 2, 50, 180)}},
      {'s', 4.4, {A(2.1, 3.75, 1.7, 1.25, 20, 270), A(2.1, 1.25, 1.7, 1.25, -90, 160)}},
      {'t', 3.2, {L(1.3, 0.4, 1.3, 6.3), L(0, 5, 3, 5), A(2.2, 0.9, 0.9, 0.9, 200, 330)}},
      {'u', 5.0, {L(0.5, 2, 0.5, 5), A(2.3, 2, 1.8, 2, 180, 360), L(4.1, 0, 4.1, 5)}},
      {'v', 4.8, {L(0, 5, 2.2, 0), L(2.2, 0, 4.4, 5)}},
      {'w', 6.8, {L(0, 5, 1.6, 0), L(1.6, 0, 3.2, 5), L(3.2, 5, 4.8, 0), L(4.8, 0, 6.4, 5)}},
      {'x', 4.6, {L(0.2, 5, 4.2, 0), L(0.2, 0, 4.2, 5)}},
      {'y', 4.8, {L(0, 5, 2.2, 0), L(4.4, 5, 1.2, -2.2)}},
      {'z', 4.6, {L(0.2, 5, 4.2, 5), L(4.2, 5, 0.2, 0), L(0.2, 0, 4.2, 0)}},
      {'A', 6.0, {L(0, 0, 2.8, 7), L(2.8, 7, 5.6, 0), L(1.2, 2.4, 4.4, 2.4)}},
      {'C', 6.2, {A(3.1, 3.5, 2.7, 3.5, 45, 315)}},
      {'D',
       6.2,
       {L(0.5, 0, 0.5, 7), L(0.5, 7, 2.5, 7), L(0.5, 0, 2.5, 0), A(2.5, 3.5, 3.1, 3.5, -90, 90)}},
      {'E', 5.0, {L(0.5, 0, 0.5, 7), L(0.5, 7, 4.5, 7), L(0.5, 3.6, 4, 3.6), L(0.5, 0, 4.5, 0)}},
      {'H', 6.0, {L(0.5, 0, 0.5, 7), L(5, 0, 5, 7), L(0.5, 3.6, 5, 3.6)}},
      {'I', 1.8, {L(0.6, 0, 0.6, 7)}},
      {'L', 4.8, {L(0.5, 0, 0.5, 7), L(0.5, 0, 4.5, 0)}},
      {'M', 7.2, {L(0.5, 0, 0.5, 7), L(0.5, 7, 3.4, 0), L(3.4, 0, 6.3, 7), L(6.3, 7, 6.3, 0)}},
      {'N', 6.0, {L(0.5, 0, 0.5, 7), L(0.5, 7, 5, 0), L(5, 0, 5, 7)}},
      {'O', 6.8, {A(3.2, 3.5, 2.8, 3.5, 0, 360)}},
      {'P',
       5.4,
       {L(0.5, 0, 0.5, 7), L(0.5, 7, 3, 7), L(0.5, 3.4, 3, 3.4), A(3, 5.2, 1.9, 1.8, -90, 90)}},
      {'R',
       5.8,
       {L(0.5, 0, 0.5, 7), L(0.5, 7, 3, 7), L(0.5, 3.4, 3, 3.4), A(3, 5.2, 1.9, 1.8, -90, 90),
        L(2.6, 3.4, 5.2, 0)}},
      {'S', 5.4, {A(2.6, 5.25, 2.2, 1.75, 20, 270), A(2.6, 1.75, 2.2, 1.75, -90, 160)}},
      {'T', 5.6, {L(0, 7, 5.2, 7), L(2.6, 0, 2.6, 7)}},
      {'0', 5.0, {A(2.5, 3.5, 2, 3.5, 0, 360)}},
      {'1', 5.0, {L(2.6, 0, 2.6, 7), L(2.6, 7, 1, 5.6), L(1, 0, 4.2, 0)}},
      {'2', 5.0, {A(2.5, 5, 2, 2, -40, 170), L(4, 3.7, 0.5, 0), L(0.5, 0, 4.5, 0)}},
      {'4', 5.0, {L(3.5, 0, 3.5, 7), L(3.5, 7, 0.3, 2), L(0.3, 2, 4.7, 2)}},
      {'7', 5.0, {L(0.5, 7, 4.5, 7), L(4.5, 7, 1.8, 0)}},
      {'.', 2.0, {Dot(0.9, 0.35)}},
      {',', 2.0, {Dot(0.9, 0.35), L(1.2, 0.3, 0.6, -1.2)}},
      {'-', 3.6, {L(0.5, 2.6, 3.1, 2.6)}},
      {'(', 2.8, {A(2.6, 2.4, 1.8, 4.5, 110, 250)}},
      {')', 2.8, {A(0.2, 2.4, 1.8, 4.5, -70, 70)}},
  };
  return glyphs;
}

// A glyph rendered at one size: rows of pixels from the top of the em box.
struct Bitmap {
  int32_t w = 0, h = 0, ascent = 0; // ascent: rows above the baseline
  std::vector<uint8_t> px;
};

// Estimates how far (u, v) lies from the arc by finding the ellipse angle that points towards it
// and measuring to the curve there. This is exact for circles and an approximation for other
// ellipses, close enough for deciding pen coverage.
double ArcDistance(const Stroke &s, double u, double v) {
  const double cx = s.a, cy = s.b, rx = s.c, ry = s.d;
  double t = std::atan2((v - cy) / ry, (u - cx) / rx) * 180 / kPi;
  // atan2 answers in -180 to 180, so the angle is first moved to within one turn after the start.
  // For the arc 45 to 315 of 'c', -90 becomes 270 and is on the arc, while 10 becomes 370, past
  // the end, and falls in the opening.
  if (s.f - s.e < 360) {
    while (t < s.e)
      t += 360;
    while (t > s.e + 360)
      t -= 360;
  }
  auto at = [&](double deg) {
    const double r = deg * kPi / 180;
    return std::hypot(u - (cx + rx * std::cos(r)), v - (cy + ry * std::sin(r)));
  };
  if (s.f - s.e >= 360 || t <= s.f)
    return at(t);
  // In the opening the nearer end point counts, which gives open arcs rounded ends.
  return std::min(at(s.e), at(s.f));
}

double SegmentDistance(const Stroke &s, double u, double v) {
  const double dx = s.c - s.a, dy = s.d - s.b, l2 = dx * dx + dy * dy;
  // f is the position of the closest point along the segment, 0 at the start and 1 at the end.
  // Clamping it rounds the stroke ends, and a segment of no length is treated as a point instead
  // of dividing by zero.
  double f = l2 > 0 ? ((u - s.a) * dx + (v - s.b) * dy) / l2 : 0;
  f = std::clamp(f, 0.0, 1.0);
  return std::hypot(u - (s.a + f * dx), v - (s.b + f * dy));
}

// Points per inch of type; a 10-unit em is one point size.
Bitmap Render(const Glyph &g, double pxPerUnitX, double pxPerUnitY, double weight) {
  Bitmap b;
  b.w = std::max<int32_t>(1, int32_t(std::lround(g.advance * pxPerUnitX)));
  // The cell leaves room above capitals and below descenders. At 10 points and 300 dpi a unit is
  // 4.17 pixels, so ascent is 32 rows, 11 more lie below the baseline, and the cell is 43 rows
  // high.
  b.ascent = int32_t(std::ceil(7.6 * pxPerUnitY));
  b.h = b.ascent + int32_t(std::ceil(2.6 * pxPerUnitY));
  b.px.assign(size_t(b.w) * size_t(b.h), 0);
  const double half = weight / 2;
  for (int32_t y = 0; y < b.h; ++y)
    for (int32_t x = 0; x < b.w; ++x) {
      // Maps the pixel's centre back into glyph units and flips the vertical axis, since rows run
      // down and v runs up. Row ascent - 1 is the last one above the baseline, with v half a pixel
      // over zero.
      const double u = (x + 0.5) / pxPerUnitX, v = (b.ascent - y - 0.5) / pxPerUnitY;
      // A pixel is black if any stroke comes within half the pen width; one hit is enough, so the
      // search stops there.
      for (const Stroke &s : g.strokes)
        if ((s.arc ? ArcDistance(s, u, v) : SegmentDistance(s, u, v)) <= half) {
          b.px[size_t(y) * size_t(b.w) + size_t(x)] = 1;
          break;
        }
    }
  return b;
}

class Typesetter {
public:
  // The canvas is held by reference and must outlive the typesetter. Cached glyphs depend on its
  // resolution, which is not part of the cache key, so xDpi and yDpi must not change while the
  // typesetter is in use.
  explicit Typesetter(Canvas &c) : c_(c) {}

  // Sets `text` with its baseline at (x, y) inches; returns the x after it.
  double Set(double x, double y, const std::string &text, double points, bool bold, bool mono) {
    const double unitIn = points / 72.0 / 10.0; // inches per glyph unit
    for (char ch : text) {
      if (ch == ' ') {
        x += (mono ? 5.4 : 2.6) * unitIn;
        continue;
      }
      const Glyph &g = Find(ch);
      const Bitmap &b = Get(g, points, bold, mono);
      // The pen position stays in inches and is rounded afresh for each glyph, so rounding errors
      // do not add up along a line. In the fixed pitch a glyph is centred in a 5.4-unit cell; 'm',
      // 7.6 wide, gets a negative offset and starts 1.1 units to the left.
      const int32_t x0 = c_.X(x) + (mono ? c_.X((5.4 - g.advance) / 2 * unitIn) : 0);
      const int32_t y0 = c_.Y(y) - b.ascent;
      for (int32_t r = 0; r < b.h; ++r)
        for (int32_t k = 0; k < b.w; ++k)
          if (b.px[size_t(r) * size_t(b.w) + size_t(k)])
            c_.Set(x0 + k, y0 + r);
      x += ((mono ? 5.4 : g.advance) + (bold ? 0.6 : 0.4)) * unitIn;
    }
    return x;
  }
  // Must add up the same advances as Set, because Words::Line breaks lines by this figure. It
  // works in inches without rounding to pixels, so a text breaks at the same words at every
  // resolution.
  double Width(const std::string &text, double points, bool bold, bool mono) {
    double w = 0;
    const double unitIn = points / 72.0 / 10.0;
    for (char ch : text)
      w += (ch == ' ' ? (mono ? 5.4 : 2.6) : (mono ? 5.4 : Find(ch).advance) + (bold ? 0.6 : 0.4)) *
           unitIn;
    return w;
  }

private:
  // A character without a glyph gets another one's shape, chosen by its code modulo the table
  // size. With the present 50 entries '3' (code 51) is drawn as 'b', the entry at index 1. Every
  // character thus leaves ink and has a width.
  const Glyph &Find(char ch) {
    const auto &t = Typeface();
    for (const Glyph &g : t)
      if (g.ch == ch)
        return g;
    return t[size_t(uint8_t(ch)) % t.size()];
  }
  const Bitmap &Get(const Glyph &g, double points, bool bold, bool mono) {
    const auto key = std::make_tuple(g.ch, points, bold, mono);
    auto it = cache_.find(key);
    if (it == cache_.end()) {
      const double unitIn = points / 72.0 / 10.0;
      // Strokes at least about one pixel wide in each direction.
      const double minUnits = std::max(1.0 / (c_.xDpi * unitIn), 1.0 / (c_.yDpi * unitIn));
      const double weight = std::max(bold ? 1.6 : 0.95, minUnits);
      it = cache_.emplace(key, Render(g, c_.xDpi * unitIn, c_.yDpi * unitIn, weight)).first;
    }
    return it->second;
  }

  Canvas &c_;
  std::map<std::tuple<char, double, bool, bool>, Bitmap> cache_;
};

// Words of made-up text, with roughly English letter frequencies.
class Words {
public:
  explicit Words(uint32_t seed) : rng_(seed) {}
  std::string Word() {
    // A letter's frequency is the number of times it appears here. The draw below uses sizeof less
    // one to leave out the terminating zero.
    static const char kLetters[] =
        "eeeeeeettttttaaaaaoooooiiiiinnnnnsssssshhhhrrrrrdddllluuucccmmwwffggyyppbbvkjxqz";
    // Gives 1 to 9 letters. Adding three small draws favours middling lengths, 5 on average, over
    // very short and very long words.
    const int n = 1 + int(rng_() % 3) + int(rng_() % 4) + int(rng_() % 4);
    std::string w;
    for (int i = 0; i < n; ++i)
      w += kLetters[rng_() % (sizeof kLetters - 1)];
    // One draw decides between a capital, a comma, a full stop and, in 37 cases of 40, nothing
    // extra. A letter with no capital in the typeface stays small.
    const uint32_t r = rng_() % 40;
    if (r == 0 && Upper(w[0]))
      w[0] = Upper(w[0]);
    if (r == 1)
      w += ',';
    if (r == 2)
      w += '.';
    return w;
  }
  // One line of words no wider than `width` inches.
  std::string Line(Typesetter &t, double width, double points, bool mono) {
    std::string line;
    for (;;) {
      const std::string w = Word();
      // A first word is returned even when it is wider than the line, so the loop ends and the
      // result is not empty. Otherwise the word that overflows is thrown away, not carried to the
      // next line, though its draws have been used up.
      const std::string next = line.empty() ? w : line + " " + w;
      if (t.Width(next, points, false, mono) > width)
        return line.empty() ? w : line;
      line = next;
    }
  }
  // Draws from the same sequence as Word, so adding or removing a call changes all the words that
  // follow.
  uint32_t Next() { return rng_(); }

private:
  // The list has to match the capitals in Typeface. Zero means there is none for this letter.
  static char Upper(char c) {
    for (char u : std::string("ACDEHILMNOPRST"))
      if (u - 'A' + 'a' == c)
        return u;
    return 0;
  }
  std::mt19937 rng_;
};

// Sets a paragraph of `lines` lines from y (baseline of the first); returns
// the baseline after it.
double Paragraph(Typesetter &t, Words &words, double x0, double x1, double y, int lines,
                 double points, bool mono) {
  // The baseline distance is 1.25 times the type size, 0.174 inch at 10 points. The last line is
  // filled to 60 percent, as a paragraph's end would be, and a further 0.6 of a line separates
  // paragraphs.
  const double lead = points / 72.0 * 1.25;
  for (int i = 0; i < lines; ++i, y += lead) {
    std::string line = words.Line(t, (x1 - x0) * (i + 1 == lines ? 0.6 : 1.0), points, mono);
    t.Set(x0, y, line, points, false, mono);
  }
  return y + lead * 0.6;
}

// ---- the pages ---------------------------------------------------------------------

struct Format {
  const char *group;
  int32_t width, height;
  double xDpi, yDpi;
};
// All three formats describe roughly the same sheet, 8.5 by 11 inches (1728 / 204 = 8.47, 1100 /
// 98 = 11.2), so one layout in inches serves them all.
const Format kFax{"fax", 1728, 1100, 204, 98};
const Format k300{"300dpi", 2550, 3300, 300, 300};
const Format k600{"600dpi", 5100, 6600, 600, 600};

// A business letter: letterhead, address, paragraphs, a signature.
Page Letter(const Format &f, uint32_t seed, int32_t rows) {
  // A smaller row count crops the page and does not scale it: the layout is still computed in full
  // and the canvas drops what falls below its last row.
  Canvas c(f.width, std::min(f.height, rows), f.xDpi, f.yDpi);
  Typesetter t(c);
  Words words(seed);
  t.Set(1.0, 1.0, "Mentor Nord Tessa Lind", 18, true, false);
  c.HRule(1.0, 7.5, 1.15, 0.02);
  double y = 1.6;
  for (int i = 0; i < 4; ++i, y += 0.19)
    t.Set(1.0, y, words.Line(t, 2.2, 11, false), 11, false, false);
  t.Set(5.6, 1.6, "12 October 2014", 11, false, false);
  y += 0.3;
  for (int p = 0; p < 6; ++p)
    y = Paragraph(t, words, 1.0, 7.5, y, 4 + int(words.Next() % 4), 11, false);
  // The curve is drawn as short chords of 0.005 inch, each ending where the next begins, so it
  // stays unbroken at 600 dpi.
  for (double x = 1.0; x < 2.6; x += 0.005) // a signature stroke
    c.Line(x, y + 0.25 + 0.12 * std::sin(x * 17) * std::cos(x * 5), x + 0.005,
           y + 0.25 + 0.12 * std::sin((x + 0.005) * 17) * std::cos((x + 0.005) * 5), 0.012);
  t.Set(1.0, y + 0.6, "Tessa Lind", 11, false, false);
  t.Set(1.0, 10.6, words.Line(t, 6.0, 8, false), 8, false, false);
  return c.Pack(f.group, "letter", true);
}

// A report page: title, headings, text, a line plot, a bar chart, a diagram
// of circles and arrows, a ruled table.
Page Report(const Format &f, uint32_t seed, int32_t rows) {
  Canvas c(f.width, std::min(f.height, rows), f.xDpi, f.yDpi);
  Typesetter t(c);
  Words words(seed);
  t.Set(1.0, 1.1, "Annual Report 2014", 26, true, false);
  t.Set(1.0, 1.5, words.Line(t, 5.0, 14, false), 14, true, false);
  double y = Paragraph(t, words, 1.0, 7.5, 1.9, 5, 10, false);
  // Plot with axes, ticks and a curve.
  const double px0 = 1.2, py0 = y + 2.2, pw = 3.0, ph = 2.0;
  c.Line(px0, py0, px0 + pw, py0, 0.012);
  c.Line(px0, py0, px0, py0 - ph, 0.012);
  for (int i = 1; i <= 6; ++i)
    c.Line(px0 + pw * i / 6, py0, px0 + pw * i / 6, py0 + 0.06, 0.01);
  double lx = px0, ly = py0 - ph * 0.2;
  for (double x = 0; x <= pw; x += 0.01) {
    const double yy = py0 - ph * (0.5 + 0.35 * std::sin(x * 2.3) * std::exp(-x * 0.3));
    c.Line(lx, ly, px0 + x, yy, 0.016);
    lx = px0 + x, ly = yy;
  }
  // Bar chart.
  for (int i = 0; i < 7; ++i) {
    // Bars are between 0.4 and 1.9 inches high, which keeps them below the 2-inch top of the plot
    // beside them.
    const double bh = 0.4 + 1.5 * std::fabs(std::sin(i * 1.7 + 0.4));
    c.Fill(c.X(4.8 + i * 0.36), c.Y(py0 - bh), c.X(4.8 + i * 0.36 + 0.24), c.Y(py0));
  }
  c.HRule(4.7, 7.4, py0, 0.015);
  y = py0 + 0.45;
  t.Set(1.0, y, "Figure 1. " + words.Line(t, 4.5, 9, false), 9, false, false);
  y += 0.4;
  t.Set(1.0, y, "Results", 14, true, false);
  y = Paragraph(t, words, 1.0, 7.5, y + 0.3, 6, 10, false);
  // Diagram: rings joined by lines, a hatched box.
  for (int i = 0; i < 4; ++i) {
    c.Ring(1.6 + i * 1.6, y + 0.7, 0.42, 0.02);
    if (i)
      c.Line(1.6 + (i - 1) * 1.6 + 0.42, y + 0.7, 1.6 + i * 1.6 - 0.42, y + 0.7, 0.015);
    t.Set(1.6 + i * 1.6 - 0.18, y + 0.76, words.Word().substr(0, 3), 10, false, false);
  }
  c.Frame(6.6, y + 0.2, 7.5, y + 1.2, 0.02);
  // d picks one of the slanted lines and s moves along it, down and to the left; the test trims it
  // to the frame. The step of 0.004 inch is under one pixel on fax pages but 2.4 pixels at 600
  // dpi, where the hatching becomes separate dots.
  for (double d = 0; d < 2.0; d += 0.08)
    for (double s = 0; s < 1.0; s += 0.004) {
      const double xx = 6.6 + d - s, yy = y + 0.2 + s;
      if (xx > 6.6 && xx < 7.5 && yy < y + 1.2)
        c.Set(c.X(xx), c.Y(yy));
    }
  y += 1.6;
  // Table: ruled cells with short entries.
  const double tx0 = 1.0, tx1 = 7.5, row = 0.24;
  // Fills the space left down to about 10.3 inches: from y = 8.0, 2.3 / 0.24 gives 9, less one is
  // 8 rows. At least three are drawn even if the text above ran long.
  const int tableRows = std::max(3, int((10.3 - y) / row) - 1);
  for (int r = 0; r <= tableRows; ++r)
    c.HRule(tx0, tx1, y + r * row, r == 0 || r == 1 ? 0.02 : 0.008);
  for (int k = 0; k <= 4; ++k)
    c.VRule(tx0 + (tx1 - tx0) * k / 4, y, y + tableRows * row, 0.008);
  for (int r = 0; r < tableRows; ++r)
    for (int k = 0; k < 4; ++k)
      t.Set(tx0 + (tx1 - tx0) * k / 4 + 0.08, y + r * row + 0.17,
            k ? std::to_string(words.Next() % 9000 + 100) + "." + std::to_string(words.Next() % 10)
              : words.Word(),
            9, r == 0, false);
  return c.Pack(f.group, "report", true);
}

// Grey level 0 (white) .. 1 (black) of a made-up photograph over [0, 1]^2.
double Photo(double u, double v) {
  // The scene is a sky that darkens downwards, an ellipse in front of it, and rippled ground in
  // the lowest quarter. The ellipse ends at v = 0.72, above the ground's edge at 0.75; the
  // comparison multiplied into ripple makes it zero above that edge.
  const double sky = 0.15 + 0.35 * v;
  const double head = std::hypot((u - 0.62) / 0.22, (v - 0.42) / 0.3);
  const double shade = head < 1 ? 0.55 + 0.35 * (u - 0.62) / 0.22 * 0.5 + 0.1 * (1 - head) : sky;
  const double ripple = 0.08 * std::sin(u * 40 + std::sin(v * 9) * 3) * (v > 0.75);
  const double ground = v > 0.75 ? 0.7 - 0.4 * (v - 0.75) : 0;
  return std::clamp((v > 0.75 ? ground : shade) + ripple, 0.0, 1.0);
}

// A page with a halftoned picture (clustered dots, 85 lines per inch, 45
// degree screen) and a caption and text around it.
Page Halftone(const Format &f, uint32_t seed, int32_t rows) {
  Canvas c(f.width, std::min(f.height, rows), f.xDpi, f.yDpi);
  Typesetter t(c);
  Words words(seed);
  t.Set(1.0, 1.0, "Site Survey", 20, true, false);
  double y = Paragraph(t, words, 1.0, 7.5, 1.4, 4, 10, false);
  const double x0 = 1.0, y0 = y, w = 6.5, h = 4.6, lpi = 85;
  for (int32_t py = c.Y(y0); py < std::min(c.h, c.Y(y0 + h)); ++py)
    for (int32_t px = c.X(x0); px < c.X(x0 + w); ++px) {
      const double xi = (px + 0.5) / c.xDpi, yi = (py + 0.5) / c.yDpi;
      const double g = Photo((xi - x0) / w, (yi - y0) / h);
      // a and b run along the two diagonals. Dividing by the square root of 2 turns xi + yi into a
      // true distance, so cos(2 * a) repeats every 1/85 inch, about 7 pixels at 600 dpi.
      const double a = (xi + yi) * lpi * kPi / std::sqrt(2.0),
                   b = (xi - yi) * lpi * kPi / std::sqrt(2.0);
      // The threshold sweeps from 0 to 1 across each cell. Black starts at its low points and
      // spreads as g rises, so darker areas get larger dots.
      const double spot = 0.5 + 0.25 * (std::cos(2 * a) + std::cos(2 * b));
      if (g > spot)
        c.Set(px, py);
    }
  y = y0 + h + 0.3;
  t.Set(1.0, y, "Figure 2. " + words.Line(t, 5.0, 9, false), 9, false, false);
  Paragraph(t, words, 1.0, 7.5, y + 0.4, 14, 10, false);
  return c.Pack(f.group, "halftone", true);
}

// A manual page: a fixed-pitch face, bold section names, indented text.
Page Manual(const Format &f, uint32_t seed, int32_t rows) {
  Canvas c(f.width, std::min(f.height, rows), f.xDpi, f.yDpi);
  Typesetter t(c);
  Words words(seed);
  t.Set(0.8, 0.7, "LSTAT(1)", 10, false, true);
  t.Set(3.5, 0.7, "User Commands", 10, false, true);
  t.Set(6.8, 0.7, "LSTAT(1)", 10, false, true);
  const char *const sections[] = {"NAME",    "SYNOPSIS",    "DESCRIPTION",
                                  "OPTIONS", "EXIT STATUS", "SEE ALSO"};
  double y = 1.2;
  // Sections are added until the page is full, so their number depends on the text drawn. Index 3
  // is the options list, with five entries that each get a bold flag line; after the six named
  // sections the heading is "NOTES".
  for (int s = 0; y < 10.0; ++s) {
    t.Set(0.8, y, s < 6 ? sections[s] : "NOTES", 10, true, true);
    y += 0.2;
    const int paragraphs = s == 3 ? 5 : 1 + int(words.Next() % 2);
    // The height is tested before a paragraph starts, not within it, so one begun just above the
    // limit still runs to its end.
    for (int p = 0; p < paragraphs && y < 10.2; ++p) {
      if (s == 3) {
        t.Set(1.3, y, "-" + words.Word().substr(0, 1) + ", --" + words.Word(), 10, true, true);
        y += 0.2;
      }
      y = Paragraph(t, words, s == 3 ? 1.8 : 1.3, 7.6, y, 2 + int(words.Next() % 4), 10, true);
    }
    y += 0.05;
  }
  t.Set(0.8, 10.6, "lstat 2.1", 10, false, true);
  t.Set(6.8, 10.6, "May 2014", 10, false, true);
  return c.Pack(f.group, "manual", true);
}

// The bundled sample memo (a fax page of 1728 x 1100).
Page Memo(int32_t rows) {
  std::ifstream in(std::string(QFX_SOURCE_DIR) + "/samples/memo.pbm", std::ios::binary);
  std::string magic;
  int32_t w = 0, h = 0;
  in >> magic >> w >> h;
  // Skips the single whitespace byte between the header and the pixels; without it the picture
  // would be shifted by a byte. The header is read as plain fields, so a comment line in it makes
  // the read fail.
  in.get();
  const size_t rowBytes = (size_t(w) + 7) / 8;
  std::vector<uint8_t> raw(rowBytes * size_t(std::max(h, 0)));
  in.read(reinterpret_cast<char *>(raw.data()), std::streamsize(raw.size()));
  // A missing file, another format or a short read ends here. MakePages keeps only pages with a
  // positive width and so leaves the memo out, relying on a default Page having none.
  if (magic != "P4" || !in || w <= 0 || h <= 0)
    return {};
  Canvas c(w, std::min(h, rows), kFax.xDpi, kFax.yDpi);
  for (int32_t y = 0; y < c.h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if ((raw[size_t(y) * rowBytes + size_t(x >> 3)] >> (7 - (x & 7))) & 1)
        c.Set(x, y);
  return c.Pack("fax", "memo", true);
}

// The stress pages share one fine-resolution fax format.
constexpr int32_t kStressWidth = 1728, kStressHeight = 2200;

// Floyd-Steinberg error diffusion of the photograph over the whole page.
Page ErrorDiffused(int32_t rows) {
  Canvas c(kStressWidth, std::min(kStressHeight, rows), 204, 196);
  // Both rows have a spare cell at each end: pixel x lives at index x + 1, so its left and right
  // neighbours can be written without edge tests. Error that lands in the spare cells is lost.
  std::vector<double> err(size_t(c.w) + 2, 0), next(size_t(c.w) + 2, 0);
  for (int32_t y = 0; y < c.h; ++y) {
    std::fill(next.begin(), next.end(), 0);
    for (int32_t x = 0; x < c.w; ++x) {
      // The height divided by is that of the full page, not of the canvas, so a cropped page shows
      // the top of the same picture instead of a squashed one.
      const double v = Photo((x + 0.5) / c.w, (y + 0.5) / kStressHeight) + err[size_t(x) + 1];
      const bool black = v > 0.5;
      if (black)
        c.Set(x, y);
      // What the chosen pixel got wrong is passed on in sixteenths: 7 to the right, then 3, 5 and
      // 1 to the row below, adding up to the whole. For v = 0.6 the pixel is black, e is -0.4 and
      // the right neighbour gets -0.175.
      const double e = v - (black ? 1 : 0);
      err[size_t(x) + 2] += e * 7 / 16;
      next[size_t(x)] += e * 3 / 16;
      next[size_t(x) + 1] += e * 5 / 16;
      next[size_t(x) + 2] += e / 16;
    }
    // The row below becomes the current one. The old row is now in next and is cleared at the top
    // of the loop, before anything is added to it.
    std::swap(err, next);
  }
  return c.Pack("dither-ed", "photo", false);
}

// Ordered (8 x 8 Bayer) dither of the photograph.
Page OrderedDither(int32_t rows) {
  Canvas c(kStressWidth, std::min(kStressHeight, rows), 204, 196);
  auto bayer = [](int32_t x, int32_t y) {
    int32_t v = 0;
    for (int bit = 0; bit < 3; ++bit) {
      const int32_t a = (x >> bit) & 1, b = (y >> bit) & 1;
      v = (v << 2) | ((a ^ b) << 1) | b;
    }
    // Reverse the interleaved bit pairs: the lowest bits weigh most.
    int32_t r = 0;
    for (int i = 0; i < 3; ++i)
      r |= ((v >> (2 * i)) & 3) << (2 * (2 - i));
    // The 64 cells get 64 different thresholds, and the half step keeps them strictly between 0
    // and 1, so a grey of 0 sets no pixel and a grey of 1 sets them all.
    return (r + 0.5) / 64.0;
  };
  for (int32_t y = 0; y < c.h; ++y)
    for (int32_t x = 0; x < c.w; ++x)
      if (Photo((x + 0.5) / c.w, (y + 0.5) / kStressHeight) > bayer(x & 7, y & 7))
        c.Set(x, y);
  return c.Pack("dither-ord", "photo", false);
}

// Independent random pixels, half of them black.
Page Noise(int32_t rows) {
  Canvas c(kStressWidth, std::min(kStressHeight, rows), 204, 196);
  std::mt19937 rng(7);
  for (int32_t y = 0; y < c.h; ++y)
    for (int32_t x = 0; x < c.w; x += 32) {
      // One draw supplies 32 pixels, lowest bit leftmost, so a row of 1728 uses 54 draws. The test
      // on k would cut off surplus bits if the width were not a multiple of 32.
      const uint32_t r = rng();
      for (int32_t k = 0; k < 32 && x + k < c.w; ++k)
        if ((r >> k) & 1)
          c.Set(x + k, y);
    }
  return c.Pack("noise", "random", false);
}

// Dense lines of glyph-like blocks drawn from strokes at random: text with
// little white space and no repeated shapes.
Page SyntheticText(int32_t rows) {
  Canvas c(kStressWidth, std::min(kStressHeight, rows), 204, 196);
  std::mt19937 rng(1);
  // At 1728 columns this makes unit 19, margin 144 and stroke 2 pixels.
  const int32_t unit = c.w / 90, margin = c.w / 12, stroke = std::max(1, unit / 7);
  // Lines start at row 95 and follow every 28 rows, 19 of letter and 9 of gap. The bottom margin
  // is measured from the cropped height, so a page of 209 rows or fewer stays blank.
  for (int32_t line = unit * 5; line + 2 * unit < c.h - unit * 4; line += unit * 3 / 2) {
    int32_t x = margin;
    while (x + unit < c.w - margin) {
      const int32_t letters = 2 + int32_t(rng() % 9);
      for (int32_t i = 0; i < letters && x + unit < c.w - margin; ++i, x += unit) {
        // The low five bits each switch one stroke on or off: left stem, base, middle bar, lower
        // right stem and diagonal. One letter in 32 on average has none and leaves a hole.
        const uint32_t g = rng();
        if (g & 1)
          c.Fill(x + unit / 4, line, x + unit / 4 + stroke, line + unit);
        if (g & 2)
          c.Fill(x, line + unit - stroke, x + unit * 3 / 4, line + unit);
        if (g & 4)
          c.Fill(x, line + unit / 3, x + unit * 3 / 4, line + unit / 3 + stroke);
        if (g & 8)
          c.Fill(x + unit * 3 / 4 - stroke, line + unit / 3, x + unit * 3 / 4, line + unit);
        if (g & 16)
          for (int32_t d = 0; d < unit; ++d)
            c.Fill(x + d * 3 / 4, line + d, x + d * 3 / 4 + stroke, line + d + 1);
      }
      x += unit / 2 + int32_t(rng() % uint32_t(unit));
    }
  }
  return c.Pack("synth-text", "strokes", false);
}

Page White(int32_t rows) {
  return Canvas(kStressWidth, std::min(kStressHeight, rows), 204, 196)
      .Pack("white", "blank", false);
}

} // namespace

// rows limits the height of each page; zero or less asks for full height, which works because the
// generators take the smaller of their own height and this one. Pages come back in the order
// listed below.
std::vector<Page> MakePages(int32_t rows, const PageFilter &wanted) {
  if (rows <= 0)
    rows = INT32_MAX;
  std::vector<Page> pages;
  auto add = [&](const char *group, const char *name, auto make) {
    // The filter is asked before make runs, so an unwanted page costs no drawing. It sees the
    // names given here, which have to agree with those the generator passes to Pack.
    if (!wanted || wanted(group, name))
      if (Page p = make(); p.width > 0)
        pages.push_back(std::move(p));
  };
  add("fax", "memo", [&] { return Memo(rows); });
  // Each kind of page keeps its seed across the three formats, so the wording and line breaks are
  // the same and only the resolution differs.
  for (const Format *f : {&kFax, &k300, &k600}) {
    add(f->group, "letter", [&] { return Letter(*f, 11, rows); });
    add(f->group, "report", [&] { return Report(*f, 12, rows); });
    add(f->group, "halftone", [&] { return Halftone(*f, 13, rows); });
    add(f->group, "manual", [&] { return Manual(*f, 14, rows); });
  }
  add("dither-ed", "photo", [&] { return ErrorDiffused(rows); });
  add("dither-ord", "photo", [&] { return OrderedDither(rows); });
  add("noise", "random", [&] { return Noise(rows); });
  add("synth-text", "strokes", [&] { return SyntheticText(rows); });
  add("white", "blank", [&] { return White(rows); });
  return pages;
}

// Fills a 40-byte header, laid out like a Windows BITMAPINFOHEADER, for one bit per pixel. The
// negated height marks rows stored from the top down, the order Pack writes. Fields are copied in
// the machine's own byte order, and those not set stay zero.
std::vector<uint8_t> BufferHeader(int32_t width, int32_t rows) {
  std::vector<uint8_t> h(40, 0);
  h[0] = 40;
  const int32_t height = -rows;
  const uint16_t bits = 1;
  std::memcpy(&h[4], &width, 4);
  std::memcpy(&h[8], &height, 4);
  std::memcpy(&h[14], &bits, 2);
  return h;
}

} // namespace qfx_bench

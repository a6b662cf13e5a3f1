#!/usr/bin/env python3
"""Draws the bundled sample page: a fax-width memo of text-like glyph rows,
a framed table, a round seal and a diagonal rule, written as a P4 PBM.

    python3 samples/make_sample.py samples/memo.pbm

The drawing is deterministic (a fixed linear congruential generator), so the
committed file can be made again byte for byte."""
import sys

WIDTH, HEIGHT = 1728, 1100


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = bytearray(w * h)

    def rect(self, x0, y0, x1, y1):
        for y in range(max(0, y0), min(self.h, y1)):
            row = y * self.w
            for x in range(max(0, x0), min(self.w, x1)):
                self.px[row + x] = 1

    def dot(self, x, y):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y * self.w + x] = 1

    def pbm(self):
        out = bytearray(b"P4\n%d %d\n" % (self.w, self.h))
        for y in range(self.h):
            row = self.px[y * self.w:(y + 1) * self.w]
            for x in range(0, self.w, 8):
                b = 0
                for i in range(8):
                    b = b << 1 | (row[x + i] if x + i < self.w else 0)
                out.append(b)
        return bytes(out)


class Lcg:
    def __init__(self, seed):
        self.s = seed

    def next(self, n):
        self.s = (self.s * 1103515245 + 12345) & 0x7FFFFFFF
        return (self.s >> 8) % n


def glyph(c, rnd, x, y, size):
    """A letter-like shape: stems, bowls made of short bars, an occasional ascender."""
    w = size * 2 // 3 + rnd.next(size // 3 + 1)
    stroke = max(2, size // 7)
    kind = rnd.next(5)
    top = y - (size * 3 // 2 if kind == 0 else size)
    c.rect(x, top, x + stroke, y)                      # left stem
    if kind in (1, 2):
        c.rect(x + w - stroke, y - size, x + w, y)     # right stem
    if kind != 3:
        c.rect(x, y - size, x + w, y - size + stroke)  # top bar
    if kind in (2, 4):
        c.rect(x, y - stroke, x + w, y)                # bottom bar
    if kind == 3:
        c.rect(x, y - size // 2, x + w, y - size // 2 + stroke)
    return w


def text_line(c, rnd, x0, x1, y, size):
    x = x0
    while x < x1 - 4 * size:
        for _ in range(2 + rnd.next(7)):
            x += glyph(c, rnd, x, y, size) + max(2, size // 5)
            if x > x1 - size:
                break
        x += size  # word space


def main(path):
    c = Canvas(WIDTH, HEIGHT)
    rnd = Lcg(20261222)
    margin = 120
    # Letterhead: a heavy bar and a large title.
    c.rect(margin, 80, WIDTH - margin, 92)
    text_line(c, rnd, margin, WIDTH // 2, 160, 44)
    # Round seal at the top right.
    cx, cy, r = WIDTH - margin - 90, 170, 70
    for y in range(cy - r, cy + r + 1):
        for x in range(cx - r, cx + r + 1):
            d = (x - cx) ** 2 + (y - cy) ** 2
            if (r - 7) ** 2 <= d <= r * r:
                c.dot(x, y)
    # Body text.
    y = 280
    for para in range(3):
        for line in range(4 + rnd.next(3)):
            end = WIDTH - margin - (rnd.next(500) if line == 3 else 0)
            text_line(c, rnd, margin + (40 if line == 0 else 0), end, y, 18)
            y += 32
        y += 24
    # A framed table of three columns.
    top, left, right = y + 10, margin, WIDTH - margin
    rows = 4
    for i in range(rows + 1):
        c.rect(left, top + i * 40, right, top + i * 40 + 3)
    for x in (left, left + 500, left + 1000, right - 3):
        c.rect(x, top, x + 3, top + rows * 40 + 3)
    for i in range(rows):
        for col, x in enumerate((left, left + 500, left + 1000)):
            text_line(c, rnd, x + 16, x + 300 + 100 * col, top + i * 40 + 30, 16)
    # A slanted signature rule.
    y0 = top + rows * 40 + 80
    for i in range(600):
        for t in range(3):
            c.dot(WIDTH - margin - 600 + i, y0 + i // 12 + t)
    with open(path, "wb") as f:
        f.write(c.pbm())


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "memo.pbm")

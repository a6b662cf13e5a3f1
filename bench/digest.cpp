// bench_digest: one digest of everything the codec gives back, so that tuning
// can be checked to leave the coded bytes, results, warnings and decoded rows
// exactly as they were.  Run it before and after a change and compare the
// lines it prints.
//
// It codes drawn pages (white, black, noise, long runs, rows close to the row
// above, bits past the width set) at many widths in every format and output
// flag set, through fltSaveBuffer (with room and with too little room) and
// Q_SaveRawFax; then decodes what it coded, every seed of the fuzz corpora
// and mutated copies of both, through fltLoadBuffer and Q_LoadRawFax (whole
// and banded, with and without the transform) and the raw probe.
//
//   bench_digest [--quick]      (QFX_BENCH_SMOKE set: --quick)
#include "support/pages.h"

#include <qffaxu/qffaxu.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Digest {
  uint64_t h = 0xcbf29ce484222325ull;
  uint64_t items = 0;
  void Bytes(const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i) {
      h ^= b[i];
      h *= 0x100000001b3ull;
    }
  }
  void Int(int64_t v) { Bytes(&v, sizeof v); }
};

struct Rng {
  uint64_t s;
  uint64_t Next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return n ? uint32_t(Next() % n) : 0; }
};

constexpr int32_t kFormats[] = {QFX_FORMAT_G3_1D, QFX_FORMAT_G3_2D, QFX_FORMAT_G4,
                                QFX_FORMAT_G3_2D_ONCE, QFX_FORMAT_G3_ALIGNED};

size_t Stride(int32_t width) { return ((size_t(width) + 31) >> 3) & ~size_t(3); }

// A page in the buffer layout; bits past the width are drawn too, and the
// coder must not look at them.
struct Page {
  int32_t width, height;
  std::vector<uint8_t> bits;
};

void SetRun(uint8_t *row, uint32_t from, uint32_t to) {
  for (uint32_t x = from; x < to; ++x)
    row[x >> 3] |= uint8_t(0x80 >> (x & 7));
}

Page DrawPage(Rng &rng, int32_t width, int32_t height, int style) {
  Page p{width, height, std::vector<uint8_t>(Stride(width) * size_t(height))};
  const size_t stride = Stride(width);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t *row = &p.bits[size_t(y) * stride];
    const int s = style == 7 ? int(rng.Below(7)) : style;
    switch (s) {
    case 0: // white
      break;
    case 1: // black
      std::memset(row, 0xFF, stride);
      break;
    case 2: // noise
      for (size_t k = 0; k < stride; ++k)
        row[k] = uint8_t(rng.Next());
      break;
    case 3: { // runs of any length, long ones included
      uint32_t x = 0;
      bool black = rng.Below(2);
      while (x < uint32_t(width)) {
        const uint32_t kind = rng.Below(8);
        uint32_t r = kind < 4   ? 1 + rng.Below(8)
                     : kind < 7 ? 1 + rng.Below(300)
                                : 1 + rng.Below(6000);
        r = std::min(r, uint32_t(width) - x);
        if (black)
          SetRun(row, x, x + r);
        x += r;
        black = !black;
      }
      break;
    }
    case 4: // the row above with a few changes moved
    case 5:
      if (y > 0) {
        std::memcpy(row, row - stride, stride);
        const uint32_t flips = rng.Below(s == 4 ? 4 : 40);
        for (uint32_t i = 0; i < flips; ++i) {
          const uint32_t x = rng.Below(uint32_t(width));
          const uint32_t n = 1 + rng.Below(5);
          for (uint32_t k = x; k < std::min(uint32_t(width), x + n); ++k)
            row[k >> 3] ^= uint8_t(0x80 >> (k & 7));
        }
      } else {
        for (size_t k = 0; k < stride; ++k)
          row[k] = uint8_t(rng.Next() & rng.Next() & rng.Next());
      }
      break;
    case 6: // sparse dots
      for (uint32_t i = rng.Below(6); i > 0; --i) {
        const uint32_t x = rng.Below(uint32_t(width));
        row[x >> 3] |= uint8_t(0x80 >> (x & 7));
      }
      break;
    }
    // Bits past the width: set at random.
    for (uint32_t x = uint32_t(width); x < uint32_t(stride * 8); ++x)
      if (rng.Below(2))
        row[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }
  return p;
}

// ---- coding ----------------------------------------------------------------

// fltSaveBuffer with `room` bytes; returns the coded bytes when it fits.
std::vector<uint8_t> SaveBuffer(Digest &d, const Page &p, int32_t format, uint32_t flags,
                                uint32_t room, bool bottomUp) {
  uint8_t header[40] = {40};
  const uint16_t bitCount = 1;
  const int32_t rows = bottomUp ? p.height : -p.height;
  std::memcpy(header + 4, &p.width, 4);
  std::memcpy(header + 8, &rows, 4);
  std::memcpy(header + 14, &bitCount, 2);
  std::vector<uint8_t> out(room + 1);
  uint32_t size = room;
  const int32_t r = fltSaveBuffer(p.bits.data(), header, out.data(), &size, 0, flags, format, 0, 0);
  d.Int(r);
  d.Int(size);
  const uint32_t kept = std::min(size, room);
  d.Bytes(out.data(), kept);
  ++d.items;
  out.resize(r == QFX_OK ? kept : 0);
  return out;
}

struct SaveHost {
  const Page *page;
  BitmapDesc desc;
  RowFormat rowFormat;
  std::vector<uint8_t> rowBuffer;
  int32_t refuseRow;
};

int32_t Begin(BitmapDesc *, BitmapDesc **imageDesc, int32_t, uintptr_t *value1, uint8_t **rowBuffer,
              int32_t, uintptr_t, uintptr_t, RowFormat **rowFormat) {
  auto *h = reinterpret_cast<SaveHost *>(*value1);
  *imageDesc = &h->desc;
  *rowBuffer = h->rowBuffer.data();
  *rowFormat = &h->rowFormat;
  return QFX_OK;
}

int32_t Get(BitmapDesc *, BitmapDesc *, uint8_t *rowBuffer, int32_t row, int32_t, uintptr_t value1,
            uintptr_t, uintptr_t, RowFormat *) {
  auto *h = reinterpret_cast<SaveHost *>(value1);
  if (row == h->refuseRow)
    return -42;
  std::memcpy(rowBuffer, &h->page->bits[size_t(row) * Stride(h->page->width)],
              (size_t(h->page->width) + 7) / 8);
  return QFX_OK;
}

int32_t End(BitmapDesc *, BitmapDesc **, uintptr_t *, uint8_t **, RowFormat **) { return QFX_OK; }

void SaveRaw(Digest &d, const Page &p, int32_t format, uint32_t flags, int32_t variant) {
  SaveHost h{&p, {}, {}, std::vector<uint8_t>((size_t(p.width) + 7) / 8 + 1), -1};
  h.desc.width = p.width;
  h.desc.height = p.height;
  h.desc.bitsPerPixel = 1;
  h.rowFormat.rowFormat = uint8_t(variant & 1);
  if (variant & 8)
    h.refuseRow = p.height / 2;
  BitmapDesc bitmap{};
  bitmap.width = p.width;
  bitmap.height = p.height;
  bitmap.bitsPerPixel = 1;
  bitmap.orientation = (variant & 2) ? 4 : 1;
  bitmap.yResolution = 100 * (1 + (variant >> 4 & 7));
  SaveOptions options{};
  options.saveFlags = (variant & 4) ? QFX_SAVE_NO_COMPLEMENT : 0;
  SaveRequest request{};
  request.bitmap = &bitmap;
  request.bitsPerPixel = 1;
  request.options = &options;
  request.beginRows = Begin;
  request.endRows = End;
  request.getRow = Get;
  HostMemFile mem = nullptr;
  HostFile file = QFX_INVALID_FILE;
  if (HostMemFileOpen(&mem, &file, QFX_MEMFILE_WRITE, nullptr, 0) != QFX_OK)
    std::abort();
  uint32_t count = 0;
  const int32_t r = Q_SaveRawFax(&request, file, &bitmap, 1, format,
                                 reinterpret_cast<uintptr_t>(&h), 0, 0, &count, flags, nullptr, 0);
  void *data = nullptr;
  uint32_t size = 0;
  HostMemFileClose(mem, &data, &size);
  d.Int(r);
  d.Int(count);
  d.Int(size);
  if (data) {
    d.Bytes(data, size);
    HostFree(data, __LINE__, __FILE__);
  }
  ++d.items;
}

// ---- decoding --------------------------------------------------------------

void LoadBuffer(Digest &d, const std::vector<uint8_t> &coded, int32_t format, int32_t width,
                int32_t height, uint32_t flags) {
  const size_t stride = width > 0 && width < 65536 ? Stride(width) : 0;
  std::vector<uint8_t> image(std::max<size_t>(1, stride * size_t(height)), 0x5A);
  const int32_t r = fltLoadBuffer(coded.data(), uint32_t(coded.size()), image.data(), format, width,
                                  height, 0, 0, flags);
  d.Int(r);
  d.Bytes(image.data(), image.size());
  ++d.items;
}

int32_t Receive(uintptr_t, BitmapDesc *, const void *rows, uint32_t flags, int32_t first,
                int32_t count, uintptr_t value) {
  auto *d = reinterpret_cast<Digest *>(value);
  d->Int(flags);
  d->Int(first);
  d->Int(count);
  const auto *p = static_cast<const uint8_t *>(rows);
  size_t bytes = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t n = uint32_t(p[bytes]) | uint32_t(p[bytes + 1]) << 8 |
                       uint32_t(p[bytes + 2]) << 16 | uint32_t(p[bytes + 3]) << 24;
    bytes += 4 + 2 * size_t(n);
  }
  d->Bytes(p, bytes);
  return QFX_OK;
}

void LoadRaw(Digest &d, const std::vector<uint8_t> &coded, int32_t format, int32_t width,
             int32_t height, uint32_t rawFlags, bool banded) {
  HostMemFile mem = nullptr;
  HostFile file = QFX_INVALID_FILE;
  std::vector<uint8_t> body = coded;
  if (HostMemFileOpen(&mem, &file, QFX_MEMFILE_READ, body.data(), uint32_t(body.size())) != QFX_OK)
    std::abort();
  RawFaxParams params{};
  params.format = format;
  params.width = width;
  params.height = height;
  params.flags = QFX_RAW_ORIENT_1 | rawFlags;
  LoadRequest owner{};
  owner.loadFlags = banded ? QFX_LOAD_BANDED : 0;
  const int32_t r =
      Q_LoadRawFax(&owner, file, &params, 0, nullptr, Receive, 1, reinterpret_cast<uintptr_t>(&d));
  d.Int(r);
  d.Int(owner.loadWarning);
  HostMemFileClose(mem, nullptr, nullptr);
  ++d.items;
}

void Probe(Digest &d, const std::vector<uint8_t> &coded) {
  HostMemFile mem = nullptr;
  HostFile file = QFX_INVALID_FILE;
  std::vector<uint8_t> body = coded;
  if (HostMemFileOpen(&mem, &file, QFX_MEMFILE_READ, body.data(), uint32_t(body.size())) != QFX_OK)
    std::abort();
  RawFaxParams params{};
  params.format = params.width = params.height = -1;
  const int32_t r = Q_LoadRawFax(nullptr, file, &params, 0, nullptr, nullptr, 1, 0);
  d.Int(r);
  d.Bytes(&params, sizeof params);
  HostMemFileClose(mem, nullptr, nullptr);
  ++d.items;
}

std::vector<uint8_t> Mutate(Rng &rng, std::vector<uint8_t> v) {
  if (v.empty())
    return v;
  switch (rng.Below(4)) {
  case 0:
    for (uint32_t i = 1 + rng.Below(4); i > 0; --i)
      v[rng.Below(uint32_t(v.size()))] ^= uint8_t(1u << rng.Below(8));
    break;
  case 1:
    v.resize(rng.Below(uint32_t(v.size())));
    break;
  case 2:
    v[rng.Below(uint32_t(v.size()))] = 0;
    break;
  default: {
    const uint32_t at = rng.Below(uint32_t(v.size()));
    v.erase(v.begin() + at, v.begin() + std::min<size_t>(v.size(), at + 1 + rng.Below(16)));
  }
  }
  return v;
}

// Every way of decoding `coded` as `format` at `width` x `height`.
void DecodeAll(Digest &d, const std::vector<uint8_t> &coded, int32_t format, int32_t width,
               int32_t height, bool quick) {
  for (uint32_t flags : {0u, QFX_RAW_LSB_FIRST, QFX_RAW_TRANSFORM}) {
    LoadBuffer(d, coded, format, width, height, flags);
    if (!quick)
      LoadBuffer(d, coded, format, width, height + 3, flags);
    if (format != QFX_FORMAT_G4 || !quick)
      for (bool banded : {false, true})
        LoadRaw(d, coded, format, width, height, flags, banded);
  }
}

std::vector<std::vector<uint8_t>> CorpusFiles(const std::string &root) {
  std::vector<std::filesystem::path> paths;
  std::error_code ec;
  for (const auto &dir : std::filesystem::directory_iterator(root + "/fuzz/corpus", ec))
    for (const auto &f : std::filesystem::directory_iterator(dir.path(), ec))
      if (f.is_regular_file())
        paths.push_back(f.path());
  std::sort(paths.begin(), paths.end());
  std::vector<std::vector<uint8_t>> files;
  for (const auto &p : paths) {
    std::ifstream in(p, std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

} // namespace

int main(int argc, char **argv) {
  const bool quick =
      std::getenv("QFX_BENCH_SMOKE") || (argc > 1 && !std::strcmp(argv[1], "--quick"));
  const char *src = std::getenv("QFX_SOURCE_DIR");
  const std::string root = src ? src : QFX_SOURCE_DIR;
  Rng rng{20261224};
  Digest coding, decoding, corpus, strips, all;

  // Coding, and decoding what was coded.
  const int32_t widths[] = {1,    2,    7,    8,    31,   32,    33,   63,   64,
                            65,   127,  128,  129,  200,  1000,  1728, 2048, 2432,
                            2560, 2561, 4000, 5120, 9999, 20000, 65535};
  const int32_t heights[] = {1, 2, 5, 12};
  int pageNo = 0;
  for (int32_t width : widths) {
    for (int style = 0; style < 8; ++style) {
      const int32_t height = width > 10000 ? heights[style & 1] + 1 : heights[style & 3] * 3 - 2;
      const Page page = DrawPage(rng, width, height, style);
      ++pageNo;
      if (quick && pageNo % 5)
        continue;
      for (int32_t format : kFormats) {
        for (uint32_t flags = 0; flags < 8; ++flags) {
          if (quick && flags % 3)
            continue;
          const std::vector<uint8_t> coded =
              SaveBuffer(coding, page, format, flags, 1u << 22, false);
          if (flags == 0 || flags == 2) {
            // Too little room: the result and the size it asks for.
            SaveBuffer(coding, page, format, flags, uint32_t(coded.size() / 2), false);
            SaveBuffer(coding, page, format, flags, 1u << 22, true);
            SaveRaw(coding, page, format, flags, int32_t(rng.Below(128)));
          }
          if ((flags == 0 || flags == 2) && !quick) {
            // One-row strips: one call per row each way.
            const size_t stride = Stride(width);
            for (int32_t y = 0; y < page.height; ++y) {
              const Page strip{
                  width, 1,
                  std::vector<uint8_t>(page.bits.begin() + long(size_t(y) * stride),
                                       page.bits.begin() + long(size_t(y + 1) * stride))};
              const std::vector<uint8_t> one =
                  SaveBuffer(strips, strip, format, flags, 1u << 20, false);
              LoadBuffer(strips, one, format, width, 1, 0);
            }
          }
          if (flags == 0 || flags == 4) {
            DecodeAll(decoding, coded, format, width, page.height, quick);
            DecodeAll(decoding, Mutate(rng, coded), format, width, page.height, true);
          }
        }
      }
    }
  }

  // Fuzz seeds as coded data of every format, at their own header's width
  // where they have one and at common widths.
  const auto files = CorpusFiles(root);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::vector<uint8_t> &f = files[i];
    Probe(corpus, f);
    for (int m = 0; m < (quick ? 1 : 4); ++m) {
      const std::vector<uint8_t> data = m == 0 ? f : Mutate(rng, f);
      for (int32_t format : kFormats)
        for (int32_t width : {1728, 2048, 215, 13}) {
          if (quick && width != 1728)
            continue;
          DecodeAll(corpus, data, format, width, 40, true);
        }
      if (data.size() >= 6) {
        // The fltLoadBuffer seeds' own header: width (3 bytes), height, flags.
        const uint32_t w24 = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16;
        const int32_t width = (w24 & 0x800000u) ? -int32_t(w24 & 0xFFu) : int32_t(w24 & 0x1FFFFu);
        int32_t height = int32_t(uint32_t(data[3]) | uint32_t(data[4]) << 8);
        if (width > 0 && width < 65536)
          height = std::min<int32_t>(height, int32_t((1u << 20) / Stride(width)));
        else
          height = std::min<int32_t>(height, 64);
        const std::vector<uint8_t> body(data.begin() + 6, data.end());
        for (int32_t format : {int32_t(QFX_FORMAT_G3_1D), int32_t(QFX_FORMAT_G4)})
          LoadBuffer(corpus, body, format, width, height, data[5]);
      }
    }
  }

  // The benchmark's pages, coded whole and decoded back.
  Digest pages;
  if (!quick)
    for (const qfx_bench::Page &bp : qfx_bench::MakePages(0, {})) {
      const Page page{bp.width, bp.height, bp.bits};
      for (int32_t format : kFormats) {
        const std::vector<uint8_t> coded = SaveBuffer(pages, page, format, 0, 1u << 26, false);
        LoadBuffer(pages, coded, format, page.width, page.height, 0);
      }
    }

  for (const Digest *d : {&coding, &decoding, &corpus, &pages, &strips}) {
    all.Int(int64_t(d->h));
    all.items += d->items;
  }
  std::printf("coding   %016llx (%llu calls)\n", (unsigned long long)coding.h,
              (unsigned long long)coding.items);
  std::printf("decoding %016llx (%llu calls)\n", (unsigned long long)decoding.h,
              (unsigned long long)decoding.items);
  std::printf("corpus   %016llx (%llu calls, %zu seeds)\n", (unsigned long long)corpus.h,
              (unsigned long long)corpus.items, files.size());
  std::printf("strips   %016llx (%llu calls)\n", (unsigned long long)strips.h,
              (unsigned long long)strips.items);
  std::printf("pages    %016llx (%llu calls)\n", (unsigned long long)pages.h,
              (unsigned long long)pages.items);
  std::printf("all      %016llx%s\n", (unsigned long long)all.h, quick ? " (quick)" : "");
  return 0;
}

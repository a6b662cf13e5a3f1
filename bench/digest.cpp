// bench_digest: one digest of everything the codec gives back, so that tuning
// and changes to the coders and decoders can be checked to leave the coded
// bytes, results, warnings and decoded rows exactly as they were.  Run it
// before and after a change and compare the lines it prints.
//
// It codes drawn pages (white, black, noise, long runs, rows close to the row
// above, bits past the width set) at many widths in every format and output
// flag set, through fltSaveBuffer (with room and with too little room) and
// Q_SaveRawFax; then decodes what it coded, every seed of the fuzz corpora
// and mutated copies of both, through fltLoadBuffer and Q_LoadRawFax (whole
// and banded, with and without the transform) and the raw probe.
//
// Then generated streams: the seeds and N more streams (random bytes with
// many zero bits, mutated seeds, drawn pages coded and then damaged), each
// read in the settings layouts of the fuzz targets (fltLoadBuffer, rawload_g3,
// banded_load, tiledload: Q_LoadTiledFax) and as bare coded data in every
// format.  Their rows go to one digest and the batches the load callbacks
// receive (first row, count, flags) to another, so that a change to how rows
// are batched shows apart from a change to the rows.
//
//   bench_digest [--quick] [--verbose] [--random=N]
//     --quick (or QFX_BENCH_SMOKE set): a sample of each part;
//     --verbose: a line per generated stream; N: generated streams beyond
//     the seeds (default 20000, quick 200).
#include "input_layouts.h"
#include "load_buffer_fuzz.h"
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

// Where a load's callback puts what it receives: the rows, and the batch
// boundaries (flags, first row, count of each call).  Both may be one digest.
struct Sink {
  Digest *rows;
  Digest *batches;
};

int32_t Receive(uintptr_t, BitmapDesc *, const void *rows, uint32_t flags, int32_t first,
                int32_t count, uintptr_t value) {
  const auto *sink = reinterpret_cast<const Sink *>(value);
  sink->batches->Int(flags);
  sink->batches->Int(first);
  sink->batches->Int(count);
  const auto *p = static_cast<const uint8_t *>(rows);
  size_t bytes = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t n = uint32_t(p[bytes]) | uint32_t(p[bytes + 1]) << 8 |
                       uint32_t(p[bytes + 2]) << 16 | uint32_t(p[bytes + 3]) << 24;
    bytes += 4 + 2 * size_t(n);
  }
  sink->rows->Bytes(p, bytes);
  return QFX_OK;
}

void LoadRaw(const Sink &sink, const std::vector<uint8_t> &coded, RawFaxParams params,
             bool banded) {
  HostMemFile mem = nullptr;
  HostFile file = QFX_INVALID_FILE;
  std::vector<uint8_t> body = coded;
  if (HostMemFileOpen(&mem, &file, QFX_MEMFILE_READ, body.data(), uint32_t(body.size())) != QFX_OK)
    std::abort();
  LoadRequest owner{};
  owner.loadFlags = banded ? QFX_LOAD_BANDED : 0;
  const int32_t r = Q_LoadRawFax(&owner, file, &params, 0, nullptr, Receive, 1,
                                 reinterpret_cast<uintptr_t>(&sink));
  sink.rows->Int(r);
  sink.rows->Int(owner.loadWarning);
  HostMemFileClose(mem, nullptr, nullptr);
  ++sink.rows->items;
}

void LoadRaw(const Sink &sink, const std::vector<uint8_t> &coded, int32_t format, int32_t width,
             int32_t height, uint32_t rawFlags, bool banded) {
  RawFaxParams params{};
  params.format = format;
  params.width = width;
  params.height = height;
  params.flags = QFX_RAW_ORIENT_1 | rawFlags;
  LoadRaw(sink, coded, params, banded);
}

// Q_LoadTiledFax over an input in the layout of the tiledload fuzz target.
void LoadTiled(const Sink &sink, const std::vector<uint8_t> &input) {
  fuzz_input::TiledInput in(input.data(), input.size());
  HostMemFile mem = nullptr;
  HostFile file = QFX_INVALID_FILE;
  if (HostMemFileOpen(&mem, &file, QFX_MEMFILE_READ, in.file.data(), uint32_t(in.file.size())) !=
      QFX_OK)
    std::abort();
  const int32_t r =
      Q_LoadTiledFax(&in.request, file, &in.params, &in.dir, &in.info, &in.bitmap, Receive, 1,
                     reinterpret_cast<uintptr_t>(&sink), in.RawTileFlags());
  sink.rows->Int(r);
  sink.rows->Int(in.request.loadWarning);
  HostMemFileClose(mem, nullptr, nullptr);
  ++sink.rows->items;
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

// One kind of damage: bits flipped, the end cut off, a byte cleared, bytes
// taken out, zero bytes put in (fill where there was none) or a byte replaced.
std::vector<uint8_t> Mutate(Rng &rng, std::vector<uint8_t> v) {
  if (v.empty())
    return v;
  const uint32_t at = rng.Below(uint32_t(v.size()));
  switch (rng.Below(6)) {
  case 0:
    for (uint32_t i = 1 + rng.Below(4); i > 0; --i)
      v[rng.Below(uint32_t(v.size()))] ^= uint8_t(1u << rng.Below(8));
    break;
  case 1:
    v.resize(at);
    break;
  case 2:
    v[at] = 0;
    break;
  case 3:
    v.erase(v.begin() + at, v.begin() + std::min<size_t>(v.size(), at + 1 + rng.Below(16)));
    break;
  case 4:
    v.insert(v.begin() + at, size_t(1 + rng.Below(3)), uint8_t(0));
    break;
  default:
    v[at] = uint8_t(rng.Next());
    break;
  }
  return v;
}

// Every way of decoding `coded` as `format` at `width` x `height`.
void DecodeAll(const Sink &sink, const std::vector<uint8_t> &coded, int32_t format, int32_t width,
               int32_t height, bool quick) {
  for (uint32_t flags : {0u, QFX_RAW_LSB_FIRST, QFX_RAW_TRANSFORM}) {
    LoadBuffer(*sink.rows, coded, format, width, height, flags);
    if (!quick)
      LoadBuffer(*sink.rows, coded, format, width, height + 3, flags);
    if (format != QFX_FORMAT_G4 || !quick)
      for (bool banded : {false, true})
        LoadRaw(sink, coded, format, width, height, flags, banded);
  }
}

void DecodeAll(Digest &d, const std::vector<uint8_t> &coded, int32_t format, int32_t width,
               int32_t height, bool quick) {
  DecodeAll(Sink{&d, &d}, coded, format, width, height, quick);
}

struct Seed {
  std::string name;
  std::vector<uint8_t> bytes;
};

// The seeds of every fuzz target, in the order of their paths.
std::vector<Seed> CorpusFiles(const std::string &root) {
  std::vector<std::filesystem::path> paths;
  std::error_code ec;
  for (const auto &dir : std::filesystem::directory_iterator(root + "/fuzz/corpus", ec))
    for (const auto &f : std::filesystem::directory_iterator(dir.path(), ec))
      if (f.is_regular_file())
        paths.push_back(f.path());
  std::sort(paths.begin(), paths.end());
  std::vector<Seed> files;
  for (const auto &p : paths) {
    std::ifstream in(p, std::ios::binary);
    files.push_back({p.string(), std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                                      std::istreambuf_iterator<char>())});
  }
  return files;
}

// ---- generated streams -----------------------------------------------------

// The stream read in the settings layouts of the fuzz targets.
void AsFuzzInputs(const Sink &sink, const std::vector<uint8_t> &s) {
  if (s.size() >= fuzz_load_buffer::kHeader) {
    const std::vector<uint8_t> body(s.begin() + fuzz_load_buffer::kHeader, s.end());
    const fuzz_load_buffer::Header h = fuzz_load_buffer::ReadHeader(s.data());
    for (int32_t format : {int32_t(QFX_FORMAT_G3_1D), int32_t(QFX_FORMAT_G4)})
      LoadBuffer(*sink.rows, body, format, h.width, h.height, h.flags);
    const fuzz_input::RawG3Settings g3 = fuzz_input::ReadRawG3Settings(s.data());
    LoadRaw(sink, body, g3.params, g3.banded);
    for (bool banded : {false, true})
      LoadRaw(sink, body, fuzz_input::ReadBandedSettings(s.data()), banded);
  }
  LoadTiled(sink, s);
  Probe(*sink.rows, s);
}

std::vector<uint8_t> RandomBytes(Rng &rng) {
  const size_t n = 1 + rng.Below(3000);
  const uint32_t zeroBias = rng.Below(4);
  std::vector<uint8_t> s(n);
  for (auto &b : s) {
    uint64_t v = rng.Next();
    for (uint32_t k = 0; k < zeroBias; ++k)
      v &= rng.Next() | rng.Next();
    b = uint8_t(v);
  }
  return s;
}

// One generated stream: random bytes, a mutated seed, or a drawn page coded
// by fltSaveBuffer and mostly damaged; read in the fuzz layouts (not always
// for random bytes) and as coded data of `width`-pixel rows in every format.
void Generated(const Sink &sink, Rng &rng, const std::vector<Seed> &seeds, bool quick) {
  const uint32_t kind = rng.Below(3);
  int32_t width = 1 + int32_t(rng.Below(3000));
  int32_t height = 1 + int32_t(rng.Below(120));
  std::vector<uint8_t> s;
  if (kind == 0) {
    s = RandomBytes(rng);
  } else if (kind == 1 && !seeds.empty()) {
    s = seeds[rng.Below(uint32_t(seeds.size()))].bytes;
    for (uint32_t i = 1 + rng.Below(3); i > 0; --i)
      s = Mutate(rng, std::move(s));
  } else {
    const int32_t format = kFormats[rng.Below(5)];
    if (rng.Below(8) == 0)
      width = 65535 + int32_t(rng.Below(3)) * 1000; // runs past 65534
    const int32_t rows = 1 + int32_t(rng.Below(60));
    const Page page = DrawPage(rng, width, rows, int(rng.Below(8)));
    s = SaveBuffer(*sink.rows, page, format, 0, uint32_t(page.bits.size() * 2 + 4096), false);
    height = rows + int32_t(rng.Below(3)) - 1;
    if (rng.Below(4) != 0)
      s = Mutate(rng, std::move(s));
  }
  if (kind != 0 || rng.Below(2))
    AsFuzzInputs(sink, s);
  for (int32_t format : kFormats)
    DecodeAll(sink, s, format, width, height, quick);
}

} // namespace

int main(int argc, char **argv) {
  bool quick = std::getenv("QFX_BENCH_SMOKE") != nullptr;
  bool verbose = false;
  long randomCount = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      quick = true;
    } else if (a == "--verbose") {
      verbose = true;
    } else if (a.rfind("--random=", 0) == 0) {
      randomCount = std::stol(a.substr(9));
    } else {
      std::fprintf(stderr, "usage: bench_digest [--quick] [--verbose] [--random=N]\n");
      return 2;
    }
  }
  if (randomCount < 0)
    randomCount = quick ? 200 : 20000;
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
    const std::vector<uint8_t> &f = files[i].bytes;
    Probe(corpus, f);
    for (int m = 0; m < (quick ? 1 : 4); ++m) {
      const std::vector<uint8_t> data = m == 0 ? f : Mutate(rng, f);
      for (int32_t format : kFormats)
        for (int32_t width : {1728, 2048, 215, 13}) {
          if (quick && width != 1728)
            continue;
          DecodeAll(corpus, data, format, width, 40, true);
        }
      if (data.size() >= fuzz_load_buffer::kHeader) {
        // The fltLoadBuffer seeds' own header: width, height, flags.
        const fuzz_load_buffer::Header h = fuzz_load_buffer::ReadHeader(data.data());
        const std::vector<uint8_t> body(data.begin() + fuzz_load_buffer::kHeader, data.end());
        for (int32_t format : {int32_t(QFX_FORMAT_G3_1D), int32_t(QFX_FORMAT_G4)})
          LoadBuffer(corpus, body, format, h.width, h.height, h.flags);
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

  // Generated streams: the seeds in the fuzz layouts, then the random ones.
  // Each stream has its own pair of digests (printed with --verbose).
  Digest generated, batches;
  Rng streamRng{0x5EED};
  auto stream = [&](const std::string &name, auto &&decode) {
    Digest rows, calls;
    decode(Sink{&rows, &calls});
    generated.Int(int64_t(rows.h));
    generated.items += rows.items;
    batches.Int(int64_t(calls.h));
    if (verbose)
      std::printf("%016llx %016llx %s\n", (unsigned long long)rows.h, (unsigned long long)calls.h,
                  name.c_str());
  };
  for (const Seed &f : files)
    stream(f.name, [&](const Sink &sink) { AsFuzzInputs(sink, f.bytes); });
  for (long i = 0; i < randomCount; ++i)
    stream("random " + std::to_string(i),
           [&](const Sink &sink) { Generated(sink, streamRng, files, quick); });

  for (const Digest *d : {&coding, &decoding, &corpus, &pages, &strips, &generated, &batches}) {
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
  std::printf("generated %016llx (%llu calls, %zu seeds and %ld random streams)\n",
              (unsigned long long)generated.h, (unsigned long long)generated.items, files.size(),
              randomCount);
  std::printf("batches  %016llx\n", (unsigned long long)batches.h);
  std::printf("all      %016llx%s\n", (unsigned long long)all.h, quick ? " (quick)" : "");
  return 0;
}

// decode_digest: decodes a fixed set of streams through the exported load
// entry points and prints a digest of everything they deliver, so that a
// change to the decoders can be checked to leave their behaviour bit for bit
// as it was.
//
//   decode_digest [--verbose] [--random=N] CORPUS_DIR...
//
// The streams: every file under the given folders, each read both in the
// layout of the fuzz targets (settings bytes, then coded data) and as a bare
// stream; then N generated streams (default 3000): random bytes with many
// zero bits, mutations of the files, and pages coded by fltSaveBuffer in
// every format and then damaged.  Each stream goes through fltLoadBuffer,
// Q_LoadRawFax (banded and unbanded, with and without the run transform),
// the raw probe and Q_LoadTiledFax, in formats 66, 67, 68, 117 and 162.
// Printed: one digest of results, warnings and rows (rows as delivered,
// independent of batching), one of the batches (first row, count, flags of
// every callback), and with --verbose one line per stream.
#include <qffaxu/qffaxu.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Xor with the byte, then multiply modulo 2^64. Each step depends on the state before it, so the
// order of the bytes counts as well as their values.
struct Hash {
  uint64_t h = 1469598103934665603ull;
  void Bytes(const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i) {
      h ^= b[i];
      h *= 1099511628211ull;
    }
  }
  // Every number is widened to eight bytes and hashed as it lies in memory, so digests can be
  // compared only between machines of the same byte order.
  void Int(int64_t v) { Bytes(&v, sizeof v); }
};

// Kept apart so that a change in how rows are grouped moves only the second digest.
struct Digest {
  Hash rows;    // results, warnings, rows
  Hash batches; // callback boundaries
};

// One splitmix64 step: the state advances by a constant and the result is a scrambled copy. The
// sequence depends on nothing but the starting state, which makes the generated streams
// repeatable.
uint64_t Mix(uint64_t &s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Entries are picked by index from stream bytes and random draws, so reordering the list changes
// the digests even when the decoders are unchanged.
const int32_t kFormats[] = {QFX_FORMAT_G3_1D, QFX_FORMAT_G3_2D, QFX_FORMAT_G4,
                            QFX_FORMAT_G3_2D_ONCE, QFX_FORMAT_G3_ALIGNED};

struct Sink {
  Digest *d;
  int64_t next = 0;
};

int32_t Receive(uintptr_t, BitmapDesc *, const void *rows, uint32_t flags, int32_t first,
                int32_t count, uintptr_t value) {
  auto *s = reinterpret_cast<Sink *>(value);
  s->d->batches.Int(first);
  s->d->batches.Int(count);
  s->d->batches.Int(flags);
  const uint8_t *p = static_cast<const uint8_t *>(rows);
  const uint8_t *start = p;
  // Records have no total length, so the batch has to be walked to find its end. The count is
  // copied out with memcpy because a record with an odd number of runs leaves the next one off a
  // four-byte boundary.
  for (int32_t r = 0; r < count; ++r) {
    uint32_t n;
    std::memcpy(&n, p, 4);
    p += 4 + 2 * size_t(n);
  }
  // The hash takes one byte after another, so a batch split in two gives the same row digest as
  // the undivided one.
  s->d->rows.Bytes(start, size_t(p - start));
  s->next = first + count;
  return QFX_OK;
}

void Buffer(Digest &d, const uint8_t *data, size_t size, int32_t format, int32_t width,
            int32_t height, uint32_t flags) {
  // Rows are padded to 32 bits: width 13 gives 44 >> 3 = 5, rounded down to 4 bytes. Widths
  // outside 1 to 65535 get stride 0, and the loader is then called with a one-byte image.
  const size_t stride = width > 0 && width < 65536 ? ((size_t(width) + 31) >> 3) & ~size_t(3) : 0;
  // Limits the image to 1 MiB by lowering the height: at width 1728 the stride is 216 and at most
  // 4854 rows remain.
  if (stride && size_t(height) * stride > (size_t(1) << 20))
    height = int32_t((size_t(1) << 20) / stride);
  // The fill makes pixels that the decoder leaves alone hash to a fixed value. The extra byte
  // keeps the buffer non-empty and is hashed too, so a write just past the last row changes the
  // digest.
  std::vector<uint8_t> image(stride * size_t(height > 0 ? height : 0) + 1, 0x5A);
  const int32_t r =
      fltLoadBuffer(data, uint32_t(size), image.data(), format, width, height, 0, 0, flags);
  d.rows.Int(r);
  d.rows.Bytes(image.data(), image.size());
}

void Raw(Digest &d, const uint8_t *data, size_t size, int32_t format, int32_t width, int32_t height,
         uint32_t flags, bool banded) {
  HostMemFile mem = nullptr;
  HostFile file = QFX_INVALID_FILE;
  std::vector<uint8_t> body(data, data + size);
  if (HostMemFileOpen(&mem, &file, QFX_MEMFILE_READ, body.empty() ? nullptr : body.data(),
                      uint32_t(body.size())) != QFX_OK)
    return;
  RawFaxParams params{};
  params.format = format;
  params.width = width;
  params.height = height;
  params.flags = QFX_RAW_ORIENT_1 | flags;
  LoadRequest owner{};
  owner.loadFlags = banded ? QFX_LOAD_BANDED : 0;
  Sink sink{&d};
  // Receive adds the rows to the digest during this call, so they come before the result and the
  // warning in the hash.
  const int32_t r = Q_LoadRawFax(&owner, file, &params, 0, nullptr, Receive, 1,
                                 reinterpret_cast<uintptr_t>(&sink));
  d.rows.Int(r);
  d.rows.Int(owner.loadWarning);
  HostMemFileClose(mem, nullptr, nullptr);
}

void Probe(Digest &d, const uint8_t *data, size_t size) {
  HostMemFile mem = nullptr;
  HostFile file = QFX_INVALID_FILE;
  std::vector<uint8_t> body(data, data + size);
  if (HostMemFileOpen(&mem, &file, QFX_MEMFILE_READ, body.empty() ? nullptr : body.data(),
                      uint32_t(body.size())) != QFX_OK)
    return;
  RawFaxParams params{};
  // Starts from -1 so that a field the probe leaves alone is told apart from one it sets to 0.
  params.format = params.width = params.height = -1;
  const int32_t r = Q_LoadRawFax(nullptr, file, &params, 0, nullptr, nullptr, 1, 0);
  d.rows.Int(r);
  d.rows.Int(params.format);
  d.rows.Int(params.width);
  d.rows.Int(params.height);
  d.rows.Int(params.flags);
  d.rows.Int(params.dataOffset);
  HostMemFileClose(mem, nullptr, nullptr);
}

// The tiled loader in the layout of fuzz/tiledload.cpp.
void Tiled(Digest &d, const uint8_t *data, size_t size) {
  struct Reader {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    // Past the end every read gives 0, so a short or empty stream still describes a complete case.
    uint32_t Byte() { return at < size ? data[at++] : 0; }
    uint32_t U16() {
      // The low byte is read in a statement of its own because C++ does not fix the order in which
      // the two operands of | are evaluated.
      const uint32_t lo = Byte();
      return lo | Byte() << 8;
    }
  } in{data, size};
  static const uint32_t kTileWidths[] = {1, 7, 8, 13, 16, 24, 64, 100, 512, 1728, 4096, 199999};
  static const int32_t kTileFormats[] = {QFX_FORMAT_G3_1D,      QFX_FORMAT_G3_2D,
                                         QFX_FORMAT_G4,         QFX_FORMAT_G3_2D_ONCE,
                                         QFX_FORMAT_G3_ALIGNED, 0};
  const uint32_t twSel = in.U16();
  // The lower half of the selector range picks a listed width and the upper half gives 1 to 700.
  const uint32_t tw =
      twSel < 0x8000 ? kTileWidths[twSel % (sizeof kTileWidths / 4)] : 1 + twSel % 700;
  const uint32_t th = 1 + in.Byte() % 64;
  int32_t width = int32_t(in.U16() % 701);
  int32_t height = int32_t(in.U16() % 301);
  // With the widest tiles the height is cut to at most 3, which limits the work per stream.
  if (tw > 4096)
    height = height % 4;
  const uint32_t tweak = in.Byte();
  const int32_t format = kTileFormats[in.Byte() % 6];
  const uint32_t paramFlags = in.Byte();
  const uint32_t tileCount = in.Byte();
  const uint32_t mode = in.Byte();
  const uint32_t dataOffset = (mode & 4) ? in.U16() : 0;
  std::vector<uint32_t> offsets(tileCount + 1), counts(tileCount + 1);
  for (uint32_t i = 0; i < tileCount; ++i) {
    offsets[i] = in.U16();
    counts[i] = in.U16();
    // A 16-bit field cannot express very large sizes, so its highest value stands for the highest
    // 32-bit one.
    if (counts[i] == 0xFFFF)
      counts[i] = 0xFFFFFFFFu;
  }
  const uint64_t across = (uint64_t(width) + tw - 1) / tw;
  const uint64_t down = (uint64_t(height) + th - 1) / th;
  // Sized by the real grid and not by tileCount, which comes from the stream and may be smaller or
  // larger than the grid. The grid is at most 700 x 300 tiles.
  std::vector<uint8_t> flags(across * down + 1, 0);
  if (mode & 1)
    for (auto &f : flags)
      f = uint8_t(in.Byte() & 1);
  // Everything the settings did not use is the file. Where it starts varies, because the data
  // offset and the per-tile flags are read only in some modes.
  std::vector<uint8_t> file(data + (in.at < size ? in.at : size), data + size);
  FileInfo info{};
  info.width = width;
  info.height = height;
  // Five of the eight values make FileInfo disagree with the bitmap, by a smaller, larger or
  // negative width or by a smaller or larger height. The other three leave them equal.
  switch (tweak % 8) {
  case 1:
    info.width = width / 2;
    break;
  case 2:
    info.width = width + int32_t(tweak);
    break;
  case 3:
    info.height = height / 2;
    break;
  case 4:
    info.height = height + int32_t(tweak);
    break;
  case 5:
    info.width = -int32_t(tweak);
    break;
  default:
    break;
  }
  LoadRequest request{};
  request.loadFlags = (mode & 2) ? QFX_LOAD_BANDED : 0;
  request.fileInfo = &info;
  RawFaxParams params{};
  params.format = format;
  params.xResolution = 200;
  params.yResolution = 200;
  params.dataOffset = dataOffset;
  params.flags = paramFlags;
  // Filled by position, so this depends on the member order of TileDirectory.
  TileDirectory dir{tw, th, offsets.data(), counts.data(), tileCount};
  BitmapDesc bitmap{};
  bitmap.width = width;
  bitmap.height = height;
  bitmap.bitsPerPixel = 1;
  HostMemFile mem = nullptr;
  HostFile handle = QFX_INVALID_FILE;
  if (HostMemFileOpen(&mem, &handle, QFX_MEMFILE_READ, file.empty() ? nullptr : file.data(),
                      uint32_t(file.size())) != 1)
    return;
  Sink sink{&d};
  const int32_t r = Q_LoadTiledFax(&request, handle, &params, &dir, &info, &bitmap, Receive, 1,
                                   uintptr_t(&sink), (mode & 1) ? flags.data() : nullptr);
  d.rows.Int(r);
  d.rows.Int(request.loadWarning);
  HostMemFileClose(mem, nullptr, nullptr);
}

// The stream in the settings layouts of the fuzz targets.
void AsFuzzInputs(Digest &d, const std::vector<uint8_t> &s) {
  if (s.size() >= 6) {
    // fltloadbuffer_*: width (24 bits), height, flags, then data.
    const uint32_t w24 = uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16;
    // With bit 23 set the width is zero or negative, taken from the low byte: bytes 05 00 80 give
    // -5. Otherwise 17 bits are used, for widths up to 131071.
    const int32_t width = (w24 & 0x800000u) ? -int32_t(w24 & 0xFFu) : int32_t(w24 & 0x1FFFFu);
    const int32_t height = int32_t(uint32_t(s[3]) | uint32_t(s[4]) << 8);
    for (int32_t format : {int32_t(QFX_FORMAT_G3_1D), int32_t(QFX_FORMAT_G4)})
      Buffer(d, s.data() + 6, s.size() - 6, format, width, height, s[5]);
    // rawload_g3
    const uint8_t mode = s[0];
    // Two bytes reach only 65535, so the top mode bit triples the width and adds up to 3, for a
    // maximum of 196608.
    uint32_t rw = uint32_t(s[1]) | uint32_t(s[2]) << 8;
    if (mode & 0x80)
      rw = rw * 3 + (s[3] & 3);
    if (rw > 199999)
      rw = 199999;
    // Eleven bits plus one give heights from 1 to 2048, so 0 does not occur here.
    const int32_t rh = 1 + (int32_t(s[3]) | (s[4] & 7) << 8);
    static const int32_t kG3[4] = {QFX_FORMAT_G3_1D, QFX_FORMAT_G3_2D, QFX_FORMAT_G3_2D_ONCE,
                                   QFX_FORMAT_G3_ALIGNED};
    const uint32_t rflags =
        ((s[5] & 1) ? QFX_RAW_LSB_FIRST : 0) | ((s[5] & 2) ? QFX_RAW_TRANSFORM : 0);
    Raw(d, s.data() + 6, s.size() - 6, kG3[mode & 3], int32_t(rw), rh, rflags, s[5] & 4);
    // banded_load: both ways
    const int32_t bf = kFormats[s[0] % 5];
    // Masks keep the width within 1 to 4096 and the height within 1 to 1024.
    const int32_t bw = 1 + int32_t((s[1] | s[2] << 8) & 0xFFF);
    const int32_t bh = 1 + int32_t((s[3] | s[4] << 8) & 0x3FF);
    for (bool banded : {false, true})
      Raw(d, s.data() + 6, s.size() - 6, bf, bw, bh, (s[5] & 1) ? QFX_RAW_LSB_FIRST : 0, banded);
  }
  // These two also take streams shorter than six bytes, and both receive the stream from its first
  // byte, settings included.
  Tiled(d, s.data(), s.size());
  Probe(d, s.data(), s.size());
}

// The stream as bare coded data of `width`-pixel rows, in every format.
void AsStream(Digest &d, const std::vector<uint8_t> &s, int32_t width, int32_t height,
              uint64_t seed) {
  for (int32_t format : kFormats) {
    // Bit 0 of the seed sets the bit order for all three calls. Bit 1 affects only the buffer
    // decoder; the raw loader runs once plain and unbanded and once banded with the transform.
    const uint32_t lsb = (seed & 1) ? QFX_RAW_LSB_FIRST : 0;
    Buffer(d, s.data(), s.size(), format, width, height,
           lsb | ((seed & 2) ? QFX_RAW_TRANSFORM : 0));
    Raw(d, s.data(), s.size(), format, width, height, lsb, false);
    Raw(d, s.data(), s.size(), format, width, height, lsb | QFX_RAW_TRANSFORM, true);
  }
}

std::vector<uint8_t> RandomBytes(uint64_t &rng) {
  const size_t n = 1 + Mix(rng) % 3000;
  const uint32_t zeroBias = uint32_t(Mix(rng) % 4);
  std::vector<uint8_t> s(n);
  for (auto &b : s) {
    uint64_t v = Mix(rng);
    // Each round keeps a set bit with a chance of 3/4, so three rounds lower the share of ones
    // from 1/2 to about 21 percent. Long runs of zeros matter because a fax end-of-line code
    // begins with eleven of them.
    for (uint32_t k = 0; k < zeroBias; ++k)
      v &= Mix(rng) | Mix(rng);
    b = uint8_t(v);
  }
  return s;
}

void Mutate(std::vector<uint8_t> &s, uint64_t &rng) {
  const uint32_t edits = 1 + uint32_t(Mix(rng) % 6);
  // The test for empty protects the remainder by s.size() on the next line. No edit empties the
  // stream, since truncation keeps at least one byte.
  for (uint32_t e = 0; e < edits && !s.empty(); ++e) {
    const size_t at = Mix(rng) % s.size();
    switch (Mix(rng) % 5) {
    case 0:
      s[at] ^= uint8_t(1u << (Mix(rng) % 8));
      break;
    case 1:
      s[at] = 0;
      break;
    case 2:
      s.resize(at + 1);
      break;
    case 3:
      // Inserting shifts all later data, which breaks the alignment of codes that follow, unlike
      // the edits that only overwrite a byte.
      s.insert(s.begin() + long(at), size_t(1 + Mix(rng) % 3), uint8_t(0));
      break;
    default:
      s[at] = uint8_t(Mix(rng));
      break;
    }
  }
}

// A page of random strokes coded by fltSaveBuffer; empty when saving fails.
std::vector<uint8_t> CodedPage(uint64_t &rng, int32_t format, int32_t width, int32_t height) {
  const uint32_t stride = ((uint32_t(width) + 31) / 8) & ~3u;
  std::vector<uint8_t> image(size_t(stride) * size_t(height), 0);
  // Kind 0 is pure noise, padding included. Kind 1 draws strokes of up to 8 pixels and kind 2 of
  // up to 200.
  const uint32_t kind = uint32_t(Mix(rng) % 3);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t *row = image.data() + size_t(y) * stride;
    if (kind == 0) {
      for (uint32_t i = 0; i < stride; ++i)
        row[i] = uint8_t(Mix(rng));
    } else {
      const uint32_t strokes = uint32_t(Mix(rng) % 8);
      for (uint32_t k = 0; k < strokes; ++k) {
        const uint32_t x0 = uint32_t(Mix(rng) % uint32_t(width));
        const uint32_t len = 1 + uint32_t(Mix(rng) % (kind == 1 ? 8 : 200));
        for (uint32_t x = x0; x < x0 + len && x < uint32_t(width); ++x)
          row[x / 8] |= uint8_t(0x80 >> (x & 7));
      }
      // About half the rows repeat the one above, replacing the strokes just drawn, so that
      // two-dimensional coding meets matching reference rows.
      if (y > 0 && (Mix(rng) & 1))
        std::memcpy(row, row - stride, stride);
    }
  }
  // The fields set are those of a BITMAPINFOHEADER: width at 4, height at 8 and bits per pixel at
  // 14. The rest stay zero.
  std::vector<uint8_t> header(40, 0);
  const uint16_t bits = 1;
  std::memcpy(&header[4], &width, 4);
  std::memcpy(&header[8], &height, 4);
  std::memcpy(&header[14], &bits, 2);
  // Passed in as the capacity and read back as the coded length. Noise can code larger than it is,
  // hence twice the image plus 4096 bytes.
  uint32_t size = uint32_t(image.size() * 2 + 4096);
  std::vector<uint8_t> out(size);
  if (fltSaveBuffer(image.data(), header.data(), out.data(), &size, 0, 0, format, 0, 0) != QFX_OK)
    return {};
  out.resize(size);
  return out;
}

// A file that cannot be opened gives an empty stream and still takes part in the digest.
std::vector<uint8_t> ReadFile(const std::filesystem::path &p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char **argv) {
  bool verbose = false;
  long randomCount = 3000;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--verbose")
      verbose = true;
    else if (a.rfind("--random=", 0) == 0)
      randomCount = std::stol(a.substr(9));
    else
      for (const auto &e : std::filesystem::recursive_directory_iterator(a))
        if (e.is_regular_file())
          files.push_back(e.path());
  }
  // Directory iteration has no fixed order, while the totals and the per-file seeds depend on
  // position, so the list must be sorted first.
  std::sort(files.begin(), files.end());

  Hash total, totalBatches;
  // The totals hash the finished digests of the streams in turn, so adding, removing or moving one
  // stream changes them. The verbose lines show which stream differs.
  auto finish = [&](const std::string &name, const Digest &d) {
    total.Int(int64_t(d.rows.h));
    totalBatches.Int(int64_t(d.batches.h));
    if (verbose)
      std::printf("%016llx %016llx %s\n", (unsigned long long)d.rows.h,
                  (unsigned long long)d.batches.h, name.c_str());
  };

  std::vector<std::vector<uint8_t>> corpus;
  uint64_t seed = 1;
  for (const auto &p : files) {
    std::vector<uint8_t> s = ReadFile(p);
    Digest d;
    AsFuzzInputs(d, s);
    static const int32_t kWidths[] = {1728, 13, 2560};
    // The seed starts at 1, so files take widths 13, 2560, 1728 in rotation, and its low bits also
    // choose the flags in AsStream.
    AsStream(d, s, kWidths[seed % 3], 64, seed);
    ++seed;
    finish(p.string(), d);
    // Moved only after the last use of the stream; the copies feed the mutations below.
    corpus.push_back(std::move(s));
  }

  // All generated streams draw from this one state. An additional draw anywhere, even in a helper,
  // changes every later stream and with it the totals.
  uint64_t rng = 0x5EED;
  for (long i = 0; i < randomCount; ++i) {
    Digest d;
    const uint32_t kind = uint32_t(Mix(rng) % 3);
    std::vector<uint8_t> s;
    int32_t width = 1 + int32_t(Mix(rng) % 3000);
    int32_t height = 1 + int32_t(Mix(rng) % 120);
    if (kind == 0) {
      s = RandomBytes(rng);
    } else if (kind == 1 && !corpus.empty()) {
      s = corpus[Mix(rng) % corpus.size()];
      Mutate(s, rng);
    } else {
      const int32_t format = kFormats[Mix(rng) % 5];
      if (Mix(rng) % 8 == 0)
        width = 65535 + int32_t(Mix(rng) % 3) * 1000; // runs past 65534
      const int32_t rows = 1 + int32_t(Mix(rng) % 60);
      s = CodedPage(rng, format, width, rows);
      // The decoder is told one row fewer, the exact number or one more than was coded, so both
      // leftover data and a missing last row occur. With one coded row the height can be 0.
      height = rows + int32_t(Mix(rng) % 3) - 1;
      // A quarter of the coded pages stay undamaged, so regular decoding is covered too.
      if (Mix(rng) % 4 != 0)
        Mutate(s, rng);
    }
    // The second draw happens only for random bytes, half of which skip the settings layouts.
    // Mutated files and coded pages go through them every time.
    if (kind != 0 || Mix(rng) % 2)
      AsFuzzInputs(d, s);
    AsStream(d, s, width, height, Mix(rng));
    finish("random " + std::to_string(i), d);
  }
  std::printf("rows+results %016llx\nbatches      %016llx\n", (unsigned long long)total.h,
              (unsigned long long)totalBatches.h);
  return 0;
}

// Round trips under parameters the fuzzer chooses: width, height, format code
// (invalid ones too), bit order, banded loading, tile sizes, the output
// buffer's size, and host callbacks that refuse midway.  A round trip whose
// steps all succeed gives back the same pixels; a refusal comes back as the
// result; nothing stays allocated, whatever happens.
//
// Input (missing bytes read as 0):
//   byte 0: bit 0 tiled (else buffer save, raw and buffer load)
//   byte 1: format: below 0xC0 one of the coding formats, else any code
//   bytes 2-3: width (12 bits; 0x8000 set: negative)   byte 4: height
//   byte 5: bit 0 least significant bit first, bit 1 banded, bit 2 raw-tile
//           fallback, bit 3 tile gap
//   byte 6: output buffer: 1 << (byte % 21) bytes
//   byte 7: the load callback's call that refuses (0: none); byte 8: its answer
//   byte 9: the get-row call that refuses (0: none); byte 10: its answer
//   bytes 11-12: tile width (10 bits); byte 13: tile height
//   then the bytes the image is painted from
#include "input_layouts.h"
#include "support/tile_harness.cpp"

#include <qffaxu/qffaxu.h>
#include <qffaxu/qkrnu_debug.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using fuzz_input::Reader;

const int32_t kFormats[] = {QFX_FORMAT_G3_1D, QFX_FORMAT_G3_2D, QFX_FORMAT_G4,
                            QFX_FORMAT_G3_2D_ONCE, QFX_FORMAT_G3_ALIGNED};

[[noreturn]] void Fail(const char *what, int32_t format, int32_t width, int32_t height) {
  std::fprintf(stderr, "parameters: %s (format %d, %d x %d)\n", what, int(format), int(width),
               int(height));
  std::abort();
}

// ---- buffer save, then raw and buffer load --------------------------------------------

struct Painter {
  pages::Page *image;
  int32_t refuseAt, answer;
  int32_t calls = 0;
};

int32_t Paint(uintptr_t, BitmapDesc *, const void *records, uint32_t, int32_t first, int32_t count,
              uintptr_t value) {
  auto *p = reinterpret_cast<Painter *>(value);
  if (!pages::PaintRecords(*p->image, records, first, count))
    std::abort(); // a row outside the image, or runs past the row
  return ++p->calls == p->refuseAt ? p->answer : QFX_OK;
}

void BufferTrip(const pages::Page &image, int32_t format, int32_t width, bool lsbFirst, bool banded,
                uint32_t capacity, int32_t refuseAt, int32_t answer) {
  const int32_t height = image.height;
  std::vector<uint8_t> header(40, 0);
  const uint16_t bits = 1;
  std::memcpy(&header[4], &width, 4);
  std::memcpy(&header[8], &height, 4);
  std::memcpy(&header[14], &bits, 2);
  std::vector<uint8_t> out(capacity);
  uint32_t size = capacity;
  const int32_t saved = fltSaveBuffer(image.bits.data(), header.data(), out.data(), &size, 0,
                                      lsbFirst ? QFX_OUT_LSB_FIRST : 0u, format, 0, 0);
  if (saved != QFX_OK)
    return;
  if (size > capacity)
    Fail("saved past the output buffer", format, width, height);

  // Raw load, with the host refusing at a batch of its choice.
  pages::Page back(width, height, image.Stride());
  Painter painter{&back, refuseAt, answer};
  HostMemFile mem = nullptr;
  HostFile file = QFX_INVALID_FILE;
  if (HostMemFileOpen(&mem, &file, QFX_MEMFILE_READ, out.data(), size) != QFX_OK)
    std::abort();
  LoadRequest request{};
  request.loadFlags = banded ? QFX_LOAD_BANDED : 0;
  RawFaxParams params{};
  params.format = format;
  params.width = width;
  params.height = height;
  params.flags = QFX_RAW_ORIENT_1 | (lsbFirst ? QFX_RAW_LSB_FIRST : 0);
  const int32_t loaded = Q_LoadRawFax(&request, file, &params, 0, nullptr, Paint, 1,
                                      reinterpret_cast<uintptr_t>(&painter));
  HostMemFileClose(mem, nullptr, nullptr);
  const bool refused = refuseAt > 0 && painter.calls >= refuseAt && answer != QFX_OK;
  if (refused) {
    if (loaded != answer)
      Fail("a refusing load callback's answer is not the result", format, width, height);
  } else {
    if (loaded != QFX_OK || request.loadWarning != 0)
      Fail("a saved stream does not load", format, width, height);
    if (tiles::Differ(image, back) != "")
      Fail("raw load gives other pixels", format, width, height);
  }

  // Buffer load: the same pixels in the caller's image.
  if (width < 65536) {
    std::vector<uint8_t> rows(size_t(image.Stride()) * size_t(height), 0x5A);
    const int32_t r = fltLoadBuffer(out.data(), size, rows.data(), format, width, height, 0, 0,
                                    lsbFirst ? 0x08u : 0u);
    if (r != QFX_OK)
      Fail("a saved stream does not load from the buffer", format, width, height);
    pages::Page got(width, height, image.Stride());
    got.bits = rows;
    if (tiles::Differ(image, got) != "")
      Fail("buffer load gives other pixels", format, width, height);
  }
}

// ---- tiled save and load -------------------------------------------------------------

void TiledTrip(const pages::Page &image, int32_t format, bool lsbFirst, bool banded, bool raw,
               uint32_t gap, uint32_t tw, uint32_t th, int32_t refuseAt, int32_t answer,
               int32_t getRowAt, int32_t getRowAnswer) {
  tiles::SaveSetup s;
  s.tileWidth = tw;
  s.tileHeight = th;
  s.format = format;
  s.rawFlags = raw;
  s.gap = gap;
  s.outputFlags = lsbFirst ? QFX_OUT_LSB_FIRST : 0u;
  s.failGetRowAt = getRowAt - 1;
  s.getRowFailure = getRowAnswer;
  const tiles::Saved saved = tiles::SaveTiles(image, s);
  if (saved.beginCalls != 1 || saved.endCalls != 1)
    Fail("tiled save: begin and end rows not paired", format, image.width, image.height);
  if (saved.result != QFX_OK)
    return;

  tiles::LoadSetup l;
  l.tileWidth = tw;
  l.tileHeight = th;
  l.format = format;
  l.paramFlags = QFX_RAW_ORIENT_1 | (lsbFirst ? QFX_RAW_LSB_FIRST : 0);
  l.width = image.width;
  l.height = image.height;
  l.banded = banded;
  l.answerAt = refuseAt > 0 ? refuseAt - 1 : -1;
  l.callbackAnswer = answer;
  const tiles::Loaded loaded =
      tiles::LoadTiles(saved.file, l, saved.offsets, saved.byteCounts,
                       raw ? saved.flags.data() : nullptr, int64_t(saved.offsets.size()));
  if (loaded.rowsOutside != 0)
    Fail("tiled load: rows outside the image", format, image.width, image.height);
  const bool refused =
      refuseAt > 0 && int32_t(loaded.batches.size()) >= refuseAt && answer != QFX_OK;
  if (refused) {
    if (loaded.result != answer)
      Fail("tiled load: a refusal is not the result", format, image.width, image.height);
    return;
  }
  if (loaded.result != QFX_OK || loaded.warning != 0)
    Fail("tiled load of a saved image fails", format, image.width, image.height);
  // Tile columns line up pixel for pixel when the tile width is a multiple of 8.
  if (tw % 8 == 0 && tiles::Differ(image, loaded.image) != "")
    Fail("tiled load gives other pixels", format, image.width, image.height);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Reader in{data, size};
  const bool tiled = in.Byte() & 1;
  const uint32_t f = in.Byte();
  const int32_t format = f < 0xC0 ? kFormats[f % 5] : int32_t(f) - 0x100 + (f & 0x1F) * 7;
  const uint32_t w = in.U16();
  int32_t width = int32_t(w & 0xFFF);
  const int32_t height = int32_t(in.Byte());
  const uint32_t flags = in.Byte();
  const uint32_t capacity = 1u << (in.Byte() % 21);
  const int32_t refuseAt = int32_t(in.Byte());
  const int32_t answer = int32_t(in.Byte()) - 128;
  const int32_t getRowAt = int32_t(in.Byte());
  const int32_t getRowAnswer = int32_t(in.Byte()) - 128;
  uint32_t tw = 1 + (in.U16() & 0x3FF);
  uint32_t th = 1 + in.Byte();
  // Grids of a few thousand tiles at most keep each run short.
  while ((uint64_t(width) + tw - 1) / tw * ((uint64_t(height) + th - 1) / th) > 2048) {
    tw *= 2;
    th *= 2;
  }
  const uint8_t *pixels = data + std::min(size, in.at);
  const size_t npixels = size - std::min(size, in.at);

  const size_t blocks = QkrnuLiveBlocks();
  if (w & 0x8000) {
    // A negative width: refused, with nothing allocated.
    std::vector<uint8_t> header(40, 0), out(64), rows(64);
    width = -width - 1;
    std::memcpy(&header[4], &width, 4);
    uint32_t outSize = 64;
    (void)fltSaveBuffer(rows.data(), header.data(), out.data(), &outSize, 0, 0, format, 0, 0);
    if (fltLoadBuffer(out.data(), 64, rows.data(), format, width, 1, 0, 0, 0) == QFX_OK)
      Fail("a negative width loads", format, width, height);
  } else {
    pages::Page image(width, height, int32_t(((uint32_t(width) + 31) >> 3) & ~3u));
    for (size_t i = 0; i < image.bits.size() && npixels; ++i)
      image.bits[i] = pixels[i % npixels];
    for (int32_t y = 0; y < height; ++y)
      for (int64_t x = width; x < int64_t(image.Stride()) * 8; ++x)
        image.Set(x, y, false);
    if (tiled)
      TiledTrip(image, format, flags & 1, flags & 2, flags & 4, (flags & 8) ? 3 : 0, tw, th,
                refuseAt, answer, getRowAt, getRowAnswer);
    else
      BufferTrip(image, format, width, flags & 1, flags & 2, capacity, refuseAt, answer);
  }
  if (QkrnuLiveBlocks() != blocks) {
    QkrnuReportLive(stderr);
    Fail("blocks left live", format, width, height);
  }
  return 0;
}

/*
 * Generates test pages and drives the tiled saver and loader with them through memory files.
 * SaveTiles sets up a SaveHost whose callbacks feed page rows to the saver, then collects the
 * file, the tables and the call counts. LoadTiles passes a file and its tables to the loader, and
 * Deliver paints the run records into an image that Differ can compare with the source. Host state
 * lives on the stack of these two functions and is reached from the callbacks through pointers, so
 * it is valid only during the call.
 */
#include "support/tile_harness.h"

#include <qffaxu/qkrnu_debug.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <sstream>

namespace tiles {

Page TextLike(int32_t w, int32_t h, uint32_t seed) {
  Page img(w, h);
  std::mt19937 rng(seed);
  // The guard gives 0 for an empty range, which avoids a division by zero on pages without width
  // or height.
  auto pick = [&](int32_t n) { return n > 0 ? int32_t(rng() % uint32_t(n)) : 0; };
  // The stroke count follows the area with a floor of four: a 64 x 64 page gets 4096 / 300 = 13
  // strokes. Every fourth one is painted white and cuts gaps into the black ones before it.
  const int strokes = std::max(4, w * h / 300);
  for (int s = 0; s < strokes; ++s) {
    const int32_t x = pick(w), y = pick(h);
    const int32_t bw = 1 + pick(std::max(1, w / 6)), bh = 1 + pick(std::max(1, h / 10));
    for (int32_t yy = y; yy < std::min(h, y + bh); ++yy)
      for (int32_t xx = x; xx < std::min(w, x + bw); ++xx)
        img.Set(xx, yy, (s & 3) != 3);
  }
  // Single black pixels come last, so no white stroke can erase them; a 64 x 64 page gets up to
  // 43.
  for (int s = 0; s < w * h / 97; ++s)
    img.Set(pick(w), pick(h), true);
  return img;
}

Page Noise(int32_t w, int32_t h, uint32_t seed) {
  Page img(w, h);
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      img.Set(x, y, rng() & 1);
  return img;
}

Page Flipped(const Page &in) {
  // The copy takes the source's stride, so whole rows can be copied, including the bytes beyond
  // the width.
  Page out(in.width, in.height, in.Stride());
  for (int32_t y = 0; y < in.height; ++y)
    std::memcpy(out.Row(in.height - 1 - y), in.Row(y), size_t(in.Stride()));
  return out;
}

std::string Differ(const Page &want, const Page &got, int32_t w, int32_t h) {
  // A negative size stands for the full size of `want`. `got` may be larger than the compared
  // area, but neither page may be smaller.
  if (w < 0)
    w = want.width;
  if (h < 0)
    h = want.height;
  if (got.width < w || got.height < h || want.width < w || want.height < h) {
    std::ostringstream s;
    s << "sizes: want " << want.width << "x" << want.height << ", got " << got.width << "x"
      << got.height;
    return s.str();
  }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (want.Black(x, y) != got.Black(x, y)) {
        std::ostringstream s;
        s << "pixel (" << x << ", " << y << "): want " << want.Black(x, y) << ", got "
          << got.Black(x, y);
        return s.str();
      }
  return "";
}

// ---- saving --------------------------------------------------------------

namespace {

// The request's bitmap and the image handle point here; both are the first member.
struct SaveHost {
  BitmapDesc bitmap{};
  BitmapDesc desc{};
  RowFormat rowFormat{};
  const Page *image = nullptr;
  const SaveSetup *setup = nullptr;
  int beginCalls = 0;
  int endCalls = 0;
  int getCalls = 0;
  std::vector<int32_t> rowsFetched;
};

// Valid only for the address of SaveHost::bitmap: the cast relies on that member staying first in
// the struct.
SaveHost *HostOf(BitmapDesc *b) { return reinterpret_cast<SaveHost *>(b); }

int32_t BeginRows(BitmapDesc *bitmap, BitmapDesc **desc, int32_t, uintptr_t *hostValue1,
                  uint8_t **rowBuffer, int32_t, uintptr_t, uintptr_t, RowFormat **rowFormat) {
  SaveHost *host = HostOf(bitmap);
  ++host->beginCalls;
  // A negative code of the harness's own makes a broken calling convention show up as a distinct
  // result.
  if (rowBuffer)
    return -500; // the tiled saver brings its own row buffer
  *desc = &host->desc;
  *rowFormat = &host->rowFormat;
  *hostValue1 = 0x5157;
  // The outputs are filled in before the configured answer is returned, so a test can have the
  // begin step fail although everything has been set.
  return host->setup->beginResult;
}

int32_t FillRow(SaveHost *host, BitmapDesc *desc, uint8_t *rowBuffer, int32_t row,
                uintptr_t hostValue1) {
  // The value and the description handed out by BeginRows must come back unchanged. Codes -501 and
  // -502 tell a mix-up here from a row outside the page.
  if (hostValue1 != 0x5157 || desc != &host->desc)
    return -501;
  const Page &img = *host->image;
  if (row < 0 || row >= img.height)
    return -502;
  const int32_t bpl = host->desc.bytesPerLine;
  const int32_t w = img.width;
  std::memset(rowBuffer, 0, size_t(bpl));
  // Copies no more than the shorter of the two strides. If the host row is longer, its remainder
  // keeps the zeros from the memset until the tail loop runs.
  std::memcpy(rowBuffer, img.Row(row), size_t(std::min(bpl, img.Stride())));
  // Whatever the host keeps right of the image width.
  for (int32_t x = w; x < bpl * 8; ++x) {
    // The pattern repeats per byte, most significant bit first. With width 13, two bytes per row
    // and pattern 0xA5, pixels 13 to 15 take its low bits 1, 0, 1. This lets a test see whether
    // the saver masks off what lies beyond the width.
    const bool bit = (host->setup->tailBits >> (7 - x % 8)) & 1;
    uint8_t &b = rowBuffer[x / 8];
    b = bit ? uint8_t(b | (0x80 >> (x % 8))) : uint8_t(b & ~(0x80 >> (x % 8)));
  }
  // The complement comes after the tail has been written, so the tail bits are inverted along with
  // the pixels.
  if (host->setup->hostWhiteIsOne)
    for (int32_t i = 0; i < bpl; ++i)
      rowBuffer[i] = uint8_t(~rowBuffer[i]);
  return 1;
}

// The call numbered failGetRowAt answers getRowFailure after filling the row,
// so an answer of success there still gives the row.
int32_t GetRow(BitmapDesc *bitmap, BitmapDesc *desc, uint8_t *rowBuffer, int32_t row, int32_t,
               uintptr_t hostValue1, uintptr_t, uintptr_t, RowFormat *) {
  SaveHost *host = HostOf(bitmap);
  const int call = host->getCalls++;
  // The row is noted before it is checked, so refused and repeated requests also appear in the
  // list, in call order.
  host->rowsFetched.push_back(row);
  const int32_t filled = FillRow(host, desc, rowBuffer, row, hostValue1);
  return call == host->setup->failGetRowAt ? host->setup->getRowFailure : filled;
}

int32_t EndRows(BitmapDesc *bitmap, BitmapDesc **, uintptr_t *, uint8_t **, RowFormat **) {
  ++HostOf(bitmap)->endCalls;
  return 1;
}

} // namespace

Saved SaveTiles(const Page &image, const SaveSetup &setup) {
  SaveHost host;
  host.image = &image;
  host.setup = &setup;
  // A stride of 0 given by the test is passed on as it is; only a negative one selects the packed
  // size.
  const int32_t bpl = setup.bytesPerLine >= 0 ? setup.bytesPerLine : (image.width + 7) / 8;
  host.bitmap.width = image.width;
  host.bitmap.height = image.height;
  host.bitmap.bitsPerPixel = 1;
  host.bitmap.bytesPerLine = bpl;
  host.bitmap.orientation = setup.orientation;
  host.bitmap.yResolution = 196;
  // The description is a copy of the request's bitmap except for its orientation, which is 1
  // whatever the setup asks for. A test can thereby tell which of the two the saver follows.
  host.desc = host.bitmap;
  host.desc.orientation = 1;
  // This byte must agree with the complementing done in FillRow.
  host.rowFormat.rowFormat = setup.hostWhiteIsOne ? 0 : 1;

  Saved out;
  // Tile counts round up: width 100 with 64-pixel tiles gives 163 / 64 = 2 across. A zero tile
  // size leaves the grid at 0 x 0 instead of dividing by zero.
  if (setup.tileWidth && setup.tileHeight) {
    out.across = (uint64_t(std::max(image.width, 0)) + setup.tileWidth - 1) / setup.tileWidth;
    out.down = (uint64_t(std::max(image.height, 0)) + setup.tileHeight - 1) / setup.tileHeight;
  }
  // Tables for grids the saver must refuse are never written: keep them small.
  const size_t tiles = size_t(std::min<uint64_t>(out.across * out.down, uint64_t(1) << 22));
  // The extra element keeps the table pointers non-null for an empty grid. The fill patterns make
  // entries that the saver did not write recognizable.
  out.offsets.assign(tiles + 1, 0xDEADBEEF);
  out.byteCounts.assign(tiles + 1, 0xDEADBEEF);
  out.flags.assign(tiles + 1, 0xEE);

  SaveRequest request{};
  request.bitmap = &host.bitmap;
  request.bitsPerPixel = 1;
  request.format = setup.format;
  request.hostValue2 = 22;
  request.hostValue3 = 33;
  request.beginRows = BeginRows;
  request.endRows = EndRows;
  request.getRow = GetRow;

  TileDirectory dir{};
  dir.tileWidth = setup.tileWidth;
  dir.tileHeight = setup.tileHeight;
  // A null table is a case under test, separate from a table that is present but empty.
  dir.offsets = setup.offsets ? out.offsets.data() : nullptr;
  dir.byteCounts = setup.byteCounts ? out.byteCounts.data() : nullptr;
  dir.tileCount = setup.tileCount >= 0 ? uint32_t(setup.tileCount) : 0xFFFFFFFFu;

  HostMemFile mem = nullptr;
  HostFile file = QFX_INVALID_FILE;
  if (HostMemFileOpen(&mem, &file, QFX_MEMFILE_WRITE, nullptr, 0) != 1) {
    // Marks a failure to set up the memory file, as opposed to an answer from the saver.
    out.result = -100000;
    return out;
  }
  if (setup.start)
    HostSeek(file, setup.start, QFX_SEEK_SET);
  out.byteCountOut = 0xDEADBEEF;
  out.result = Q_SaveTiledFax(
      &request, file, &host.bitmap, &dir, setup.rawFlags ? out.flags.data() : nullptr, setup.gap,
      setup.bitsPerPixel, setup.format, 11, 22, 33, &out.byteCountOut, setup.outputFlags);
  // Taken from the directory and not from the setup, so it shows the slot as the saver left it.
  out.countSlotNullAfter = dir.byteCounts == nullptr;
  void *data = nullptr;
  uint32_t size = 0;
  HostMemFileClose(mem, &data, &size);
  // The closed memory file hands over its buffer, so the bytes are copied out first and the buffer
  // is then released with HostFree.
  if (data) {
    out.file.assign(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + size);
    HostFree(data, __LINE__, "tests");
  }
  // Drops the extra element so the table sizes equal the number of tiles.
  out.offsets.resize(tiles);
  out.byteCounts.resize(tiles);
  out.flags.resize(tiles);
  out.beginCalls = host.beginCalls;
  out.endCalls = host.endCalls;
  out.rowsFetched = host.rowsFetched;
  return out;
}

// ---- loading -------------------------------------------------------------

int64_t RecordWidth(const uint8_t *rec) {
  const uint32_t count =
      uint32_t(rec[0]) | uint32_t(rec[1]) << 8 | uint32_t(rec[2]) << 16 | uint32_t(rec[3]) << 24;
  // White and black runs are added alike, so runs 3, 5, 8 give 16. The 64-bit sum leaves room for
  // records far wider than any bitmap.
  int64_t sum = 0;
  for (uint32_t k = 0; k < count; ++k)
    sum += rec[4 + 2 * k] | rec[5 + 2 * k] << 8;
  return sum;
}

namespace {

// Its address travels through the loader as the last host value, and Deliver casts it back.
struct LoadHost {
  Loaded *out;
  const LoadSetup *setup;
  FileInfo *info;
  int calls = 0;
};

int32_t Deliver(uintptr_t arg, BitmapDesc *, const void *rows, uint32_t flags, int32_t first,
                int32_t count, uintptr_t value) {
  auto *host = reinterpret_cast<LoadHost *>(value);
  Loaded &out = *host->out;
  // The first callback argument has to be the FileInfo that LoadTiles supplied; anything else is
  // answered with -600.
  if (arg != uintptr_t(host->info))
    return -600;
  out.batches.push_back({flags, first, count});
  // Sampled while the loader is still holding its rows, since the figure after the load would not
  // show the working memory.
  out.peakLiveBytes = std::max(out.peakLiveBytes, QkrnuLiveBytes());
  const uint8_t *rec = static_cast<const uint8_t *>(rows);
  for (int32_t k = 0; k < count; ++k) {
    const int64_t y = int64_t(first) + k;
    const uint32_t n =
        uint32_t(rec[0]) | uint32_t(rec[1]) << 8 | uint32_t(rec[2]) << 16 | uint32_t(rec[3]) << 24;
    // Rows outside the image are only counted. Their record is still stepped over below, so the
    // following rows stay in step.
    if (y < 0 || y >= out.image.height) {
      ++out.rowsOutside;
    } else {
      // The full width is kept separately because painting clips at the right edge and would hide
      // a row that is too long.
      out.rowWidths[size_t(y)] = RecordWidth(rec);
      int64_t x = 0;
      for (uint32_t i = 0; i < n; ++i) {
        const int64_t run = rec[4 + 2 * i] | rec[5 + 2 * i] << 8;
        // Runs start with white, so odd positions are black. Runs 3, 5, 8 paint pixels 3 to 7.
        if (i % 2)
          for (int64_t p = x; p < std::min<int64_t>(x + run, out.image.width); ++p)
            out.image.Set(p, y, true);
        x += run;
      }
    }
    rec += 4 + 2 * size_t(n);
  }
  // The batch has been recorded and painted by now, so a refused batch still appears in the
  // results. From call answerAt onwards every call gives the configured answer.
  const int call = host->calls++;
  if (host->setup->answerAt >= 0 && call >= host->setup->answerAt)
    return host->setup->callbackAnswer;
  return 1;
}

} // namespace

Loaded LoadTiles(const std::vector<uint8_t> &file, const LoadSetup &setup,
                 const std::vector<uint32_t> &offsets, const std::vector<uint32_t> &byteCounts,
                 const uint8_t *rawFlags, int64_t tileCount) {
  Loaded out;
  out.image = Page(std::max(setup.width, 0), std::max(setup.height, 0));
  // The value -1 separates a row that never arrived from a delivered one whose runs add up to 0.
  out.rowWidths.assign(size_t(std::max(setup.height, 0)), -1);

  FileInfo info{};
  info.format = setup.format;
  // Letting FileInfo differ from the bitmap shows how the loader treats contradictory sizes.
  info.width = setup.infoWidth >= 0 ? setup.infoWidth : setup.width;
  info.height = setup.infoHeight >= 0 ? setup.infoHeight : setup.height;
  info.bitsPerPixel = 1;

  LoadRequest request{};
  request.loadFlags = setup.banded ? QFX_LOAD_BANDED : 0;
  request.fileInfo = &info;

  RawFaxParams params{};
  params.format = setup.format;
  params.width = -77; // not read by the tiled loader
  params.height = -77;
  params.xResolution = 204;
  params.yResolution = 196;
  params.dataOffset = setup.dataOffset;
  params.flags = setup.paramFlags;

  // Keep copies: the loader must not write the tables.
  std::vector<uint32_t> off = offsets, cnt = byteCounts;
  // A table needs at least one element for its pointer to be non-null. The tile count below comes
  // from the original vectors and so stays 0.
  if (off.empty())
    off.push_back(0);
  if (cnt.empty())
    cnt.push_back(0);
  TileDirectory dir{};
  dir.tileWidth = setup.tileWidth;
  dir.tileHeight = setup.tileHeight;
  dir.offsets = off.data();
  dir.byteCounts = cnt.data();
  // Without an explicit count the shorter table decides, so the loader is not told of entries that
  // one table lacks.
  dir.tileCount =
      tileCount >= 0 ? uint32_t(tileCount) : uint32_t(std::min(offsets.size(), byteCounts.size()));

  // The loader gets the record inside the result itself, so its changes to the bitmap are visible
  // to the test.
  BitmapDesc &bitmap = out.bitmap;
  bitmap.width = setup.width;
  bitmap.height = setup.height;
  bitmap.bitsPerPixel = 1;
  bitmap.bytesPerLine = (setup.width + 7) / 8;
  bitmap.paletteValue = 77;

  LoadHost host{&out, &setup, &info};
  HostMemFile mem = nullptr;
  HostFile handle = QFX_INVALID_FILE;
  std::vector<uint8_t> data = file;
  if (HostMemFileOpen(&mem, &handle, QFX_MEMFILE_READ, data.empty() ? nullptr : data.data(),
                      uint32_t(data.size())) != 1) {
    out.result = -100000;
    return out;
  }
  out.result =
      Q_LoadTiledFax(&request, handle, &params, &dir, &info, &bitmap, Deliver, setup.bitsPerPixel,
                     uintptr_t(&host), const_cast<uint8_t *>(rawFlags));
  HostMemFileClose(mem, nullptr, nullptr);
  out.warning = request.loadWarning;
  // Repeats the single zero put in for an empty table, which would otherwise count as a change.
  // Code -100001 replaces the loader's own result.
  if (off != std::vector<uint32_t>(offsets.empty() ? std::vector<uint32_t>{0} : offsets) ||
      cnt != std::vector<uint32_t>(byteCounts.empty() ? std::vector<uint32_t>{0} : byteCounts))
    out.result = -100001; // the loader wrote into the caller's tables
  return out;
}

} // namespace tiles

/*
 * Moves test pages between pixels, lists of alternating white and black runs, and coded Group 3
 * bytes. Encoding measures the runs of each row and hands them to a bit writer; decoding goes
 * through the library's load calls or drives the row decoder in batches, whose run records are
 * painted back into a page. In a run list the index parity is the colour, even for white, so a row
 * that starts black needs a leading zero. File loads gather rows through a callback that gets its
 * collector's address as an integer.
 */
#include "support/g3_support.h"
#include "support/tiff_files.h"

#include "code_tables.h"

#include <qffaxu/qffaxu.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace g3_support {

using bitstream::BitWriter;
using pages::Page;
using records::SplitRecords;

// A run is closed when the colour changes, so a row of width 8 with two black pixels first gives
// 0, 2, 6. The last run is added after the loop, which gives a width of 0 the single run 0.
std::vector<uint32_t> RowRuns(const Page &page, int y) {
  std::vector<uint32_t> runs;
  bool black = false;
  uint32_t len = 0;
  for (int x = 0; x < page.width; ++x) {
    if (page.Black(x, y) != black) {
      runs.push_back(len);
      len = 0;
      black = !black;
    }
    ++len;
  }
  runs.push_back(len);
  return runs;
}

uint64_t RecordPixels(const std::vector<uint16_t> &runs) {
  uint64_t sum = 0;
  for (uint16_t r : runs)
    sum += r;
  return sum;
}

// Zero runs are skipped, but their index still counts for the colour: in 65534, 0, 10 both
// non-zero runs are white and add up to 65544.
std::vector<uint32_t> JoinedRuns(const std::vector<uint16_t> &runs) {
  // Canonical form: white first (possibly 0), no other empty runs.
  std::vector<uint32_t> out;
  int lastColour = -1;
  for (size_t i = 0; i < runs.size(); ++i) {
    const int colour = int(i % 2);
    if (runs[i] == 0)
      continue;
    if (colour == lastColour)
      out.back() += runs[i];
    else {
      if (out.empty() && colour == 1)
        out.push_back(0);
      out.push_back(runs[i]);
      lastColour = colour;
    }
  }
  if (out.empty())
    out.push_back(0);
  return out;
}

Page LoadBuffer(const std::vector<uint8_t> &data, int format, int width, int height, uint32_t flags,
                int32_t *result) {
  // The loader's rows are padded to 4 bytes while the page is packed: at width 33 they take 8 and
  // 5 bytes, so rows are copied one at a time.
  const int stride = ((width + 31) >> 3) & ~3;
  std::vector<uint8_t> image(size_t(stride) * height + 4, 0);
  *result = fltLoadBuffer(data.data(), uint32_t(data.size()), image.data(), format, width, height,
                          0, 0, flags);
  Page p;
  p.width = width;
  p.height = height;
  p.bits.assign(size_t(p.Stride()) * height, 0);
  for (int y = 0; y < height; ++y)
    std::memcpy(&p.bits[size_t(y) * p.Stride()], &image[size_t(y) * stride], size_t(p.Stride()));
  return p;
}

} // namespace g3_support

#include "decoders.h"

namespace g3_support {

G3Stream::G3Stream(std::vector<uint8_t> data, int format, int width, bool reverse, bool banded)
    : data_(std::move(data)), out_(210000) {
  if (HostMemFileOpen(&mem_, &file_, QFX_MEMFILE_READ, data_.data(), uint32_t(data_.size())) !=
      QFX_OK)
    throw std::runtime_error("HostMemFileOpen failed");
  owner.loadWarning = 0;
  startResult =
      qffaxu::DecoderStart(&owner, &ctx, format, width, reverse ? 1 : 0, file_, banded ? 1 : 0, 0);
}

G3Stream::~G3Stream() {
  qffaxu::DecoderRelease(&ctx);
  if (mem_)
    HostMemFileClose(mem_, nullptr, nullptr);
}

int G3Stream::Decode(int rows) {
  qffaxu::RecordSink sink(reinterpret_cast<uint8_t *>(out_.data()), out_.size());
  const int got = qffaxu::DecodeGroup3Rows(&ctx, sink, rows);
  records = SplitRecords(out_.data(), got);
  units = 0;
  for (const auto &r : records)
    units += r.size() + 2;
  return got;
}

std::vector<std::vector<uint16_t>> G3Stream::DecodeAll(int rows) {
  std::vector<std::vector<uint16_t>> all;
  // A call may deliver fewer rows than asked for, so the rest is requested until a call returns 0;
  // the result can therefore be shorter than rows.
  while (int(all.size()) < rows) {
    if (Decode(rows - int(all.size())) == 0)
      break;
    all.insert(all.end(), records.begin(), records.end());
  }
  return all;
}

Page PaintRecords(const std::vector<std::vector<uint16_t>> &rows, int width) {
  Page p;
  p.width = width;
  p.height = int(rows.size());
  p.bits.assign(size_t(p.Stride()) * p.height, 0);
  for (int y = 0; y < p.height; ++y) {
    int x = 0;
    for (size_t i = 0; i < rows[y].size(); ++i) {
      // Runs past the width are cut and pixels no run reaches stay white; a zero run paints
      // nothing but still switches the colour.
      for (int k = 0; k < rows[y][i] && x < width; ++k, ++x)
        if (i % 2)
          p.Set(x, y);
    }
  }
  return p;
}

Page DecodePage(const std::vector<uint8_t> &data, int format, int width, int height, bool reverse) {
  G3Stream s(data, format, width, reverse);
  return PaintRecords(s.DecodeAll(height), int(s.ctx.width));
}

} // namespace g3_support

namespace g3_support {

void PutRow(BitWriter &w, const std::vector<uint32_t> &runs) {
  for (size_t i = 0; i < runs.size(); ++i) {
    if (i % 2)
      w.Black(runs[i]);
    else
      w.White(runs[i]);
  }
}

std::vector<uint8_t> EncodeOneDim(const Page &page, int format, bool padOnes) {
  BitWriter w;
  const bool aligned = format == QFX_FORMAT_G3_ALIGNED;
  const bool tagged = format == QFX_FORMAT_G3_2D || format == QFX_FORMAT_G3_2D_ONCE;
  for (int y = 0; y < page.height; ++y) {
    if (!aligned) {
      w.Eol();
      // Tag bit 1 announces a one-dimensionally coded row, the only kind written here.
      if (tagged)
        w.Bits(1, 1);
    }
    PutRow(w, RowRuns(page, y));
    if (aligned && w.BitCount() % 8) {
      // With 13 bits written, 13 % 8 = 5 leaves 3 pad bits, and padOnes fills them with the value
      // 7.
      const int pad = int(8 - w.BitCount() % 8);
      w.Bits(padOnes ? (1u << pad) - 1 : 0, pad);
    }
  }
  if (!aligned)
    for (int k = 0; k < 6; ++k) {
      w.Eol();
      if (tagged)
        w.Bits(1, 1);
    }
  return w.Bytes();
}

} // namespace g3_support

namespace g3_support {

int32_t CollectRows(uintptr_t arg, BitmapDesc *, const void *rows, uint32_t flags, int32_t first,
                    int32_t count, uintptr_t value) {
  auto *c = reinterpret_cast<Collector *>(value);
  const auto got = SplitRecords(rows, count);
  c->rows.insert(c->rows.end(), got.begin(), got.end());
  c->args.push_back(arg);
  c->batches.push_back({flags, first, count, rows});
  // The batch is already stored, so k is its own index: with answers {1, 0} the second batch
  // returns 0 and the third QFX_OK.
  const size_t k = c->batches.size() - 1;
  return k < c->answers.size() ? c->answers[k] : QFX_OK;
}

FileLoad LoadRawFile(const std::string &path, const RawFaxParams &params, uint32_t loadFlags) {
  FileLoad out;
  const std::vector<QfxWChar> name = tiff_files::WideName(path);
  FileInfo info{};
  LoadRequest req{};
  // The request holds plain pointers to name, info and parts of out, so these must live until
  // fltLoad returns.
  req.fileName = name.data();
  out.bitmap.bitsPerPixel = 1;
  req.bitmap = &out.bitmap;
  req.loadFlags = loadFlags;
  req.rowCallback = CollectRows;
  req.callbackValue = reinterpret_cast<uintptr_t>(&out.seen);
  req.fileInfo = &info;
  req.rawParamsGiven = 1;
  req.rawParams = params;
  out.result = fltLoad(&req);
  out.warning = req.loadWarning;
  return out;
}

Probe ProbeFile(const std::string &path, bool withLoadRequest) {
  Probe p;
  const std::vector<QfxWChar> name = tiff_files::WideName(path);
  InfoRequest req{};
  req.fileName = name.data();
  req.fileInfo = &p.info;
  // The flag travels in the same structure that receives the result, so it must be set before
  // fltInfo runs.
  p.info.infoFlags = QFX_INFO_PROBE_RAW;
  if (withLoadRequest)
    req.loadRequest = &p.load;
  p.result = fltInfo(&req);
  return p;
}

} // namespace g3_support

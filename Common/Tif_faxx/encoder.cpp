// Encoder context: start, the row order of each format with the flush step
// taken once per row, and the closing codes.  Every bit goes out through
// BitSink; the context keeps the unfinished 16-bit word between calls.
#include "encoder.h"

#include "codec_limits.h"
#include "encode_rows.h"
#include "host_memory.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace qffaxu {

namespace {

constexpr uint32_t kListSlack = 8;

// K for two-dimensional Group 3 rows, from the vertical resolution.
uint32_t KFactorFor(int32_t yResolution) {
  if (yResolution < 200)
    return 2;
  if (yResolution < 300)
    return 4;
  if (yResolution < 400)
    return 6;
  if (yResolution < 600)
    return 8;
  if (yResolution < 800)
    return 12;
  if (yResolution < 1200)
    return 16;
  return 24;
}

void WriteHeld(EncoderContext *ctx) {
  if (ctx->outputFlags & QFX_OUT_LSB_FIRST)
    ReverseBytes(ctx->output, ctx->outPos);
  ctx->bytesWritten += ctx->outPos;
  const int32_t done = HostWrite(ctx->file, ctx->output, ctx->outPos);
  if (done < 0 || static_cast<uint32_t>(done) != ctx->outPos)
    ctx->state = kShortWrite;
  ctx->outPos = 0;
}

// The step taken at the start of each row, after the tag bit: once the buffer
// holds more than the threshold, its whole words are written out, so that a
// worst-case row fits in the room left.
// The write is out of line, so that the row's step keeps the sink in
// registers.
[[gnu::noinline]] void WriteWhole(EncoderContext *ctx, BitSink &s) {
  ctx->outPos = static_cast<uint32_t>(s.out - ctx->output);
  WriteHeld(ctx);
  s.out = ctx->output;
}

[[gnu::always_inline]] inline void EncoderFlush(EncoderContext *ctx, BitSink &s) {
  s.spillWords();
  if (static_cast<uint32_t>(s.out - ctx->output) > ctx->flushThreshold) [[unlikely]]
    WriteWhole(ctx, s);
}

// Fill bits so that the EOL ends on a byte boundary, then the EOL.
[[gnu::always_inline]] inline void PutAlignedEol(BitSink &s) {
  s.put(0, FillTo(s, 4, 8));
  s.put(kEolCode);
}

} // namespace

uint32_t EncoderRowBytes(int32_t width) {
  const uint32_t w = width > 0 ? static_cast<uint32_t>(width) : 0;
  return (((w + 1) / 2) * 13 + 20 + 15) / 8 + 2;
}

namespace {

// Output buffer size.  Before any row there are at most kLeadBytes (the
// leading end-of-line code), and each row adds at most rowBytes; a buffer of
// kLeadBytes + (rows + 1) * rowBytes thus never reaches its flush threshold,
// so when it is smaller than the general size it holds the whole output,
// which goes out in one write at the end as it would from the general buffer.
uint32_t OutputSize(uint32_t rowBytes, uint32_t rows) {
  constexpr uint64_t kLeadBytes = 4;
  const uint64_t general = std::max(3 * rowBytes, kMinOutputBytes);
  if (rows == 0)
    return uint32_t(general);
  const uint64_t whole = kLeadBytes + (uint64_t(rows) + 1) * rowBytes;
  return uint32_t(std::min(whole, general));
}

} // namespace

int32_t EncoderStart(SaveRequest *owner, EncoderContext *ctx, int32_t format, int32_t width,
                     uint32_t outputFlags, HostFile file, uint32_t rows) {
  const uint32_t rowBytes = EncoderRowBytes(width);
  const uint32_t outputSize = OutputSize(rowBytes, rows);
  // A row has at most one change per pixel, then three 0 entries; the coder
  // reads no further than two entries past the first 0.  Sized from the
  // width alone, so that narrow images (tiles) do not pay for wide lists.
  const uint32_t entries = (width > 0 ? static_cast<uint32_t>(width) : 0) + kListSlack;

  ctx->refChanges = nullptr;
  ctx->codeChanges = nullptr;
  ctx->output = nullptr;
  ctx->owner = owner;
  ctx->flushThreshold = outputSize - rowBytes;
  ctx->outputSize = outputSize;
  ctx->listEntries = entries;

  // One block: the two change lists, then the output buffer.  The closing
  // codes and the last word come after the last row without a flush step;
  // the slack keeps them inside the block.
  const uint64_t listBytes = uint64_t(entries) * sizeof(uint32_t);
  ctx->work = QFX_BLOCK(uint8_t, static_cast<size_t>(2 * listBytes + outputSize + kFinishSlack));
  if (!ctx->work)
    return QFX_ERR_NO_MEMORY;
  ctx->refChanges = reinterpret_cast<uint32_t *>(ctx->work.get());
  ctx->codeChanges = ctx->refChanges + entries;
  ctx->output = reinterpret_cast<uint8_t *>(ctx->codeChanges + entries);

  ctx->outputFlags = outputFlags;
  ctx->width = width;
  ctx->file = file;
  ctx->format = format;
  ctx->rowCounter = 0;
  ctx->outPos = 0;
  ctx->bytesWritten = 0;
  ctx->state = kEncoding;
  ctx->refChanges[0] = ctx->refChanges[1] = ctx->refChanges[2] = 0;
  ctx->pending = 0;
  ctx->pendingBits = 0;

  if (format == QFX_FORMAT_G3_1D || format == QFX_FORMAT_G3_2D || format == QFX_FORMAT_G3_2D_ONCE) {
    BitSink s = LoadSink(ctx);
    PutAlignedEol(s); // four fill bits and an EOL: 00 01
    StoreSink(ctx, s);
  }

  ctx->kFactor = 0;
  if (format == QFX_FORMAT_G3_2D || format == QFX_FORMAT_G3_2D_TAGGED ||
      format == QFX_FORMAT_G3_2D_ALIGNED) {
    const BitmapDesc *bitmap = owner ? owner->bitmap : nullptr;
    // Without a bitmap there is no resolution; K = 2 alternates one- and
    // two-dimensional rows.
    ctx->kFactor = bitmap ? KFactorFor(bitmap->yResolution) : 2;
  }
  return QFX_OK;
}

namespace {

// The row coders, with the codes of a row without changes written here: in
// one-dimensional coding one white run of the width, in two-dimensional
// coding a single V0 when the reference row has no changes either (a white
// row below a white row).  What they write is what the general coders write
// for such a row.
[[gnu::always_inline]] inline void OneDimRow(EncoderContext *ctx, BitSink &s, bool changes) {
  if (changes) {
    CodeOneDimRow(ctx, s);
    return;
  }
  PutRun(s, kWhiteRuns, static_cast<uint32_t>(ctx->width));
  std::swap(ctx->refChanges, ctx->codeChanges);
}

[[gnu::always_inline]] inline void TwoDimRow(EncoderContext *ctx, BitSink &s, bool changes) {
  if (changes || ctx->refChanges[0] != 0) {
    CodeTwoDimRow(ctx, s);
    return;
  }
  s.put(kVerticalCodes[3]);
  std::swap(ctx->refChanges, ctx->codeChanges);
}

} // namespace

int32_t EncodeRow(EncoderContext *ctx, const uint8_t *row) {
  // The scan comes before the sink is loaded, so that its loop has the
  // registers to itself.
  const bool changes = ScanRow(row, static_cast<uint32_t>(ctx->width), ctx->codeChanges);
  BitSink s = LoadSink(ctx);
  switch (ctx->format) {
  case QFX_FORMAT_G3_2D:
  case QFX_FORMAT_G3_2D_TAGGED:
  case QFX_FORMAT_G3_2D_ALIGNED: {
    // The tag bit, after the end-of-line code of the row before (67) or on
    // its own; then the row, every K-th one-dimensionally.
    const uint32_t n = ctx->rowCounter++;
    if (n == 0) {
      s.put(1, 1);
      EncoderFlush(ctx, s);
      OneDimRow(ctx, s, changes);
    } else {
      if (n + 1 >= ctx->kFactor)
        ctx->rowCounter = 0;
      s.put(0, 1);
      EncoderFlush(ctx, s);
      TwoDimRow(ctx, s, changes);
    }
    if (ctx->format == QFX_FORMAT_G3_2D)
      PutAlignedEol(s);
    else if (ctx->format == QFX_FORMAT_G3_2D_ALIGNED)
      s.put(0, FillTo(s, 0, 8));
    break;
  }
  case QFX_FORMAT_G3_2D_ONCE:
    // The counter stops at 2: from the third row on, rows are bare
    // two-dimensional rows.
    if (ctx->rowCounter == 0) {
      ctx->rowCounter = 1;
      s.put(1, 1);
      EncoderFlush(ctx, s);
      OneDimRow(ctx, s, changes);
      PutAlignedEol(s);
    } else {
      if (ctx->rowCounter == 1) {
        ctx->rowCounter = 2;
        s.put(0, 1);
      }
      EncoderFlush(ctx, s);
      TwoDimRow(ctx, s, changes);
    }
    break;
  case QFX_FORMAT_G3_1D:
    EncoderFlush(ctx, s);
    OneDimRow(ctx, s, changes);
    PutAlignedEol(s);
    break;
  case QFX_FORMAT_G3_ALIGNED:
  case QFX_FORMAT_G3_PACKED:
    EncoderFlush(ctx, s);
    OneDimRow(ctx, s, changes);
    if (ctx->format == QFX_FORMAT_G3_ALIGNED)
      s.put(0, FillTo(s, 0, 8));
    break;
  default:
    EncoderFlush(ctx, s);
    TwoDimRow(ctx, s, changes);
    if (ctx->format == QFX_FORMAT_G4_ALIGNED)
      s.put(0, FillTo(s, 0, 8));
    break;
  }
  StoreSink(ctx, s);
  return ctx->state;
}

void EncoderFinish(EncoderContext *ctx) {
  if (ctx->refChanges && ctx->codeChanges && ctx->output) {
    const uint32_t flags = ctx->outputFlags;
    BitSink s = LoadSink(ctx);
    switch (ctx->format) {
    case QFX_FORMAT_G3_1D:
    case QFX_FORMAT_G3_2D:
      // Two more EOLs after the last row's: each ending on a byte boundary,
      // or the pair ending on a 16-bit boundary.
      if (flags & QFX_OUT_ALIGN_EOL) {
        PutAlignedEol(s);
        PutAlignedEol(s);
      } else {
        s.put(0, FillTo(s, 8, 16));
        s.put(kEolCode);
        s.put(kEolCode);
      }
      break;
    case QFX_FORMAT_G3_ALIGNED:
    case QFX_FORMAT_G3_PACKED:
    case QFX_FORMAT_G3_2D_TAGGED:
    case QFX_FORMAT_G3_2D_ALIGNED:
      // No closing codes where rows have no end-of-line codes.
      s.put(0, FillTo(s, 0, 8));
      break;
    default: // two EOLs: the end of a facsimile block
      s.put(kEolCode);
      s.put(kEolCode);
      break;
    }
    // The last word: two bytes, or one when it holds 8 bits or fewer and the
    // output may end on an odd byte.
    s.spillWords();
    if (s.n != 0) {
      const uint32_t w = static_cast<uint32_t>(s.acc << (16 - s.n));
      s.out[0] = static_cast<uint8_t>(w >> 8);
      s.out[1] = static_cast<uint8_t>(w);
      s.out += (s.n <= 8 && (flags & QFX_OUT_ODD_END)) ? 1 : 2;
    }
    ctx->outPos = static_cast<uint32_t>(s.out - ctx->output);
    ctx->pending = 0;
    ctx->pendingBits = 0;
    if (ctx->outPos != 0)
      WriteHeld(ctx);
  }
  ctx->refChanges = nullptr;
  ctx->codeChanges = nullptr;
  ctx->output = nullptr;
  ctx->work.reset();
}

} // namespace qffaxu

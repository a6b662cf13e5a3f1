// Encoder context: start, the 16-bit word packing, the per-row flush step and
// the closing codes.
#include "encoder.h"

#include "encode_rows.h"
#include "host_memory.h"

#include <algorithm>

namespace qffaxu {

namespace {

constexpr uint32_t kMinOutputBytes = 200000;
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

} // namespace

uint32_t EncoderRowBytes(int32_t width) {
  const uint32_t w = width > 0 ? static_cast<uint32_t>(width) : 0;
  return (((w + 1) / 2) * 13 + 20 + 15) / 8 + 2;
}

int32_t EncoderStart(SaveRequest *owner, EncoderContext *ctx, int32_t format, int32_t width,
                     uint32_t outputFlags, HostFile file) {
  const uint32_t rowBytes = EncoderRowBytes(width);
  const uint32_t outputSize = std::max(3 * rowBytes, kMinOutputBytes);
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

  ctx->refChanges = static_cast<uint32_t *>(QFX_ALLOC(entries, sizeof(uint32_t)));
  if (!ctx->refChanges)
    return 1;
  ctx->codeChanges = static_cast<uint32_t *>(QFX_ALLOC(entries, sizeof(uint32_t)));
  if (!ctx->codeChanges)
    return 1;
  // The closing codes and the last word come after the last row without a
  // flush step; the slack keeps them inside the block.
  ctx->output = static_cast<uint8_t *>(QFX_ALLOC(outputSize + kFinishSlack, 1));
  if (!ctx->output)
    return 1;

  ctx->outputFlags = outputFlags;
  ctx->width = width;
  ctx->file = file;
  ctx->format = format;
  ctx->rowCounter = 0;
  ctx->outPos = 0;
  ctx->bytesWritten = 0;
  ctx->state = kEncoding;
  ctx->refChanges[0] = ctx->refChanges[1] = ctx->refChanges[2] = 0;

  if (format == QFX_FORMAT_G3_1D || format == QFX_FORMAT_G3_2D || format == QFX_FORMAT_G3_2D_ONCE) {
    ctx->output[0] = 0x00; // four fill bits and an EOL, ending on a byte boundary
    ctx->output[1] = 0x01;
    ctx->outPos = 2;
  }
  ctx->acc = 0;
  ctx->freeBits = 16;

  ctx->kFactor = 0;
  if (format == QFX_FORMAT_G3_2D) {
    const BitmapDesc *bitmap = owner ? owner->bitmap : nullptr;
    // Without a bitmap there is no resolution; K = 2 alternates one- and
    // two-dimensional rows.
    ctx->kFactor = bitmap ? KFactorFor(bitmap->yResolution) : 2;
  }
  return 0;
}

void EncoderPutBits(EncoderContext *ctx, uint32_t code, int32_t length) {
  if (length <= 0)
    return;
  const uint32_t c = code & 0xFFFFu;
  if (length < ctx->freeBits) {
    ctx->acc = (ctx->acc | c) << length;
    ctx->freeBits -= length;
    return;
  }
  const uint32_t t = (ctx->acc | c) << ctx->freeBits;
  ctx->output[ctx->outPos] = static_cast<uint8_t>(t >> 24);
  ctx->output[ctx->outPos + 1] = static_cast<uint8_t>(t >> 16);
  ctx->outPos += 2;
  const int32_t rest = length - ctx->freeBits;
  ctx->acc = rest >= 32 ? 0 : t << rest;
  ctx->freeBits = ctx->freeBits - length + 16;
}

void EncoderFlush(EncoderContext *ctx) {
  if (ctx->outPos <= ctx->flushThreshold)
    return;
  WriteHeld(ctx);
}

void EncoderFinish(EncoderContext *ctx) {
  if (ctx->refChanges && ctx->codeChanges && ctx->output) {
    const uint32_t flags = ctx->outputFlags;
    switch (ctx->format) {
    case QFX_FORMAT_G3_1D:
    case QFX_FORMAT_G3_2D:
      if (flags & QFX_OUT_ALIGN_EOL) {
        EncoderPutBits(ctx, 0, (ctx->freeBits - 4) & 7);
        EncoderPutBits(ctx, kEolCode16, kEolLength);
        EncoderPutBits(ctx, 0, (ctx->freeBits - 4) & 7);
      } else {
        EncoderPutBits(ctx, 0, (ctx->freeBits - 8) & 15);
        EncoderPutBits(ctx, kEolCode16, kEolLength);
      }
      EncoderPutBits(ctx, kEolCode16, kEolLength);
      break;
    case QFX_FORMAT_G3_ALIGNED:
      EncoderPutBits(ctx, 0, ctx->freeBits & 7);
      break;
    default:
      EncoderPutBits(ctx, kEolCode16, kEolLength);
      EncoderPutBits(ctx, kEolCode16, kEolLength);
      break;
    }
    if (ctx->freeBits < 16) {
      const uint32_t t = ctx->acc << ctx->freeBits;
      ctx->output[ctx->outPos] = static_cast<uint8_t>(t >> 24);
      ctx->output[ctx->outPos + 1] = static_cast<uint8_t>(t >> 16);
      ctx->outPos += (ctx->freeBits >= 8 && (flags & QFX_OUT_ODD_END)) ? 1 : 2;
      ctx->acc = 0;
      ctx->freeBits = 16;
    }
    if (ctx->outPos != 0)
      WriteHeld(ctx);
  }
  if (ctx->refChanges)
    QFX_FREE(ctx->refChanges);
  ctx->refChanges = nullptr;
  if (ctx->codeChanges)
    QFX_FREE(ctx->codeChanges);
  ctx->codeChanges = nullptr;
  if (ctx->output)
    QFX_FREE(ctx->output);
  ctx->output = nullptr;
}

} // namespace qffaxu

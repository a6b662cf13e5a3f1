// Decoder set-up, buffered refill and release.
#include "bit_input.h"

#include "bit_order.h"
#include "host_memory.h"

#include <algorithm>
#include <array>

namespace qffaxu {
namespace {

// Bytes past the valid ones must read as zero.  Decoders take two bytes at
// a time from a position no further than the refill threshold, and after a
// fill the threshold is at most two past the valid bytes, so a few cleared
// bytes past both are enough; the rest of the buffer is never read.
constexpr uint32_t kClearedTail = 16;
// A decoder may take bytes up to this many past the last valid one before a
// refill reports the input exhausted.
constexpr uint32_t kTailBytes = 2;

void ClearTail(DecoderContext *ctx) {
  uint32_t end = std::max(ctx->validBytes, ctx->threshold) + kClearedTail;
  if (end > kInputBufferBytes)
    end = kInputBufferBytes;
  if (ctx->validBytes < end)
    ::HostMemSet(ctx->input + ctx->validBytes, 0, end - ctx->validBytes);
}

uint32_t RequestSize(const DecoderContext *ctx) {
  uint32_t request = ctx->portion - ctx->validBytes;
  if (ctx->byteLimit != 0) {
    const uint32_t left = ctx->byteLimit - ctx->bytesRead;
    if (left < request)
      request = left;
  }
  return request;
}

// Reads what the portion and the byte limit allow after the valid bytes.
// Returns false when the input is exhausted (no valid bytes and nothing read).
bool Fill(DecoderContext *ctx) {
  const uint32_t request = RequestSize(ctx);
  if (request == 0) {
    ctx->threshold = ctx->validBytes + kTailBytes;
    if (ctx->validBytes == 0)
      return false;
    ClearTail(ctx);
    return true;
  }
  int32_t got = ::HostRead(ctx->file, ctx->input + ctx->validBytes, request);
  if (got <= 0) {
    if (ctx->validBytes == 0)
      return false;
    got = 0;
  }
  uint32_t n = uint32_t(got);
  if (n > request)
    n = request; // a host that claims more than it was asked for
  uint8_t *fresh = ctx->input + ctx->validBytes;
  ctx->bytesRead += n;
  ctx->validBytes += n;
  if (ctx->validBytes < ctx->threshold)
    ctx->threshold = ctx->validBytes + kTailBytes;
  ClearTail(ctx);
  if (ctx->inputFlags & 1u)
    for (uint32_t i = 0; i < n; ++i)
      fresh[i] = kBitReverse[fresh[i]];
  return true;
}

void MarkExhausted(DecoderContext *ctx) {
  ctx->validBytes = 0;
  ctx->threshold = 2;
  ctx->readPos = 0;
  ::HostMemSet(ctx->input, 0, kClearedTail); // read up to the threshold before the next refill
}

} // namespace

int32_t DecoderStart(LoadRequest *owner, DecoderContext *ctx, int32_t format, int32_t width,
                     int32_t reverse, HostFile file, int32_t banded, uint32_t byteLimit) {
  const uint32_t entries = ChangeListEntries(width < 0 ? 0u : uint32_t(width));
  if (!ctx->refChanges || !ctx->codeChanges || !ctx->input || ctx->listEntries < entries) {
    DecoderRelease(ctx);
    ctx->refChanges = static_cast<uint32_t *>(QFX_ALLOC(entries, sizeof(uint32_t)));
    if (!ctx->refChanges)
      return QFX_ERR_NO_MEMORY;
    ctx->codeChanges = static_cast<uint32_t *>(QFX_ALLOC(entries, sizeof(uint32_t)));
    if (!ctx->codeChanges)
      return QFX_ERR_NO_MEMORY;
    ctx->input = static_cast<uint8_t *>(QFX_ALLOC(kInputBufferBytes, 1));
    if (!ctx->input)
      return QFX_ERR_NO_MEMORY;
    ctx->listEntries = entries;
  }

  ctx->file = file;
  ctx->rowMode = kRowModeOneDim;
  ctx->inputFlags = reverse ? 1u : 0u;
  ctx->width = uint32_t(width);
  ctx->format = format;
  ctx->validBytes = 0;
  ctx->readPos = 0;
  ctx->state = kDecoding;
  ctx->refChanges[0] = ctx->refChanges[1] = ctx->refChanges[2] = 0;

  ctx->owner = owner;
  ctx->portion = banded ? kBandedPortion : kInputBufferBytes;
  ctx->threshold = ctx->portion - ctx->portion / 4;
  ctx->bytesRead = 0;
  ctx->byteLimit = byteLimit;

  // With no data the accumulator holds zeros; the decoders take no bits in
  // state 2.
  ctx->acc = 0;
  ctx->spare = 16;
  if (!Fill(ctx)) {
    MarkExhausted(ctx);
    ctx->state = kExhausted;
    return QFX_OK;
  }
  const uint8_t *b = ctx->input;
  ctx->acc = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  ctx->spare = 16;
  ctx->readPos = 4;
  return QFX_OK;
}

bool DecoderRefill(DecoderContext *ctx) {
  // Bytes already taken beyond the valid ones; they read as zero.
  const uint32_t past = ctx->readPos > ctx->validBytes ? ctx->readPos - ctx->validBytes : 0;
  if (ctx->readPos < ctx->validBytes) {
    ctx->validBytes -= ctx->readPos;
    ::HostMemMove(ctx->input, ctx->input + ctx->readPos, ctx->validBytes);
  } else {
    ctx->validBytes = 0;
  }
  ctx->readPos = 0;
  if (!Fill(ctx)) {
    if (past <= kTailBytes) {
      // The data ended while the threshold still lay within the valid bytes:
      // every valid byte has been taken, but the accumulator still holds up to
      // 32 of their bits.  A fill that had found the end would have moved the
      // threshold to two past the last valid byte; give the zero bytes up to
      // there now, at their place in the stream, so that every valid bit is
      // decoded before the input is reported exhausted.  Where the end falls
      // against a portion then never changes what the decoders see.
      ::HostMemSet(ctx->input, 0, kClearedTail);
      ctx->validBytes = 0;
      ctx->readPos = past;
      ctx->threshold = kTailBytes;
      return true;
    }
    MarkExhausted(ctx);
    return false;
  }
  return true;
}

void DecoderRelease(DecoderContext *ctx) {
  if (ctx->refChanges)
    QFX_FREE(ctx->refChanges);
  if (ctx->codeChanges)
    QFX_FREE(ctx->codeChanges);
  if (ctx->input)
    QFX_FREE(ctx->input);
  ctx->refChanges = nullptr;
  ctx->codeChanges = nullptr;
  ctx->input = nullptr;
  ctx->listEntries = 0;
}

} // namespace qffaxu

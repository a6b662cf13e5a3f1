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
  if (end > ctx->inputBytes)
    end = ctx->inputBytes;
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

// Input buffer bytes for fills of at most `portion` bytes under `byteLimit`
// (0 = none): the most one fill can leave valid, then the bytes past them
// that ClearTail clears (the threshold lies at most kTailBytes past them),
// never more than a full buffer.  The buffer never holds more valid bytes
// than that, so a small input gets a small buffer and reads the same.
uint32_t InputBytesFor(uint32_t portion, uint32_t byteLimit) {
  const uint64_t most = byteLimit != 0 && byteLimit < portion ? byteLimit : portion;
  const uint64_t bytes = most + kTailBytes + kClearedTail;
  return bytes < kInputBufferBytes ? uint32_t(bytes) : kInputBufferBytes;
}

} // namespace

int32_t DecoderStart(LoadRequest *owner, DecoderContext *ctx, int32_t format, int32_t width,
                     int32_t reverse, HostFile file, int32_t banded, uint32_t byteLimit,
                     uint32_t recordUnits) {
  const uint32_t portion = banded ? kBandedPortion : kInputBufferBytes;
  const uint32_t entries = ChangeListEntries(width < 0 ? 0u : uint32_t(width));
  const uint32_t inputBytes = InputBytesFor(portion, byteLimit);
  if (!ctx->work || ctx->listEntries < entries || ctx->inputBytes < inputBytes ||
      ctx->recordUnits < recordUnits) {
    // A context started again (the tiles of a page, the probe's candidates)
    // keeps the larger of each size, so that alternating sizes do not
    // replace the block every time.
    const uint32_t listCap = std::max(entries, ctx->listEntries);
    const uint32_t inputCap = std::max(inputBytes, ctx->inputBytes);
    // In whole 8-byte steps, so that the input starts 8-byte aligned.
    const uint32_t recordCap = (std::max(recordUnits, ctx->recordUnits) + 3u) & ~3u;
    DecoderRelease(ctx);
    const uint64_t listBytes = uint64_t(listCap) * sizeof(uint32_t);
    const uint64_t recordBytes = uint64_t(recordCap) * sizeof(uint16_t);
    ctx->work = QFX_BLOCK(uint8_t, size_t(2 * listBytes + recordBytes + inputCap));
    if (!ctx->work)
      return QFX_ERR_NO_MEMORY;
    uint8_t *p = ctx->work.get();
    ctx->refChanges = reinterpret_cast<uint32_t *>(p);
    ctx->codeChanges = ctx->refChanges + listCap;
    ctx->records = recordCap ? reinterpret_cast<uint16_t *>(p + 2 * listBytes) : nullptr;
    ctx->input = p + 2 * listBytes + recordBytes;
    ctx->listEntries = listCap;
    ctx->recordUnits = recordCap;
    ctx->inputBytes = inputCap;
  }

  ctx->file = file;
  ctx->nextRowOneDim = true;
  ctx->rowTookEol = false;
  ctx->suspectRows = 0;
  ctx->blank.width = UINT32_MAX; // none yet
  ctx->inputFlags = reverse ? 1u : 0u;
  ctx->width = uint32_t(width);
  ctx->format = format;
  ctx->validBytes = 0;
  ctx->readPos = 0;
  ctx->state = kDecoding;
  ctx->endOfBlock = false;
  ctx->refChanges[0] = ctx->refChanges[1] = ctx->refChanges[2] = 0;

  ctx->owner = owner;
  ctx->skipped = false;
  ctx->afterCut = false;
  ctx->batchesFree = false;
  ctx->cutLeft = 0;
  ctx->tagTrusted = false;
  ctx->sinceOneDim = 0;
  ctx->period = 0;
  ctx->endedBeforeRow = false;
  ctx->portion = portion;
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
  ctx->work.reset();
  ctx->refChanges = nullptr;
  ctx->codeChanges = nullptr;
  ctx->records = nullptr;
  ctx->input = nullptr;
  ctx->listEntries = 0;
  ctx->inputBytes = 0;
  ctx->recordUnits = 0;
}

} // namespace qffaxu

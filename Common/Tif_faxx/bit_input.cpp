// Decoder set-up, buffered refill and release.
#include "bit_input.h"

#include "host_memory.h"

#include <algorithm>
#include <array>

namespace qffaxu {
namespace {

constexpr std::array<uint8_t, 256> BuildBitReverse() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int v = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b))
        v |= 0x80 >> b;
    t[i] = uint8_t(v);
  }
  return t;
}
constexpr std::array<uint8_t, 256> kReverseBuilt = BuildBitReverse();
static_assert(kReverseBuilt[1] == 128 && kReverseBuilt[2] == 64 && kReverseBuilt[3] == 192);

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

constexpr uint8_t kBitReverse[256] = {
    0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0, 0x10, 0x90, 0x50, 0xD0, 0x30, 0xB0, 0x70, 0xF0,
    0x08, 0x88, 0x48, 0xC8, 0x28, 0xA8, 0x68, 0xE8, 0x18, 0x98, 0x58, 0xD8, 0x38, 0xB8, 0x78, 0xF8,
    0x04, 0x84, 0x44, 0xC4, 0x24, 0xA4, 0x64, 0xE4, 0x14, 0x94, 0x54, 0xD4, 0x34, 0xB4, 0x74, 0xF4,
    0x0C, 0x8C, 0x4C, 0xCC, 0x2C, 0xAC, 0x6C, 0xEC, 0x1C, 0x9C, 0x5C, 0xDC, 0x3C, 0xBC, 0x7C, 0xFC,
    0x02, 0x82, 0x42, 0xC2, 0x22, 0xA2, 0x62, 0xE2, 0x12, 0x92, 0x52, 0xD2, 0x32, 0xB2, 0x72, 0xF2,
    0x0A, 0x8A, 0x4A, 0xCA, 0x2A, 0xAA, 0x6A, 0xEA, 0x1A, 0x9A, 0x5A, 0xDA, 0x3A, 0xBA, 0x7A, 0xFA,
    0x06, 0x86, 0x46, 0xC6, 0x26, 0xA6, 0x66, 0xE6, 0x16, 0x96, 0x56, 0xD6, 0x36, 0xB6, 0x76, 0xF6,
    0x0E, 0x8E, 0x4E, 0xCE, 0x2E, 0xAE, 0x6E, 0xEE, 0x1E, 0x9E, 0x5E, 0xDE, 0x3E, 0xBE, 0x7E, 0xFE,
    0x01, 0x81, 0x41, 0xC1, 0x21, 0xA1, 0x61, 0xE1, 0x11, 0x91, 0x51, 0xD1, 0x31, 0xB1, 0x71, 0xF1,
    0x09, 0x89, 0x49, 0xC9, 0x29, 0xA9, 0x69, 0xE9, 0x19, 0x99, 0x59, 0xD9, 0x39, 0xB9, 0x79, 0xF9,
    0x05, 0x85, 0x45, 0xC5, 0x25, 0xA5, 0x65, 0xE5, 0x15, 0x95, 0x55, 0xD5, 0x35, 0xB5, 0x75, 0xF5,
    0x0D, 0x8D, 0x4D, 0xCD, 0x2D, 0xAD, 0x6D, 0xED, 0x1D, 0x9D, 0x5D, 0xDD, 0x3D, 0xBD, 0x7D, 0xFD,
    0x03, 0x83, 0x43, 0xC3, 0x23, 0xA3, 0x63, 0xE3, 0x13, 0x93, 0x53, 0xD3, 0x33, 0xB3, 0x73, 0xF3,
    0x0B, 0x8B, 0x4B, 0xCB, 0x2B, 0xAB, 0x6B, 0xEB, 0x1B, 0x9B, 0x5B, 0xDB, 0x3B, 0xBB, 0x7B, 0xFB,
    0x07, 0x87, 0x47, 0xC7, 0x27, 0xA7, 0x67, 0xE7, 0x17, 0x97, 0x57, 0xD7, 0x37, 0xB7, 0x77, 0xF7,
    0x0F, 0x8F, 0x4F, 0xCF, 0x2F, 0xAF, 0x6F, 0xEF, 0x1F, 0x9F, 0x5F, 0xDF, 0x3F, 0xBF, 0x7F, 0xFF,
};

namespace {
constexpr bool ReverseTableMatches() {
  for (int i = 0; i < 256; ++i)
    if (kBitReverse[i] != kReverseBuilt[i])
      return false;
  return true;
}
static_assert(ReverseTableMatches());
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

// Encoder context: output buffering through HostWrite, the 16-bit word
// accumulator, closing codes, and the row encoders.
#pragma once

#include <qffaxu/qffaxu_types.h>

#include <cstdint>

namespace qffaxu {

enum EncoderState : int32_t { kEncoding = 0, kShortWrite = 3 };

struct EncoderContext {
  int32_t format;
  uint32_t rowCounter;
  uint32_t outputFlags;
  int32_t width;
  uint32_t *refChanges;
  uint32_t *codeChanges;
  HostFile file;
  uint8_t *output;
  uint32_t acc;     // bits of the current unfinished 16-bit word
  int32_t freeBits; // 1..16, 16 = word empty
  uint32_t outPos;
  uint32_t bytesWritten;
  int32_t state;
  SaveRequest *owner;
  uint32_t kFactor;
  uint32_t flushThreshold;
  uint32_t outputSize;  // bytes in the output buffer
  uint32_t listEntries; // capacity of each change list
};

// 0 on success, 1 when a buffer cannot be allocated.
int32_t EncoderStart(SaveRequest *owner, EncoderContext *ctx, int32_t format, int32_t width,
                     uint32_t outputFlags, HostFile file);
void EncoderPutBits(EncoderContext *ctx, uint32_t code, int32_t length);
void EncoderFlush(EncoderContext *ctx);
// Writes the closing codes and the last bits, releases the buffers; safe to
// call on a context whose start failed, and more than once.
void EncoderFinish(EncoderContext *ctx);

// Row encoders return the context's state (0, or 3 after a short write).
using RowEncoder = int32_t (*)(EncoderContext *ctx, const uint8_t *row);
int32_t EncodeTwoDimRow(EncoderContext *ctx, const uint8_t *row);
int32_t EncodeGroup3Row(EncoderContext *ctx, const uint8_t *row);
// EncodeGroup3Row for 66, 67, 117 and 162, EncodeTwoDimRow otherwise.  In
// format 117 the caller switches to EncodeTwoDimRow once rowCounter >= 2.
RowEncoder RowEncoderFor(int32_t format);
// Worst-case bytes of one coded row of `width` pixels.
uint32_t EncoderRowBytes(int32_t width);

} // namespace qffaxu

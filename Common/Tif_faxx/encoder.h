// Encoder context: output buffering through HostWrite, the bits of the
// unfinished 16-bit word, and the coding of rows in each format's order.
#pragma once

#include "host_memory.h"

#include <qffaxu/qffaxu_types.h>

#include <cstdint>

namespace qffaxu {

enum EncoderState : int32_t { kEncoding = 0, kShortWrite = 3 };

struct EncoderContext {
  int32_t format;
  uint32_t rowCounter;
  uint32_t outputFlags;
  int32_t width;
  uint32_t *refChanges;  // one of the two list blocks; the rows swap them
  uint32_t *codeChanges; // the other
  HostFile file;
  uint8_t *output;      // in `work`, after the change lists
  uint32_t pending;     // bits of the unfinished 16-bit word, right-aligned
  uint32_t pendingBits; // 0..15
  uint32_t outPos;
  uint32_t bytesWritten;
  int32_t state;
  SaveRequest *owner;
  uint32_t kFactor;
  uint32_t flushThreshold;
  uint32_t outputSize;  // bytes in the output buffer
  uint32_t listEntries; // capacity of each change list
  // The one block the context owns from EncoderStart to EncoderFinish: both
  // change lists, then the output.
  HostBlock<uint8_t> work;
};

// QFX_OK, or QFX_ERR_NO_MEMORY when the block cannot be allocated (call
// EncoderFinish to release what was).  `rows`, when not 0, is the number of
// rows the caller will code: output that cannot outgrow a small buffer then
// gets a small one (the data are written the same way, once at the end).
int32_t EncoderStart(SaveRequest *owner, EncoderContext *ctx, int32_t format, int32_t width,
                     uint32_t outputFlags, HostFile file, uint32_t rows = 0);
// Codes one row of packed pixels (first pixel in the most significant bit,
// 1 = black; bits past the width are not looked at) in the format's row order:
//   66   one-dimensional rows, each ended by fill bits and an EOL that ends on
//        a byte boundary;
//   67   tag bit 1 and a one-dimensional row every K rows, tag bit 0 and a
//        two-dimensional row in between, each ended as in 66;
//   117  tag bit 1 and a one-dimensional row ended as in 66, tag bit 0 and a
//        two-dimensional row, then two-dimensional rows only;
//   162  one-dimensional rows, each filled up to a byte boundary;
//   any other format: two-dimensional rows.
// Returns the context's state (0, or 3 after a short write).
int32_t EncodeRow(EncoderContext *ctx, const uint8_t *row);
// Writes the closing codes and the last bits, releases the buffers; safe to
// call on a context whose start failed, and more than once.
void EncoderFinish(EncoderContext *ctx);

// Worst-case bytes of one coded row of `width` pixels.
uint32_t EncoderRowBytes(int32_t width);

} // namespace qffaxu

// fltLoadBufferFAX: coded bytes in memory to a packed 1-bit image.
#include "codec.h"

#include "bit_input.h"
#include "codec_limits.h"
#include "decoders.h"
#include "raw_load.h"

#include <qffaxu/qffaxu.h>

#include <cstddef>

namespace qffaxu {
namespace {

int32_t DecodeIntoImage(HostFile file, uint32_t inputSize, uint8_t *image, int32_t format,
                        int32_t width, int32_t height, uint32_t flags, DecoderContext *ctx) {
  if (width < 0)
    return QFX_ERR_NEGATIVE_WIDTH;
  // Room for the rows of one decoder call: the whole image when it is small,
  // a full decoder budget at most; the transform's output after it only when
  // the flags ask for it.  Both lie in the decoder's block.
  const uint32_t units =
      uint32_t(RecordAreaUnits(uint32_t(width), height > 0 ? uint64_t(height) : 0u));
  const bool transform = (flags & QFX_RAW_TRANSFORM) != 0;
  int32_t result = DecoderStart(nullptr, ctx, format, width, (flags & QFX_RAW_LSB_FIRST) ? 1 : 0,
                                file, 0, inputSize, transform ? 2 * units : units);
  if (result != QFX_OK)
    return result;
  // The transform turns each call's batch upside down, so then the batches
  // show in the image.
  ctx->batchesFree = !transform;
  uint16_t *runs = ctx->records;
  uint16_t *transformed = runs + units;

  const size_t stride = size_t(((uint32_t(width) + 31) >> 3) & ~3u);
  const DecoderFn decode = DecoderFor(format);
  int32_t done = 0;
  while (done < height) {
    const int32_t wanted = height - done;
    const int32_t got = decode(ctx, RecordSink(reinterpret_cast<uint8_t *>(runs), units), wanted);
    if (got < 0 || got > wanted)
      return QFX_ERR_INTERNAL;
    const void *rows = runs;
    if (transform) {
      ::HostTransformRuns(runs, transformed, got);
      rows = transformed;
    }
    const int32_t r = ::HostRunsToBits(rows, image + size_t(done) * stride, width, got);
    if (r != QFX_OK)
      return r;
    if (got == 0) {
      // The decoder can go no further (an unsupported code, a broken end of
      // block): the rows it could not deliver are white.
      ::HostMemSet(image + size_t(done) * stride, 0, size_t(height - done) * stride);
      return QFX_OK;
    }
    done += got;
  }
  return QFX_OK;
}

} // namespace

int32_t LoadBufferFax(const void *input, uint32_t inputSize, void *image, int32_t format,
                      int32_t width, int32_t height, uint32_t flags) {
  if (!input || !image)
    return QFX_ERR_ARGUMENT;
  if (width > int32_t(kMaxBufferWidth))
    return QFX_ERR_WIDTH;

  DecoderContext ctx; // DecoderStart sets what it does not start empty
  HostMemFile mem = nullptr;
  HostFile file = QFX_INVALID_FILE;
  int32_t result =
      ::HostMemFileOpen(&mem, &file, QFX_MEMFILE_READ, const_cast<void *>(input), inputSize);
  if (result != QFX_OK)
    return result;

  // Nothing below throws; the guard turns any failure that escapes into the
  // internal-failure result, after which every release still runs.
  try {
    result = DecodeIntoImage(file, inputSize, static_cast<uint8_t *>(image), format, width, height,
                             flags, &ctx);
  } catch (...) {
    result = QFX_ERR_INTERNAL;
  }
  try {
    DecoderRelease(&ctx);
    ::HostMemFileClose(mem, nullptr, nullptr);
  } catch (...) {
    result = QFX_ERR_INTERNAL;
  }
  return result;
}

} // namespace qffaxu

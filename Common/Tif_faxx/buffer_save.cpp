// SaveBufferFax (fltSaveBufferFAX): codes a packed 1-bit image held in memory into the
// caller's buffer, through a memory file.
#include "codec.h"

#include "codec_limits.h"
#include "encoder.h"
#include "host_memory.h"

#include <qffaxu/qffaxu.h>

#include <climits>
#include <cstring>

namespace qffaxu {

namespace {

// The fields of a BITMAPINFOHEADER that the saver reads.
struct BufferImage {
  int32_t width;
  int32_t height;
  uint16_t bitCount;
};

BufferImage ReadHeader(const void *header) {
  const auto *p = static_cast<const unsigned char *>(header);
  BufferImage image;
  std::memcpy(&image.width, p + 4, 4);
  std::memcpy(&image.height, p + 8, 4);
  std::memcpy(&image.bitCount, p + 14, 2);
  return image;
}

} // namespace

int32_t SaveBufferFax(const void *rows, const void *bitmapHeader, void *buffer, uint32_t *size,
                      uint32_t outputFlags, int32_t format, int32_t last) {
  if (!rows || !bitmapHeader || !buffer || !size || last != 0)
    return QFX_ERR_ARGUMENT;
  const BufferImage image = ReadHeader(bitmapHeader);
  if (image.bitCount != 1 || image.height == INT_MIN)
    return QFX_ERR_ARGUMENT;
  // A negative width taken as unsigned is far above the limit too.
  if (static_cast<uint32_t>(image.width) > kMaxBufferWidth)
    return QFX_ERR_WIDTH;

  EncoderContext ctx{};
  const uint32_t stride = ((static_cast<uint32_t>(image.width) + 31) / 8) & ~3u;
  const int32_t rowCount = image.height < 0 ? -image.height : image.height;

  HostMemFile mem = nullptr;
  HostFile handle = QFX_INVALID_FILE;
  const int32_t opened = HostMemFileOpen(&mem, &handle, QFX_MEMFILE_WRITE, buffer, *size);
  if (opened != QFX_OK)
    return opened;

  const int32_t started = EncoderStart(nullptr, &ctx, format, image.width, outputFlags, handle,
                                       static_cast<uint32_t>(rowCount));
  if (started != QFX_OK) {
    EncoderFinish(&ctx);
    HostMemFileClose(mem, nullptr, nullptr);
    return started;
  }
  // Rows in the same order as the raw saver's, so that every format reads back.
  const auto *row = static_cast<const uint8_t *>(rows);
  int32_t result = QFX_OK;
  for (int32_t i = 0; i < rowCount; ++i, row += stride) {
    if (EncodeRow(&ctx, row) != kEncoding) {
      result = HostMapError(QFX_ERR_SHORT_WRITE);
      break;
    }
  }
  EncoderFinish(&ctx);
  if (ctx.state == kShortWrite)
    result = HostMapError(QFX_ERR_SHORT_WRITE);

  void *data = nullptr;
  HostMemFileClose(mem, &data, size);
  if (data != buffer) {
    // The coded data outgrew the caller's buffer; *size tells how much it needed.
    if (data)
      QFX_FREE(data);
    if (result == QFX_OK)
      result = QFX_ERR_BUFFER_FULL;
  }
  return result;
}

} // namespace qffaxu

// SaveRawFax (Q_SaveRawFax): takes rows through the save request's row-access callbacks and
// writes a headerless stream to a file the caller has opened.
#include "codec.h"

#include "codec_limits.h"
#include "encoder.h"

#include <qffaxu/qffaxu.h>

#include <cstddef>
#include <cstring>

namespace qffaxu {

namespace {

// The request is packed: the callback pointers may be unaligned.
template <typename F> F ReadPacked(const SaveRequest *request, size_t offset) {
  F f;
  // Copying byte by byte works at any alignment, where a load through a cast pointer would not.
  std::memcpy(&f, reinterpret_cast<const unsigned char *>(request) + offset, sizeof f);
  return f;
}

} // namespace

int32_t SaveRawFax(SaveRequest *request, HostFile file, BitmapDesc *bitmap, int32_t bitsPerPixel,
                   int32_t format, uintptr_t hostValue1, uintptr_t hostValue2, uintptr_t hostValue3,
                   uint32_t *byteCountOut, uint32_t outputFlags, SaveRowCallback rowCallback,
                   uintptr_t callbackValue) {
  // Only the upper limit of the width is tested here; the width that gets coded is the one in
  // `desc`, tested once begin-rows has supplied it.
  if (!request || !bitmap || bitsPerPixel != 1 || bitmap->width > int32_t(kMaxWidth))
    return QFX_ERR_ARGUMENT;
  const auto beginRows = ReadPacked<BeginRowsCallback>(request, offsetof(SaveRequest, beginRows));
  const auto endRows = ReadPacked<EndRowsCallback>(request, offsetof(SaveRequest, endRows));
  const auto getRow = ReadPacked<GetRowCallback>(request, offsetof(SaveRequest, getRow));
  const SaveOptions *options = request->options;
  if (!beginRows || !endRows || !getRow || !options)
    return QFX_ERR_ARGUMENT;
  // The K factor of format 67 comes from the request's bitmap.
  if (format == QFX_FORMAT_G3_2D && !request->bitmap)
    return QFX_ERR_ARGUMENT;
  const bool mayComplement = (options->saveFlags & QFX_SAVE_NO_COMPLEMENT) == 0;

  EncoderContext ctx{};
  BitmapDesc *desc = nullptr;
  uint8_t *rowBuffer = nullptr;
  RowFormat *rowFormat = nullptr;
  // Begin-rows gets the address of this copy and may change it; get-row and end-rows then use the
  // changed value.
  uintptr_t value1 = hostValue1;

  int32_t result =
      beginRows(bitmap, &desc, 1, &value1, &rowBuffer, 1, hostValue2, hostValue3, &rowFormat);
  // Success is a result of 1 or more here, unlike the QFX_OK test used for the other calls.
  // End-rows is called on this path too, as on each later exit.
  if (result < 1) {
    endRows(bitmap, &desc, &value1, &rowBuffer, &rowFormat);
    return result;
  }
  // What begin-rows handed over is used for every row; refuse what cannot be.
  if (!desc || !rowBuffer || (!rowFormat && mayComplement) || desc->width < 0 ||
      desc->width > int32_t(kMaxWidth)) {
    endRows(bitmap, &desc, &value1, &rowBuffer, &rowFormat);
    return QFX_ERR_ARGUMENT;
  }
  // Rounded up to whole bytes: 1728 pixels take 216 bytes, 1729 take 217.
  const uint32_t rowBytes = (static_cast<uint32_t>(desc->width) + 7) / 8;

  // A height of zero or less codes no rows, yet the encoder is still started and finished.
  const int32_t height = bitmap->height > 0 ? bitmap->height : 0;
  const int32_t started = EncoderStart(request, &ctx, format, desc->width, outputFlags, file,
                                       static_cast<uint32_t>(height));
  if (started != QFX_OK) {
    EncoderFinish(&ctx);
    endRows(bitmap, &desc, &value1, &rowBuffer, &rowFormat);
    return started;
  }

  const bool bottomUp = bitmap->orientation == 4;
  result = QFX_OK;
  for (int32_t i = 0; i < height; ++i) {
    // With orientation 4 and a height of 3, the rows are requested as 2, 1, 0.
    const int32_t index = bottomUp ? height - 1 - i : i;
    const int32_t got =
        getRow(bitmap, desc, rowBuffer, index, 1, value1, hostValue2, hostValue3, rowFormat);
    if (got != QFX_OK) {
      result = got;
      break;
    }
    // Inverts before the row callback and the encoder, so both see the same pixels. Padding bits
    // flip too, but the encoder ignores bits past the width. Testing `mayComplement` first
    // matters: `rowFormat` may be null when it is false.
    if (mayComplement && rowFormat->rowFormat == 0)
      for (uint32_t k = 0; k < rowBytes; ++k)
        rowBuffer[k] = static_cast<uint8_t>(~rowBuffer[k]);
    if (rowCallback) {
      const int32_t r = rowCallback(desc, rowBuffer, callbackValue);
      if (r != QFX_OK) {
        result = r;
        break;
      }
    }
    if (EncodeRow(&ctx, rowBuffer) != kEncoding) {
      result = HostMapError(QFX_ERR_SHORT_WRITE);
      break;
    }
  }

  // Also reached after a failed row, so the rows coded so far still get their closing codes.
  EncoderFinish(&ctx);
  // Checked again because the last bytes go out in EncoderFinish; a short write replaces any
  // earlier result.
  if (ctx.state == kShortWrite)
    result = HostMapError(QFX_ERR_SHORT_WRITE);
  // Read after the finish so that the final write is counted. It is stored even when a row failed,
  // but the earlier returns leave it untouched.
  if (byteCountOut)
    *byteCountOut = ctx.bytesWritten;
  endRows(bitmap, &desc, &value1, &rowBuffer, &rowFormat);
  return result;
}

} // namespace qffaxu

// fltSaveFAX: creates the file named in the request and codes the request's
// bitmap into it.
#include <qffaxu/qffaxu.h>

extern "C" int32_t fltSaveFAX(SaveRequest *request) {
  if (!request)
    return QFX_ERR_ARGUMENT;
  // Checked before the file is opened, so a rejected request creates no file.
  if (request->bitsPerPixel != 1)
    return QFX_ERR_BITS_PER_PIXEL;
  const HostFile file = HostOpen(request->fileName, QFX_OPEN_CREATE_FLAGS, QFX_OPEN_CREATE_PERM);
  if (file == QFX_INVALID_FILE)
    return QFX_ERR_CREATE;
  const SaveOptions *options = request->options;
  // Options may be null; the output flags are then 0, as when QFX_SAVE_LSB_FIRST is not set.
  const uint32_t outputFlags =
      (options && (options->saveFlags & QFX_SAVE_LSB_FIRST)) ? QFX_OUT_LSB_FIRST : 0;
  // No byte count is asked for and no row callback given. The result is held so that the file is
  // closed on failure too.
  const int32_t result = Q_SaveRawFax(request, file, request->bitmap, request->bitsPerPixel,
                                      request->format, request->hostValue1, request->hostValue2,
                                      request->hostValue3, nullptr, outputFlags, nullptr, 0);
  HostClose(file);
  return result;
}

// fltLoadFAX: opens the file named in the load request, completes the raw
// parameters of a headered fax file, and decodes through Q_LoadRawFax.
#include <qffaxu/qffaxu.h>

namespace {

constexpr uint32_t kHeaderedDataOffset = 512;
constexpr int64_t kHeaderedCodingByte = 12; // 2 = Group 3 1-D, else Group 4; then the bit order
constexpr uint8_t kHeaderedCodingG3 = 2;

// Fills the raw parameters of a headered file from its FileInfo and from the
// coding and bit-order bytes of its header.
int32_t DescribeHeadered(HostFile file, const FileInfo &info, RawFaxParams *raw) {
  raw->width = info.width;
  raw->height = info.height;
  raw->bitsPerPixel = info.bitsPerPixel;
  raw->xResolution = info.xResolution;
  raw->yResolution = info.yResolution;
  raw->dataOffset = kHeaderedDataOffset;
  raw->flags = QFX_RAW_ORIENT_1;
  (void)HostSeek(file, kHeaderedCodingByte, QFX_SEEK_SET);
  uint8_t coding = 0, order = 0;
  if (HostRead(file, &coding, 1) < 1)
    return QFX_ERR_SHORT_HEADER;
  raw->format = coding == kHeaderedCodingG3 ? QFX_FORMAT_G3_1D : QFX_FORMAT_G4;
  if (HostRead(file, &order, 1) < 1)
    return QFX_ERR_SHORT_HEADER;
  if (order == 0)
    raw->flags |= QFX_RAW_LSB_FIRST;
  return QFX_OK;
}

} // namespace

extern "C" int32_t fltLoadFAX(LoadRequest *request) {
  if (!request || !request->bitmap)
    return QFX_ERR_ARGUMENT;
  const HostFile file = HostOpen(request->fileName, QFX_OPEN_READ_FLAGS, QFX_OPEN_READ_PERM);
  if (file == QFX_INVALID_FILE)
    return QFX_ERR_OPEN;
  if (request->fileInfo && request->fileInfo->format == QFX_FORMAT_HEADERED) {
    const int32_t r = DescribeHeadered(file, *request->fileInfo, &request->rawParams);
    if (r != QFX_OK) {
      HostClose(file);
      return r;
    }
  }
  const int32_t result = Q_LoadRawFax(
      request, file, &request->rawParams, reinterpret_cast<uintptr_t>(request->fileInfo),
      request->bitmap, request->rowCallback, request->bitmap->bitsPerPixel, request->callbackValue);
  HostClose(file);
  return result;
}

// fltInfoFAX: recognises a headered fax file by its 20-byte header and hands
// any other file to DescribeHeaderlessFile when the host allows it.
#include "filter/probe.h"

#include <cstddef>

namespace qffaxu {
namespace {

// Just enough for the last field read, the two bytes at offset 18.
constexpr uint32_t kHeaderSize = 20;
constexpr uint8_t kSignature[4] = {0xDC, 0xDC, 0x00, 0x00};

// Little-endian, put together bytewise so that neither alignment nor the host's byte order
// matters: C0 06 gives 0x06C0 = 1728.
uint32_t U16At(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

} // namespace

uint32_t ImageSize(int32_t bitsPerPixel, int32_t width, int32_t height) {
  const uint32_t bits = uint32_t(bitsPerPixel) * uint32_t(width);
  // Width 1728 at 1 bit: (1728 + 31) >> 3 = 219, cut to 216 bytes a row. Width 33 gives 8 bytes.
  // Large products wrap modulo 2^32.
  return (((bits + 31u) >> 3) & ~3u) * uint32_t(height);
}

void SetFormatName(FileInfo *info, const char *name) {
  // Counted in characters, not bytes, because QfxWChar may be wider than one byte.
  constexpr size_t kCapacity = sizeof info->formatName / sizeof info->formatName[0];
  size_t i = 0;
  // Stopping one short keeps room for the terminator, so a long name is cut. The uint8_t cast
  // prevents sign extension.
  for (; name[i] && i + 1 < kCapacity; ++i)
    info->formatName[i] = QfxWChar(uint8_t(name[i]));
  info->formatName[i] = 0;
}

} // namespace qffaxu

extern "C" int32_t fltInfoFAX(InfoRequest *request) {
  using namespace qffaxu;
  if (!request || !request->fileInfo)
    return QFX_ERR_ARGUMENT;
  FileInfo *info = request->fileInfo;

  const HostFile file = HostOpen(request->fileName, QFX_OPEN_READ_FLAGS, QFX_OPEN_READ_PERM);
  if (file == QFX_INVALID_FILE)
    return QFX_ERR_OPEN;

  uint8_t header[kHeaderSize];
  // The constant is cast to signed so that a negative read result counts as short; compared as
  // unsigned it would look huge and pass.
  if (HostRead(file, header, kHeaderSize) < int32_t(kHeaderSize)) {
    HostClose(file);
    return QFX_ERR_SHORT_HEADER;
  }

  bool headered = true;
  for (size_t i = 0; i < sizeof kSignature; ++i)
    headered = headered && header[i] == kSignature[i];
  if (headered) {
    HostClose(file);
    SetFormatName(info, kGroup4Name);
    info->format = QFX_FORMAT_HEADERED;
    // The header stores height before width, and likewise the y resolution before the x
    // resolution.
    info->width = int32_t(U16At(header + 8));
    info->height = int32_t(U16At(header + 6));
    info->bitsPerPixel = 1;
    info->orientation = 1;
    info->reserved0 = 0;
    info->imageSize = ImageSize(1, info->width, info->height);
    info->xResolution = int32_t(U16At(header + 18));
    info->yResolution = int32_t(U16At(header + 16));
    // OR keeps the flags the host set, such as QFX_INFO_PROBE_RAW.
    info->infoFlags |= QFX_INFO_FILLED;
    return QFX_OK;
  }

  const LoadRequest *load = request->loadRequest;
  const bool mayProbe =
      (load && load->rawParamsGiven != 0) || (info->infoFlags & QFX_INFO_PROBE_RAW) != 0;
  if (!mayProbe) {
    HostClose(file);
    return QFX_ERR_NOT_FAX;
  }
  // Ownership of the file passes on here, so it must not be closed again.
  return DescribeHeaderlessFile(request, file);
}

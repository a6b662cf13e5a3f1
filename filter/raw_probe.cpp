// DescribeHeaderlessFile, fltInfoFAX's way with a file that has no headered-fax
// header: runs the raw loader's information mode (its search for a Group 3
// stream) over the file and fills the file information with what it found.
#include "filter/probe.h"

#include "raw_load.h"

namespace qffaxu {
namespace {

constexpr int64_t kHeaderBytes = 20;

} // namespace

int32_t DescribeHeaderlessFile(InfoRequest *request, HostFile file) {
  (void)HostSeek(file, -kHeaderBytes, QFX_SEEK_CUR);
  LoadRequest *load = request->loadRequest;
  RawFaxParams local{};
  local.format = -1;
  local.width = -1;
  local.height = -1;
  RawFaxParams *params = &local;
  if (load) {
    // The findings stay in the load request for a later fltLoad.  What the
    // probe finds out (format, width, height) the host did not give when it
    // gave no raw parameters: an earlier stream may have left them there, so
    // the probe starts from none, as without a load request.  The other
    // fields keep the host's values.
    if (load->rawParamsGiven == 0) {
      load->rawParams.format = local.format;
      load->rawParams.width = local.width;
      load->rawParams.height = local.height;
    }
    load->rawParamsGiven = 1;
    params = &load->rawParams;
  }
  const int32_t r = Q_LoadRawFax(nullptr, file, params, 0, nullptr, nullptr, 1, 0);
  HostClose(file);
  if (r != QFX_OK)
    return r;

  FileInfo *info = request->fileInfo;
  switch (params->format) {
  case QFX_FORMAT_G3_1D:
  case QFX_FORMAT_G3_2D:
    SetFormatName(info, kGroup3Name);
    break;
  case QFX_FORMAT_G4:
    SetFormatName(info, kGroup4Name);
    break;
  default:
    return QFX_NOT_RECOGNISED;
  }
  info->format = params->format;
  info->width = params->width;
  info->height = params->height;
  info->bitsPerPixel = 1;
  info->orientation = RawOrientation(params->flags);
  info->reserved0 = 0;
  info->imageSize = ImageSize(1, params->width, params->height);
  info->xResolution = params->xResolution;
  info->yResolution = params->yResolution;
  info->infoFlags |= QFX_INFO_FILLED;
  return QFX_OK;
}

} // namespace qffaxu

// fltInfo on arbitrary file contents.  The first input byte chooses how the
// host asks (bit 0: a load request with raw parameters given, bit 1: the raw
// probe flag in the file information); the rest is the file.  Every call must
// close its file and release every block it allocated.
#include <qffaxu/qffaxu.h>
#include <qffaxu/qkrnu_debug.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string &Path() {
  static std::string path = [] {
    const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/qffaxu_fuzz_info_" + std::to_string(getpid());
  }();
  static const bool removeAtExit = std::atexit([] { unlink(Path().c_str()); }) == 0;
  (void)removeAtExit;
  return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  const uint8_t mode = data[0];
  FILE *f = std::fopen(Path().c_str(), "wb");
  if (!f)
    return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);

  std::u16string wide(Path().begin(), Path().end());
  FileInfo info{};
  LoadRequest load{};
  load.fileInfo = &info;
  load.rawParamsGiven = mode & 1;
  load.rawParams.format = (mode & 4) ? QFX_FORMAT_G4 : -1;
  load.rawParams.width = (mode & 4) ? 1728 : -1;
  load.rawParams.height = -1;
  if (mode & 2)
    info.infoFlags = QFX_INFO_PROBE_RAW;
  InfoRequest request{reinterpret_cast<const QfxWChar *>(wide.c_str()), &info,
                      (mode & 1) ? &load : nullptr};

  const size_t blocks = QkrnuLiveBlocks();
  const int32_t result = fltInfo(&request);
  if (QkrnuLiveBlocks() != blocks) {
    std::fprintf(stderr, "fltInfo left blocks live (result %d):\n", int(result));
    QkrnuReportLive(stderr);
    std::abort();
  }
  if (result == QFX_OK && !(info.infoFlags & QFX_INFO_FILLED))
    std::abort();
  return 0;
}

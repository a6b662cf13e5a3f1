// Q_SaveRawFax with a host whose callbacks and kernel faults the input
// chooses: begin-rows and get-row results, the row a row callback refuses,
// orientation, complement flags, an allocation failure and a short write.
// Whatever happens, end-rows runs exactly once after begin-rows, and nothing
// stays allocated.
#include <qffaxu/qffaxu.h>
#include <qffaxu/qkrnu_debug.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// One run's host state. Its address travels through the save as an integer user value, so all
// three host callbacks reach the same counters and row buffer.
struct Host {
  const uint8_t *pixels;
  size_t size;
  BitmapDesc desc;
  RowFormat rowFormat;
  std::vector<uint8_t> rowBuffer;
  int32_t beginResult;
  int32_t refuseRow, refuseResult;
  int beginCalls, endCalls;
};

int32_t Begin(BitmapDesc *, BitmapDesc **imageDesc, int32_t, uintptr_t *value1, uint8_t **rowBuffer,
              int32_t, uintptr_t, uintptr_t, RowFormat **rowFormat) {
  // The user value comes by pointer here and in End, but by value in Get.
  Host *h = reinterpret_cast<Host *>(*value1);
  ++h->beginCalls;
  *imageDesc = &h->desc;
  *rowBuffer = h->rowBuffer.data();
  *rowFormat = &h->rowFormat;
  return h->beginResult;
}

int32_t Get(BitmapDesc *, BitmapDesc *, uint8_t *rowBuffer, int32_t row, int32_t, uintptr_t value1,
            uintptr_t, uintptr_t, RowFormat *) {
  Host *h = reinterpret_cast<Host *>(value1);
  if (row == h->refuseRow)
    return h->refuseResult;
  // Each row starts 7 bytes further into the input and wraps: with 10 pixel bytes, row 2 starts at
  // 14 % 10 = 4. No pixel bytes gives zeros and avoids a modulo by zero.
  for (size_t k = 0; k < h->rowBuffer.size(); ++k)
    rowBuffer[k] = h->size ? h->pixels[(size_t(row) * 7 + k) % h->size] : 0;
  return 1;
}

int32_t End(BitmapDesc *, BitmapDesc **, uintptr_t *value1, uint8_t **, RowFormat **) {
  ++reinterpret_cast<Host *>(*value1)->endCalls;
  return 1;
}

// Counts down in the caller's variable and returns -42 on the call that reaches zero: a start of 3
// gives 1, 1, -42.
int32_t RowSeen(BitmapDesc *, uint8_t *, uintptr_t value) {
  auto *left = reinterpret_cast<int32_t *>(value);
  return --*left == 0 ? -42 : 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 12)
    return 0;
  static const int32_t kFormats[] = {QFX_FORMAT_G3_1D,      QFX_FORMAT_G3_2D,      QFX_FORMAT_G4,
                                     QFX_FORMAT_G3_2D_ONCE, QFX_FORMAT_G3_ALIGNED, 0};
  const int32_t format = kFormats[data[0] % 6];
  const uint32_t outputFlags = data[1] & 7;
  const int32_t width = (data[2] | data[3] << 8) & 0x3FFF;
  const int32_t height = data[4] & 0x3F;
  Host h{};
  // When the low three bits are zero, the upper five give a result from -8 to 23; otherwise
  // begin-rows returns 1.
  h.beginResult = (data[5] & 0x7) == 0 ? int32_t(data[5] >> 3) - 8 : 1;
  h.refuseRow = (data[6] & 0x80) ? data[6] & 0x3F : -1;
  // Byte 129 would map to 1, Get's success value, so it becomes 0 and a refusal stays distinct.
  h.refuseResult = int32_t(data[7]) - 128 == 1 ? 0 : int32_t(data[7]) - 128;
  int32_t rowCallbackLeft = data[8] & 0x3F; // 0: no row callback
  const int64_t failAlloc = data[9] & 0x7;
  const int64_t shortWrite = data[10] & 0x3;
  const uint8_t mode = data[11];
  h.pixels = data + 12;
  h.size = size - 12;
  h.desc.width = (mode & 0x40) ? width + QFX_MAX_WIDTH - 0x3FFF : width; // near the limit at times
  h.desc.height = height;
  h.desc.bitsPerPixel = 1;
  h.rowFormat.rowFormat = mode & 1;
  // One byte beyond the packed row, so even width 0 has a real buffer.
  h.rowBuffer.assign((size_t(h.desc.width) + 7) / 8 + 1, 0);

  BitmapDesc bitmap{};
  bitmap.width = width;
  bitmap.height = height;
  bitmap.bitsPerPixel = 1;
  bitmap.orientation = (mode & 2) ? 4 : 1;
  bitmap.yResolution = 100 * (mode >> 4 & 3);
  SaveOptions options{};
  options.saveFlags = (mode & 4) ? QFX_SAVE_NO_COMPLEMENT : 0;
  SaveRequest request{};
  request.bitmap = &bitmap;
  request.bitsPerPixel = 1;
  request.options = &options;
  request.beginRows = Begin;
  request.endRows = End;
  request.getRow = Get;

  // Taken before the open, so the memory file's own record is part of the balance.
  const size_t live = QkrnuLiveBlocks();
  std::vector<uint8_t> out(4096);
  HostMemFile mem = nullptr;
  HostFile file = QFX_INVALID_FILE;
  if (HostMemFileOpen(&mem, &file, QFX_MEMFILE_WRITE, out.data(), uint32_t(out.size())) != 1)
    return 0;
  // Armed only after the open, which allocates too and would use up a count.
  QkrnuFailAllocAt(failAlloc);
  QkrnuShortWriteAt(shortWrite);
  uint32_t count = 0;
  const int32_t r =
      Q_SaveRawFax(&request, file, &bitmap, 1, format, reinterpret_cast<uintptr_t>(&h), 0, 0,
                   &count, outputFlags, rowCallbackLeft ? RowSeen : nullptr,
                   reinterpret_cast<uintptr_t>(&rowCallbackLeft));
  // The fault state is process-wide; a countdown that never fired would otherwise leak into the
  // next input.
  QkrnuResetFaults();
  if (h.beginCalls > 1 || h.endCalls != h.beginCalls)
    std::abort();
  void *dataOut = nullptr;
  uint32_t written = 0;
  HostMemFileClose(mem, &dataOut, &written);
  // Only a block the data moved into is the kernel's to free; otherwise the pointer is the
  // vector's storage.
  if (dataOut && dataOut != out.data())
    HostFree(dataOut, __LINE__, __FILE__);
  // The memory file and the block it moved the data to (if any) are gone now.
  if (QkrnuLiveBlocks() != live)
    std::abort();
  if (r == 1 && !shortWrite && written != count)
    std::abort();
  return 0;
}

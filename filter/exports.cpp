// The generic filter entry points: argument checks, then the FAX implementation.
#include <qffaxu/qffaxu.h>

extern "C" {

// Only the request itself is checked here; fltInfoFAX goes on to reject a request without
// fileInfo.
int32_t fltInfo(InfoRequest *request) { return request ? fltInfoFAX(request) : QFX_ERR_ARGUMENT; }

// A request without a bitmap passes this check and is turned down by fltLoadFAX with the same
// code.
int32_t fltLoad(LoadRequest *request) { return request ? fltLoadFAX(request) : QFX_ERR_ARGUMENT; }

// There is no request structure to check, so the arguments go on unexamined, the ignored ones
// included; fltLoadBufferFAX drops those.
int32_t fltLoadBuffer(const void *input, uint32_t inputSize, void *image, int32_t format,
                      int32_t width, int32_t height, uintptr_t ignored1, uintptr_t ignored2,
                      uint32_t flags) {
  return fltLoadBufferFAX(input, inputSize, image, format, width, height, ignored1, ignored2,
                          flags);
}

int32_t fltSave(SaveRequest *request) { return request ? fltSaveFAX(request) : QFX_ERR_ARGUMENT; }

// `size` is passed on as a pointer, so the coded length reaches the caller directly.
int32_t fltSaveBuffer(const void *rows, const void *bitmapHeader, void *buffer, uint32_t *size,
                      uintptr_t ignored1, uint32_t outputFlags, int32_t format, uintptr_t ignored2,
                      int32_t last) {
  return fltSaveBufferFAX(rows, bitmapHeader, buffer, size, ignored1, outputFlags, format, ignored2,
                          last);
}

} // extern "C"

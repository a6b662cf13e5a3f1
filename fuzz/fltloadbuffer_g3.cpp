// fltLoadBuffer decoding Group 3 data (formats 66, 67, 117 and 162) with
// fuzzed width, height and flags.
// Input: format (1 byte: bits 0-1 pick 66, 67, 117, 162), then the input of
// the Group 4 target (load_buffer_fuzz.h).
#include "load_buffer_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  static const int32_t kFormats[4] = {QFX_FORMAT_G3_1D, QFX_FORMAT_G3_2D, QFX_FORMAT_G3_2D_ONCE,
                                      QFX_FORMAT_G3_ALIGNED};
  return fuzz_load_buffer::FuzzLoadBuffer(kFormats[data[0] & 3], data + 1, size - 1);
}

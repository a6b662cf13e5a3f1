// fltLoadBuffer decoding Group 4 data with fuzzed width, height and flags;
// the input layout is described in load_buffer_fuzz.h.
#include "load_buffer_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return fuzz_load_buffer::FuzzLoadBuffer(QFX_FORMAT_G4, data, size);
}

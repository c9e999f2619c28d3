/*
 * Hands each libFuzzer input to fuzzRenderInput, which compares several renders.
 */
#include "tests/fuzz/fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  capsule::fuzzRenderInput(data, size);
  return 0;
}

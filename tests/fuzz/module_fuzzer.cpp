/*
 * Passes each libFuzzer input unchanged to fuzzModuleInput, which loads and plays it.
 */
#include "tests/fuzz/fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  capsule::fuzzModuleInput(data, size);
  return 0;
}

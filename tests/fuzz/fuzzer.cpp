// One libFuzzer entry point, built once per fuzzer: CAPSULE_FUZZ_INPUT names what the input
// is fed to (fuzz_inputs.h).
#include "tests/fuzz/fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  capsule::CAPSULE_FUZZ_INPUT(data, size);
  return 0;
}

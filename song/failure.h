// Why something could not be done, as every layer of the engine says it: the code a call returns
// (Error) and a one-line reason, with the byte where a reader found the fault. Exceptions stay
// at the tools' edge; the engine returns false or null with a Failure filled.
#pragma once

#include <cstdint>
#include <string>

#include "song/vocabulary.h"

namespace capsule {

struct Failure {
  Error error = Error::none;
  std::string reason;
  uint64_t offset = kNoOffset;  // where in the bytes a reader found it

  static constexpr uint64_t kNoOffset = ~uint64_t{0};

  // The reason as a call hands it out: "offset N: ..." for a fault found in the bytes.
  std::string said() const {
    return offset != kNoOffset ? "offset " + std::to_string(offset) + ": " + reason : reason;
  }
};

}  // namespace capsule

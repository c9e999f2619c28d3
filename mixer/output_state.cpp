#include "mixer/output_state.h"

namespace capsule {

OutputState output;

}  // namespace capsule

#include "mixer/output_state.h"

#include "mixer/voice.h"

namespace capsule {

OutputState output;
Voice voices[kVoiceCount];

}  // namespace capsule

#include "replayer/voice.h"

namespace capsule {

Voice voices[kVoiceCount];

}  // namespace capsule

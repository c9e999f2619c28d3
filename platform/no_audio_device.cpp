// A build without an audio device (CAPSULE_DEVICE off): every output says so when made.
#include <cstdio>

#include "platform/audio_device.h"

namespace capsule {

bool openAudioDevice(int32_t, uint32_t, AudioDevice&, char* reason, uint32_t reasonBytes) {
  if (reason != nullptr && reasonBytes > 0)
    std::snprintf(reason, reasonBytes, "this build has no audio device");
  return false;
}

}  // namespace capsule

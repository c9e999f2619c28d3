// The audio device as the output needs it: one buffer of 16-bit stereo PCM played from its
// first frame in an endless loop, and a play position in bytes that counts on across loops.
#pragma once

#include <cstdint>

namespace capsule {

struct AudioDevice {
  void* context = nullptr;
  // Starts playing `bytes` bytes at `ring` from frame 0, looping for ever.
  void (*play)(void* context, const int16_t* ring, uint32_t bytes) = nullptr;
  // Bytes played since play began. Reading it also publishes to the device whatever the
  // caller wrote into the ring before asking.
  uint32_t (*positionBytes)(void* context) = nullptr;
  // Stops playing; the ring is no longer read afterwards.
  void (*reset)(void* context) = nullptr;
  // Releases the device.
  void (*close)(void* context) = nullptr;
  // Holds playing where it is (silent) or goes on from there; may be absent.
  void (*pause)(void* context, bool paused) = nullptr;
};

// Opens the platform's audio output for 16-bit stereo at `rate`; false, with a reason in
// `reason` (`reasonBytes` long), if it cannot.
bool openAudioDevice(int32_t rate, AudioDevice& device, char* reason, uint32_t reasonBytes);

}  // namespace capsule

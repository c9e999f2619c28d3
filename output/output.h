// The host's output operations: the device, the looping ring and the feeder thread.
#pragma once

#include <cstdint>

#include "platform/audio_device.h"
#include "song/song.h"

namespace capsule {

void openOutput(int32_t rate);
// The same, telling whether the device opened and if not why (into `reason`, `reasonBytes`
// long); without a device playback still renders its ring but nothing is heard.
bool openOutput(int32_t rate, char* reason, uint32_t reasonBytes);
// Opens the output on a given device (tests use a device of their own).
bool openOutputOn(const AudioDevice& device, int32_t rate);
void startPlayback(Song* song, int32_t globalVolume);
// Pauses or resumes the device; the feeder renders nothing while the position holds.
void pausePlayback(bool paused);
void stopPlayback();  // called by freeSong only
void closeOutput();

}  // namespace capsule

// The host's output operations. Audio device and feeder thread are not wired in yet: playback
// renders its ring and stops there.
#include "app/capsule_player.h"
#include "mixer/output_state.h"
#include "mixer/playback.h"

namespace capsule {

void openOutput(int32_t rate) {
  closeOutput();
  configureOutput(rate);
}

void startPlayback(Song* song, int32_t globalVolume) {
  preparePlayback(song, globalVolume);
  output.stopRequested.store(0, std::memory_order_relaxed);
}

void stopPlayback() {
  output.stopRequested.store(1, std::memory_order_release);
  while (output.renderBusy.load(std::memory_order_acquire) != 0) {
  }
  releasePlayback();
}

void closeOutput() { releaseRing(); }

}  // namespace capsule

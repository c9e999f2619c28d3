// The host's output operations: the device, the looping ring and the feeder thread.
#include "output/output.h"

#include "output/feeder.h"
#include "output/output_state.h"
#include "output/playback.h"
#include "platform/threads.h"

namespace capsule {

namespace {
constexpr uint32_t kStopPollMs = 50;
}  // namespace

bool openOutputOn(const AudioDevice& device, int32_t rate) {
  closeOutput();
  output.device = device;
  configureOutput(rate);
  return true;
}

bool openOutput(int32_t rate, char* reason, uint32_t reasonBytes) {
  AudioDevice device;
  char ignored[1];
  if (!openAudioDevice(rate, device, reason != nullptr ? reason : ignored, reason != nullptr ? reasonBytes : 1)) {
    closeOutput();
    configureOutput(rate);  // the sizes still hold: rendering works without a device
    return false;
  }
  return openOutputOn(device, rate);
}

void openOutput(int32_t rate) { openOutput(rate, nullptr, 0); }

void startPlayback(Song* song, int32_t globalVolume) {
  if (output.player != nullptr) stopPlayback();  // the ring is not reallocated under a running feeder
  releaseRing();  // stopped, the device reads it no more
  if (!preparePlayback(song, globalVolume)) return;  // out of memory: nothing plays
  output.lastPositionBytes = 0;
  output.playedFrames = 0;
  output.lastPlayingBlock = 0;
  for (int32_t s = 0; s < blockCount() && s < kMaxBlocks; ++s)
    output.slotReady[s].store(static_cast<uint64_t>(s), std::memory_order_release);
  output.staleBlocks.store(0, std::memory_order_relaxed);
  if (output.device.play == nullptr) return;  // no device: the ring is rendered and stays
  const RingSlots slots{output.slotReady, static_cast<uint32_t>(output.blockFrames), static_cast<uint32_t>(blockCount())};
  output.device.play(output.device.context, output.pcmRing, static_cast<uint32_t>(output.ringFrames) * 4, &slots);
  output.stopRequested.store(0, std::memory_order_release);
  output.feederStart = {feederThread, &output};
  output.feederThreadHandle = startTimeCriticalThread(&output.feederStart);
}

void pausePlayback(bool paused) {
  output.paused.store(paused ? 1 : 0, std::memory_order_relaxed);
  if (output.device.pause != nullptr) output.device.pause(output.device.context, paused);
}

void stopPlayback() {
  output.stopRequested.store(1, std::memory_order_release);
  while (output.renderBusy.load(std::memory_order_acquire) != 0) {
  }
  if (output.feederThreadHandle.handle != nullptr) {
    while (output.feederExited.load(std::memory_order_acquire) != 1) sleepMs(kStopPollMs);
    // A thread that had not yet run when the wait passed has nothing to do but see the stop.
    joinThread(output.feederThreadHandle);
  }
  // Nothing renders the ring any more: the device stops instead of looping its last blocks.
  if (output.device.reset != nullptr) output.device.reset(output.device.context);
  releasePlayback();
}

void closeOutput() {
  output.paused.store(0, std::memory_order_relaxed);
  if (output.device.context != nullptr) {
    output.device.reset(output.device.context);
    output.device.close(output.device.context);
  }
  output.device = AudioDevice{};
  releaseRing();  // the device no longer reads it
}

}  // namespace capsule

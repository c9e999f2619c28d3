/*
 * Creates, starts, pauses and ends an output, and reports what the listener hears. Starting runs
 * under the output's lock: it ends an earlier play, sets up the playback, renders the ring, starts
 * the device and only then the feeder, which does the rendering from there on. Ending goes feeder,
 * seek thread, device, buffers, so that nothing is released while one of them may still use it.
 * The status calls read the record at playBlock, which the feeder moves on, because the players
 * themselves are ahead of what is heard.
 */
#include "output/output.h"

#include <algorithm>
#include <new>

#include "output/feeder.h"
#include "output/playback.h"
#include "output/seeker.h"
#include "platform/threads.h"
#include "song/memory.h"

namespace capsule {

namespace {

constexpr uint32_t kStopPollMs = 50;

// Ends the feeder and the seek thread, silences the device and releases what playing holds.
void stopPlaying(OutputState& o) {
  // The feeder tests this flag between polls, not between blocks, so a poll under way still
  // renders all it has to.
  o.stopRequested.store(1, std::memory_order_release);
  // This waits out one block at most; the feeder may begin another in the same poll, so the join
  // below is what proves it gone.
  while (o.renderBusy.load(std::memory_order_acquire) != 0) {
  }
  // The handle is null when playOutput comes here because the thread could not start; there is
  // nothing to join then.
  if (o.feederThreadHandle.handle != nullptr) {
    while (o.feederExited.load(std::memory_order_acquire) != 1) sleepMs(kStopPollMs);
    // A thread that had not yet run when the wait passed has nothing to do but see the stop.
    joinThread(o.feederThreadHandle);
  }
  stopSeeks(o);
  // Nothing renders the ring any more: the device stops instead of looping its last blocks.
  if (o.device.reset != nullptr) o.device.reset(o.device.context);
  // The device was given pointers to the ring and its slots, so these go only after its reset.
  releasePlayback(o);
  o.paused.store(0, std::memory_order_relaxed);
  o.playing = false;
}

}  // namespace

OutputState* createOutputOn(const AudioDevice& device, int32_t rate, uint32_t latencyMs,
                            Rendition rendition, const OutputExtras* extras) {
  // The state is built in place in this block, so freeOutput has to run the destructor by hand
  // before freeing it.
  void* memory = allocZeroed(static_cast<uint32_t>(sizeof(OutputState)));
  // On null the device is still open and still the caller's to close, as createOutput does.
  if (memory == nullptr) return nullptr;
  auto* o = new (memory) OutputState;
  o->device = device;
  o->rendition = rendition;
  o->extras = extras;
  configureOutput(*o, rate, latencyMs);
  return o;
}

Error createOutput(int32_t rate, uint32_t latencyMs, OutputState*& output, char* reason,
                   size_t reasonBytes, Rendition rendition, const OutputExtras* extras) {
  output = nullptr;
  if (rate < kMinRate || rate > kMaxRate) return Error::rate;
  if (latencyMs < kMinLatencyMs || latencyMs > kMaxLatencyMs) return Error::argument;
  AudioDevice device;
  char ignored[1];
  // Without a buffer from the caller the reason goes into one spare byte. The latency passed on is
  // cut to whole blocks: were kBlockMs 20, 250 would become 240.
  const bool toCaller = reason != nullptr && reasonBytes > 0;
  // The device holds half the ring: what it reads ahead is then always rendered for this pass.
  if (!openAudioDevice(rate, latencyMs / kBlockMs * kBlockMs, device, toCaller ? reason : ignored,
                       toCaller ? static_cast<uint32_t>(reasonBytes) : uint32_t{1}))
    return Error::device;
  output = createOutputOn(device, rate, latencyMs, rendition, extras);
  if (output != nullptr) {
    // Lets playOutput replace a lost device with one from openAudioDevice, which is where this one
    // came from.
    output->reopenable = true;
    return Error::none;
  }
  device.close(device.context);
  return Error::memory;
}

void freeOutput(OutputState* o) {
  if (o == nullptr) return;
  {
    // The inner scope lets go of the lock before the state that contains it is destroyed.
    MutexHold hold(o->lock);
    if (o->playing) stopPlaying(*o);
  }
  if (o->device.close != nullptr) o->device.close(o->device.context);
  // setOutputEvents can make this ring with nothing playing, so it is freed with the output and
  // not with a play.
  freeBlock(o->heardEvents.load(std::memory_order_relaxed));
  o->~OutputState();
  freeBlock(o);
}

Error playOutput(OutputState& o, const Song* song, int32_t globalVolume, int32_t startOrder) {
  // Checked before anything stops, so a bad argument leaves the current song playing; a later
  // failure leaves nothing playing.
  if (song == nullptr || globalVolume < 0 || globalVolume > kMaxGlobalVolume)
    return Error::argument;
  MutexHold hold(o.lock);
  if (o.playing) stopPlaying(o);  // the ring is not reallocated under a running feeder
  if (deviceLost(o)) {  // its sound server went away: a new one may be there now
    if (!o.reopenable) return Error::device;
    o.device.close(o.device.context);
    // Wiped first, so that a failed reopening does not leave the closed device's functions and
    // context in use.
    o.device = AudioDevice{};
    char ignored[1];
    if (!openAudioDevice(o.outputRate, o.latencyMs / kBlockMs * kBlockMs, o.device, ignored, 1))
      return Error::device;
  }
  if (o.device.play == nullptr) return Error::device;
  if (const Error error = beginPlayback(o, song, globalVolume, startOrder); error != Error::none)
    return error;
  prerenderRing(o);
  // feederPoll adds up differences from this position, so the device has to count from 0 at each
  // play.
  o.lastPositionBytes = 0;
  o.playedFrames = 0;
  o.lastPlayingBlock = 0;
  // On the first pass slot s holds block s. With 8 blocks, slot 3 starts as 3; when the feeder
  // refills it while block 4 plays, it becomes 4 + (3 - 4 + 8) % 8 = 11.
  for (int32_t s = 0; s < blockCount(o); ++s)
    o.slotReady[s].store(static_cast<uint64_t>(s), std::memory_order_release);
  o.staleBlocks.store(0, std::memory_order_relaxed);
  o.paused.store(0, std::memory_order_relaxed);
  const RingSlots slots{o.slotReady, static_cast<uint32_t>(o.blockFrames),
                        static_cast<uint32_t>(blockCount(o))};
  o.device.play(o.device.context, o.pcmRing, static_cast<uint32_t>(o.ringFrames) * 4, &slots);
  // An earlier stop leaves the flag at 1, and a feeder started before this line could see it and
  // leave at once.
  o.stopRequested.store(0, std::memory_order_release);
  o.feederStart = {feederThread, &o};
  o.feederThreadHandle = startTimeCriticalThread(&o.feederStart);
  o.playing = true;
  // The device already plays by now, so the whole play is undone through stopPlaying.
  if (o.feederThreadHandle.handle == nullptr) {
    stopPlaying(o);
    return Error::device;
  }
  return Error::none;
}

Error stopOutput(OutputState& o) {
  MutexHold hold(o.lock);
  if (!o.playing) return Error::state;
  stopPlaying(o);
  return Error::none;
}

Error pauseOutput(OutputState& o, bool paused) {
  MutexHold hold(o.lock);
  if (!o.playing) return Error::state;
  if (deviceLost(o)) return Error::device;
  o.paused.store(paused ? 1 : 0, std::memory_order_relaxed);
  if (o.device.pause != nullptr) o.device.pause(o.device.context, paused);
  return Error::none;
}

void setOutputPasses(OutputState& o, uint32_t passes) {
  MutexHold hold(o.lock);
  o.passes = passes;
}

bool heardRecord(OutputState& o, PositionRecord& record) {
  MutexHold hold(o.lock);
  if (!o.playing) return false;
  // The acquire pairs with the feeder's release of playBlock, made after a block is rendered.
  record = o.positionRecords[o.playBlock.load(std::memory_order_acquire)].read();
  return true;
}

PlaybackStatus outputStatus(OutputState& o) {
  MutexHold hold(o.lock);
  if (!o.playing) return PlaybackStatus{};
  const PositionRecord record =
      o.positionRecords[o.playBlock.load(std::memory_order_acquire)].read();
  releaseDonePairs(o);
  // The song of the block heard: its pair may be done, but its song is the caller's.
  PlaybackStatus status = statusOf(*pairAt(o, record.songIndex).song, o.outputRate, record);
  status.songIndex = record.songIndex;
  // The song heard is not counted: with 3 pairs added and song 0 heard, 3 - 1 - 0 = 2 are waiting.
  status.songsQueued = o.pairsAdded.load(std::memory_order_relaxed) - 1 - record.songIndex;
  status.paused = o.paused.load(std::memory_order_relaxed) != 0;
  status.deviceLost = deviceLost(o);
  status.eventsDropped += o.heardEventsDropped.load(std::memory_order_relaxed);
  return status;
}

Error outputChannelStatus(OutputState& o, uint32_t channel, ChannelPlaybackStatus& status) {
  MutexHold hold(o.lock);
  if (!o.playing) return Error::state;
  if (channel >= songPlaying(o).channelCount) return Error::argument;
  const PositionRecord record =
      o.positionRecords[o.playBlock.load(std::memory_order_acquire)].read();
  // This needs a pair's players and not just its song, so it takes the pair at pairHeard instead
  // of the record's songIndex.
  status = channelStatusOf(*pairAt(o, o.pairHeard.load(std::memory_order_acquire)).players[0],
                           record, channel);
  return Error::none;
}

}  // namespace capsule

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
  o.stopRequested.store(1, std::memory_order_release);
  while (o.renderBusy.load(std::memory_order_acquire) != 0) {
  }
  if (o.feederThreadHandle.handle != nullptr) {
    while (o.feederExited.load(std::memory_order_acquire) != 1) sleepMs(kStopPollMs);
    // A thread that had not yet run when the wait passed has nothing to do but see the stop.
    joinThread(o.feederThreadHandle);
  }
  stopSeeks(o);
  // Nothing renders the ring any more: the device stops instead of looping its last blocks.
  if (o.device.reset != nullptr) o.device.reset(o.device.context);
  releasePlayback(o);
  o.paused.store(0, std::memory_order_relaxed);
  o.playing = false;
}

// Runs `control` on the player heard, under the lock; Error::state when nothing plays.
template <typename Control>
Error onHeardPlayer(OutputState& o, Control control) {
  MutexHold hold(o.lock);
  if (!o.playing) return Error::state;
  return control(*o.player.load(std::memory_order_acquire));
}

// A listener's setting, `valid` or refused: kept for every later play and given to both players
// of what plays.
template <typename Value>
Error keepSetting(OutputState& o, bool valid, Value& kept, Value value,
                  Error (*apply)(PlayerState&, Value)) {
  MutexHold hold(o.lock);
  if (!valid) return Error::argument;
  kept = value;
  if (o.playing)
    for (PlayerState* player : o.players) (void)apply(*player, value);
  return Error::none;
}

// Runs `setting` on both players: a channel setting holds whichever is heard after a seek.
template <typename Setting>
Error onBothPlayers(OutputState& o, Setting setting) {
  MutexHold hold(o.lock);
  if (!o.playing) return Error::state;
  const Error error = setting(*o.players[0]);
  if (error == Error::none) setting(*o.players[1]);
  return error;
}

}  // namespace

OutputState* createOutputOn(const AudioDevice& device, int32_t rate, uint32_t latencyMs,
                            Rendition rendition) {
  void* memory = allocZeroed(static_cast<uint32_t>(sizeof(OutputState)));
  if (memory == nullptr) return nullptr;
  auto* o = new (memory) OutputState;
  o->device = device;
  o->rendition = rendition;
  configureOutput(*o, rate, latencyMs);
  return o;
}

Error createOutput(int32_t rate, uint32_t latencyMs, OutputState*& output, char* reason,
                   size_t reasonBytes, Rendition rendition) {
  output = nullptr;
  if (rate < kMinOutputRate || rate > kMaxOutputRate) return Error::rate;
  if (latencyMs < kMinLatencyMs || latencyMs > kMaxLatencyMs) return Error::argument;
  AudioDevice device;
  char ignored[1];
  const bool toCaller = reason != nullptr && reasonBytes > 0;
  // The device holds half the ring: what it reads ahead is then always rendered for this pass.
  if (!openAudioDevice(rate, latencyMs / kBlockMs * kBlockMs, device, toCaller ? reason : ignored,
                       toCaller ? static_cast<uint32_t>(reasonBytes) : uint32_t{1}))
    return Error::device;
  output = createOutputOn(device, rate, latencyMs, rendition);
  if (output != nullptr) {
    output->reopenable = true;
    return Error::none;
  }
  device.close(device.context);
  return Error::memory;
}

void freeOutput(OutputState* o) {
  if (o == nullptr) return;
  {
    MutexHold hold(o->lock);
    if (o->playing) stopPlaying(*o);
  }
  if (o->device.close != nullptr) o->device.close(o->device.context);
  freeBlock(o->heardEvents.load(std::memory_order_relaxed));
  o->~OutputState();
  freeBlock(o);
}

Error playOutput(OutputState& o, const Song* song, int32_t globalVolume) {
  if (song == nullptr || globalVolume < 0 || globalVolume > kMaxGlobalVolume)
    return Error::argument;
  MutexHold hold(o.lock);
  if (o.playing) stopPlaying(o);  // the ring is not reallocated under a running feeder
  if (deviceLost(o)) {  // its sound server went away: a new one may be there now
    if (!o.reopenable) return Error::device;
    o.device.close(o.device.context);
    o.device = AudioDevice{};
    char ignored[1];
    if (!openAudioDevice(o.outputRate, o.latencyMs / kBlockMs * kBlockMs, o.device, ignored, 1))
      return Error::device;
  }
  if (o.device.play == nullptr) return Error::device;
  if (const Error error = beginPlayback(o, song, globalVolume); error != Error::none) return error;
  prerenderRing(o);
  o.lastPositionBytes = 0;
  o.playedFrames = 0;
  o.lastPlayingBlock = 0;
  for (int32_t s = 0; s < blockCount(o); ++s)
    o.slotReady[s].store(static_cast<uint64_t>(s), std::memory_order_release);
  o.staleBlocks.store(0, std::memory_order_relaxed);
  o.paused.store(0, std::memory_order_relaxed);
  const RingSlots slots{o.slotReady, static_cast<uint32_t>(o.blockFrames),
                        static_cast<uint32_t>(blockCount(o))};
  o.device.play(o.device.context, o.pcmRing, static_cast<uint32_t>(o.ringFrames) * 4, &slots);
  o.stopRequested.store(0, std::memory_order_release);
  o.feederStart = {feederThread, &o};
  o.feederThreadHandle = startTimeCriticalThread(&o.feederStart);
  o.playing = true;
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

namespace {

// `frame` (or, when `inMs`, a time) within the bound, on a block's edge: the ring is rendered
// in whole blocks.
Error seekTo(OutputState& o, uint64_t target, bool inMs) {
  MutexHold hold(o.lock);
  if (!o.playing) return Error::state;
  if (deviceLost(o)) return Error::device;
  if (inMs && target > kLongestPassMs) return Error::tooFar;
  const uint64_t frame = inMs ? target * static_cast<uint64_t>(o.outputRate) / 1000 : target;
  if (frame > longestFrames(o.outputRate)) return Error::tooFar;
  return requestSeek(o, frame - frame % static_cast<uint64_t>(o.blockFrames));
}

}  // namespace

Error seekOutput(OutputState& o, uint64_t frame) { return seekTo(o, frame, false); }

Error seekOutputMs(OutputState& o, uint64_t ms) { return seekTo(o, ms, true); }

namespace {

// Leaves a control for the feeder, for the player heard (under the output's lock).
Error addControl(OutputState& o, const OutputControls& control) {
  MutexHold hold(o.controlsLock);
  o.controls.add(control);
  o.controlsGiven.store(true, std::memory_order_release);
  return Error::none;
}

}  // namespace

Error jumpOutput(OutputState& o, uint32_t order, uint32_t row, JumpAt at, uint32_t rowsPerBeat) {
  MutexHold hold(o.lock);
  if (!o.playing) return Error::state;
  if (deviceLost(o)) return Error::device;
  if (const Error error = checkJump(*o.song, order, row, at, rowsPerBeat); error != Error::none)
    return error;
  OutputControls jump;
  jump.jump = true;
  jump.order = order;
  jump.row = row;
  jump.at = at;
  jump.rowsPerBeat = rowsPerBeat;
  return addControl(o, jump);
}

Error switchOutputSong(OutputState& o, const Song* song) {
  MutexHold hold(o.lock);
  if (!o.playing) return Error::state;
  if (song == nullptr || !sameShape(*o.song, *song)) return Error::argument;
  o.song = song;
  o.songHeard.store(song, std::memory_order_release);
  return Error::none;
}

Error changeOutputGlobalVolume(OutputState& o, int32_t delta) {
  MutexHold hold(o.lock);
  if (!o.playing) return Error::state;
  OutputControls change;
  change.volumeDelta = std::clamp(delta, -kMaxGlobalVolume, kMaxGlobalVolume);
  return addControl(o, change);
}

Error fadeOutput(OutputState& o, float gain, uint32_t ms) {
  MutexHold hold(o.lock);
  if (!o.playing) return Error::state;
  if (!isUnitGain(gain)) return Error::argument;
  OutputControls fade;
  fade.fade = true;
  fade.gain = gain;
  fade.ms = ms;
  return addControl(o, fade);
}

Error setOutputGain(OutputState& o, float db) {
  return keepSetting(o, db >= kLowestGainDb && db <= kHighestGainDb, o.gainDb, db, setGain);
}

Error setOutputSoundGain(OutputState& o, float db) {
  return keepSetting(o, db >= kLowestGainDb && db <= kHighestGainDb, o.soundGainDb, db,
                     setSoundGain);
}

Error setOutputInterpolation(OutputState& o, Interpolation interpolation) {
  const bool known =
      interpolation == Interpolation::linear || interpolation == Interpolation::cubic;
  return keepSetting(o, known, o.interpolation, interpolation, setInterpolation);
}

Error setOutputStereoSeparation(OutputState& o, uint32_t percent) {
  return keepSetting(o, percent <= 200, o.separation, percent, setStereoSeparation);
}

Error muteOutputChannel(OutputState& o, uint32_t channel, bool muted) {
  return onBothPlayers(o, [&](PlayerState& p) { return muteChannel(p, channel, muted); });
}

Error soloOutputChannel(OutputState& o, uint32_t channel, bool solo) {
  return onBothPlayers(o, [&](PlayerState& p) { return soloChannel(p, channel, solo); });
}

Error setOutputChannelGain(OutputState& o, uint32_t channel, float gain) {
  return onBothPlayers(o, [&](PlayerState& p) { return setChannelGain(p, channel, gain); });
}

Error setOutputTempo(OutputState& o, double factor) {
  return keepSetting(o, isFactor(factor), o.tempo, factor, setTempoFactor);
}

Error setOutputPitch(OutputState& o, double factor) {
  return keepSetting(o, isFactor(factor), o.pitch, factor, setPitchFactor);
}

Error playOutputSound(OutputState& o, uint32_t instrument, uint32_t note, uint32_t volume,
                      int32_t panning, uint32_t* voice) {
  return onHeardPlayer(
      o, [&](PlayerState& p) { return playSound(p, instrument, note, volume, panning, voice); });
}

Error releaseOutputSound(OutputState& o, uint32_t voice) {
  return onHeardPlayer(o, [&](PlayerState& p) { return releaseSound(p, voice); });
}

Error setOutputEvents(OutputState& o, uint32_t kinds, uint32_t rowsPerBeat) {
  MutexHold hold(o.lock);
  if ((kinds & ~kAllSongEventKinds) != 0 || rowsPerBeat < 1 || rowsPerBeat > 255)
    return Error::argument;
  if (kinds != 0 && o.heardEvents.load(std::memory_order_relaxed) == nullptr) {
    void* ring = allocZeroed(kHeardEvents * static_cast<uint32_t>(sizeof(HeardEvent)));
    if (ring == nullptr) return Error::memory;
    o.heardEvents.store(static_cast<HeardEvent*>(ring), std::memory_order_release);
  }
  o.eventKinds = kinds;
  o.rowsPerBeat = rowsPerBeat;
  if (o.playing)
    for (PlayerState* player : o.players) (void)requestEvents(*player, kinds, rowsPerBeat);
  return Error::none;
}

Error takeOutputEvents(OutputState& o, HeardEvent* events, size_t capacity, size_t& count) {
  count = 0;
  MutexHold hold(o.lock);
  if (!o.playing) return Error::state;
  const HeardEvent* ring = o.heardEvents.load(std::memory_order_relaxed);
  if (ring == nullptr) return Error::none;
  const uint64_t heard = o.heardFrames.load(std::memory_order_acquire);
  const uint64_t added = o.heardEventsAdded.load(std::memory_order_acquire);
  uint64_t taken = o.heardEventsTaken.load(std::memory_order_relaxed);  // under the lock
  while (count < capacity && taken < added && ring[taken % kHeardEvents].streamFrame <= heard)
    events[count++] = ring[taken++ % kHeardEvents];
  o.heardEventsTaken.store(taken, std::memory_order_release);
  return Error::none;
}

void setOutputPasses(OutputState& o, uint32_t passes) {
  MutexHold hold(o.lock);
  o.passes = passes;
}

bool heardRecord(OutputState& o, PositionRecord& record) {
  MutexHold hold(o.lock);
  if (!o.playing) return false;
  record = o.positionRecords[o.playBlock.load(std::memory_order_acquire)].read();
  return true;
}

PlaybackStatus outputStatus(OutputState& o) {
  MutexHold hold(o.lock);
  if (!o.playing) return PlaybackStatus{};
  const PositionRecord record =
      o.positionRecords[o.playBlock.load(std::memory_order_acquire)].read();
  PlaybackStatus status = statusOf(*o.song, o.outputRate, record);
  status.paused = o.paused.load(std::memory_order_relaxed) != 0;
  status.deviceLost = deviceLost(o);
  status.eventsDropped += o.heardEventsDropped.load(std::memory_order_relaxed);
  return status;
}

Error outputChannelStatus(OutputState& o, uint32_t channel, ChannelPlaybackStatus& status) {
  MutexHold hold(o.lock);
  if (!o.playing) return Error::state;
  if (channel >= o.song->channelCount) return Error::argument;
  const PositionRecord record =
      o.positionRecords[o.playBlock.load(std::memory_order_acquire)].read();
  status = channelStatusOf(*o.players[0], record, channel);
  return Error::none;
}

}  // namespace capsule

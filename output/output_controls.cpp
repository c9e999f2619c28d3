// An output's calls beyond playing the song as written: seeks, jumps, fades and volume
// changes, the listener's settings and channels, sound effects, heard events and the switch to
// the song's other form. Apart from the lifecycle (output.cpp), so that the entry program,
// which calls none of them, links none of them.
#include <algorithm>

#include "output/output.h"
#include "output/seeker.h"
#include "player/player.h"
#include "song/memory.h"

namespace capsule {

namespace {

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

void OutputControls::add(const OutputControls& later) {
  if (later.jump) {
    jump = true;
    order = later.order;
    row = later.row;
    at = later.at;
    rowsPerBeat = later.rowsPerBeat;
  }
  // Held within what can matter, as a player holds the changes it is given.
  volumeDelta = std::clamp(volumeDelta + later.volumeDelta, -kMaxGlobalVolume, kMaxGlobalVolume);
  if (later.fade) {
    fade = true;
    gain = later.gain;
    ms = later.ms;
  }
}

void OutputControls::applyTo(PlayerState& player) const {
  if (jump) (void)jumpToRow(player, order, row, at, rowsPerBeat);
  if (volumeDelta != 0) changeGlobalVolume(player, volumeDelta);
  if (fade) (void)fadeTo(player, gain, ms);
}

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
  Interpolation chosen{};
  const bool known = interpolationOf(static_cast<int>(interpolation), chosen);
  return keepSetting(o, known, o.interpolation, chosen, setInterpolation);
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

}  // namespace capsule

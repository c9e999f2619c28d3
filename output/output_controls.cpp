// An output's calls beyond playing the song as written: seeks, jumps, fades and volume
// changes, the listener's settings and channels, sound effects, heard events and the switch to
// the song's other form. Apart from the lifecycle (output.cpp), so that the entry program,
// which calls none of them, links none of them.
#include <algorithm>

#include "output/output.h"
#include "output/playback.h"
#include "output/seeker.h"
#include "player/player.h"
#include "song/memory.h"

namespace capsule {

namespace {

// Runs `control` on the player heard, under the lock; Error::state when nothing plays.
template <typename Control>
Error onHeardPlayer(OutputState& o, Control control) {
  // Held until `control` returns, so that no other call can stop the play and release the player
  // under it.
  MutexHold hold(o.lock);
  if (!o.playing) return Error::state;
  return control(*o.player.load(std::memory_order_acquire));
}

// Changes the settings of channel `channel` of what plays, as `change` says.
template <typename Change>
Error changeChannel(OutputState& o, uint32_t channel, Change change) {
  MutexHold hold(o.lock);
  if (!o.playing) return Error::state;
  // The changes passed in shift or index by `channel` without a test of their own, so this check
  // has to come before they run.
  if (channel >= songPlaying(o).channelCount) return Error::argument;
  // A copy is edited, so a value that keepOutputSettings refuses leaves the output's settings as
  // they were.
  ListenerSettings settings = o.settings;
  change(settings);
  return keepOutputSettings(o, settings);
}

// Sets or clears one channel's bit and keeps the others: mask 5 with channel 3 on gives 13, and
// off again gives 5. `channel` must be below 32, since a wider shift is undefined.
void changeMask(uint32_t& mask, uint32_t channel, bool on) {
  const uint32_t bit = uint32_t{1} << channel;
  mask = on ? mask | bit : mask & ~bit;
}

}  // namespace

namespace {

// `frame` (or, when `inMs`, a time) within the bound, on a block's edge: the ring is rendered
// in whole blocks.
Error seekTo(OutputState& o, uint64_t target, bool inMs) {
  MutexHold hold(o.lock);
  if (!o.playing) return Error::state;
  if (deviceLost(o)) return Error::device;
  // The time is bounded before it is multiplied by the rate, which keeps the product within 64
  // bits.
  if (inMs && target > kLongestSeekMs) return Error::tooFar;
  // The division drops a part of a frame: 1500 ms at 48000 frames a second is frame 72000.
  const uint64_t frame = inMs ? target * static_cast<uint64_t>(o.outputRate) / 1000 : target;
  // Frames given directly meet their only bound here.
  if (frame > longestFrames(o.outputRate)) return Error::tooFar;
  // Were blockFrames 960, frame 1000 would become 1000 - 40 = 960.
  return requestSeek(o, frame - frame % static_cast<uint64_t>(o.blockFrames));
}

}  // namespace

Error seekOutput(OutputState& o, uint64_t frame) { return seekTo(o, frame, false); }

Error seekOutputMs(OutputState& o, uint64_t ms) { return seekTo(o, ms, true); }

namespace {

// Leaves a control for the feeder, for the player heard (under the output's lock).
Error addControl(OutputState& o, const Requests& control) {
  // Taken while the caller holds the output's lock; code that needs both must take them in this
  // order, or two threads could wait for each other.
  MutexHold hold(o.controlsLock);
  o.controls.add(control);
  // Set after the control is added, so that whoever sees the flag finds the control there.
  o.controlsGiven.store(true, std::memory_order_release);
  return Error::none;
}

}  // namespace

Error jumpOutput(OutputState& o, uint32_t order, uint32_t row, JumpAt at, uint32_t rowsPerBeat) {
  MutexHold hold(o.lock);
  if (!o.playing) return Error::state;
  if (deviceLost(o)) return Error::device;
  // Checked now because the control is carried out later, when this call has already returned its
  // result.
  if (const Error error = checkJump(songPlaying(o), order, row, at, rowsPerBeat);
      error != Error::none)
    return error;
  Requests jump;
  jump.jump = {true, order, row, at, rowsPerBeat};
  return addControl(o, jump);
}

Error switchOutputSong(OutputState& o, const Song* song) {
  MutexHold hold(o.lock);
  if (!o.playing) return Error::state;
  if (song == nullptr || !sameShape(songPlaying(o), *song)) return Error::argument;
  // Only the pointers change: no player is restarted, and what the ring holds stays as rendered.
  o.song = song;
  o.songHeard.store(song, std::memory_order_release);
  return Error::none;
}

Error changeOutputGlobalVolume(OutputState& o, int32_t delta) {
  MutexHold hold(o.lock);
  if (!o.playing) return Error::state;
  Requests change;
  // A step of kMaxGlobalVolume either way already spans the whole range playOutput accepts, so a
  // larger one is cut to it.
  change.volumeDelta = std::clamp(delta, -kMaxGlobalVolume, kMaxGlobalVolume);
  return addControl(o, change);
}

Error fadeOutput(OutputState& o, float gain, uint32_t ms) {
  MutexHold hold(o.lock);
  if (!o.playing) return Error::state;
  // Only the gain is tested; any `ms` is passed on, 0 included.
  if (!isUnitGain(gain)) return Error::argument;
  Requests fade;
  fade.fade = {true, gain, ms};
  return addControl(o, fade);
}

Error keepOutputSettings(OutputState& o, const ListenerSettings& settings) {
  // Tested before anything is stored, so a refusal changes neither the output nor a player.
  if (!validSettings(settings)) return Error::argument;
  o.settings = settings;
  if (!o.playing) return Error::none;
  // Done pairs go first, so that the loop below does not spend changes on players no longer
  // rendered.
  releaseDonePairs(o);
  // Covers the song heard and those queued, both players of each: with pairsFreed 2 and pairsAdded
  // 4, pairs 2 and 3. The results are dropped because the settings have passed validSettings
  // above.
  for (uint32_t n = o.pairsFreed; n < o.pairsAdded.load(std::memory_order_relaxed); ++n)
    for (PlayerState* player : pairAt(o, n).players)
      (void)changeSettings(*player, [&](ListenerSettings& s) { s = settings; });
  return Error::none;
}

void releaseDonePairs(OutputState& o) {
  // The acquire makes the last use of these pairs come before their release. With pairsDone 3 and
  // pairsFreed 1, pairs 1 and 2 are released and pairsFreed ends at 3, so a second call finds
  // nothing to do.
  const uint32_t done = o.pairsDone.load(std::memory_order_acquire);
  for (; o.pairsFreed < done; ++o.pairsFreed) releasePair(pairAt(o, o.pairsFreed));
}

Error queueOutputSong(OutputState& o, const Song* song, uint32_t order, JumpAt at,
                      uint32_t rowsPerBeat, uint32_t crossfadeMs) {
  MutexHold hold(o.lock);
  if (!o.playing) return Error::state;
  if (deviceLost(o)) return Error::device;
  // An output made without extras cannot queue. rowsPerBeat has to be in range even where `at` is
  // not a beat.
  if (song == nullptr || o.extras == nullptr || rowsPerBeat < 1 || rowsPerBeat > 255 ||
      crossfadeMs > kLongestCrossfadeMs)
    return Error::argument;
  if (at != JumpAt::songEnd && checkJump(*song, order, 0, at, rowsPerBeat) != Error::none)
    return Error::argument;
  // checkJump is skipped for songEnd, so the order needs its own bound here.
  if (at == JumpAt::songEnd && order >= song->songLength) return Error::argument;
  // Done before the count below, since it can free the place this song needs.
  releaseDonePairs(o);
  const uint32_t added = o.pairsAdded.load(std::memory_order_relaxed);
  // Two limits: the first difference includes the song heard, so it passes kQueuedSongs once that
  // many wait behind it; the second keeps a new pair from taking the place of one not yet
  // released.
  if (added - o.pairHeard.load(std::memory_order_acquire) > kQueuedSongs ||
      added - o.pairsFreed >= kSongPairs)
    return Error::busy;
  SongPair& pair = pairAt(o, added);
  // Order 0 is the song as play plays it (its subsongs in turn); another, the part from there.
  const Error made = makePair(o, pair, song, o.globalVolume,
                              order == 0 ? kNoSubsong : static_cast<int32_t>(order));
  // pairsAdded has not moved, so the half-made pair was never announced, and the next call uses
  // the same place.
  if (made != Error::none) {
    releasePair(pair);
    return made;
  }
  // These fields must be set before pairsAdded is stored below: that release is what hands the
  // pair over.
  pair.at = at;
  pair.rowsPerBeat = rowsPerBeat;
  // Widened to 64 bits before multiplying; 500 ms at 44100 gives 22050 frames.
  pair.crossfadeFrames =
      static_cast<int32_t>(uint64_t{crossfadeMs} * static_cast<uint64_t>(o.outputRate) / 1000);
  o.pairsAdded.store(added + 1, std::memory_order_release);
  return Error::none;
}

ListenerSettings outputSettings(OutputState& o) {
  MutexHold hold(o.lock);
  return o.settings;
}

Error muteOutputChannel(OutputState& o, uint32_t channel, bool muted) {
  return changeChannel(o, channel, [&](ListenerSettings& s) { changeMask(s.muted, channel, muted); });
}

Error soloOutputChannel(OutputState& o, uint32_t channel, bool solo) {
  return changeChannel(o, channel, [&](ListenerSettings& s) { changeMask(s.solo, channel, solo); });
}

Error setOutputChannelGain(OutputState& o, uint32_t channel, float gain) {
  // The index is within the song's channels by changeChannel's check; the gain itself is judged
  // with the other settings in keepOutputSettings.
  return changeChannel(o, channel, [&](ListenerSettings& s) { s.channelGain[channel] = gain; });
}

Error playOutputSound(OutputState& o, uint32_t instrument, uint32_t note, uint32_t volume,
                      int32_t panning, uint32_t priority, uint32_t* voice) {
  return onHeardPlayer(o, [&](PlayerState& p) {
    return playSound(p, instrument, note, volume, panning, priority, voice);
  });
}

Error playOutputPcm(OutputState& o, const PcmSound* pcm, uint32_t volume, int32_t panning,
                    uint32_t priority, uint32_t* voice) {
  return onHeardPlayer(
      o, [&](PlayerState& p) { return playPcm(p, pcm, volume, panning, priority, voice); });
}

Error releaseOutputSound(OutputState& o, uint32_t voice) {
  return onHeardPlayer(o, [&](PlayerState& p) { return releaseSound(p, voice); });
}

Error scheduleOutputControl(OutputState& o, uint64_t frame, ControlRecord& control) {
  return onHeardPlayer(o, [&](PlayerState& p) {
    // A jump is refused on a lost device, as jumpOutput refuses it.
    if (control.kind == ControlRecord::Kind::jump && deviceLost(o)) return Error::device;
    return giveControl(p, frame, control);
  });
}

Error setOutputEvents(OutputState& o, uint32_t kinds, uint32_t rowsPerBeat) {
  MutexHold hold(o.lock);
  // Refuses bits outside the known kinds. rowsPerBeat must be in range even when `kinds` is 0.
  if ((kinds & ~kAllSongEventKinds) != 0 || rowsPerBeat < 1 || rowsPerBeat > 255)
    return Error::argument;
  // Made once, when events are first asked for, and kept when `kinds` goes back to 0, so that
  // events not yet taken stay readable.
  if (kinds != 0 && o.heardEvents.load(std::memory_order_relaxed) == nullptr) {
    void* ring = allocZeroed(kHeardEvents * static_cast<uint32_t>(sizeof(HeardEvent)));
    if (ring == nullptr) return Error::memory;
    // Published before the settings that ask for events, so the ring exists by the time a player
    // makes any.
    o.heardEvents.store(static_cast<HeardEvent*>(ring), std::memory_order_release);
  }
  ListenerSettings settings = o.settings;
  settings.eventKinds = kinds;
  settings.rowsPerBeat = rowsPerBeat;
  return keepOutputSettings(o, settings);
}

Error takeOutputEvents(OutputState& o, HeardEvent* events, size_t capacity, size_t& count) {
  // Set before the first return, so the caller reads 0 on an error too.
  count = 0;
  MutexHold hold(o.lock);
  if (!o.playing) return Error::state;
  const HeardEvent* ring = o.heardEvents.load(std::memory_order_relaxed);
  if (ring == nullptr) return Error::none;
  const uint64_t heard = o.heardFrames.load(std::memory_order_acquire);
  // The acquire makes the entries below this count complete before they are copied.
  const uint64_t added = o.heardEventsAdded.load(std::memory_order_acquire);
  uint64_t taken = o.heardEventsTaken.load(std::memory_order_relaxed);  // under the lock
  // Stops at the first event still ahead of the sound: with events at 100, 500 and 900 and 600
  // frames heard, two are given and the third waits. The counters run on without wrapping to the
  // ring; only the index takes the remainder.
  while (count < capacity && taken < added && ring[taken % kHeardEvents].streamFrame <= heard)
    events[count++] = ring[taken++ % kHeardEvents];
  // Stored after the copies, because it gives up the entries taken.
  o.heardEventsTaken.store(taken, std::memory_order_release);
  return Error::none;
}

}  // namespace capsule

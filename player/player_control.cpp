// What other threads ask of a player, and what they read of it: requests taken by the renderer
// at the next row, tick or block it renders, and the status of the last block.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "mixer/sinc_filter.h"
#include "player/player.h"

namespace capsule {

namespace {

// The result is rounded down to a whole millisecond: 66150 frames at 44100 give 1 * 1000 + 22050 *
// 1000 / 44100 = 1500. The rate divides, so it must not be zero.
uint64_t msOf(uint64_t frame, int32_t rate) {
  // Whole seconds apart: frame * 1000 cannot overflow for any frame count.
  const auto perSecond = static_cast<uint64_t>(rate);
  return frame / perSecond * 1000 + frame % perSecond * 1000 / perSecond;
}

}  // namespace

// Joins what is fixed in the song with what one block's record holds. It reads only its arguments
// and no live player state, so the values belong together as far as the record's do.
PlaybackStatus statusOf(const Song& song, int32_t rate, const PositionRecord& record) {
  PlaybackStatus status{};
  status.playing = true;
  status.channelCount = song.channelCount;
  status.songLength = song.songLength;
  status.order = record.order;
  // The record carries only the order, so the pattern is looked up here; the order must lie within
  // the song's order table.
  status.pattern = song.orderTable[status.order];
  status.row = record.row;
  status.speed = record.speed;
  status.tempo = record.tempo;
  status.globalVolume = record.globalVolume;
  status.voicesSounding = record.voicesSounding;
  status.peakLeft = record.peakLeft;
  status.peakRight = record.peakRight;
  status.ended = record.ended != 0;
  status.frame = record.frame;
  status.timeMs = msOf(record.frame, rate);
  status.samplesClipped = record.samplesClipped;
  status.eventsDropped = record.eventsDropped;
  return status;
}

// Takes one copy of the published record and fills everything from it, so that no two fields come
// from different reads.
PlaybackStatus playerStatus(const PlayerState& player) {
  const PlayerRecord record = player.published.read();
  PlaybackStatus status =
      statusOf(*player.shape, player.sequencer.outputRate, record.block);
  // The record's own frame count replaces the block's, which statusOf filled in, and the time is
  // worked out again so that the two agree.
  status.frame = record.frame;
  status.timeMs = msOf(record.frame, player.sequencer.outputRate);
  return status;
}

ChannelPlaybackStatus channelStatusOf(const PlayerState& player, const PositionRecord& record,
                                      uint32_t channel) {
  ChannelPlaybackStatus status{};
  if (channel >= static_cast<uint32_t>(kMaxChannels)) return status;
  const ChannelRecord& r = record.channels[channel];
  status.note = r.note;
  status.instrument = r.instrument;
  status.volume = r.volume;
  status.panning = r.panning;
  status.level = r.level;
  status.peak = r.peak;
  const uint32_t bit = uint32_t{1} << channel;
  const ListenerSettings settings = player.publishedSettings.read();
  status.muted = (settings.muted & bit) != 0;
  status.solo = (settings.solo & bit) != 0;
  status.gain = settings.channelGain[channel];
  return status;
}

// Tests against the song's own channel count, where channelStatusOf tests only against the size of
// the arrays.
bool hasChannel(const PlayerState& player, uint32_t channel) {
  return channel < player.shape->channelCount;
}

ChannelPlaybackStatus channelStatus(const PlayerState& player, uint32_t channel) {
  if (!hasChannel(player, channel)) return ChannelPlaybackStatus{};
  return channelStatusOf(player, player.published.read().block, channel);
}

Error publishSettings(PlayerState& player, const ListenerSettings& settings) {
  if (!validSettings(settings)) return Error::argument;
  // The sinc's tables are made here, on the caller's thread, rather than while rendering.
  if (settings.interpolation == Interpolation::sinc) sincTableFor(0);
  player.settings = settings;
  player.publishedSettings.publish(settings);
  return Error::none;
}

ListenerSettings settingsOf(PlayerState& player) {
  MutexHold hold(player.settingsLock);
  return player.settings;
}

namespace {

void changeMask(uint32_t& mask, uint32_t channel, bool on) {
  const uint32_t bit = uint32_t{1} << channel;
  mask = on ? mask | bit : mask & ~bit;
}

}  // namespace

Error muteChannel(PlayerState& player, uint32_t channel, bool muted) {
  if (!hasChannel(player, channel)) return Error::argument;
  return changeSettings(player, [&](ListenerSettings& s) { changeMask(s.muted, channel, muted); });
}

Error soloChannel(PlayerState& player, uint32_t channel, bool solo) {
  if (!hasChannel(player, channel)) return Error::argument;
  return changeSettings(player, [&](ListenerSettings& s) { changeMask(s.solo, channel, solo); });
}

Error setChannelGain(PlayerState& player, uint32_t channel, float gain) {
  if (!hasChannel(player, channel)) return Error::argument;
  return changeSettings(player, [&](ListenerSettings& s) { s.channelGain[channel] = gain; });
}

Error checkJump(const Song& song, uint32_t order, uint32_t row, JumpAt at, uint32_t rowsPerBeat) {
  if (order >= song.songLength || rowsPerBeat < 1 || rowsPerBeat > 255) return Error::argument;
  if (at != JumpAt::nextRow && at != JumpAt::nextBeat && at != JumpAt::patternEnd)
    return Error::argument;
  // A missing pattern plays as an empty 64-row one.
  const uint8_t pattern = song.orderTable[order];
  // Rows count from 0, so in a missing pattern 63 is the last row accepted.
  const uint32_t rows = pattern < song.patternCount && song.patterns != nullptr
                            ? song.patterns[pattern].rowCount
                            : 64;
  return row >= rows ? Error::argument : Error::none;
}

void giveRequests(PlayerState& player, const Requests& requests) {
  MutexHold hold(player.requestsLock);
  player.requests.add(requests);
  player.requestsGiven.store(true, std::memory_order_release);
}

namespace {

// `request` for its frame, or as an untimed one for kNow (lock held).
Error giveLocked(PlayerState& player, const TimedRequest& request) {
  if (request.frame == kNow) {
    player.requests.add(request.asRequests());
  } else if (!player.timed.add(request)) {
    return Error::busy;
  }
  player.requestsGiven.store(true, std::memory_order_release);
  return Error::none;
}

Error give(PlayerState& player, const TimedRequest& request) {
  MutexHold hold(player.requestsLock);
  return giveLocked(player, request);
}

// Whether one more timed request fits (lock held).
bool roomFor(const PlayerState& player, uint64_t frame, uint32_t requests) {
  return frame == kNow || player.timed.count + requests <= kTimedRequests;
}

}  // namespace

Error jumpToRow(PlayerState& player, uint32_t order, uint32_t row, JumpAt at,
                uint32_t rowsPerBeat, uint64_t frame) {
  if (const Error error = checkJump(*player.shape, order, row, at, rowsPerBeat);
      error != Error::none)
    return error;
  TimedRequest jump;
  jump.frame = frame;
  jump.kind = Requests::Kind::jump;
  jump.jump = {true, order, row, at, rowsPerBeat};
  return give(player, jump);
}

Error fadeTo(PlayerState& player, float gain, uint32_t ms, uint64_t frame) {
  if (!isUnitGain(gain)) return Error::argument;
  TimedRequest fade;
  fade.frame = frame;
  fade.kind = Requests::Kind::fade;
  fade.fade = {true, gain, ms};
  return give(player, fade);
}

Error changeGlobalVolume(PlayerState& player, int32_t delta, uint64_t frame) {
  TimedRequest change;  // requests add up within the widest range that can still matter
  change.frame = frame;
  change.kind = Requests::Kind::volume;
  change.volumeDelta = std::clamp(delta, -kMaxGlobalVolume, kMaxGlobalVolume);
  return give(player, change);
}

namespace {

// The sound channel a new sound at `priority` takes (lock held), or -1: a free one in turn from
// where the last search ended, else the one playing the lowest priority, the oldest of equals,
// when not above `priority`. `other` (or -1) is a channel already taken by the same sound.
int32_t chooseSoundChannel(const PlayerState& player, const PositionRecord& heard,
                           uint32_t priority, int32_t other) {
  const auto isFree = [&](uint32_t slot) {
    return player.soundClaims[slot].number <= heard.soundClaimsStarted &&
           (heard.soundsSounding >> slot & 1u) == 0;
  };
  for (uint32_t n = 0; n < player.soundVoices; ++n) {
    const uint32_t slot = (player.nextSoundChannel + n) % player.soundVoices;
    if (static_cast<int32_t>(slot) != other && isFree(slot)) return static_cast<int32_t>(slot);
  }
  int32_t chosen = -1;  // every one sounds
  for (uint32_t slot = 0; slot < player.soundVoices; ++slot) {
    const PlayerState::SoundClaim& claim = player.soundClaims[slot];
    if (static_cast<int32_t>(slot) == other || claim.priority > priority) continue;
    const PlayerState::SoundClaim* best = chosen < 0 ? nullptr : &player.soundClaims[chosen];
    if (best == nullptr || claim.priority < best->priority ||
        (claim.priority == best->priority && claim.number < best->number))
      chosen = static_cast<int32_t>(slot);
  }
  return chosen;
}

// Claims `slot` for a sound at `priority` and leaves its start in the mailbox (lock held).
void claimSoundChannel(PlayerState& player, uint32_t slot, uint32_t priority,
                       RequestedSound sound, uint64_t frame) {
  player.nextSoundChannel = (slot + 1) % player.soundVoices;
  player.soundClaims[slot] = {static_cast<uint8_t>(priority), ++player.soundClaimsMade};
  sound.claim = player.soundClaimsMade;
  TimedRequest request;
  request.frame = frame;
  request.kind = Requests::Kind::sound;
  request.slot = static_cast<uint8_t>(slot);
  request.sound = sound;
  (void)giveLocked(player, request);  // under the lock the claim was made under; room checked
}

}  // namespace

Error playSound(PlayerState& player, uint32_t instrument, uint32_t note, uint32_t volume,
                int32_t panning, uint32_t priority, uint32_t* voice, uint64_t frame) {
  if (instrument < 1 || instrument > player.shape->instrumentCount || note < 1 ||
      note > 96 || volume > 64 || panning < kSamplePanning || panning > 255 || priority > 255)
    return Error::argument;
  // What the last block left sounding, and which claims had started by then.
  const PositionRecord heard = player.published.read().block;
  MutexHold hold(player.requestsLock);
  if (!roomFor(player, frame, 1)) return Error::busy;
  const int32_t chosen = chooseSoundChannel(player, heard, priority, -1);
  if (chosen < 0) return Error::busy;
  RequestedSound sound;
  sound.play = true;
  sound.instrument = static_cast<uint8_t>(instrument);
  sound.note = static_cast<uint8_t>(note);
  sound.volume = static_cast<uint8_t>(volume);
  sound.panning = panning;
  claimSoundChannel(player, static_cast<uint32_t>(chosen), priority, sound, frame);
  if (voice != nullptr) *voice = static_cast<uint32_t>(chosen);
  return Error::none;
}

Error playPcm(PlayerState& player, const PcmSound* pcm, uint32_t volume, int32_t panning,
              uint32_t priority, uint32_t* voice, uint64_t frame) {
  if (pcm == nullptr || volume > 64 || panning < kSamplePanning || panning > 255 || priority > 255)
    return Error::argument;
  const PositionRecord heard = player.published.read().block;
  MutexHold hold(player.requestsLock);
  if (!roomFor(player, frame, pcm->channels)) return Error::busy;
  const int32_t first = chooseSoundChannel(player, heard, priority, -1);
  const int32_t second = pcm->channels == 2 ? chooseSoundChannel(player, heard, priority, first) : -1;
  if (first < 0 || (pcm->channels == 2 && second < 0)) return Error::busy;
  // Mono where it is panned (the middle for its own panning); stereo's sides to either side.
  RequestedSound sound;
  sound.play = true;
  sound.volume = static_cast<uint8_t>(volume);
  sound.pcm = pcm;
  sound.panning = pcm->channels == 2 ? 0 : panning == kSamplePanning ? 128 : panning;
  sound.partner = second;
  claimSoundChannel(player, static_cast<uint32_t>(first), priority, sound, frame);
  if (second >= 0) {
    sound.side = 1;
    sound.panning = 255;
    sound.partner = first;
    claimSoundChannel(player, static_cast<uint32_t>(second), priority, sound, frame);
  }
  if (voice != nullptr) *voice = static_cast<uint32_t>(first);
  return Error::none;
}

Error releaseSound(PlayerState& player, uint32_t voice, uint64_t frame) {
  if (voice >= player.soundVoices) return Error::argument;
  // A note asked for and not yet started is released right after it starts.
  TimedRequest release;
  release.frame = frame;
  release.kind = Requests::Kind::sound;
  release.slot = static_cast<uint8_t>(voice);
  release.sound.release = true;
  return give(player, release);
}

Error giveControl(PlayerState& player, uint64_t frame, ControlRecord& c) {
  switch (c.kind) {
    case ControlRecord::Kind::jump:
      return jumpToRow(player, c.order, c.row, c.at, c.rowsPerBeat, frame);
    case ControlRecord::Kind::globalVolume:
      return changeGlobalVolume(player, c.delta, frame);
    case ControlRecord::Kind::fade:
      return fadeTo(player, c.gain, c.ms, frame);
    case ControlRecord::Kind::sound:
      return playSound(player, c.instrument, c.note, c.volume, c.panning, c.priority, &c.voice,
                       frame);
    case ControlRecord::Kind::pcm:
      return playPcm(player, c.pcm, c.volume, c.panning, c.priority, &c.voice, frame);
    case ControlRecord::Kind::release:
      return releaseSound(player, c.voice, frame);
  }
  return Error::argument;
}

}  // namespace capsule

// What other threads ask of a player, and what they read of it: requests taken by the renderer
// at the next row, tick or block it renders, and the status of the last block.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "mixer/sinc_filter.h"
#include "player/player.h"

namespace capsule {

namespace {

uint64_t msOf(uint64_t frame, int32_t rate) {
  // Whole seconds apart: frame * 1000 cannot overflow for any frame count.
  const auto perSecond = static_cast<uint64_t>(rate);
  return frame / perSecond * 1000 + frame % perSecond * 1000 / perSecond;
}

}  // namespace

PlaybackStatus statusOf(const Song& song, int32_t rate, const PositionRecord& record) {
  PlaybackStatus status{};
  status.playing = true;
  status.channelCount = song.channelCount;
  status.songLength = song.songLength;
  status.order = record.order;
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

PlaybackStatus playerStatus(const PlayerState& player) {
  const PlayerRecord record = player.published.read();
  PlaybackStatus status =
      statusOf(*player.shape, player.sequencer.outputRate, record.block);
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

Error jumpToRow(PlayerState& player, uint32_t order, uint32_t row, JumpAt at,
                uint32_t rowsPerBeat) {
  if (const Error error = checkJump(*player.shape, order, row, at, rowsPerBeat);
      error != Error::none)
    return error;
  Requests jump;
  jump.jump = {true, order, row, at, rowsPerBeat};
  giveRequests(player, jump);
  return Error::none;
}

Error fadeTo(PlayerState& player, float gain, uint32_t ms) {
  if (!isUnitGain(gain)) return Error::argument;
  Requests fade;
  fade.fade = {true, gain, ms};
  giveRequests(player, fade);
  return Error::none;
}

void changeGlobalVolume(PlayerState& player, int32_t delta) {
  Requests change;  // requests add up within the widest range that can still matter
  change.volumeDelta = std::clamp(delta, -kMaxGlobalVolume, kMaxGlobalVolume);
  giveRequests(player, change);
}

Error playSound(PlayerState& player, uint32_t instrument, uint32_t note, uint32_t volume,
                int32_t panning, uint32_t priority, uint32_t* voice) {
  if (instrument < 1 || instrument > player.shape->instrumentCount || note < 1 ||
      note > 96 || volume > 64 || panning < kSamplePanning || panning > 255 || priority > 255)
    return Error::argument;
  // What the last block left sounding, and which claims had started by then.
  const PositionRecord heard = player.published.read().block;
  MutexHold hold(player.requestsLock);
  const auto isFree = [&](uint32_t slot) {
    return player.soundClaims[slot].number <= heard.soundClaimsStarted &&
           (heard.soundsSounding >> slot & 1u) == 0;
  };
  int32_t chosen = -1;
  for (uint32_t n = 0; n < kSoundChannels && chosen < 0; ++n) {
    const uint32_t slot = (player.nextSoundChannel + n) % kSoundChannels;
    if (isFree(slot)) chosen = static_cast<int32_t>(slot);
  }
  if (chosen < 0) {  // every one sounds: the lowest priority's, the oldest of equals
    for (uint32_t slot = 0; slot < kSoundChannels; ++slot) {
      const PlayerState::SoundClaim& claim = player.soundClaims[slot];
      if (claim.priority > priority) continue;
      if (chosen < 0) {
        chosen = static_cast<int32_t>(slot);
        continue;
      }
      const PlayerState::SoundClaim& best = player.soundClaims[chosen];
      if (claim.priority < best.priority ||
          (claim.priority == best.priority && claim.number < best.number))
        chosen = static_cast<int32_t>(slot);
    }
  }
  if (chosen < 0) return Error::busy;
  const auto slot = static_cast<uint32_t>(chosen);
  player.nextSoundChannel = (slot + 1) % kSoundChannels;
  player.soundClaims[slot] = {static_cast<uint8_t>(priority), ++player.soundClaimsMade};
  Requests sound;
  sound.sounds[slot] = {true, false, static_cast<uint8_t>(instrument), static_cast<uint8_t>(note),
                        static_cast<uint8_t>(volume), panning, player.soundClaimsMade};
  player.requests.add(sound);  // under the lock the claim was made under, as giveRequests adds
  player.requestsGiven.store(true, std::memory_order_release);
  if (voice != nullptr) *voice = slot;
  return Error::none;
}

Error releaseSound(PlayerState& player, uint32_t voice) {
  if (voice >= static_cast<uint32_t>(kSoundChannels)) return Error::argument;
  // A note asked for and not yet started is released right after it starts.
  Requests release;
  release.sounds[voice].release = true;
  giveRequests(player, release);
  return Error::none;
}

}  // namespace capsule

// What other threads ask of a player, and what they read of it: requests taken by the renderer
// at the next row, tick or block it renders, and the status of the last block.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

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
  status.muted = (player.mutedChannels.load(std::memory_order_relaxed) & bit) != 0;
  status.solo = (player.soloChannels.load(std::memory_order_relaxed) & bit) != 0;
  status.gain = player.requestedChannelGain[channel].load(std::memory_order_relaxed);
  return status;
}

bool hasChannel(const PlayerState& player, uint32_t channel) {
  return channel < player.shape->channelCount;
}

ChannelPlaybackStatus channelStatus(const PlayerState& player, uint32_t channel) {
  if (!hasChannel(player, channel)) return ChannelPlaybackStatus{};
  return channelStatusOf(player, player.published.read().block, channel);
}

namespace {

void changeMask(std::atomic<uint32_t>& mask, uint32_t channel, bool on) {
  const uint32_t bit = uint32_t{1} << channel;
  if (on)
    mask.fetch_or(bit, std::memory_order_relaxed);
  else
    mask.fetch_and(~bit, std::memory_order_relaxed);
}

}  // namespace

void measureChannelPeaks(PlayerState& player, bool measure) {
  player.measureChannels.store(measure, std::memory_order_relaxed);
}

Error muteChannel(PlayerState& player, uint32_t channel, bool muted) {
  if (!hasChannel(player, channel)) return Error::argument;
  changeMask(player.mutedChannels, channel, muted);
  player.channelSettingsChanged.store(true, std::memory_order_release);
  return Error::none;
}

Error soloChannel(PlayerState& player, uint32_t channel, bool solo) {
  if (!hasChannel(player, channel)) return Error::argument;
  changeMask(player.soloChannels, channel, solo);
  player.channelSettingsChanged.store(true, std::memory_order_release);
  return Error::none;
}

Error setChannelGain(PlayerState& player, uint32_t channel, float gain) {
  if (!hasChannel(player, channel) || !isUnitGain(gain)) return Error::argument;
  player.requestedChannelGain[channel].store(gain, std::memory_order_relaxed);
  player.channelSettingsChanged.store(true, std::memory_order_release);
  return Error::none;
}

void copyChannelSettings(const PlayerState& from, PlayerState& to) {
  to.mutedChannels.store(from.mutedChannels.load(std::memory_order_relaxed),
                         std::memory_order_relaxed);
  to.soloChannels.store(from.soloChannels.load(std::memory_order_relaxed),
                        std::memory_order_relaxed);
  for (int c = 0; c < kMaxChannels; ++c)
    to.requestedChannelGain[c].store(from.requestedChannelGain[c].load(std::memory_order_relaxed),
                                     std::memory_order_relaxed);
  to.measureChannels.store(from.measureChannels.load(std::memory_order_relaxed),
                           std::memory_order_relaxed);
  to.requestedGain.store(from.requestedGain.load(std::memory_order_relaxed),
                         std::memory_order_relaxed);
  to.requestedInterpolation.store(from.requestedInterpolation.load(std::memory_order_relaxed),
                                  std::memory_order_relaxed);
  to.requestedSeparation.store(from.requestedSeparation.load(std::memory_order_relaxed),
                               std::memory_order_relaxed);
  to.channelSettingsChanged.store(true, std::memory_order_release);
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

Error jumpToRow(PlayerState& player, uint32_t order, uint32_t row, JumpAt at,
                uint32_t rowsPerBeat) {
  if (const Error error = checkJump(*player.shape, order, row, at, rowsPerBeat);
      error != Error::none)
    return error;
  const auto request =
      static_cast<int32_t>(order | row << 8 | static_cast<uint32_t>(at) << 16 | rowsPerBeat << 18);
  player.requestedJump.store(request, std::memory_order_relaxed);
  return Error::none;
}

Error setInterpolation(PlayerState& player, Interpolation interpolation) {
  Interpolation known{};
  if (!interpolationOf(static_cast<int>(interpolation), known)) return Error::argument;
  player.requestedInterpolation.store(static_cast<uint8_t>(interpolation),
                                      std::memory_order_relaxed);
  return Error::none;
}

Error setStereoSeparation(PlayerState& player, uint32_t percent) {
  if (percent > 200) return Error::argument;
  player.requestedSeparation.store(percent, std::memory_order_relaxed);
  return Error::none;
}

Error fadeTo(PlayerState& player, float gain, uint32_t ms) {
  if (!isUnitGain(gain)) return Error::argument;
  player.requestedFade.store(
      static_cast<uint64_t>(std::bit_cast<uint32_t>(gain)) | uint64_t{ms} << 32,
      std::memory_order_relaxed);
  player.fadeRequested.store(true, std::memory_order_release);
  return Error::none;
}

void changeGlobalVolume(PlayerState& player, int32_t delta) {
  // Requests add up within the widest range that can still matter, so none wraps.
  const int32_t step = std::clamp(delta, -kMaxGlobalVolume, kMaxGlobalVolume);
  int32_t pending = player.requestedVolumeChange.load(std::memory_order_relaxed);
  while (!player.requestedVolumeChange.compare_exchange_weak(
      pending, std::clamp(pending + step, -kMaxGlobalVolume, kMaxGlobalVolume),
      std::memory_order_relaxed)) {
  }
}

Error requestEvents(PlayerState& player, uint32_t kinds, uint32_t rowsPerBeat) {
  if ((kinds & ~kAllSongEventKinds) != 0 || rowsPerBeat < 1 || rowsPerBeat > 255)
    return Error::argument;
  player.requestedEvents.store(kinds | rowsPerBeat << 16, std::memory_order_relaxed);
  return Error::none;
}

Error setTempoFactor(PlayerState& player, double factor) {
  if (!isFactor(factor)) return Error::argument;
  player.requestedTempo.store(factor, std::memory_order_relaxed);
  return Error::none;
}

Error setPitchFactor(PlayerState& player, double factor) {
  if (!isFactor(factor)) return Error::argument;
  player.requestedPitch.store(factor, std::memory_order_relaxed);
  return Error::none;
}

Error playSound(PlayerState& player, uint32_t instrument, uint32_t note, uint32_t volume,
                int32_t panning, uint32_t* voice) {
  if (instrument < 1 || instrument > player.shape->instrumentCount || note < 1 ||
      note > 96 || volume > 64 || panning < kOwnPanning || panning > 255)
    return Error::argument;
  const uint32_t slot =
      player.nextSoundChannel.fetch_add(1, std::memory_order_relaxed) % kSoundChannels;
  const uint64_t request = uint64_t{kSoundPlay} | uint64_t{instrument} << 8 | uint64_t{note} << 16 |
                           uint64_t{volume} << 24 | static_cast<uint64_t>(panning + 1) << 32;
  player.soundRequests[slot].store(request, std::memory_order_relaxed);
  if (voice != nullptr) *voice = slot;
  return Error::none;
}

Error releaseSound(PlayerState& player, uint32_t voice) {
  if (voice >= static_cast<uint32_t>(kSoundChannels)) return Error::argument;
  // A note asked for and not yet started is released right after it starts.
  player.soundRequests[voice].fetch_or(kSoundRelease, std::memory_order_relaxed);
  return Error::none;
}

}  // namespace capsule

/*
 * Other threads talk to a running player here through atomics, without a lock. Status calls copy a
 * block's record field by field and add the song's constants and the player's current channel
 * settings. Setters go the other way: they bound their arguments and leave a request or setting in
 * the player for the renderer to pick up. Channel settings and fades also raise a flag, stored
 * last, so whoever acquires it sees the value behind it.
 */
#include "mixer/player_control.h"

#include <algorithm>
#include <atomic>
#include <bit>

namespace capsule {

namespace {

// Records are published field by field while other threads read them.
template <typename Field>
uint32_t readField(const Field& field) {
  // The const_cast is there because atomic_ref wants a non-const object; nothing is written.
  // Relaxed loads keep each field whole but don't tie fields together, so one status can mix two
  // blocks.
  return std::atomic_ref<Field>(const_cast<Field&>(field)).load(std::memory_order_relaxed);
}

}  // namespace

PlaybackStatus statusOf(const Song& song, const PositionRecord& record) {
  PlaybackStatus status{};
  status.playing = true;
  status.channelCount = song.channelCount;
  status.songLength = song.songLength;
  status.order = readField(record.order);
  // Indexes with the order already copied, not a second read, so pattern and order always agree.
  status.pattern = song.orderTable[status.order];
  status.row = readField(record.row);
  status.timeMs = readField(record.timeMs);
  status.speed = readField(record.speed);
  status.tempo = readField(record.tempo);
  status.globalVolume = readField(record.globalVolume);
  status.voicesSounding = readField(record.voicesSounding);
  status.peakLeft = readField(record.peakLeft);
  status.peakRight = readField(record.peakRight);
  status.ended = readField(record.ended) != 0;
  return status;
}

PlaybackStatus playerStatus(const Player& player) { return statusOf(*player.song, player.lastRecord); }

ChannelStatus channelStatusOf(const Player& player, const PositionRecord& record, uint32_t channel) {
  ChannelStatus status{};
  if (channel >= static_cast<uint32_t>(kMaxChannels)) return status;
  const ChannelRecord& r = record.channels[channel];
  status.note = readField(r.note);
  status.instrument = readField(r.instrument);
  status.volume = readField(r.volume);
  status.panning = readField(r.panning);
  status.level = readField(r.level);
  status.peak = readField(r.peak);
  const uint32_t bit = uint32_t{1} << channel;
  // Mute, solo and gain come from the player as it is now, so they can be newer than the record's
  // levels.
  status.muted = (player.mutedChannels.load(std::memory_order_relaxed) & bit) != 0;
  status.solo = (player.soloChannels.load(std::memory_order_relaxed) & bit) != 0;
  status.gain = player.requestedChannelGain[channel].load(std::memory_order_relaxed);
  return status;
}

ChannelStatus channelStatus(const Player& player, uint32_t channel) {
  return channelStatusOf(player, player.lastRecord, channel);
}

namespace {

void changeMask(std::atomic<uint32_t>& mask, uint32_t channel, bool on) {
  if (channel >= static_cast<uint32_t>(kMaxChannels)) return;
  const uint32_t bit = uint32_t{1} << channel;
  // Atomic read-modify-write: threads changing different channels at once don't lose each other's
  // bits.
  if (on)
    mask.fetch_or(bit, std::memory_order_relaxed);
  else
    mask.fetch_and(~bit, std::memory_order_relaxed);
}

}  // namespace

void measureChannelPeaks(Player& player, bool measure) {
  player.measureChannels.store(measure, std::memory_order_relaxed);
}

void muteChannel(Player& player, uint32_t channel, bool muted) {
  changeMask(player.mutedChannels, channel, muted);
  player.channelSettingsChanged.store(true, std::memory_order_release);
}

void soloChannel(Player& player, uint32_t channel, bool solo) {
  changeMask(player.soloChannels, channel, solo);
  player.channelSettingsChanged.store(true, std::memory_order_release);
}

void setChannelGain(Player& player, uint32_t channel, float gain) {
  if (channel >= static_cast<uint32_t>(kMaxChannels)) return;
  const float held = gain >= 0.0f ? std::min(gain, 1.0f) : 0.0f;  // NaN too: silent
  player.requestedChannelGain[channel].store(held, std::memory_order_relaxed);
  player.channelSettingsChanged.store(true, std::memory_order_release);
}

void jumpToRow(Player& player, uint32_t order, uint32_t row) { jumpToRow(player, order, row, JumpAt::nextRow, 4); }

void jumpToRow(Player& player, uint32_t order, uint32_t row, JumpAt at, uint32_t rowsPerBeat) {
  const uint32_t beat = std::clamp(rowsPerBeat, 1u, 255u);
  // One word, so a jump is never seen half written: order in bits 0-7, row in 8-15, `at` from 16,
  // beat from 18. Order 3, row 16, `at` 0, beat 4 gives 3 + 4096 + 1048576 = 1052675. A later jump
  // replaces one not yet taken.
  const int32_t request = static_cast<int32_t>(std::min(order, 255u) | std::min(row, 255u) << 8 |
                                               static_cast<uint32_t>(at) << 16 | beat << 18);
  player.requestedJump.store(request, std::memory_order_relaxed);
}

void fadeTo(Player& player, float gain, uint32_t ms) {
  const float held = gain >= 0.0f ? std::min(gain, 1.0f) : 0.0f;
  // Gain bits low, milliseconds high: 0.5 over 1000 ms is 0x000003E83F000000.
  player.requestedFade.store(static_cast<uint64_t>(std::bit_cast<uint32_t>(held)) | uint64_t{ms} << 32,
                             std::memory_order_relaxed);
  // A separate flag, since gain 0 over 0 ms packs to plain 0.
  player.fadeRequested.store(true, std::memory_order_release);
}

void jumpToOrder(Player& player, uint32_t order) { jumpToRow(player, order, 0); }

void changeGlobalVolume(Player& player, int32_t delta) {
  // Adds up rather than replaces: +5 then -2 before the renderer looks leaves +3.
  player.requestedVolumeChange.fetch_add(delta, std::memory_order_relaxed);
}

}  // namespace capsule

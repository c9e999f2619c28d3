#include "mixer/player_control.h"

#include <algorithm>
#include <atomic>

namespace capsule {

namespace {

// Records are published field by field while other threads read them.
template <typename Field>
uint32_t readField(const Field& field) {
  return std::atomic_ref<Field>(const_cast<Field&>(field)).load(std::memory_order_relaxed);
}

}  // namespace

PlaybackStatus statusOf(const Song& song, const PositionRecord& record) {
  PlaybackStatus status{};
  status.playing = true;
  status.channelCount = song.channelCount;
  status.songLength = song.songLength;
  status.order = readField(record.order);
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

void jumpToRow(Player& player, uint32_t order, uint32_t row) {
  const int32_t request = static_cast<int32_t>(std::min(order, 255u) | std::min(row, 255u) << 8);
  player.requestedJump.store(request, std::memory_order_relaxed);
}

void jumpToOrder(Player& player, uint32_t order) { jumpToRow(player, order, 0); }

void changeGlobalVolume(Player& player, int32_t delta) {
  player.requestedVolumeChange.fetch_add(delta, std::memory_order_relaxed);
}

}  // namespace capsule

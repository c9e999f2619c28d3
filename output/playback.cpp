#include "output/playback.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "capsule/capsule.h"
#include "output/output_state.h"
#include "mixer/player_control.h"
#include "mixer/player_stream.h"
#include "song/memory.h"

namespace capsule {

void configureOutput(int32_t rate) {
  output.outputRate = rate;
  output.blockFrames = blockFramesFor(rate);
  output.ringFrames = output.latencyMs / kBlockMs * output.blockFrames * 2;
}

bool beginPlayback(Song* song, int32_t globalVolume) {
  output.player = createPlayer(song, output.outputRate);
  const auto ringFrames = static_cast<uint32_t>(output.ringFrames);
  output.positionRecords = static_cast<PositionRecord*>(
      allocZeroed(static_cast<uint32_t>(blockCount() * sizeof(PositionRecord))));
  output.pcmRing = static_cast<int16_t*>(allocZeroed(ringFrames * 4));
  if (output.player == nullptr || output.positionRecords == nullptr || output.pcmRing == nullptr) {
    releasePlayback();
    releaseRing();
    return false;
  }
  restartPlayer(*output.player, globalVolume);
  setPasses(*output.player, output.passes);
  output.requestedSeekMs.store(-1, std::memory_order_relaxed);
  output.fillBlock.store(0, std::memory_order_relaxed);
  output.playBlock.store(0, std::memory_order_relaxed);
  return true;
}

bool preparePlayback(Song* song, int32_t globalVolume) {
  if (!beginPlayback(song, globalVolume)) return false;
  do {
    renderRingBlock(output);
  } while (output.fillBlock.load(std::memory_order_relaxed) != 0);
  return true;
}

void releasePlayback() {
  Player* player = output.player;
  output.player = nullptr;
  freePlayer(player);
  PositionRecord* records = output.positionRecords;
  output.positionRecords = nullptr;
  freeBlock(records);
}

void releaseRing() {
  freeBlock(output.pcmRing);
  output.pcmRing = nullptr;
}

namespace {

PositionRecord* audibleRecord(uint32_t enabled) {
  if (enabled == 0 || output.positionRecords == nullptr) return nullptr;
  return &output.positionRecords[output.playBlock.load(std::memory_order_acquire)];
}

}  // namespace

template <typename Field>
uint32_t readField(Field& field) {
  return std::atomic_ref<Field>(field).load(std::memory_order_relaxed);
}

uint32_t currentOrder(uint32_t enabled) {
  PositionRecord* record = audibleRecord(enabled);
  return record != nullptr ? readField(record->order) : 0;
}

uint32_t currentRow(uint32_t enabled) {
  PositionRecord* record = audibleRecord(enabled);
  return record != nullptr ? readField(record->row) : 0;
}

uint32_t currentTimeMs(uint32_t enabled) {
  PositionRecord* record = audibleRecord(enabled);
  return record != nullptr ? readField(record->timeMs) : 0;
}

PlaybackStatus currentStatus() {
  const PositionRecord* record = audibleRecord(1);
  if (record == nullptr || output.player == nullptr) return PlaybackStatus{};
  PlaybackStatus status = statusOf(*output.player->song, *record);
  status.paused = output.paused.load(std::memory_order_relaxed) != 0;
  return status;
}

void jumpToRow(uint32_t order, uint32_t row) {
  if (output.player != nullptr) jumpToRow(*output.player, order, row);
}

void jumpToOrder(uint32_t order) { jumpToRow(order, 0); }

void jumpToRow(uint32_t order, uint32_t row, JumpAt at, uint32_t rowsPerBeat) {
  if (output.player != nullptr) jumpToRow(*output.player, order, row, at, rowsPerBeat);
}

void setPlaybackPasses(uint32_t passes) { output.passes = passes; }

void seekPlayback(uint64_t ms) {
  output.requestedSeekMs.store(static_cast<int64_t>(std::min<uint64_t>(ms, INT64_MAX)), std::memory_order_relaxed);
}

void muteOutputChannel(uint32_t channel, bool muted) {
  if (output.player != nullptr) muteChannel(*output.player, channel, muted);
}

void fadePlayback(float gain, uint32_t ms) {
  if (output.player != nullptr) fadeTo(*output.player, gain, ms);
}

void changeGlobalVolume(int32_t delta) {
  if (output.player != nullptr) changeGlobalVolume(*output.player, delta);
}

}  // namespace capsule

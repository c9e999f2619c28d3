/*
 * Sizes the block ring for an output rate, resets a song to its start, allocates the playback
 * buffers and renders the first ring of sound. The sizes must be set before playback begins,
 * because the allocations and the song's rate are taken from them. Status readers look up the
 * position record of the block being played, while jumps and volume changes are left in atomics
 * for the renderer to take later. Teardown has two parts, so the sample ring can outlive the rest
 * of the playback state.
 */
#include "mixer/playback.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "capsule/capsule.h"
#include "mixer/block_renderer.h"
#include "mixer/output_state.h"
#include "replayer/channel.h"
#include "replayer/sequencer_clock.h"
#include "replayer/voice.h"
#include "song/memory.h"

namespace capsule {

namespace {
constexpr int32_t kBlockMs = 20;
constexpr int32_t kRampFramesAt44100 = 128;
constexpr uint32_t kMixBufferAlignment = 16;
constexpr uint32_t kMixBufferSpare = 256;  // covers the rounding up to the alignment
}  // namespace

// At 44100, 20 ms is 882 frames, rounded up to a multiple of 4 as 884. The default 70 ms latency
// holds 3 whole blocks, doubled to 6, so the ring has 5304 frames.
void configureOutput(int32_t rate) {
  output.outputRate = rate;
  output.inverseRate = static_cast<float>(1.0 / rate);
  output.blockFrames = (rate * kBlockMs / 1000 + 3) / 4 * 4;
  output.ringFrames = output.latencyMs / kBlockMs * output.blockFrames * 2;
  // The ramp keeps about the same duration at other rates: 48000 gives 139 frames. The product is
  // taken in 64 bits so a high rate cannot overflow it.
  output.rampLength = static_cast<int32_t>(int64_t{rate} * kRampFramesAt44100 / 44100);
  output.rampReciprocal = static_cast<float>(1.0 / output.rampLength);
  for (int i = 0; i < kVoiceCount; ++i) {
    voices[i] = Voice{};
    voices[i].index = i;
    voices[i].stepInteger = 1;
  }
}

void resetPlaybackFields(Song* song, int32_t globalVolume) {
  song->nextOrder = -1;
  song->nextRow = -1;
  song->row = 0;
  song->orderPosition = 0;
  song->tickSamplesLeft = 0;
  song->tick = 0;
  song->patternDelayTicks = 0;
  song->playTimeMs = 0;
  song->globalVolume = globalVolume;
  song->speed = song->initialSpeed;
  song->outputRate = output.outputRate;
  setTempo(song, song->initialTempo);
}

// Pairs channel c with voice c, stopping at kMaxChannels even if the song declares more.
void resetChannels(const Song* song) {
  for (int c = 0; c < song->channelCount && c < kMaxChannels; ++c) {
    channels[c] = Channel{};
    channels[c].voice = &voices[c];
  }
}

// Needs configureOutput first. The buffer pointers are overwritten, so earlier buffers must
// already have been released.
void beginPlayback(Song* song, int32_t globalVolume) {
  resetPlaybackFields(song, globalVolume);
  resetChannels(song);
  output.currentSong = song;
  const uint32_t ringFrames = static_cast<uint32_t>(output.ringFrames);
  output.positionRecords = static_cast<PositionRecord*>(
      allocZeroed(static_cast<uint32_t>(blockCount() * sizeof(PositionRecord))));
  // Four bytes hold a stereo 16-bit frame; the float mix buffer below needs eight.
  output.pcmRing = static_cast<int16_t*>(allocZeroed(ringFrames * 4));
  output.mixAllocation = allocZeroed(ringFrames * 8 + kMixBufferSpare);
  // Rounds up to the next multiple of 16, so an address ending in 8 moves on by 8 bytes. The
  // original pointer is kept because that is the one to free.
  const auto address = reinterpret_cast<uintptr_t>(output.mixAllocation);
  output.mixBuffer = reinterpret_cast<float*>((address + kMixBufferAlignment - 1) &
                                              ~uintptr_t{kMixBufferAlignment - 1});

  output.fillBlock.store(0, std::memory_order_relaxed);
  output.playBlock.store(0, std::memory_order_relaxed);
  output.requestedJump.store(kNoJump, std::memory_order_relaxed);
  output.requestedVolumeChange.store(0, std::memory_order_relaxed);
}

// The block index starts at 0, so the test comes after rendering; the loop ends when the index
// wraps back to 0 with the whole ring filled.
void preparePlayback(Song* song, int32_t globalVolume) {
  beginPlayback(song, globalVolume);
  do {
    renderBlock();
  } while (output.fillBlock.load(std::memory_order_relaxed) != 0);
}

// Rendering must have ended before this runs; stopPlayback waits for renderBusy to clear first.
// The sample ring stays allocated until releaseRing.
void releasePlayback() {
  freeBlock(output.mixAllocation);
  output.mixAllocation = nullptr;
  output.mixBuffer = nullptr;
  output.currentSong = nullptr;
  PositionRecord* records = output.positionRecords;
  output.positionRecords = nullptr;
  freeBlock(records);
}

void releaseRing() {
  freeBlock(output.pcmRing);
  output.pcmRing = nullptr;
}

namespace {

// Picks the record by the playing block, not the latest rendered one, so the reported position
// matches what is heard rather than what is queued.
PositionRecord* audibleRecord(uint32_t enabled) {
  if (enabled == 0 || output.positionRecords == nullptr) return nullptr;
  return &output.positionRecords[output.playBlock.load(std::memory_order_acquire)];
}

}  // namespace

// Each field is loaded atomically by itself, so several reads in a row do not form one snapshot of
// the record.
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
  PlaybackStatus status{};
  const PositionRecord* record = audibleRecord(1);
  const Song* song = output.currentSong;
  if (record == nullptr || song == nullptr) return status;
  status.playing = true;
  status.paused = output.paused.load(std::memory_order_relaxed) != 0;
  status.channelCount = song->channelCount;
  status.songLength = song->songLength;
  status.order = readField(record->order);
  // The order just read is the index here, keeping the pattern consistent with the reported order.
  status.pattern = song->orderTable[status.order];
  status.row = readField(record->row);
  status.timeMs = readField(record->timeMs);
  status.speed = readField(record->speed);
  status.tempo = readField(record->tempo);
  status.globalVolume = readField(record->globalVolume);
  status.voicesSounding = readField(record->voicesSounding);
  status.peakLeft = readField(record->peakLeft);
  status.peakRight = readField(record->peakRight);
  return status;
}

// Both values are capped at 255 to fit their bytes: order 3, row 10 becomes 3 + 2560 = 2563. The
// result is never negative, so it cannot equal kNoJump. A newer request replaces one not yet
// taken.
void jumpToRow(uint32_t order, uint32_t row) {
  const int32_t request = static_cast<int32_t>(std::min(order, 255u) | std::min(row, 255u) << 8);
  output.requestedJump.store(request, std::memory_order_relaxed);
}

void jumpToOrder(uint32_t order) { jumpToRow(order, 0); }

// Pending changes add up: +5 then -2 before the renderer takes them leaves +3.
void changeGlobalVolume(int32_t delta) {
  output.requestedVolumeChange.fetch_add(delta, std::memory_order_relaxed);
}

}  // namespace capsule

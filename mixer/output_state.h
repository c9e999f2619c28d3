// The output state: sizes for the output rate, the block ring, the mix buffer, the position
// records and the flags the feeder thread and its stopper share. One instance per process.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/audio_device.h"
#include "platform/threads.h"
#include "song/song.h"

namespace capsule {

struct PositionRecord {
  uint8_t order;  // orderPosition when the block's rendering ended, low 8 bits
  uint8_t row;  // row then, low 8 bits
  uint32_t timeMs;  // playTimeMs then
};

inline constexpr int kMaxBlocks = 16;

struct OutputState {
  AudioDevice device;  // the open device; no functions when none is open
  int32_t outputRate;
  float inverseRate;  // 1 / outputRate
  int32_t blockFrames;
  int32_t ringFrames;  // an even multiple of blockFrames
  int32_t latencyMs = 70;
  int32_t rampLength;  // frames over which a voice's gain ramps
  float rampReciprocal;  // 1 / rampLength
  Song* currentSong;
  int16_t* pcmRing;  // ringFrames stereo frames, left first
  float* mixBuffer;  // ringFrames stereo float frames, 16-byte aligned
  void* mixAllocation;  // the block mixBuffer lies in
  PositionRecord* positionRecords;  // one per block
  std::atomic<int32_t> fillBlock;  // next block to render
  std::atomic<int32_t> playBlock;  // block the device plays, as the feeder last saw it
  std::atomic<uint8_t> stopRequested;
  std::atomic<uint8_t> renderBusy;
  std::atomic<uint8_t> feederExited{1};
  ThreadHandle feederThreadHandle;

  // The device's position, followed in 64 bits across the 32-bit counter's wrap.
  uint32_t lastPositionBytes;
  uint64_t playedFrames;
  // Blocks the device played again because the feeder fell a ring behind; counted only.
  uint64_t lastPlayingBlock;  // absolute index of the block playing at the last poll
  uint64_t slotTarget[kMaxBlocks];  // absolute block index each slot was rendered for
  std::atomic<uint64_t> staleBlocks;
};

extern OutputState output;

inline int32_t blockCount() { return output.ringFrames / output.blockFrames; }

}  // namespace capsule

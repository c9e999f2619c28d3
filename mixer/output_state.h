// The output state: sizes for the output rate, the block ring, the mix buffer, the position
// records and the flags the feeder thread and its stopper share. One instance per process.
#pragma once

#include <atomic>
#include <cstdint>

#include "song/song.h"

namespace capsule {

struct PositionRecord {
  uint8_t order;  // orderPosition when the block's rendering ended, low 8 bits
  uint8_t row;  // row then, low 8 bits
  uint32_t timeMs;  // playTimeMs then
};

struct OutputState {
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
};

extern OutputState output;

inline int32_t blockCount() { return output.ringFrames / output.blockFrames; }

}  // namespace capsule

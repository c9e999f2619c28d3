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
  // For a status display, also as the block's rendering ended:
  uint8_t speed;  // low 8 bits
  uint8_t tempo;
  uint8_t globalVolume;  // 0..255, held at 255
  uint8_t voicesSounding;  // mixed voices with a sample and a gain or target above 0
  uint16_t peakLeft;  // largest magnitude of the block's samples, 0..32768
  uint16_t peakRight;
};

inline constexpr int32_t kNoJump = -1;
inline constexpr int32_t kMaxGlobalVolume = 128;  // the ceiling of changeGlobalVolume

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
  // Requests from any thread, taken by the renderer at the next row or tick it renders.
  std::atomic<int32_t> requestedJump{kNoJump};  // order | row << 8
  std::atomic<int32_t> requestedVolumeChange{0};
  std::atomic<uint8_t> paused{0};
  ThreadHandle feederThreadHandle;

  // The device's position, followed in 64 bits across the 32-bit counter's wrap.
  uint32_t lastPositionBytes;
  uint64_t playedFrames;
  // Blocks the device played again because the feeder fell a ring behind; counted only.
  uint64_t lastPlayingBlock;  // absolute index of the block playing at the last poll
  uint64_t slotTarget[kMaxBlocks];  // absolute block index each slot was rendered for
  // The same, published to a device that copies the ring: kSlotRendering while the slot renders.
  std::atomic<uint64_t> slotReady[kMaxBlocks];
  std::atomic<uint64_t> staleBlocks;
};

extern OutputState output;

inline int32_t blockCount() { return output.ringFrames / output.blockFrames; }

}  // namespace capsule

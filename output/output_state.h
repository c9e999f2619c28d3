// The output: the device, sizes for the output rate, the block ring, the position records,
// the player it plays and the flags the feeder thread and its stopper share. The host
// interface drives one default output.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/audio_device.h"
#include "platform/threads.h"
#include "replayer/player.h"

namespace capsule {

inline constexpr int kMaxBlocks = 16;

struct OutputState {
  AudioDevice device;  // the open device; no functions when none is open
  int32_t outputRate;
  int32_t blockFrames;
  int32_t ringFrames;  // an even multiple of blockFrames
  int32_t latencyMs = 70;
  Player* player;  // the player rendering into the ring; null when nothing plays
  uint32_t passes;  // what each new player is set to play (0: for ever)
  int16_t* pcmRing;  // ringFrames stereo frames, left first
  PositionRecord* positionRecords;  // one per block
  std::atomic<int32_t> fillBlock;  // next block to render
  std::atomic<int32_t> playBlock;  // block the device plays, as the feeder last saw it
  std::atomic<uint8_t> stopRequested;
  std::atomic<uint8_t> renderBusy;
  std::atomic<uint8_t> feederExited{1};
  std::atomic<uint8_t> paused{0};
  std::atomic<int64_t> requestedSeekMs{-1};  // a seek the feeder makes before its next block
  ThreadHandle feederThreadHandle;
  ThreadStart feederStart;  // the feeder's body and this output, read as the thread starts

  // The device's position, followed in 64 bits across the 32-bit counter's wrap.
  uint32_t lastPositionBytes;
  uint64_t playedFrames;
  // Blocks the device played again because the feeder fell a ring behind; counted only.
  uint64_t lastPlayingBlock;  // absolute index of the block playing at the last poll
  // Absolute block index each slot was rendered for, also read by a device that copies the
  // ring: kSlotRendering while the slot renders.
  std::atomic<uint64_t> slotReady[kMaxBlocks];
  std::atomic<uint64_t> staleBlocks;
};

// The default output, behind the host interface.
extern OutputState output;

inline int32_t blockCount(const OutputState& o) { return o.ringFrames / o.blockFrames; }
inline int32_t blockCount() { return blockCount(output); }

// Renders the output's player into the ring block at fillBlock and advances fillBlock.
void renderRingBlock(OutputState& o);

}  // namespace capsule

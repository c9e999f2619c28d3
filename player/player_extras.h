// What a player does beyond playing the song as written, as a table its renderer calls: the
// library's players carry the listener's stages (kListenerStages); the entry program's carry
// none, so that a program that never asks for them links none of them.
#pragma once

#include <cstdint>

#include "mixer/block_levels.h"

namespace capsule {

struct PlayerState;
struct Sequencer;

struct PlayerExtras {
  void (*beginBlock)(PlayerState&);    // before a block is rendered
  void (*takeRequests)(PlayerState&);  // at every tick boundary
  void (*continueBlock)(PlayerState&);  // before the next piece of a block under way
  // The mixed frames `from` to `to` of the block (and the sound effects' apart, once they
  // sound) into `pcm`, with their levels.
  void (*finishFrames)(PlayerState&, int32_t from, int32_t to, int16_t* pcm, BlockLevels& levels);
  void (*beginSkip)(PlayerState&);  // before a block is skipped (a seek)
  void (*endSkip)(PlayerState&);    // after
  void (*afterChannels)(Sequencer&);  // every tick, after the song's channels
  void (*afterBlock)(PlayerState&, bool skipped);  // after a block is rendered or skipped
  // A seek's start, after the reset: the blocks a kept state put the player at (0: none).
  uint64_t (*resumeSeek)(PlayerState&, uint64_t blocks);
};

// The requests from other threads, the listener's settings and fade, sound effects and the
// levels of each block: what the library's players do.
extern const PlayerExtras kListenerStages;

}  // namespace capsule

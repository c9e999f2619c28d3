// Where a player has been: the song's state (sequencer, voices, clock) kept every few seconds
// of song time while it renders or seeks, so that an exact seek replays from the nearest one
// before its target instead of from the song's start. Only a run that played the song as
// written since its start is kept: a request or a setting that changes the song's course on
// the way (a jump, a sound, a volume change, a tempo, pitch or channel setting) leaves the run
// unkept until the next restart or seek. Each checkpoint is kept as its difference from the
// first, so that a player's checkpoints stay within kCheckpointBytes; when they would not, every
// other one is dropped and they are kept twice as far apart.
#pragma once

#include <cstdint>

#include "platform/threads.h"

namespace capsule {

struct PlayerState;
struct CheckpointStore;

// One store for players of one song that take turns with it (an output's heard player and the
// one it seeks on): each keeps what it passes and resumes from what either kept. A seek waits
// for the lock; rendering only tries it, and keeps nothing when the other holds it.
struct CheckpointShare {
  Mutex lock;
  CheckpointStore* store = nullptr;
};
void freeCheckpointShare(CheckpointShare& share);

inline constexpr uint32_t kCheckpointBytes = 512u << 10;
inline constexpr uint32_t kCheckpointSeconds = 1;  // apart at first

// After a block was rendered or `skipped` (a seek): keeps the song's state when a checkpoint is
// due. Only a seek makes or grows the room they take: rendering, which may be an audio
// callback's, fills what room there is and never allocates.
void keepCheckpoint(PlayerState& player, bool skipped);

// At a seek's start, after the player was reset and took the listener's settings: puts back the
// latest checkpoint at or before `blocks` blocks that was kept with the same settings; returns
// the blocks it stands at (0: none, the player is as it was).
uint64_t resumeFromCheckpoint(PlayerState& player, uint64_t blocks);

// The bytes the player's checkpoints take, and how many it keeps (for measurements; a shared
// store's are read without its lock).
uint32_t checkpointBytes(const PlayerState& player);
uint32_t checkpointCount(const PlayerState& player);

void freeCheckpoints(PlayerState& player);

}  // namespace capsule

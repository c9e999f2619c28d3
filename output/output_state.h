// An output: the device, its sizes for the output rate, the block ring and each block's record,
// the players it plays, and what the feeder thread, the seek thread and the callers share.
#pragma once

#include <atomic>
#include <cstdint>

#include "output/output_extras.h"
#include "platform/audio_device.h"
#include "platform/threads.h"
#include "player/player_state.h"
#include "song/vocabulary.h"

namespace capsule {

inline constexpr int kMaxBlocks = 100;  // the ring at the longest latency
// kDefaultLatencyMs and its limits: song/vocabulary.h. At least six blocks: the device may read half the ring ahead.

// An event kept for the caller until the device has played its frame of the stream.
struct HeardEvent {
  uint64_t streamFrame;  // frames of the device's stream since play began
  SongEvent event;
};
inline constexpr uint32_t kHeardEvents = 4096;  // a power of two

// The one-shot controls for the player heard (a jump, a volume change, a fade: requests.h), as
// the callers leave them for the feeder: it alone knows which player is heard, and gives those
// that came while a seek was pending to the player the seek made as well, so that none is lost
// when that one is heard.

// A song and its two players, one rendering into the ring and one for the seek thread: the
// play's own, and each queued to follow it (queueOutputSong), where and how it follows.
struct SongPair {
  const Song* song = nullptr;
  PlayerState* players[2] = {nullptr, nullptr};
  CheckpointShare* checkpoints = nullptr;  // the two keep and resume from one store
  JumpAt at = JumpAt::nextRow;  // where the song before stops for it
  uint32_t rowsPerBeat = 4;
  int32_t crossfadeFrames = 0;
};
inline constexpr uint32_t kQueuedSongs = 4;
inline constexpr uint32_t kSongPairs = kQueuedSongs + 2;  // heard, fading out, and the queued
inline constexpr uint32_t kLongestCrossfadeMs = 10000;

struct OutputState {
  // Fixed once the output is made.
  AudioDevice device;  // the open device; no functions when none is open
  int32_t outputRate = 0;
  int32_t blockFrames = 0;
  int32_t ringFrames = 0;  // an even multiple of blockFrames
  uint32_t soundVoices = kSoundVoices;  // each play's players', fixed when it is made
  uint32_t latencyMs = kDefaultLatencyMs;
  Rendition rendition = kTrackersRendition;  // how its players hear songs
  // The listener's side (output_extras.h); null: the song as written, and no control but
  // play, stop and status is taken (the entry program's output).
  const OutputExtras* extras = nullptr;
  bool reopenable = false;  // the platform's device, which play opens again once it is lost

  // The callers' calls take it, so a status read or a control racing a stop or a play sees the
  // output before or after; the feeder and the seek thread never take it.
  Mutex lock;

  // Set by play while no feeder runs, and kept until stop; under the lock.
  bool playing = false;
  const Song* song = nullptr;
  // The songs of a play, each with two players: one renders into the ring, the other is the seek
  // thread's. A seek runs on the one not heard and is handed over whole, so the sound never
  // waits for it. Pair n is in slot n % kSongPairs: pair 0 is the play's song; the callers add
  // those queued after it (under the lock), the feeder moves to each in turn where the one
  // before stops for it, and the callers release those the feeder renders no more.
  SongPair pairs[kSongPairs];
  std::atomic<uint32_t> pairsAdded{0};
  std::atomic<uint32_t> pairHeard{0};  // the feeder's: the pair rendering into the ring
  std::atomic<uint32_t> pairsDone{0};  // the feeder's: the pairs before it renders no more
  uint32_t pairsFreed = 0;             // the callers': those before are released
  int32_t globalVolume = 0;            // what the play began with, and the songs queued after it
  uint32_t passes = 0;  // what each play sets its players to play (0: for ever)
  // The listener's settings, for the players playing and those to come; its event kinds are
  // those kept for the caller.
  ListenerSettings settings;
  int16_t* pcmRing = nullptr;                           // ringFrames stereo frames, left first
  Snapshot<PositionRecord>* positionRecords = nullptr;  // one per block, read by status calls

  // The form of the song the players play (switchOutputSong): the feeder and the seek thread
  // move their player to it when it differs.
  std::atomic<const Song*> songHeard{nullptr};

  // The feeder's.
  std::atomic<PlayerState*> player{nullptr};  // the one rendering into the ring
  // Where the ring's stream stands (frames rendered since play began), the stream frame of the
  // render call under way (its events are heard from there), and the player fading out during a
  // crossfade to the pair heard, fadeDone of fadeFrames in, mixed through fadeScratch (two
  // blocks of stereo floats, made with the ring).
  uint64_t streamFrames = 0;
  uint64_t callStream = 0;
  PlayerState* fading = nullptr;
  int32_t fadeFrames = 0, fadeDone = 0;
  float* fadeScratch = nullptr;
  std::atomic<int32_t> fillBlock{0};          // next block to render
  std::atomic<int32_t> playBlock{0};          // block the device plays, as the feeder last saw it
  std::atomic<uint8_t> stopRequested{0};
  std::atomic<uint8_t> renderBusy{0};
  std::atomic<uint8_t> feederExited{1};
  std::atomic<uint8_t> paused{0};
  ThreadHandle feederThreadHandle;
  ThreadStart feederStart{};  // the feeder's body and this output, read as the thread starts
  // The device's position, followed in 64 bits across the 32-bit counter's wrap.
  uint32_t lastPositionBytes = 0;
  uint64_t playedFrames = 0;
  // Blocks the device played again because the feeder fell a ring behind; counted only.
  uint64_t lastPlayingBlock = 0;  // absolute index of the block playing at the last poll
  // Absolute block index each slot was rendered for, also read by a device that copies the
  // ring: kSlotRendering while the slot renders.
  std::atomic<uint64_t> slotReady[kMaxBlocks];
  std::atomic<uint64_t> staleBlocks{0};

  // Events as heard: the feeder adds each block's as it renders it, the callers take those the
  // device has played (under the lock). Made when first asked for, kept until the output goes.
  std::atomic<HeardEvent*> heardEvents{nullptr};  // kHeardEvents of them, a ring
  std::atomic<uint64_t> heardEventsAdded{0};      // the feeder's count
  std::atomic<uint64_t> heardEventsTaken{0};      // the callers' count
  std::atomic<uint64_t> heardEventsDropped{0};
  std::atomic<uint64_t> heardFrames{0};  // of the stream, as the feeder last read the device

  // Controls for the player heard: the callers leave them (under the lock) and raise the flag,
  // the feeder takes them when controlsLock, a lock of their own, is free (else at its next poll).
  Mutex controlsLock;
  Requests controls;
  std::atomic<bool> controlsGiven{false};
  Requests sinceSeek;  // the feeder's: those it took while a seek was pending

  // Seeks, on a thread of their own while one is asked for.
  std::atomic<uint64_t> seekRequest{0};  // target frame + 1; 0 when none waits
  std::atomic<bool> seekCancel{false};   // a newer seek or a stop: the one under way gives up
  std::atomic<bool> seekerRunning{false};
  std::atomic<PlayerState*> seekSpare{nullptr};  // the player not heard, free for the next seek
  std::atomic<PlayerState*> seekReady{nullptr};  // a player at its target, for the feeder to take
  ThreadHandle seekerThreadHandle;
  ThreadStart seekerStart{};
};

inline int32_t blockCount(const OutputState& o) { return o.ringFrames / o.blockFrames; }

inline SongPair& pairAt(OutputState& o, uint32_t n) { return o.pairs[n % kSongPairs]; }

// The song the feeder renders now (in the form it renders it), while one plays.
inline const Song& songPlaying(const OutputState& o) {
  return *o.songHeard.load(std::memory_order_acquire);
}

// Whether the device has failed for good (its sound server gone): nothing is heard any more.
inline bool deviceLost(const OutputState& o) {
  return o.device.lost != nullptr && o.device.lost(o.device.context);
}

// Renders the output's player into the ring block at fillBlock, publishes its record, keeps
// its events for when the device plays them as its `heardBlock`th block, and advances fillBlock.
void renderRingBlock(OutputState& o, uint64_t heardBlock);

}  // namespace capsule

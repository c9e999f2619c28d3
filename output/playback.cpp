/*
 * Sizes an output, builds the players and buffers of a play, fills the ring block by block and
 * takes it all down again. configureOutput must come first, since beginPlayback allocates from the
 * sizes it sets; prerenderRing then relies on fillBlock being 0. Rendering goes through the
 * output's extras table when it has one, otherwise straight to the single player. Teardown also
 * serves as the failure path of beginPlayback.
 */
#include "output/playback.h"

#include <algorithm>
#include <new>

#include "player/block_renderer.h"
#include "song/memory.h"

namespace capsule {

void configureOutput(OutputState& o, int32_t rate, uint32_t latencyMs) {
  o.outputRate = rate;
  o.latencyMs = latencyMs;
  o.blockFrames = blockFramesFor(rate);
  // The division comes first, so a latency that is no multiple of kBlockMs is rounded down to
  // whole blocks. Doubling keeps the block count even: a latency of 6 blocks gives a ring of 12.
  o.ringFrames = static_cast<int32_t>(latencyMs) / kBlockMs * o.blockFrames * 2;
}

Error makePair(OutputState& o, SongPair& pair, const Song* song, int32_t globalVolume,
               int32_t startOrder) {
  const PlayerExtras* stages = o.extras != nullptr ? o.extras->player : nullptr;
  pair.song = song;
  if (stages != nullptr) {
    void* share = allocZeroed(static_cast<uint32_t>(sizeof(CheckpointShare)));
    if (share == nullptr) return Error::memory;
    pair.checkpoints = new (share) CheckpointShare;
  }
  for (PlayerState*& player : pair.players) {
    player = createPlayer(song, o.outputRate, o.rendition, stages);
    if (player == nullptr) return Error::memory;
    // Set before restartPlayer, so both players already point at the pair's one store; it stays
    // null without extras.
    player->checkpointShare = pair.checkpoints;
    player->soundVoices = o.soundVoices;
    // kNoSubsong leaves subsongChosen false and starts at order 0, whereas an explicit 0 starts
    // there too but counts as chosen.
    player->subsongChosen = startOrder != kNoSubsong;
    player->startOrder = std::max(startOrder, 0);
    restartPlayer(*player, globalVolume);
    setPasses(*player, o.passes);
    if (o.extras != nullptr && !o.extras->preparePlayer(o, *player)) return Error::memory;
  }
  return Error::none;
}

void releasePair(SongPair& pair) {  // the song stays named: a block heard may still be its
  for (PlayerState*& player : pair.players) {
    freePlayer(player);
    player = nullptr;
  }
  // The store goes after the players that point to it. It was built by placement new, so its
  // destructor is called by hand before the block is freed.
  if (pair.checkpoints != nullptr) {
    freeCheckpointShare(*pair.checkpoints);
    pair.checkpoints->~CheckpointShare();
    freeBlock(pair.checkpoints);
    pair.checkpoints = nullptr;
  }
}

Error beginPlayback(OutputState& o, const Song* song, int32_t globalVolume, int32_t startOrder) {
  const auto blocks = static_cast<uint32_t>(blockCount(o));
  o.song = song;
  o.songHeard.store(song, std::memory_order_release);
  o.globalVolume = globalVolume;
  // Counted before the pair is made, so that releasePlayback reaches pair 0 even when makePair
  // fails halfway.
  o.pairsAdded.store(1, std::memory_order_relaxed);
  o.pairHeard.store(0, std::memory_order_relaxed);
  o.pairsDone.store(0, std::memory_order_relaxed);
  o.pairsFreed = 0;
  o.streamFrames = 0;
  o.fading = nullptr;
  SongPair& first = o.pairs[0];
  const Error made = makePair(o, first, song, globalVolume, startOrder);
  void* records = allocZeroed(blocks * static_cast<uint32_t>(sizeof(Snapshot<PositionRecord>)));
  if (records != nullptr) o.positionRecords = new (records) Snapshot<PositionRecord>[blocks];
  // Four bytes a frame: two 16-bit samples.
  o.pcmRing = static_cast<int16_t*>(allocZeroed(static_cast<uint32_t>(o.ringFrames) * 4));
  if (o.extras != nullptr)  // a crossfade's two sides
    o.fadeScratch = static_cast<float*>(allocZeroed(static_cast<uint32_t>(o.blockFrames) * 16));
  if (made != Error::none || o.positionRecords == nullptr || o.pcmRing == nullptr ||
      (o.extras != nullptr && o.fadeScratch == nullptr)) {
    releasePlayback(o);
    return Error::memory;
  }
  o.heardEventsAdded.store(0, std::memory_order_relaxed);
  o.heardEventsTaken.store(0, std::memory_order_relaxed);
  o.heardEventsDropped.store(0, std::memory_order_relaxed);  // each play counts its own
  o.heardFrames.store(0, std::memory_order_relaxed);
  {
    MutexHold hold(o.controlsLock);
    o.controls = Requests{};
  }
  o.controlsGiven.store(false, std::memory_order_relaxed);
  o.sinceSeek = Requests{};
  o.player.store(first.players[0], std::memory_order_relaxed);
  o.seekSpare.store(first.players[1], std::memory_order_relaxed);
  o.seekReady.store(nullptr, std::memory_order_relaxed);
  o.seekRequest.store(0, std::memory_order_relaxed);
  o.fillBlock.store(0, std::memory_order_relaxed);
  o.playBlock.store(0, std::memory_order_relaxed);
  return Error::none;
}

void prerenderRing(OutputState& o) {
  uint64_t heardBlock = 0;
  // Tested after rendering because fillBlock is 0 both before the first block and once the last
  // one wraps.
  do {
    renderRingBlock(o, heardBlock++);
  } while (o.fillBlock.load(std::memory_order_relaxed) != 0);
}

void releasePlayback(OutputState& o) {
  o.player.store(nullptr, std::memory_order_relaxed);
  o.seekSpare.store(nullptr, std::memory_order_relaxed);
  o.seekReady.store(nullptr, std::memory_order_relaxed);
  // Pair numbers keep growing while slots are reused: with 5 freed and 8 added, pairs 5, 6 and 7
  // are released from slots 5, 0 and 1.
  for (uint32_t n = o.pairsFreed; n < o.pairsAdded.load(std::memory_order_relaxed); ++n)
    releasePair(pairAt(o, n));
  o.pairsAdded.store(0, std::memory_order_relaxed);
  o.pairsFreed = 0;
  o.fading = nullptr;
  freeBlock(o.fadeScratch);
  o.fadeScratch = nullptr;
  freeBlock(o.positionRecords);  // trivially destructible records
  o.positionRecords = nullptr;
  freeBlock(o.pcmRing);
  o.pcmRing = nullptr;
  o.song = nullptr;
}


void renderRingBlock(OutputState& o, uint64_t heardBlock) {
  const int32_t block = o.fillBlock.load(std::memory_order_relaxed);
  int16_t* pcm = o.pcmRing + 2 * static_cast<ptrdiff_t>(block) * o.blockFrames;
  if (o.extras != nullptr) {
    o.positionRecords[block].publish(o.extras->renderBlock(o, pcm, heardBlock));
  } else {
    PlayerState& player = *o.player.load(std::memory_order_relaxed);  // the renderer's own
    o.positionRecords[block].publish(renderBlock(player, pcm));
  }
  const int32_t next = block + 1 == blockCount(o) ? 0 : block + 1;
  // Stored last, with release order, so a thread that acquires the new index also sees the
  // finished samples and record.
  o.fillBlock.store(next, std::memory_order_release);
}

}  // namespace capsule

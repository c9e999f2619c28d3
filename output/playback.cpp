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
  o.ringFrames = static_cast<int32_t>(latencyMs) / kBlockMs * o.blockFrames * 2;
}

Error beginPlayback(OutputState& o, const Song* song, int32_t globalVolume, int32_t startOrder) {
  const auto blocks = static_cast<uint32_t>(blockCount(o));
  o.song = song;
  o.songHeard.store(song, std::memory_order_release);
  const PlayerExtras* stages = o.extras != nullptr ? o.extras->player : nullptr;
  for (PlayerState*& player : o.players) {
    player = createPlayer(song, o.outputRate, o.rendition, stages);
    if (player != nullptr) player->soundVoices = o.soundVoices;
  }
  void* records = allocZeroed(blocks * static_cast<uint32_t>(sizeof(Snapshot<PositionRecord>)));
  if (records != nullptr) o.positionRecords = new (records) Snapshot<PositionRecord>[blocks];
  o.pcmRing = static_cast<int16_t*>(allocZeroed(static_cast<uint32_t>(o.ringFrames) * 4));
  if (o.players[0] == nullptr || o.players[1] == nullptr || o.positionRecords == nullptr ||
      o.pcmRing == nullptr) {
    releasePlayback(o);
    return Error::memory;
  }
  for (PlayerState* player : o.players) {
    player->subsongChosen = startOrder != kNoSubsong;
    player->startOrder = std::max(startOrder, 0);
    restartPlayer(*player, globalVolume);
    setPasses(*player, o.passes);
    if (o.extras != nullptr && !o.extras->preparePlayer(o, *player)) {
      releasePlayback(o);
      return Error::memory;
    }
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
  o.player.store(o.players[0], std::memory_order_relaxed);
  o.seekSpare.store(o.players[1], std::memory_order_relaxed);
  o.seekReady.store(nullptr, std::memory_order_relaxed);
  o.seekRequest.store(0, std::memory_order_relaxed);
  o.fillBlock.store(0, std::memory_order_relaxed);
  o.playBlock.store(0, std::memory_order_relaxed);
  return Error::none;
}

void prerenderRing(OutputState& o) {
  uint64_t heardBlock = 0;
  do {
    renderRingBlock(o, heardBlock++);
  } while (o.fillBlock.load(std::memory_order_relaxed) != 0);
}

void releasePlayback(OutputState& o) {
  o.player.store(nullptr, std::memory_order_relaxed);
  o.seekSpare.store(nullptr, std::memory_order_relaxed);
  o.seekReady.store(nullptr, std::memory_order_relaxed);
  for (PlayerState*& player : o.players) {
    freePlayer(player);
    player = nullptr;
  }
  freeBlock(o.positionRecords);  // trivially destructible records
  o.positionRecords = nullptr;
  freeBlock(o.pcmRing);
  o.pcmRing = nullptr;
  o.song = nullptr;
}


void renderRingBlock(OutputState& o, uint64_t heardBlock) {
  const int32_t block = o.fillBlock.load(std::memory_order_relaxed);
  PlayerState& player = *o.player.load(std::memory_order_relaxed);  // the renderer's own
  int16_t* pcm = o.pcmRing + 2 * static_cast<ptrdiff_t>(block) * o.blockFrames;
  const uint64_t blockStart = player.songFrames;
  o.positionRecords[block].publish(renderBlock(player, pcm));
  if (o.extras != nullptr) o.extras->blockRendered(o, player, blockStart, heardBlock);
  const int32_t next = block + 1 == blockCount(o) ? 0 : block + 1;
  o.fillBlock.store(next, std::memory_order_release);
}

}  // namespace capsule

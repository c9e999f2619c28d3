#include "output/playback.h"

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

Error beginPlayback(OutputState& o, const Song* song, int32_t globalVolume) {
  const auto blocks = static_cast<uint32_t>(blockCount(o));
  o.song = song;
  for (PlayerState*& player : o.players) player = createPlayer(song, o.outputRate);
  void* records = allocZeroed(blocks * static_cast<uint32_t>(sizeof(Snapshot<PositionRecord>)));
  if (records != nullptr) o.positionRecords = new (records) Snapshot<PositionRecord>[blocks];
  o.pcmRing = static_cast<int16_t*>(allocZeroed(static_cast<uint32_t>(o.ringFrames) * 4));
  if (o.players[0] == nullptr || o.players[1] == nullptr || o.positionRecords == nullptr ||
      o.pcmRing == nullptr) {
    releasePlayback(o);
    return Error::memory;
  }
  for (PlayerState* player : o.players) {
    restartPlayer(*player, globalVolume);
    setPasses(*player, o.passes);
    (void)setGain(*player, o.gainDb);  // each checked when it was set
    (void)setInterpolation(*player, o.interpolation);
    (void)setStereoSeparation(*player, o.separation);
  }
  o.player.store(o.players[0], std::memory_order_relaxed);
  o.seekSpare.store(o.players[1], std::memory_order_relaxed);
  o.seekReady.store(nullptr, std::memory_order_relaxed);
  o.seekRequest.store(0, std::memory_order_relaxed);
  o.fillBlock.store(0, std::memory_order_relaxed);
  o.playBlock.store(0, std::memory_order_relaxed);
  return Error::none;
}

void prerenderRing(OutputState& o) {
  do {
    renderRingBlock(o);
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

void renderRingBlock(OutputState& o) {
  const int32_t block = o.fillBlock.load(std::memory_order_relaxed);
  PlayerState& player = *o.player.load(std::memory_order_relaxed);  // the renderer's own
  int16_t* pcm = o.pcmRing + 2 * static_cast<ptrdiff_t>(block) * o.blockFrames;
  o.positionRecords[block].publish(renderBlock(player, pcm));
  const int32_t next = block + 1 == blockCount(o) ? 0 : block + 1;
  o.fillBlock.store(next, std::memory_order_release);
}

}  // namespace capsule

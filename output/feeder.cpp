#include "output/feeder.h"

#include "output/output_state.h"
#include "platform/threads.h"
#include "player/player.h"

namespace capsule {

namespace {

constexpr uint32_t kPollMs = 5;

// Counts the blocks that started playing since the last poll and held sound rendered for an
// earlier pass of the ring.
void countStaleBlocks(OutputState& o, uint64_t playingBlock, int32_t blocks) {
  const uint64_t started = playingBlock - o.lastPlayingBlock;
  if (started == 0) return;
  uint64_t fresh = 0;
  for (int32_t s = 0; s < blocks; ++s) {
    const uint64_t target = o.slotReady[s].load(std::memory_order_relaxed);  // this thread's own
    if (target > o.lastPlayingBlock && target <= playingBlock) ++fresh;
  }
  if (started > fresh) o.staleBlocks.fetch_add(started - fresh, std::memory_order_relaxed);
  o.lastPlayingBlock = playingBlock;
}

}  // namespace

void feederPoll(OutputState& o) {
  if (o.extras != nullptr) o.extras->beforePoll(o);
  const uint32_t bytes = o.device.positionBytes(o.device.context);
  o.playedFrames += (bytes - o.lastPositionBytes) / 4;  // wraps of the counter cancel out
  o.lastPositionBytes = bytes;
  o.heardFrames.store(o.playedFrames, std::memory_order_release);
  const int32_t blocks = blockCount(o);
  const uint64_t playingBlock = o.playedFrames / static_cast<uint64_t>(o.blockFrames);
  countStaleBlocks(o, playingBlock, blocks);
  const int32_t playing = static_cast<int32_t>(playingBlock % static_cast<uint64_t>(blocks));
  while (o.fillBlock.load(std::memory_order_relaxed) != playing) {
    o.renderBusy.store(1, std::memory_order_relaxed);
    const int32_t slot = o.fillBlock.load(std::memory_order_relaxed);
    // The next time the device reaches this slot.
    const uint64_t target =
        playingBlock + static_cast<uint64_t>((slot - playing + blocks) % blocks);
    o.slotReady[slot].store(kSlotRendering, std::memory_order_relaxed);
    renderRingBlock(o, target);
    o.slotReady[slot].store(target, std::memory_order_release);  // the device may copy it now
    const int32_t next = o.playBlock.load(std::memory_order_relaxed) + 1;
    o.playBlock.store(next == blocks ? 0 : next, std::memory_order_release);
    o.renderBusy.store(0, std::memory_order_release);  // the block and its record come first
  }
}

uint32_t feederThread(void* argument) {
  OutputState& o = *static_cast<OutputState*>(argument);
  o.feederExited.store(0, std::memory_order_relaxed);
  // Tested before anything is touched: a stop may release the buffers before this thread runs.
  while (o.stopRequested.load(std::memory_order_acquire) == 0) {
    feederPoll(o);
    sleepMs(kPollMs);
  }
  o.feederExited.store(1, std::memory_order_release);  // everything before it is done
  return 0;
}

}  // namespace capsule

#include "mixer/feeder.h"

#include "mixer/block_renderer.h"
#include "mixer/output_state.h"
#include "platform/threads.h"

namespace capsule {

namespace {

constexpr uint32_t kPollMs = 5;

// Counts the blocks that started playing since the last poll and held sound rendered for an
// earlier pass of the ring.
void countStaleBlocks(uint64_t playingBlock, int32_t blocks) {
  const uint64_t started = playingBlock - output.lastPlayingBlock;
  if (started == 0) return;
  uint64_t fresh = 0;
  for (int32_t s = 0; s < blocks; ++s) {
    const uint64_t target = output.slotTarget[s];
    if (target > output.lastPlayingBlock && target <= playingBlock) ++fresh;
  }
  if (started > fresh) output.staleBlocks.fetch_add(started - fresh, std::memory_order_relaxed);
  output.lastPlayingBlock = playingBlock;
}

}  // namespace

void feederPoll() {
  const uint32_t bytes = output.device.positionBytes(output.device.context);
  output.playedFrames += (bytes - output.lastPositionBytes) / 4;  // wraps of the counter cancel out
  output.lastPositionBytes = bytes;
  const int32_t blocks = blockCount();
  const uint64_t playingBlock = output.playedFrames / static_cast<uint64_t>(output.blockFrames);
  countStaleBlocks(playingBlock, blocks);
  const int32_t playing = static_cast<int32_t>(playingBlock % static_cast<uint64_t>(blocks));
  while (output.fillBlock.load(std::memory_order_relaxed) != playing) {
    output.renderBusy.store(1, std::memory_order_relaxed);
    const int32_t slot = output.fillBlock.load(std::memory_order_relaxed);
    // The next time the device reaches this slot.
    const uint64_t target = playingBlock + static_cast<uint64_t>((slot - playing + blocks) % blocks);
    output.slotTarget[slot] = target;
    output.slotReady[slot].store(kSlotRendering, std::memory_order_relaxed);
    renderBlock();
    output.slotReady[slot].store(target, std::memory_order_release);  // the device may copy it now
    const int32_t next = output.playBlock.load(std::memory_order_relaxed) + 1;
    output.playBlock.store(next == blocks ? 0 : next, std::memory_order_release);
    output.renderBusy.store(0, std::memory_order_release);  // the block and its record come first
  }
}

uint32_t feederThread() {
  output.feederExited.store(0, std::memory_order_relaxed);
  // Tested before anything is touched: a stop may release the buffers before this thread runs.
  while (output.stopRequested.load(std::memory_order_acquire) == 0) {
    feederPoll();
    sleepMs(kPollMs);
  }
  output.feederExited.store(1, std::memory_order_release);  // everything before it is done
  return 0;
}

}  // namespace capsule

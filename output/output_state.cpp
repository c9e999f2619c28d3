#include "output/output_state.h"

#include "capsule/capsule.h"
#include "mixer/block_renderer.h"

namespace capsule {

OutputState output;

void renderRingBlock(OutputState& o) {
  const int32_t block = o.fillBlock.load(std::memory_order_relaxed);
  // A seek lands on a block's edge: the ring is rendered in whole blocks.
  const int64_t seek = o.requestedSeekMs.exchange(-1, std::memory_order_relaxed);
  if (seek >= 0) {
    const uint64_t frame = static_cast<uint64_t>(seek) * static_cast<uint64_t>(o.player->outputRate) / 1000;
    seekToFrame(*o.player, frame - frame % static_cast<uint64_t>(o.blockFrames));
  }
  renderBlock(*o.player, o.pcmRing + 2 * static_cast<ptrdiff_t>(block) * o.blockFrames, o.positionRecords[block]);
  const int32_t next = block + 1 == blockCount(o) ? 0 : block + 1;
  o.fillBlock.store(next, std::memory_order_release);
}

}  // namespace capsule

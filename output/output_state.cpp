#include "output/output_state.h"

#include "mixer/block_renderer.h"

namespace capsule {

OutputState output;

void renderRingBlock(OutputState& o) {
  const int32_t block = o.fillBlock.load(std::memory_order_relaxed);
  renderBlock(*o.player, o.pcmRing + 2 * static_cast<ptrdiff_t>(block) * o.blockFrames, o.positionRecords[block]);
  const int32_t next = block + 1 == blockCount(o) ? 0 : block + 1;
  o.fillBlock.store(next, std::memory_order_release);
}

}  // namespace capsule

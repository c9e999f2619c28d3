// Releasing a song the default output may be playing: the output stops first.
#include "capsule/capsule.h"

#include <atomic>

#include "output/output.h"
#include "output/output_state.h"

namespace capsule {

void freeSong(Song* song) {
  if (song == nullptr) return;
  while (output.renderBusy.load(std::memory_order_acquire) != 0) {
  }
  stopPlayback();
  freeModule(song);
}

}  // namespace capsule

// The public interface's own operations: what joins the song loader to the replayer and the
// output. The rest of the interface is the output's and the song's own. (The image check is a
// file of its own: a player that carries its song links none of it.)
#include "capsule/capsule.h"

#include <atomic>

#include "mixer/output.h"
#include "mixer/output_state.h"
#include "song/song_loader.h"

namespace capsule {

Song* loadSong(const uint8_t* image) { return buildSong(image); }

void freeSong(Song* song) {
  if (song == nullptr) return;
  while (output.renderBusy.load(std::memory_order_acquire) != 0) {
  }
  stopPlayback();
  releaseSong(song);
}

}  // namespace capsule

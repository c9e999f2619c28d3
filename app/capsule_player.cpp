// The public interface's own operations: what joins the song loader to the replayer and the
// output. The rest of the interface is the output's and the song's own.
#include "capsule/capsule.h"

#include <atomic>
#include <cstdio>

#include "mixer/output.h"
#include "mixer/output_state.h"
#include "replayer/sequencer_clock.h"
#include "song/image_check.h"
#include "song/song_loader.h"

namespace capsule {

bool validateSongImage(const uint8_t* image, uint64_t size, char* reason, uint32_t reasonBytes) {
  const ImageCheck check = validateSongImage(image, size);
  if (!check.ok && reason != nullptr && reasonBytes > 0) std::snprintf(reason, reasonBytes, "%s", check.message.c_str());
  return check.ok;
}

Song* loadSong(const uint8_t* image) {
  Song* song = buildSong(image);
  if (song != nullptr) song->tickHandler = sequencerTick;
  return song;
}

void freeSong(Song* song) {
  if (song == nullptr) return;
  while (output.renderBusy.load(std::memory_order_acquire) != 0) {
  }
  stopPlayback();
  releaseSong(song);
}

}  // namespace capsule

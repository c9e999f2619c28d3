// capsule: plays the song it carries until Escape is pressed.
#include <cstdio>

#include "app/capsule_player.h"
#include "app/embedded_song.h"

int main() {
  capsule::Song* song = capsule::loadSong(capsule::kEmbeddedSong);
  capsule::freeSong(song);
  // Real-time audio output arrives with the device layer; until then say so plainly.
  std::fprintf(stderr, "capsule: playback is not available in this build yet\n");
  return 1;
}

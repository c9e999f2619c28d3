// Loading a song from an image built into the program, and releasing a song no output plays.
#include "capsule/capsule.h"
#include "song/song_loader.h"

namespace capsule {

Song* loadSong(const uint8_t* image) { return buildSong(image); }

void freeModule(Song* song) { releaseSong(song); }

}  // namespace capsule

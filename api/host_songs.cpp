// The host interface's song: an image built into the program.
#include "capsule/capsule.h"
#include "song/song_loader.h"

namespace capsule {

Song* loadSong(const uint8_t* image) { return image != nullptr ? buildSong(image) : nullptr; }

}  // namespace capsule

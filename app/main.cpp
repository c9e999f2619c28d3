// capsule: plays the song it carries until Escape is pressed.
#include <cstdio>
#include <cstring>

#include "capsule/capsule.h"
#include "platform/key_state.h"

namespace {
constexpr int32_t kOutputRate = 44100;
// Above the song's own full level of 64, as this player has always started; a build may set
// another (CAPSULE_PLAYER_GLOBAL_VOLUME), never the run.
constexpr int32_t kStartGlobalVolume = CAPSULE_PLAYER_GLOBAL_VOLUME;
constexpr uint32_t kKeyPollMs = 2;

constexpr const char* kUsage =
    "usage: capsule\n"
    "  Plays the song built into it on the sound card until Escape is pressed (on Linux also\n"
    "  until the input ends or a signal stops it), then exits with status 0 (on Windows with\n"
    "  the Escape key's state); when there is no sound device it says why in one line and\n"
    "  exits with status 1. On Linux it plays on the default ALSA device, or on the one the\n"
    "  environment variable CAPSULE_ALSA_DEVICE names.\n"
    "options:\n"
    "  --help    print this and exit\n";
}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {  // the player takes no option but its help
    const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
    std::fputs(help ? kUsage : "capsule: takes no options (see --help)\n", help ? stdout : stderr);
    return help ? 0 : 1;
  }
  char reason[256] = "";
  // A player that plays into nothing would report failure as success: say so and stop.
  if (!capsule::openOutput(kOutputRate, reason, sizeof reason)) {
    std::fputs("capsule: cannot open audio output: ", stderr);
    std::fputs(reason, stderr);
    std::fputs("\n", stderr);
    return 1;
  }
  capsule::Song* song = capsule::loadSong(capsule::kEmbeddedSong);
  capsule::startPlayback(song, kStartGlobalVolume);
  capsule::beginKeyWatch();
  int32_t key = 0;
  // Every 2 ms a read of the key state; where the platform can watch the key itself, one wait.
  while ((key = capsule::waitForKeyState(kKeyPollMs)) == 0) {
  }
  capsule::endKeyWatch();
  capsule::freeSong(song);
  capsule::closeOutput();
  return capsule::exitStatusForKey(key);
}

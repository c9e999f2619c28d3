// capsule: plays the song it carries until Escape is pressed.
#include <cstdio>

#include "capsule/capsule.h"
#include "platform/key_state.h"

namespace {
constexpr int32_t kOutputRate = 44100;
// Above the song's own full level of 64, as this player has always started; a build may set
// another (CAPSULE_PLAYER_GLOBAL_VOLUME), never the run.
constexpr int32_t kStartGlobalVolume = CAPSULE_PLAYER_GLOBAL_VOLUME;
constexpr uint32_t kKeyPollMs = 2;
}  // namespace

int main() {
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

// How far a beat grid computed from the song's tempo is from where the rows are heard: for songs
// at a constant tempo, the row heard nearest 40 s (and 10 min) against its time k x speed x 2.5 /
// BPM seconds, as the library's players play it (each tick's fraction carried) and as the
// entry program does (ticks rounded to whole frames). Prints milliseconds; a row's start is
// found by the player's own row events.
//
//   beat-drift
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "player/player.h"
#include "song/song_loader.h"
#include "songs/builder/song_builder.h"

namespace {

using namespace capsule;

struct Row {
  uint64_t index = 0, frame = 0;
};

// The last row to start at or before `seconds`, and its index, rendering in blocks of 1024.
Row rowAt(const Song* song, int32_t rate, Rendition rendition, double seconds) {
  PlayerState* player = createPlayer(song, rate, rendition);
  Row last;
  uint64_t rows = 0;
  const uint64_t end = static_cast<uint64_t>(seconds * rate);
  std::vector<int16_t> out(2 * 1024);
  const auto onEvent = [](void* user, const capsule_event* e) {
    auto* seen = static_cast<std::pair<uint64_t*, Row*>*>(user);
    seen->second->index = (*seen->first)++;
    seen->second->frame = e->frame;
  };
  std::pair<uint64_t*, Row*> seen{&rows, &last};
  setEvents(*player, 1u << 1, 4, onEvent, &seen);  // rows
  for (uint64_t done = 0; done < end; done += 1024) renderS16(*player, out.data(), 1024);
  freePlayer(player);
  return last;
}

}  // namespace

int main() {
  struct Case {
    int rate, bpm, speed;
  };
  const Case cases[] = {{48000, 128, 6}, {44100, 130, 6}, {44100, 128, 3}, {48000, 140, 4}};
  std::printf("%-22s %12s %12s %14s %14s\n", "rate, BPM, speed", "40 s: exact", "rounded",
              "10 min: exact", "rounded");
  for (const Case& c : cases) {
    fixture::SongSpec spec;
    spec.initialTempo = static_cast<uint8_t>(c.bpm);
    spec.initialSpeed = static_cast<uint8_t>(c.speed);
    spec.patterns = {fixture::pattern(std::vector<std::vector<PatternCell>>(64, fixture::row({{}})))};
    const std::vector<uint8_t> image = fixture::buildSongImage(spec);
    Song* song = buildSong(image.data());
    double late[4];
    int i = 0;
    for (double seconds : {40.0, 600.0})
      for (Rendition rendition : {kTrackersRendition, kEntryProgramRendition}) {
        const Row row = rowAt(song, c.rate, rendition, seconds);
        const double exact = static_cast<double>(row.index) * c.speed * 2.5 / c.bpm;
        late[i++] = (static_cast<double>(row.frame) / c.rate - exact) * 1000.0;
      }
    releaseSong(song);
    char name[32];
    std::snprintf(name, sizeof name, "%d Hz, %d, %d", c.rate, c.bpm, c.speed);
    std::printf("%-22s %9.3f ms %9.3f ms %11.3f ms %11.3f ms\n", name, late[0], late[1], late[2],
                late[3]);
  }
  return 0;
}

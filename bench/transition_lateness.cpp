// Where a queued song starts against the boundary asked for: an output on a device that plays
// nothing (its ring rendered block by block as the feeder renders it), a song queued at 50
// random moments for each boundary (next row, beat, pattern end, pass end, and a beat with a
// 100 ms crossfade); the frame its song-start event marks against the first such row of the song
// before, at or after what the ring held when it was asked for; and how long after the call it is
// heard. Prints frames late (most; 0 is exact) and the wait in ms (median, most).
//
//   transition-lateness [song-before song-after]   (default: two built songs)
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "output/output.h"
#include "output/output_state.h"
#include "output/playback.h"
#include "player/player.h"
#include "song/song_loader.h"
#include "songs/builder/song_builder.h"
#include "tools/library/song_input.h"
#include "tools/library/tool_support.h"

namespace {

using namespace capsule;

constexpr int32_t kRate = 48000;

AudioDevice silentDevice() {
  AudioDevice d;
  d.play = [](void*, const int16_t*, uint32_t, const RingSlots*) {};
  d.positionBytes = [](void*) { return uint32_t{0}; };
  d.reset = [](void*) {};
  d.close = [](void*) {};
  d.pause = [](void*, bool) {};
  d.lost = [](void*) { return false; };
  return d;
}

Song* builtSong(uint8_t tempo, uint8_t note) {
  fixture::SongSpec spec = fixture::noteOnEveryRow(16, note, 3, 4000);
  spec.initialTempo = tempo;
  spec.initialSpeed = 5;
  const std::vector<uint8_t> image = buildSongImage(spec);
  return buildSong(image.data());
}

struct RowAt {
  uint64_t frame;
  uint32_t order, row;
  bool passEnds;
};

// The song before alone, with its rows and pass ends.
std::vector<RowAt> rowsOf(const Song* song, uint64_t frames) {
  PlayerState* player = createPlayer(song, kRate);
  setPasses(*player, 0);
  std::vector<RowAt> rows;
  const auto onEvent = [](void* user, const capsule_event* e) {
    auto& r = *static_cast<std::vector<RowAt>*>(user);
    if (e->kind == CAPSULE_EVENT_ROW) r.push_back({e->frame, e->order, e->row, false});
    if (e->kind == CAPSULE_EVENT_PASS_END && !r.empty() && r.back().frame == e->frame)
      r.back().passEnds = true;
    if (e->kind == CAPSULE_EVENT_PASS_END && (r.empty() || r.back().frame != e->frame))
      r.push_back({e->frame, e->order, e->row, true});
  };
  setEvents(*player, 1u << CAPSULE_EVENT_ROW | 1u << CAPSULE_EVENT_PASS_END, 4, onEvent, &rows);
  std::vector<int16_t> out(2 * 4096);
  for (uint64_t done = 0; done < frames; done += 4096) renderS16(*player, out.data(), 4096);
  freePlayer(player);
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  Song* before = nullptr;
  Song* after = nullptr;
  try {
    before = argc > 2 ? tools::songFromFile(argv[1], nullptr) : builtSong(131, 49);
    after = argc > 2 ? tools::songFromFile(argv[2], nullptr) : builtSong(97, 61);
  } catch (const tools::ToolError& e) {
    std::fprintf(stderr, "transition-lateness: %s: %s\n", e.file.c_str(), e.message.c_str());
    return 1;
  }
  const uint64_t kSpan = 120 * static_cast<uint64_t>(kRate);
  const std::vector<RowAt> rows = rowsOf(before, kSpan + 300 * kRate);
  struct Mode {
    const char* name;
    JumpAt at;
    uint32_t crossfadeMs;
    bool (*due)(const RowAt&);
  };
  const Mode modes[] = {
      {"next row", JumpAt::nextRow, 0, [](const RowAt&) { return true; }},
      {"next beat", JumpAt::nextBeat, 0, [](const RowAt& r) { return r.row % 4 == 0; }},
      {"pattern end", JumpAt::patternEnd, 0, [](const RowAt& r) { return r.row == 0; }},
      {"pass end", JumpAt::songEnd, 0, [](const RowAt& r) { return r.passEnds; }},
      {"beat, 100 ms crossfade", JumpAt::nextBeat, 100, [](const RowAt& r) { return r.row % 4 == 0; }},
  };
  std::printf("%-24s %12s %16s %14s\n", "boundary", "frames late", "heard after: med", "most (ms)");
  std::mt19937_64 random(2027);
  bool exact = true;
  for (const Mode& mode : modes) {
    uint64_t late = 0;
    std::vector<double> waits;
    for (int trial = 0; trial < 50; ++trial) {
      OutputState* o = createOutputOn(silentDevice(), kRate, kDefaultLatencyMs);
      setOutputPasses(*o, 0);
      setOutputEvents(*o, 1u << static_cast<uint32_t>(SongEventKind::songStart), 4);
      beginPlayback(*o, before, 100);
      prerenderRing(*o);
      o->playing = true;
      uint64_t heardBlock = static_cast<uint64_t>(blockCount(*o));
      const uint64_t blocks = random() % (kSpan / static_cast<uint64_t>(o->blockFrames));
      for (uint64_t b = 0; b < blocks; ++b) renderRingBlock(*o, heardBlock++);
      const uint64_t rendered = heardBlock * static_cast<uint64_t>(o->blockFrames);
      // What the device plays as the call comes: the ring's oldest block.
      const uint64_t heard = rendered - static_cast<uint64_t>(o->ringFrames);
      queueOutputSong(*o, after, 0, mode.at, 4, mode.crossfadeMs);
      for (int b = 0; b < 15000 && o->pairHeard.load() == 0; ++b) renderRingBlock(*o, heardBlock++);
      o->heardFrames.store(UINT64_MAX);
      HeardEvent events[16];
      size_t count = 0;
      o->playing = true;
      takeOutputEvents(*o, events, 16, count);
      const auto due = std::find_if(rows.begin(), rows.end(), [&](const RowAt& r) {
        return r.frame >= rendered && mode.due(r);
      });
      if (count == 0 || due == rows.end()) {
        exact = false;
        std::fprintf(stderr, "no switch after frame %llu\n", static_cast<unsigned long long>(rendered));
      } else {
        const uint64_t at = events[0].streamFrame;
        late = std::max(late, at > due->frame ? at - due->frame : due->frame - at);
        waits.push_back(static_cast<double>(at - heard) * 1000.0 / kRate);
      }
      o->playing = false;
      releasePlayback(*o);
      freeOutput(o);
    }
    std::sort(waits.begin(), waits.end());
    std::printf("%-24s %12llu %16.1f %14.1f\n", mode.name, static_cast<unsigned long long>(late),
                waits.empty() ? 0.0 : waits[waits.size() / 2], waits.empty() ? 0.0 : waits.back());
    exact = exact && late == 0;
  }
  releaseSong(before);
  releaseSong(after);
  return exact ? 0 : 1;
}

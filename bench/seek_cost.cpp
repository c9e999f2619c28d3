// What an exact seek costs once a player has been somewhere: per song, one seek to 10:00 (which
// keeps checkpoints on the way), then 50 seeks to random places within those 10 minutes, each
// checked bit for bit against rendering straight through; side by side with a player that keeps
// none. Prints the milliseconds (median and most) and the bytes the checkpoints take.
//
//   seek-cost song ...
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "player/player.h"
#include "song/song_loader.h"
#include "tools/library/song_input.h"
#include "tools/library/tool_support.h"

namespace {

using namespace capsule;

constexpr int32_t kRate = 48000;
constexpr uint64_t kTenMinutes = uint64_t{600} * kRate;
constexpr uint32_t kSeeks = 50;
constexpr uint32_t kCompared = 2048;  // frames after each target

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

struct Figures {
  double warm = 0, median = 0, most = 0;
  uint32_t bytes = 0, kept = 0;
  bool exact = true;
};

Figures measure(const Song* song, const std::vector<uint64_t>& targets,
                const std::vector<std::vector<int16_t>>& straight, uint32_t limit) {
  PlayerState* player = createPlayer(song, kRate);
  player->checkpointLimit = limit;
  setPasses(*player, 0);
  Figures f;
  auto start = std::chrono::steady_clock::now();
  seekToFrame(*player, kTenMinutes);
  f.warm = msSince(start);
  std::vector<double> times;
  std::vector<int16_t> out(2 * kCompared);
  for (size_t i = 0; i < targets.size(); ++i) {
    start = std::chrono::steady_clock::now();
    seekToFrame(*player, targets[i]);
    times.push_back(msSince(start));
    renderS16(*player, out.data(), kCompared);
    if (out != straight[i]) f.exact = false;
  }
  std::sort(times.begin(), times.end());
  f.median = (times[kSeeks / 2 - 1] + times[kSeeks / 2]) / 2;
  f.most = times.back();
  f.bytes = checkpointBytes(*player);
  f.kept = checkpointCount(*player);
  freePlayer(player);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> paths(argv + 1, argv + argc);
  if (paths.empty()) {
    std::fprintf(stderr, "usage: seek-cost song ...\n");
    return 2;
  }
  bool allExact = true;
  std::printf("%-28s %10s %12s %12s %10s %10s %8s\n", "song", "10:00 ms", "median ms",
              "most ms", "none: med", "bytes", "kept");
  for (const char* path : paths) {
    Song* song = nullptr;
    try {
      song = tools::songFromFile(path, nullptr);
    } catch (const tools::ToolError& e) {
      std::fprintf(stderr, "seek-cost: %s: %s\n", e.file.c_str(), e.message.c_str());
      return 1;
    }
    // Targets sorted, so that one straight render finds every window.
    std::mt19937_64 random(20270104);
    std::vector<uint64_t> sorted(kSeeks);
    for (uint64_t& t : sorted) t = random() % kTenMinutes;
    std::vector<uint64_t> order = sorted;  // the seeks' order: as drawn
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::vector<int16_t>> windows(kSeeks);
    {
      PlayerState* player = createPlayer(song, kRate);
      setPasses(*player, 0);
      std::vector<int16_t> out;
      uint64_t at = 0;
      for (uint32_t i = 0; i < kSeeks; ++i) {
        out.resize(2 * (sorted[i] - at));
        if (!out.empty()) renderS16(*player, out.data(), static_cast<uint32_t>(sorted[i] - at));
        windows[i].resize(2 * kCompared);
        renderS16(*player, windows[i].data(), kCompared);
        at = sorted[i] + kCompared;
        if (i + 1 < kSeeks && sorted[i + 1] < at) {  // overlapping windows: start again there
          freePlayer(player);
          player = createPlayer(song, kRate);
          setPasses(*player, 0);
          seekToFrame(*player, sorted[i + 1]);
          at = sorted[i + 1];
        }
      }
      freePlayer(player);
    }
    std::vector<std::vector<int16_t>> expected(kSeeks);
    for (uint32_t i = 0; i < kSeeks; ++i)
      expected[i] = windows[std::lower_bound(sorted.begin(), sorted.end(), order[i]) - sorted.begin()];
    const Figures kept = measure(song, order, expected, kCheckpointBytes);
    const Figures none = measure(song, order, expected, 0);
    const char* name = std::strrchr(path, '/') != nullptr ? std::strrchr(path, '/') + 1 : path;
    std::printf("%-28s %10.2f %12.3f %12.3f %10.2f %10u %8u%s\n", name, kept.warm, kept.median,
                kept.most, none.median, kept.bytes, kept.kept,
                kept.exact && none.exact ? "" : "  NOT EXACT");
    allExact = allExact && kept.exact && none.exact;
    releaseSong(song);
  }
  return allExact ? 0 : 1;
}

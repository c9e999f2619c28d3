// How long a jump takes to be heard: plays a song image on the audio device, asks for a jump
// to another order entry at random moments, and times each from the call until the position
// query reports the target's first row as the block being heard (polled every millisecond).
//
//   jump-latency IMAGE [JUMPS]
#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

#include <capsule/capsule.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: jump-latency IMAGE [JUMPS]\n");
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  char reason[256] = "";
  if (!capsule::validateSongImage(image.data(), image.size(), reason, sizeof reason)) {
    std::fprintf(stderr, "jump-latency: %s: %s\n", argv[1], reason);
    return 2;
  }
  if (!capsule::openOutput(44100, reason, sizeof reason)) {
    std::fprintf(stderr, "jump-latency: cannot open audio output: %s\n", reason);
    return 1;
  }
  const int jumps = argc > 2 ? std::atoi(argv[2]) : 20;
  capsule::Song* song = capsule::loadSong(image.data());
  capsule::startPlayback(song, 100);
  // A sound server can take a moment to start playing a new stream: time jumps only once the
  // position moves.
  while (capsule::currentTimeMs(1) < 1000) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  using Clock = std::chrono::steady_clock;
  std::mt19937 random(12345);
  std::vector<double> latencies;
  for (int i = 0; i < jumps; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 500));
    const capsule::PlaybackStatus now = capsule::currentStatus();
    const uint32_t target = (now.order + 2) % now.songLength;
    const Clock::time_point asked = Clock::now();
    capsule::jumpToOrder(target);
    for (;;) {
      const capsule::PlaybackStatus s = capsule::currentStatus();
      if (s.order == target && s.row == 0) break;
      if (Clock::now() - asked > std::chrono::seconds(2)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
  }
  const capsule::PlaybackStatus s = capsule::currentStatus();
  capsule::freeSong(song);
  capsule::closeOutput();
  std::sort(latencies.begin(), latencies.end());
  const double rowMs = 2500.0 * s.speed / s.tempo;
  std::printf("%d jumps, speed %u tempo %u (a row lasts %.0f ms): from jumpToOrder to the target heard "
              "min %.0f ms, median %.0f ms, max %.0f ms\n",
              jumps, s.speed, s.tempo, rowMs, latencies.front(), latencies[latencies.size() / 2], latencies.back());
  return 0;
}

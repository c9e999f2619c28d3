// A tiny visualiser: one bar per row, printed when that row is heard, as loud as the row's
// peak. Enter jumps to the next order entry; q (then Enter) or the end of input quits.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <capsule/capsule.h>

int main() {
  char reason[256] = "";
  if (!capsule::openOutput(44100, reason, sizeof reason)) {
    std::fprintf(stderr, "visualiser: cannot open audio output: %s\n", reason);
    return 1;
  }
  capsule::Song* song = capsule::loadSong(capsule::kEmbeddedSong);
  capsule::startPlayback(song, 100);

  std::atomic<bool> quit{false};
  std::thread keys([&] {
    for (int c = 0; (c = std::getchar()) != EOF && c != 'q';) {
      if (c != '\n') continue;
      const capsule::PlaybackStatus s = capsule::currentStatus();
      capsule::jumpToOrder(s.order + 1);  // past the last entry: back to the first
    }
    quit = true;
  });

  uint32_t lastOrder = ~0u, lastRow = ~0u;
  while (!quit) {
    const capsule::PlaybackStatus s = capsule::currentStatus();
    if (s.order != lastOrder || s.row != lastRow) {
      const uint32_t peak = s.peakLeft > s.peakRight ? s.peakLeft : s.peakRight;
      const std::string bar(peak * 40 / 32768, '#');
      std::printf("order %3u row %3u %6.2f s |%-40s|\n", s.order, s.row, s.timeMs / 1000.0, bar.c_str());
      std::fflush(stdout);
      lastOrder = s.order;
      lastRow = s.row;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  keys.join();
  capsule::freeSong(song);
  capsule::closeOutput();
  return 0;
}

// A tiny visualiser: one bar per row, printed when that row is heard, as loud as the row's
// peak. Enter jumps to the next order entry; q (then Enter) or the end of input quits.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <capsule/capsule.h>  // kEmbeddedSong, packed in by capsule_embed_song()
#include <capsule/capsule.hpp>

int main() {
  std::string why;
  capsule::Result<capsule::Module> module =
      capsule::Module::load(capsule::kEmbeddedSong, capsule::kEmbeddedSongSize, &why);
  if (!module) {
    std::fprintf(stderr, "visualiser: %s\n", why.c_str());
    return 1;
  }
  capsule::Result<capsule::Output> output =
      capsule::Output::create(44100, capsule::kDefaultLatencyMs, &why);
  if (!output) {
    std::fprintf(stderr, "visualiser: cannot open audio output: %s\n", why.c_str());
    return 1;
  }
  if (const capsule::Error error = output->play(*module, 100); error != capsule::Error::none) {
    std::fprintf(stderr, "visualiser: cannot play: %s\n", capsule::errorMessage(error));
    return 1;
  }

  std::atomic<bool> quit{false};
  std::thread keys([&] {
    for (int c = 0; (c = std::getchar()) != EOF && c != 'q';) {
      if (c != '\n') continue;
      const capsule::Status s = output->status().value();
      if (s.playing)
        (void)output->jump((s.order + 1) % s.song_length);  // from the last entry: the first
    }
    quit = true;
  });

  uint32_t lastOrder = ~0u, lastRow = ~0u;
  while (!quit) {
    const capsule::Status s = output->status().value();
    if (s.order != lastOrder || s.row != lastRow) {
      const uint32_t peak = s.peak_left > s.peak_right ? s.peak_left : s.peak_right;
      const std::string bar(peak * 40 / 32768, '#');
      std::printf("order %3u row %3u %6.2f s |%-40s|\n", s.order, s.row, s.time_ms / 1000.0,
                  bar.c_str());
      std::fflush(stdout);
      lastOrder = s.order;
      lastRow = s.row;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  keys.join();
  return 0;
}

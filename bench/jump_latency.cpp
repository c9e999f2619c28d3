// How long a jump takes to be heard: plays a song image on the audio device, asks for a jump
// to another order entry at random moments, and times each from the call until the position
// query reports the target's first row as the block being heard (polled every millisecond).
//
//   jump-latency IMAGE [JUMPS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <capsule/capsule.hpp>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: jump-latency IMAGE [JUMPS]\n");
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  std::string why;
  capsule::Result<capsule::Module> module = capsule::Module::load(image.data(), image.size(), &why);
  if (!module) {
    std::fprintf(stderr, "jump-latency: %s: %s\n", argv[1], why.c_str());
    return 2;
  }
  capsule::Result<capsule::Output> output =
      capsule::Output::create(44100, capsule::kDefaultLatencyMs, &why);
  if (!output) {
    std::fprintf(stderr, "jump-latency: cannot open audio output: %s\n", why.c_str());
    return 1;
  }
  const int jumps = argc > 2 ? std::atoi(argv[2]) : 20;
  if (output->play(*module, 100) != capsule::Error::none) return 1;
  const auto heard = [&] { return output->status().value(); };
  // A sound server can take a moment to start playing a new stream: time jumps only once the
  // position moves.
  while (heard().time_ms < 1000) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  using Clock = std::chrono::steady_clock;
  std::mt19937 random(12345);
  std::vector<double> latencies;
  for (int i = 0; i < jumps; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 500));
    const capsule::Status now = heard();
    const uint32_t target = (now.order + 2) % now.song_length;
    const Clock::time_point asked = Clock::now();
    (void)output->jump(target);
    for (;;) {
      const capsule::Status s = heard();
      if (s.order == target && s.row == 0) break;
      if (Clock::now() - asked > std::chrono::seconds(2)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
  }
  const capsule::Status s = heard();
  std::sort(latencies.begin(), latencies.end());
  const double rowMs = 2500.0 * s.speed / s.tempo;
  std::printf(
      "%d jumps, speed %u tempo %u (a row lasts %.0f ms): from the jump to the target heard "
      "min %.0f ms, median %.0f ms, max %.0f ms\n",
      jumps, s.speed, s.tempo, rowMs, latencies.front(), latencies[latencies.size() / 2],
      latencies.back());
  return 0;
}

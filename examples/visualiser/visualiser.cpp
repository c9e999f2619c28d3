// A tiny visualiser that follows the song as it is heard: one bar per row, as loud as the block
// being heard, with the row's first four channels as a tracker shows them, a flash when channel
// CHANNEL (default 1) starts a note, and the cues the composer wrote (effect EFx). The events come from the output timed to the sound, so no row is missed
// however late this loop runs. Enter jumps to the next order entry; q (then Enter) or the end of
// input quits.
//
//   visualiser [CHANNEL]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <capsule/capsule.h>  // kEmbeddedSong, packed in by capsule_embed_song()
#include <capsule/capsule.hpp>

namespace {

constexpr int kRate = 44100;

void printEvent(const capsule::Event& e, uint32_t channel, const capsule::Output& output,
                const capsule::Module& module) {
  const auto frame = static_cast<unsigned long long>(e.frame);
  switch (capsule::kindOf(e)) {
    case capsule::EventKind::row: {
      const capsule::Status s = output.status().value();
      const uint32_t peak = s.peak_left > s.peak_right ? s.peak_left : s.peak_right;
      const std::string bar(peak * 40 / 32768, '#');
      // The pattern as it plays: "C-4 01 40 A0F|... .. .. ...|...", four channels of it.
      std::string cells = module.rowText(e.pattern, e.row).value();
      for (size_t at = 0, seen = 0; at < cells.size(); ++at)
        if (cells[at] == '|' && ++seen == 4) cells.resize(at);
      std::printf("frame %9llu order %3u row %3u %6.2f s |%-40s| %s\n", frame, e.order, e.row,
                  static_cast<double>(e.frame) / kRate, bar.c_str(), cells.c_str());
      break;
    }
    case capsule::EventKind::noteOn:
      if (e.channel == channel)
        std::printf("frame %9llu note  channel %u note %u  ********\n", frame, e.channel + 1u,
                    e.note);
      break;
    case capsule::EventKind::cue: std::printf("frame %9llu cue %u\n", frame, e.value); break;
    default: break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long chosen = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1;
  if (chosen < 1 || chosen > 32) {
    std::fprintf(stderr, "visualiser: CHANNEL is 1 to 32\n");
    return 2;
  }
  const auto channel = static_cast<uint32_t>(chosen - 1);
  std::string why;
  capsule::Result<capsule::Module> module =
      capsule::Module::load(capsule::kEmbeddedSong, capsule::kEmbeddedSongSize, &why);
  if (!module) {
    std::fprintf(stderr, "visualiser: %s\n", why.c_str());
    return 1;
  }
  capsule::Result<capsule::Output> output =
      capsule::Output::create(kRate, capsule::kDefaultLatencyMs, &why);
  if (!output) {
    std::fprintf(stderr, "visualiser: cannot open audio output: %s\n", why.c_str());
    return 1;
  }
  using capsule::EventKind;
  (void)output->setEvents(capsule::eventBit(EventKind::row) | capsule::eventBit(EventKind::noteOn) |
                          capsule::eventBit(EventKind::cue));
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

  capsule::Event heard[256];
  while (!quit) {
    // What the device has played by now, oldest first: call it once per frame of a display.
    const size_t count = output->takeEvents(heard, 256).value();
    for (size_t i = 0; i < count; ++i) printEvent(heard[i], channel, *output, *module);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  keys.join();
  return 0;
}

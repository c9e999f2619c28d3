// capsule-play: plays an .xm module or a song image (or the song it carries) in real time
// through the same engine and device as the player, with a status line and keys.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "capsule/capsule.h"
#include "output/output.h"
#include "platform/terminal.h"
#include "player/player.h"
#include "song/song_loader.h"
#include "tools/song_input.h"
#include "tools/status_line.h"
#include "tools/tool_support.h"

using namespace capsule;
using namespace capsule::tools;

namespace {

constexpr const char* kUsage =
    "usage: capsule-play [options] [FILE]\n"
    "  FILE  an .xm module (its samples exact, unless --packed) or a song image;\n"
    "        without it, the song built into capsule-play\n"
    "options:\n"
    "  --packed  an .xm module packed in memory as capsule-pack would embed it; takes\n"
    "            capsule-pack's --codec, --codec-for, --min-snr, --amplify, --crossfade\n"
    "  --once    play one pass of the song, then exit with status 0\n"
    "  --gain DB         the listener's gain, -96 to 24 dB (default 0)\n"
    "  --interpolation linear|cubic  how voices read between sample frames (default linear)\n"
    "  --stereo PERCENT  stereo separation, 0 (mono) to 200 (default 100)\n"
    "  --global-volume N starting global volume, 0 to 255 (default 64, the song's full level)\n"
    "  --latency MS      how much sound is kept ready ahead, 70 to 1000 ms (default 150): more\n"
    "                    rides out a busier machine, less answers keys sooner\n"
    "keys:   Escape or q quits, space pauses and resumes, left and right go to the previous\n"
    "        or next order entry, , and . seek 10 s back and forward, 1-9 and 0 mute and\n"
    "        unmute channels 1-10, + and - raise and lower the global volume\n"
    "Without a terminal it plays until interrupted (SIGINT, SIGTERM or SIGHUP).\n";

constexpr int32_t kOutputRate = 44100;
// How long the way out waits for the device to close: a sound server that does not answer
// (stopped, or stuck) must not keep the program from ending.
constexpr auto kCloseLimit = std::chrono::milliseconds(300);
// A preview rides out a busy machine: about as much sound ready as other players keep.
constexpr uint32_t kPreviewLatencyMs = 150;
constexpr int32_t kVolumeStep = 4;
constexpr uint32_t kRefreshMs = 100;
constexpr int64_t kSeekMs = 10000;
// A jump is heard only after the ring and the rest of a row; until then a second arrow key
// counts from the order asked for, not from the one still heard.
constexpr auto kJumpSettles = std::chrono::milliseconds(600);

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What the arrow keys move from: the order heard, or the last one asked for while it is not
// yet heard.
struct OrderSteps {
  int64_t asked = -1;
  std::chrono::steady_clock::time_point askedAt{};

  void step(OutputState& output, const PlaybackStatus& s, int32_t by) {
    if (s.songLength == 0) return;
    const auto now = std::chrono::steady_clock::now();
    const int64_t from = asked >= 0 && now - askedAt < kJumpSettles ? asked : s.order;
    const int64_t length = s.songLength;
    asked = ((from + by) % length + length) % length;
    askedAt = now;
    (void)jumpOutput(output, static_cast<uint32_t>(asked), 0, JumpAt::nextRow, 4);
  }
};

// One pass's duration, worked out on a thread of its own so that the sound starts at once
// whatever it costs: 0 until it is known, and for a song that never returns.
class DurationInBackground {
 public:
  explicit DurationInBackground(const Song* song)
      : worker_([this, song] {
          SongDuration d{};
          if (songDuration(song, kOutputRate, d, &cancel_) && !d.endless)
            ms_.store(d.ms, std::memory_order_release);
        }) {}
  ~DurationInBackground() {
    cancel_.store(true, std::memory_order_release);
    worker_.join();
  }
  uint64_t ms() const { return ms_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> cancel_{false};
  std::atomic<uint64_t> ms_{0};
  std::thread worker_;
};

// Plays until a key, the end of input or a signal ends it, or with `once` the song's end.
void playInteractively(OutputState& output, const std::string& name,
                       const DurationInBackground& duration, bool once) {
  const bool status = outputIsTerminal();
  OrderSteps steps;
  bool paused = false;
  uint32_t muted = 0;
  for (int32_t key = kKeyNone;; key = readKey(kRefreshMs)) {
    if (key == kKeyEscape || key == 'q' || key == 'Q' || key == kKeyEndOfInput || stopSignalled())
      break;
    const PlaybackStatus s = outputStatus(output);
    if (once && s.ended) break;
    if (key == ' ') {
      paused = !paused;
      (void)pauseOutput(output, paused);
    } else if (key == kKeyRight || key == kKeyLeft) {
      steps.step(output, s, key == kKeyRight ? 1 : -1);
    } else if (key == ',' || key == '<' || key == '.' || key == '>') {
      const int64_t by = key == ',' || key == '<' ? -kSeekMs : kSeekMs;
      (void)seekOutputMs(
          output, static_cast<uint64_t>(std::max<int64_t>(0, static_cast<int64_t>(s.timeMs) + by)));
    } else if (key >= '0' && key <= '9') {
      const uint32_t channel = key == '0' ? 9 : static_cast<uint32_t>(key - '1');
      if (muteOutputChannel(output, channel, (muted & (uint32_t{1} << channel)) == 0) ==
          Error::none)
        muted ^= uint32_t{1} << channel;
    } else if (key == '+' || key == '=') {
      (void)changeOutputGlobalVolume(output, kVolumeStep);
    } else if (key == '-' || key == '_') {
      (void)changeOutputGlobalVolume(output, -kVolumeStep);
    }
    if (status) {
      const std::string line =
          play::statusLine(name, outputStatus(output), terminalColumns(), duration.ms(), muted);
      std::printf("\r%s\x1b[K", line.c_str());
      std::fflush(stdout);
    }
  }
  if (status) std::printf("\n");
}

// Stops and closes the output, and ends the program at once if the device does not answer in
// time: the system closes it then.
void closeWithin(OutputState* output) {
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    freeOutput(output);
    closed.store(true, std::memory_order_release);
  });
  const auto deadline = std::chrono::steady_clock::now() + kCloseLimit;
  while (!closed.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!closed.load(std::memory_order_acquire)) {
    std::fflush(stdout);
    std::_Exit(0);
  }
  closer.join();
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = "built-in song";
  Song* song = nullptr;
  bool once = false;
  float gainDb = 0.0f;
  Interpolation interpolation = Interpolation::linear;
  uint32_t separation = 100;
  int32_t globalVolume = kDefaultGlobalVolume;  // the tracker's level
  uint32_t latencyMs = kPreviewLatencyMs;
  try {
    bool packed = false, packOptionsGiven = false;
    PackOptions pack;
    const std::vector<std::string> files = parseCommandLine(
        argc, argv, kUsage, [&](const std::string& arg, const std::function<std::string()>& value) {
          if (arg == "--packed") {
            packed = true;
          } else if (arg == "--once") {
            once = true;
          } else if (arg == "--gain") {
            gainDb = static_cast<float>(parseNumber(arg, value(), kLowestGainDb, kHighestGainDb));
          } else if (arg == "--interpolation") {
            interpolation = static_cast<Interpolation>(parseInterpolation(arg, value()));
          } else if (arg == "--stereo") {
            separation = static_cast<uint32_t>(parseInteger(arg, value(), 0, 200));
          } else if (arg == "--global-volume") {
            globalVolume = static_cast<int32_t>(parseInteger(arg, value(), 0, kMostGlobalVolume));
          } else if (arg == "--latency") {
            latencyMs = static_cast<uint32_t>(parseInteger(arg, value(), kMinLatencyMs, kMaxLatencyMs));
          } else if (parsePackOption(arg, value, pack)) {
            packOptionsGiven = true;
          } else {
            return false;
          }
          return true;
        });
    if (files.size() > 1) throw ToolError{{}, "takes at most one FILE (see --help)", kUsageStatus};
    if (packOptionsGiven && !packed)
      throw ToolError{{}, "capsule-pack's options need --packed", kUsageStatus};
    if (!files.empty()) {
      // A module plays as it reads, at once: no codec search before the first sound.
      song = songFromFile(files[0], packed ? &pack : nullptr);
      name = baseName(files[0]);
    }
  } catch (const ToolError& error) {
    return reportError("capsule-play", error);
  } catch (const std::bad_alloc&) {
    return reportError("capsule-play", {{}, "out of memory", kInputStatus});
  }

  char reason[256] = "";
  OutputState* output = nullptr;
  if (createOutput(kOutputRate, latencyMs, output, reason, sizeof reason) != Error::none) {
    std::fprintf(stderr, "capsule-play: cannot open audio output: %s\n", reason);
    releaseSong(song);
    return 1;
  }
  if (song == nullptr) song = buildSong(kEmbeddedSong);
  setOutputPasses(*output, once ? 1 : 0);
  // Each checked with the options.
  (void)setOutputGain(*output, gainDb);
  (void)setOutputInterpolation(*output, interpolation);
  (void)setOutputStereoSeparation(*output, separation);
  if (song == nullptr || playOutput(*output, song, globalVolume) != Error::none) {
    std::fprintf(stderr, "capsule-play: %s: cannot play: out of memory or no audio thread\n",
                 name.c_str());
    freeOutput(output);
    releaseSong(song);
    return 1;
  }
  {
    const DurationInBackground duration(song);
    if (!beginTerminal()) {
      const PlaybackStatus s = outputStatus(*output);
      std::printf("capsule-play: playing %s (%u channels, %u orders) %s\n", name.c_str(),
                  s.channelCount, s.songLength, once ? "once" : "until interrupted");
      std::fflush(stdout);
      while (!stopSignalled() && !(once && outputStatus(*output).ended)) readKey(kRefreshMs);
    } else {
      playInteractively(*output, name, duration, once);
    }
    endTerminal();
  }
  closeWithin(output);
  releaseSong(song);
  return 0;
}

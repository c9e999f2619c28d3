// capsule-play: plays an .xm module or a song image (or the song it carries) in real time
// through the same engine and device as the player, with a status line and keys.
#include <algorithm>
#include <chrono>
#include <new>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/status_line.h"
#include "capsule/capsule.h"
#include "platform/terminal.h"
#include "tools/song_input.h"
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
    "keys:   Escape or q quits, space pauses and resumes, left and right go to the previous\n"
    "        or next order entry, , and . seek 10 s back and forward, 1-9 and 0 mute and\n"
    "        unmute channels 1-10, + and - raise and lower the global volume\n"
    "Without a terminal it plays until interrupted (SIGINT, SIGTERM or SIGHUP).\n";

constexpr int32_t kOutputRate = 44100;
constexpr int32_t kStartGlobalVolume = 100;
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

  void step(const PlaybackStatus& s, int32_t by) {
    if (s.songLength == 0) return;
    const auto now = std::chrono::steady_clock::now();
    const int64_t from = asked >= 0 && now - askedAt < kJumpSettles ? asked : s.order;
    const int64_t length = s.songLength;
    asked = ((from + by) % length + length) % length;
    askedAt = now;
    jumpToOrder(static_cast<uint32_t>(asked));
  }
};

// Plays until a key, the end of input or a signal ends it, or with `once` the song's end.
void playInteractively(const std::string& name, uint32_t durationMs, bool once) {
  const bool status = outputIsTerminal();
  OrderSteps steps;
  bool paused = false;
  uint32_t muted = 0;
  for (;;) {
    const int32_t key = readKey(kRefreshMs);
    if (key == kKeyEscape || key == 'q' || key == 'Q' || key == kKeyEndOfInput || stopSignalled()) break;
    const PlaybackStatus s = currentStatus();
    if (once && s.ended) break;
    if (key == ' ') {
      paused = !paused;
      pausePlayback(paused);
    } else if (key == kKeyRight || key == kKeyLeft) {
      steps.step(s, key == kKeyRight ? 1 : -1);
    } else if (key == ',' || key == '<' || key == '.' || key == '>') {
      const int64_t by = key == ',' || key == '<' ? -kSeekMs : kSeekMs;
      seekPlayback(static_cast<uint64_t>(std::max<int64_t>(0, int64_t{s.timeMs} + by)));
    } else if (key >= '0' && key <= '9') {
      const uint32_t channel = key == '0' ? 9 : static_cast<uint32_t>(key - '1');
      muted ^= uint32_t{1} << channel;
      muteOutputChannel(channel, (muted & (uint32_t{1} << channel)) != 0);
    } else if (key == '+' || key == '=') {
      changeGlobalVolume(kVolumeStep);
    } else if (key == '-' || key == '_') {
      changeGlobalVolume(-kVolumeStep);
    }
    if (status) {
      const std::string line = play::statusLine(name, currentStatus(), terminalColumns(), durationMs, muted);
      std::printf("\r%s\x1b[K", line.c_str());
      std::fflush(stdout);
    }
  }
  if (status) std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = "built-in song";
  Song* song = nullptr;
  bool once = false;
  try {
    bool packed = false, packOptionsGiven = false;
    PackOptions pack;
    const std::vector<std::string> files =
        parseCommandLine(argc, argv, kUsage, [&](const std::string& arg, const std::function<std::string()>& value) {
          if (arg == "--packed") {
            packed = true;
          } else if (arg == "--once") {
            once = true;
          } else if (parsePackOption(arg, value, pack)) {
            packOptionsGiven = true;
          } else {
            return false;
          }
          return true;
        });
    if (files.size() > 1) throw ToolError{{}, "takes at most one FILE (see --help)", kUsageStatus};
    if (packOptionsGiven && !packed) throw ToolError{{}, "capsule-pack's options need --packed", kUsageStatus};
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
  if (!openOutput(kOutputRate, reason, sizeof reason)) {
    std::fprintf(stderr, "capsule-play: cannot open audio output: %s\n", reason);
    freeSong(song);
    return 1;
  }
  if (song == nullptr) song = loadSong(kEmbeddedSong);
  if (song == nullptr) {
    std::fprintf(stderr, "capsule-play: %s: out of memory\n", name.c_str());
    closeOutput();
    return 1;
  }
  SongDuration duration{};
  const uint32_t durationMs = songDuration(song, kOutputRate, duration) && !duration.endless ? duration.ms : 0;
  setPlaybackPasses(once ? 1 : 0);
  startPlayback(song, kStartGlobalVolume);
  if (!beginTerminal()) {
    const PlaybackStatus s = currentStatus();
    std::printf("capsule-play: playing %s (%u channels, %u orders) %s\n", name.c_str(), s.channelCount, s.songLength,
                once ? "once" : "until interrupted");
    std::fflush(stdout);
    while (!stopSignalled() && !(once && currentStatus().ended)) readKey(kRefreshMs);
  } else {
    playInteractively(name, durationMs, once);
  }
  endTerminal();
  freeSong(song);
  closeOutput();
  return 0;
}

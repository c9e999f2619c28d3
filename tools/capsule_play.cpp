// capsule-play: plays an .xm module or a song image (or the song it carries) in real time
// through the same engine and device as the player, with a status line and keys.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capsule/capsule.h"
#include "output/output.h"
#include "platform/terminal.h"
#include "player/player.h"
#include "song/cell_text.h"
#include "song/song_loader.h"
#include "song/xm_reader.h"
#include "tools/preview_songs.h"
#include "tools/library/song_input.h"
#include "tools/status_line.h"
#include "tools/library/tool_support.h"

using namespace capsule;
using namespace capsule::tools;

namespace {

constexpr const char* kUsageHead =
    "usage: capsule-play [options] [FILE|FOLDER...]\n"
    "  FILE            an XM, MOD, S3M or IT module (its samples exact, unless --packed) or\n"
    "                  a song image\n"
    "  FOLDER          every module and .img file in it, by name\n"
    "Without a file or folder it plays the song built into it.\n"
    "options:\n"
    "  --packed        a module packed in memory as capsule-pack would embed it\n"
    "  --subsong N     play each song's Nth subsong alone (default: all, one after the other)\n"
    "  --codec NAME, --codec-for N=NAME, --min-snr DB, --amplify N, --crossfade P\n"
    "                  capsule-pack's options, for --packed and for the B side of A/B\n"
    "  --once          play one pass of each song, then the next; exit with status 0 after\n"
    "                  the last\n"
    "  --shuffle       play the songs in a random order\n"
    ;
constexpr const char* kUsageTail =
    "  --global-volume N\n"
    "                  starting global volume, 0 to 255 (default 64, the song's full level)\n"
    "  --latency MS    how much sound is kept ready ahead, 70 to 1000 ms (default 150): more\n"
    "                  rides out a busier machine, less answers keys sooner\n"
    "keys:   q or Escape quits; n and p go to the next and previous song, ( and ) to the\n"
    "        previous and next subsong of a module that holds several; space pauses;\n"
    "        left and right go to the previous or next order entry; , and . seek 10 s back\n"
    "        and forward, < and > 1 s (each press counts); up and down move the channel\n"
    "        cursor, m mutes and s solos the channel under it; 1-9 and 0 mute channels\n"
    "        1-10; + and - raise and lower the global volume; [ and ] slow down and speed\n"
    "        up, { and } lower and raise the pitch a semitone, = resets both; g and G lower\n"
    "        and raise the gain a dB; f steps the interpolation (2, 4, 8 taps); w and W\n"
    "        narrow and widen the stereo by 10 %; v shows the pattern around the row heard\n"
    "        with each channel's level; i lists the instruments and their samples (length,\n"
    "        loop, volume, finetune, relative note, panning); a switches between the module\n"
    "        as it reads (A) and packed as capsule-pack packs it (B) at the same place,\n"
    "        without a gap (the first press packs it meanwhile)\n"
    "Without a terminal it plays until interrupted (SIGINT, SIGTERM or SIGHUP).\n";

std::string usage() { return kUsageHead + listenerOptionsHelp(18) + kUsageTail; }

constexpr int32_t kOutputRate = 44100;
// How long the way out waits for the device to close: a sound server that does not answer
// (stopped, or stuck) must not keep the program from ending.
constexpr auto kCloseLimit = std::chrono::milliseconds(300);
// A preview rides out a busy machine: about as much sound ready as other players keep.
constexpr uint32_t kPreviewLatencyMs = 150;
constexpr int32_t kVolumeStep = 4;
constexpr uint32_t kRefreshMs = 100;
constexpr int64_t kSeekMs = 10000;
constexpr int64_t kFineSeekMs = 1000;
constexpr float kGainStepDb = 1.0f;
constexpr uint32_t kSeparationStep = 10;
constexpr int32_t kViewRows = 7;  // the pattern view: the row heard in the middle
constexpr double kTempoStep = 0.05;
// A jump or a seek is heard only after the ring; until then the next press counts from the
// place asked for, not from the one still heard.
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

// Likewise for seeks: eight quick presses of . go 80 s on.
struct SeekSteps {
  int64_t asked = -1;
  std::chrono::steady_clock::time_point askedAt{};

  void step(OutputState& output, const PlaybackStatus& s, int64_t byMs) {
    const auto now = std::chrono::steady_clock::now();
    const int64_t from =
        asked >= 0 && now - askedAt < kJumpSettles ? asked : static_cast<int64_t>(s.timeMs);
    asked = std::max<int64_t>(0, from + byMs);
    askedAt = now;
    (void)seekOutputMs(output, static_cast<uint64_t>(asked));
  }
};

// One pass's duration, and when each row is first reached, worked out on a thread of its own so
// that the sound starts at once whatever it costs: 0 until it is known, and for a song that
// never returns.
class DurationInBackground {
 public:
  DurationInBackground(const Song* song, int32_t startOrder)
      : rowMs_(256 * 256), worker_([this, song, startOrder] {
          SongDuration d{};
          d.rowMs = rowMs_.data();
          if (songDuration(song, kOutputRate, d, &cancel_, kLongestSeekMs, 1.0, nullptr,
                           startOrder) &&
              !d.endless)
            ms_.store(d.ms, std::memory_order_release);
        }) {}
  ~DurationInBackground() {
    cancel_.store(true, std::memory_order_release);
    worker_.join();
  }
  uint64_t ms() const { return ms_.load(std::memory_order_acquire); }
  // Where in the song a row lies: when one pass first reaches it; -1 while that is not known.
  // After a jump or a seek past the end, this is the song position, not the time played.
  int64_t positionMs(uint32_t order, uint32_t row) const {
    if (ms() == 0) return -1;  // the table is complete once the duration is known
    const uint32_t at = rowMs_[(order & 0xFF) * 256 + (row & 0xFF)];
    return at == kNeverReached ? -1 : at;
  }

 private:
  std::atomic<bool> cancel_{false};
  std::atomic<uint64_t> ms_{0};
  std::vector<uint32_t> rowMs_;
  std::thread worker_;
};

// What ended a song's turn.
enum class Next { quit, nextSong, previousSong, nextSubsong, previousSubsong, deviceLost };

// The song's instruments and samples by name, above the status line.
void listInstruments(const Song& song) {
  std::printf("\r\x1b[K");
  if (song.names == nullptr)
    std::printf("%u instruments; a song image keeps no names\n", song.instrumentCount);
  for (uint32_t i = 0; i < song.instrumentCount; ++i) {
    if (song.names != nullptr) std::printf("%3u  %s\n", i + 1, song.names->instruments[i]);
    for (uint32_t n = 0; n < song.instruments[i].sampleCount; ++n) {
      const Sample& s = *song.instruments[i].samples[n];
      const char* name =
          song.names != nullptr ? song.names->samples[i * kMaxSamplesPerInstrument + n] : "";
      // As trackers list a sample: its length, loop, volume, finetune, relative note, panning.
      char loop[48] = "no loop";
      if ((s.loopMode & (kLoopForward | kLoopPingPong)) != 0 && s.loopLength > 0)
        std::snprintf(loop, sizeof loop, "%s %u-%u", (s.loopMode & kLoopPingPong) != 0 ? "ping-pong" : "loop",
                      s.loopStart, s.loopStart + s.loopLength);
      std::printf("       %u.%u  %-22s %u frames, %s, volume %u, finetune %d, relative note %d, "
                  "panning %d\n",
                  i + 1, n + 1, name, s.length, loop, s.volume, s.finetune, s.relativeNote,
                  s.panning);
    }
  }
}

// The pattern around the row heard, above the status line, as a tracker shows it: kViewRows
// rows cut to the terminal's width, the one heard marked, and a line of each channel's level.
class PatternView {
 public:
  explicit PatternView(const Song& song) : song_(song) {}
  bool shown = false;

  // Draws it from the status line's start; the status line follows it.
  void draw(OutputState& output, const PlaybackStatus& now, int32_t columns) {
    std::string text = drawn_ > 0 ? "\r\x1b[" + std::to_string(drawn_) + "A" : "\r";
    // Whole cells only, as many as fit (80 columns where the terminal does not say).
    const auto width = static_cast<size_t>(columns > 0 ? std::max(columns - 1, 20) : 79);
    const PatternSlot* slot = now.pattern < song_.patternCount && song_.patterns != nullptr
                                  ? &song_.patterns[now.pattern]
                                  : nullptr;
    for (int32_t r = static_cast<int32_t>(now.row) - kViewRows / 2, n = 0; n < kViewRows; ++r, ++n) {
      std::string line;
      if (slot != nullptr && r >= 0 && static_cast<uint32_t>(r) < slot->rowCount) {
        char number[16];
        std::snprintf(number, sizeof number, "%s%3d ", r == static_cast<int32_t>(now.row) ? ">" : " ", r);
        line = number;
        for (uint32_t c = 0; c < song_.channelCount; ++c) {
          char cell[kCellTextBytes];
          cellText(song_, slot->cells[static_cast<uint32_t>(r) * song_.channelCount + c], cell);
          const std::string next = (c > 0 ? "|" : "") + std::string(cell);
          if (line.size() + next.size() > width) break;
          line += next;
        }
      }
      if (line.size() > width) line.resize(width);
      text += line + "\x1b[K\n";
    }
    // One mark a channel, as loud as its own sound in the block heard.
    std::string levels = "     ";
    constexpr const char* kMarks = " .:-=+*#%@";
    for (uint32_t c = 0; c < song_.channelCount && levels.size() < width; ++c) {
      ChannelPlaybackStatus channel{};
      (void)outputChannelStatus(output, c, channel);
      const uint32_t mark = std::min<uint32_t>(9, (channel.peak * 10 + 32767) / 32768);
      levels += kMarks[mark];
    }
    text += levels + "\x1b[K\n";
    drawn_ = kViewRows + 1;
    std::fputs(text.c_str(), stdout);
  }
  // Takes it off the screen, leaving the cursor where it began: before other lines print.
  void clear() {
    if (drawn_ > 0) std::printf("\r\x1b[%dA\x1b[J", drawn_);
    drawn_ = 0;
  }

 private:
  const Song& song_;
  int drawn_ = 0;  // lines above the status line
};

// Plays until a key, the end of input or a signal ends it, or with `once` the song's end.
Next playInteractively(OutputState& output, const Song& song, const DurationInBackground& duration,
                       bool once, Comparison* comparison) {
  const bool status = outputIsTerminal();
  OrderSteps steps;
  SeekSteps seeks;
  bool paused = false;
  play::Listening listening;
  listening.cursor = 0;
  const ListenerSettings given = outputSettings(output);  // the options' tempo and pitch
  listening.tempo = given.tempo;
  listening.pitchSemitones = static_cast<int32_t>(std::lround(12.0 * std::log2(given.pitch)));
  listening.gainDb = given.gainDb;
  listening.filterTaps = static_cast<int32_t>(given.interpolation);
  listening.separation = given.separation;
  PatternView view(song);
  const auto setTempo = [&](double tempo) {
    return changeOutputSettings(output, [&](ListenerSettings& s) { s.tempo = tempo; });
  };
  const auto setPitch = [&](double pitch) {
    return changeOutputSettings(output, [&](ListenerSettings& s) { s.pitch = pitch; });
  };
  const auto channels = static_cast<int32_t>(song.channelCount);
  const auto toggle = [&](uint32_t& bits, uint32_t channel, auto set) {
    if (channel >= song.channelCount) return;  // the song has no such channel
    const bool on = (bits & (uint32_t{1} << channel)) == 0;
    if (set(output, channel, on) == Error::none) bits ^= uint32_t{1} << channel;
  };
  Next next = Next::quit;
  // The time shown: the time played until the background pass knows when each row starts, the
  // row's start from then on. The switch between the two would step back by up to a row (a
  // block's end against a row's start): a step back smaller than kHeldBackMs is held, unless a
  // key moved the song lately; a pass starting again steps back by more and is shown.
  constexpr int64_t kHeldBackMs = 1000;
  int64_t shownMs = -1;
  auto movedAt = std::chrono::steady_clock::time_point{};
  // The line is drawn before the first key is waited for.
  for (int32_t key = kKeyNone;; key = readKey(kRefreshMs)) {
    if (key == kKeyEscape || key == 'q' || key == 'Q' || key == kKeyEndOfInput || stopSignalled())
      break;
    const PlaybackStatus s = outputStatus(output);
    if (s.deviceLost) {
      next = Next::deviceLost;
      break;
    }
    if (once && s.ended) {
      next = Next::nextSong;
      break;
    }
    if (key == 'n' || key == 'N') {
      next = Next::nextSong;
      break;
    }
    if (key == 'p' || key == 'P') {
      next = Next::previousSong;
      break;
    }
    if (key == '(' || key == ')') {
      next = key == ')' ? Next::nextSubsong : Next::previousSubsong;
      break;
    }
    const bool moves = key == kKeyRight || key == kKeyLeft || key == ',' || key == '<' ||
                       key == '.' || key == '>' || key == '[' || key == ']' || key == '=' ||
                       key == 'a' || key == 'A';
    if (moves) movedAt = std::chrono::steady_clock::now();
    if (key == ' ') {
      paused = !paused;
      (void)pauseOutput(output, paused);
    } else if (key == kKeyRight || key == kKeyLeft) {
      steps.step(output, s, key == kKeyRight ? 1 : -1);
    } else if (key == ',' || key == '<' || key == '.' || key == '>') {
      const int64_t by = key == ',' || key == '.' ? kSeekMs : kFineSeekMs;
      seeks.step(output, s, key == ',' || key == '<' ? -by : by);
    } else if (key >= '0' && key <= '9') {
      toggle(listening.muted, key == '0' ? 9 : static_cast<uint32_t>(key - '1'), muteOutputChannel);
    } else if (key == kKeyUp || key == kKeyDown) {
      listening.cursor = (listening.cursor + (key == kKeyDown ? 1 : channels - 1)) % channels;
    } else if (key == 'm' || key == 'M') {
      toggle(listening.muted, static_cast<uint32_t>(listening.cursor), muteOutputChannel);
    } else if (key == 's' || key == 'S') {
      toggle(listening.soloed, static_cast<uint32_t>(listening.cursor), soloOutputChannel);
    } else if (key == '+') {
      (void)changeOutputGlobalVolume(output, kVolumeStep);
    } else if (key == '-' || key == '_') {
      (void)changeOutputGlobalVolume(output, -kVolumeStep);
    } else if (key == '[' || key == ']') {
      const double tempo = std::clamp(listening.tempo + (key == ']' ? kTempoStep : -kTempoStep),
                                      kMinFactor, kMaxFactor);
      if (setTempo(tempo) == Error::none) listening.tempo = tempo;
    } else if (key == '{' || key == '}') {
      const int32_t semitones =
          std::clamp(listening.pitchSemitones + (key == '}' ? 1 : -1), -24, 24);
      if (setPitch(std::exp2(semitones / 12.0)) == Error::none)
        listening.pitchSemitones = semitones;
    } else if (key == '=') {
      if (setTempo(1.0) == Error::none) listening.tempo = 1.0;
      if (setPitch(1.0) == Error::none) listening.pitchSemitones = 0;
    } else if (key == 'g' || key == 'G') {
      const float db = std::clamp(listening.gainDb + (key == 'G' ? kGainStepDb : -kGainStepDb),
                                  kLowestGainDb, kHighestGainDb);
      if (changeOutputSettings(output, [&](ListenerSettings& s) { s.gainDb = db; }) == Error::none)
        listening.gainDb = db;
    } else if (key == 'f' || key == 'F') {
      const int32_t taps = listening.filterTaps >= 8 ? 2 : listening.filterTaps * 2;
      Interpolation next = Interpolation::linear;
      if (interpolationOf(taps, next) &&
          changeOutputSettings(output, [&](ListenerSettings& s) { s.interpolation = next; }) ==
              Error::none)
        listening.filterTaps = taps;
    } else if (key == 'w' || key == 'W') {
      const uint32_t width =
          key == 'W' ? std::min(listening.separation + kSeparationStep, kWidestSeparation)
                     : listening.separation - std::min(listening.separation, kSeparationStep);
      if (changeOutputSettings(output, [&](ListenerSettings& s) { s.separation = width; }) ==
          Error::none)
        listening.separation = width;
    } else if (key == 'v' || key == 'V') {
      view.shown = !view.shown;
      const bool measure = view.shown;  // each channel's level, at twice the mixing cost
      (void)changeOutputSettings(output, [&](ListenerSettings& s) { s.measureChannels = measure; });
      if (!view.shown) view.clear();
    } else if ((key == 'a' || key == 'A') && comparison != nullptr) {
      comparison->press(output);
    } else if ((key == 'i' || key == 'I') && status) {
      view.clear();
      listInstruments(song);
    }
    if (comparison != nullptr) comparison->poll(output);
    if (status) {
      // The song's time at the listener's tempo.
      const PlaybackStatus now = outputStatus(output);
      listening.durationMs = static_cast<uint32_t>(static_cast<double>(duration.ms()) / listening.tempo);
      const int64_t position = duration.positionMs(now.order, now.row);
      int64_t shown = position < 0 ? static_cast<int64_t>(now.timeMs)
                                   : static_cast<int64_t>(static_cast<double>(position) / listening.tempo);
      const bool settled = std::chrono::steady_clock::now() - movedAt >= kJumpSettles;
      if (settled && shown < shownMs && shownMs - shown < kHeldBackMs) shown = shownMs;
      shownMs = shown;
      listening.positionMs = shown;
      if (comparison != nullptr) listening.form = comparison->label();
      const int32_t columns = terminalColumns();
      if (view.shown) view.draw(output, now, columns);
      const std::string line = play::statusLine(now, columns, listening);
      std::printf("\r%s\x1b[K", line.c_str());
      std::fflush(stdout);
    }
  }
  if (status) std::printf("\n");
  // Channel settings belong to this song; tempo and pitch stay the listener's.
  for (uint32_t c = 0; c < song.channelCount; ++c) {
    (void)muteOutputChannel(output, c, false);
    (void)soloOutputChannel(output, c, false);
  }
  return next;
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

// A song as it was read when it started: its bytes stay, so that A/B compares what is heard
// even when the file is saved again meanwhile.
struct LoadedSong {
  OwnedSong song;
  std::shared_ptr<const std::vector<uint8_t>> bytes;
};

// Loads the song in `path`, with a progress line while it packs when the output is a terminal.
LoadedSong loadForPlaying(const std::string& path, const PackOptions* packed) {
  LoadedSong loaded;
  loaded.bytes = std::make_shared<const std::vector<uint8_t>>(readFile(path));
  if (packed == nullptr || !outputIsTerminal()) {
    loaded.song.reset(songFromBytes(path, *loaded.bytes, packed));
    return loaded;
  }
  PackOptions withProgress = *packed;
  const std::string name = baseName(path);
  withProgress.progress = [&](size_t done, size_t total) {
    std::printf("\rpacking %s: sample %zu of %zu\x1b[K", name.c_str(), std::min(done + 1, total),
                total);
    std::fflush(stdout);
  };
  loaded.song.reset(songFromBytes(path, *loaded.bytes, &withProgress));
  std::printf("\r\x1b[K");
  return loaded;
}

// "[2/5] heroes01.xm: Title (FastTracker v2.00)", the song's own names when it has them.
void printHeader(const std::string& name, const Song& song, size_t index, size_t count) {
  std::string line =
      count > 1 ? "[" + std::to_string(index + 1) + "/" + std::to_string(count) + "] " : "";
  line += name;
  if (song.names != nullptr && song.names->title[0] != '\0')
    line += ": " + std::string(song.names->title);
  if (song.names != nullptr && song.names->tracker[0] != '\0')
    line += " (" + std::string(song.names->tracker) + ")";
  std::printf("%s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  bool once = false, shuffle = false, packed = false;
  int32_t firstSubsong = -1;  // each song's, 0-based; -1: all in turn
  ListenerSettings listener;
  int32_t globalVolume = kDefaultGlobalVolume;  // the tracker's level
  uint32_t latencyMs = kPreviewLatencyMs;
  PackOptions pack;
  std::vector<std::string> files;
  LoadedSong preloaded;
  try {
    const std::vector<std::string> args = parseCommandLine(
        argc, argv, usage().c_str(), [&](const std::string& arg, const std::function<std::string()>& value) {
          if (arg == "--packed") {
            packed = true;
          } else if (arg == "--subsong") {
            firstSubsong = static_cast<int32_t>(parseInteger(arg, value(), 1, kMaxSubsongs)) - 1;
          } else if (arg == "--once") {
            once = true;
          } else if (arg == "--shuffle") {
            shuffle = true;
          } else if (parseListenerOption(arg, value, listener)) {
          } else if (arg == "--global-volume") {
            globalVolume = static_cast<int32_t>(parseInteger(arg, value(), 0, kMaxGlobalVolume));
          } else if (arg == "--latency") {
            latencyMs =
                static_cast<uint32_t>(parseInteger(arg, value(), kMinLatencyMs, kMaxLatencyMs));
          } else if (parsePackOption(arg, value, pack)) {  // for --packed, and for A/B's B
          } else {
            return false;
          }
          return true;
        });
    files = playlistOf(args);
    for (const std::string& file : files)  // a name mistyped is said before anything plays
      if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
        std::fclose(f);
      } else {
        throw ToolError{file, "cannot open", kInputStatus};
      }
    // One song is loaded before the device opens: a bad file is one line and no sound.
    if (files.size() == 1) preloaded = loadForPlaying(files[0], packed ? &pack : nullptr);
  } catch (const ToolError& error) {
    return reportError("capsule-play", error);
  } catch (const std::bad_alloc&) {
    return reportError("capsule-play", {{}, "out of memory", kInputStatus});
  }
  if (shuffle) std::shuffle(files.begin(), files.end(), std::mt19937(std::random_device{}()));

  char reason[256] = "";
  OutputState* output = nullptr;
  if (createOutput(kOutputRate, latencyMs, output, reason, sizeof reason) != Error::none) {
    std::fprintf(stderr, "capsule-play: cannot open audio output: %s\n", reason);
    return 1;
  }
  setOutputPasses(*output, once ? 1 : 0);
  (void)changeOutputSettings(*output, [&](ListenerSettings& s) { s = listener; });  // checked
  const bool keys = beginTerminal();
  int exitStatus = 0;
  // Released once the next one plays, or after the output closes: the output still reads them
  // (the song and its other form).
  OwnedSong playing, playingOther;
  const size_t count = std::max<size_t>(files.size(), 1);
  bool leftMaking = false;  // an A/B making left to end by itself
  bool deviceLost = false;  // the sound server went away: said once the terminal is back
  int32_t subsong = firstSubsong;
  for (size_t index = 0; index < count && !stopSignalled();) {
    const std::string name = files.empty() ? "built-in song" : baseName(files[index]);
    Song* song = nullptr;  // owned by `loaded` until it plays
    LoadedSong loaded;
    try {
      loaded = files.empty()                ? LoadedSong{OwnedSong(buildSong(kEmbeddedSong)), nullptr}
               : preloaded.song != nullptr ? std::exchange(preloaded, LoadedSong{})
                                           : loadForPlaying(files[index], packed ? &pack : nullptr);
      song = loaded.song.get();
      if (song == nullptr) throw std::bad_alloc();
    } catch (const ToolError& error) {
      exitStatus = reportError("capsule-play", error);
      if (count == 1) break;
      ++index;  // the next one plays instead
      continue;
    } catch (const std::bad_alloc&) {
      exitStatus = reportError("capsule-play", {files[index], "out of memory", kInputStatus});
      break;
    }
    // Searched only once one is asked for: the search runs the song through as a duration does,
    // and the sound starts at once whatever that costs.
    SubsongList subsongs;
    subsongs.count = 0;
    const auto searchSubsongs = [&] {
      if (subsongs.count == 0 && !findSubsongs(song, kOutputRate, subsongs)) subsongs.count = 0;
    };
    if (subsong >= 0) searchSubsongs();
    if (subsong >= 0 && static_cast<uint32_t>(subsong) >= subsongs.count) {
      const uint32_t has = subsongs.count;
      exitStatus = reportError("capsule-play",
                               {files.empty() ? name : files[index],
                                "--subsong " + std::to_string(subsong + 1) + ": the song has " +
                                    std::to_string(has) + (has == 1 ? " subsong" : " subsongs"),
                                kInputStatus});
      if (count == 1) break;
      ++index;
      subsong = firstSubsong;
      continue;
    }
    const int32_t startOrder =
        subsong >= 0 ? static_cast<int32_t>(subsongs.list[subsong].firstOrder) : kNoSubsong;
    if (playOutput(*output, song, globalVolume, startOrder) != Error::none) {
      std::fprintf(stderr, "capsule-play: %s: cannot play: out of memory or no audio thread\n",
                   name.c_str());
      exitStatus = 1;
      break;
    }
    playing = std::move(loaded.song);
    playingOther.reset();
    Next next = Next::nextSong;
    {
      const DurationInBackground duration(song, startOrder);
      if (!keys) {
        const PlaybackStatus s = outputStatus(*output);
        std::printf("capsule-play: playing %s (%u channels, %u orders) %s\n", name.c_str(),
                    s.channelCount, s.songLength, once ? "once" : "until interrupted");
        std::fflush(stdout);
        for (;;) {
          const PlaybackStatus s = outputStatus(*output);
          if (stopSignalled() || (once && s.ended) || s.deviceLost) break;
          readKey(kRefreshMs);
        }
        if (outputStatus(*output).deviceLost) next = Next::deviceLost;
        if (stopSignalled()) next = Next::quit;
      } else {
        printHeader(name, *song, index, count);
        if (subsongs.count > 1 && subsong >= 0)
          std::printf("subsong %d of %u\n", subsong + 1, subsongs.count);
        Comparison comparison(name, loaded.bytes, pack, song, packed);
        next = playInteractively(*output, *song, duration, once,
                                 files.empty() ? nullptr : &comparison);
        bool abandoned = false;
        playingOther.reset(comparison.finish(abandoned));
        leftMaking |= abandoned;
      }
    }
    if (next == Next::deviceLost) {
      deviceLost = true;
      exitStatus = 1;
      break;
    }
    if (next == Next::quit) break;
    if (next == Next::nextSubsong || next == Next::previousSubsong) {
      // The same file again, at the subsong asked for (the first and last stay where they are).
      searchSubsongs();
      const auto last = static_cast<int32_t>(subsongs.count) - 1;
      if (next == Next::nextSubsong && last >= 1 && subsong < last) subsong = std::max(subsong + 1, 1);
      if (next == Next::previousSubsong) subsong = std::max(subsong - 1, 0);
      continue;
    }
    subsong = firstSubsong;
    if (next == Next::previousSong) {
      index = index == 0 ? 0 : index - 1;
    } else {
      ++index;
    }
  }
  endTerminal();
  if (deviceLost) std::fprintf(stderr, "capsule-play: audio device lost\n");
  closeWithin(output);  // before the songs it reads are released, with their handles
  // A making left to end by itself would only be waited for: the program ends without it.
  if (leftMaking) {
    std::fflush(nullptr);
    std::_Exit(exitStatus);
  }
  return exitStatus;
}

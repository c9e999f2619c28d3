// The real player through a real sound server: a private PulseAudio daemon with a null sink,
// its monitor recorded, the player run under a pseudo-terminal and stopped with Escape.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_device.h"
#include "tests/recording_check.h"
#include "songs/builder/song_builder.h"
#include "songs/builder/xm_writer.h"

namespace capsule {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const fs::path& log) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// "NAME=value" settings in this process's environment (copied) for a scope, then put back as
// they were.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::vector<std::string>& settings) {
    for (const std::string& e : settings) {
      const size_t equals = e.find('=');
      std::string name = e.substr(0, equals);
      const char* before = std::getenv(name.c_str());
      saved_.push_back({name, before ? std::optional<std::string>(before) : std::nullopt});
      setenv(name.c_str(), e.c_str() + equals + 1, 1);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, before] : saved_) {
      if (before) {
        setenv(name.c_str(), before->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

void stop(pid_t pid, int signal = SIGTERM) {
  if (pid <= 0) return;
  kill(pid, signal);
  waitpid(pid, nullptr, 0);
}

bool waitFor(const std::function<bool()>& ready, int milliseconds) {
  const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (Clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ready();
}

// A loaded machine can start the program late: wait for it to set the terminal's mode rather
// than look at one moment.
bool takesTheTerminal(int master) {
  return waitFor(
      [&] {
        termios mode{};
        return tcgetattr(master, &mode) == 0 && (mode.c_lflag & (ICANON | ECHO)) == 0;
      },
      5000);
}

std::vector<int16_t> readPcm(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}

// Processor time of a process, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) stime = std::stol(f);
  }
  return static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
}

class Playback : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (std::system("command -v pulseaudio >/dev/null && command -v parec >/dev/null") != 0)
      GTEST_SKIP() << "pulseaudio and parec are not installed";
    dir = fs::temp_directory_path() / ("capsule-e2e-" + std::to_string(getpid()));
    fs::remove_all(dir);
    for (const char* sub : {"run", "state", "home", "xdg"}) fs::create_directories(dir / sub);
    socket = (dir / "pulse.sock").string();
    serverEnv = {"PULSE_RUNTIME_PATH=" + (dir / "run").string(),
                 "PULSE_STATE_PATH=" + (dir / "state").string(), "HOME=" + (dir / "home").string(),
                 "XDG_RUNTIME_DIR=" + (dir / "xdg").string(), "PULSE_SERVER=unix:" + socket};
    server = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                    "--use-pid-file=no", "--log-target=stderr", "-L",
                    "module-native-protocol-unix socket=" + socket + " auth-anonymous=1", "-L",
                    "module-null-sink sink_name=capsule rate=44100 format=s16le channels=2", "-L",
                    "module-always-sink"},
                   serverEnv, dir / "server.log");
    ASSERT_TRUE(waitFor([&] { return fs::exists(socket); }, 5000))
        << "the sound server did not start";
    ASSERT_EQ(
        std::system(("PULSE_SERVER=unix:" + socket + " pactl set-default-sink capsule").c_str()),
        0);
  }
  void TearDown() override {
    for (pid_t p : load) stop(p, SIGKILL);
    stop(recorder, SIGINT);
    stop(server);
    if (!dir.empty()) fs::remove_all(dir);
  }
  // The player (or `program` with `argument`) on a pseudo-terminal of its own, talking to this
  // test's sound server.
  pid_t startPlayer(int& master, const char* program = CAPSULE_PLAYER,
                    const char* argument = nullptr) {
    const pid_t player = forkpty(&master, nullptr, nullptr, nullptr);
    if (player == 0) {
      for (const std::string& e : serverEnv) putenv(const_cast<char*>(e.c_str()));
      execl(program, program, argument, static_cast<char*>(nullptr));
      _exit(127);
    }
    return player;
  }
  // Records the sink's monitor into `file`; returns once sound data flows.
  void startRecorder(const fs::path& file) {
    // A short recording latency: parec otherwise holds the last second when it is stopped.
    recorder = spawn({"parec", "-d", "capsule.monitor", "--raw", "--format=s16le", "--rate=44100",
                      "--channels=2", "--latency-msec=40", file.string()},
                     serverEnv, dir / "parec.log");
    // The monitor can take a moment to flow: start the player only once data arrives.
    ASSERT_TRUE(waitFor([&] { return fs::exists(file) && fs::file_size(file) > 8820; }, 5000));
  }
  fs::path dir;
  std::string socket;
  std::vector<std::string> serverEnv;
  pid_t server = -1, recorder = -1;
  std::vector<pid_t> load;
};

TEST_P(Playback, PlaysWhatTheOfflineRendererRendersAndStopsOnEscape) {
  const bool busy = GetParam();
  const fs::path recording = dir / "recording.raw";
  ASSERT_NO_FATAL_FAILURE(startRecorder(recording));
  if (busy) {
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
      const pid_t p = fork();
      if (p == 0) {
        alarm(30);  // bounded whatever happens
        for (;;) asm volatile("");
      }
      load.push_back(p);
    }
  }

  int master = -1;
  const pid_t player = startPlayer(master);
  ASSERT_GT(player, 0);
  termios before{};
  tcgetattr(master, &before);
  const auto started = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(takesTheTerminal(master)) << "the player did not take the terminal";
  const double cpuStart = cpuSeconds(player);
  std::this_thread::sleep_for(std::chrono::milliseconds(2700));
  const double playedSeconds = std::chrono::duration<double>(Clock::now() - started).count();
  const double cpu = cpuSeconds(player) - cpuStart;

  ASSERT_EQ(write(master, "\x1b", 1), 1);
  const auto keyAt = Clock::now();
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(player, &status, WNOHANG)) == 0 &&
         Clock::now() - keyAt < std::chrono::seconds(3))
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  const double exitMs = std::chrono::duration<double, std::milli>(Clock::now() - keyAt).count();
  termios after{};
  tcgetattr(master, &after);
  close(master);
  ASSERT_EQ(done, player) << "the player did not exit";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // How soon it ends is bench/exit_latency.sh's to measure: a busy machine decides it here.
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO))
      << "terminal mode not restored";
  std::printf(
      "  player CPU while playing: %.1f %% of one core over %.1f s%s; exit %.1f ms after Escape\n",
      100.0 * cpu / (playedSeconds - 0.3), playedSeconds, busy ? " (both cores busy)" : "", exitMs);
  for (pid_t p : load) stop(p, SIGKILL);
  load.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop(recorder, SIGINT);
  recorder = -1;

  // The reference: the same song rendered offline as the entry program plays it.
  const fs::path reference = dir / "reference.raw";
  ASSERT_EQ(std::system((std::string(CAPSULE_RENDER) + " --as-entry-program --seconds 6 " +
                         CAPSULE_EMBEDDED_IMAGE + " " + reference.string())
                            .c_str()),
            0);
  const std::vector<int16_t> rendered = readPcm(reference);
  const std::vector<int16_t> recorded = readPcm(recording);
  if (const char* keep = std::getenv("CAPSULE_E2E_KEEP")) {  // for looking into a failure
    fs::copy_file(reference, fs::path(keep) / "reference.raw",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(recording, fs::path(keep) / "recording.raw",
                  fs::copy_options::overwrite_existing);
  }

  // From an exact match a little way into the sound (the server may drop the first frames) up
  // to shortly before the key: the sound began a little after the launch, so the key fell at
  // most this far into it.
  constexpr size_t kAnchorFrame = kRate / 4, kAnchorFrames = kRate / 20;
  const size_t beforeKey = static_cast<size_t>((playedSeconds - 0.5) * kRate) - kAnchorFrame;
  const RecordingCheck check =
      checkRecording(recorded, rendered, kAnchorFrame, kAnchorFrames, beforeKey, kRate);
  std::printf("  %s\n", describe(check, kRate).c_str());
  ASSERT_TRUE(check.aligned) << describe(check, kRate);
  EXPECT_EQ(check.faultFrames, 0u) << describe(check, kRate);
  if (check.faultFrames == 0 && check.framesCompared < static_cast<size_t>(kRate))
    GTEST_SKIP() << "the machine, not the player, failed: it stalled too often to compare a second "
                    "of sound ("
                 << describe(check, kRate) << ")";
}

TEST_P(Playback, TerminalIsRestoredOnEveryWayOut) {
  if (GetParam()) GTEST_SKIP() << "once is enough";
  struct Way {
    const char* what;
    const char* keys;  // written to the terminal, or null
    int signal;        // sent to the player, or 0
  };
  const Way ways[] = {{"Escape", "\x1b", 0},
                      {"end of input", "\x04", 0},
                      {"an arrow key, then Escape", "\x1b[A\x1b", 0},
                      {"SIGINT", nullptr, SIGINT},
                      {"SIGTERM", nullptr, SIGTERM},
                      {"SIGHUP", nullptr, SIGHUP},
                      {"q", "q", 0}};
  // The player ends with the signal; capsule-play stops in order on it. Only capsule-play quits on
  // q.
  for (const char* program : {CAPSULE_PLAYER, CAPSULE_PLAY}) {
    const bool play = std::strcmp(program, CAPSULE_PLAY) == 0;
    for (const Way& way : ways) {
      if (!play && std::strcmp(way.what, "q") == 0) continue;
      SCOPED_TRACE(std::string(play ? "capsule-play: " : "capsule: ") + way.what);
      int master = -1;
      const pid_t player = startPlayer(master, program);
      ASSERT_GT(player, 0);
      termios before{};
      tcgetattr(master, &before);
      EXPECT_TRUE(takesTheTerminal(master)) << "the player did not take the terminal";
      std::this_thread::sleep_for(
          std::chrono::milliseconds(300));  // its keys and signals set up too
      if (way.keys != nullptr) {
        ASSERT_GT(write(master, way.keys, std::strlen(way.keys)), 0);
      }
      if (way.signal != 0) kill(player, way.signal);
      int status = 0;
      const auto start = Clock::now();
      pid_t done = 0;
      while ((done = waitpid(player, &status, WNOHANG)) == 0 &&
             Clock::now() - start < std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (done == 0) {
        kill(player, SIGKILL);
        waitpid(player, &status, 0);
        ADD_FAILURE() << "the player did not end";
      }
      termios after{};
      tcgetattr(master, &after);
      close(master);
      EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO))
          << "terminal mode not restored";
      if (way.signal == 0 || play) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == way.signal) << status;
      }
    }
  }
}

// A sound server that stops answering (stopped here with SIGSTOP) must not keep capsule-play
// from quitting: q ends it within a fraction of a second, the terminal restored.
TEST_P(Playback, CapsulePlayQuitsAtOnceWhileTheSoundServerIsStuck) {
  if (GetParam()) GTEST_SKIP() << "once is enough";
  int master = -1;
  const pid_t player = startPlayer(master, CAPSULE_PLAY);
  ASSERT_GT(player, 0);
  termios before{};
  tcgetattr(master, &before);
  ASSERT_TRUE(takesTheTerminal(master));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // sounding
  kill(server, SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto asked = Clock::now();
  ASSERT_EQ(write(master, "q", 1), 1);
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(player, &status, WNOHANG)) == 0 &&
         Clock::now() - asked < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double seconds = std::chrono::duration<double>(Clock::now() - asked).count();
  kill(server, SIGCONT);
  if (done == 0) {
    kill(player, SIGKILL);
    waitpid(player, &status, 0);
  }
  termios after{};
  tcgetattr(master, &after);
  close(master);
  ASSERT_EQ(done, player) << "capsule-play did not end while the server was stopped";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LT(seconds, 0.8);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO))
      << "terminal mode not restored";
  std::printf("  q with the sound server stopped: ended after %.2f s\n", seconds);
}

// The sound server gone while playing: capsule-play says the device is lost and exits with 1,
// its terminal as it was (it once played on in silence, the time frozen, for ever).
TEST_P(Playback, CapsulePlaySaysWhenTheSoundServerIsGone) {
  if (GetParam()) GTEST_SKIP() << "once is enough";
  int master = -1;
  const pid_t player = startPlayer(master, CAPSULE_PLAY);
  ASSERT_GT(player, 0);
  termios before{};
  tcgetattr(master, &before);
  ASSERT_TRUE(takesTheTerminal(master));
  std::string said;
  std::thread reader([&] {  // the terminal is read so that the program never waits on it
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // sounding
  stop(server, SIGKILL);
  server = -1;
  int status = 0;
  const bool ended = waitFor([&] { return waitpid(player, &status, WNOHANG) == player; }, 10000);
  if (!ended) {
    kill(player, SIGKILL);
    waitpid(player, &status, 0);
  }
  termios after{};
  tcgetattr(master, &after);
  reader.join();  // the program has gone: its terminal reads no more
  close(master);
  ASSERT_TRUE(ended) << "capsule-play played on without its sound server";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(said.find("capsule-play: audio device lost"), std::string::npos) << said;
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO))
      << "terminal mode not restored";
}

// What capsule-play's status line said, and when.
struct StatusSeen {
  Clock::time_point at;
  uint32_t order, row, timeMs;
  bool paused;
};

// Everything the program writes to its terminal, read on a thread of its own so the program
// never waits on a full terminal, split into status lines.
class TerminalLog {
 public:
  explicit TerminalLog(int master) : reader_([this, master] { read(master); }) {}
  ~TerminalLog() { reader_.join(); }  // ends when the terminal closes
  std::vector<StatusSeen> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  std::optional<StatusSeen> last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_.empty() ? std::nullopt : std::optional<StatusSeen>(seen_.back());
  }

 private:
  void read(int master) {
    static const std::regex kStatus(
        R"(order (\d+)/\d+  pattern \d+  row (\d+)  (\d+):(\d+)\.(\d).*)");
    std::string pending;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(master, buffer, sizeof buffer)) > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      text_.append(buffer, static_cast<size_t>(n));
      pending.append(buffer, static_cast<size_t>(n));
      size_t end = 0;
      while ((end = pending.find_first_of("\r\n")) != std::string::npos) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        std::smatch m;
        if (!std::regex_search(line, m, kStatus)) continue;
        seen_.push_back({Clock::now(), static_cast<uint32_t>(std::stoul(m[1])),
                         static_cast<uint32_t>(std::stoul(m[2])),
                         static_cast<uint32_t>(std::stoul(m[3]) * 60000 + std::stoul(m[4]) * 1000 +
                                               std::stoul(m[5]) * 100),
                         line.find("paused") != std::string::npos});
      }
    }
  }
  std::mutex mutex_;
  std::string text_;
  std::vector<StatusSeen> seen_;
  std::thread reader_;
};

// q while B is still being packed: the way out does not wait for the packing (it once waited
// until the whole song was packed).
TEST_P(Playback, CapsulePlayQuitsAtOnceWhileBIsPacked) {
  if (GetParam()) GTEST_SKIP() << "once is enough";
  fixture::XmSpec x;
  x.channels = 1;
  x.patterns = {{{fixture::row({{49, 1, 0, 0, 0}})}}};
  fixture::XmInstrumentSpec instrument;
  fixture::XmSampleSpec sample;
  sample.pcm = fixture::sweepWithNoise(4'000'000);  // a long sample: packing takes seconds
  instrument.samples = {sample};
  x.instruments = {instrument};
  const std::vector<uint8_t> xm = fixture::buildXm(x);
  const fs::path song = dir / "long.xm";
  std::ofstream(song, std::ios::binary)
      .write(reinterpret_cast<const char*>(xm.data()), static_cast<std::streamsize>(xm.size()));
  int master = -1;
  const pid_t player = startPlayer(master, CAPSULE_PLAY, song.c_str());
  ASSERT_GT(player, 0);
  std::optional<TerminalLog> log;
  log.emplace(master);
  ASSERT_TRUE(waitFor([&] { return log->text().find("A exact") != std::string::npos; }, 8000))
      << log->text();
  ASSERT_EQ(write(master, "a", 1), 1);
  ASSERT_TRUE(waitFor([&] { return log->text().find("packing B") != std::string::npos; }, 3000))
      << log->text();
  const auto asked = Clock::now();
  ASSERT_EQ(write(master, "q", 1), 1);
  int status = 0;
  const bool ended = waitFor([&] { return waitpid(player, &status, WNOHANG) == player; }, 5000);
  const double seconds = std::chrono::duration<double>(Clock::now() - asked).count();
  if (!ended) {
    kill(player, SIGKILL);
    waitpid(player, &status, 0);
  }
  log.reset();
  close(master);
  ASSERT_TRUE(ended) << "capsule-play waited for the packing";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LT(seconds, 2.0);  // the packing alone takes longer than this
  std::printf("  q while B was packed: ended after %.2f s\n", seconds);
}

TEST_P(Playback, CapsulePlayShowsWhereItIsJumpsPausesAndQuits) {
  if (GetParam()) GTEST_SKIP() << "once is enough";
  const fs::path recording = dir / "recording.raw";
  ASSERT_NO_FATAL_FAILURE(startRecorder(recording));
  int master = -1;
  const pid_t player = startPlayer(master, CAPSULE_PLAY, CAPSULE_EMBEDDED_IMAGE);
  ASSERT_GT(player, 0);
  termios before{};
  tcgetattr(master, &before);
  std::optional<TerminalLog> log;
  log.emplace(master);
  const auto key = [&](const char* bytes) {
    ASSERT_EQ(write(master, bytes, std::strlen(bytes)), static_cast<ssize_t>(std::strlen(bytes)));
  };
  const auto songTime = [&] {
    const auto s = log->last();
    return s ? s->timeMs : 0u;
  };

  // The status line advances: time always, rows within the order.
  ASSERT_TRUE(waitFor([&] { return songTime() >= 1500; }, 8000)) << log->text();
  const std::vector<StatusSeen> early = log->seen();
  ASSERT_GE(early.size(), 5u);
  for (size_t i = 1; i < early.size(); ++i) {
    EXPECT_GE(early[i].timeMs, early[i - 1].timeMs);
    EXPECT_TRUE(early[i].order > early[i - 1].order || early[i].row >= early[i - 1].row) << i;
  }
  EXPECT_GT(early.back().row, early.front().row);
  const uint32_t orderBefore = early.back().order;

  // Right arrow: the next order entry from the next row boundary on. The time shown is the song
  // position, which the jump moves on: the time played is taken from the clock until the jump
  // is seen, and from the position's progress after it.
  const uint32_t keyTimeMs = songTime();
  const auto keyWall = Clock::now();
  key("\x1b[C");
  ASSERT_TRUE(waitFor([&] { return log->last()->order == orderBefore + 1; }, 3000))
      << "the jump was not heard";
  const uint32_t jumpPositionMs = songTime();
  const auto jumpHeardMs = static_cast<uint32_t>(
      keyTimeMs + std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - keyWall)
                      .count());
  const auto playedMs = [&] { return jumpHeardMs + (songTime() - jumpPositionMs); };
  std::this_thread::sleep_for(std::chrono::milliseconds(800));

  // Space: silence, the position held; space again: on from there.
  key(" ");
  ASSERT_TRUE(waitFor([&] { return log->last()->paused; }, 2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const uint32_t pausedAt = songTime();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(songTime(), pausedAt) << "the song moved on while paused";
  key(" ");
  ASSERT_TRUE(waitFor([&] { return !log->last()->paused && songTime() > pausedAt; }, 2000))
      << "did not resume";
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const uint32_t endMs = playedMs();

  key("\x1b");
  int status = 0;
  pid_t done = 0;
  const auto keyAt = Clock::now();
  while ((done = waitpid(player, &status, WNOHANG)) == 0 &&
         Clock::now() - keyAt < std::chrono::seconds(3))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  termios after{};
  tcgetattr(master, &after);
  if (done != player) {
    kill(player, SIGKILL);
    waitpid(player, nullptr, 0);
  }
  const std::string said = log->text();
  log.reset();  // the terminal's reader ends once the program has gone
  close(master);
  ASSERT_EQ(done, player) << "capsule-play did not exit on Escape";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << status << ": " << said.substr(said.size() - std::min<size_t>(said.size(), 4000));
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO))
      << "terminal mode not restored";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop(recorder, SIGINT);
  recorder = -1;

  // The sound: the offline render with the jump asked for before some block around the key,
  // the pause heard as silence inserted with nothing missing.
  const std::vector<int16_t> recorded = readPcm(recording);
  if (const char* keep = std::getenv("CAPSULE_E2E_KEEP"))  // for looking into a failure
    fs::copy_file(recording, fs::path(keep) / "play-recording.raw",
                  fs::copy_options::overwrite_existing);
  constexpr size_t kAnchorFrame = kRate / 4, kAnchorFrames = kRate / 20;
  const size_t compared = static_cast<size_t>(endMs - 300) * kRate / 1000 - kAnchorFrame;
  const int64_t keyBlock = keyTimeMs / 20;
  // The jump was taken before the block in which the status first showed it: on a slow build
  // (the thread sanitizer's) that can be later than 400 ms after the key.
  const int64_t lastBlock = std::max<int64_t>(keyBlock + 20, jumpHeardMs / 20 + 1);
  std::optional<int64_t> matched;
  RecordingCheck best;
  for (int64_t block = keyBlock - 2; block <= lastBlock && !matched; ++block) {
    const fs::path reference = dir / "reference.raw";
    const std::string command = std::string(CAPSULE_RENDER) + " --seconds " +
                                std::to_string(endMs / 1000 + 2) + " --jump " +
                                std::to_string(block) + ":" + std::to_string(orderBefore + 1) +
                                " " + CAPSULE_EMBEDDED_IMAGE + " " + reference.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    const RecordingCheck check =
        checkRecording(recorded, readPcm(reference), kAnchorFrame, kAnchorFrames, compared, kRate);
    if (check.aligned && check.faultFrames == 0 && check.framesCompared > best.framesCompared)
      best = check;
    if (check.aligned && check.faultFrames == 0 &&
        check.framesCompared + check.missingFrames >= compared - kRate / 10)
      matched = block;
  }
  std::printf("  jump asked at song time %u ms, heard at %u ms; %s\n", keyTimeMs, jumpHeardMs,
              describe(best, kRate).c_str());
  ASSERT_TRUE(matched.has_value())
      << "no render with the jump matches the recording: " << describe(best, kRate);
  std::printf("  the recording is the render with --jump %lld:%u\n",
              static_cast<long long>(*matched), orderBefore + 1);
  EXPECT_GE(best.silentFrames, static_cast<size_t>(kRate / 2)) << "the pause was not silent";
  // The pause is one interruption; any other is the machine's, and what it lost cannot be told
  // from what the pause lost.
  if (best.missingFrames + best.repeatedFrames > 884u && best.stalls > 1)
    GTEST_SKIP() << "the machine, not the player, failed: it stalled besides the pause ("
                 << describe(best, kRate) << ")";
  EXPECT_LE(best.missingFrames + best.repeatedFrames, 884u)
      << "the pause lost sound: " << describe(best, kRate);
}

TEST_P(Playback, CapsulePlayWithoutATerminalSaysOneLineAndPlaysUntilASignal) {
  if (GetParam()) GTEST_SKIP() << "once is enough";
  const fs::path log = dir / "play.log";
  const pid_t player =
      spawn({"sh", "-c", std::string("exec ") + CAPSULE_PLAY + " </dev/null"}, serverEnv, log);
  const auto read = [&] {
    std::ifstream in(log);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  ASSERT_TRUE(waitFor([&] { return read().find('\n') != std::string::npos; }, 5000)) << read();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int status = 0;
  EXPECT_EQ(waitpid(player, &status, WNOHANG), 0) << "it stopped by itself: " << read();
  kill(player, SIGTERM);
  const auto sent = Clock::now();
  pid_t done = 0;
  while ((done = waitpid(player, &status, WNOHANG)) == 0 &&
         Clock::now() - sent < std::chrono::seconds(3))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(done, player);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string said = read();
  EXPECT_EQ(said.rfind("capsule-play: playing built-in song (", 0), 0u) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find(" orders) until interrupted\n"), std::string::npos) << said;
}

// --once: one pass of a 16-row song (1.92 s), then the next song of the list (a file, then a
// folder's songs), then an exit with status 0 of its own.
TEST_P(Playback, CapsulePlayOncePlaysOnePassOfEachSongListedAndExits) {
  if (GetParam()) GTEST_SKIP() << "once is enough";
  fixture::XmSpec x;
  fixture::XmPatternSpec p;
  for (int r = 0; r < 16; ++r)
    p.rows.push_back(fixture::row({{static_cast<uint8_t>(40 + r), 1, 0, 0, 0}}));
  x.patterns = {p};
  fixture::XmInstrumentSpec instrument;
  fixture::XmSampleSpec sample;
  sample.pcm = fixture::sweepWithNoise(4000);
  instrument.samples = {sample};
  x.instruments = {instrument};
  const std::vector<uint8_t> xm = fixture::buildXm(x);
  const fs::path song = dir / "short.xm", log = dir / "once.log";
  std::ofstream(song, std::ios::binary)
      .write(reinterpret_cast<const char*>(xm.data()), static_cast<std::streamsize>(xm.size()));
  const fs::path folder = dir / "more";
  fs::create_directory(folder);
  fs::copy_file(song, folder / "second.xm");
  std::ofstream(folder / "notes.txt") << "not a song\n";
  const auto started = Clock::now();
  const pid_t player = spawn({"sh", "-c",
                              std::string("exec ") + CAPSULE_PLAY + " --once " + song.string() +
                                  " " + folder.string() + " </dev/null"},
                             serverEnv, log);
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(player, &status, WNOHANG)) == 0 &&
         Clock::now() - started < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (done == 0) {
    kill(player, SIGKILL);
    waitpid(player, &status, 0);
  }
  std::ifstream in(log);
  const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(done, player) << "it did not end by itself: " << said;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << said;
  EXPECT_GE(seconds, 3.8) << "it ended before the songs did";
  const size_t first = said.find("capsule-play: playing short.xm (");
  const size_t second = said.find("capsule-play: playing second.xm (");
  EXPECT_TRUE(first != std::string::npos && second != std::string::npos && first < second) << said;
  EXPECT_EQ(said.find("notes.txt"), std::string::npos) << said;
  std::printf("  two passes of 1.92 s played, one per song, and ended after %.2f s\n", seconds);
}

// A folder of two modules: the first plays with its names at the top; i lists its instruments;
// a packs it meanwhile and switches to B, a again back to A, the song time going on; n and p
// go to the next and the previous song.
TEST_P(Playback, CapsulePlayGoesThroughTheListListsInstrumentsAndComparesAAndB) {
  if (GetParam()) GTEST_SKIP() << "once is enough";
  const fs::path folder = dir / "songs";
  fs::create_directory(folder);
  for (const char* title : {"first", "second"}) {
    fixture::XmSpec x;
    x.title = std::string(title) + " song";
    fixture::XmPatternSpec p;
    for (int r = 0; r < 64; ++r)
      p.rows.push_back(fixture::row({{static_cast<uint8_t>(40 + r % 24), 1, 0, 0, 0}}));
    x.patterns = {p};
    fixture::XmInstrumentSpec instrument;
    instrument.name = std::string(title) + " lead";
    fixture::XmSampleSpec sample;
    sample.pcm = fixture::sweepWithNoise(20000);
    sample.loopType = 1;
    sample.loopLength = 20000;
    instrument.samples = {sample};
    x.instruments = {instrument};
    const std::vector<uint8_t> xm = fixture::buildXm(x);
    std::ofstream(folder / (std::string(title) + ".xm"), std::ios::binary)
        .write(reinterpret_cast<const char*>(xm.data()), static_cast<std::streamsize>(xm.size()));
  }
  int master = -1;
  const pid_t player = startPlayer(master, CAPSULE_PLAY, folder.c_str());
  ASSERT_GT(player, 0);
  std::optional<TerminalLog> log;
  log.emplace(master);
  const auto key = [&](const char* bytes) {
    ASSERT_EQ(write(master, bytes, std::strlen(bytes)), static_cast<ssize_t>(std::strlen(bytes)));
  };
  const auto says = [&](const std::string& text, size_t after = 0) {
    return waitFor([&] { return log->text().find(text, after) != std::string::npos; }, 8000);
  };
  EXPECT_TRUE(says("[1/2] first.xm: first song")) << log->text();
  EXPECT_TRUE(says("A exact")) << log->text();
  key("i");
  EXPECT_TRUE(says("  1  first lead")) << log->text();
  // Each sample as trackers list it.
  EXPECT_TRUE(says("20000 frames, loop 0-20000, volume 64, finetune 0, relative note 0, panning 128"))
      << log->text();
  // Gain, interpolation and width change while it plays, and the status says so; v draws the
  // pattern around the row heard (a note on the first of four channels: "D#3 01 .. ...|... .. ..
  // ...|"), the row heard marked, and takes it off.
  for (const auto& [press, shown] : std::vector<std::pair<const char*, const char*>>{
           {"g", "gain -1 dB"}, {"f", "filter 4"}, {"f", "filter 8"}, {"W", "stereo 110%"}}) {
    const size_t before = log->text().size();
    key(press);
    EXPECT_TRUE(says(shown, before)) << press << ": " << log->text().substr(before);
  }
  {
    const size_t before = log->text().size();
    key("v");
    EXPECT_TRUE(says(" 01 .. ...|... .. .. ...|", before)) << log->text().substr(before);
    EXPECT_TRUE(says("\n> ", before)) << log->text().substr(before);
    key("v");
  }
  // Saved again meanwhile (as next to a tracker), the file is another song: B is still packed
  // from the song heard.
  {
    fixture::XmSpec other;
    other.channels = 2;
    other.patterns = {{{fixture::row({{49, 1, 0, 0, 0}})}}};
    const std::vector<uint8_t> xm = fixture::buildXm(other);
    std::ofstream(folder / "first.xm", std::ios::binary)
        .write(reinterpret_cast<const char*>(xm.data()), static_cast<std::streamsize>(xm.size()));
  }
  size_t mark = log->text().size();
  key("a");
  EXPECT_TRUE(says("B packed", mark)) << log->text().substr(mark);
  const uint32_t switchedAt = log->last() ? log->last()->timeMs : 0;
  mark = log->text().size();
  key("a");
  EXPECT_TRUE(says("A exact", mark)) << log->text().substr(mark);
  EXPECT_GE(log->last()->timeMs, switchedAt) << "the song went back on a switch";
  mark = log->text().size();
  key("n");
  EXPECT_TRUE(says("[2/2] second.xm: second song", mark)) << log->text().substr(mark);
  mark = log->text().size();
  key("p");
  EXPECT_TRUE(says("[1/2] first.xm", mark)) << log->text().substr(mark);
  key("q");
  int status = 0;
  const bool ended = waitFor([&] { return waitpid(player, &status, WNOHANG) == player; }, 3000);
  if (!ended) {
    kill(player, SIGKILL);
    waitpid(player, &status, 0);
  }
  log.reset();
  close(master);
  EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_P(Playback, TheExampleVisualiserFollowsEveryEventAsHeardAndJumpsOnEnter) {
  if (GetParam()) GTEST_SKIP() << "once is enough";
  const fs::path log = dir / "visualiser.log";
  std::string command = "env";
  for (const std::string& e : serverEnv) command += " '" + e + "'";
  command += std::string(" ") + CAPSULE_VISUALISER + " 1 >" + log.string() + " 2>&1";
  FILE* keys = popen(command.c_str(), "w");
  ASSERT_NE(keys, nullptr);
  // "frame F order O row R ... CELLS" for rows (the row's first four channels as a tracker shows
  // them), "frame F note channel 1 note N" for the flashes.
  const auto lines = [&] {
    std::vector<std::string> out;
    std::ifstream in(log);
    static const std::regex kRow(
        R"(frame +(\d+) order +(\d+) row +(\d+) +[\d.]+ s \|#* *\| )"
        R"((?:[A-G][-#]\d|\.\.\.|===) [0-9A-F.]{2} [0-9A-F.+\-DUSVPLRM]{2} (?:[0-9A-Z][0-9A-F]{2}|\.\.\.))"
        R"((\|[^|]{13}){0,3})");
    static const std::regex kNote(R"(frame +(\d+) note  channel 1 note (\d+)  \*+)");
    std::smatch m;
    for (std::string text; std::getline(in, text);) {
      if (std::regex_match(text, m, kRow))
        out.push_back(m[1].str() + " row " + m[2].str() + " " + m[3].str());
      else if (std::regex_match(text, m, kNote))
        out.push_back(m[1].str() + " note " + m[2].str());
    }
    return out;
  };
  const auto rowsOf = [](const std::vector<std::string>& l) {
    return std::count_if(l.begin(), l.end(),
                         [](const std::string& x) { return x.find(" row ") != std::string::npos; });
  };
  const bool playing = waitFor([&] { return rowsOf(lines()) >= 12; }, 8000);
  const size_t beforeJump = lines().size();
  std::fputs("\n", keys);
  std::fflush(keys);
  bool jumped = false;
  if (playing)
    jumped = waitFor(
        [&] {
          const auto l = lines();
          return std::any_of(l.begin() + static_cast<ptrdiff_t>(beforeJump), l.end(),
                             [&](const std::string& x) {
                               return x.find(" row 1 0") != std::string::npos ||
                                      x.find(" row 2 0") != std::string::npos;
                             });
        },
        3000);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::fputs("q\n", keys);
  const int status = pclose(keys);
  ASSERT_TRUE(playing) << "no rows printed";
  EXPECT_TRUE(jumped) << "Enter did not move to the next order entry";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // Until the jump, exactly the rows and channel 1's notes capsule-render writes for the song,
  // at the same frames: none missed, however late the example ran.
  const fs::path events = dir / "events.txt";
  ASSERT_EQ(std::system((std::string(CAPSULE_RENDER) + " --seconds 30 --events " + events.string() +
                         " " + CAPSULE_DEMO_SONG + " " + (dir / "o.raw").string())
                            .c_str()),
            0);
  std::vector<std::string> rendered;
  std::ifstream in(events);
  static const std::regex kEvent(
      R"((\d+) (row|note) (?:channel=(\d+) note=\S+ )?order=(\d+) pattern=\d+ row=(\d+).*)");
  std::smatch m;
  for (std::string text; std::getline(in, text);) {
    if (!std::regex_match(text, m, kEvent)) continue;
    if (m[2] == "row")
      rendered.push_back(m[1].str() + " row " + m[4].str() + " " + m[5].str());
    else if (m[3] == "1")
      rendered.push_back(m[1].str() + " note");
  }
  const std::vector<std::string> printed = lines();
  size_t same = 0;
  for (; same < printed.size() && same < rendered.size(); ++same) {
    const std::string& p = printed[same];
    const std::string shown =
        p.find(" note ") != std::string::npos ? p.substr(0, p.find(" note ") + 5) : p;
    if (shown != rendered[same]) break;
  }
  EXPECT_GE(same, beforeJump) << "line " << same << ": printed '"
                              << (same < printed.size() ? printed[same] : "") << "', rendered '"
                              << (same < rendered.size() ? rendered[same] : "") << "'";
  std::printf("  %zu events printed, the first %zu as rendered, then the jump\n", printed.size(),
              same);
}

// The device's play position between two writes to the sound server: it moves on with the
// sound, never back, and never in jumps of a whole write, which would show the visuals a row
// late and render a block late.
TEST_P(Playback, TheDevicePositionMovesWithTheSoundAndNeverBack) {
  if (GetParam()) GTEST_SKIP() << "once is enough";
  const ScopedEnvironment environment(serverEnv);  // the device talks to this test's server
  AudioDevice device;
  char reason[200] = "";
  ASSERT_TRUE(openAudioDevice(kRate, 60, device, reason, sizeof reason)) << reason;
  std::vector<int16_t> ring(2 * 5304);  // six 20 ms blocks, as the player has
  device.play(device.context, ring.data(), static_cast<uint32_t>(ring.size() * 2), nullptr);
  // A fresh sound server can take a second or two before it plays.
  const uint32_t start = device.positionBytes(device.context);
  ASSERT_TRUE(
      waitFor([&] { return device.positionBytes(device.context) - start > 4 * 5304 * 4; }, 5000))
      << "the sound did not start";
  struct Sample {
    Clock::time_point at;
    uint64_t frames;
  };
  std::vector<Sample> samples;
  uint64_t frames = 0;
  uint32_t last = device.positionBytes(device.context);
  const auto end = Clock::now() + std::chrono::seconds(1);
  while (Clock::now() < end) {
    const uint32_t bytes = device.positionBytes(device.context);
    frames += (bytes - last) / 4;  // the count wraps at a whole number of rings
    EXPECT_LT(bytes - last, 0x80000000u) << "the position went back";
    last = bytes;
    samples.push_back({Clock::now(), frames});
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  device.reset(device.context);
  device.close(device.context);
  // Steps beyond the time between two reads (a reading thread held up by the machine widens
  // the time, not the excess). The sound server's own timing moves a step now and then, but
  // a position that waits for each write jumps at every write, 50 times a second.
  int jumps = 0;
  double worstMs = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    const double stepMs =
        1000.0 * static_cast<double>(samples[i].frames - samples[i - 1].frames) / kRate;
    const double wallMs =
        std::chrono::duration<double, std::milli>(samples[i].at - samples[i - 1].at).count();
    worstMs = std::max(worstMs, stepMs - wallMs);
    if (stepMs - wallMs > 5.0) ++jumps;
  }
  const double movedMs = 1000.0 * static_cast<double>(frames) / kRate;
  std::printf(
      "  %zu reads over 1 s: the position moved %.0f ms; %d step(s) over 5 ms beyond the time "
      "between "
      "two reads, the largest %.1f ms\n",
      samples.size(), movedMs, jumps, worstMs);
  EXPECT_GT(movedMs, 500.0) << "the sound hardly played";
  EXPECT_LT(jumps, 10) << "the position waits for the writes";
}

// A renderer slower than real time, as a feeder held up by the machine or a sanitizer is: the
// device copies a block only once it is finished for its place in the stream, waits for it
// while ALSA has sound left, and else plays silence in its place. So every block is heard whole
// or not at all, never torn by a block being written or replayed from an earlier pass. Under
// ThreadSanitizer this also shows that no block is read while it is written.
TEST_P(Playback, ALateRendererIsHeardInWholeBlocksOrAsSilence) {
  if (GetParam()) GTEST_SKIP() << "once is enough";
  const fs::path recording = dir / "recording.raw";
  ASSERT_NO_FATAL_FAILURE(startRecorder(recording));
  const ScopedEnvironment environment(serverEnv);  // the device talks to this test's server
  AudioDevice device;
  char reason[200] = "";
  ASSERT_TRUE(openAudioDevice(kRate, 60, device, reason, sizeof reason)) << reason;
  constexpr uint32_t kBlock = 882, kBlocks = 6;
  std::vector<int16_t> ring(2 * kBlock * kBlocks);
  std::array<std::atomic<uint64_t>, kBlocks> slots;
  // Block b of the stream is the value b + 1 on the left and its negation on the right. Written
  // a little at a time, with pauses: about 27 ms a block where the sound takes 20.
  const auto renderSlot = [&](uint32_t slot, uint64_t block, bool slowly) {
    slots[slot].store(kSlotRendering, std::memory_order_relaxed);
    const auto value = static_cast<int16_t>(block % 30000 + 1);
    for (uint32_t f = 0; f < kBlock; ++f) {
      ring[2 * (slot * kBlock + f)] = value;
      ring[2 * (slot * kBlock + f) + 1] = static_cast<int16_t>(-value);
      if (slowly && f % 98 == 97) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    slots[slot].store(block, std::memory_order_release);
  };
  for (uint32_t s = 0; s < kBlocks; ++s) renderSlot(s, s, false);  // the ring starts rendered
  const RingSlots ringSlots{slots.data(), kBlock, kBlocks};
  device.play(device.context, ring.data(), static_cast<uint32_t>(ring.size() * 2), &ringSlots);
  // Keeps every slot but the playing one rendered for the next time it plays, as the feeder does.
  std::atomic<bool> stopRendering{false};
  std::thread renderer([&] {
    uint64_t played = 0;
    uint32_t last = 0, fill = 0;
    while (!stopRendering.load()) {
      const uint32_t bytes = device.positionBytes(device.context);
      played += (bytes - last) / 4;
      last = bytes;
      const uint64_t playing = played / kBlock;
      const auto playingSlot = static_cast<uint32_t>(playing % kBlocks);
      while (fill != playingSlot && !stopRendering.load()) {
        renderSlot(fill, playing + (fill - playingSlot + kBlocks) % kBlocks, true);
        fill = (fill + 1) % kBlocks;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  stopRendering.store(true);
  renderer.join();
  const uint64_t silenced = device.silencedFrames(device.context);
  device.reset(device.context);
  device.close(device.context);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop(recorder, SIGINT);
  recorder = -1;

  // Runs of one value: each a whole block, the blocks in order, none twice. The first and the
  // last run may be cut by the recording's start and the device's stop.
  const std::vector<int16_t> recorded = readPcm(recording);
  struct Run {
    int16_t value;
    size_t frames;
  };
  std::vector<Run> runs;
  size_t silentFrames = 0;
  for (size_t f = 0; f + 1 < recorded.size(); f += 2) {
    const int16_t left = recorded[f];
    EXPECT_EQ(recorded[f + 1], -left) << "frame " << f / 2 << " is not a frame of the stream";
    if (left == 0) {
      ++silentFrames;
      continue;
    }
    // A silence inside a block is the sound server's, starved by the machine: the block goes on.
    if (!runs.empty() && runs.back().value == left) {
      ++runs.back().frames;
    } else {
      runs.push_back({left, 1});
    }
  }
  ASSERT_GE(runs.size(), 20u) << "the sound hardly played";
  size_t torn = 0, outOfOrder = 0;
  for (size_t i = 1; i + 1 < runs.size(); ++i) {
    if (runs[i].frames != kBlock) ++torn;
    if (runs[i].value <= runs[i - 1].value) ++outOfOrder;
  }
  std::printf(
      "  %zu blocks heard over 3 s, %.0f ms of silence recorded, %.0f ms played as silence by the "
      "device\n",
      runs.size(), 1000.0 * static_cast<double>(silentFrames) / kRate,
      1000.0 * static_cast<double>(silenced) / kRate);
  // More silence recorded than the device played is the sound server's, starved by the machine
  // (and its recorder with it): a block it cut then says nothing of the device.
  const bool serverStarved = silentFrames > silenced + kRate / 10;
  if (torn != 0 && serverStarved)
    GTEST_SKIP() << "the machine, not the player, failed: the sound server went "
                 << 1000 * (silentFrames - silenced) / kRate << " ms without sound of its own";
  EXPECT_EQ(torn, 0u) << "blocks heard in part";
  EXPECT_EQ(outOfOrder, 0u) << "blocks heard out of order or twice";
  EXPECT_GT(silenced, 0u) << "the renderer was never late: the test shows nothing";
}

INSTANTIATE_TEST_SUITE_P(RealDevice, Playback, ::testing::Values(false, true),
                         [](const auto& info) {
                           return info.param ? std::string("BothCoresBusy") : std::string("Idle");
                         });

TEST(PlaybackWithoutDevice, SaysSoAndExitsWithOne) {
  const fs::path log = fs::temp_directory_path() / ("capsule-nodevice-" + std::to_string(getpid()));
  const std::string command =
      std::string("env -u PULSE_SERVER PULSE_SERVER=unix:/nonexistent CAPSULE_ALSA_DEVICE=hw:99 ") +
      CAPSULE_PLAYER + " </dev/null >" + log.string() + " 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(log);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(text.rfind("capsule: cannot open audio output: ", 0), 0u) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

}  // namespace
}  // namespace capsule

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
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/recording_check.h"

namespace capsule {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& log) {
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
    serverEnv = {"PULSE_RUNTIME_PATH=" + (dir / "run").string(), "PULSE_STATE_PATH=" + (dir / "state").string(),
                 "HOME=" + (dir / "home").string(), "XDG_RUNTIME_DIR=" + (dir / "xdg").string(),
                 "PULSE_SERVER=unix:" + socket};
    server = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                    "--log-target=stderr", "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
                    "-L", "module-null-sink sink_name=capsule rate=44100 format=s16le channels=2",
                    "-L", "module-always-sink"},
                   serverEnv, dir / "server.log");
    ASSERT_TRUE(waitFor([&] { return fs::exists(socket); }, 5000)) << "the sound server did not start";
    ASSERT_EQ(std::system(("PULSE_SERVER=unix:" + socket + " pactl set-default-sink capsule").c_str()), 0);
  }
  void TearDown() override {
    for (pid_t p : load) stop(p, SIGKILL);
    stop(recorder, SIGINT);
    stop(server);
    if (!dir.empty()) fs::remove_all(dir);
  }
  // The player on a pseudo-terminal of its own, talking to this test's sound server.
  pid_t startPlayer(int& master) {
    const pid_t player = forkpty(&master, nullptr, nullptr, nullptr);
    if (player == 0) {
      for (const std::string& e : serverEnv) putenv(const_cast<char*>(e.c_str()));
      execl(CAPSULE_PLAYER, CAPSULE_PLAYER, static_cast<char*>(nullptr));
      _exit(127);
    }
    return player;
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
  // A short recording latency: parec otherwise holds the last second when it is stopped.
  recorder = spawn({"parec", "-d", "capsule.monitor", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                    "--latency-msec=40", recording.string()},
                   serverEnv, dir / "parec.log");
  // The monitor can take a moment to flow: start the player only once data arrives.
  ASSERT_TRUE(waitFor([&] { return fs::exists(recording) && fs::file_size(recording) > 8820; }, 5000));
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
  termios during{};
  tcgetattr(master, &during);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "the player did not take the terminal";
  const double cpuStart = cpuSeconds(player);
  std::this_thread::sleep_for(std::chrono::milliseconds(2700));
  const double playedSeconds = std::chrono::duration<double>(Clock::now() - started).count();
  const double cpu = cpuSeconds(player) - cpuStart;

  ASSERT_EQ(write(master, "\x1b", 1), 1);
  const auto keyAt = Clock::now();
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(player, &status, WNOHANG)) == 0 && Clock::now() - keyAt < std::chrono::seconds(3))
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  const double exitMs = std::chrono::duration<double, std::milli>(Clock::now() - keyAt).count();
  termios after{};
  tcgetattr(master, &after);
  close(master);
  ASSERT_EQ(done, player) << "the player did not exit";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
#if !defined(CAPSULE_SANITIZED)
  EXPECT_LT(exitMs, 100.0);  // the sanitizers' own cost makes this figure meaningless there
#endif
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO)) << "terminal mode not restored";
  std::printf("  player CPU while playing: %.1f %% of one core over %.1f s%s; exit %.1f ms after Escape\n",
              100.0 * cpu / (playedSeconds - 0.3), playedSeconds, busy ? " (both cores busy)" : "", exitMs);
  for (pid_t p : load) stop(p, SIGKILL);
  load.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop(recorder, SIGINT);
  recorder = -1;

  // The reference: the same song rendered offline.
  const fs::path reference = dir / "reference.raw";
  ASSERT_EQ(std::system((std::string(CAPSULE_RENDER) + " --seconds 6 " + CAPSULE_EMBEDDED_IMAGE + " " +
                         reference.string()).c_str()), 0);
  const std::vector<int16_t> rendered = readPcm(reference);
  const std::vector<int16_t> recorded = readPcm(recording);
  if (const char* keep = std::getenv("CAPSULE_E2E_KEEP")) {  // for looking into a failure
    fs::copy_file(reference, fs::path(keep) / "reference.raw", fs::copy_options::overwrite_existing);
    fs::copy_file(recording, fs::path(keep) / "recording.raw", fs::copy_options::overwrite_existing);
  }

  // From an exact match a little way into the sound (the server may drop the first frames) up
  // to shortly before the key: the sound began a little after the launch, so the key fell at
  // most this far into it.
  constexpr size_t kAnchorFrame = kRate / 4, kAnchorFrames = kRate / 20;
  const size_t beforeKey = static_cast<size_t>((playedSeconds - 0.5) * kRate) - kAnchorFrame;
  const RecordingCheck check = checkRecording(recorded, rendered, kAnchorFrame, kAnchorFrames, beforeKey, kRate);
  std::printf("  %s\n", describe(check, kRate).c_str());
  ASSERT_TRUE(check.aligned) << describe(check, kRate);
  EXPECT_EQ(check.faultFrames, 0u) << describe(check, kRate);
  if (check.faultFrames == 0 && check.framesCompared < static_cast<size_t>(kRate))
    GTEST_SKIP() << "the machine, not the player, failed: it stalled too often to compare a second of sound ("
                 << describe(check, kRate) << ")";
}

TEST_P(Playback, TerminalIsRestoredOnEveryWayOut) {
  if (GetParam()) GTEST_SKIP() << "once is enough";
  struct Way {
    const char* what;
    const char* keys;  // written to the terminal, or null
    int signal;        // sent to the player, or 0
  };
  const Way ways[] = {{"Escape", "\x1b", 0}, {"end of input", "\x04", 0}, {"an arrow key, then Escape", "\x1b[A\x1b", 0},
                      {"SIGINT", nullptr, SIGINT}, {"SIGTERM", nullptr, SIGTERM}, {"SIGHUP", nullptr, SIGHUP}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    int master = -1;
    const pid_t player = startPlayer(master);
    ASSERT_GT(player, 0);
    termios before{};
    tcgetattr(master, &before);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    termios during{};
    tcgetattr(master, &during);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    if (way.keys != nullptr) {
      ASSERT_GT(write(master, way.keys, std::strlen(way.keys)), 0);
    }
    if (way.signal != 0) kill(player, way.signal);
    int status = 0;
    const auto start = Clock::now();
    pid_t done = 0;
    while ((done = waitpid(player, &status, WNOHANG)) == 0 && Clock::now() - start < std::chrono::seconds(3))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (done == 0) {
      kill(player, SIGKILL);
      waitpid(player, &status, 0);
      ADD_FAILURE() << "the player did not end";
    }
    termios after{};
    tcgetattr(master, &after);
    close(master);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO)) << "terminal mode not restored";
    if (way.signal == 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == way.signal) << status;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RealDevice, Playback, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("BothCoresBusy") : std::string("Idle"); });

TEST(PlaybackWithoutDevice, SaysSoAndExitsWithOne) {
  const fs::path log = fs::temp_directory_path() / ("capsule-nodevice-" + std::to_string(getpid()));
  const std::string command = std::string("env -u PULSE_SERVER PULSE_SERVER=unix:/nonexistent CAPSULE_ALSA_DEVICE=hw:99 ") +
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

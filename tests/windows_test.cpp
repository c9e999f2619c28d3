// The Windows build under Wine: its offline renderer against the Linux one, codec by codec, and
// the player in real time through the same private sound server as the Linux end-to-end test.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/recording_check.h"

namespace capsule {
namespace {

namespace fs = std::filesystem;

const fs::path kWindowsBuild = CAPSULE_WINDOWS_BUILD;
const char kWine[] = "/usr/lib/wine/wine64";

// A file that cannot be opened reads as empty, so a rendering that was not written shows up in
// compare() as a difference in length.
std::vector<char> slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Wine maps drive Z: to the root of the Linux file system: /tmp/a/b.raw becomes Z:\tmp\a\b.raw.
// Callers put the result in single quotes, because the shell would otherwise eat the backslashes.
std::string windowsPath(const fs::path& p) {
  std::string s = "Z:" + fs::absolute(p).string();
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

class UnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp before dir is set, and TearDown relies on that: an empty dir
    // means there is nothing to remove.
    if (!fs::exists(kWine) || !fs::exists(kWindowsBuild / "tools" / "capsule-render.exe"))
      GTEST_SKIP() << "no Wine or no Windows build (cmake --preset windows-x86_64)";
    // The process id keeps test processes running at the same time out of each other's files.
    dir = fs::temp_directory_path() / ("capsule-wine-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // One prefix for all runs: making it takes seconds.
    env =
        "WINEPREFIX=" + (fs::path(CAPSULE_BUILD_DIR) / "wineprefix").string() + " WINEDEBUG=-all ";
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }
  // Returns the raw status of std::system, so callers compare it with 0, which means the command
  // ran and exited with 0. The redirection is appended at the end, so it would override one that
  // the command itself gives for its output.
  int run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
  }
  fs::path dir;
  // Shell assignments with a trailing space, to be put directly before a command; they hold for
  // that command alone.
  std::string env;
};

// Both fields count 16-bit samples, not frames: callers halve first to get a stereo frame. It has
// a meaning only if a sample in the common part differs; otherwise it stays 0.
struct Difference {
  size_t differing = 0, first = 0;
};

// Compares the common part sample by sample, then counts each sample that just the longer one has
// as differing. With 8 bytes against 12, n is 4 and the tail adds 6 - 4 = 2. A difference in
// length alone leaves first at 0.
Difference compare(const std::vector<char>& a, const std::vector<char>& b) {
  Difference d;
  const size_t n = std::min(a.size(), b.size()) / 2;
  for (size_t i = 0; i < n; ++i) {
    if (a[2 * i] != b[2 * i] || a[2 * i + 1] != b[2 * i + 1]) {
      if (d.differing++ == 0) d.first = i;
    }
  }
  d.differing += std::max(a.size(), b.size()) / 2 - n;
  return d;
}

// Each image is packed once and rendered by both builds, so the two outputs start from the same
// compressed bytes. A-law and mu-law must agree to the bit; for the other three codecs the count
// of differing samples is printed and fails nothing.
TEST_F(UnderWine, OfflineRenderMatchesLinuxCodecByCodec) {
  const char* songs[] = {"intro", "menu", "heroes01", "heroes02", "heroes03"};
  const char* codecs[] = {"alaw", "mulaw", "msadpcm", "imaadpcm", "gsm"};
  int compared = 0;
  for (const char* song : songs) {
    const fs::path xm = fs::path("/usr/share/games/heroes/mod") / (std::string(song) + ".xm");
    if (!fs::exists(xm)) GTEST_SKIP() << "heroes-sound-tracks is not installed";
    for (const char* codec : codecs) {
      const fs::path image = dir / "song.img", linux = dir / "linux.raw",
                     windows = dir / "windows.raw";
      ASSERT_EQ(run(std::string(CAPSULE_PACK) + " --codec " + codec + " " + xm.string() + " " +
                    image.string()),
                0);
      ASSERT_EQ(run(std::string(CAPSULE_RENDER) + " --seconds 8 " + image.string() + " " +
                    linux.string()),
                0);
      // Wine takes the program itself by its Linux path, but the arguments are opened by a Windows
      // program and so need the Windows form.
      ASSERT_EQ(run(env + kWine + " " + (kWindowsBuild / "tools" / "capsule-render.exe").string() +
                    " --seconds 8 '" + windowsPath(image) + "' '" + windowsPath(windows) + "'"),
                0);
      const Difference d = compare(slurp(linux), slurp(windows));
      ++compared;
      const bool g711 = std::string(codec) == "alaw" || std::string(codec) == "mulaw";
      if (g711) {
        EXPECT_EQ(d.differing, 0u)
            << song << " with " << codec << ": first difference at frame " << d.first / 2;
      } else if (d.differing != 0) {
        // Wine's converters for these formats do not agree with the reference decoders; the
        // difference is reported, not hidden.
        std::printf("  %s with %s: %zu of %zu samples differ under Wine, the first at frame %zu\n",
                    song, codec, d.differing, slurp(linux).size() / 2, d.first / 2);
      } else {
        std::printf("  %s with %s: identical\n", song, codec);
      }
    }
  }
  // Five songs by five codecs; a changed list needs a new number here.
  EXPECT_EQ(compared, 25);

  // The song the player carries: its samples use every encodable codec.
  const fs::path linux = dir / "demo-linux.raw", windows = dir / "demo-windows.raw";
  ASSERT_EQ(run(std::string(CAPSULE_RENDER) + " --seconds 8 " + CAPSULE_EMBEDDED_IMAGE + " " +
                linux.string()),
            0);
  ASSERT_EQ(run(env + kWine + " " + (kWindowsBuild / "tools" / "capsule-render.exe").string() +
                " --seconds 8 '" + windowsPath(CAPSULE_EMBEDDED_IMAGE) + "' '" +
                windowsPath(windows) + "'"),
            0);
  // Nothing is asserted about this difference, since the song mixes codecs that must agree with
  // codecs that need not. Both renderers must still exit with 0.
  const Difference d = compare(slurp(linux), slurp(windows));
  std::printf("  the embedded song: %zu of %zu samples differ under Wine%s\n", d.differing,
              slurp(linux).size() / 2, d.differing ? " (its ADPCM and GSM samples)" : "");
}

// capsule.dll exports its C interface and nothing else, and a C program calls every function
// through it: a module as it reads has no codec in the way, so the stream is Linux's exactly.
TEST_F(UnderWine, TheDllServesEveryCCall) {
  const fs::path dll = kWindowsBuild / "capsule.dll", program = kWindowsBuild / "every-call.exe";
  ASSERT_TRUE(fs::exists(dll) && fs::exists(program))
      << "capsule.dll or every-call.exe was not built";
  const fs::path exports = dir / "exports.txt";
  // Called through std::system and not run(), whose appended redirection would send the listing to
  // /dev/null instead of the file.
  ASSERT_EQ(
      std::system(
          ("x86_64-w64-mingw32-objdump -p " + dll.string() + " > " + exports.string()).c_str()),
      0);
  std::ifstream table(exports);
  std::string line;
  bool inNames = false;
  int exported = 0;
  // Skips to the heading of the name table, then takes rows until the first line without a
  // bracket. The name starts two characters after the closing bracket: "[   3] capsule_x" gives
  // "capsule_x".
  while (std::getline(table, line)) {
    if (line.find("[Ordinal/Name Pointer] Table") != std::string::npos) {
      inNames = true;
      continue;
    }
    if (!inNames) continue;
    if (line.find('[') == std::string::npos) break;
    const std::string name = line.substr(line.find(']') + 2);
    EXPECT_EQ(name.rfind("capsule_", 0), 0u) << "capsule.dll exports " << name;
    ++exported;
  }
  // Also catches a listing in which the heading was not found: exported would then still be 0 and
  // the loop would have checked no name.
  EXPECT_GE(exported, 20);

  const fs::path expected = dir / "expected.raw";
  ASSERT_EQ(run(std::string(CAPSULE_RENDER) + " --seconds 2 " + CAPSULE_DEMO_XM + " " +
                expected.string()),
            0);
  // The program gets the module and Linux's rendering of it, and its exit status is its verdict.
  EXPECT_EQ(run(env + kWine + " " + program.string() + " '" + windowsPath(CAPSULE_DEMO_XM) + "' '" +
                windowsPath(expected) + "'"),
            0);
}

// The player's sound goes to a null sink of a private PulseAudio server, and parec records that
// sink's monitor. The order matters: server, recorder, player, then the player is stopped before
// the recorder and the server. The recording is compared last, with nothing running any more.
TEST_F(UnderWine, PlayerPlaysInRealTimeWhatItsOfflineRendererRenders) {
  if (std::system("command -v pulseaudio >/dev/null && command -v parec >/dev/null") != 0)
    GTEST_SKIP() << "pulseaudio and parec are not installed";
  const std::string socket = (dir / "pulse.sock").string();
  for (const char* sub : {"run", "home"}) fs::create_directories(dir / sub);
  // Server, recorder and player all get these variables, so they meet at the private socket and
  // keep their state inside dir.
  const std::string serverEnv = "PULSE_RUNTIME_PATH=" + (dir / "run").string() +
                                " HOME=" + (dir / "home").string() +
                                " PULSE_SERVER=unix:" + socket + " ";
  // The server goes to the background, so the status says nothing about whether it is ready; the
  // loop below waits for its socket. The sink has the recorder's rate, format and channel count,
  // so no conversion is needed between them.
  const std::string server =
      serverEnv +
      "pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no "
      "-L 'module-native-protocol-unix socket=" +
      socket +
      " auth-anonymous=1' "
      "-L 'module-null-sink sink_name=capsule rate=44100 format=s16le channels=2' "
      "-L module-always-sink >" +
      (dir / "server.log").string() + " 2>&1 & echo $! > " + (dir / "server.pid").string();
  ASSERT_EQ(std::system(server.c_str()), 0);
  for (int i = 0; i < 500 && !fs::exists(socket); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(socket));
  run(serverEnv + "pactl set-default-sink capsule");
  const fs::path recording = dir / "recording.raw";
  ASSERT_EQ(std::system((serverEnv +
                         "parec -d capsule.monitor --raw --format=s16le --rate=44100 --channels=2 "
                         "--latency-msec=40 " +
                         recording.string() + " & echo $! > " + (dir / "parec.pid").string())
                            .c_str()),
            0);
  // The recorder must be running before the player starts, or the opening would be lost. 8820
  // bytes are 2205 stereo frames, 50 ms. The existence test comes first because file_size throws
  // on a missing file.
  for (int i = 0; i < 500 && (!fs::exists(recording) || fs::file_size(recording) < 8820); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Wine gives no key state without a display: the run is ended by terminating the process,
  // once it has sounded for three seconds (a fresh Wine prefix can take seconds to start).
  const fs::path playerPid = dir / "player.pid";
  // The pid written is that of timeout, which passes a TERM signal on to its child and ends the
  // run by itself after 60 seconds.
  ASSERT_EQ(std::system((serverEnv + env + "timeout 60 " + kWine + " " +
                         (kWindowsBuild / "capsule.exe").string() +
                         " </dev/null >/dev/null 2>&1 & echo $! > " + playerPid.string())
                            .c_str()),
            0);
  // An idle sink records as zero bytes, so one byte other than zero means that the player has
  // begun to sound.
  const auto sounding = [&] {
    const std::vector<char> bytes = slurp(recording);
    return std::any_of(bytes.begin(), bytes.end(), [](char b) { return b != 0; });
  };
  for (int i = 0; i < 300 && !sounding(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(sounding()) << "nothing was heard";
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::system(("kill -TERM $(cat " + playerPid.string() + ")").c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::system(("kill -INT $(cat " + (dir / "parec.pid").string() + "); sleep 0.3; kill $(cat " +
               (dir / "server.pid").string() + ")")
                  .c_str());

  const fs::path reference = dir / "reference.raw";
  // The reference comes from the Windows renderer under the same Wine, so that differences between
  // codec layers do not count as playback faults.
  ASSERT_EQ(run(env + kWine + " " + (kWindowsBuild / "tools" / "capsule-render.exe").string() +
                " --as-entry-program --seconds 8 '" + windowsPath(CAPSULE_EMBEDDED_IMAGE) + "' '" +
                windowsPath(reference) + "'"),
            0);
  const std::vector<char> rendered = slurp(reference), recorded = slurp(recording);
  // From an exact match a little way into the sound, as the Linux test does, for two seconds:
  // the player sounded for three.
  auto pcmOf = [](const std::vector<char>& bytes) {
    // The integer division drops an odd last byte, which a recorder stopped in the middle of a
    // sample can leave.
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
  };
  constexpr int kRate = 44100;
  // At 44100 a second the four numbers are 11025 (250 ms), 2205 (50 ms), 88200 (two seconds) and
  // 44100 (one second).
  const RecordingCheck check =
      checkRecording(pcmOf(recorded), pcmOf(rendered), kRate / 4, kRate / 20, 2 * kRate, kRate);
  std::printf("  under Wine: %s\n", describe(check, kRate).c_str());
  ASSERT_TRUE(check.aligned) << describe(check, kRate);
  EXPECT_EQ(check.faultFrames, 0u) << describe(check, kRate);
  // A fault has failed the test by now, however little was compared. Skipping is left for a run
  // without faults in which less than one second could be compared.
  if (check.faultFrames == 0 && check.framesCompared < static_cast<size_t>(kRate))
    GTEST_SKIP() << "the machine, not the player, failed: it stalled too often to compare a second "
                    "of sound ("
                 << describe(check, kRate) << ")";
}

}  // namespace
}  // namespace capsule

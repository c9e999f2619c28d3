// capsule-play without a sound device: bad input and usage end it with one line before any
// sound, and the status line keeps to the terminal's width.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tool_runner.h"
#include "songs/builder/song_builder.h"
#include "tools/status_line.h"

namespace capsule {
namespace {

using namespace fixture;

class CapsulePlay : public ToolTest {};

TEST_F(CapsulePlay, BadInputGetsOneLineAndNoSound) {
  SongSpec spec;
  spec.patterns = {pattern({row({{49, 0, 0, 0, 0}})})};
  std::vector<uint8_t> image = buildSongImage(spec);
  image.resize(image.size() / 2);
  writeBytes("cut.img", image);
  writeBytes("broken.xm", {'E', 'x', 't', 'e', 'n', 'd', 'e', 'd', ' ', 'M'});
  std::filesystem::create_directory(path("empty"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string named;  // in the error line
  };
  const Case cases[] = {
      {{"missing.xm"}, 2, "missing.xm"},
      {{"cut.img"}, 2, "cut.img"},
      {{"broken.xm"}, 2, "broken.xm"},
      {{"broken.xm", "missing.xm"}, 2, "missing.xm: cannot open"},
      {{"empty"}, 2, "empty: holds no module (.xm, .mod, .s3m, .it) or song image (.img)"},
      {{"--loud"}, 1, "--loud"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // No device either: the input is refused before the device is asked for.
    const ToolRun run = runTool(CAPSULE_PLAY, c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    EXPECT_EQ(run.errors.rfind("capsule-play: ", 0), 0u) << run.errors;
    EXPECT_NE(run.errors.find(c.named), std::string::npos) << run.errors;
  }
}

TEST(StatusLine, ShowsThePositionAndKeepsToTheWidth) {
  PlaybackStatus s{};
  s.playing = true;
  s.channelCount = 8;
  s.songLength = 24;
  s.order = 3;
  s.pattern = 5;
  s.row = 12;
  s.timeMs = 62350;
  s.speed = 6;
  s.tempo = 125;
  s.globalVolume = 100;
  s.voicesSounding = 7;
  s.peakLeft = 32768;
  s.peakRight = 4096;
  play::Listening listening;
  listening.durationMs = 200000;
  EXPECT_EQ(play::statusLine(s, 0, listening),
            "order 3/24  pattern 5  row 12  1:02.3/3:20.0  speed 6/125  volume 100  voices 7/64  "
            "8 ch  L|########| R|#       |");
  // On narrower terminals the fields that matter least go first; the time, the state, the
  // channels muted and soloed and the A/B label stay, the duration dropped first, then in short
  // forms.
  s.paused = true;
  listening.muted = (1u << 1) | (1u << 8);
  listening.soloed = 1u << 3;
  listening.cursor = 3;
  listening.tempo = 1.1;
  listening.pitchSemitones = -2;
  struct Case {
    int columns;
    std::string expected;
  };
  const Case cases[] = {
      {0,
       "order 3/24  pattern 5  row 12  1:02.3/3:20.0  paused  muted 2 9  solo 4  ch 4  tempo 1.10  "
       "pitch -2  speed 6/125  volume 100  voices 7/64  8 ch  L|########| R|#       |"},
      {100,
       "order 3/24  row 12  1:02.3/3:20.0  paused  muted 2 9  solo 4  ch 4  tempo 1.10  pitch -2"},
      {60, "order 3/24  1:02.3/3:20.0  paused  muted 2 9  solo 4"},
      {40, "1:02.3  paused  muted 2 9  solo 4"},
      {20, "1:02.3 || m2,9 s4"},
  };
  for (const Case& c : cases) {
    const std::string line = play::statusLine(s, c.columns, listening);
    EXPECT_EQ(line, c.expected) << c.columns;
    if (c.columns > 0) {
      EXPECT_LT(line.size(), static_cast<size_t>(c.columns));
    }
  }
  // The A/B label stays too, as its letter; a soloed channel sounds, muted or not; the time
  // shown is the song position when the player knows it.
  listening.form = "B packed";
  listening.muted |= 1u << 3;
  listening.positionMs = 5000;
  EXPECT_EQ(play::statusLine(s, 20, listening), "0:05.0 || m2,9 s4 B");
  EXPECT_EQ(play::statusLine(s, 60, listening), "0:05.0/3:20.0  paused  muted 2 9  solo 4  B packed");
  s.paused = false;
  s.ended = true;
  EXPECT_EQ(play::statusLine(s, 20, listening), "0:05 end m2,9 s4 B");
}

}  // namespace
}  // namespace capsule

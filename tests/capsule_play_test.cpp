// capsule-play without a sound device: bad input and usage end it with one line before any
// sound, and the status line keeps to the terminal's width.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tool_runner.h"
#include "tools/song_builder.h"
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
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string named;  // in the error line
  };
  const Case cases[] = {
      {{"missing.xm"}, 2, "missing.xm"}, {{"cut.img"}, 2, "cut.img"},
      {{"broken.xm"}, 2, "broken.xm"},   {{"a.xm", "b.xm"}, 1, "at most one FILE"},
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
  const std::string wide = play::statusLine("song.xm", s, 0);
  EXPECT_EQ(
      wide,
      "song.xm  8 ch  order 3/24  pattern 5  row 12  1:02.3  speed 6/125  volume 100  voices 7/64  "
      "L|########| R|#       |");
  s.paused = true;
  const std::string name = "a-very-long-module-name-that-will-not-fit.xm";
  for (int columns : {200, 140, 80, 40}) {
    SCOPED_TRACE(columns);
    const std::string line = play::statusLine(name, s, columns);
    EXPECT_LT(line.size(), static_cast<size_t>(columns));
    if (columns >= 140) {
      EXPECT_NE(line.find("paused"), std::string::npos);
      EXPECT_EQ(line.rfind("...", 0) == 0, columns == 140)
          << line;  // the name shortened from the left
    }
  }
}

}  // namespace
}  // namespace capsule

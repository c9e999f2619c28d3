// The crossfade example as a user runs it: the first song alone before the fade, the second
// alone after it, from its own start at the fade, byte for byte as the offline renderer gives
// each; a bad input gets one line and no output file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "tests/fixtures/edge_songs.h"
#include "tests/tool_runner.h"
#include "tools/library/offline_render.h"
#include "songs/builder/song_builder.h"

namespace capsule {
namespace {

using namespace fixture;
namespace fs = std::filesystem;

std::vector<int16_t> render(const std::vector<uint8_t>& image, double seconds) {
  tools::RenderRequest request;
  request.blocks = tools::blocksForSeconds(seconds, 44100);
  return tools::renderSongImage(image.data(), request).pcm;
}

class Crossfade : public ToolTest {};

TEST_F(Crossfade, TheFirstSongBeforeTheFadeAndTheSecondAfterIt) {
  SongSpec busy;
  busy.channelCount = 2;
  std::vector<std::vector<PatternCell>> rows;
  for (int r = 0; r < 32; ++r)
    rows.push_back(row({{static_cast<uint8_t>(30 + r), 1, 0, 0, 0}, {}}));
  busy.patterns = {pattern(rows)};
  SampleSpec s;
  s.pcm = sweepWithNoise(3000);
  busy.instruments.push_back(singleSampleInstrument(s));
  const std::vector<uint8_t> first = buildSongImage(busy),
                             second = buildSongImage(everyLoopKindSong());
  writeBytes("first.img", first);
  writeBytes("second.img", second);
  const ToolRun run =
      runTool(CAPSULE_CROSSFADE, {"first.img", "second.img", "mix.wav", "1", "1", "3"});
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::vector<uint8_t> wave = readBytes("mix.wav");
  ASSERT_EQ(wave.size(), 44u + 3u * 44100u * 4u);
  std::vector<int16_t> mix((wave.size() - 44) / 2);
  std::memcpy(mix.data(), wave.data() + 44, mix.size() * 2);
  const std::vector<int16_t> a = render(first, 2), b = render(second, 3);
  const size_t second1 = 2 * 44100;  // one second of interleaved samples
  EXPECT_TRUE(std::equal(mix.begin(), mix.begin() + second1, a.begin())) << "before the fade";
  EXPECT_TRUE(std::equal(mix.begin() + 2 * second1, mix.end(), b.begin() + second1))
      << "after the fade";
  bool mixed = false;  // during the fade, neither alone
  for (size_t i = second1 + second1 / 2; i < second1 + second1 / 2 + 2000; ++i)
    mixed |= mix[i] != a[i] && mix[i] != b[i - second1];
  EXPECT_TRUE(mixed);
}

TEST_F(Crossfade, ABadSongGetsOneLineAndNoFile) {
  writeBytes("first.img", buildSongImage(everyLoopKindSong()));
  writeBytes("text.img", {'h', 'e', 'l', 'l', 'o', '\n'});
  const ToolRun run = runTool(CAPSULE_CROSSFADE, {"first.img", "text.img", "mix.wav"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors.rfind("crossfade: text.img: ", 0), 0u) << run.errors;
  EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
  EXPECT_FALSE(fs::exists(path("mix.wav")));
}

}  // namespace
}  // namespace capsule

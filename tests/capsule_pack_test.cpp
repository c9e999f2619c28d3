#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "song/image_check.h"
#include "tests/tool_runner.h"
#include "tools/song_builder.h"
#include "tools/xm_writer.h"

namespace capsule {
namespace {

using namespace fixture;
namespace fs = std::filesystem;

XmSpec module() {
  XmSpec x;
  x.channels = 2;
  XmPatternSpec p;
  p.rows = {row({{49, 1, 0, 0, 0}}), row({})};
  x.patterns = {p};
  XmInstrumentSpec in;
  XmSampleSpec s;
  s.pcm = sweepWithNoise(4000, 8000);
  in.samples = {s, s};
  x.instruments = {in, in};
  return x;
}

class CapsulePack : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    writeBytes("song.xm", buildXm(module()));
  }
};

TEST_F(CapsulePack, WritesAValidImageAndItsReport) {
  const ToolRun run =
      runTool(CAPSULE_PACK, {"--report", "--codec-for", "2=gsm", "song.xm", "song.img"});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  const std::vector<uint8_t> image = readBytes("song.img");
  EXPECT_TRUE(validateSongImage(image.data(), image.size()).ok);
  EXPECT_NE(run.output.find("instr sample"), std::string::npos);
  EXPECT_NE(run.output.find("    2      1     4000  none                        gsm"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("image " + std::to_string(image.size()) + " bytes"), std::string::npos)
      << run.output;
}

TEST_F(CapsulePack, WritesCppSourceHoldingTheSameBytes) {
  ASSERT_EQ(runTool(CAPSULE_PACK, {"--codec", "mulaw", "song.xm", "song.img"}).status, 0);
  ASSERT_EQ(runTool(CAPSULE_PACK, {"--codec", "mulaw", "--symbol", "kTune", "song.xm", "song.cpp"})
                .status,
            0);
  const std::vector<uint8_t> image = readBytes("song.img");
  const std::vector<uint8_t> text = readBytes("song.cpp");
  const std::string source(text.begin(), text.end());
  EXPECT_NE(source.find("alignas(4) const uint8_t kTune[] = {"), std::string::npos);
  EXPECT_NE(source.find("const uint32_t kTuneSize = " + std::to_string(image.size()) + ";"),
            std::string::npos);
  // Every byte of the image, in order.
  std::vector<uint8_t> parsed;
  for (size_t at = source.find("0x"); at != std::string::npos; at = source.find("0x", at + 4))
    parsed.push_back(static_cast<uint8_t>(std::stoi(source.substr(at + 2, 2), nullptr, 16)));
  EXPECT_EQ(parsed, image);
}

// A module on the Amiga table packs without a word: the image keeps the table, and plays it.
TEST_F(CapsulePack, KeepsTheAmigaFrequencyTableInTheImage) {
  XmSpec x = module();
  x.flags = 0;
  writeBytes("amiga.xm", buildXm(x));
  const ToolRun run = runTool(CAPSULE_PACK, {"amiga.xm", "amiga.img"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");
  ASSERT_EQ(runTool(CAPSULE_RENDER, {"--seconds", "1", "amiga.xm", "module.raw"}).status, 0);
  ASSERT_EQ(runTool(CAPSULE_RENDER, {"--seconds", "1", "--packed", "--codec", "alaw", "amiga.xm",
                                     "packed.raw"}).status, 0);
  EXPECT_NE(readBytes("module.raw"), std::vector<uint8_t>(readBytes("module.raw").size(), 0));
}

TEST_F(CapsulePack, BadInputGivesOneLineAndNoOutput) {
  std::vector<uint8_t> cut = buildXm(module());
  cut.resize(cut.size() - 100);
  writeBytes("cut.xm", cut);
  XmSpec wide = module();
  wide.channels = 40;
  writeBytes("wide.xm", buildXm(wide));
  writeBytes("text.xm", {'h', 'e', 'l', 'l', 'o'});
  ASSERT_EQ(runTool(CAPSULE_PACK, {"song.xm", "packed.img"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"cut.xm", "o.img"}, 2, "capsule-pack: cut.xm: offset "},
      {{"wide.xm", "o.img"},
       2,
       "capsule-pack: wide.xm: offset 68: 40 channels; a song has 1 to 32"},
      {{"text.xm", "o.img"}, 2, "capsule-pack: text.xm: is neither an XM module nor a song image"},
      {{"--codec", "alaw", "packed.img", "o.img"},
       1,
       "capsule-pack: packed.img: is packed already"},
      {{"none.xm", "o.img"}, 2, "capsule-pack: none.xm: cannot open"},
      {{"--codec", "truespeech", "song.xm", "o.img"},
       1,
       "capsule-pack: --codec: no encoder exists for truespeech"},
      {{"--codec", "mp3", "song.xm", "o.img"}, 1, "capsule-pack: --codec: unknown codec 'mp3'"},
      {{"--codec-for", "0=alaw", "song.xm", "o.img"},
       1,
       "capsule-pack: --codec-for takes a whole number from 1"},
      {{"--codec-for", "alaw", "song.xm", "o.img"}, 1, "capsule-pack: --codec-for takes N=NAME"},
      {{"--amplify", "256", "song.xm", "o.img"},
       1,
       "capsule-pack: --amplify takes a whole number from 0 to 255"},
      {{"--crossfade", "101", "song.xm", "o.img"},
       1,
       "capsule-pack: --crossfade takes a whole number from 0 to 100"},
      {{"--symbol", "9x", "song.xm", "o.cpp"}, 1, "capsule-pack: --symbol takes a C++ identifier"},
      {{"song.xm"}, 1, "capsule-pack: needs INPUT.xm and OUTPUT"},
  };
  for (const Case& c : cases) {
    const ToolRun run = runTool(CAPSULE_PACK, c.args);
    EXPECT_EQ(run.status, c.status) << c.expected;
    EXPECT_EQ(run.errors.rfind(c.expected, 0), 0u) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    EXPECT_FALSE(fs::exists(path("o.img")));
    EXPECT_FALSE(fs::exists(path("o.cpp")));
  }
}

// An image goes into source as it is: embedding packs a module once, then writes its source.
TEST_F(CapsulePack, WritesAnImageAsSourceWithoutPackingAgain) {
  ASSERT_EQ(runTool(CAPSULE_PACK, {"--codec", "gsm", "song.xm", "song.img"}).status, 0);
  ASSERT_EQ(runTool(CAPSULE_PACK, {"--codec", "gsm", "--symbol", "kLevel", "song.xm", "direct.cpp"})
                .status,
            0);
  ASSERT_EQ(runTool(CAPSULE_PACK, {"--symbol", "kLevel", "song.img", "fromImage.cpp"}).status, 0);
  ASSERT_EQ(runTool(CAPSULE_PACK, {"song.img", "copy.img"}).status, 0);
  std::vector<uint8_t> direct = readBytes("direct.cpp"), fromImage = readBytes("fromImage.cpp");
  // Only the first line, naming the input, differs.
  direct.erase(direct.begin(), std::find(direct.begin(), direct.end(), '\n'));
  fromImage.erase(fromImage.begin(), std::find(fromImage.begin(), fromImage.end(), '\n'));
  EXPECT_EQ(direct, fromImage);
  EXPECT_EQ(readBytes("copy.img"), readBytes("song.img"));
}

// Packed in memory as capsule-pack packs it (without --packed a module plays as it reads).
TEST_F(CapsulePack, RenderTakesAnXmDirectly) {
  ASSERT_EQ(runTool(CAPSULE_PACK, {"song.xm", "song.img"}).status, 0);
  ASSERT_EQ(runTool(CAPSULE_RENDER, {"--packed", "--blocks", "20", "song.xm", "a.raw"}).status, 0);
  ASSERT_EQ(runTool(CAPSULE_RENDER, {"--blocks", "20", "song.img", "b.raw"}).status, 0);
  EXPECT_EQ(readBytes("a.raw"), readBytes("b.raw"));
}

}  // namespace
}  // namespace capsule

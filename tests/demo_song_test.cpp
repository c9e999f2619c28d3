/*
 * Checks the song built into the player, taken from its bytes in memory. When that song is the
 * demo, it is rebuilt from source with the build's own pack options and must match byte for byte.
 * Its image is then walked record by record to see which codecs its samples use, and rendered
 * offline to time its loop. Rendering it twice through the command-line tool must give the same
 * bytes.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "capsule/capsule.h"
#include "player/player.h"
#include "song/cell_packing.h"
#include "song/image_check.h"
#include "song/song_image.h"
#include "song/song_loader.h"
#include "tests/tool_runner.h"
#include "tools/library/offline_render.h"

namespace capsule {
namespace {

std::vector<uint8_t> embedded() { return {kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize}; }

class DemoSong : public ToolTest {};

TEST_F(DemoSong, ThePlayerCarriesExactlyWhatItsSourcePacksTo) {
  if (!CAPSULE_EMBEDS_DEMO) GTEST_SKIP() << "this build carries a song of its own (CAPSULE_SONG)";
  ASSERT_EQ(runTool(MAKE_DEMO_SONG, {CAPSULE_DEMO_SOURCE, "demo.xm"}).status, 0);
  std::vector<std::string> args;
  std::string options = CAPSULE_DEMO_PACK_OPTIONS;
  // Splits at each single space: "a b" gives "a" and "b". No option may contain a space, and two
  // spaces together would yield an empty argument.
  for (size_t at = 0; at < options.size();) {
    const size_t end = options.find(' ', at);
    args.push_back(options.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? options.size() : end + 1;
  }
  args.insert(args.end(), {"demo.xm", "demo.img"});
  const ToolRun pack = runTool(CAPSULE_PACK, args);
  ASSERT_EQ(pack.status, 0) << pack.errors;
  EXPECT_EQ(readBytes("demo.img"), embedded());
}

TEST_F(DemoSong, IsWhatADemoSongShouldBe) {
  const std::vector<uint8_t> image = embedded();
  // Checked before the skip, so a build's own song must be valid too; the limits after it apply to
  // the demo alone.
  ASSERT_TRUE(validateSongImage(image.data(), image.size()).ok);
  if (!CAPSULE_EMBEDS_DEMO) GTEST_SKIP() << "this build carries a song of its own (CAPSULE_SONG)";
  EXPECT_LT(image.size(), 64u * 1024u);
  Song* song = loadSong(image.data());
  EXPECT_GE(song->channelCount, 8);
  const uint8_t lastOrder = static_cast<uint8_t>(song->songLength - 1);
  const uint8_t restart = song->restartPosition;
  releaseSong(song);

  // Every encodable codec carries at least one sample.
  std::set<uint32_t> codecs;
  SongHeaderRecord header = readSongHeader(image.data());
  uint64_t p = header.headerSize;
  for (uint32_t i = 0; i < header.patternCount; ++i) {
    PatternHeaderRecord pattern = readPatternHeader(image.data() + p);
    p += kPatternHeaderBytes;
    // A packed size of 0 means no cells follow. Otherwise there is one cell per channel and row,
    // lastRow being an index (63 means 64 rows), and a cell's first byte tells its length.
    if (pattern.packedSize != 0)
      for (uint32_t k = 0; k < header.channelCount * (pattern.lastRow + 1u); ++k)
        p += cellBytes(image[p]);
  }
  for (uint32_t i = 0; i < header.instrumentCount; ++i) {
    // The size covers the whole instrument record, so adding it leads to the sample headers.
    const uint32_t size = readU32(image.data() + p);
    const uint16_t samples = readU16(image.data() + p + 4);
    p += size;
    // An instrument's sample headers all come before its sample data, so they are collected first
    // and the data walked in the same order.
    std::vector<SampleHeaderRecord> headers;
    for (uint32_t j = 0; j < samples; ++j, p += kSampleHeaderBytes)
      headers.push_back(readSampleHeader(image.data() + p));
    for (const SampleHeaderRecord& h : headers) {
      if (h.storedSize == 0) continue;
      codecs.insert(readSampleDataHeader(image.data() + p).codecIndex);
      p += h.storedSize;
    }
  }
  EXPECT_EQ(codecs, (std::set<uint32_t>{0, 1, 2, 3, 4}));

  // One to three minutes before it goes back to its restart position.
  tools::RenderRequest request;
  // 200 seconds reach past the 180 allowed, so a loop slightly too long is still measured. If none
  // is found, loopSeconds stays 0 and fails the lower bound.
  request.blocks = tools::blocksForSeconds(200, 44100);
  const tools::RenderedSong rendered = tools::renderSongImage(image.data(), request);
  double loopSeconds = 0;
  bool sawLast = false;
  for (size_t b = 0; b < rendered.records.size(); ++b) {
    // The restart position may also be played on the way through, so it counts only once the last
    // order has been seen.
    sawLast |= rendered.records[b].order == lastOrder;
    if (sawLast && rendered.records[b].order == restart) {
      loopSeconds = rendered.records[b].timeMs / 1000.0;
      break;
    }
  }
  EXPECT_GE(loopSeconds, 60.0);
  EXPECT_LE(loopSeconds, 180.0);
}

TEST_F(DemoSong, RendersIdenticallyTwice) {
  writeBytes("song.img", embedded());
  ASSERT_EQ(runTool(CAPSULE_RENDER, {"--seconds", "20", "song.img", "a.raw"}).status, 0);
  ASSERT_EQ(runTool(CAPSULE_RENDER, {"--seconds", "20", "song.img", "b.raw"}).status, 0);
  EXPECT_EQ(readBytes("a.raw"), readBytes("b.raw"));
}

}  // namespace
}  // namespace capsule

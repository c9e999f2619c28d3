// MOD modules: the reader (tags, periods, samples, what it refuses), the behaviours ProTracker
// plays by, and a MOD through every entry point that finds formats through the format table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "capsule/capsule.h"
#include "capsule/capsule_c.h"
#include "player/player.h"
#include "replayer/periods.h"
#include "song/codec_formats.h"
#include "song/mod_reader.h"
#include "song/module_loading.h"
#include "song/song_loader.h"
#include "tests/fixtures/mod_writer.h"
#include "tools/library/offline_render.h"
#include "tools/library/song_packer.h"

namespace capsule {
namespace {

using namespace fixture;

ModSampleSpec squareSample(uint32_t bytes = 2000) {
  ModSampleSpec s;
  s.pcm.resize(bytes);
  for (uint32_t i = 0; i < bytes; ++i) s.pcm[i] = static_cast<int8_t>((i / 25) % 2 == 0 ? 90 : -90);
  s.loopStart = 0;
  s.loopLength = bytes;
  return s;
}

// One note of sample 1 in channel `channel`, held for the pattern.
ModSpec oneNote(int channels, int channel, ModCell note, std::string tag = "M.K.") {
  ModSpec spec;
  spec.tag = std::move(tag);
  spec.channels = channels;
  spec.samples = {squareSample()};
  spec.patterns = {std::vector<std::vector<ModCell>>(64, std::vector<ModCell>(channels))};
  spec.patterns[0][0][channel] = note;
  return spec;
}

XmModule read(const std::vector<uint8_t>& bytes) {
  XmModule m;
  Failure error;
  const bool tagged = looksLikeMod(bytes.data(), bytes.size());
  EXPECT_TRUE(tagged ? readMod(bytes.data(), bytes.size(), m, error)
                     : readOldMod(bytes.data(), bytes.size(), m, error))
      << error.offset << ": " << error.reason;
  return m;
}

// The tags and the channel counts they name; 15-sample modules without one.
TEST(ModReader, TakesEveryCommonTagAndTheOldFifteenSampleLayout) {
  struct Case {
    std::string tag;
    int channels;
    const char* tracker;
  };
  const Case cases[] = {{"M.K.", 4, "ProTracker"},   {"M!K!", 4, "ProTracker"},
                        {"FLT4", 4, "StarTrekker"},  {"4CHN", 4, "FastTracker"},
                        {"6CHN", 6, "FastTracker"},  {"8CHN", 8, "FastTracker"},
                        {"FLT8", 8, "StarTrekker"},  {"CD81", 8, "Oktalyzer"},
                        {"12CH", 12, "FastTracker"}, {"32CN", 32, "FastTracker"},
                        {"1CHN", 1, "FastTracker"},  {"TDZ3", 3, "TakeTracker"},
                        {"", 4, "Soundtracker"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag.empty() ? "15 samples" : c.tag);
    ModSpec spec = oneNote(c.channels, c.channels - 1, {modPeriod(12), 1, 0, 0}, c.tag);
    spec.title = "tune";
    const std::vector<uint8_t> bytes = buildMod(spec);
    EXPECT_EQ(looksLikeMod(bytes.data(), bytes.size()), !c.tag.empty());
    EXPECT_EQ(looksLikeOldMod(bytes.data(), bytes.size()), c.tag.empty());
    const XmModule m = read(bytes);
    EXPECT_EQ(m.format, SongFormat::mod);
    EXPECT_EQ(m.channelCount, c.channels);
    EXPECT_EQ(m.tracker, c.tracker);
    EXPECT_EQ(m.title, "tune");
    EXPECT_EQ(m.instruments.size(), c.tag.empty() ? 15u : 31u);
    ASSERT_EQ(m.patterns.size(), 1u);
    EXPECT_EQ(m.patterns[0].cells[c.channels - 1].note, 49);  // ProTracker's C-2 is C-4
    EXPECT_EQ(m.patterns[0].cells[c.channels - 1].instrument, 1);
  }
}

// Periods become the nearest notes, samples keep their volume, finetune and loop, and the
// channels take the Amiga's layout: left, right, right, left.
TEST(ModReader, ReadsPeriodsSamplesAndTheChannelLayout) {
  ModSpec spec = oneNote(8, 0, {modPeriod(0), 1, 0xC, 0x20}, "8CHN");
  spec.patterns[0][1][1] = {modPeriod(35), 2, 0x1, 0x03};
  spec.patterns[0][2][2] = {0, 2, 0, 0};    // an instrument alone
  spec.patterns[0][3][3] = {1712, 0, 0, 0};  // beyond ProTracker's range, an octave below C-1
  ModSampleSpec second = squareSample(1000);
  second.name = "bass";
  second.volume = 40;
  second.finetune = -3;
  second.loopStart = 200;
  second.loopLength = 2;  // one word: no loop
  spec.samples.push_back(second);
  const XmModule m = read(buildMod(spec));
  const auto cell = [&](int row, int channel) { return m.patterns[0].cells[row * 8 + channel]; };
  EXPECT_EQ(cell(0, 0).note, 37);  // C-1 (856): C-3
  EXPECT_EQ(cell(0, 0).effect, 0xC);
  EXPECT_EQ(cell(0, 0).effectParam, 0x20);
  EXPECT_EQ(cell(1, 1).note, 72);  // B-3 (113): B-5
  EXPECT_EQ(cell(2, 2).note, 0);
  EXPECT_EQ(cell(2, 2).instrument, 2);
  EXPECT_EQ(cell(3, 3).note, 25);
  const XmSample& first = m.instruments[0].samples.at(0);
  EXPECT_EQ(first.pcm.size(), 2000u);
  EXPECT_EQ(first.pcm[0], 90 * 256);
  EXPECT_EQ(first.type & 3, 1);
  EXPECT_EQ(first.loopLength, 2000u);
  const XmSample& bass = m.instruments[1].samples.at(0);
  EXPECT_EQ(bass.name, "bass");
  EXPECT_EQ(bass.volume, 40);
  EXPECT_EQ(bass.finetune, -3 * 16);
  EXPECT_EQ(bass.type & 3, 0);
  EXPECT_TRUE(m.instruments[5].samples.empty());  // an empty slot
  const uint8_t layout[8] = {kAmigaLeft, kAmigaRight, kAmigaRight, kAmigaLeft,
                             kAmigaLeft, kAmigaRight, kAmigaRight, kAmigaLeft};
  EXPECT_EQ(0, std::memcmp(m.channelPanning, layout, 8));
}

// What it refuses, with the offset where it showed; a file cut inside its samples plays the
// rest as silence, as the trackers play it.
TEST(ModReader, RefusesWhatIsCutOrInconsistentWithItsOffset) {
  const std::vector<uint8_t> whole = buildMod(oneNote(4, 0, {modPeriod(12), 1, 0, 0}));
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint64_t offset;
    const char* says;
  };
  std::vector<Case> cases = {
      {"cut in the header", std::vector<uint8_t>(whole.begin(), whole.begin() + 600), 0,
       "truncated: module header"},
      {"cut in the patterns", std::vector<uint8_t>(whole.begin(), whole.begin() + 2000), 1084,
       "truncated: patterns"},
      {"song length 0", whole, 950, "song length 0"},
      {"song length 129", whole, 950, "song length 129"},
      {"no tag", whole, 1080, "no known tag"},
  };
  cases[2].bytes[950] = 0;
  cases[3].bytes[950] = 129;
  std::memcpy(cases[4].bytes.data() + 1080, "ABCD", 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XmModule m;
    Failure error;
    EXPECT_FALSE(readMod(c.bytes.data(), c.bytes.size(), m, error));
    EXPECT_EQ(error.offset, c.offset);
    EXPECT_NE(error.reason.find(c.says), std::string::npos) << error.reason;
  }
  const std::vector<uint8_t> shortSamples(whole.begin(), whole.end() - 500);
  const XmModule m = read(shortSamples);
  EXPECT_EQ(m.instruments[0].samples.at(0).pcm.size(), 2000u);
  EXPECT_EQ(m.instruments[0].samples.at(0).pcm.back(), 0);
  // Any cut at all is refused cleanly or read: never a read outside the bytes.
  for (size_t cut = 0; cut < whole.size(); cut += 7) {
    XmModule any;
    Failure error;
    (void)readMod(whole.data(), cut, any, error);
  }
}

// The left and right of an output frame, summed over `frames` frames from `from`.
std::pair<double, double> sides(const std::vector<int16_t>& pcm, size_t from, size_t frames) {
  double left = 0, right = 0;
  for (size_t i = from; i < from + frames && 2 * i + 1 < pcm.size(); ++i) {
    left += std::abs(pcm[2 * i]);
    right += std::abs(pcm[2 * i + 1]);
  }
  return {left, right};
}

std::vector<int16_t> render(const std::vector<uint8_t>& mod, int64_t blocks = 20) {
  Song* song = moduleFromBytes(mod);
  EXPECT_NE(song, nullptr);
  tools::RenderRequest request;
  request.blocks = blocks;
  std::vector<int16_t> pcm;
  tools::renderSongBlocks(song, request, [&](const int16_t* p, int32_t frames, const PositionRecord&) {
    pcm.insert(pcm.end(), p, p + 2 * frames);
  });
  releaseSong(song);
  return pcm;
}

// Channels 1 and 4 play on the left, 2 and 3 on the right, whatever the sample (a note's
// instrument leaves the channel's panning as it is), three quarters on their side and a quarter
// on the other, as both peers play them (a note alone at full volume: openmpt123 L 6765 R 2255
// RMS, xmp L 6787 R 2262), at the peers' level.
TEST(ModPlayback, TheAmigaChannelLayoutAtThePeersLevel) {
  for (int channel = 0; channel < 4; ++channel) {
    SCOPED_TRACE(channel + 1);
    const std::vector<int16_t> pcm = render(buildMod(oneNote(4, channel, {modPeriod(12), 1, 0, 0})));
    const auto [left, right] = sides(pcm, 2000, 8000);
    const bool onLeft = channel == 0 || channel == 3;
    EXPECT_NEAR((onLeft ? left : right) / (onLeft ? right : left), 3.0, 0.05);
    // The square's 90 (of 127) at full volume: 90 x 256 x 0.5 x 0.75 on its side.
    EXPECT_NEAR((onLeft ? left : right) / 8000, 90 * 256 * 0.5 * 0.75, 150);
  }
}

// The level by channel count, as openmpt123 mixes MOD modules: a note alone at full volume in a
// module of n channels peaks, on its side, at 9600 x 4 / n (openmpt123, measured: 19200 for 1
// and 2 channels, 12750 for 3, 9600 for 4, 6300 for 6, 4800 for 8 and more).
TEST(ModPlayback, TheLevelFollowsTheChannelCountAsOpenmptHasIt) {
  struct Case {
    int channels;
    const char* tag;
    double peak;  // openmpt123's, for a sine of 100 (of 127)
  };
  const Case cases[] = {{1, "1CHN", 19200}, {2, "2CHN", 19200}, {3, "3CHN", 12750},
                        {4, "M.K.", 9600},  {6, "6CHN", 6300},  {8, "8CHN", 4800},
                        {16, "16CH", 4800}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    ModSpec spec = oneNote(c.channels, 0, {modPeriod(12), 1, 0, 0}, c.tag);
    spec.samples[0].pcm.assign(3200, 0);
    for (size_t i = 0; i < 3200; ++i)
      spec.samples[0].pcm[i] = static_cast<int8_t>(std::lround(100 * std::sin(2 * M_PI * i / 32)));
    const std::vector<int16_t> pcm = render(buildMod(spec));
    int peak = 0;
    for (size_t i = 4000; i < 12000; ++i) peak = std::max(peak, std::abs(int{pcm[2 * i]}));
    EXPECT_NEAR(peak, c.peak, c.peak * 0.01);
  }
}

// Effect F00 does nothing, and an offset past a looped sample's end plays from the loop, as both
// peers play them (a pass of 64 rows at speed 6: 7.68 s; the loop heard at full level).
TEST(ModPlayback, FZeroAndAnOffsetPastALoopedEndAsThePeersPlayThem) {
  ModSpec stop = oneNote(4, 0, {modPeriod(12), 1, 0, 0});
  stop.patterns[0][8][1] = {0, 0, 0xF, 0x00};
  Song* song = moduleFromBytes(buildMod(stop));
  ASSERT_NE(song, nullptr);
  SongDuration d{};
  ASSERT_TRUE(songDuration(song, 44100, d));
  EXPECT_EQ(d.ms, 7680u);
  releaseSong(song);

  ModSpec offset = oneNote(4, 0, {modPeriod(12), 1, 0x9, 0x10});  // 4096, past 3200 bytes
  offset.samples[0] = squareSample(3200);
  offset.samples[0].loopStart = 1000;
  offset.samples[0].loopLength = 2200;
  const auto [left, right] = sides(render(buildMod(offset)), 2000, 8000);
  EXPECT_GT(left, 1e6);
  offset.samples[0].loopLength = 0;  // without a loop: nothing heard
  const auto [quietLeft, quietRight] = sides(render(buildMod(offset)), 2000, 8000);
  EXPECT_EQ(quietLeft + quietRight, 0.0);
}

// ProTracker's pitch: the PAL clock over the period, C-2 (428) at 8287 Hz.
TEST(ModPlayback, PlaysAtTheAmigaPalClock) {
  Song* song = moduleFromBytes(buildMod(oneNote(4, 0, {modPeriod(12), 1, 0, 0})));
  ASSERT_NE(song, nullptr);
  EXPECT_EQ(song->format, SongFormat::mod);
  EXPECT_EQ(amigaFrequency(428 * 4, behavioursOf(*song).amigaClock), 8287);
  releaseSong(song);
}

// Slides keep no memory (a parameter of 0 slides nothing) and stop at ProTracker's periods.
TEST(ModPlayback, SlidesRememberNothingAndStopAtTheTablesEnds) {
  struct Case {
    const char* what;
    ModCell first, second;  // rows 0 and 1 of channel 1
    int32_t period;         // the channel's after row 1's ticks
  };
  const Case cases[] = {
      {"porta up, then 100", {modPeriod(12), 1, 0x1, 0x04}, {0, 0, 0x1, 0x00}, (428 - 4 * 5) * 4},
      {"porta up past B-3", {modPeriod(33), 1, 0x1, 0x40}, {0, 0, 0x1, 0x40}, 113 * 4},
      {"porta down past C-1", {modPeriod(2), 1, 0x2, 0x40}, {0, 0, 0x2, 0x40}, 856 * 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModSpec spec = oneNote(4, 0, c.first);
    spec.patterns[0][1][0] = c.second;
    Song* song = moduleFromBytes(buildMod(spec));
    ASSERT_NE(song, nullptr);
    PlayerState* player = createPlayer(song, 44100);
    std::vector<int16_t> pcm(2 * 882 * 12);  // two rows of six ticks of 882 frames
    renderS16(*player, pcm.data(), 882 * 12);
    EXPECT_EQ(player->sequencer.channels[0].period, c.period);
    freePlayer(player);
    releaseSong(song);
  }
}

// Found through the format table by every loader: the C interface, packed into an image that
// keeps the format and the layout, and the tools' reader.
TEST(ModFormat, LoadsThroughTheFormatTableAndPacksIntoAnImageThatKeepsIt) {
  const std::vector<uint8_t> mod = buildMod(oneNote(4, 1, {modPeriod(12), 1, 0, 0}));
  capsule_module* module = nullptr;
  char why[200] = "";
  ASSERT_EQ(capsule_module_load(mod.data(), mod.size(), &module, why, sizeof why), CAPSULE_OK) << why;
  capsule_module_free(module);

  ASSERT_TRUE(tools::isModule(mod.data(), mod.size()));
  tools::PackOptions options;
  options.codec = kCodecALaw;
  const tools::PackResult packed = tools::packXm(tools::readModule(mod.data(), mod.size()), options);
  Song* fromImage = loadSong(packed.image.data());
  ASSERT_NE(fromImage, nullptr);
  EXPECT_EQ(fromImage->format, SongFormat::mod);
  EXPECT_EQ(fromImage->channelPanning[1], kAmigaRight);
  EXPECT_TRUE(fromImage->amigaFrequencies);
  releaseSong(fromImage);
}

}  // namespace
}  // namespace capsule

// S3M modules: the reader (channels, orders, samples, what it refuses), the commands as Scream
// Tracker plays them (one shared memory, fine slides in D, E and F, fine vibrato, fast slides),
// the level openmpt123 gives them, and an S3M through the format table and into an image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "capsule/capsule.h"
#include "capsule/capsule_c.h"
#include "player/player.h"
#include "song/codec_formats.h"
#include "song/image_check.h"
#include "song/song_image.h"
#include "song/module_loading.h"
#include "song/s3m_reader.h"
#include "song/song_loader.h"
#include "tests/fixtures/s3m_writer.h"
#include "tools/library/offline_render.h"
#include "tools/library/song_packer.h"

namespace capsule {
namespace {

using namespace fixture;

// A 32-frame sine of 127 (of 127) in the high byte, looped: openmpt123's probes used the same.
S3mSampleSpec sine() {
  S3mSampleSpec s;
  for (int i = 0; i < 32; ++i)
    s.pcm.push_back(static_cast<int16_t>(std::lround(127 * std::sin(2 * M_PI * i / 32)) * 256));
  s.loopEnd = 32;
  return s;
}

S3mSpec oneNote(S3mCell note, int channels = 1) {
  S3mSpec spec;
  spec.channelSettings.resize(channels);
  for (int c = 0; c < channels; ++c) spec.channelSettings[c] = static_cast<uint8_t>((c % 2) * 8 + c / 2);
  spec.samples = {sine()};
  spec.patterns = {std::vector<std::vector<S3mCell>>(64, std::vector<S3mCell>(channels))};
  spec.patterns[0][0][0] = note;
  return spec;
}

XmModule read(const std::vector<uint8_t>& bytes) {
  XmModule m;
  Failure error;
  EXPECT_TRUE(readS3m(bytes.data(), bytes.size(), m, error)) << error.offset << ": " << error.reason;
  return m;
}

TEST(S3mReader, ReadsChannelsOrdersSamplesAndTheTrackersSettings) {
  S3mSpec spec = oneNote({s3mNote(4, 0), 1});
  // Left 1, unused, right 1, an AdLib channel, a disabled left channel.
  spec.channelSettings = {0, 0xFF, 8, 16, 0x81};
  spec.orders = {0, 254, 1, 255, 0};
  spec.patterns.push_back(spec.patterns[0]);
  spec.patterns[0][0] = {{s3mNote(4, 0), 1, 40, 2, 2},  // B02: the list's order 2, past the marker
                         {s3mNote(5, 0), 1},            // unused: never read
                         {s3mNote(4, 9), 1, -1, 8, 0x12},
                         {s3mNote(4, 0), 1, 30, 1, 3},  // AdLib: its A03 steers, its note is not heard
                         {s3mNote(4, 0), 1, 30}};
  S3mSampleSpec wide = sine();
  wide.wide = true;
  wide.c2spd = 16726;
  S3mSampleSpec stereo = sine();
  stereo.stereo = true;
  stereo.c2spd = 22050;
  spec.patterns[0][1][0] = {0xFF, 0, -1, 19, 0x8F};  // S8F: hard right
  spec.samples = {sine(), wide, stereo};
  spec.globalVolume = 48;
  spec.version = 0x1320;
  const XmModule m = read(buildS3m(spec));
  EXPECT_EQ(m.format, SongFormat::s3m);
  EXPECT_EQ(m.title, "capsule fixture");
  EXPECT_EQ(m.tracker, "Scream Tracker 3.20");
  ASSERT_EQ(m.channelCount, 4);
  const uint8_t pannings[4] = {0x33, 0xCC, 0xCC, 0x33};  // left 3, right 12 of 15
  EXPECT_EQ(0, std::memcmp(m.channelPanning, pannings, 4));
  EXPECT_EQ(m.globalVolume, 48);
  EXPECT_EQ(m.mixVolume, 0xB0);
  ASSERT_EQ(m.songLength, 5);  // markers kept for the sequencer, and the subsong after the end
  EXPECT_EQ(m.orders[1], kSkipOrder);
  EXPECT_EQ(m.orders[3], kEndOrder);
  const PatternCell* row = m.patterns[0].cells.data();
  EXPECT_EQ(row[0].note, 49);  // C-4
  EXPECT_EQ(row[0].volumeCommand, 0x10 + 40);
  EXPECT_EQ(row[0].effect, 11);
  EXPECT_EQ(row[0].effectParam, 2);
  EXPECT_EQ(row[1].note, 58);        // A-4, from the third channel setting
  EXPECT_EQ(row[1].effect, 4);       // H: vibrato
  EXPECT_EQ(row[2].note, 0);         // AdLib: silent
  EXPECT_EQ(row[2].effect, 15);      // but its speed kept
  EXPECT_EQ(row[3].note, 0);         // disabled: silent
  EXPECT_EQ(row[4].effect, 8);       // S8F: the panning across the whole width
  EXPECT_EQ(row[4].effectParam, 255);
  ASSERT_EQ(m.instruments.size(), 3u);
  const XmSample& eight = m.instruments[0].samples.at(0);
  const XmSample& sixteen = m.instruments[1].samples.at(0);
  const XmSample& both = m.instruments[2].samples.at(0);
  EXPECT_EQ(eight.pcm[8], 127 * 256);
  EXPECT_EQ(sixteen.pcm[8], 127 * 256);
  EXPECT_EQ(both.pcm[8], 127 * 256);  // both sides alike, averaged
  EXPECT_EQ(eight.loopLength, 32u);
  EXPECT_EQ(eight.relativeNote, 0);
  EXPECT_EQ(eight.finetune, 0);
  EXPECT_EQ(sixteen.relativeNote, 12);  // twice the speed: an octave up
  EXPECT_EQ(sixteen.finetune, 0);
  EXPECT_EQ(both.relativeNote * 128 + both.finetune, std::lround(12 * 128 * std::log2(22050 / 8363.0)));

  struct Variant {
    const char* what;
    uint8_t masterVolume;
    std::vector<uint8_t> pannings;
    uint16_t flags, version;
    uint8_t firstPanning;
    SongFormat format;
  };
  const Variant variants[] = {
      {"mono", 0x30, {}, 0, 0x1320, 128, SongFormat::s3m},
      {"own pannings", 0xB0, {0x20 | 6, 0x20, 0x20, 0x20}, 0, 0x1320, 0x66, SongFormat::s3m},
      {"pannings not set", 0xB0, {6, 0, 0, 0}, 0, 0x1320, 0x33, SongFormat::s3m},
      {"fast slides flagged", 0xB0, {}, 0x40, 0x1320, 0x33, SongFormat::s3mFastSlides},
      {"Scream Tracker 3.00", 0xB0, {}, 0, 0x1300, 0x33, SongFormat::s3mFastSlides},
      {"saved by Impulse Tracker", 0xB0, {}, 0, 0x3214, 0x33, SongFormat::s3mImpulseTracker},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    S3mSpec variant = oneNote({s3mNote(4, 0), 1});
    variant.masterVolume = v.masterVolume;
    variant.pannings = v.pannings;
    variant.flags = v.flags;
    variant.version = v.version;
    const XmModule read2 = read(buildS3m(variant));
    EXPECT_EQ(read2.channelPanning[0], v.firstPanning);
    EXPECT_EQ(read2.format, v.format);
  }
}

// A pattern's stored length does not end it: some savers write it short, and the trackers and
// both peers read the 64 rows on (menu.s3m of a Debian game: five seconds of rows lost else).
TEST(S3mReader, ReadsAPatternsRowsPastAStoredLengthTooShort) {
  S3mSpec spec = oneNote({s3mNote(4, 0), 1});
  spec.patterns[0][63][0] = {s3mNote(5, 0), 1, -1, 3, 0};  // the last row: a note and a break
  std::vector<uint8_t> bytes = buildS3m(spec);
  const size_t pattern = size_t{bytes[0x60 + 2 + 2]} * 16 + (size_t{bytes[0x60 + 2 + 3]} << 12);
  bytes[pattern] = 4;  // the length field says 4 bytes
  bytes[pattern + 1] = 0;
  const XmModule m = read(bytes);
  const PatternCell& last = m.patterns[0].cells[63];
  EXPECT_EQ(last.note, 61);
  EXPECT_EQ(last.effect, 13);
}

TEST(S3mReader, RefusesWhatIsCutOrInconsistentWithItsOffset) {
  S3mSpec spec = oneNote({s3mNote(4, 0), 1});
  const std::vector<uint8_t> whole = buildS3m(spec);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint64_t offset;
    const char* says;
  };
  std::vector<Case> cases;
  cases.push_back({"header cut", std::vector<uint8_t>(whole.begin(), whole.begin() + 0x50), 0, "truncated: module header"});
  cases.push_back({"too many orders", whole, 0x20, "orders, more than 256"});
  cases[1].bytes[0x21] = 2;  // 513 orders
  cases[1].bytes[0x20] = 1;
  cases.push_back({"no orders", whole, 0x60, "no orders before the song's end"});
  cases[2].bytes[0x60] = 255;
  cases.push_back({"pattern past the end", whole, whole.size(), "truncated: pattern"});
  cases[3].bytes[0x60 + 2 + 2] = 0xFF;  // the pattern's pointer
  cases[3].bytes[0x60 + 2 + 3] = 0x7F;
  cases[3].offset = whole.size();
  cases.push_back({"packed sample", whole, 0, "packed samples are not read"});
  const size_t header = size_t{whole[0x60 + 2]} * 16;
  cases[4].bytes[header + 30] = 1;
  cases[4].offset = header + 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XmModule m;
    Failure error;
    EXPECT_FALSE(readS3m(c.bytes.data(), c.bytes.size(), m, error));
    EXPECT_EQ(error.offset, c.offset);
    EXPECT_NE(error.reason.find(c.says), std::string::npos) << error.reason;
  }
  // Sample data cut short is silence, as the trackers play it; any cut at all is refused
  // cleanly or read, never read outside the bytes.
  const XmModule shortData = read(std::vector<uint8_t>(whole.begin(), whole.end() - 16));
  EXPECT_EQ(shortData.instruments[0].samples.at(0).pcm.size(), 32u);
  EXPECT_EQ(shortData.instruments[0].samples.at(0).pcm.back(), 0);
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    XmModule any;
    Failure error;
    (void)readS3m(whole.data(), cut, any, error);
  }
}

// The channel after `rows` rows of six ticks (882 frames each at 44100 Hz, tempo 125).
Channel channelAfter(const S3mSpec& spec, int rows) {
  Song* song = moduleFromBytes(buildS3m(spec));
  EXPECT_NE(song, nullptr);
  if (song == nullptr) return Channel{};
  PlayerState* player = createPlayer(song, 44100);
  std::vector<int16_t> pcm(2 * 882 * 6 * rows);
  renderS16(*player, pcm.data(), 882 * 6 * rows);
  const Channel c = player->sequencer.channels[0];
  freePlayer(player);
  releaseSong(song);
  return c;
}

// Scream Tracker's commands where they differ from XM's: one memory for D, E, F, I, J, K, L, Q
// and R; fine and extra-fine slides packed into D, E and F; volume slides on the first tick as
// well in Scream Tracker 3.00's modules.
TEST(S3mPlayback, SharedMemoryFineSlidesAndFastSlides) {
  const int32_t c4 = 1712 * 4 / 4;  // C-4's period at XM scale, as the tables give it
  struct Case {
    const char* what;
    S3mCell first, second;  // rows 0 and 1
    uint16_t flags;
    int32_t volume;       // after the two rows
    int32_t periodShift;  // from C-4's
  };
  const Case cases[] = {
      {"D04, D00 remembers", {s3mNote(4, 0), 1, -1, 4, 0x04}, {0xFF, 0, -1, 4, 0}, 0, 64 - 4 * 5 * 2, 0},
      {"E08, then D00 takes E's memory", {s3mNote(4, 0), 1, -1, 5, 0x08}, {0xFF, 0, -1, 4, 0}, 0, 64 - 8 * 5, 4 * 8 * 5},
      {"DF4: fine down once", {s3mNote(4, 0), 1, -1, 4, 0xF4}, {}, 0, 60, 0},
      {"D4F after a volume of 10: fine up once", {s3mNote(4, 0), 1, 10, 4, 0x4F}, {}, 0, 14, 0},
      {"EF2: fine down 2 once", {s3mNote(4, 0), 1, -1, 5, 0xF2}, {}, 0, 64, 8},
      {"EE2: extra fine down 2 once", {s3mNote(4, 0), 1, -1, 5, 0xE2}, {}, 0, 64, 2},
      {"F08, F00 remembers", {s3mNote(4, 0), 1, -1, 6, 0x08}, {0xFF, 0, -1, 6, 0}, 0, 64, -4 * 8 * 10},
      {"D04 with fast slides: every tick", {s3mNote(4, 0), 1, -1, 4, 0x04}, {}, 0x40, 64 - 4 * 6, 0},
      {"DF4 with fast slides: still once", {s3mNote(4, 0), 1, -1, 4, 0xF4}, {}, 0x40, 60, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    S3mSpec spec = oneNote(c.first);
    spec.patterns[0][1][0] = c.second;
    spec.flags = c.flags;
    const Channel channel = channelAfter(spec, 2);
    EXPECT_EQ(channel.volume, c.volume);
    EXPECT_EQ(channel.period - channel.notePeriod, c.periodShift) << "C-4 at " << c4;
  }
}

// An empty cell is no command: after J (whose memory D shares) a row without one plays the note
// as it stands, as openmpt123 plays bb.s3m of a Debian game (its notes went up a fifth else).
TEST(S3mPlayback, AnEmptyCellRecallsNoMemory) {
  S3mSpec spec = oneNote({s3mNote(4, 0), 1, -1, 10, 0x37});
  spec.patterns[0][1][0] = {0xFF, 0, -1, 4, 0};  // D00: the memory, 37 (a slide down of 7)
  Song* song = moduleFromBytes(buildS3m(spec));
  ASSERT_NE(song, nullptr);
  PlayerState* player = createPlayer(song, 44100);
  std::vector<int16_t> pcm(2 * 882);
  int32_t arpeggioTicks = 0, offsetsAfter = 0;
  for (int tick = 0; tick < 6 * 4; ++tick) {
    renderS16(*player, pcm.data(), 882);
    const int32_t delta = player->sequencer.channels[0].periodDelta;
    (tick < 6 ? arpeggioTicks : offsetsAfter) += delta != 0;
  }
  freePlayer(player);
  releaseSong(song);
  EXPECT_GT(arpeggioTicks, 0);  // J37 itself plays
  EXPECT_EQ(offsetsAfter, 0);
}

// A note's pitch as openmpt123 plays it (measured on a looped 64-frame square: its frequency
// times 64): Scream Tracker's periods (its table's period over the C-4 speed, truncated), and in
// tune where Impulse Tracker saved the module.
TEST(S3mPlayback, NotesPlayAtScreamTrackersPeriodsOrInTuneForImpulseTracker) {
  struct Case {
    const char* what;
    uint16_t version;
    uint8_t note;
    uint32_t c2spd;
    double hertz;
  };
  const Case cases[] = {
      {"ST3 C-4 at 10000", 0x1320, s3mNote(4, 0), 10000, 156.331 * 64},
      {"ST3 E-3 at 8363", 0x1320, s3mNote(3, 4), 8363, 82.488 * 64},
      {"ST3 G-4 at 8000", 0x1320, s3mNote(4, 7), 8000, 187.833 * 64},
      {"ST3 B-5 at 8363", 0x1320, s3mNote(5, 11), 8363, 493.841 * 64},
      {"IT C-4 at 10000", 0x3214, s3mNote(4, 0), 10000, 156.250 * 64},
      {"IT E-3 at 8363", 0x3214, s3mNote(3, 4), 8363, 82.312 * 64},
      {"IT G-4 at 8000", 0x3214, s3mNote(4, 7), 8000, 187.281 * 64},
      {"IT B-5 at 8363", 0x3214, s3mNote(5, 11), 8363, 493.343 * 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    S3mSpec spec = oneNote({c.note, 1});
    spec.version = c.version;
    spec.samples[0].c2spd = c.c2spd;
    const Channel channel = channelAfter(spec, 1);
    const bool inTune = c.version >> 12 == 3;
    const Behaviours& format = behavioursOf(inTune ? SongFormat::s3mImpulseTracker : SongFormat::s3m);
    const double hertz = static_cast<double>(format.amigaClock) / channel.notePeriod;
    // Scream Tracker's periods are whole numbers; notes in tune, at periods 16 times finer, are
    // within a few millionths.
    EXPECT_NEAR(hertz, c.hertz, c.hertz * (inTune ? 0.00005 : 0.0012));
  }
}

// The mixer as openmpt123 mixes S3M (and MOD): a gain rises in 16 frames and falls in 44 at
// 44100 Hz (measured on a held constant: 16 and 44 where XM takes 128), and a note that stops at
// its sample's end fades from its last value by 1/256 a frame instead of clicking to 0
// (measured: 1651, 1645, 1638, ... after electro.s3m's short drums); the same frames however the
// render is cut.
TEST(S3mPlayback, GainsRampAndEndedNotesFadeAsOpenmptMixesThem) {
  S3mSampleSpec constant;
  constant.pcm.assign(2000, 100 * 256);  // unlooped: ends after 2000 frames at C-4's 8363 Hz
  S3mSpec spec = oneNote({s3mNote(4, 0), 1});
  spec.samples = {constant};
  const std::vector<uint8_t> bytes = buildS3m(spec);
  const auto render = [&](uint32_t chunk) {
    Song* song = moduleFromBytes(bytes);
    EXPECT_NE(song, nullptr);
    std::vector<int16_t> pcm(2 * 16000);
    if (song == nullptr) return pcm;
    PlayerState* player = createPlayer(song, 44100);
    for (uint32_t at = 0; at < 16000; at += chunk)
      renderS16(*player, pcm.data() + 2 * at, std::min<uint32_t>(chunk, 16000 - at));
    freePlayer(player);
    releaseSong(song);
    return pcm;
  };
  const std::vector<int16_t> whole = render(16000);
  EXPECT_EQ(render(1), whole);
  EXPECT_EQ(render(441), whole);
  const auto left = [&](uint32_t frame) { return int{whole[2 * frame]}; };
  const auto framesChanging = [&](uint32_t from) {
    uint32_t f = from;
    while (left(f + 1) != left(f)) ++f;
    return f - from;
  };
  EXPECT_EQ(framesChanging(0), 16u);  // the note's rise
  const int held = left(100);
  EXPECT_GT(held, 1000);
  // The sample's end: 2000 frames at 8363 Hz is 10546 frames here; the value fades from there.
  uint32_t end = 200;
  while (end < 16000 && left(end) == held) ++end;
  ASSERT_LT(end, 11000u);
  for (uint32_t f = end + 2; f < end + 400; f += 97)
    EXPECT_NEAR(left(f + 1), left(f) * 255.0 / 256.0, 1.0) << f;
  EXPECT_GT(left(end + 200), held / 3);  // still heard, not cut
  EXPECT_LT(left(end + 4000), held / 100);
  // Halving the volume on row 1 falls over 44 frames.
  S3mSpec halved = spec;
  halved.samples[0].pcm.assign(20000, 100 * 256);
  halved.patterns[0][1][0] = {0xFF, 0, 32, 0, 0};  // row 1 (at 5292 frames): half the volume
  Song* song = moduleFromBytes(buildS3m(halved));
  ASSERT_NE(song, nullptr);
  PlayerState* player = createPlayer(song, 44100);
  std::vector<int16_t> pcm(2 * 6000);
  renderS16(*player, pcm.data(), 6000);
  freePlayer(player);
  releaseSong(song);
  uint32_t fall = 5200;
  while (pcm[2 * (fall + 1)] == pcm[2 * fall]) ++fall;
  uint32_t fallEnd = fall + 1;
  while (pcm[2 * (fallEnd + 1)] != pcm[2 * fallEnd]) ++fallEnd;
  EXPECT_EQ(fallEnd - fall, 44u);
}

// U is H a quarter as deep: the largest pitch offset over a row, at the same speed and depth.
TEST(S3mPlayback, FineVibratoIsAQuarterAsDeep) {
  int32_t deepest[2] = {};
  for (int fine = 0; fine < 2; ++fine) {
    S3mSpec spec = oneNote({s3mNote(4, 0), 1, -1, static_cast<uint8_t>(fine ? 21 : 8), 0x4F});
    Song* song = moduleFromBytes(buildS3m(spec));
    ASSERT_NE(song, nullptr);
    PlayerState* player = createPlayer(song, 44100);
    std::vector<int16_t> pcm(2 * 882);
    for (int tick = 0; tick < 12; ++tick) {
      renderS16(*player, pcm.data(), 882);
      deepest[fine] = std::max(deepest[fine], std::abs(player->sequencer.channels[0].periodDelta));
    }
    freePlayer(player);
    releaseSong(song);
  }
  EXPECT_GT(deepest[1], 0);
  EXPECT_NEAR(deepest[0], 4.0 * deepest[1], 4);
}

// The level openmpt123 gives S3M modules: in proportion with the master volume, a stereo song
// louder than a mono one, the song's own global volume on top. A held note of the sine at full
// volume peaks at what openmpt123 rendered (measured: mono, master 16: 1524, 48: 4445, 127:
// 11684; stereo, 48: L 9763 R 2429 on a left channel).
TEST(S3mPlayback, TheLevelFollowsTheMasterVolumeAsOpenmptHasIt) {
  struct Case {
    const char* what;
    uint8_t masterVolume, globalVolume;
    double left, right;
    double within;  // of openmpt123's peak: the two interpolate the sine's peak apart
  };
  const Case cases[] = {
      {"mono 16", 0x10, 64, 1524, 1524, 0.09},    {"mono 48", 0x30, 64, 4445, 4445, 0.04},
      {"mono 127", 0x7F, 64, 11684, 11684, 0.04}, {"stereo 48", 0xB0, 64, 9763, 2429, 0.06},
      {"mono 48, half global volume", 0x30, 32, 4445 / 2.0, 4445 / 2.0, 0.04},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    S3mSpec spec = oneNote({s3mNote(4, 0), 1});
    spec.masterVolume = c.masterVolume;
    spec.globalVolume = c.globalVolume;
    Song* song = moduleFromBytes(buildS3m(spec));
    ASSERT_NE(song, nullptr);
    tools::RenderRequest request;
    request.blocks = 20;
    int peak[2] = {};
    tools::renderSongBlocks(song, request, [&](const int16_t* p, int32_t frames, const PositionRecord&) {
      for (int32_t i = 0; i < 2 * frames; ++i) peak[i % 2] = std::max(peak[i % 2], std::abs(int{p[i]}));
    });
    releaseSong(song);
    EXPECT_NEAR(peak[0], c.left, c.left * c.within);
    EXPECT_NEAR(peak[1], c.right, c.right * c.within);
  }
}

// An offset past a looped sample's end plays from the loop, as openmpt123 plays it (measured:
// the held sine at full level); past an unlooped end, nothing is heard.
TEST(S3mPlayback, AnOffsetPastALoopedEndPlaysFromTheLoop) {
  for (const bool looped : {true, false}) {
    SCOPED_TRACE(looped ? "looped" : "not looped");
    S3mSpec spec = oneNote({s3mNote(4, 0), 1, -1, 15, 0x80});  // O80: 32768, past 20000 frames
    spec.samples[0].pcm.resize(20000);
    for (size_t i = 32; i < 20000; ++i) spec.samples[0].pcm[i] = spec.samples[0].pcm[i % 32];
    spec.samples[0].loopStart = looped ? 1024 : 0;
    spec.samples[0].loopEnd = looped ? 20000 : 0;
    Song* song = moduleFromBytes(buildS3m(spec));
    ASSERT_NE(song, nullptr);
    tools::RenderRequest request;
    request.blocks = 20;
    int peak = 0;
    tools::renderSongBlocks(song, request, [&](const int16_t* p, int32_t frames, const PositionRecord&) {
      for (int32_t i = 0; i < 2 * frames; ++i) peak = std::max(peak, std::abs(int{p[i]}));
    });
    releaseSong(song);
    if (looped)
      EXPECT_GT(peak, 8000);
    else
      EXPECT_EQ(peak, 0);
  }
}

// "+++" is passed over and "---" ends a song, which starts again where it began; the orders
// after an end are a subsong of their own, found, measured and played by itself, as openmpt123
// finds them; with none chosen they play one after the other. Three patterns of 64 rows at speed 6, tempo 125: 7.68 s each.
TEST(S3mSubsongs, MarkersEndTheSongAndWhatFollowsIsASubsong) {
  S3mSpec spec = oneNote({s3mNote(4, 0), 1});
  spec.orders = {254, 0, 254, 1, 255, 2, 255};
  spec.patterns.resize(3, spec.patterns[0]);
  capsule_module* module = nullptr;
  const std::vector<uint8_t> bytes = buildS3m(spec);
  ASSERT_EQ(capsule_module_load(bytes.data(), bytes.size(), &module, nullptr, 0), CAPSULE_OK);
  capsule_subsong list[CAPSULE_MAX_SUBSONGS];
  uint32_t count = 0;
  ASSERT_EQ(capsule_module_subsongs(module, 44100, list, CAPSULE_MAX_SUBSONGS, &count), CAPSULE_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(list[0].first_order, 0u);  // a marker first: the song starts past it
  EXPECT_EQ(list[0].ms, 15360u);
  EXPECT_EQ(list[1].first_order, 5u);
  EXPECT_EQ(list[1].ms, 7680u);
  EXPECT_EQ(capsule_module_subsongs(module, 44100, nullptr, 0, &count), CAPSULE_OK);
  EXPECT_EQ(count, 2u);

  capsule_player* player = nullptr;
  ASSERT_EQ(capsule_player_create(module, 44100, &player), CAPSULE_OK);
  EXPECT_EQ(capsule_player_select_subsong(player, 2), CAPSULE_ERROR_ARGUMENT);
  ASSERT_EQ(capsule_player_select_subsong(player, 1), CAPSULE_OK);
  std::vector<int16_t> pcm(2 * 44100);
  capsule_status status{};
  status.size = sizeof status;
  for (int second = 0; second < 10; ++second) {  // past its end: it starts again at its start
    ASSERT_EQ(capsule_player_render_s16(player, pcm.data(), 44100, nullptr), CAPSULE_OK);
    ASSERT_EQ(capsule_player_status(player, &status), CAPSULE_OK);
    EXPECT_EQ(status.order, 5u) << second;
  }
  // A seek counts from the subsong's start too.
  ASSERT_EQ(capsule_player_seek_ms(player, 0), CAPSULE_OK);
  ASSERT_EQ(capsule_player_status(player, &status), CAPSULE_OK);
  EXPECT_EQ(status.order, 5u);
  capsule_player_free(player);

  // With none chosen, the subsongs play one after the other, as both peers play them, and the
  // pass is theirs together; subsong 1 chosen ends at its end marker and starts again.
  capsule_duration all{};
  all.size = sizeof all;
  ASSERT_EQ(capsule_module_duration(module, 44100, &all), CAPSULE_OK);
  EXPECT_EQ(all.ms, 23040u);
  Song* song = moduleFromBytes(bytes);
  ASSERT_NE(song, nullptr);
  for (const bool first : {false, true}) {
    SCOPED_TRACE(first ? "subsong 1 chosen" : "none chosen");
    PlayerState* main = createPlayer(song, 44100);
    if (first) {
      ASSERT_EQ(selectSubsong(*main, 0), Error::none);
    }
    std::vector<int16_t> frames(2 * 882 * 6 * 64);
    std::vector<int32_t> heard;
    for (int pattern = 0; pattern < 5; ++pattern) {
      renderS16(*main, frames.data(), 882 * 6 * 64 - 882);  // within each pattern
      heard.push_back(main->sequencer.orderPosition);
      renderS16(*main, frames.data(), 882);
    }
    EXPECT_EQ(heard, first ? std::vector<int32_t>({1, 3, 1, 3, 1}) : std::vector<int32_t>({1, 3, 5, 1, 3}));
    freePlayer(main);
  }
  releaseSong(song);
  capsule_module_free(module);
}

// A subsong that jumps back into an earlier one's orders ends there, as openmpt123 ends it:
// pattern 0 loops on itself, so order 1 starts a subsong; it plays patterns 1 and 2 and ends at
// pattern 2's jump back to order 0 (7.68 s each).
TEST(S3mSubsongs, ASubsongEndsWhereItWouldEnterAnEarlierOnesOrders) {
  S3mSpec spec = oneNote({s3mNote(4, 0), 1});
  spec.orders = {0, 1, 2};
  spec.patterns.resize(3, spec.patterns[0]);
  spec.patterns[0][63][0] = {0xFF, 0, -1, 2, 0};  // B00
  spec.patterns[2][63][0] = {0xFF, 0, -1, 2, 0};
  Song* song = moduleFromBytes(buildS3m(spec));
  ASSERT_NE(song, nullptr);
  SubsongList subsongs;
  ASSERT_TRUE(findSubsongs(song, 44100, subsongs));
  ASSERT_EQ(subsongs.count, 2u);
  EXPECT_EQ(subsongs.list[0].ms, 7680u);
  EXPECT_EQ(subsongs.list[1].firstOrder, 1u);
  EXPECT_EQ(subsongs.list[1].ms, 2 * 7680u);
  releaseSong(song);
}

// Found through the format table by every loader: the C interface and the tools' reader, and
// packed into an image that keeps the format, the layout and the levels.
TEST(S3mFormat, LoadsThroughTheFormatTableAndPacksIntoAnImageThatKeepsIt) {
  S3mSpec spec = oneNote({s3mNote(4, 0), 1}, 2);
  spec.globalVolume = 40;
  spec.masterVolume = 0xA0;
  const std::vector<uint8_t> s3m = buildS3m(spec);
  capsule_module* module = nullptr;
  char why[200] = "";
  ASSERT_EQ(capsule_module_load(s3m.data(), s3m.size(), &module, why, sizeof why), CAPSULE_OK) << why;
  capsule_module_free(module);

  ASSERT_TRUE(tools::isModule(s3m.data(), s3m.size()));
  tools::PackOptions options;
  options.codec = kCodecALaw;
  const tools::PackResult packed = tools::packXm(tools::readModule(s3m.data(), s3m.size()), options);
  Song* fromImage = loadSong(packed.image.data());
  ASSERT_NE(fromImage, nullptr);
  EXPECT_EQ(fromImage->format, SongFormat::s3m);
  EXPECT_EQ(fromImage->channelPanning[1], 0xCC);
  EXPECT_EQ(fromImage->initialGlobalVolume, 40);
  EXPECT_EQ(fromImage->mixVolume, 0xA0);
  EXPECT_TRUE(fromImage->amigaFrequencies);
  // The C2 speed exactly, as a block after the instruments that older images lack.
  EXPECT_EQ(fromImage->instruments[0].samples[0]->c4Speed, 8363u);
  releaseSong(fromImage);
  std::vector<uint8_t> older = packed.image;
  older[kSongHeaderBytes] &= static_cast<uint8_t>(~kSongFlagExactSpeeds);  // no flag: no block
  older.resize(older.size() - 4);
  ASSERT_TRUE(validateSongImage(older.data(), older.size()).ok);
  Song* fromOlder = loadSong(older.data());
  ASSERT_NE(fromOlder, nullptr);
  EXPECT_EQ(fromOlder->instruments[0].samples[0]->c4Speed, 0u);  // from the relative note
  releaseSong(fromOlder);
  std::vector<uint8_t> cut = packed.image;
  cut.resize(cut.size() - 2);
  EXPECT_NE(validateSongImage(cut.data(), cut.size()).message.find("the samples' exact speeds"),
            std::string::npos);
}

}  // namespace
}  // namespace capsule

// IT modules: the reader (channels, orders, instruments, samples and their compressed forms, what
// it refuses), Impulse Tracker's notes on the pool of voices (new-note actions, duplicates,
// envelopes, fadeout), the levels openmpt123 gives IT and ModPlug Tracker's songs, the flow's
// own IT effects, and an IT song through the format table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "capsule/capsule_c.h"
#include "player/player.h"
#include "song/effects.h"
#include "song/impulse.h"
#include "song/it_reader.h"
#include "song/it_samples.h"
#include "song/image_check.h"
#include "song/image_writer.h"
#include "song/module_loading.h"
#include "song/codec_formats.h"
#include "song/song_loader.h"
#include "song/xm_image.h"
#include "tools/library/song_packer.h"
#include "tests/fixtures/it_writer.h"

namespace capsule {
namespace {

using namespace fixture;

// A 64-frame square of 16384, looped: openmpt123's level probes used the same.
ItSampleSpec square(int16_t height = 16384) {
  ItSampleSpec s;
  for (int i = 0; i < 64; ++i) s.pcm.push_back(static_cast<int16_t>(i < 32 ? height : -height));
  s.loopEnd = 64;
  return s;
}

std::vector<std::vector<ItCell>> rows(int count, int channels) {
  return std::vector<std::vector<ItCell>>(count, std::vector<ItCell>(channels));
}

ItSpec oneNote(int channels = 1) {
  ItSpec spec;
  spec.samples = {square()};
  spec.patterns = {rows(64, channels)};
  spec.patterns[0][0][0] = {60, 1, 64};
  return spec;
}

struct Loaded {
  Song* song = nullptr;
  std::string reason;  // as the calls say it
  Error error = Error::none;
  explicit Loaded(const std::vector<uint8_t>& bytes) {
    Failure failure;
    song = loadIt(bytes.data(), bytes.size(), failure);
    reason = failure.said();
    error = failure.error;
  }
  ~Loaded() { releaseSong(song); }
};

// Frames of the song at 44100 Hz, and the voices sounding after each block of `block` frames.
struct Rendered {
  std::vector<int16_t> pcm;
  std::vector<uint32_t> voices;
};
Rendered render(const Song& song, uint32_t frames, uint32_t block = 882) {
  Rendered r;
  r.pcm.assign(2 * size_t{frames}, 0);
  PlayerState* player = createPlayer(&song, 44100);
  EXPECT_NE(player, nullptr);
  if (player == nullptr) return r;
  for (uint32_t at = 0; at < frames; at += block) {
    const uint32_t n = std::min(block, frames - at);
    renderS16(*player, r.pcm.data() + 2 * at, n);
    uint32_t sounding = 0;
    for (int i = kImpulseVoice; i < kImpulseVoice + kImpulseVoices; ++i) {
      const Voice& v = player->mixer.voices[i];
      sounding += v.sample != nullptr && (v.targetGainA | v.targetGainB) != 0;
    }
    r.voices.push_back(sounding);
  }
  freePlayer(player);
  return r;
}

int peak(const std::vector<int16_t>& pcm, size_t fromFrame, size_t toFrame, int side = 0) {
  int p = 0;
  for (size_t f = fromFrame; f < toFrame && 2 * f + 1 < pcm.size(); ++f)
    p = std::max(p, std::abs(int{pcm[2 * f + side]}));
  return p;
}

TEST(ItReader, ReadsTheUsedChannelsOrdersInstrumentsSamplesAndNames) {
  ItSpec spec;
  spec.title = "fixture song";
  spec.message = "first line\nsecond";
  spec.channelPanning = {0, 32, 32, 32, 32, 64, 32, 32, 32, 100 | 128};
  spec.channelVolume = {48, 64, 64, 64, 64, 20};
  spec.orders = {0, 254, 1, 255, 0};
  spec.patterns = {rows(64, 10), rows(32, 10)};
  spec.patterns[0][0][0] = {60, 1, 64, 20, 0x90};  // T90: the tempo, a flow effect
  spec.patterns[0][0][5] = {48, 1, -1, 3, 0x12};   // C12: row 18, written in hex
  spec.patterns[0][1][9] = {255};                  // a note-off in a disabled channel
  ItSampleSpec looped = square();
  looped.name = "square";
  looped.sustainStart = 8;
  looped.sustainEnd = 16;
  looped.panning = 16;
  looped.c5Speed = 22050;
  ItSampleSpec eight = square();
  eight.eightBit = true;
  eight.loopEnd = 0;
  spec.samples = {looped, eight};
  ItInstrumentSpec in;
  in.name = "lead";
  in.newNoteAction = 3;
  in.fadeout = 256;
  in.volume = {1 | 4, {{0, 64}, {10, 32}, {20, 0}}, 0, 0, 1, 1};
  spec.instruments = {in};
  Loaded m(buildIt(spec));
  ASSERT_NE(m.song, nullptr) << m.reason;
  const Song& song = *m.song;
  const ImpulseSong& it = *song.impulse;
  EXPECT_EQ(song.format, SongFormat::it);
  EXPECT_STREQ(song.names->title, "fixture song");
  EXPECT_STREQ(song.names->tracker, "Impulse Tracker 2.17");
  EXPECT_STREQ(it.message, "first line\nsecond");
  ASSERT_EQ(song.channelCount, 3);  // channels 0, 5 and 9, in their order
  EXPECT_EQ(it.channelPanning[0], 0);
  EXPECT_EQ(it.channelPanning[1], 64);
  EXPECT_EQ(it.channelPanning[2], kSurround);
  EXPECT_EQ(it.channelVolume[0], 48);
  EXPECT_EQ(it.channelVolume[1], 20);
  EXPECT_EQ(it.channelVolume[2], 0);  // disabled: not heard
  ASSERT_EQ(song.songLength, 5);
  EXPECT_EQ(song.orderTable[1], kSkipOrder);
  EXPECT_EQ(song.orderTable[3], kEndOrder);
  EXPECT_EQ(song.patterns[1].rowCount, 32u);
  const PatternCell* cells = song.patterns[0].cells;
  EXPECT_EQ(cells[0].note, 61);
  EXPECT_EQ(cells[0].volumeCommand, 65);  // the column's byte plus one
  EXPECT_EQ(cells[0].effect, kSetSpeed);  // a tempo, as the flow has it
  EXPECT_EQ(cells[0].effectParam, 0x90);
  EXPECT_EQ(cells[1].effect, kPatternBreak);
  EXPECT_EQ(cells[1].effectParam, 0x18);  // row 18 in the flow's decimal digits
  EXPECT_EQ(cells[3 + 2].note, kImpulseNoteOff);
  ASSERT_EQ(it.sampleCount, 2);
  ASSERT_EQ(it.instrumentCount, 1);
  const ImpulseSample& s = it.samples[0];
  EXPECT_EQ(s.c5Speed, 22050u);
  EXPECT_EQ(s.panning, 16);
  EXPECT_EQ(s.sample->loopStart, 0u);
  EXPECT_EQ(s.sample->loopLength, 64u);
  ASSERT_NE(s.sustained, nullptr);
  EXPECT_EQ(s.sustained->loopStart, 8u);
  EXPECT_EQ(s.sustained->loopLength, 8u);
  EXPECT_EQ(s.sample->data[3], 16384);
  EXPECT_EQ(it.samples[1].sample->data[40], -16384);  // 8 bits, in the high byte
  EXPECT_EQ(it.samples[1].sample->loopMode, kLoopNone);
  const ImpulseInstrument& instrument = it.instruments[0];
  EXPECT_EQ(instrument.newNoteAction, NewNoteAction::noteFade);
  EXPECT_EQ(instrument.fadeout, 256);
  EXPECT_EQ(instrument.volume.count, 3);
  EXPECT_EQ(instrument.volume.values[1], 32);
  EXPECT_EQ(instrument.volume.ticks[2], 20);
  EXPECT_EQ(instrument.keySample[60], 1);
  // The list every format shows is the samples, one an instrument; the instruments have their
  // own names beside it.
  ASSERT_EQ(song.instrumentCount, 2);
  EXPECT_EQ(song.instruments[1].samples[0], it.samples[1].sample);
  EXPECT_STREQ(song.names->instruments[0], "square");
  EXPECT_STREQ(song.names->samples[0], "square");
  ASSERT_NE(it.instrumentNames, nullptr);
  EXPECT_STREQ(it.instrumentNames->instruments[0], "lead");
}

TEST(ItReader, RefusesWhatIsCutOrInconsistentWithItsOffset) {
  const std::vector<uint8_t> good = buildIt(oneNote());
  struct Case {
    const char* what;
    size_t cutTo;  // 0: keep the length
    size_t at;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  const size_t sampleAt = good[0xC0 + 2] | good[0xC0 + 3] << 8;  // the sample header's offset
  std::vector<Case> cases = {
      {"header cut", 100, 0, {}, "offset 0: truncated: module header needs 192 bytes, 100 left"},
      {"too many orders", 0, 0x20, {0x01, 0x02}, "offset 32: 513 orders, more than 256"},
      {"offsets cut", 0xC3, 0, {}, "truncated: orders and offsets"},
      {"no sample signature", 0, sampleAt, {'X'}, "sample 1: no IMPS signature"},
      {"a sample too long", 0, sampleAt + 0x33, {0x40}, "frames, more than a sample holds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    if (c.cutTo != 0) bytes.resize(c.cutTo);
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<long>(c.at));
    Loaded m(bytes);
    EXPECT_EQ(m.song, nullptr);
    EXPECT_EQ(m.error, Error::data);
    EXPECT_NE(m.reason.find(c.reason), std::string::npos) << m.reason;
    EXPECT_EQ(m.reason.rfind("offset ", 0), 0u) << m.reason;
  }
  // A compressed block whose delta width cannot be: refused at its offset.
  ItSpec spec = oneNote();
  spec.samples[0].compressed = true;
  std::vector<uint8_t> bytes = buildIt(spec);
  const size_t dataAt = bytes[sampleAt + 0x48] | bytes[sampleAt + 0x49] << 8;
  bytes[dataAt + 2] = 0xFF;  // at width 17: the top bit set, then a width of 0x100 & 0xFF = 0
  bytes[dataAt + 3] = 0xFF;
  bytes[dataAt + 4] = 0xFF;
  Loaded broken(bytes);
  EXPECT_EQ(broken.song, nullptr);
  EXPECT_NE(broken.reason.find("sample 1: compressed sample: a delta width of"), std::string::npos)
      << broken.reason;
}

TEST(ItSamples, CompressedFormsDecodeToTheirFramesWhateverWidthsTheyChangeThrough) {
  std::mt19937 random(7);
  for (const bool wide : {false, true}) {
    for (const bool doubleDelta : {false, true}) {
      SCOPED_TRACE(std::string(wide ? "16" : "8") + (doubleDelta ? " bits, 2.15" : " bits, 2.14"));
      // Two blocks and a part, through every width by each of the three ways of changing it.
      const size_t count = wide ? 0x4000 * 2 + 500 : 0x8000 + 700;
      std::vector<int16_t> frames(count);
      std::vector<uint8_t> widths(count, 0);
      const int32_t full = wide ? 16 : 8;
      int32_t value = 0;
      for (size_t k = 0; k < count; ++k) {
        if (k % 50 == 0) widths[k] = static_cast<uint8_t>(1 + random() % (full + 1));
        value += static_cast<int32_t>(random() % 7) - 3;  // small steps, and a jump now and then
        if (k % 333 == 0) value += 100;
        frames[k] = static_cast<int16_t>(wide ? value * 16 : (value & 0xFF) << 8);
      }
      // Where a delta does not fit the width in force (or is one of its codes for a change), the
      // widest takes it.
      const auto fits = [&](int32_t code, int32_t width) {
        if (width > full) return true;
        const int32_t half = 1 << (width - 1);
        if (width < 7) return code > -half && code < half;
        const int32_t reserved = wide ? 8 : 4;
        return code >= -half + reserved && code < half - reserved;
      };
      int32_t width = full + 1, previous = 0, previousDelta = 0;
      for (size_t k = 0; k < count; ++k) {
        if (k % (wide ? 0x4000 : 0x8000) == 0) width = full + 1, previous = 0, previousDelta = 0;
        if (widths[k] != 0) width = widths[k];
        const int32_t v = wide ? frames[k] : frames[k] >> 8;
        const int32_t delta = wide ? static_cast<int16_t>(v - previous) : static_cast<int8_t>(v - previous);
        const int32_t code = doubleDelta ? (wide ? static_cast<int16_t>(delta - previousDelta)
                                                 : static_cast<int8_t>(delta - previousDelta))
                                         : delta;
        if (!fits(code, width)) widths[k] = static_cast<uint8_t>(width = full + 1);
        previous = v;
        previousDelta = delta;
      }
      const std::vector<uint8_t> bytes = compressItSample(frames, wide, doubleDelta, widths);
      ItSampleFormat format{wide, true, true, doubleDelta, false};
      std::vector<int16_t> decoded;
      uint64_t offset = 0;
      std::string reason;
      ASSERT_TRUE(decodeItSample(bytes.data(), bytes.size(), static_cast<uint32_t>(count), format,
                                 decoded, offset, reason))
          << reason;
      ASSERT_EQ(decoded, frames);
      // Cut short, the frames decoded stay and the rest is silence.
      ASSERT_TRUE(decodeItSample(bytes.data(), 200, static_cast<uint32_t>(count), format, decoded,
                                 offset, reason));
      EXPECT_EQ(decoded[1], frames[1]);
      EXPECT_EQ(decoded[count - 1], 0);
    }
  }
}

// One note of the square at the centre: the level openmpt123 plays it at is the sample times
// the mixing volume over 128, halved by the centre panning (3072 and 8192 measured), and ModPlug
// Tracker's songs lower, more so with more channels (2/3 of it for one, 1/2 for eight).
TEST(ItPlayback, TheLevelIsOpenmptsForImpulseTrackerAndModPlugTracker) {
  struct Case {
    const char* what;
    uint8_t mixVolume;
    uint16_t version, compatible;
    int channels, volume;
    int expected;  // openmpt123's peak on each side
  };
  const Case cases[] = {
      {"mixing volume 48", 48, 0x217, 0x214, 1, 64, 3072},
      {"mixing volume 128", 128, 0x217, 0x214, 1, 64, 8192},
      {"ModPlug, one channel", 48, 0x217, 0x200, 1, 64, 2048},
      {"ModPlug, eight channels", 48, 0x217, 0x200, 8, 8, 1536},
      {"Impulse Tracker, eight channels", 48, 0x217, 0x214, 8, 8, 3072},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ItSpec spec = oneNote(c.channels);
    spec.mixVolume = c.mixVolume;
    spec.version = c.version;
    spec.compatible = c.compatible;
    for (int ch = 0; ch < c.channels; ++ch) spec.patterns[0][0][ch] = {60, 1, c.volume};
    Loaded m(buildIt(spec));
    ASSERT_NE(m.song, nullptr) << m.reason;
    const Rendered r = render(*m.song, 44100);
    EXPECT_NEAR(peak(r.pcm, 4410, 44100, 0), c.expected, c.expected * 0.01);
    EXPECT_NEAR(peak(r.pcm, 4410, 44100, 1), c.expected, c.expected * 0.01);
  }
}

// A second note on a channel: the first is cut, carries on, is released or fades as its
// instrument says, and a duplicate check acts on it before that.
TEST(ItPlayback, NewNoteActionsAndDuplicateChecksLeaveTheNoteBeforeAsTheInstrumentSays) {
  struct Case {
    const char* what;
    uint8_t action, check, checkAction;
    uint32_t afterTwoRows, afterFourSeconds;  // voices sounding
  };
  const Case cases[] = {
      {"cut", 0, 0, 0, 1, 1},
      {"carry on", 1, 0, 0, 2, 2},
      {"note off: the envelope's sustain ends, the note decays", 2, 0, 0, 2, 1},
      {"note fade", 3, 0, 0, 2, 1},
      {"carry on, but a duplicate note is cut", 1, 1, 0, 1, 1},
      {"carry on, a duplicate note fades", 1, 1, 2, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ItSpec spec = oneNote();
    spec.patterns[0][1][0] = {60, 1, 64};
    ItInstrumentSpec in;
    in.newNoteAction = c.action;
    in.duplicateCheck = c.check;
    in.duplicateAction = c.checkAction;
    in.fadeout = 64;  // 16 ticks to silence
    in.volume = {1 | 4, {{0, 64}, {10, 64}, {40, 0}}, 0, 0, 1, 1};  // held at 64 while the key is
    spec.instruments = {in};
    Loaded m(buildIt(spec));
    ASSERT_NE(m.song, nullptr) << m.reason;
    const Rendered r = render(*m.song, 4 * 44100);
    EXPECT_EQ(r.voices.at(13), c.afterTwoRows);  // two rows of six ticks, 882 frames each
    EXPECT_EQ(r.voices.back(), c.afterFourSeconds);
  }
}

// S7x while playing: S70 cuts the notes a channel left in the background, S73 makes its note cut
// when the next comes (the instrument carries on), S77 stops the note's volume envelope.
TEST(ItPlayback, S7xActsOnTheBackgroundAndOverridesTheInstrument) {
  struct Case {
    const char* what;
    int row;  // where the S7x goes
    uint8_t param;
    uint32_t afterFourRows;  // voices sounding
  };
  const Case cases[] = {
      {"none", -1, 0, 4},
      {"S70 on row 3: the background cut", 3, 0x70, 1},
      {"S73 on row 0: the first note cut by the second", 0, 0x73, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ItSpec spec = oneNote();
    spec.patterns[0] = rows(8, 1);
    for (int row = 0; row < 4; ++row) spec.patterns[0][row][0] = {60 + row, 1, 64};
    if (c.row >= 0) {
      spec.patterns[0][c.row][0].command = 19;
      spec.patterns[0][c.row][0].param = c.param;
    }
    ItInstrumentSpec carryOn;
    carryOn.newNoteAction = 1;
    spec.instruments = {carryOn};
    Loaded m(buildIt(spec));
    ASSERT_NE(m.song, nullptr) << m.reason;
    const Rendered r = render(*m.song, 882 * 6 * 5);
    EXPECT_EQ(r.voices.at(4 * 6 - 1), c.afterFourRows);
  }
  // S77: the envelope stops where it is (here at full volume, though it falls to 0 in 4 ticks).
  ItSpec spec = oneNote();
  spec.patterns[0][0][0] = {60, 1, 64, 19, 0x77};
  ItInstrumentSpec falling;
  falling.volume = {1, {{0, 64}, {4, 0}}};
  spec.instruments = {falling};
  Loaded m(buildIt(spec));
  ASSERT_NE(m.song, nullptr);
  const Rendered r = render(*m.song, 882 * 10);
  EXPECT_NEAR(peak(r.pcm, 882 * 9, 882 * 10), 3072, 40);
}

// With every voice taken, a new note takes the quietest note in the background: the pool never
// holds more than its voices, and the newest note is always heard.
TEST(ItPlayback, AFullPoolGivesANewNoteTheQuietestBackgroundVoice) {
  ItSpec spec = oneNote(4);
  spec.speed = 1;
  spec.patterns[0] = rows(100, 4);
  for (int row = 0; row < 100; ++row)
    for (int ch = 0; ch < 4; ++ch) spec.patterns[0][row][ch] = {36 + (row + ch) % 48, 1, 8 + (row * 7 + ch) % 56};
  ItInstrumentSpec carryOn;  // and its looped sample never ends
  carryOn.newNoteAction = 1;
  spec.instruments = {carryOn};
  Loaded m(buildIt(spec));
  ASSERT_NE(m.song, nullptr) << m.reason;
  const Rendered r = render(*m.song, 882 * 100);
  EXPECT_NEAR(r.voices.at(50), 4 * 51, 4);  // every note so far still sounding
  for (size_t block = 64; block < r.voices.size(); ++block)
    EXPECT_EQ(r.voices[block], static_cast<uint32_t>(kImpulseVoices)) << block;
  EXPECT_GT(peak(r.pcm, 882 * 99, 882 * 100), 0);
  // The status counts them all.
  PlayerState* player = createPlayer(m.song, 44100);
  ASSERT_NE(player, nullptr);
  std::vector<int16_t> pcm(2 * 882 * 90);
  renderS16(*player, pcm.data(), 882 * 90);
  EXPECT_EQ(playerStatus(*player).voicesSounding, static_cast<uint32_t>(kImpulseVoices));
  freePlayer(player);
}

// The volume envelope shapes the note tick by tick, its sustain loop holds while the key is
// down, and after the key-off the envelope runs on to its end, which ends the note.
TEST(ItPlayback, TheVolumeEnvelopeHoldsInItsSustainLoopUntilTheKeyIsReleased) {
  ItSpec spec = oneNote();
  spec.patterns[0][8][0] = {255};  // key off on row 8 (tick 48)
  ItInstrumentSpec in;
  in.volume = {1 | 4, {{0, 64}, {4, 32}, {12, 32}, {20, 0}}, 0, 0, 1, 2};
  spec.instruments = {in};
  Loaded m(buildIt(spec));
  ASSERT_NE(m.song, nullptr) << m.reason;
  const Rendered r = render(*m.song, 882 * 80);
  const auto tickPeak = [&](int tick) { return peak(r.pcm, 882 * tick + 100, 882 * (tick + 1)); };
  EXPECT_NEAR(tickPeak(0), 3072, 40);
  EXPECT_NEAR(tickPeak(2), 3072 * 48 / 64, 40);  // half way down to 32
  for (int tick : {6, 20, 40, 47}) EXPECT_NEAR(tickPeak(tick), 1536, 30) << tick;  // held
  EXPECT_NEAR(tickPeak(48 + 5), 1536 * 3 / 8 + 0, 60);  // past the loop after the key-off
  EXPECT_EQ(tickPeak(70), 0);
  EXPECT_EQ(r.voices.back(), 0u);
}

// What a row's cell leaves to the next: an offset starts its own row's note only, a note
// without an instrument keeps the last note's volume (with one, the sample's), and a surround
// channel plays with its right side inverted (openmpt123's renders of the same cells).
TEST(ItPlayback, OffsetsVolumesAndSurroundAsOpenmptPlaysThem) {
  ItSampleSpec steps;  // 1000 up to frame 4096, 8000 after: where a note starts shows
  steps.pcm.assign(4096, 1000);
  steps.pcm.resize(30000, 8000);
  ItSpec spec;
  spec.samples = {steps};
  spec.patterns = {rows(8, 1)};
  spec.patterns[0][0][0] = {60, 1, 32, 15, 0x10};  // O10: from frame 4096, at volume 32
  spec.patterns[0][2][0] = {60};                   // no offset, no instrument: volume 32 still
  spec.patterns[0][4][0] = {60, 1};                // an instrument: the sample's volume, 64
  Loaded m(buildIt(spec));
  ASSERT_NE(m.song, nullptr) << m.reason;
  const Rendered r = render(*m.song, 882 * 6 * 6);
  const auto rowValue = [&](int row) { return int{r.pcm[2 * (882 * 6 * row + 400)]}; };
  EXPECT_NEAR(rowValue(0), 8000 * 48 / 128 / 2 / 2, 20);  // 750: half volume, centre, mixing 48
  EXPECT_NEAR(rowValue(2), 1000 * 48 / 128 / 2 / 2, 5);
  EXPECT_NEAR(rowValue(4), 1000 * 48 / 128 / 2, 5);

  ItSpec surround = oneNote();
  surround.channelPanning = {100};
  Loaded s(buildIt(surround));
  ASSERT_NE(s.song, nullptr) << s.reason;
  const Rendered both = render(*s.song, 4410);
  for (size_t f = 2000; f < 4410; f += 333) {
    EXPECT_NEAR(both.pcm[2 * f], 3072 * (both.pcm[2 * f] > 0 ? 1 : -1), 40);
    EXPECT_EQ(both.pcm[2 * f + 1], -both.pcm[2 * f]);
  }
}

// Background notes, random variations and all: a seek lands on the frame rendering would, and
// any cutting of the render gives the same frames.
TEST(ItPlayback, SeeksAndChunksGiveTheFramesOfOneRenderStraightThrough) {
  ItSpec spec = oneNote(2);
  spec.patterns[0] = rows(16, 2);
  for (int row = 0; row < 16; ++row) {
    spec.patterns[0][row][0] = {48 + row % 5, 1, -1};
    if (row % 3 == 0) spec.patterns[0][row][1] = {60 + row % 7, 2, 40, 8, 0x46};
  }
  ItSampleSpec decaying = square();
  decaying.pcm.assign(20000, 0);
  for (size_t i = 0; i < decaying.pcm.size(); ++i)
    decaying.pcm[i] = static_cast<int16_t>(std::lround(9000 * std::sin(i * 0.07) * std::exp(-i / 8000.0)));
  decaying.loopEnd = 0;
  spec.samples = {square(), decaying};
  ItInstrumentSpec carryOn;
  carryOn.newNoteAction = 1;
  carryOn.randomVolume = 30;
  carryOn.randomPanning = 20;
  ItInstrumentSpec fading = carryOn;
  fading.sample = 2;
  fading.newNoteAction = 3;
  fading.fadeout = 40;
  carryOn.volume = {1 | 2, {{0, 64}, {8, 20}, {16, 64}}, 0, 2};
  spec.instruments = {carryOn, fading};
  Loaded m(buildIt(spec));
  ASSERT_NE(m.song, nullptr) << m.reason;
  const uint32_t frames = 882 * 6 * 16;
  const Rendered straight = render(*m.song, frames, frames);
  EXPECT_GT(*std::max_element(straight.voices.begin(), straight.voices.end()), 0u);
  EXPECT_EQ(render(*m.song, frames, 441).pcm, straight.pcm);
  for (const uint64_t at : {uint64_t{1}, uint64_t{30000}, uint64_t{frames - 1000}}) {
    SCOPED_TRACE(at);
    PlayerState* player = createPlayer(m.song, 44100);
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(seekToFrame(*player, at), Error::none);
    std::vector<int16_t> rest(2 * (frames - at));
    renderS16(*player, rest.data(), static_cast<uint32_t>(frames - at));
    freePlayer(player);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), straight.pcm.begin() + 2 * static_cast<long>(at)));
  }
}

// The resonant filter: a sine through Z's cutoff (and an instrument's resonance) is raised or
// lowered as openmpt123 raises or lowers it (measured: a cutoff of 32 lifts 220 Hz by 1.0 dB and
// takes 7.2 dB off 524 Hz; with resonance 120 it lifts 294 Hz by 13.3 dB), and a filter at its
// most resonant stays bounded at every output rate, its envelope sweeping the cutoff.
TEST(ItPlayback, TheResonantFilterShapesTheSoundAsOpenmptsAndStaysStable) {
  const auto sineAt = [](double hz) {
    ItSampleSpec s;
    for (int i = 0; i < 64; ++i)
      s.pcm.push_back(static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * i / 64))));
    s.loopEnd = 64;
    s.c5Speed = static_cast<uint32_t>(std::lround(64 * hz));
    return s;
  };
  struct Case {
    double hz;
    uint8_t cutoff;
    int resonance;  // -1 none
    double decibels;
  };
  const Case cases[] = {{220, 0x20, -1, 1.0}, {524, 0x20, -1, -7.2}, {294, 0x20, 120, 13.3},
                        {1176, 0x40, -1, -5.8}};
  const auto level = [&](const Case& c, bool filtered) {
    ItSpec spec;
    spec.samples = {sineAt(c.hz)};
    spec.patterns = {rows(8, 1)};
    spec.patterns[0][0][0] = {60, 1, 64, static_cast<uint8_t>(filtered ? 26 : 0), c.cutoff};
    ItInstrumentSpec in;
    if (c.resonance >= 0 && filtered) in.name = "resonant";
    spec.instruments = {in};
    std::vector<uint8_t> bytes = buildIt(spec);
    if (c.resonance >= 0 && filtered) {  // the instrument's resonance byte, used (bit 7)
      const size_t at = bytes[0xC0 + 2] | bytes[0xC0 + 3] << 8;
      bytes[at + 0x3B] = static_cast<uint8_t>(0x80 | c.resonance);
    }
    Loaded m(bytes);
    EXPECT_NE(m.song, nullptr) << m.reason;
    if (m.song == nullptr) return 0.0;
    const Rendered r = render(*m.song, 44100);
    return 20 * std::log10(peak(r.pcm, 10000, 40000));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    EXPECT_NEAR(level(c, true) - level(c, false), c.decibels, 0.15);
  }

  ItSpec spec;
  ItSampleSpec noise;
  std::mt19937 random(3);
  for (int i = 0; i < 4096; ++i) noise.pcm.push_back(static_cast<int16_t>(random() % 60000 - 30000));
  noise.loopEnd = 4096;
  spec.samples = {noise};
  spec.patterns = {rows(16, 1)};
  for (int row = 0; row < 16; ++row) spec.patterns[0][row][0] = {24 + 6 * row, 1, 64, 26, 0x8F};
  ItInstrumentSpec sweeping;
  sweeping.pitch = {1 | 2 | 128, {{0, -32}, {6, 32}, {12, -32}}, 0, 2};
  spec.instruments = {sweeping};
  std::vector<uint8_t> bytes = buildIt(spec);
  const size_t at = bytes[0xC0 + 2] | bytes[0xC0 + 3] << 8;
  bytes[at + 0x3A] = 0x80 | 127;
  Loaded m(bytes);
  ASSERT_NE(m.song, nullptr) << m.reason;
  for (const int32_t rate : {CAPSULE_MIN_RATE, 8000, 22050, 44100, 96000, CAPSULE_MAX_RATE}) {
    SCOPED_TRACE(rate);
    PlayerState* player = createPlayer(m.song, rate);
    ASSERT_NE(player, nullptr);
    std::vector<float> pcm(2 * static_cast<size_t>(rate));
    renderF32(*player, pcm.data(), static_cast<uint32_t>(rate));
    freePlayer(player);
    for (const float v : pcm) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 8.0f);
  }
}

// A channel's notes raise their events at their frames: a note on (and a retriggered one), the
// key let go by a note-off, a cut by ^^^ or SCx at its tick; notes in the background none.
TEST(ItPlayback, EachChannelsNotesRaiseTheirEventsAtTheirFrames) {
  ItSpec spec = oneNote();
  spec.patterns[0] = rows(8, 1);
  spec.patterns[0][0][0] = {60, 1, 64};
  spec.patterns[0][1][0] = {255};
  spec.patterns[0][2][0] = {62, 1, 64};
  spec.patterns[0][3][0] = {254};
  spec.patterns[0][4][0] = {64, 1, 64, 19, 0xC2};  // SC2: cut at tick 2
  spec.patterns[0][5][0] = {65, 1, 64, 17, 0x03};  // Q03: again every 3 ticks
  ItInstrumentSpec carryOn;  // the notes before go on in the background: no events of theirs
  carryOn.newNoteAction = 1;
  spec.instruments = {carryOn};
  Loaded m(buildIt(spec));
  ASSERT_NE(m.song, nullptr);
  PlayerState* player = createPlayer(m.song, 44100);
  ASSERT_NE(player, nullptr);
  std::vector<std::tuple<uint64_t, int, int>> got;  // frame, kind, note
  const auto keep = [](void* user, const capsule_event* e) {
    static_cast<std::vector<std::tuple<uint64_t, int, int>>*>(user)->emplace_back(e->frame, e->kind,
                                                                                 e->note);
  };
  const uint32_t kinds = 1u << static_cast<uint32_t>(SongEventKind::noteOn) |
                         1u << static_cast<uint32_t>(SongEventKind::keyOff) |
                         1u << static_cast<uint32_t>(SongEventKind::noteCut);
  ASSERT_EQ(setEvents(*player, kinds, 4, keep, &got), Error::none);
  std::vector<int16_t> pcm(2 * 882 * 6 * 7);
  renderS16(*player, pcm.data(), 882 * 6 * 7);
  freePlayer(player);
  const int on = static_cast<int>(SongEventKind::noteOn), off = static_cast<int>(SongEventKind::keyOff),
            cut = static_cast<int>(SongEventKind::noteCut);
  const uint64_t row = 882 * 6;
  const std::vector<std::tuple<uint64_t, int, int>> want = {
      {0, on, 61},          {row, off, 0},       {2 * row, on, 63},   {3 * row, cut, 0},
      {4 * row, on, 65},    {4 * row + 2 * 882, cut, 0},            {5 * row, on, 66},
      {5 * row + 3 * 882, on, 66}};
  EXPECT_EQ(got, want);
}

// With its envelope's carry, a new note of the same instrument takes the envelope on from where
// the note before had it, instead of from its start.
TEST(ItPlayback, AnEnvelopesCarryGoesOnFromTheNoteBefore) {
  for (const bool carry : {false, true}) {
    SCOPED_TRACE(carry);
    ItSpec spec = oneNote();
    spec.patterns[0] = rows(4, 1);
    spec.patterns[0][0][0] = {60, 1, 64};
    spec.patterns[0][2][0] = {60, 1, 64};  // at tick 12, the envelope falling 4 a tick
    ItInstrumentSpec falling;
    falling.volume = {static_cast<uint8_t>(1 | (carry ? 8 : 0)), {{0, 64}, {16, 0}}};
    spec.instruments = {falling};
    Loaded m(buildIt(spec));
    ASSERT_NE(m.song, nullptr);
    const Rendered r = render(*m.song, 882 * 14);
    const int second = peak(r.pcm, 882 * 13 + 100, 882 * 14);  // the second note's tick 1
    EXPECT_NEAR(second, carry ? 3072 * 12 / 64 : 3072 * 60 / 64, 40);  // envelope ticks 13 and 1
  }
}

// A's speeds reach 255 ticks a row and T slides the tempo every tick after the first: the
// duration follows both, as openmpt123 times them (a song's 30 s grew to 1:32 with AFF).
TEST(ItFlow, SpeedsAbove31AndTempoSlidesTimeTheSong) {
  ItSpec spec = oneNote();
  spec.patterns = {rows(4, 1)};
  spec.patterns[0][0][0] = {60, 1, 64, 1, 0xFF};  // A FF: 255 ticks a row
  Loaded slow(buildIt(spec));
  ASSERT_NE(slow.song, nullptr);
  SongDuration duration{};
  ASSERT_TRUE(songDuration(slow.song, 44100, duration));
  // 4 rows of 255 ticks of 882 frames (125 BPM at 44100 Hz, cut to whole frames).
  EXPECT_EQ(duration.frames, uint64_t{4} * 255 * 882);

  spec.patterns[0][0][0] = {60, 1, 64, 20, 0x1F};  // T1F: 15 BPM faster every tick after the first
  Loaded faster(buildIt(spec));
  ASSERT_NE(faster.song, nullptr);
  // Each tick 44100 x 2.5 / BPM frames exactly, the fractions carried: the first at 125 BPM,
  // then 140, 155, 170, 185, 200 and 18 more at 200 make 14099.016 frames.
  ASSERT_TRUE(songDuration(faster.song, 44100, duration));
  EXPECT_EQ(duration.frames, 14099u);
  // As the entry program plays it, each tick cut to whole frames.
  SongDuration cut{};
  cut.rendition = kEntryProgramRendition;
  ASSERT_TRUE(songDuration(faster.song, 44100, cut));
  uint64_t expected = 882;
  for (int bpm = 140; bpm <= 200; bpm += 15) expected += static_cast<uint64_t>(44100 * 2.5 / bpm);
  expected += uint64_t{3} * 6 * static_cast<uint64_t>(44100 * 2.5 / 200);
  EXPECT_EQ(cut.frames, expected);

  // A pattern loop's second loop starts after the first one's end, as openmpt123 times it:
  // rows 0-4 twice, 5-8 twice, then 9-15 (25 rows, 3.0 s), where XM would go back to row 0.
  ItSpec loops = oneNote();
  loops.patterns = {rows(16, 1)};
  loops.patterns[0][0][0] = {60, 1, 64, 19, 0xB0};
  loops.patterns[0][4][0] = {-1, -1, -1, 19, 0xB1};
  loops.patterns[0][8][0] = {-1, -1, -1, 19, 0xB1};
  Loaded looping(buildIt(loops));
  ASSERT_NE(looping.song, nullptr);
  ASSERT_TRUE(songDuration(looping.song, 44100, duration));
  EXPECT_EQ(duration.frames, uint64_t{25} * 6 * 882);
}

// A song of every IT part that reaches an image: instruments with each new-note action,
// envelopes with loops and a filter envelope, a sample with a sustain loop, random variations,
// channel volumes and pannings, the old effects and a message.
ItSpec everyPart() {
  ItSpec spec = oneNote(3);
  spec.oldEffects = true;
  spec.channelVolume = {50, 64, 30};
  spec.channelPanning = {10, 100, 60};
  spec.message = "carried";
  spec.patterns[0] = rows(24, 3);
  for (int row = 0; row < 24; row += 2) {
    spec.patterns[0][row][0] = {48 + row, 1 + row % 2, -1, 8, 0x35};
    spec.patterns[0][row][1] = {60 + row % 5, 2, 40 + row};
    if (row % 6 == 0) spec.patterns[0][row + 1][2] = {72, 1, -1, 26, static_cast<uint8_t>(0x20 + row)};
  }
  ItSampleSpec held = square();
  held.sustainStart = 16;
  held.sustainEnd = 48;
  held.vibratoDepth = 20;
  held.vibratoSpeed = 6;
  held.vibratoRate = 30;
  held.globalVolume = 50;
  spec.samples = {square(), held};
  ItInstrumentSpec a, b;
  a.newNoteAction = 1;
  a.randomVolume = 25;
  a.volume = {1 | 2, {{0, 64}, {6, 10}, {12, 64}}, 0, 2};
  a.pitch = {1 | 128, {{0, -20}, {8, 20}}};
  b.sample = 2;
  b.newNoteAction = 2;
  b.fadeout = 100;
  b.randomPanning = 12;
  b.panning_ = {1 | 4, {{0, -30}, {5, 30}, {9, 0}}, 0, 0, 0, 1};
  spec.instruments = {a, b};
  return spec;
}

// Packed into an image (with the module's own frames in place of a codec's), an IT song plays
// frame for frame as the module does: its IT part goes through the image whole.
TEST(ItImage, AnImageOfTheSongPlaysFrameForFrameAsTheModule) {
  const std::vector<uint8_t> bytes = buildIt(everyPart());
  XmModule records;
  Failure failure;
  ASSERT_TRUE(readItRecords(bytes.data(), bytes.size(), records, failure)) << failure.reason;
  EXPECT_EQ(records.format, SongFormat::it);
  ASSERT_EQ(records.instruments.size(), 2u);  // the samples
  EXPECT_FALSE(records.trailer.empty());
  ImageContent content;
  std::vector<uint8_t> image;
  std::string error;
  ASSERT_TRUE(xmImageContent(records, content, error)) << error;
  ASSERT_TRUE(writeCheckedImage(content, image, nullptr, error)) << error;
  std::vector<SamplePcm> pcm;
  for (const XmInstrument& in : records.instruments)
    for (const XmSample& s : in.samples)
      if (!s.pcm.empty()) pcm.push_back({s.pcm.data(), static_cast<uint32_t>(s.pcm.size())});
  Song* fromImage = buildSong(image.data(), pcm.data(), static_cast<uint32_t>(pcm.size()));
  ASSERT_NE(fromImage, nullptr);
  ASSERT_NE(fromImage->impulse, nullptr);
  EXPECT_STREQ(fromImage->impulse->message, "carried");
  EXPECT_EQ(fromImage->impulse->instrumentCount, 2);
  Loaded module(bytes);
  ASSERT_NE(module.song, nullptr);
  EXPECT_TRUE(sameShape(*module.song, *fromImage));
  const uint32_t frames = 882 * 6 * 30;
  EXPECT_EQ(render(*fromImage, frames, frames).pcm, render(*module.song, frames, frames).pcm);
  releaseSong(fromImage);

  // Through the packer and its codecs, the C interface loads and plays the image.
  tools::PackOptions options;
  options.codec = kCodecImaAdpcm;
  const tools::PackResult packed = tools::packXm(tools::readModule(bytes.data(), bytes.size()), options);
  char why[256] = "";
  capsule_module* loaded = nullptr;
  ASSERT_EQ(capsule_module_load(packed.image.data(), packed.image.size(), &loaded, why, sizeof why),
            CAPSULE_OK)
      << why;
  capsule_module_free(loaded);
}

// The image checker holds an IT block to what the loader reads: every count and offset inside,
// every value in its range, and nothing after it.
TEST(ItImage, TheCheckerRefusesABrokenItBlockWithItsOffset) {
  const std::vector<uint8_t> bytes = buildIt(everyPart());
  XmModule records;
  Failure failure;
  ASSERT_TRUE(readItRecords(bytes.data(), bytes.size(), records, failure));
  ImageContent content;
  std::string error;
  ASSERT_TRUE(xmImageContent(records, content, error));
  const std::vector<uint8_t> good = writeSongImage(content);
  ASSERT_TRUE(validateSongImage(good.data(), good.size()).ok);
  const size_t block = good.size() - records.trailer.size();
  const size_t sample2 = block + 5 + 64 + 2 + 20;  // the second sample's settings
  const size_t instrument1 = block + 5 + 64 + 2 + 2 * 20 + 2;
  struct Case {
    const char* what;
    size_t at;
    std::vector<uint8_t> bytes;
    size_t cutTo;  // 0: the length kept
    const char* message;
  };
  const Case cases[] = {
      {"cut in its instruments", 0, {}, instrument1 + 100, "the IT block's instruments are cut short"},
      {"a sample count not the song's", block + 5 + 64, {3}, 0, "the IT block has 3 samples, the song 2"},
      {"a sustain loop past the frames", sample2 + 11, {65}, 0, "IT sample 2: the sustain loop 16.. does not fit"},
      {"a key's sample past the samples", instrument1 + 14 + 120 + 60, {3}, 0, "IT instrument 1: key 60 plays sample 3"},
      {"a key's note past B-9", instrument1 + 14 + 5, {120}, 0, "IT instrument 1: key 5 plays note 120"},
      {"an envelope of 26 points", instrument1 + 254 + 1, {26}, 0, "an envelope of 26 points"},
      {"a new-note action there is none of", instrument1, {4}, 0, "IT instrument 1: a new-note action"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image = good;
    std::copy(c.bytes.begin(), c.bytes.end(), image.begin() + static_cast<long>(c.at));
    if (c.cutTo != 0) image.resize(c.cutTo);
    const ImageCheck check = validateSongImage(image.data(), image.size());
    EXPECT_FALSE(check.ok);
    EXPECT_NE(check.message.find(c.message), std::string::npos) << check.message;
  }
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  EXPECT_NE(validateSongImage(longer.data(), longer.size()).message.find("1 bytes follow"),
            std::string::npos);
}

TEST(ItFormat, LoadsThroughTheFormatTableAndTheCInterface) {
  const std::vector<uint8_t> bytes = buildIt(oneNote());
  const ModuleFormat* format = findModuleFormat(bytes.data(), bytes.size());
  ASSERT_NE(format, nullptr);
  EXPECT_STREQ(format->name, "IT module");
  EXPECT_TRUE(hasModuleExtension("song.IT"));
  char why[256] = "";
  capsule_module* module = nullptr;
  ASSERT_EQ(capsule_module_load(bytes.data(), bytes.size(), &module, why, sizeof why), CAPSULE_OK) << why;
  capsule_module_info info{};
  info.size = sizeof info;
  ASSERT_EQ(capsule_module_get_info(module, &info), CAPSULE_OK);
  EXPECT_EQ(info.channel_count, 1u);
  EXPECT_STREQ(info.format, "IT");
  capsule_player* player = nullptr;
  ASSERT_EQ(capsule_player_create(module, 44100, &player), CAPSULE_OK);
  std::vector<int16_t> pcm(2 * 4410);
  size_t rendered = 0;
  EXPECT_EQ(capsule_player_render_s16(player, pcm.data(), 4410, &rendered), CAPSULE_OK);
  EXPECT_EQ(rendered, 4410u);
  EXPECT_NEAR(*std::max_element(pcm.begin() + 2000, pcm.end()), 3072, 40);
  capsule_player_free(player);
  capsule_module_free(module);

  // A sound effect of the song's sample plays it at its own C-5 speed on XM's C-4 (note 49):
  // 22050 Hz over 64 frames, 344.5 Hz, 128 frames a cycle at 44100 Hz.
  ItSpec quiet = oneNote();
  quiet.samples[0].c5Speed = 22050;
  quiet.patterns[0][0][0] = {};
  Loaded song(buildIt(quiet));
  ASSERT_NE(song.song, nullptr);
  PlayerState* sounds = createPlayer(song.song, 44100);
  ASSERT_NE(sounds, nullptr);
  uint32_t voice = 0;
  ASSERT_EQ(playSound(*sounds, 1, 49, 64, kSamplePanning, kDefaultSoundPriority, &voice), Error::none);
  std::vector<int16_t> frames(2 * 8820);
  renderS16(*sounds, frames.data(), 8820);
  freePlayer(sounds);
  std::vector<size_t> rises;
  for (size_t f = 4001; f < 8820; ++f)
    if (frames[2 * f - 2] < 0 && frames[2 * f] >= 0) rises.push_back(f);
  ASSERT_GE(rises.size(), 3u);
  EXPECT_NEAR((rises.back() - rises.front()) / static_cast<double>(rises.size() - 1), 128.0, 0.5);
}

}  // namespace
}  // namespace capsule

#include <gtest/gtest.h>

#include <cmath>

#include "player/player.h"
#include "replayer/channel.h"
#include "replayer/periods.h"
#include "replayer/voice_update.h"
#include "tests/fixtures/stepper.h"

namespace capsule {
namespace {

constexpr int64_t kXmClock = int64_t{8363} * 1712;  // the XM format's Amiga clock


class VoiceUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    channel = Channel{};
    channel.voice = &song.mixer.voices[3];
    channel.volumeEnvelope.output = 64;
    channel.panningEnvelope.output = 32;
    channel.fadeoutVolume = 65536;
    song.sequencer.globalVolume = 64;
    sample.length = 1000;
    sample.loopLength = 1000;
  }
  void update(uint8_t flags) {
    channel.updateFlags = flags;
    updateVoice(channel, sample, song.sequencer);
  }
  void TearDown() override { freePlayer(&song); }
  Channel channel;
  const Song noSong{};
  PlayerState& song = *createPlayer(&noSong, 44100);  // the voices fresh, as a new player has them
  Sample sample{};
};

TEST_F(VoiceUpdate, VolumeIsTheProductRoundedOnce) {
  struct Case {
    int32_t volume, global;
    int32_t expected;
  };
  const Case cases[] = {{64, 64, 128}, {64, 100, 199}, {32, 64, 64}, {0, 64, 0}, {64, 0, 0}};
  for (const Case& c : cases) {
    channel.volume = c.volume;
    song.sequencer.globalVolume = c.global;
    song.mixer.voices[3].panning = 128;
    update(kUpdateVolume);
    EXPECT_EQ(song.mixer.voices[3].volume, c.expected) << c.volume << " at global " << c.global;
  }
  channel.volume = 40;
  channel.volumeDelta = -10;  // this tick's tremolo
  channel.fadeoutVolume = 32768;
  song.sequencer.globalVolume = 64;
  update(kUpdateVolume);
  EXPECT_EQ(song.mixer.voices[3].volume, 30);  // 30 x 64 x 32768 x 64 x 255 / 2^35 = 29.88
}

// A is the left. The entry program puts panning 255 on the left with gains that lean a centred
// voice left; trackers put 0 on the left, and 128 exactly in the middle.
TEST_F(VoiceUpdate, GainsSplitTheVolumeByPanning) {
  struct Case {
    bool entryProgram;
    int32_t panning, gainA, gainB;
  };
  const Case cases[] = {{true, 128, 64, 63}, {true, 0, 0, 128},   {true, 255, 128, 0},
                        {false, 128, 64, 64}, {false, 0, 128, 0}, {false, 255, 0, 127},
                        {false, 64, 96, 32},  {false, 192, 32, 96}};
  for (const Case& c : cases) {
    song.sequencer.rendition = c.entryProgram ? kEntryProgramRendition : kTrackersRendition;
    channel.volume = 64;
    channel.panning = c.panning;
    update(kUpdateVolume | kUpdatePanning);
    EXPECT_EQ(song.mixer.voices[3].targetGainA, c.gainA) << c.panning << " " << c.entryProgram;
    EXPECT_EQ(song.mixer.voices[3].targetGainB, c.gainB) << c.panning << " " << c.entryProgram;
  }
}

TEST_F(VoiceUpdate, PanningEnvelopeSwingsAndClamps) {
  struct Case {
    int32_t panning, envelope, expected;
  };
  const Case cases[] = {{128, 64, 255}, {128, 0, 0}, {32, 64, 64},   {20, 64, 20},  {270, 32, 255},
                        {270, 0, 255},  {-3, 32, 0}, {200, 40, 208}, {100, 40, 124}};
  for (const Case& c : cases) {
    channel.panning = c.panning;
    channel.panningEnvelope.output = c.envelope;
    update(kUpdatePanning);
    EXPECT_EQ(song.mixer.voices[3].panning, c.expected)
        << c.panning << " with envelope " << c.envelope;
  }
}

uint32_t fractionFor(int64_t hz) { return static_cast<uint32_t>(((hz % 44100) << 32) / 44100); }

TEST_F(VoiceUpdate, PeriodBecomesTheStep) {
  struct Case {
    int32_t period, delta;
    int64_t hz;
  };
  const Case cases[] = {{4608, 0, 8363},
                        {3840, 0, 16726},
                        {6144, 0, 2091},
                        {5376, 0, 4182},
                        {4608, 768, 16726},
                        {20000, 0, 100},
                        {4608 - 768 * 4, 0, 133808}};
  for (const Case& c : cases) {
    channel.period = c.period;
    channel.periodDelta = c.delta;
    update(kUpdatePitch);
    EXPECT_EQ(song.mixer.voices[3].stepInteger, c.hz / 44100) << c.period;
    EXPECT_EQ(song.mixer.voices[3].stepFraction, fractionFor(c.hz)) << c.period;
  }
  channel.period = 4608;
  channel.periodDelta = 0;
  update(kUpdatePitch);
  EXPECT_EQ(song.mixer.voices[3].stepFraction, 814485521u);
}

TEST_F(VoiceUpdate, PeriodPlusDeltaOfZeroKeepsTheStep) {
  channel.period = 4608;
  update(kUpdatePitch);
  const uint32_t before = song.mixer.voices[3].stepFraction;
  channel.period = 100;
  channel.periodDelta = -100;
  update(kUpdatePitch);
  EXPECT_EQ(song.mixer.voices[3].stepFraction, before);
  EXPECT_EQ(channel.updateFlags & kUpdatePitch, 0);
}

TEST_F(VoiceUpdate, HugeFrequenciesAreHeldWithoutOverflow) {
  for (int32_t period : {-100000, -2000000000}) {
    channel.period = period;
    update(kUpdatePitch);
    EXPECT_EQ(song.mixer.voices[3].stepInteger, (uint32_t{1} << 31) / 44100) << period;
  }
}

TEST_F(VoiceUpdate, NoteStartHandsASoundingNoteToTheTwinAndBack) {
  Sample old{};
  old.length = old.loopLength = 500;
  song.mixer.voices[3].sample = &old;
  song.mixer.voices[3].position = 77;
  song.mixer.voices[3].volume = 120;
  song.mixer.voices[3].targetGainA = 60;
  song.mixer.voices[3].gainA = 60 * 256;
  song.mixer.voices[3].startOffset = 256;
  update(kTriggerNote);
  Voice& twin = song.mixer.voices[35];
  EXPECT_EQ(channel.voice, &twin);
  EXPECT_EQ(twin.index, 35);
  EXPECT_EQ(twin.sample, &sample);
  EXPECT_EQ(twin.position, 256u);  // the offset travels with the record
  EXPECT_EQ(twin.startOffset, 0u);
  EXPECT_EQ(twin.gainA, 0u);
  EXPECT_EQ(twin.targetGainA, 60);               // copied: the new note ramps up to it
  EXPECT_EQ(song.mixer.voices[3].sample, &old);  // the old note plays on, ramping to silence
  EXPECT_EQ(song.mixer.voices[3].position, 77u);
  EXPECT_EQ(song.mixer.voices[3].targetGainA, 0);
  EXPECT_EQ(song.mixer.voices[3].volume, 0);
  update(kTriggerNote);
  EXPECT_EQ(channel.voice, &song.mixer.voices[3]);
  EXPECT_EQ(song.mixer.voices[3].sample, &sample);
  EXPECT_EQ(song.mixer.voices[3].index, 3);
}

TEST_F(VoiceUpdate, NoteStartOnAnIdleVoiceStaysThere) {
  song.mixer.voices[3].startOffset = 999;
  update(kTriggerNote);
  EXPECT_EQ(channel.voice, &song.mixer.voices[3]);
  EXPECT_EQ(song.mixer.voices[3].position, 999u);
  song.mixer.voices[3].sample = nullptr;
  song.mixer.voices[3].startOffset = 1000;  // at the playable end: from the start
  update(kTriggerNote);
  EXPECT_EQ(song.mixer.voices[3].position, 0u);
}

TEST_F(VoiceUpdate, OffsetPastTheEndRewindsWithoutANoteStart) {
  Sample old{};
  song.mixer.voices[3].sample = &old;
  song.mixer.voices[3].position = 400;
  song.mixer.voices[3].positionFraction = 5;
  song.mixer.voices[3].direction = 2;
  song.mixer.voices[3].startOffset = 12;
  update(kOffsetPastEnd);
  EXPECT_EQ(song.mixer.voices[3].sample, &old);
  EXPECT_EQ(song.mixer.voices[3].position, 0u);
  EXPECT_EQ(song.mixer.voices[3].positionFraction, 0u);
  EXPECT_EQ(song.mixer.voices[3].startOffset, 0u);
  EXPECT_EQ(song.mixer.voices[3].direction, 2);
}

TEST(PowerOfTwo, RoundsOnceToTheNearestFloat) {
  const float cases[] = {0.0f,   1.0f,     -1.0f,   0.5f,          -0.5f,   0.25f, 10.25f,
                         -3.75f, 1.0f / 3, -7.123f, 0.0013020834f, 23.999f, -20.5f};
  for (float x : cases) {
    EXPECT_EQ(powerOfTwo(x), static_cast<float>(std::exp2(static_cast<double>(x)))) << x;
  }
  EXPECT_EQ(powerOfTwo(3.0f), 8.0f);
  EXPECT_EQ(powerOfTwo(-200.0f), 0.0f);
  EXPECT_TRUE(std::isinf(powerOfTwo(1e6f)));
}

TEST(PowerOfTwo, FastPathGivesTheSeriesBitsForEveryPitchAndAcrossTheRange) {
  // Every exponent that a period offset of -200000..200000 gives, then floats across the
  // whole range, including those that take the series.
  constexpr float kPeriodToOctaves = 0.0013020833721384406f;
  int64_t checked = 0;
  for (int64_t d = -200000; d <= 200000; ++d) {
    const float x = static_cast<float>(static_cast<double>(d) * kPeriodToOctaves);
    ASSERT_EQ(powerOfTwo(x), powerOfTwoBySeries(x)) << d;
    ++checked;
  }
  for (float x = -130.0f; x < 130.0f; x += 0.000733f) {
    ASSERT_EQ(powerOfTwo(x), powerOfTwoBySeries(x)) << x;
    ++checked;
  }
  EXPECT_GT(checked, 700000);
}

// The Amiga table's periods: C-4 at 1712 plays 8363 Hz, an octave halves the period, a finetune
// moves along the table's eighths of a semitone, and the arpeggio's semitones divide the period.
TEST(AmigaPeriods, NotesFinetunesAndFrequencies) {
  struct Case {
    int32_t note, finetune, period;
  };
  const Case cases[] = {
      {48, 0, 1712},    // C-4
      {60, 0, 856},     // C-5
      {36, 0, 3424},    // C-3
      {49, 0, 1616},    // C#4: the table's 808, doubled
      {48, -128, 1814},  // a semitone below C-4, at the table's first entry (907)
      {48, 64, 1664},   // half way to C#4: four eighths up (832 doubled)
      {48, 8, 1706},    // half an eighth: between 856 and 850, doubled
      {119, 127, 26},   // the highest note and finetune, past the table into the next octave
      {0, -128, 29024},  // the lowest
  };
  for (const Case& c : cases)
    EXPECT_EQ(amigaNotePeriod(c.note, c.finetune), c.period) << c.note << " " << c.finetune;
  EXPECT_EQ(amigaFrequency(1712, kXmClock), 8363);
  EXPECT_EQ(amigaFrequency(856, kXmClock), 16726);
  EXPECT_EQ(amigaFrequency(0, kXmClock), kXmClock);  // held at period 1, never divided by 0
  EXPECT_EQ(amigaFrequency(-50, kXmClock), kXmClock);
  EXPECT_EQ(amigaSemitonesDelta(1712, 12), 856);
  EXPECT_EQ(amigaSemitonesDelta(1712, 7), 1712 - 1143);  // a fifth: 1712 / 2^(7/12) = 1142.7
  EXPECT_EQ(amigaSemitonesDelta(1712, 0), 0);
}

using fixture::row;
using fixture::singleSampleInstrument;
using fixture::songOf;
using fixture::SongSpec;
using fixture::steadySample;
using fixture::Stepper;

// In a song on the Amiga table, a portamento moves the period by 4 a unit of its parameter
// (the MOD period by 1), and the voice plays the Amiga clock over it.
TEST(AmigaPeriods, PortamentoMovesThePeriodAndTheVoiceFollows) {
  SongSpec spec = songOf({row({{59, 1, 0, 1, 0x04}}), row({{0, 0, 0, 1, 0x04}})}, {singleSampleInstrument(steadySample(100))});
  spec.amigaFrequencies = true;
  Stepper s(spec);
  s.tick();
  const int32_t start = amigaNotePeriod(58, 0);  // A#-4: the cell's note 59, 0-based
  EXPECT_EQ(s.channel(0).period, start);
  for (int t = 1; t < 12; ++t) {
    s.tick();
    EXPECT_EQ(s.channel(0).period, start - 16 * (t - (t >= 6 ? 1 : 0))) << t;  // none on row 2's first tick
  }
  const int64_t hz = amigaFrequency(s.channel(0).period, kXmClock);
  EXPECT_EQ(s.voice(0).stepInteger, static_cast<uint32_t>(hz / 44100));
  EXPECT_EQ(s.voice(0).stepFraction, fractionFor(hz));
}

}  // namespace
}  // namespace capsule

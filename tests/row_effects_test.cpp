/*
 * Checks what pattern effects do to the channel, voice and player, one tick at a time. Each test
 * builds a tiny song from cells and instruments, runs it through a Stepper and reads the state
 * after chosen ticks. The last two arguments of songOf are the channel count and the ticks per
 * row; left out, they are one channel and six ticks. The position tests use one tick per row
 * instead, so that each tick shows the next order and row.
 */
#include <gtest/gtest.h>

#include <vector>

#include "output/output_state.h"
#include "tests/fixtures/stepper.h"

namespace capsule {
namespace {

using namespace fixture;

// Notes count from 1, so note 49 is key 48, and 97 is key-off. In the volume column, 0x10 plus a
// value sets the volume: 0x20 means 16.
PatternCell cell(uint8_t note, uint8_t instrument = 0, uint8_t volume = 0, uint8_t effect = 0,
                 uint8_t param = 0) {
  return {note, instrument, volume, effect, param};
}
// With no note and no instrument, the row acts on whatever the channel already plays.
PatternCell fx(uint8_t effect, uint8_t param) { return {0, 0, 0, effect, param}; }

InstrumentSpec plainInstrument(uint8_t volume = 64, int8_t finetune = 0, uint8_t panning = 128) {
  SampleSpec s = steadySample(20000, volume);
  s.finetune = finetune;
  s.panning = panning;
  return singleSampleInstrument(s);
}

// Runs `ticks` ticks of a one-channel song and reports one field after each.
template <typename Field>
std::vector<int32_t> traceField(const SongSpec& spec, int ticks, Field field) {
  Stepper s(spec);
  std::vector<int32_t> out;
  for (int i = 0; i < ticks; ++i) {
    // The tick runs before the field is read, so element 0 is the state after the first tick of
    // the first row.
    s.tick();
    out.push_back(field(s));
  }
  return out;
}

// A semitone is 64 period units, so 0x37 gives 3 * 64 = 192 and 7 * 64 = 448. The cycle starts at
// 0 on the first tick of the row.
TEST(RowEffects, ArpeggioCyclesThroughItsThreeOffsets) {
  const SongSpec spec = songOf({row({cell(49, 1, 0, 0, 0x37)})}, {plainInstrument()});
  EXPECT_EQ(traceField(spec, 6, [](Stepper& s) { return s.channel(0).periodDelta; }),
            (std::vector<int32_t>{0, 192, 448, 0, 192, 448}));
  // A zero parameter is no arpeggio at all, so the offset stays 0.
  const SongSpec none = songOf({row({cell(49, 1, 0, 0, 0)})}, {plainInstrument()});
  EXPECT_EQ(traceField(none, 6, [](Stepper& s) { return s.channel(0).periodDelta; }),
            (std::vector<int32_t>(6, 0)));
}

// The first tick of a row does not slide, so three ticks a row give two slides of 4 * 255 = 1020:
// 1600, 580, then the floor. Indexes 3, 6 and 9 are the first ticks of the following rows, where
// the fine slides act at once.
TEST(RowEffects, PortamentoLimits) {
  // Note 96 has period 1600; four units a step of 0xFF reach the floor of 56 on the second tick.
  const SongSpec spec = songOf({row({cell(96, 1, 0, 1, 0xFF)}), row({fx(14, 0x1F)}),
                                row({fx(33, 0x1F)}), row({cell(1, 1, 0, 2, 0xFF)})},
                               {plainInstrument()}, 1, 3);
  const std::vector<int32_t> periods =
      traceField(spec, 12, [](Stepper& s) { return s.channel(0).period; });
  EXPECT_EQ(std::vector<int32_t>(periods.begin(), periods.begin() + 3),
            (std::vector<int32_t>{1600, 580, 56}));
  EXPECT_EQ(periods[3], 56 - 60);           // fine portamento has no lower limit
  EXPECT_EQ(periods[6], 56 - 60 - 15);      // nor has extra-fine
  EXPECT_EQ(periods[11], 7680 + 2 * 1020);  // portamento down has no upper limit
}

// The second row names another instrument whose volume and relative note differ, so taking
// anything from it would show. Its relative note of 12 would put the target at 3840 - 768 = 3072,
// and its volume would be 20 instead of 50.
TEST(RowEffects, TonePortamentoRowKeepsInstrumentKeyAndPeriod) {
  InstrumentSpec other = plainInstrument(20);
  other.samples[0].relativeNote = 12;
  const SongSpec spec =
      songOf({row({cell(49, 1)}), row({cell(61, 2, 0, 3, 16)})}, {plainInstrument(50), other});
  Stepper s(spec);
  s.tick(6);
  Voice* before = s.channel(0).voice;
  s.tick();
  Channel& c = s.channel(0);
  EXPECT_EQ(c.instrumentIndex, 0);
  EXPECT_EQ(c.keyIndex, 48);
  EXPECT_EQ(c.notePeriod, 3840);  // the new note with the old sample's relative note
  EXPECT_EQ(c.period, 4608);
  EXPECT_EQ(c.voice, before);  // no note start
  EXPECT_EQ(c.volume, 50);     // reset from the sample the channel already plays
  // The row's first tick only sets the target; the slide of 4 * 16 = 64 begins on the second.
  s.tick();
  EXPECT_EQ(c.period, 4608 - 64);
}

// Unlike effect 3, this command lets the new note's period take effect on the row's first tick,
// 3840 instead of 4608. The voice still plays on without a restart.
TEST(RowEffects, VolumeColumnTonePortamentoDoesNotHoldThePeriod) {
  const SongSpec spec = songOf({row({cell(49, 1)}), row({cell(61, 0, 0xF1)})}, {plainInstrument()});
  Stepper s(spec);
  s.tick(6);
  Voice* before = s.channel(0).voice;
  s.tick();
  EXPECT_EQ(s.channel(0).period, 3840);
  EXPECT_EQ(s.channel(0).voice, before);
}

// The period is 7680 - 64 * key - finetune / 2, with the division cut toward zero: -1 changes
// nothing, -3 adds 1 and 127 takes off 63. The key wraps as a byte, so key 0 with relative note
// -100 becomes 156 and the period turns negative.
TEST(RowEffects, NotePeriodFromRelativeNoteAndFinetune) {
  struct Case {
    int8_t finetune, relativeNote;
    uint8_t note;
    int32_t period;
  };
  const Case cases[] = {{0, 0, 49, 4608},   {-1, 0, 49, 4608}, {-3, 0, 49, 4609},
                        {127, 0, 49, 4545}, {0, 12, 49, 3840}, {0, -100, 1, 7680 - 64 * 156}};
  for (const Case& k : cases) {
    InstrumentSpec in = plainInstrument(64, k.finetune);
    in.samples[0].relativeNote = k.relativeNote;
    Stepper s(songOf({row({cell(k.note, 1)})}, {in}));
    s.tick();
    EXPECT_EQ(s.channel(0).notePeriod, k.period) << int(k.finetune) << " " << int(k.relativeNote);
  }
}

TEST(RowEffects, KeyOffWithAnInstrumentResetsThenReleases) {
  InstrumentSpec in = plainInstrument();
  in.fields.fadeout = 1000;  // 2000 a tick once loaded
  const SongSpec spec =
      songOf({row({cell(49, 1)}), row({cell(97, 1)}), row({fx(20, 0)})}, {in}, 1, 2);
  Stepper s(spec);
  s.tick(2);
  // The first tick of the key-off row already fades once, from the full 65536.
  s.tick();
  EXPECT_EQ(s.channel(0).keyReleased, 1);
  EXPECT_EQ(s.channel(0).fadeoutVolume, 65536 - 2000);
  EXPECT_EQ(s.channel(0).volumeEnvelope.output, 0);  // no volume envelope: silent at once
}

// One tick per row, so each step below checks one command. Volume 80 is stored as given, while
// global volume 100 is cut to 64. Effect 15 changes meaning between 31 and 32: up to 31 it sets
// the speed, from 32 the tempo.
TEST(RowEffects, SettersOfVolumeSpeedTempoAndGlobalVolume) {
  Stepper s(songOf(
      {row({cell(49, 1, 0, 12, 80)}), row({fx(16, 100)}), row({fx(15, 32)}), row({fx(15, 31)})},
      {plainInstrument()}, 1, 1));
  s.tick();
  EXPECT_EQ(s.channel(0).volume, 80);
  s.tick();
  EXPECT_EQ(s.player().globalVolume, 64);
  s.tick();
  EXPECT_EQ(s.player().samplesPerTick, 3445);  // this very tick already lasts as long
  s.tick();
  EXPECT_EQ(s.player().speed, 31);
}

TEST(RowEffects, TremoloOffsetStaysWhenTheEffectEnds) {
  InstrumentSpec in = plainInstrument(40);
  const SongSpec spec =
      songOf({row({cell(49, 1, 0, 7, 0x8F)}), row({}), row({fx(7, 0)})}, {in}, 1, 3);
  Stepper s(spec);
  s.tick(3);
  // The offset is read on the last tick of the tremolo row. The empty row after it must then show
  // that offset as part of the channel's volume, not a return to 40.
  const int32_t lastOffset = s.channel(0).volumeDelta;
  EXPECT_NE(lastOffset, 0);
  s.tick();
  EXPECT_EQ(s.channel(0).volume, 40 + lastOffset);
}

TEST(RowEffects, SampleOffset) {
  struct Case {
    std::vector<std::vector<PatternCell>> rows;
    int ticks;
    uint32_t position, startOffset;
  };
  // A 20000-frame sample: offsets are param x 256 frames.
  const Case cases[] = {
      {{row({cell(49, 1, 0, 9, 0x10)})}, 1, 4096, 0},
      {{row({cell(49, 1)}), row({cell(49, 1, 0, 9, 0xF0)})}, 7, 0, 0},  // past the end: rewind
      {{row({fx(9, 0x20)})}, 1, 0, 8192},  // no note: kept for the next note start
      {{row({fx(9, 0x20)}), row({cell(49, 1)})}, 2, 8192, 0},
  };
  for (const Case& k : cases) {
    Stepper s(songOf(k.rows, {plainInstrument()}, 1, 1));
    s.tick(k.ticks);
    // 0x10 * 256 = 4096 lands in the position at once when the row has a note. Without a note,
    // 0x20 * 256 = 8192 waits in startOffset, and the next note start moves it to the position and
    // clears it.
    EXPECT_EQ(s.voice(0).position, k.position);
    EXPECT_EQ(s.voice(0).startOffset, k.startOffset);
  }
}

// A delay of 3 leaves ticks 0 to 2 without a note, and the fourth call starts it. Until then
// neither the sample nor the row's volume may reach the voice.
TEST(RowEffects, NoteDelayStartsTheNoteOnItsTick) {
  const SongSpec spec = songOf({row({cell(49, 1, 0x20, 14, 0xD3)})}, {plainInstrument()});
  Stepper s(spec);
  s.tick();
  EXPECT_EQ(s.voice(0).sample, nullptr);
  EXPECT_EQ(s.channel(0).volume, 0);  // back to what it was before the row
  s.tick(2);
  EXPECT_EQ(s.voice(0).sample, nullptr);
  EXPECT_EQ(s.voice(0).volume, 0);
  s.tick();
  EXPECT_NE(s.voice(0).sample, nullptr);
  // The sample's volume of 64 is applied first and the volume column after it; the other order
  // would leave 64.
  EXPECT_EQ(s.channel(0).volume, 16);  // the reset, then the volume command again
  EXPECT_EQ(s.channel(0).period, 4608);

  // A delay of 6 with six ticks in the row is never reached, since the ticks run from 0 to 5.
  // Twelve ticks show that it does not carry over into later ones either.
  Stepper never(songOf({row({cell(49, 1, 0, 14, 0xD6)})}, {plainInstrument()}));
  never.tick(12);
  EXPECT_EQ(never.voice(0).sample, nullptr);
}

// The cut falls on tick 2, after two ticks at 64. The last two values belong to the empty row,
// which has nothing to bring the volume back.
TEST(RowEffects, NoteCutSilencesFromItsTickOn) {
  const SongSpec spec = songOf({row({cell(49, 1, 0, 14, 0xC2)}), row({})}, {plainInstrument()});
  const std::vector<int32_t> volumes =
      traceField(spec, 8, [](Stepper& s) { return s.channel(0).volume; });
  EXPECT_EQ(volumes, (std::vector<int32_t>{64, 64, 0, 0, 0, 0, 0, 0}));
}

TEST(RowEffects, RetriggersRestartTheNote) {
  // Every restart of a sounding note moves the channel to the other voice of its pair.
  const SongSpec spec = songOf({row({cell(49, 1, 0, 14, 0x93)})}, {plainInstrument()}, 1, 7);
  // An interval of 3 restarts on ticks 3 and 6. The voices of a pair are 32 apart, so the channel
  // goes from 0 to 32 and back to 0.
  EXPECT_EQ(traceField(spec, 7, [](Stepper& s) { return s.voice(0).index; }),
            (std::vector<int32_t>{0, 0, 0, 32, 32, 32, 0}));
  struct Case {
    uint8_t param;
    int32_t from, to;
  };
  // The high digit changes the volume at each restart and the low digit is the interval. 7 halves
  // 45 to 22, 6 takes two thirds for 30, and E multiplies by one and a half, where 67 is cut to
  // 64. 1 subtracts one but stops at 0, and 0 and 8 leave the volume alone.
  const Case cases[] = {{0x73, 45, 22}, {0xE3, 45, 64}, {0x83, 45, 45},
                        {0x03, 45, 45}, {0x13, 0, 0},   {0x63, 45, 30}};
  for (const Case& k : cases) {
    Stepper s(songOf({row({cell(49, 1, 0x10 + k.from, 27, k.param)})}, {plainInstrument()}, 1, 4));
    // Ticks 0 to 2 must not restart the note; tick 3, the next call, does.
    s.tick(3);
    EXPECT_EQ(s.channel(0).volume, k.from);
    EXPECT_EQ(s.voice(0).index, 0);
    s.tick();
    EXPECT_EQ(s.channel(0).volume, k.to) << std::hex << int(k.param);
    EXPECT_EQ(s.voice(0).index, 32);
  }
}

TEST(RowEffects, SlidesOfGlobalVolumeAndPanning) {
  Stepper s(songOf({row({cell(49, 1, 0, 17, 0x10)})}, {plainInstrument()}, 1, 3));
  s.tick();
  EXPECT_EQ(s.player().globalVolume, 100);
  s.tick();
  // The first sliding tick goes up from 100, past the limit, and so ends at 64.
  EXPECT_EQ(s.player().globalVolume, 64);

  // Both digits are set, yet the panning goes up: from 253 it stops at 255 and does not wrap.
  Stepper p(songOf({row({cell(49, 1, 0, 25, 0x4F)})}, {plainInstrument(64, 0, 253)}, 1, 3));
  p.tick(2);
  EXPECT_EQ(p.channel(0).panning, 255);
}

struct RowTrace {
  int32_t order, row;
  bool operator==(const RowTrace&) const = default;
};
// Lets a failed comparison print positions as order:row, such as 1:25.
std::ostream& operator<<(std::ostream& os, const RowTrace& r) {
  return os << r.order << ":" << r.row;
}

// Takes one tick per row, so it holds only for songs of speed 1, as positionSong builds them.
std::vector<RowTrace> rowsPlayed(const SongSpec& spec, int rows) {
  Stepper s(spec);
  std::vector<RowTrace> out;
  for (int i = 0; i < rows; ++i) {
    s.tick();
    out.push_back({s.player().orderPosition, s.player().row});
  }
  return out;
}

SongSpec positionSong(std::vector<std::vector<std::vector<PatternCell>>> patterns,
                      std::vector<uint8_t> orders, uint8_t channels = 1, uint8_t restart = 0) {
  SongSpec spec;
  spec.channelCount = channels;
  spec.initialSpeed = 1;
  spec.restartPosition = restart;
  spec.orders = std::move(orders);
  for (auto& rows : patterns) spec.patterns.push_back(pattern(std::move(rows)));
  return spec;
}

std::vector<std::vector<PatternCell>> emptyRows(int n) {
  return std::vector<std::vector<PatternCell>>(n, row({}));
}

TEST(RowEffects, PatternLoopPlaysItsRowsAgain) {
  auto rows = emptyRows(12);
  rows[4] = row({fx(14, 0x60)});
  rows[10] = row({fx(14, 0x62)});
  // 4 rows before the loop, 7 looped rows played 3 times, and 2 after it: 27 in all. A parameter
  // of 0x62 jumps back twice, so the rows sound three times. After row 11 the only order starts
  // over.
  const std::vector<RowTrace> played = rowsPlayed(positionSong({rows}, {0}), 4 + 7 * 3 + 2);
  std::vector<RowTrace> expected;
  for (int r = 0; r < 4; ++r) expected.push_back({0, r});
  for (int pass = 0; pass < 3; ++pass)
    for (int r = 4; r <= 10; ++r) expected.push_back({0, r});
  expected.push_back({0, 11});
  expected.push_back({0, 0});
  EXPECT_EQ(played, expected);

  // With no loop start set, the loop goes back to row 0.
  auto fromZero = emptyRows(3);
  fromZero[1] = row({fx(14, 0x61)});
  EXPECT_EQ(rowsPlayed(positionSong({fromZero}, {0}), 5),
            (std::vector<RowTrace>{{0, 0}, {0, 1}, {0, 0}, {0, 1}, {0, 2}}));
}

// The cells of a row take effect from left to right, so where two commands meet, the column order
// decides. A jump sets the row to 0 and thereby undoes a break to its left, while a break to the
// right of a jump changes only the row. Break parameters are read as tens and units: 0x1F is 10 +
// 15 = 25, and 0x64 is 64, one too many.
TEST(RowEffects, JumpsAndBreaks) {
  struct Case {
    const char* what;
    std::vector<PatternCell> cells;  // row 0 of pattern 0, four channels
    std::vector<uint8_t> orders;
    uint8_t restart;
    RowTrace next;
  };
  const Case cases[] = {
      {"break to row 25", {fx(13, 0x1F)}, {0, 1, 1}, 0, {1, 25}},
      {"break above 63 goes to row 0", {fx(13, 0x64)}, {0, 1}, 0, {1, 0}},
      {"jump past the song goes to 0", {fx(11, 9)}, {0, 1}, 0, {0, 0}},
      {"jump to the same order repeats it", {fx(11, 0)}, {0, 1}, 0, {0, 0}},
      {"jump then break: the jump's order, the break's row",
       {fx(11, 2), {}, fx(13, 0x05)},
       {0, 1, 1},
       0,
       {2, 5}},
      {"break then jump: the jump's order at row 0",
       {fx(13, 0x05), {}, {}, fx(11, 2)},
       {0, 1, 1},
       0,
       {2, 0}},
      {"a break wins over a loop jump", {fx(14, 0x63), fx(13, 0x03)}, {0, 1}, 0, {1, 3}},
  };
  for (const Case& k : cases) {
    // Forty rows, so that row 25 exists in the pattern the break leads to.
    auto first = emptyRows(40);
    auto second = emptyRows(40);
    (k.orders[0] == 0 ? first : second)[0] = k.cells;
    const std::vector<RowTrace> played =
        rowsPlayed(positionSong({first, second}, k.orders, 4, k.restart), 2);
    EXPECT_EQ(played[1], k.next) << k.what;
  }
}

// The restart position is 1, so going there would show as order 1. The break's row is kept: the
// song goes on at order 0, row 1.
TEST(RowEffects, BreakOnTheLastOrderGoesToOrderZeroNotTheRestart) {
  auto last = emptyRows(3);
  last[0] = row({fx(13, 0x01)});
  EXPECT_EQ(rowsPlayed(positionSong({emptyRows(2), last}, {0, 1}, 1, 1), 4),
            (std::vector<RowTrace>{{0, 0}, {0, 1}, {1, 0}, {0, 1}}));
}

// 0x30 is row 30, but the next pattern has only 8 rows. The position still reads 30 for that one
// row, and then the following order starts at row 0.
TEST(RowEffects, BreakBeyondTheNextPatternsRowsPlaysAnEmptyRow) {
  auto first = emptyRows(4);
  first[0] = row({fx(13, 0x30)});
  const std::vector<RowTrace> played =
      rowsPlayed(positionSong({first, emptyRows(8)}, {0, 1, 0}), 3);
  EXPECT_EQ(played[1], (RowTrace{1, 30}));
  EXPECT_EQ(played[2], (RowTrace{2, 0}));
}

// The player keeps the finetune a set-finetune leaves for each sample, the placeholder
// included; the loaded song stays as it was, so another player starts from its own values.
TEST(RowEffects, SetFinetuneWritesTheSampleItResolves) {
  // Since the whole keymap leads to no sample, the note resolves to the shared placeholder, and
  // the finetune is stored under its index.
  InstrumentSpec silent = plainInstrument();
  for (uint8_t& slot : silent.fields.keymap) slot = 16;  // every note: no sample
  Stepper s(songOf({row({cell(49, 1, 0, 14, 0x57)})}, {silent}));
  s.tick();
  EXPECT_EQ(s.player().finetunes[silentSample.index], 7);
  EXPECT_EQ(silentSample.finetune, 0);
  Stepper t(
      songOf({row({cell(49, 1, 0, 14, 0x53)}), row({cell(49, 1)})}, {plainInstrument()}, 1, 1));
  t.tick();
  const Sample& sample = *t.song().instruments[0].samples[0];
  EXPECT_EQ(t.player().finetunes[sample.index], 3);
  // The loaded sample must still hold 0; only the player's own copy changed.
  EXPECT_EQ(sample.finetune, 0);
  t.tick();
  EXPECT_EQ(t.channel(0).notePeriod, 4608 - 1);  // the next note uses it
}

TEST(RowEffects, PatternDelayAddsLaterTicksThatKeepCounting) {
  const SongSpec spec = songOf({row({cell(49, 1, 0, 0, 0x37)}), row({cell(49, 1, 0, 14, 0xE2)})},
                               {plainInstrument()}, 1, 3);
  Stepper s(spec);
  // These three ticks finish row 0. The next one is the first of the delayed row, where 2 * 3 = 6
  // extra ticks are set.
  s.tick(3);
  s.tick();
  EXPECT_EQ(s.player().patternDelayTicks, 6);
  s.tick(8);
  EXPECT_EQ(s.player().row, 1);
  s.tick();
  EXPECT_EQ(s.player().row, 0);  // 9 ticks: 3 + 2 x 3
}

TEST(RowEffects, PatternDelayOfTwoAtSpeedSixLastsEighteenTicks) {
  // Arpeggio and note cut go on counting through the extra ticks.
  const SongSpec spec = songOf({row({cell(49, 1, 0, 14, 0xE2)}), row({})}, {plainInstrument()});
  Stepper s(spec);
  s.tick(18);
  EXPECT_EQ(s.player().row, 0);
  s.tick();  // the nineteenth tick starts the next row
  EXPECT_EQ(s.player().row, 1);
  // The delay sits in the second channel but lengthens the row for both, so the arpeggio in the
  // first runs for all 18 ticks.
  Stepper arp(songOf({row({cell(49, 1, 0, 0, 0x37), cell(49, 1, 0, 14, 0xE2)}), row({})},
                     {plainInstrument()}, 2));
  std::vector<int32_t> deltas;
  for (int i = 0; i < 18; ++i) {
    arp.tick();
    deltas.push_back(arp.channel(0).periodDelta);
  }
  for (int i = 0; i < 18; ++i)
    EXPECT_EQ(deltas[i], (i % 3 == 0) ? 0 : (i % 3 == 1 ? 192 : 448)) << "tick " << i;
  // Tick 10 does not exist in a plain row of six. The cut can happen only if the count goes on
  // past 5 instead of starting again at 0.
  Stepper cut(songOf({row({cell(49, 1, 0, 14, 0xCA), cell(0, 0, 0, 14, 0xE2)}), row({})},
                     {plainInstrument()}, 2));
  cut.tick(10);
  EXPECT_EQ(cut.channel(0).volume, 64);
  cut.tick();
  EXPECT_EQ(cut.channel(0).volume, 0);  // tick 10, one of the extra ticks
}

// Nothing in the cell may act: the volume column alone would set 32 and effect 12 would set 50, so
// a volume of 0 shows that both were dropped with the note.
TEST(RowEffects, NotesAboveKeyOffPlayAsEmptyCells) {
  Stepper s(songOf({row({cell(120, 1, 0x30, 12, 50)})}, {plainInstrument()}));
  s.tick();
  EXPECT_EQ(s.channel(0).instrumentIndex, 0);
  EXPECT_EQ(s.channel(0).volume, 0);
  EXPECT_EQ(s.voice(0).sample, nullptr);
}

}  // namespace
}  // namespace capsule

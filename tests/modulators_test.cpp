/*
 * Checks the per-tick arithmetic of the pitch, volume and panning effects on bare structures,
 * without a song or a player. Apart from the table checks, the tests fill in a zeroed Channel,
 * call an effect function directly and read back what it left there. Results land in volume,
 * panning and period themselves or in the offsets periodDelta and volumeDelta. Positions, speeds
 * and depths stay in the channel between calls, so the order of calls within a test decides the
 * numbers expected.
 */
#include <gtest/gtest.h>

#include <vector>

#include "replayer/channel.h"
#include "replayer/modulators.h"
#include "replayer/volume_column.h"

namespace capsule {
namespace {

TEST(Waveforms, SineRampAndAutoVibratoTables) {
  const int32_t sine[17] = {0,   25,  50,  74,  98,  121, 142, 162, 181,
                            198, 213, 226, 237, 245, 251, 255, 256};
  // sineWave gives a magnitude only: both halves of the cycle come out positive, so the sign has
  // to come from the position.
  for (int p = 0; p <= 16; ++p) {
    EXPECT_EQ(sineWave(p), sine[p]) << p;
    EXPECT_EQ(sineWave(-p), sine[p]) << -p;
    EXPECT_EQ(sineWave(32 - p), sine[p]) << 32 - p;
  }
  EXPECT_EQ(sineWave(-32), 0);
  // From 0 up the ramp is 8 x p; below 0 it is -8 x p - 1, so -32 gives 255, not 256.
  const std::pair<int, int> ramp[] = {{-32, 255}, {-16, 127}, {-1, 7}, {0, 0}, {1, 8}, {31, 248}};
  for (auto [p, v] : ramp) EXPECT_EQ(rampWave(p), v) << p;
  const std::pair<int, int> autoSine[] = {{0, 0},   {16, 24},   {32, 45},   {59, 64},
                                          {64, 64}, {69, 64},   {58, 63},   {70, 63},
                                          {128, 0}, {192, -64}, {160, -45}, {255, -2}};
  for (auto [p, v] : autoSine) EXPECT_EQ(autoVibratoSine(p), v) << p;
}

Channel vibratoChannel(int8_t position, uint8_t depth, uint8_t wave = 0) {
  Channel c{};
  c.vibratoPosition = position;
  c.vibratoDepth = depth;
  c.waveControl = wave;
  return c;
}

TEST(Vibrato, OffsetsThePitchDownFirst) {
  struct Case {
    int8_t position;
    uint8_t depth, wave;
    int32_t delta;
  };
  // The deltas fit waveform x depth / 128 rounded down, then times 4: 98 x 3 = 294 gives 2, so 8.
  // Waves 2 and 3 are squares of 255, not 256, hence 116 where the sine's peak gives 120.
  const Case cases[] = {{16, 15, 0, -120}, {-16, 15, 0, 120}, {4, 3, 0, -8},     {1, 1, 0, 0},
                        {5, 15, 2, -116},  {-5, 15, 3, 116},  {-32, 15, 1, 116}, {0, 15, 1, 0}};
  for (const Case& k : cases) {
    Channel c = vibratoChannel(k.position, k.depth, k.wave);
    applyVibrato(c);
    EXPECT_EQ(c.periodDelta, k.delta) << int(k.position) << " depth " << int(k.depth);
    EXPECT_TRUE(c.updateFlags & kUpdatePitch);
    EXPECT_EQ(c.vibratoPosition, k.position);
  }
  // Positions run from -32 to 31 and wrap by 64: 30 + 4 = 34 becomes -30.
  const std::pair<int8_t, int8_t> advance[] = {{30, -30}, {27, 31}, {-32, -28}};
  for (auto [from, to] : advance) {
    Channel c = vibratoChannel(from, 0);
    c.vibratoSpeed = 4;
    advanceVibrato(c);
    EXPECT_EQ(c.vibratoPosition, to) << int(from);
  }
}

TEST(Tremolo, StaysWithinZeroAndSixtyFour) {
  struct Case {
    int8_t position;
    int32_t volume, delta;
  };
  // The full swing is 255 x 15 / 64 = 59, cut so that volume plus delta stays in range: 60 can
  // rise by only 4, and 10 can fall by only 10.
  const Case cases[] = {{5, 60, 4}, {-5, 10, -10}, {5, 0, 59}, {-5, 64, -59}};
  for (const Case& k : cases) {
    Channel c{};
    c.waveControl = 0x20;  // square
    c.tremoloDepth = 15;
    c.tremoloSpeed = 3;
    c.tremoloPosition = k.position;
    c.volume = k.volume;
    applyTremolo(c);
    EXPECT_EQ(c.volumeDelta, k.delta) << int(k.position) << " at " << k.volume;
    // Unlike applyVibrato, applyTremolo moves its own position on.
    EXPECT_EQ(c.tremoloPosition, k.position + 3);
    EXPECT_TRUE(c.updateFlags & kUpdateVolume);
  }
}

TEST(Tremor, CyclesOnAndOffTicks) {
  Channel c{};
  c.volume = 50;
  c.tremorOnTicks = 2;
  c.tremorOffTicks = 3;
  std::vector<int32_t> deltas;
  for (int i = 0; i < 10; ++i) {
    c.volumeDelta = 0;
    applyTremor(c);
    deltas.push_back(c.volumeDelta);
  }
  EXPECT_EQ(deltas, (std::vector<int32_t>{0, 0, -50, -50, -50, 0, 0, -50, -50, -50}));
  Channel never{};
  never.volume = 20;
  applyTremor(never);
  EXPECT_EQ(never.volumeDelta, -20);  // lengths never set: silent on every tick
}

TEST(TonePortamento, MovesTowardTheTargetAndStops) {
  Channel c{};
  c.period = 5000;
  c.portaTargetPeriod = 4608;
  c.portaSpeed = 16;
  std::vector<int32_t> periods;
  for (int i = 0; i < 8; ++i) {
    stepTonePortamento(c);
    periods.push_back(c.period);
  }
  // A step is four times the speed, 64 here. From 4616 a whole step would pass the target, so the
  // period lands on 4608 and stays.
  EXPECT_EQ(periods, (std::vector<int32_t>{4936, 4872, 4808, 4744, 4680, 4616, 4608, 4608}));
  EXPECT_TRUE(c.updateFlags & kUpdatePitch);
  c.period = 4000;
  stepTonePortamento(c);
  EXPECT_EQ(c.period, 4064);
}

TEST(AutoVibrato, SweepsInAndAddsToTheOffset) {
  Instrument in{};
  in.autoVibratoType = 1;  // square: 64 for the first half
  in.autoVibratoDepth = 8;
  in.autoVibratoSweep = 4;
  in.autoVibratoRate = 1;
  Channel c{};
  std::vector<int32_t> deltas;
  for (int i = 0; i < 6; ++i) {
    // Starting from 100 shows that the offset is added to what is already there, not written over
    // it.
    c.periodDelta = 100;
    applyAutoVibrato(c, in);
    deltas.push_back(c.periodDelta - 100);
  }
  // 64 x 8 = 512 at full depth, / 64 = 8; the sweep takes 0/4 .. 4/4 of it.
  EXPECT_EQ(deltas, (std::vector<int32_t>{0, 2, 4, 6, 8, 8}));
  EXPECT_EQ(c.autoVibratoPosition, 6);
  // The sweep count stops at the sweep length, while the position runs on.
  EXPECT_EQ(c.autoVibratoSweepTicks, 4);
}

TEST(AutoVibrato, WaveformsAndTheEmptyInstrument) {
  struct Case {
    uint8_t type;
    int32_t position, delta;  // depth 64: the offset is the waveform's value
  };
  // Type 2 is -position / 2 rounded down, jumping to 64 at 128; type 3 is its mirror image. An
  // unknown type gives 0. With a sweep of 0 the full depth applies from the first call.
  const Case cases[] = {{0, 64, 64},  {0, 192, -64}, {1, 200, -64}, {2, 0, 0},
                        {2, 1, -1},   {2, 127, -64}, {2, 128, 64},  {3, 1, 0},
                        {3, 128, 64}, {3, 129, -64}, {3, 255, -1},  {7, 64, 0}};
  for (const Case& k : cases) {
    Instrument in{};
    in.autoVibratoType = k.type;
    in.autoVibratoDepth = 64;
    Channel c{};
    c.autoVibratoPosition = k.position;
    applyAutoVibrato(c, in);
    EXPECT_EQ(c.periodDelta, k.delta) << "type " << int(k.type) << " at " << k.position;
  }
  Channel c{};
  applyAutoVibrato(c, emptyInstrument);
  EXPECT_EQ(c.periodDelta, 0);
  EXPECT_EQ(c.updateFlags, kUpdatePitch);
}

TEST(VolumeColumn, RowAndTickParts) {
  struct Case {
    uint8_t command;
    int32_t volume, panning;  // before
    int32_t rowVolume, rowPanning, tickVolume,
        tickPanning;  // after the row part, after one tick part
  };
  // 0x51 to 0x5F would mean volumes above 64, and 0x55 changes nothing. The panning slides are not
  // clamped here: they reach -8 and 264.
  const Case cases[] = {
      {0x50, 10, 128, 64, 128, 64, 128}, {0x10, 10, 128, 0, 128, 0, 128},
      {0x55, 10, 128, 10, 128, 10, 128}, {0x05, 10, 128, 10, 128, 10, 128},
      {0x65, 12, 128, 7, 128, 2, 128},   {0x63, 2, 128, 0, 128, 0, 128},
      {0x75, 62, 128, 64, 128, 64, 128}, {0x85, 12, 128, 7, 128, 7, 128},
      {0x94, 70, 128, 64, 128, 64, 128}, {0xC3, 10, 128, 10, 48, 10, 48},
      {0xD5, 10, 2, 10, -3, 10, -8},     {0xE5, 10, 254, 10, 259, 10, 264},
  };
  for (const Case& k : cases) {
    Channel c{};
    c.volume = k.volume;
    c.panning = k.panning;
    rowVolumeCommand(c, k.command);
    EXPECT_EQ(c.volume, k.rowVolume) << std::hex << int(k.command);
    EXPECT_EQ(c.panning, k.rowPanning) << std::hex << int(k.command);
    // The tick part continues from the row part's result, so 0x65 takes 12 to 7, then 2.
    tickVolumeCommand(c, k.command);
    EXPECT_EQ(c.volume, k.tickVolume) << std::hex << int(k.command);
    EXPECT_EQ(c.panning, k.tickPanning) << std::hex << int(k.command);
  }
}

TEST(VolumeColumn, VibratoAndTonePortamento) {
  Channel c{};
  c.vibratoSpeed = 9;
  rowVolumeCommand(c, 0xA0);
  EXPECT_EQ(c.vibratoSpeed, 0);  // no memory in the volume column
  c.vibratoSpeed = 4;
  rowVolumeCommand(c, 0xB4);
  EXPECT_EQ(c.vibratoDepth, 4);
  EXPECT_EQ(c.periodDelta, 0);  // no vibrato on the first tick
  tickVolumeCommand(c, 0xB4);
  EXPECT_EQ(c.vibratoPosition, 4);
  EXPECT_TRUE(c.updateFlags & kUpdatePitch);

  Channel p{};
  p.notePeriod = 4000;
  p.portaSpeed = 7;
  p.updateFlags = kTriggerNote | kUpdatePitch;
  // A parameter of 0 keeps the speed. The note's period becomes the target and the trigger flag is
  // cleared, so the note is slid to, not restarted.
  rowVolumeCommand(p, 0xF0);
  EXPECT_EQ(p.portaSpeed, 7);
  EXPECT_EQ(p.portaTargetPeriod, 4000);
  EXPECT_EQ(p.updateFlags, kUpdatePitch);
  rowVolumeCommand(p, 0xF3);
  EXPECT_EQ(p.portaSpeed, 48);
  p.period = 4500;
  // The parameter 3 became speed 3 x 16 = 48, so one tick moves 4 x 48 = 192.
  tickVolumeCommand(p, 0xF3);
  EXPECT_EQ(p.period, 4308);
}

}  // namespace
}  // namespace capsule

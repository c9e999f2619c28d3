/*
 * Steps the volume envelope, the panning envelope and the key-off fadeout one advanceEnvelopes
 * call at a time, and checks what each leaves in the channel. The instrument holds only the curves
 * and flags; position, output and fadeout level live in the channel and carry over from call to
 * call, so the order of calls matters. Tests set keyReleased themselves, before the step that
 * should react to it, and clear updateFlags to see what later steps raise.
 */
#include <gtest/gtest.h>

#include <vector>

#include "replayer/channel.h"
#include "replayer/envelopes.h"

namespace capsule {
namespace {

// The volume envelope (0, 64), (5, 4), (25, 14), (39, 4), sustain 0, loop 1..3, all on.
Instrument exampleInstrument() {
  Instrument in{};
  const EnvelopePoint points[] = {{0, 64}, {5, 4}, {25, 14}, {39, 4}};
  std::copy(points, points + 4, in.volumeEnvelope);
  in.volumePointCount = 4;
  in.volumeSustainPoint = 0;
  in.volumeLoopStart = 1;
  in.volumeLoopEnd = 3;
  in.volumeEnvelopeFlags = kEnvelopeOn | kEnvelopeSustain | kEnvelopeLoop;
  return in;
}

Channel freshChannel() {
  Channel c{};
  Sample s{};
  resetChannel(c, s);
  return c;
}

// Collects the volume output after each step. Only the first step of a call is marked as the row's
// first tick, and a second call goes on from where the channel stands.
std::vector<int32_t> outputs(Channel& c, const Instrument& in, int ticks) {
  std::vector<int32_t> out;
  for (int i = 0; i < ticks; ++i) {
    advanceEnvelopes(c, in, i == 0);
    out.push_back(c.volumeEnvelope.output);
  }
  return out;
}

TEST(Envelopes, SustainHoldsThenReleaseRunsAndLoops) {
  const Instrument in = exampleInstrument();
  Channel c = freshChannel();
  EXPECT_EQ(outputs(c, in, 5), (std::vector<int32_t>{64, 64, 64, 64, 64}));
  c.keyReleased = 1;
  // The first released step still gives 64, so an index into `got` is the envelope tick until the
  // loop turns at 39. The first segment falls by (64 - 4) / 5 = 12 a tick.
  const std::vector<int32_t> got = outputs(c, in, 60);
  const std::vector<int32_t> start = {64, 52, 40, 28, 16, 4};
  EXPECT_EQ(std::vector<int32_t>(got.begin(), got.begin() + 6), start);
  // Deltas are in 65536ths: -10 * 65536 / 14 = -46811.4. The last of the 60 steps is index 59,
  // tick 25 on the second round, where the falling segment's delta is already loaded.
  EXPECT_EQ(c.volumeEnvelope.delta, -46811);  // falling from 14 to 4 by now
  // Rising by half a unit a tick from 4 toward 14: 4, 4, 5, 5, ...
  EXPECT_EQ(got[6], 4);
  EXPECT_EQ(got[7], 5);
  EXPECT_EQ(got[8], 5);
  EXPECT_EQ(got[25], 14);  // envelope tick 25
  EXPECT_EQ(got[39], 4);   // envelope tick 39: back to point 1
  EXPECT_EQ(got[40], 4);
  EXPECT_EQ(got[41], 5);  // and round again, for ever
  // The loop runs from tick 5 to 39, 34 ticks, so index 59 repeats index 25.
  EXPECT_EQ(got[40 + 19], got[6 + 19]);
  EXPECT_EQ(c.volumeEnvelope.finished, 0);
}

TEST(Envelopes, WithoutLoopTheLastPointHoldsAndStopsUpdating) {
  Instrument in = exampleInstrument();
  in.volumeEnvelopeFlags = kEnvelopeOn;
  Channel c = freshChannel();
  // These steps cover ticks 0 to 38; the next one lands on the last point.
  outputs(c, in, 39);
  c.updateFlags = 0;
  advanceEnvelopes(c, in, false);
  EXPECT_EQ(c.volumeEnvelope.output, 4);
  EXPECT_EQ(c.volumeEnvelope.finished, 1);
  // Cleared again so that only a step taken after the end could set a flag.
  c.updateFlags = 0;
  advanceEnvelopes(c, in, false);
  EXPECT_EQ(c.updateFlags, 0);
}

TEST(Envelopes, PointsAtTheSameTickHoldTheFirstValue) {
  Instrument in{};
  // The first segment is 0 ticks long and so has no slope; the output neither jumps to 50 nor
  // heads for 0.
  const EnvelopePoint points[] = {{0, 10}, {0, 50}, {8, 0}};
  std::copy(points, points + 3, in.volumeEnvelope);
  in.volumePointCount = 3;
  in.volumeEnvelopeFlags = kEnvelopeOn;
  Channel c = freshChannel();
  EXPECT_EQ(outputs(c, in, 6), (std::vector<int32_t>(6, 10)));
}

TEST(Envelopes, DataNoValidSongHasStaysBounded) {
  Instrument in{};
  // Ticks run backward from 100 to 45 and values lie far above 64, while the loop starts after its
  // end; the output must still stay within 0 to 64.
  for (int i = 0; i < 12; ++i) in.volumeEnvelope[i] = {static_cast<uint16_t>(100 - i * 5), 60000};
  in.volumePointCount = 200;  // above 12
  in.volumeLoopStart = 90;
  in.volumeLoopEnd = 3;
  in.volumeEnvelopeFlags = kEnvelopeOn | kEnvelopeLoop;
  Channel c = freshChannel();
  for (int32_t v : outputs(c, in, 5000)) ASSERT_TRUE(v >= 0 && v <= 64) << v;
  setEnvelopePosition(c, in, 255);
  EXPECT_LE(c.volumeEnvelope.output, 64);
}

TEST(Envelopes, KeyOffWithoutVolumeEnvelopeSilencesOnTheRow) {
  Instrument in{};
  // This fadeout needs 256 steps to reach zero, so an output of 0 after one marked step comes from
  // the key-off itself.
  in.fadeout = 256;
  Channel c = freshChannel();
  c.keyReleased = 1;
  advanceEnvelopes(c, in, false);
  EXPECT_EQ(c.volumeEnvelope.output, 64);  // not on a later tick
  advanceEnvelopes(c, in, true);
  EXPECT_EQ(c.volumeEnvelope.output, 0);
}

TEST(Envelopes, FadeoutFallsFromTheKeyOffTickToZero) {
  Instrument in{};
  in.fadeout = 256;
  Channel c = freshChannel();
  advanceEnvelopes(c, in, true);
  EXPECT_EQ(c.fadeoutVolume, 65536);
  c.keyReleased = 1;
  c.updateFlags = 0;
  advanceEnvelopes(c, in, true);
  EXPECT_EQ(c.fadeoutVolume, 65280);
  EXPECT_TRUE(c.updateFlags & kUpdateVolume);
  // The key-off step already took 256 off, so 255 more steps bring 65280 to 0. One further step
  // shows that it stops there.
  for (int i = 2; i <= 256; ++i) advanceEnvelopes(c, in, false);
  EXPECT_EQ(c.fadeoutVolume, 0);
  advanceEnvelopes(c, in, false);
  EXPECT_EQ(c.fadeoutVolume, 0);
}

TEST(Envelopes, SetPositionMovesTheVolumeEnvelope) {
  const Instrument in = exampleInstrument();
  struct Case {
    uint8_t position;
    int32_t output;
    std::vector<int32_t> next;  // outputs of the following steps, key released
    bool finished;
  };
  // From position 3 the output is 64 - 3 * 12 = 28, then 16, 4 and 4.5 cut to 4. Position 0 counts
  // as already played, so 52 comes next. Position 50 lies past the last point at 39: its value
  // holds and the envelope is finished, even with the loop on.
  const Case cases[] = {
      {0, 64, {52}, false},
      {3, 28, {16, 4, 4}, false},
      {5, 4, {}, false},
      {50, 4, {}, true},
  };
  for (const Case& k : cases) {
    Channel c = freshChannel();
    c.keyReleased = 1;
    setEnvelopePosition(c, in, k.position);
    EXPECT_EQ(c.volumeEnvelope.output, k.output) << int(k.position);
    EXPECT_EQ(c.volumeEnvelope.finished, k.finished) << int(k.position);
    for (int32_t expected : k.next) {
      advanceEnvelopes(c, in, false);
      EXPECT_EQ(c.volumeEnvelope.output, expected) << int(k.position);
    }
  }
  Instrument off = exampleInstrument();
  off.volumeEnvelopeFlags = 0;
  Channel c = freshChannel();
  // With the envelope off, the call leaves the output at its full 64.
  setEnvelopePosition(c, off, 3);
  EXPECT_EQ(c.volumeEnvelope.output, 64);
}

TEST(Envelopes, PanningEnvelopeStepsWithItsOwnFlag) {
  Instrument in{};
  in.panningEnvelope[0] = {0, 0};
  in.panningEnvelope[1] = {4, 64};
  in.panningPointCount = 2;
  in.panningEnvelopeFlags = kEnvelopeOn;
  Channel c = freshChannel();
  c.updateFlags = 0;
  std::vector<int32_t> got;
  for (int i = 0; i < 6; ++i) {
    advanceEnvelopes(c, in, i == 0);
    got.push_back(c.panningEnvelope.output);
  }
  // The rise is 64 / 4 = 16 a tick, and the sixth step holds the last point.
  EXPECT_EQ(got, (std::vector<int32_t>{0, 16, 32, 48, 64, 64}));
  // Equality, not a bit test: no volume flag may be left after the six steps.
  EXPECT_EQ(c.updateFlags, kUpdatePanning);
}

}  // namespace
}  // namespace capsule

// What a program that carries its music follows and plays with, through the public C++ interface:
// events at exact frames however the stream is cut or sought, cues, names, the tempo and pitch
// factors, and sound effects from the song's instruments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "capsule/capsule.hpp"
#include "songs/builder/song_builder.h"
#include "tools/library/song_packer.h"
#include "songs/builder/xm_writer.h"

namespace capsule {
namespace {

using namespace fixture;

constexpr int kRate = 44100;
constexpr uint64_t kTick = 882;  // speed 3 at 125 BPM and 44100 Hz
constexpr uint64_t kRow = 3 * kTick;

PatternCell effect(uint8_t param) { return {0, 0, 0, 14, param}; }

// Two channels, one pattern: a note, the same note again, a note delayed two ticks, a cut at tick
// 1, a key-off, a cue and a pattern loop played twice.
std::vector<uint8_t> eventSong() {
  SongSpec spec;
  spec.channelCount = 2;
  spec.initialSpeed = 3;
  spec.patterns = {pattern({
      row({{49, 1, 0x40, 0, 0}, {52, 1, 0, 14, 0xF5}}),
      row({{49, 1, 0, 0, 0}, {}}),
      row({{51, 1, 0, 14, 0xD2}, effect(0xC1)}),
      row({{97, 0, 0, 0, 0}, {}}),
      row({{}, effect(0x60)}),
      row({{}, effect(0x61)}),
      row({}),
      row({}),
  })};
  SampleSpec s;  // a sine of 16 frames, for counting its crossings
  for (int i = 0; i < 16000; ++i)
    s.pcm.push_back(static_cast<int16_t>(std::lround(12000 * std::sin(i * M_PI / 8 + 0.1))));
  s.loopType = 1;
  s.loopEnd = 16000;
  spec.instruments.push_back(singleSampleInstrument(s));
  return buildSongImage(spec);
}

Module load(const std::vector<uint8_t>& bytes) {
  std::string why;
  Result<Module> module = Module::load(bytes.data(), bytes.size(), &why);
  EXPECT_TRUE(module) << why;
  return std::move(module).value();
}

// Events as compared: everything but the offset, which depends on the calls.
using Key = std::tuple<uint64_t, int, int, int, int, int, int, int, int, int, int>;
Key keyOf(const Event& e) {
  return {e.frame, e.kind, e.channel,    e.order,  e.pattern, e.row,
          e.tick,  e.note, e.instrument, e.volume, e.value};
}

// A player's events, each checked against the call it came in: its frame is where that call
// began plus its offset, inside the frames the call wrote.
struct Collector {
  std::vector<Key> events;
  uint64_t callStart = 0;
  size_t callFrames = 0;
  int misplaced = 0;
  void operator()(const Event& e) {
    if (e.frame != callStart + e.offset || e.offset > callFrames) ++misplaced;
    events.push_back(keyOf(e));
  }
  // Renders `frames` in calls of the sizes `cut` gives; returns the frames written.
  template <typename Cut>
  uint64_t render(Player& player, uint64_t from, uint64_t frames, Cut cut) {
    std::vector<int16_t> out(2 * 8192);
    uint64_t done = 0;
    while (done < frames) {
      callStart = from + done;
      callFrames = static_cast<size_t>(std::min<uint64_t>(cut(), frames - done));
      const size_t wrote = player.render(out.data(), callFrames).value();
      done += wrote;
      if (wrote < callFrames) break;
    }
    return done;
  }
};

Key expected(uint64_t frame, EventKind kind, int channel, int row, int tick, int note = 0,
             int volume = 0, int value = 0) {
  return {frame, static_cast<int>(kind), channel, 0,    0, row, tick,
          note,  note != 0 ? 1 : 0,      volume,  value};
}

TEST(Events, EveryKindAtTheFrameItHappens) {
  const Module module = load(eventSong());
  Player player = Player::create(module, kRate).value();
  Collector got;
  ASSERT_EQ(player.setEvents(kAllEvents, 4, &got), Error::none);
  const uint64_t pass = 10 * kRow;  // rows 0-3, 4-5 twice, 6-7
  got.render(player, 0, pass + kRow, [] { return 1000; });
  EXPECT_EQ(got.misplaced, 0);

  std::vector<Key> want;
  const int played[] = {0, 1, 2, 3, 4, 5, 4, 5, 6, 7};
  for (int i = 0; i < 10; ++i) {
    want.push_back(expected(i * kRow, EventKind::row, 0, played[i], 0));
    if (played[i] % 4 == 0)
      want.push_back(expected(i * kRow, EventKind::beat, 0, played[i], 0, 0, 0, played[i] / 4));
  }
  const auto rowStart = [&](uint64_t at) {
    want.push_back(expected(at, EventKind::pattern, 0, 0, 0));
    want.push_back(expected(at, EventKind::noteOn, 0, 0, 0, 49, 48));  // the volume column's 48
    want.push_back(expected(at, EventKind::noteOn, 1, 0, 0, 52, 64));
    want.push_back(expected(at, EventKind::cue, 1, 0, 0, 0, 0, 5));
  };
  rowStart(0);
  want.push_back(expected(kRow, EventKind::noteOn, 0, 1, 0, 49, 64));  // the same note again
  want.push_back(expected(2 * kRow + 2 * kTick, EventKind::noteOn, 0, 2, 2, 51, 64));  // delayed
  want.push_back(expected(2 * kRow + kTick, EventKind::noteCut, 1, 2, 1));
  want.push_back(expected(3 * kRow, EventKind::keyOff, 0, 3, 0));
  want.push_back(expected(6 * kRow, EventKind::loopJump, 1, 4, 0));
  want.push_back(expected(pass, EventKind::passEnd, 0, 0, 0, 0, 0, 1));
  want.push_back(expected(pass, EventKind::row, 0, 0, 0));
  want.push_back(expected(pass, EventKind::beat, 0, 0, 0));
  rowStart(pass);
  std::sort(want.begin(), want.end());
  std::sort(got.events.begin(), got.events.end());
  EXPECT_EQ(got.events, want);

  // Only the kinds asked for; with passes set, the song ends where the pass does.
  Collector ends;
  ASSERT_EQ(player.restart(64), Error::none);
  ASSERT_EQ(player.setPasses(1), Error::none);
  ASSERT_EQ(player.setEvents(eventBit(EventKind::passEnd) | eventBit(EventKind::songEnd), 0, &ends),
            Error::none);
  EXPECT_EQ(ends.render(player, 0, 2 * pass, [] { return 4096; }), pass);
  EXPECT_EQ(ends.events, (std::vector<Key>{expected(pass, EventKind::passEnd, 0, 0, 0, 0, 0, 1),
                                           expected(pass, EventKind::songEnd, 0, 0, 0)}));
  EXPECT_EQ(ends.misplaced, 0);

  // Refused: a kind that does not exist, a beat of 256 rows, kinds without a callback.
  EXPECT_EQ(player.setEvents(1u << 12, 4, &got), Error::argument);
  EXPECT_EQ(player.setEvents(kAllEvents, 256, &got), Error::argument);
  EXPECT_EQ(player.setEvents(kAllEvents, 4, nullptr, nullptr), Error::argument);
  EXPECT_EQ(player.stopEvents(), Error::none);
}

struct NamedSong {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<NamedSong> songsToFollow() {
  std::vector<NamedSong> songs = {{"event song", eventSong()}};
  for (const char* name : {"heroes01.xm", "heroes05.xm"}) {
    const std::filesystem::path path = std::filesystem::path("/usr/share/games/heroes/mod") / name;
    if (!std::filesystem::exists(path)) continue;
    std::ifstream in(path, std::ios::binary);
    songs.push_back({name, std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                                std::istreambuf_iterator<char>())});
  }
  return songs;
}

// The same events at the same frames whatever the calls' sizes, and after a seek as if the song
// had been rendered from its start; with passes set, the song ends on its duration's frame.
TEST(Events, TheSameAtTheSameFramesHoweverCutOrSought) {
  for (const NamedSong& song : songsToFollow()) {
    SCOPED_TRACE(song.name);
    const Module module = load(song.bytes);
    const uint64_t span = 20 * kRate;
    Player player = Player::create(module, kRate).value();
    Collector reference;
    ASSERT_EQ(player.setEvents(kAllEvents, 4, &reference), Error::none);
    reference.render(player, 0, span, [] { return 4096; });
    ASSERT_GT(reference.events.size(), 50u);
    EXPECT_EQ(reference.misplaced, 0);

    std::mt19937 random(7);
    for (int cutting = 0; cutting < 2; ++cutting) {
      Player again = Player::create(module, kRate).value();
      Collector got;
      ASSERT_EQ(again.setEvents(kAllEvents, 4, &got), Error::none);
      got.render(again, 0, span, [&] { return cutting == 0 ? 1 : random() % 3000 + 1; });
      EXPECT_EQ(got.events, reference.events) << (cutting == 0 ? "frame by frame" : "random cuts");
      EXPECT_EQ(got.misplaced, 0);
    }

    const uint64_t block = kRate / 50;
    for (uint64_t target : {uint64_t{0}, block, 3 * block + 1, uint64_t{random() % span},
                            uint64_t{random() % span}, span - 1}) {
      SCOPED_TRACE("seeking to " + std::to_string(target));
      Collector got;
      ASSERT_EQ(player.setEvents(kAllEvents, 4, &got), Error::none);
      got.render(player, 0, 1000, [] { return 1000; });  // wherever it was before
      got.events.clear();
      got.misplaced = 0;
      ASSERT_EQ(player.seek(target), Error::none);
      got.render(player, target, span - target, [&] { return random() % 3000 + 1; });
      std::vector<Key> after;
      for (const Key& k : reference.events)
        if (std::get<0>(k) >= target) after.push_back(k);
      EXPECT_EQ(got.events, after);
      EXPECT_EQ(got.misplaced, 0);
    }

    const Duration duration = module.duration(kRate).value();
    ASSERT_FALSE(duration.endless);
    Collector ends;
    ASSERT_EQ(player.setPasses(1), Error::none);
    ASSERT_EQ(player.setEvents(eventBit(EventKind::songEnd), 0, &ends), Error::none);
    const uint64_t from = duration.frames - std::min<uint64_t>(duration.frames, kRate);
    ASSERT_EQ(player.seek(from), Error::none);
    EXPECT_EQ(from + ends.render(player, from, 2 * kRate, [] { return 512; }), duration.frames);
    ASSERT_EQ(ends.events.size(), 1u);
    EXPECT_EQ(std::get<0>(ends.events[0]), duration.frames);
  }
}

// Row k of a song at a constant tempo starts within a frame of k x speed x rate x 2.5 / BPM, the
// author's time, at any rate however the stream is cut, and after a seek: each tick's fraction of
// a frame is carried, not rounded away (938 frames for 937.5 drifts 56 ms in 40 s).
TEST(Tempo, RowsStartAtTheAuthorsExactTimeWhateverTheRateAndCuts) {
  struct Case {
    int rate, bpm, speed;
  };
  const Case cases[] = {{48000, 128, 6}, {44100, 130, 5}, {22050, 97, 3},
                        {192000, 255, 1}, {8000, 33, 31}, {11025, 200, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.bpm) + " BPM, speed " +
                 std::to_string(c.speed));
    SongSpec spec;
    spec.initialTempo = static_cast<uint8_t>(c.bpm);
    spec.initialSpeed = static_cast<uint8_t>(c.speed);
    std::vector<std::vector<PatternCell>> rows(64, row({{}}));
    spec.patterns = {pattern(rows), pattern(rows)};
    spec.patterns[1].rows[2] = row({effect(0x60)});  // rows 2-5 played 16 times: a loop the
    spec.patterns[1].rows[5] = row({effect(0x6F)});  // duration counts at once
    spec.orders = {0, 1, 0, 1};
    constexpr uint64_t kRowsPlayed = 256 + 2 * 15 * 4;
    const Module module = load(buildSongImage(spec));
    // Exactly: row k at k x speed x rate x 5 / (2 x BPM) frames.
    const uint64_t den = 2 * static_cast<uint64_t>(c.bpm);
    const uint64_t perRow = static_cast<uint64_t>(c.speed) * static_cast<uint64_t>(c.rate) * 5;
    const auto offBy = [&](uint64_t frame, uint64_t k) {  // in 1/den of a frame
      const int64_t d = static_cast<int64_t>(frame * den) - static_cast<int64_t>(k * perRow);
      return static_cast<uint64_t>(d < 0 ? -d : d);
    };
    const uint64_t span = kRowsPlayed * perRow / den;  // one pass
    std::mt19937 random(c.rate);
    Player player = Player::create(module, c.rate).value();
    Collector got;
    ASSERT_EQ(player.setEvents(eventBit(EventKind::row), 4, &got), Error::none);
    got.render(player, 0, span, [&] { return random() % 5000 + 1; });
    ASSERT_EQ(got.events.size(), kRowsPlayed);
    EXPECT_EQ(got.misplaced, 0);
    for (uint64_t k = 0; k < got.events.size(); ++k)
      EXPECT_LT(offBy(std::get<0>(got.events[k]), k), den) << "row " << k;

    const uint64_t target = random() % span;
    Collector after;
    ASSERT_EQ(player.setEvents(eventBit(EventKind::row), 4, &after), Error::none);
    ASSERT_EQ(player.seek(target), Error::none);
    after.render(player, target, span - target, [&] { return random() % 5000 + 1; });
    ASSERT_FALSE(after.events.empty());
    const uint64_t first = kRowsPlayed - after.events.size();  // those before the target are not heard
    for (uint64_t k = 0; k < after.events.size(); ++k)
      EXPECT_LT(offBy(std::get<0>(after.events[k]), first + k), den) << "row " << first + k;

    // The pass as measured, its loop counted at once, is the pass as played to its end.
    const Duration duration = module.duration(c.rate).value();
    EXPECT_LT(offBy(duration.frames, kRowsPlayed), den);
    Player once = Player::create(module, c.rate).value();
    ASSERT_EQ(once.setPasses(1), Error::none);
    Collector none;
    EXPECT_EQ(none.render(once, 0, 2 * span, [&] { return random() % 5000 + 1; }), duration.frames);
  }
}

// A module from .xm keeps its names, read as the DOS code page, control characters blanked and
// trailing blanks dropped; the same song packed into an image keeps none.
TEST(Names, FromTheModuleAndNoneFromAnImage) {
  XmSpec spec;
  spec.channels = 2;
  spec.title = "Caf\x82 tune\x01  ";
  spec.tracker = "FastTracker v2.00";
  spec.patterns = {{{row({{49, 1, 0, 0, 0}})}}};
  XmSampleSpec sample;
  sample.pcm = sweepWithNoise(100);
  sample.name = "kick.wav";
  XmInstrumentSpec kick;
  kick.name = "Kick";
  kick.samples = {sample};
  XmInstrumentSpec pad;
  pad.name = "";
  sample.name = std::string("\xB0\xB1\xB2 pad");
  pad.samples = {sample, sample};
  pad.samples[1].name = "pad 2";
  spec.instruments = {kick, pad};
  const std::vector<uint8_t> xm = buildXm(spec);

  const Module module = load(xm);
  const ModuleInfo info = module.info().value();
  EXPECT_STREQ(info.title, "Caf\xC3\xA9 tune");
  EXPECT_STREQ(info.tracker, "FastTracker v2.00");
  EXPECT_EQ(info.has_names, 1);
  EXPECT_EQ(info.channel_count, 2u);
  EXPECT_EQ(info.instrument_count, 2u);
  EXPECT_STREQ(module.instrument(1).value().name, "Kick");
  EXPECT_EQ(module.instrument(1).value().sampleCount, 1u);
  EXPECT_STREQ(module.instrument(2).value().name, "");
  EXPECT_EQ(module.instrument(2).value().sampleCount, 2u);
  EXPECT_STREQ(module.sampleName(1, 0).value(), "kick.wav");
  EXPECT_STREQ(module.sampleName(2, 0).value(), "\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93 pad");
  EXPECT_STREQ(module.sampleName(2, 1).value(), "pad 2");
  EXPECT_EQ(module.instrument(0).error(), Error::argument);
  EXPECT_EQ(module.instrument(3).error(), Error::argument);
  EXPECT_EQ(module.sampleName(1, 1).error(), Error::argument);

  const Module image = load(tools::packXm(tools::readXm(xm.data(), xm.size()), {}).image);
  const ModuleInfo none = image.info().value();
  EXPECT_EQ(none.has_names, 0);
  EXPECT_STREQ(none.title, "");
  EXPECT_EQ(none.instrument_count, 2u);
  EXPECT_STREQ(image.instrument(1).value().name, "");
  EXPECT_STREQ(image.sampleName(2, 1).value(), "");
}

uint32_t zeroCrossings(const std::vector<int16_t>& stereo) {
  uint32_t n = 0;
  for (size_t i = 2; i < stereo.size(); i += 2) n += (stereo[i - 2] < 0) != (stereo[i] < 0);
  return n;
}

// The tempo factor scales the ticks, and with them the duration and every event's frame, but not
// the pitch; the pitch factor scales the pitch and nothing else.
TEST(TempoAndPitch, EachScalesOnlyWhatItSays) {
  const Module module = load(eventSong());
  const uint64_t pass = 10 * kRow;
  EXPECT_EQ(module.duration(kRate).value().frames, pass);
  EXPECT_EQ(module.durationAtTempo(kRate, 2.0).value().frames, pass / 2);
  EXPECT_EQ(module.durationAtTempo(kRate, 0.5).value().frames, pass * 2);
  EXPECT_EQ(module.durationAtTempo(kRate, 0.1).error(), Error::argument);
  EXPECT_EQ(module.durationAtTempo(kRate, NAN).error(), Error::argument);

  const auto play = [&](double tempo, double pitch, std::vector<Key>* events) {
    Player player = Player::create(module, kRate).value();
    EXPECT_EQ(player.setTempo(tempo), Error::none);
    EXPECT_EQ(player.setPitch(pitch), Error::none);
    EXPECT_EQ(player.setPasses(1), Error::none);
    EXPECT_EQ(player.muteChannel(1, true), Error::none);  // one tone
    Collector got;
    EXPECT_EQ(player.setEvents(eventBit(EventKind::row), 0, &got), Error::none);
    std::vector<int16_t> out(2 * 4 * pass);
    out.resize(2 * player.render(out.data(), 4 * pass).value());
    *events = got.events;
    return out;
  };
  std::vector<Key> plain, fast, high;
  const std::vector<int16_t> atOne = play(1.0, 1.0, &plain);
  const std::vector<int16_t> twiceAsFast = play(2.0, 1.0, &fast);
  const std::vector<int16_t> octaveUp = play(1.0, 2.0, &high);
  EXPECT_EQ(atOne.size(), 2 * pass);
  EXPECT_EQ(twiceAsFast.size(), pass);
  EXPECT_EQ(octaveUp.size(), 2 * pass);
  ASSERT_EQ(fast.size(), plain.size());
  for (size_t i = 0; i < plain.size(); ++i)
    EXPECT_EQ(std::get<0>(fast[i]), std::get<0>(plain[i]) / 2);
  EXPECT_EQ(high, plain);
  // The first row's note, the same stretch of it: as many crossings at twice the tempo, twice as
  // many an octave up.
  const std::vector<int16_t> first(atOne.begin(), atOne.begin() + 2 * kRow / 2);
  const std::vector<int16_t> firstFast(twiceAsFast.begin(), twiceAsFast.begin() + 2 * kRow / 2);
  const std::vector<int16_t> firstHigh(octaveUp.begin(), octaveUp.begin() + 2 * kRow / 2);
  EXPECT_NEAR(zeroCrossings(firstFast), zeroCrossings(first), zeroCrossings(first) * 0.02);
  EXPECT_NEAR(zeroCrossings(firstHigh), 2.0 * zeroCrossings(first), zeroCrossings(first) * 0.1);

  Player player = Player::create(module, kRate).value();
  for (double bad : {0.2, 4.5, double{NAN}, double{INFINITY}, -1.0}) {
    EXPECT_EQ(player.setTempo(bad), Error::argument) << bad;
    EXPECT_EQ(player.setPitch(bad), Error::argument) << bad;
  }
}

double rms(const int16_t* stereo, size_t frames) {
  double sum = 0;
  for (size_t i = 0; i < 2 * frames; ++i) sum += static_cast<double>(stereo[i]) * stereo[i];
  return std::sqrt(sum / (2 * frames + 1));
}

// The song's instruments played by the program on voices of their own: heard at once, at the
// song's full level even when the song is silent, until released; the song's own stream goes
// on as it was.
TEST(SoundEffects, PlayOnVoicesOfTheirOwnUntilReleased) {
  SongSpec spec;
  spec.patterns = {pattern({row({}), row({})})};
  SampleSpec s;
  s.pcm = sweepWithNoise(4000);
  s.loopType = 1;
  s.loopEnd = 4000;
  spec.instruments.push_back(singleSampleInstrument(s));
  const Module module = load(buildSongImage(spec));
  Player player = Player::create(module, kRate).value();
  ASSERT_EQ(player.restart(0), Error::none);  // the song's own level is 0: the effect is not
  std::vector<int16_t> out(2 * 4410);
  ASSERT_EQ(player.render(out.data(), 4410).value(), 4410u);
  EXPECT_EQ(rms(out.data(), 4410), 0.0);

  const Result<uint32_t> voice = player.playSound(1, 49, 64);
  ASSERT_TRUE(voice);
  ASSERT_EQ(player.render(out.data(), 4410).value(), 4410u);
  EXPECT_GT(rms(out.data() + 2 * 1000, 3410), 1000.0);
  EXPECT_EQ(player.releaseSound(*voice), Error::none);
  ASSERT_EQ(player.render(out.data(), 4410).value(), 4410u);
  EXPECT_EQ(rms(out.data() + 2 * 2000, 2410), 0.0);       // no envelope: silent once ramped down
  EXPECT_EQ(player.channelStatus(0).value().volume, 0u);  // the song's channels never see it

  // The voices are taken in turn.
  for (uint32_t n = 1; n <= kSoundVoices; ++n)
    EXPECT_EQ(player.playSound(1, 49).value(), (*voice + n) % kSoundVoices);

  struct Bad {
    uint32_t instrument, note, volume;
    int panning;
  };
  for (const Bad& b : {Bad{0, 49, 64, 0}, Bad{2, 49, 64, 0}, Bad{1, 0, 64, 0}, Bad{1, 97, 64, 0},
                       Bad{1, 49, 65, 0}, Bad{1, 49, 64, 256}, Bad{1, 49, 64, -2}})
    EXPECT_EQ(player.playSound(b.instrument, b.note, b.volume, b.panning).error(), Error::argument)
        << b.instrument << " " << b.note << " " << b.volume << " " << b.panning;
  EXPECT_EQ(player.releaseSound(kSoundVoices), Error::argument);
}

// A sound keeps its voice against a new one of a lower priority: free voices are taken first,
// in turn; when every one sounds, the lowest priority's (the oldest of equals) goes to a new
// sound not below it; a sound below all of them is refused (Error::busy) and nothing changes.
TEST(SoundEffects, APrioritySoundKeepsItsVoice) {
  SongSpec spec;
  spec.patterns = {pattern({row({}), row({})})};
  SampleSpec s;
  s.pcm = sweepWithNoise(4000);
  s.loopType = 1;  // sounds until released
  s.loopEnd = 4000;
  spec.instruments.push_back(singleSampleInstrument(s));
  const Module module = load(buildSongImage(spec));
  Player player = Player::create(module, kRate).value();
  std::vector<int16_t> out(2 * 4410);
  const auto render = [&] { ASSERT_EQ(player.render(out.data(), 4410).value(), 4410u); };

  // Ten in one tick at one priority: eight voices in turn, then the two oldest again.
  std::vector<uint32_t> voices;
  for (int n = 0; n < 10; ++n) voices.push_back(player.playSound(1, 49 + n).value());
  EXPECT_EQ(voices, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 0, 1}));
  render();

  // All eight sound: a lower priority is refused, before and after they are heard.
  EXPECT_EQ(player.playSound(1, 60, 64, kSamplePanning, kDefaultSoundPriority - 1).error(),
            Error::busy);
  // A higher one takes the oldest of the lowest: voice 2 (0 and 1 were taken again later).
  EXPECT_EQ(player.playSound(1, 60, 64, kSamplePanning, 200).value(), 2u);
  for (uint32_t expected : {3u, 4u, 5u, 6u, 7u, 0u, 1u})  // the other defaults, oldest first
    EXPECT_EQ(player.playSound(1, 61, 64, kSamplePanning, 200).value(), expected);
  EXPECT_EQ(player.playSound(1, 62).error(), Error::busy);  // every voice plays 200 now
  EXPECT_EQ(player.playSound(1, 62, 64, kSamplePanning, 199).error(), Error::busy);
  render();
  EXPECT_EQ(player.playSound(1, 62, 64, kSamplePanning, 10).error(), Error::busy);

  // A voice released and silent is free again for any priority.
  ASSERT_EQ(player.releaseSound(5), Error::none);
  render();
  render();
  EXPECT_EQ(player.playSound(1, 62, 64, kSamplePanning, 0).value(), 5u);
  EXPECT_EQ(player.playSound(1, 62, 64, kSamplePanning, 256).error(), Error::argument);

  // A restart silences them all: every voice is free.
  ASSERT_EQ(player.restart(kDefaultGlobalVolume), Error::none);
  EXPECT_EQ(player.playSound(1, 49, 64, kSamplePanning, 0).error(), Error::none);

  // As many voices as a player is made with: 1 to kMaxSoundVoices.
  for (const uint32_t count : {1u, 16u, kMaxSoundVoices}) {
    SCOPED_TRACE(std::to_string(count) + " voices");
    Player wide = Player::create(module, kRate, count).value();
    for (uint32_t n = 0; n < count; ++n) EXPECT_EQ(wide.playSound(1, 49).value(), n);
    EXPECT_EQ(wide.playSound(1, 49).value(), 0u);  // then the oldest
    EXPECT_EQ(wide.releaseSound(count), Error::argument);
    EXPECT_EQ(wide.releaseSound(count - 1), Error::none);
    ASSERT_EQ(wide.render(out.data(), 4410).value(), 4410u);
  }
  for (const uint32_t count : {0u, kMaxSoundVoices + 1}) {
    EXPECT_EQ(Player::create(module, kRate, count).error(), Error::argument) << count;
    EXPECT_EQ(Output::create(kRate, kDefaultLatencyMs, nullptr, count).error(), Error::argument)
        << count;
  }
}

// Crossings of zero upward in the left or right side of a render: twice a cycle's start, once.
size_t risingCrossings(const std::vector<int16_t>& stereo, int side, size_t from = 0) {
  size_t count = 0;
  for (size_t i = 2 * (from + 1) + side; i < stereo.size(); i += 2)
    count += stereo[i - 2] < 0 && stereo[i] >= 0;
  return count;
}

// A game's own sounds from PCM: played at their own rate whatever the player's and the song's
// frequencies, 16-bit and float alike, a stereo one on two voices to either side, released
// together; a loop keeps one going; what cannot be a sound is refused.
TEST(SoundEffects, FromPcmTheGameGivesAtTheirOwnRate) {
  std::vector<int16_t> sine(22050);  // 1 s at 22050 Hz: 441 cycles of 50 frames
  for (size_t i = 0; i < sine.size(); ++i)
    sine[i] = static_cast<int16_t>(std::lround(16000 * std::sin(2 * M_PI * (i + 0.5) / 50)));
  for (const bool amiga : {false, true}) {
    for (const int rate : {44100, 48000}) {
      SCOPED_TRACE(std::string(amiga ? "Amiga" : "linear") + " song at " + std::to_string(rate));
      SongSpec spec;
      spec.amigaFrequencies = amiga;
      spec.patterns = {pattern({row({})})};
      const Module module = load(buildSongImage(spec));
      const Sound sound = Sound::create(sine.data(), sine.size(), 1, 22050).value();
      Player player = Player::create(module, rate).value();
      ASSERT_TRUE(player.playPcm(sound));
      std::vector<int16_t> out(2 * static_cast<size_t>(rate));
      ASSERT_EQ(player.render(out.data(), static_cast<size_t>(rate)).value(), static_cast<size_t>(rate));
      const size_t cycles = risingCrossings(out, 0);  // 441 in the second, the first begun
      EXPECT_GE(cycles, 439u);
      EXPECT_LE(cycles, 441u);
    }
  }

  SongSpec spec;
  spec.patterns = {pattern({row({})})};
  const Module module = load(buildSongImage(spec));
  const auto played = [&](const Sound& sound, size_t frames, bool release = false) {
    Player player = Player::create(module, 44100).value();
    const uint32_t voice = player.playPcm(sound).value();
    std::vector<int16_t> out(2 * frames);
    (void)player.render(out.data(), frames / 2);
    if (release) {
      EXPECT_EQ(player.releaseSound(voice), Error::none);
    }
    (void)player.render(out.data() + frames, frames - frames / 2);
    return out;
  };
  // Float is the same sound as the 16-bit values it stands for.
  std::vector<float> floats(sine.size());
  for (size_t i = 0; i < sine.size(); ++i) floats[i] = sine[i] / 32768.0f;
  EXPECT_EQ(played(Sound::create(floats.data(), floats.size(), 1, 22050).value(), 8820),
            played(Sound::create(sine.data(), sine.size(), 1, 22050).value(), 8820));

  // Stereo: the left side on the left, the right on the right, both released by the first voice.
  std::vector<int16_t> leftOnly(2 * sine.size(), 0);
  for (size_t i = 0; i < sine.size(); ++i) leftOnly[2 * i] = sine[i];
  const std::vector<int16_t> heard =
      played(Sound::create(leftOnly.data(), sine.size(), 2, 22050).value(), 8820);
  EXPECT_GT(rms(heard.data(), 4410), 1000.0);
  for (size_t i = 1; i < heard.size(); i += 2) ASSERT_EQ(heard[i], 0) << "frame " << i / 2;
  const std::vector<int16_t> released =
      played(Sound::create(leftOnly.data(), sine.size(), 2, 22050).value(), 8820, true);
  EXPECT_EQ(rms(released.data() + 2 * 6000, 2820), 0.0);  // both sides, ramped down

  // 100 frames looped go on; unlooped they end.
  EXPECT_GT(rms(played(Sound::create(sine.data(), 100, 1, 22050, 0, 100).value(), 44100).data() +
                    2 * 40000, 4100), 1000.0);
  EXPECT_EQ(rms(played(Sound::create(sine.data(), 100, 1, 22050).value(), 44100).data() +
                    2 * 40000, 4100), 0.0);

  struct Bad {
    size_t frames;
    int channels, rate;
    size_t loopStart, loopEnd;
    Error error;
  };
  for (const Bad& b : {Bad{0, 1, 22050, 0, 0, Error::argument}, Bad{100, 3, 22050, 0, 0, Error::argument},
                       Bad{100, 0, 22050, 0, 0, Error::argument}, Bad{100, 1, 7999, 0, 0, Error::rate},
                       Bad{100, 1, 22050, 50, 50, Error::argument},
                       Bad{100, 1, 22050, 0, 101, Error::argument}})
    EXPECT_EQ(Sound::create(sine.data(), b.frames, b.channels, b.rate, b.loopStart, b.loopEnd).error(),
              b.error)
        << b.frames << " " << b.channels << " " << b.rate << " " << b.loopStart << "-" << b.loopEnd;
  EXPECT_EQ(Sound::create(static_cast<const int16_t*>(nullptr), 100, 1, 22050).error(), Error::argument);
  Player player = Player::create(module, 44100).value();
  EXPECT_EQ(player.playPcm(Sound{}).error(), Error::argument);
  const Sound stereo = Sound::create(leftOnly.data(), sine.size(), 2, 22050, 0, sine.size()).value();
  EXPECT_EQ(player.playPcm(stereo, 65).error(), Error::argument);
  // Two voices at once, or none: seven taken at a higher priority leave one, too few.
  const Sound mono = Sound::create(sine.data(), sine.size(), 1, 22050, 0, sine.size()).value();
  for (int n = 0; n < 7; ++n) ASSERT_TRUE(player.playPcm(mono, 64, kSamplePanning, 200));
  EXPECT_EQ(player.playPcm(stereo, 64, kSamplePanning, 100).error(), Error::busy);
  EXPECT_TRUE(player.playPcm(mono, 64, kSamplePanning, 100));  // the one left
}

// A game fading its music out still hears its effects: the song's fade and gain leave the sound
// effects as they are, and the effects have a gain of their own.
TEST(SoundEffects, TheSongsFadeAndGainLeaveThemAlone) {
  SongSpec spec;
  std::vector<std::vector<PatternCell>> rows(64);
  rows[0] = row({PatternCell{49, 1, 0, 0, 0}});
  spec.patterns = {pattern(rows)};
  SampleSpec s;
  s.pcm = sweepWithNoise(4000);
  s.loopType = 1;
  s.loopEnd = 4000;
  spec.instruments.push_back(singleSampleInstrument(s));
  const Module module = load(buildSongImage(spec));
  std::vector<int16_t> out(2 * 4410);
  struct Case {
    const char* what;
    float songGain, soundGain;  // dB
    bool fadeOut;
    bool song, sound;  // heard
  };
  const Case cases[] = {{"the song faded out", 0, 0, true, false, true},
                        {"the song at -96 dB", -96, 0, false, false, true},
                        {"the effects at -96 dB", 0, -96, false, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Player player = Player::create(module, kRate).value();
    ASSERT_EQ(player.setGain(c.songGain), Error::none);
    ASSERT_EQ(player.setSoundGain(c.soundGain), Error::none);
    if (c.fadeOut) {
      ASSERT_EQ(player.fade(0.0f, 0), Error::none);
    }
    ASSERT_EQ(player.render(out.data(), 4410).value(), 4410u);
    EXPECT_EQ(rms(out.data() + 2 * 1000, 3410) > 100.0, c.song);
    ASSERT_TRUE(player.playSound(1, 61, 64));
    ASSERT_EQ(player.render(out.data(), 4410).value(), 4410u);
    EXPECT_EQ(rms(out.data() + 2 * 1000, 3410) > 100.0, c.song || c.sound);
  }
  Player player = Player::create(module, kRate).value();
  for (float bad : {-97.0f, 25.0f, NAN})
    EXPECT_EQ(player.setSoundGain(bad), Error::argument) << bad;
}

}  // namespace
}  // namespace capsule

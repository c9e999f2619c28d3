/*
 * Tests the song image checker from both sides, starting from one fixture song. Table cases alter
 * either the song description before it is built or the finished bytes afterwards, at offsets the
 * builder reports, and expect a verdict and, for a rejection, a telling message. A random test
 * then damages the same image and loads whatever passes, which ties the checker's verdict to what
 * the loader can take. The last test covers the overload that writes its reason into a caller's
 * buffer.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "capsule/capsule.h"
#include "player/player.h"
#include "song/image_check.h"
#include "song/song_image.h"
#include "song/song_loader.h"
#include "songs/builder/song_builder.h"

namespace capsule {
namespace {

using namespace fixture;

// The loop ends exactly at the last of the 300 frames, so raising its end by one is already an
// error. The rejection cases quote these numbers in their expected messages.
SampleSpec loopedSample() {
  SampleSpec s;
  s.pcm = sweepWithNoise(300);
  s.codec = kCodecImaAdpcm;
  s.loopType = 1;
  s.loopStart = 100;
  s.loopEnd = 300;
  return s;
}

// Every record kind: an empty and a packed pattern, an instrument without samples, one with a
// header-only sample and a looped one, one with a plain sample.
SongSpec fullSong() {
  // The tables below depend on these positions and values: three orders, the packed pattern at
  // index 1, the instrument with two samples at index 1 and the plain one at index 2. Changing the
  // fixture means changing the offsets and messages there as well.
  SongSpec song;
  song.channelCount = 2;
  song.orders = {0, 1, 0};
  PatternSpec empty;
  empty.rows.resize(64);
  empty.empty = true;
  song.patterns.push_back(empty);
  song.patterns.push_back(pattern({row({{49, 2, 0x40, 0, 0}, {97, 0, 0, 0x0C, 0x20}}), row({})}));
  song.instruments.push_back(InstrumentSpec{});
  InstrumentSpec two;
  SampleSpec none;
  none.noData = true;
  two.samples = {none, loopedSample()};
  // The lower 48 notes play the looped sample in slot 1. The others map to 16, which is beyond any
  // sample slot and is accepted although no such sample exists.
  for (int n = 0; n < 96; ++n) two.fields.keymap[n] = n < 48 ? 1 : 16;
  // Three points at ticks 0, 10 and 20 with every flag on, so that the checks on order, value and
  // loop start all apply to this envelope.
  two.fields.volumePointCount = 3;
  two.fields.volumeEnvelopeFlags = kEnvelopeOn | kEnvelopeSustain | kEnvelopeLoop;
  two.fields.volumeEnvelope[0] = {0, 64};
  two.fields.volumeEnvelope[1] = {10, 32};
  two.fields.volumeEnvelope[2] = {20, 0};
  two.fields.volumeSustainPoint = 1;
  two.fields.volumeLoopStart = 0;
  two.fields.volumeLoopEnd = 2;
  song.instruments.push_back(two);
  SampleSpec plain;
  plain.pcm = sweepWithNoise(50);
  song.instruments.push_back(singleSampleInstrument(plain));
  return song;
}

TEST(ImageCheck, AcceptsWhatTheFormatAllows) {
  // The two steps run at different times: change edits the description and can alter sizes, while
  // patch overwrites bytes once the layout is fixed and can store values without the builder's
  // involvement.
  struct Case {
    const char* what;
    std::function<void(SongSpec&)> change;
    std::function<void(std::vector<uint8_t>&, const Layout&)> patch;
  };
  // Cases that need only one step pass a do-nothing function for the other, because calling an
  // empty std::function throws.
  const auto none = [](SongSpec&) {};
  const auto keep = [](std::vector<uint8_t>&, const Layout&) {};
  const std::vector<Case> cases = {
      {"the full fixture", none, keep},
      {"every codec the encoders write",
       [](SongSpec& s) {
         for (uint32_t codec = 0; codec <= kCodecGsm610; ++codec) {
           SampleSpec sample = loopedSample();
           sample.codec = codec;
           sample.crossfadePercent = 250;
           sample.amplification = 255;
           s.instruments.push_back(singleSampleInstrument(sample));
         }
       },
       keep},
      {"a TrueSpeech sample",
       [](SongSpec& s) {
         // TrueSpeech packs 240 samples into 32 bytes, so these 64 bytes are two blocks and decode
         // to 480 frames of 2 bytes each. The compressed bytes are given directly instead of being
         // encoded from PCM.
         SampleSpec sample;
         sample.codec = kCodecTrueSpeech;
         sample.compressed = std::vector<uint8_t>(64, 1);
         sample.decodedBytes = 480 * 2;
         s.instruments.push_back(singleSampleInstrument(sample));
       },
       keep},
      {"a shorter song header", [](SongSpec& s) { s.headerSize = 14; }, keep},
      {"instrument headers of other sizes",
       [](SongSpec& s) {
         // An instrument without samples can stop after its sample count, at 6 bytes. One with
         // samples needs at least 218, and a longer header such as 300 is allowed too.
         s.instruments[0].headerSize = 6;
         s.instruments[2].headerSize = 218;
         s.instruments[1].headerSize = 300;
       },
       keep},
      {"cell instruments 129 to 255",
       [](SongSpec& s) { s.patterns[1].rows[0][0].instrument = 200; }, keep},
      {"unpacked cells", [](SongSpec& s) { s.patterns[1].unpacked = true; }, keep},
      {"unused order entries naming missing patterns", none,
       [](std::vector<uint8_t>& b, const Layout&) { b[11 + 5] = 250; }},
      {"any value in fields the loader does not read", none,
       [](std::vector<uint8_t>& b, const Layout& l) {
         writeU32(b.data() + l.patternAt[1], 0xDEADBEEF);
         writeU32(b.data() + l.instrumentAt[1] + 6, 12345);
         writeU16(b.data() + l.instrumentAt[1] + 218, 0xFFFF);
       }},
      {"an envelope switched off keeps any values",
       [](SongSpec& s) {
         Instrument& f = s.instruments[2].fields;
         f.volumePointCount = 5;
         // With the envelope on, a value of 200 would break the limit of 64 and a loop start of 9
         // would not be below the 5 points.
         f.volumeEnvelope[1] = {0, 200};
         f.volumeLoopStart = 9;
       },
       keep},
      {"a one-point envelope with its flags on",
       [](SongSpec& s) {
         Instrument& f = s.instruments[2].fields;
         // Loop start 4 is not below a count of 1, yet the image must pass: the rule does not bind
         // an envelope of a single point.
         f.panningPointCount = 1;
         f.panningEnvelopeFlags = 7;
         f.panningLoopStart = 4;
       },
       keep},
      {"an unlooped sample with any loop values",
       [](SongSpec& s) {
         SampleSpec& x = s.instruments[2].samples[0];
         x.loopStart = 1000;
         x.loopEnd = 5;
       },
       keep},
      {"a ping-pong loop ending at the last frame",
       [](SongSpec& s) {
         SampleSpec& x = s.instruments[1].samples[1];
         x.loopType = 2;
         x.loopStart = 0;
         x.loopEnd = 300;
       },
       keep},
      {"initial tempo 0, played as the slowest tempo", none,
       [](std::vector<uint8_t>& b, const Layout&) { b[10] = 0; }},
      {"sustain points and loop ends at or past the point count, never reached", none,
       [](std::vector<uint8_t>& b, const Layout& l) {
         b[l.instrumentAt[1] + 204] = 3;    // volume sustain: 3 points
         b[l.instrumentAt[1] + 206] = 13;   // volume loop end
         b[l.instrumentAt[1] + 207] = 255;  // panning sustain
         b[l.instrumentAt[1] + 209] = 12;   // panning loop end
       }},
      {"a Microsoft ADPCM sample with a short final block",
       [](SongSpec& s) {
         SampleSpec x;
         x.codec = kCodecMsAdpcm;
         // A mono block of n bytes holds 2 frames in its 7-byte header and 2 in each further byte.
         // So 256 bytes give 2 + 249 * 2 = 500 frames and the 54-byte tail gives 2 + 47 * 2 = 96.
         x.compressed = std::vector<uint8_t>(256 + 54, 0);
         x.decodedBytes = (500 + 96) * 2;
         s.instruments.push_back(singleSampleInstrument(x));
       },
       keep},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh song, so no edit carries over to the next. The layout is filled in by
    // the build and is valid only for that image, which is why patch comes after it.
    SongSpec spec = fullSong();
    c.change(spec);
    Layout layout;
    std::vector<uint8_t> image = buildSongImage(spec, &layout);
    c.patch(image, layout);
    const ImageCheck check = validateSongImage(image.data(), image.size());
    EXPECT_TRUE(check.ok) << c.what << ": " << check.message;
  }
}

TEST(ImageCheck, RejectsEachBrokenLimitByName) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&, const Layout&)> patch;
    const char* expected;  // a part of the message
  };
  using Bytes = std::vector<uint8_t>;
  // Gives the offset of a sample header within the image. The cases use the stored size at +0,
  // loop start at +4, loop end at +8, volume at +12 and loop type at +14.
  auto at = [](const Layout& l, int instrument, int sample) {
    return l.sampleHeaderAt[instrument][sample];
  };
  // Layout indices count from 0, but messages number instruments and notes from 1: instrumentAt[1]
  // is "instrument 2" and keymap entry 60 is "note 61". Patterns, samples and envelope points are
  // numbered from 0. Volume envelope points start at +106 and take 4 bytes, tick first, so +106 +
  // 8 is the tick of point 2; setting it to 5 puts it before point 1 at tick 10.
  const std::vector<Case> cases = {
      {"empty image", [](Bytes& b, const Layout&) { b.clear(); },
       "offset 0: song header runs past"},
      {"header cut short", [](Bytes& b, const Layout&) { b.resize(100); }, "song header runs past"},
      {"header too long", [](Bytes& b, const Layout&) { writeU32(b.data(), 304); },
       "longer than 303"},
      {"header too short", [](Bytes& b, const Layout&) { writeU32(b.data(), 8); }, "too short"},
      {"song length 0", [](Bytes& b, const Layout&) { b[4] = 0; }, "offset 4: song length is 0"},
      {"restart position", [](Bytes& b, const Layout&) { b[5] = 3; }, "restart position 3"},
      {"no channels", [](Bytes& b, const Layout&) { b[6] = 0; }, "channel count 0"},
      {"33 channels", [](Bytes& b, const Layout&) { b[6] = 33; }, "channel count 33"},
      {"played order entry", [](Bytes& b, const Layout&) { b[11 + 2] = 2; },
       "offset 13: order entry 2 names pattern 2"},
      {"pattern cells cut", [](Bytes& b, const Layout& l) { b.resize(l.patternAt[1] + 9); },
       "pattern 1: cell of row 0, channel 0 runs past"},
      {"pattern header cut", [](Bytes& b, const Layout& l) { b.resize(l.patternAt[1] + 3); },
       "pattern header runs past"},
      {"packed size",
       [](Bytes& b, const Layout& l) { writeU16(b.data() + l.patternAt[1] + 5, 99); },
       "packed size 99"},
      {"more than 16 samples",
       [](Bytes& b, const Layout& l) { writeU16(b.data() + l.instrumentAt[1] + 4, 17); },
       "instrument 2 has 17 samples"},
      {"short header with samples",
       [](Bytes& b, const Layout& l) { writeU32(b.data() + l.instrumentAt[1], 217); },
       "header size 217 is below 218"},
      {"keymap names a missing slot",
       [](Bytes& b, const Layout& l) { b[l.instrumentAt[1] + 10 + 60] = 2; },
       "note 61 maps to sample 2"},
      {"13 envelope points", [](Bytes& b, const Layout& l) { b[l.instrumentAt[1] + 202] = 13; },
       "volume envelope has 13 points"},
      {"envelope going back in time",
       [](Bytes& b, const Layout& l) { writeU16(b.data() + l.instrumentAt[1] + 106 + 8, 5); },
       "volume envelope point 2 goes back in time"},
      {"envelope value above 64",
       [](Bytes& b, const Layout& l) { writeU16(b.data() + l.instrumentAt[1] + 106 + 2, 65); },
       "value 65"},
      {"loop start past the points",
       [](Bytes& b, const Layout& l) { b[l.instrumentAt[1] + 205] = 3; },
       "volume envelope loop start 3 is not below 3 points"},
      {"panning loop start past the points",
       [](Bytes& b, const Layout& l) {
         // The fixture leaves the panning envelope unset, so the case first gives it two points
         // and switches it and its loop on; while it is off, the loop start may hold any value.
         b[l.instrumentAt[1] + 203] = 2;
         b[l.instrumentAt[1] + 211] = kEnvelopeOn | kEnvelopeLoop;
         b[l.instrumentAt[1] + 208] = 200;
       },
       "panning envelope loop start 200"},
      {"auto-vibrato type", [](Bytes& b, const Layout& l) { b[l.instrumentAt[1] + 212] = 4; },
       "auto-vibrato type 4"},
      {"sample volume", [=](Bytes& b, const Layout& l) { b[at(l, 1, 1) + 12] = 65; },
       "sample 1: volume 65"},
      {"sample without data but with a loop",
       [=](Bytes& b, const Layout& l) { b[at(l, 1, 0) + 14] = 1; }, "without data has a loop"},
      {"stored size disagrees",
       [=](Bytes& b, const Layout& l) {
         // Adding one to the size already stored makes it disagree with the data whatever length
         // the encoder produced.
         writeU32(b.data() + at(l, 1, 1), readU32(b.data() + at(l, 1, 1)) + 1);
       },
       "is not 11 +"},
      {"codec index 6", [](Bytes& b, const Layout& l) { b[l.dataHeaderAt[1][1] + 8] = 6; },
       "codec index 6 is above 5"},
      {"loop end past the frames",
       [=](Bytes& b, const Layout& l) { writeU32(b.data() + at(l, 1, 1) + 8, 301); },
       "loop 100..301 does not fit its 300 frames"},
      {"loop start after its end",
       [=](Bytes& b, const Layout& l) { writeU32(b.data() + at(l, 1, 1) + 4, 301); },
       "loop 301..300"},
      {"decoded size beyond the codec",
       [](Bytes& b, const Layout& l) { writeU32(b.data() + l.dataHeaderAt[1][1], 0xFFFFFFF0); },
       "more than"},
      {"sample data cut", [](Bytes& b, const Layout& l) { b.resize(l.dataHeaderAt[1][1] + 20); },
       "sample data runs past"},
      {"sample headers cut", [=](Bytes& b, const Layout& l) { b.resize(at(l, 1, 1) + 3); },
       "sample headers run"},
      {"bytes after the last instrument", [](Bytes& b, const Layout&) { b.push_back(0); },
       "1 bytes follow the last instrument"},
  };
  for (const Case& c : cases) {
    Layout layout;
    std::vector<uint8_t> image = buildSongImage(fullSong(), &layout);
    c.patch(image, layout);
    const ImageCheck check = validateSongImage(image.data(), image.size());
    EXPECT_FALSE(check.ok) << c.what;
    // Matching part of the message shows that the intended rule fired; a verdict alone would also
    // pass if the edit had tripped some other check first.
    EXPECT_NE(check.message.find(c.expected), std::string::npos)
        << c.what << ": got \"" << check.message << "\"";
  }
}

TEST(ImageCheck, EveryImageItAcceptsLoadsWithinItsBytes) {
  // Mutated images: whatever the checker lets through must load and release cleanly (the
  // sanitizer build turns any stray read or write into a failure).
  Layout layout;
  const std::vector<uint8_t> original = buildSongImage(fullSong(), &layout);
  // The fixed seed makes every run produce the same 3000 images, so a failure can be repeated.
  uint32_t state = 2026;
  auto next = [&state] { return state = state * 1664525u + 1013904223u; };
  int accepted = 0, rejected = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> image = original;
    const int edits = 1 + static_cast<int>(next() % 4);
    for (int e = 0; e < edits; ++e) {
      // The size is taken anew for each edit because an earlier one may have shortened the image.
      const uint32_t at = next() % image.size();
      switch (next() % 4) {
        case 0: image[at] = static_cast<uint8_t>(next() >> 24); break;
        case 1: image[at] ^= static_cast<uint8_t>(1u << (next() % 8)); break;
        case 2: image[at] = static_cast<uint8_t>(image[at] + 1); break;
        // Since at is below the size, this only cuts the tail and keeps at least one byte, so the
        // modulo above never divides by zero.
        default: image.resize(at + 1); break;
      }
    }
    // A copy of exactly the image's size, so that a read past the end is caught.
    std::vector<uint8_t> exact(image);
    // The loader receives no size, so it has only the image's own fields to tell it how far to
    // read. That is why an image must pass the checker before it is loaded.
    if (validateSongImage(exact.data(), exact.size()).ok) {
      ++accepted;
      releaseSong(loadSong(exact.data()));
    } else {
      ++rejected;
    }
  }
  // Both counts must be substantial, or the test would prove little: a checker that refused
  // everything would never reach the loader, and one that let everything through would leave
  // rejection untried.
  EXPECT_GT(accepted, 100);
  EXPECT_GT(rejected, 100);
}

}  // namespace
}  // namespace capsule

namespace capsule {
namespace {

// The host's form of the check: the same verdict, the reason as text within the buffer given.
TEST(ImageCheck, PublicFormGivesTheReasonWithinItsBuffer) {
  fixture::SongSpec spec;
  spec.patterns = {fixture::pattern({fixture::row({{49, 0, 0, 0, 0}})})};
  std::vector<uint8_t> image = fixture::buildSongImage(spec);
  char reason[200] = "untouched";
  // On success the caller's buffer is left as it was, which the marker text shows.
  EXPECT_TRUE(validateSongImage(image.data(), image.size(), reason, sizeof reason));
  EXPECT_STREQ(reason, "untouched");
  image.push_back(0);  // a byte after the last instrument
  // The two-argument overload returns the full message, which serves as the reference for the text
  // copied out below.
  const std::string expected = validateSongImage(image.data(), image.size()).message;
  ASSERT_FALSE(expected.empty());
  EXPECT_FALSE(validateSongImage(image.data(), image.size(), reason, sizeof reason));
  EXPECT_EQ(std::string(reason), expected);
  // Eight bytes hold seven characters and the terminating zero, so a longer reason is cut but
  // still ends properly.
  char small[8];
  EXPECT_FALSE(validateSongImage(image.data(), image.size(), small, sizeof small));
  EXPECT_EQ(std::string(small), expected.substr(0, 7));
  // A caller that wants only the verdict may pass no buffer, with size 0.
  EXPECT_FALSE(validateSongImage(image.data(), image.size(), nullptr, 0));
}

}  // namespace
}  // namespace capsule

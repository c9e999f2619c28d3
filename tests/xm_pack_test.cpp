/*
 * Packs XM modules, either built in memory or taken from an installed set, into song images, loads
 * the images and checks the loaded songs against what the module says. For installed songs the
 * expected values come from parseReference; for built ones they follow from the edits each test
 * makes to smallModule. Built cases mostly go through pack, which writes a spec as XM bytes, reads
 * them back and packs them, and Loaded then holds the song for one scope. Reading errors arrive as
 * Failure with an offset and packing errors as PackError. The last tests load a module straight
 * from memory and require the same song, sample PCM aside, and the same error words as packing
 * gives.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "capsule/capsule.h"
#include "capsule/capsule_c.h"
#include "player/player.h"
#include "song/image_check.h"
#include "song/module_loading.h"
#include "song/song_image.h"
#include "song/song_loader.h"
#include "tests/corpus_songs.h"
#include "songs/builder/song_builder.h"
#include "tools/library/song_packer.h"
#include "songs/builder/xm_writer.h"

namespace capsule {
namespace {

using namespace fixture;
using tools::PackError;
using tools::PackOptions;
using tools::Failure;

// Tests that need this directory skip when it is absent, except the module comparison near the
// end, which then runs on the small built module alone.
const char kCorpus[] = "/usr/share/games/heroes/mod";

// A file that can't be opened gives an empty vector, not an error, so callers check that the path
// exists first.
std::vector<uint8_t> slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A second reading of XM files, written apart from the packer's reader, to check it against.
struct Ref {
  // Keeps a reference, not a copy: the byte vector must outlive the Ref.
  explicit Ref(const std::vector<uint8_t>& f) : b(f) {}
  const std::vector<uint8_t>& b;
  // Reads a little-endian value of up to four bytes by starting at the highest byte: bytes 34 12
  // at p with width 2 give 0x12, then 0x1234. The vector's at() throws when p + i is past the end,
  // so a bad offset stops the test instead of reading stray memory.
  uint32_t at(size_t p, int width) const {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | b.at(p + i);
    return v;
  }
};

// length, loopStart and loopLength stay in bytes, as the file stores them, while pcm holds one
// 16-bit value per frame. For a 16-bit sample the byte figures are therefore twice the frame
// figures.
struct RefSample {
  uint32_t length, loopStart, loopLength;
  uint8_t volume, type, panning;
  int8_t finetune, relativeNote;
  std::vector<int16_t> pcm;
};

struct RefInstrument {
  // The 208 bytes from offset 33 of the instrument header: keymap at 0, volume envelope at 96,
  // panning envelope at 144, point counts and flags from 192, fadeout at 206. Empty when the
  // instrument has no samples.
  std::vector<uint8_t> block;
  std::vector<RefSample> samples;
};

// Holds the file's values unmended: restart positions, notes and volumes out of range are kept,
// and the test applies the expected corrections itself. rows[i] belongs to patterns[i].
struct RefModule {
  uint32_t songLength, restart, channels, speed, bpm;
  std::vector<uint8_t> orders;
  std::vector<std::vector<PatternCell>> patterns;  // cells, rows x channels
  std::vector<uint32_t> rows;
  std::vector<RefInstrument> instruments;
};

// Walks the file with one position, p, through the patterns and then the instruments, each with
// its sample headers and data. It expects a well-formed file, since direct file[...] reads have no
// bounds check.
RefModule parseReference(const std::vector<uint8_t>& file) {
  Ref r(file);
  RefModule m;
  // The header size counts from offset 60, where the size field itself stands. A size of 276 puts
  // the first pattern at 336, just past the 256 order entries that begin at 80.
  const uint32_t headerSize = r.at(60, 4);
  m.songLength = r.at(64, 2);
  m.restart = r.at(66, 2);
  m.channels = r.at(68, 2);
  const uint32_t patterns = r.at(70, 2), instruments = r.at(72, 2);
  m.speed = r.at(76, 2);
  m.bpm = r.at(78, 2);
  // Takes all 256 entries whatever the song length, because the test compares the whole table.
  m.orders.assign(file.begin() + 80, file.begin() + 80 + 256);
  size_t p = 60 + headerSize;
  for (uint32_t i = 0; i < patterns; ++i) {
    const uint32_t length = r.at(p, 4), rows = r.at(p + 5, 2), packed = r.at(p + 7, 2);
    std::vector<PatternCell> cells(rows * m.channels);
    size_t q = p + length;
    // A packed size of 0 means that the pattern stores no data: its cells stay zero and nothing is
    // read at q, which already points at the next header.
    for (uint32_t k = 0; packed != 0 && k < cells.size(); ++k) {
      uint8_t v[5] = {};
      const uint8_t first = file[q];
      // With the high bit set, the low five bits tell which fields follow: 0x83 is followed by a
      // note and an instrument only, and the other three stay 0.
      if (first & 0x80) {
        ++q;
        for (int bit = 0; bit < 5; ++bit)
          if (first & (1 << bit)) v[bit] = file[q++];
      } else {
        // Without the high bit the byte just looked at is the note itself, so q has not moved and
        // all five fields are read from it on.
        for (int f = 0; f < 5; ++f) v[f] = file[q++];
      }
      cells[k] = {v[0], v[1], v[2], v[3], v[4]};
    }
    m.patterns.push_back(cells);
    m.rows.push_back(rows);
    // Advances by the sizes the header states, not by where decoding stopped, so the next pattern
    // is found even if q ended elsewhere.
    p += length + packed;
  }
  for (uint32_t i = 0; i < instruments; ++i) {
    RefInstrument in;
    const uint32_t size = r.at(p, 4), count = r.at(p + 27, 2);
    // Such an instrument has no sample header size or keymap to rely on, so it is stored empty and
    // skipped by its own size before those offsets are read.
    if (count == 0) {
      m.instruments.push_back(in);
      p += size;
      continue;
    }
    const uint32_t sampleHeader = r.at(p + 29, 4);
    in.block.assign(file.begin() + p + 33, file.begin() + p + 33 + 208);
    p += size;
    // All of an instrument's sample headers come before the data of its first sample, hence one
    // loop for headers and a second for PCM. After this loop p stands on the first sample's data.
    for (uint32_t j = 0; j < count; ++j, p += sampleHeader) {
      RefSample s;
      s.length = r.at(p, 4);
      s.loopStart = r.at(p + 4, 4);
      s.loopLength = r.at(p + 8, 4);
      s.volume = file[p + 12];
      s.finetune = static_cast<int8_t>(file[p + 13]);
      s.type = file[p + 14];
      s.panning = file[p + 15];
      s.relativeNote = static_cast<int8_t>(file[p + 16]);
      in.samples.push_back(s);
    }
    for (RefSample& s : in.samples) {
      // Samples are stored as differences from the previous value. In 16 bits, 0x0064 then 0xFFE2
      // gives 100, then 65606 cut to 16 bits, which is 70. The k + 1 bound ignores an odd last
      // byte.
      if (s.type & 0x10) {
        int16_t v = 0;
        for (uint32_t k = 0; k + 1 < s.length; k += 2)
          s.pcm.push_back(v = static_cast<int16_t>(v + r.at(p + k, 2)));
      } else {
        // The running sum has to wrap in 8 bits before it is scaled: differences 127 and 2 give
        // 127 and then -127, stored as 32512 and -32512. Summing in 16 bits would give 129
        // instead.
        int8_t v = 0;
        for (uint32_t k = 0; k < s.length; ++k)
          s.pcm.push_back(static_cast<int16_t>((v = static_cast<int8_t>(v + file[p + k])) * 256));
      }
      p += s.length;
    }
    m.instruments.push_back(in);
  }
  return m;
}

// Signal-to-noise ratio in dB of b against the original a; b must hold at least a.size() frames. A
// signal energy 1000 times the error's gives 30. Two cases avoid a division by zero or the
// logarithm of zero: an exact match, or an empty a, counts as 200, and a silent original with any
// error as 0.
double snr(const std::vector<int16_t>& a, const int16_t* b) {
  double s = 0, n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double v = a[i], d = v - b[i];
    s += v * v;
    n += d * d;
  }
  return n == 0 ? 200 : s == 0 ? 0 : 10 * std::log10(s / n);
}

TEST(XmCorpus, EverySongPacksValidatesAndLoadsAsTheModuleSays) {
  if (!std::filesystem::exists(kCorpus)) GTEST_SKIP() << "heroes-sound-tracks is not installed";
  int songs = 0;
  for (const std::string& name : corpus::names()) {
    SCOPED_TRACE(name);
    ++songs;
    const std::vector<uint8_t> file = corpus::module(name);
    const RefModule ref = parseReference(file);
    // As capsule-pack packs it at its defaults (once for all the suites).
    const std::vector<uint8_t> image = corpus::packedImage(name);
    // Validation comes before loading, so a malformed image ends the test here and is not handed
    // to loadSong.
    ASSERT_TRUE(validateSongImage(image.data(), image.size()).ok);
    Song* song = loadSong(image.data());

    EXPECT_EQ(song->songLength, ref.songLength);
    // A restart position at or past the song length is expected to become 0, the start of the
    // song.
    EXPECT_EQ(song->restartPosition, ref.restart < ref.songLength ? ref.restart : 0);
    EXPECT_EQ(song->channelCount, ref.channels);
    EXPECT_EQ(song->initialSpeed, ref.speed);
    EXPECT_EQ(song->initialTempo, ref.bpm);
    EXPECT_EQ(0, std::memcmp(song->orderTable, ref.orders.data(), 256));
    ASSERT_EQ(song->patternCount, ref.patterns.size());
    for (size_t i = 0; i < ref.patterns.size(); ++i) {
      ASSERT_EQ(song->patterns[i].rowCount, ref.rows[i]);
      for (size_t k = 0; k < ref.patterns[i].size(); ++k) {
        PatternCell want = ref.patterns[i][k];
        // 97 is key-off, the highest note value kept. Higher notes, and instrument numbers above
        // 128, are expected to load as 0, meaning none.
        if (want.note > 97) want.note = 0;
        if (want.instrument > 128) want.instrument = 0;
        const PatternCell& got = song->patterns[i].cells[k];
        ASSERT_TRUE(got.note == want.note && got.instrument == want.instrument &&
                    got.volumeCommand == want.volumeCommand && got.effect == want.effect &&
                    got.effectParam == want.effectParam)
            << "pattern " << i << " cell " << k;
      }
    }
    ASSERT_EQ(song->instrumentCount, ref.instruments.size());
    for (size_t i = 0; i < ref.instruments.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "instrument " << i + 1);
      const RefInstrument& want = ref.instruments[i];
      const Instrument& got = song->instruments[i];
      ASSERT_EQ(got.sampleCount, want.samples.size());
      // The reference block is empty here, so the keymap and envelope reads below would run
      // outside it.
      if (want.samples.empty()) continue;
      for (int n = 0; n < 96; ++n) {
        // Slots run from 0 to 15, so 16 marks a key without a sample. With two samples, a keymap
        // byte of 1 stays 1 and a byte of 2 becomes 16.
        const uint8_t slot = want.block[n] < want.samples.size() ? want.block[n] : 16;
        EXPECT_EQ(got.keymap[n], slot);
      }
      const uint8_t* counts = want.block.data() + 192;
      EXPECT_EQ(got.volumePointCount, counts[0]);
      EXPECT_EQ(got.panningPointCount, counts[1]);
      EXPECT_EQ(got.volumeSustainPoint, counts[2]);
      EXPECT_EQ(got.volumeLoopEnd, counts[4]);
      // An envelope of fewer than two points is expected to lose its flags, while its point count
      // is still kept as stored.
      EXPECT_EQ(got.volumeEnvelopeFlags, counts[0] < 2 ? 0 : counts[8]);
      EXPECT_EQ(got.panningEnvelopeFlags, counts[1] < 2 ? 0 : counts[9]);
      EXPECT_EQ(got.autoVibratoRate, counts[13]);
      // The fadeout is loaded doubled, within 16 bits: a stored 1024 becomes 2048, and the cast
      // makes the expectation wrap as a 16-bit field would.
      EXPECT_EQ(got.fadeout, static_cast<uint16_t>((want.block[206] | want.block[207] << 8) * 2));
      for (int k = 0; k < 12; ++k) {
        // Each point is four bytes, a 16-bit tick and then a 16-bit value. Point 1 thus has its
        // volume tick at 100, and its panning value at 144 + 4 + 2 = 150.
        EXPECT_EQ(got.volumeEnvelope[k].tick, want.block[96 + 4 * k] | want.block[97 + 4 * k] << 8);
        EXPECT_EQ(got.panningEnvelope[k].value,
                  want.block[146 + 4 * k] | want.block[147 + 4 * k] << 8);
      }
      for (size_t j = 0; j < want.samples.size(); ++j) {
        const RefSample& w = want.samples[j];
        const Sample& s = *got.samples[j];
        const uint32_t width = (w.type & 0x10) ? 2 : 1;
        EXPECT_EQ(s.volume, std::min<uint8_t>(w.volume, 64));
        EXPECT_EQ(s.finetune, w.finetune);
        EXPECT_EQ(s.panning, w.panning);
        EXPECT_EQ(s.relativeNote, w.relativeNote);
        ASSERT_EQ(s.length, w.pcm.size());
        // The low two bits of the type give the loop kind. A loop of zero length counts as no
        // loop, whatever those bits say.
        const bool looped = (w.type & 3) != 0 && w.loopLength != 0;
        if (looped) {
          // Turns bytes into frames: a 16-bit sample with its loop start at byte 2000 loops from
          // frame 1000.
          EXPECT_EQ(s.loopStart, w.loopStart / width);
          EXPECT_EQ(s.loopLength, w.loopLength / width);
          EXPECT_EQ(s.loopMode, (w.type & 1) ? kLoopForward : kLoopPingPong);
        } else {
          EXPECT_EQ(s.loopMode, w.pcm.empty() ? 0 : kLoopNone);
        }
        if (w.pcm.empty()) continue;
        // Every corpus sample reaches the default floor with some codec.
        EXPECT_GE(snr(w.pcm, s.data), tools::kDefaultMinSnrDb) << "sample " << j + 1;
      }
    }
    releaseSong(song);
  }
  // Without this count an empty or shortened name list would let the loop above pass with little
  // or nothing checked.
  EXPECT_EQ(songs, 13);
}

XmSampleSpec xmSample(uint32_t frames, bool eightBit = false) {
  XmSampleSpec s;
  s.pcm = sweepWithNoise(frames, 9000);
  // Clearing the low byte leaves multiples of 256, as 0x1234 becomes 0x1200, so the frames survive
  // storage in 8 bits unchanged. Tests can then compare decoded audio with this same PCM.
  if (eightBit)
    for (int16_t& v : s.pcm) v = static_cast<int16_t>(v & ~0xFF);
  s.eightBit = eightBit;
  return s;
}

// The valid starting point that the tests below alter. They rely on its figures: two channels,
// patterns of 3 and 4 rows, a looped 16-bit sample of 3000 frames and an unlooped 8-bit one of
// 2000. Changing any of them means revisiting the expected values and messages.
XmSpec smallModule() {
  XmSpec x;
  x.channels = 2;
  x.orders = {0, 1};
  XmPatternSpec p0, p1;
  // Cells lie row after row, two to a row, so note 50 in row 2, channel 0 is cells[4], and row 1
  // starts at cells[2].
  p0.rows = {row({{49, 1, 0x40, 0x0C, 0x20}, {97, 0, 0, 0, 0}}), row({}), row({{50, 2, 0, 0, 0}})};
  p1.rows.resize(4);
  x.patterns = {p0, p1};
  XmInstrumentSpec a;
  a.samples = {xmSample(3000)};
  a.samples[0].loopType = 1;
  a.samples[0].loopStart = 1000;
  // The loop ends at 1000 + 2000 = 3000, exactly the sample's end, so one frame more is already
  // out of range.
  a.samples[0].loopLength = 2000;
  XmInstrumentSpec b;
  b.samples = {xmSample(2000, true)};
  x.instruments = {a, b};
  return x;
}

// Goes through real XM bytes, so reader and packer are both exercised, and an exception from
// either reaches the caller.
tools::PackResult pack(const XmSpec& spec, PackOptions options = {}) {
  const std::vector<uint8_t> bytes = buildXm(spec);
  return tools::packXm(tools::readXm(bytes.data(), bytes.size()), options);
}

// Ties the song to a scope, so it is released even when an ASSERT returns early. Don't copy one:
// both copies would release the same song.
struct Loaded {
  explicit Loaded(const std::vector<uint8_t>& image) : song(loadSong(image.data())) {}
  ~Loaded() { releaseSong(song); }
  Song* song;
};

// Each case makes one odd but acceptable change, which must pack without an exception and load
// with the mended value.
TEST(XmPacker, MendsWhatIsHarmless) {
  struct Case {
    const char* what;
    std::function<void(XmSpec&)> change;
    std::function<void(const Song&)> check;
  };
  // Expected values follow from the small module. A header size of 21 leaves room for 20 bytes of
  // fields and one order entry, so entry 1 reads as 0. A keymap naming sample 3 in an instrument
  // with one sample becomes 16.
  const std::vector<Case> cases = {
      {"trailing garbage",
       [](XmSpec& x) {
         x.trailing = {1, 2, 3, 4, 5};
       },
       [](const Song& s) { EXPECT_EQ(s.instrumentCount, 2); }},
      {"an odd module header size", [](XmSpec& x) { x.headerSize = 300; },
       [](const Song& s) { EXPECT_EQ(s.patterns[0].rowCount, 3u); }},
      {"a module header with one order entry", [](XmSpec& x) { x.headerSize = 21; },
       [](const Song& s) { EXPECT_EQ(s.orderTable[1], 0); }},
      {"unusual instrument header sizes",
       [](XmSpec& x) {
         // 243 still covers the 241 bytes that reach through the fadeout field. The check looks at
         // the second instrument's sample because finding it depends on stepping correctly over
         // all three altered headers.
         x.instruments[0].headerSize = 300;
         x.instruments[1].headerSize = 243;
         x.instruments[1].sampleHeaderSize = 44;
       },
       [](const Song& s) { EXPECT_EQ(s.instruments[1].samples[0]->length, 2000u); }},
      {"pattern data shorter than its rows", [](XmSpec& x) { x.patterns[0].dropBytes = 3; },
       [](const Song& s) { EXPECT_EQ(s.patterns[0].cells[4].note, 0); }},
      {"notes above key-off",
       [](XmSpec& x) {
         // 98 is the first value above key-off; this row's first cell is cells[2], which the check
         // reads.
         x.patterns[0].rows[1] = row({{98, 1, 0, 0, 0}, {120, 0, 0, 0, 0}});
       },
       [](const Song& s) { EXPECT_EQ(s.patterns[0].cells[2].note, 0); }},
      {"a sustain point and loop end past the points, kept: they are never reached",
       [](XmSpec& x) {
         Instrument& f = x.instruments[0].fields;
         f.volumePointCount = 2;
         f.volumeEnvelopeFlags = kEnvelopeOn | kEnvelopeSustain | kEnvelopeLoop;
         // The second point needs a later tick than the first, or the envelope would be refused as
         // out of order before the sustain point and loop end mattered.
         f.volumeEnvelope[1] = {5, 0};
         f.volumeSustainPoint = 7;
         f.volumeLoopEnd = 12;
       },
       [](const Song& s) {
         EXPECT_EQ(s.instruments[0].volumeSustainPoint, 7);
         EXPECT_EQ(s.instruments[0].volumeLoopEnd, 12);
       }},
      {"a pattern of no rows", [](XmSpec& x) { x.patterns[1].rows.clear(); },
       [](const Song& s) { EXPECT_EQ(s.patterns[1].rowCount, 1u); }},
      {"a stereo sample is mixed down",
       [](XmSpec& x) {
         // Replaces the whole spec, dropping the 8-bit setting. The 200 values are two channels of
         // 100 frames, one after the other, so the mix is (1000 + 3000) / 2 = 2000 over 100
         // frames. The tolerance of 40 allows for the lossy codec.
         XmSampleSpec& s = x.instruments[1].samples[0];
         s = XmSampleSpec{};
         s.stereo = true;
         s.pcm = std::vector<int16_t>(200, 1000);
         std::fill(s.pcm.begin() + 100, s.pcm.end(), 3000);
       },
       [](const Song& s) {
         EXPECT_EQ(s.instruments[1].samples[0]->length, 100u);
         EXPECT_NEAR(s.instruments[1].samples[0]->data[50], 2000, 40);
       }},
      {"order entries naming missing patterns",
       [](XmSpec& x) {
         // Pattern 9 doesn't exist among the two given. The packer adds one empty pattern of 64
         // rows, which gets index 2, and points the order entry at it, so the count becomes 3.
         x.orders = {0, 9, 1};
       },
       [](const Song& s) {
         EXPECT_EQ(s.patternCount, 3);
         EXPECT_EQ(s.orderTable[1], 2);
         EXPECT_EQ(s.patterns[2].rowCount, 64u);
       }},
      {"a restart position past the end", [](XmSpec& x) { x.restart = 7; },
       [](const Song& s) { EXPECT_EQ(s.restartPosition, 0); }},
      {"a keymap naming a missing sample", [](XmSpec& x) { x.instruments[0].fields.keymap[5] = 3; },
       [](const Song& s) { EXPECT_EQ(s.instruments[0].keymap[5], 16); }},
      {"a volume above 64", [](XmSpec& x) { x.instruments[0].samples[0].volume = 80; },
       [](const Song& s) { EXPECT_EQ(s.instruments[0].samples[0]->volume, 64); }},
      {"a loop of no frames", [](XmSpec& x) { x.instruments[0].samples[0].loopLength = 0; },
       [](const Song& s) { EXPECT_EQ(s.instruments[0].samples[0]->loopMode, kLoopNone); }},
      {"an unknown auto-vibrato waveform",
       [](XmSpec& x) {
         // The depth is set so that the check means something: an unknown waveform is expected to
         // silence the vibrato by bringing 9 down to 0.
         x.instruments[0].fields.autoVibratoType = 7;
         x.instruments[0].fields.autoVibratoDepth = 9;
       },
       [](const Song& s) { EXPECT_EQ(s.instruments[0].autoVibratoDepth, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh module for each case keeps the changes from adding up.
    XmSpec x = smallModule();
    c.change(x);
    const tools::PackResult r = pack(x);
    Loaded loaded(r.image);
    c.check(*loaded.song);
  }
}

// Each case breaks one rule of the valid module, and the message must contain the expected words,
// which carry the offending figure where there is one.
TEST(XmPacker, RefusesWhatTheFormatCannotHold) {
  struct Case {
    std::function<void(XmSpec&)> change;
    const char* expected;
  };
  // Many values sit one past a limit: 256 patterns against 255, 17 samples against 16, 13 envelope
  // points against 12, or a loop of 1000 + 2001 = 3001 against 3000 frames.
  const std::vector<Case> cases = {
      {[](XmSpec& x) { x.channels = 33; }, "33 channels"},
      {[](XmSpec& x) { x.patterns.resize(256); }, "256 patterns, more than 255"},
      {[](XmSpec& x) { x.instruments.resize(256); }, "256 instruments, more than 255"},
      {[](XmSpec& x) { x.instruments[0].samples.resize(17, xmSample(10)); },
       "17 samples, more than 16"},
      {[](XmSpec& x) { x.instruments[0].samples[0].loopLength = 2001; },
       "loop end 3001 is beyond its 3000 frames"},
      {[](XmSpec& x) { x.orders.clear(); }, "the order table is empty"},
      {[](XmSpec& x) { x.orders.assign(256, 0); }, "256 order entries"},
      {[](XmSpec& x) { x.patterns[0].storedRows = 300; }, "300 rows"},
      {[](XmSpec& x) { x.version = 0x0103; }, "version 1.03"},
      {[](XmSpec& x) { x.bpm = 0; }, "BPM is 0"},
      {[](XmSpec& x) { x.instruments[0].samples[0].reserved = 0xAD; }, "compressed form"},
      {[](XmSpec& x) { x.instruments[0].fields.volumePointCount = 13; }, "13 points"},
      {[](XmSpec& x) {
         Instrument& f = x.instruments[0].fields;
         f.volumePointCount = 2;
         f.volumeEnvelopeFlags = kEnvelopeOn;
         // Ticks 10 and then 5 run backwards, which is what gets refused.
         f.volumeEnvelope[0] = {10, 64};
         f.volumeEnvelope[1] = {5, 0};
       },
       "out of order"},
      {[](XmSpec& x) {
         Instrument& f = x.instruments[0].fields;
         f.volumePointCount = 2;
         f.volumeEnvelopeFlags = kEnvelopeOn | kEnvelopeLoop;
         // The ticks rise here, so the complaint can only be about the loop start: two points have
         // indexes 0 and 1, and 2 is past them.
         f.volumeEnvelope[1] = {5, 0};
         f.volumeLoopStart = 2;
       },
       "loop start is past its 2 points"},
  };
  for (const Case& c : cases) {
    XmSpec x = smallModule();
    c.change(x);
    // Stays empty if the module is accepted, so the search below fails and the case is reported.
    std::string message;
    try {
      pack(x);
    } catch (const Failure& e) {
      message = e.reason;
    } catch (const PackError& e) {
      message = e.message;
    }
    EXPECT_NE(message.find(c.expected), std::string::npos) << c.expected << " / got: " << message;
  }
}

// The table travels in the image: a linear module's header is as it always was (267 bytes, no
// flags: every image written before reads as linear), an Amiga module's carries the flag.
TEST(XmPacker, TheAmigaFrequencyTableTravelsInTheImage) {
  XmSpec x = smallModule();
  const tools::PackResult linear = pack(x);
  EXPECT_FALSE(linear.amigaFrequencies);
  // The image opens with its header's size as a 32-bit value, which is how the two header forms
  // are told apart.
  EXPECT_EQ(readU32(linear.image.data()), kSongHeaderBytes);
  Loaded fromLinear(linear.image);
  EXPECT_FALSE(fromLinear.song->amigaFrequencies);
  // Clears the flag that marks linear frequencies; everything else in the spec stays the same.
  x.flags = 0;
  const tools::PackResult amiga = pack(x);
  EXPECT_TRUE(amiga.amigaFrequencies);
  EXPECT_EQ(readU32(amiga.image.data()), kSongHeaderWithFlagsBytes);
  EXPECT_EQ(amiga.image[kSongHeaderBytes], kSongFlagAmigaFrequencies);
  EXPECT_TRUE(validateSongImage(amiga.image.data(), amiga.image.size()).ok);
  Loaded fromAmiga(amiga.image);
  EXPECT_TRUE(fromAmiga.song->amigaFrequencies);
  // Everything but the header's flag byte is the linear module's image.
  ASSERT_EQ(amiga.image.size(), linear.image.size() + 1);
  // Skips the first four bytes, the header size, which must differ between the two images.
  EXPECT_TRUE(std::equal(linear.image.begin() + 4, linear.image.begin() + kSongHeaderBytes,
                         amiga.image.begin() + 4));
  // The extra flag byte shifts everything after the header by one place, so the two ranges start
  // at different offsets.
  EXPECT_TRUE(std::equal(linear.image.begin() + kSongHeaderBytes, linear.image.end(),
                         amiga.image.begin() + kSongHeaderWithFlagsBytes));
}

TEST(XmPacker, CodecChoice) {
  PackOptions pinned;
  pinned.codec = kCodecMuLaw;
  // codecFor counts samples from 1 across the module: key 2 is samples[1] in the report, while
  // sample 1 keeps the general codec.
  pinned.codecFor[2] = kCodecGsm610;
  tools::PackResult r = pack(smallModule(), pinned);
  EXPECT_EQ(r.samples[0].codec, kCodecMuLaw);
  EXPECT_EQ(r.samples[1].codec, kCodecGsm610);
  // Auto: with no floor the smallest codec wins; with an unreachable one the best SNR does.
  PackOptions small;
  small.minSnrDb = -100;
  EXPECT_EQ(pack(smallModule(), small).samples[0].codec, kCodecGsm610);
  PackOptions best;
  best.minSnrDb = 150;
  r = pack(smallModule(), best);
  // Both G.711 laws are accepted, since which of them scores higher depends on the signal.
  EXPECT_TRUE(r.samples[0].codec == kCodecALaw || r.samples[0].codec == kCodecMuLaw);
  // A G.711 sample takes one byte a frame plus 11 more, so the 3000-frame sample is reported as
  // 3011 bytes.
  for (const tools::SampleReport& s : r.samples)
    EXPECT_EQ(s.storedBytes, 11 + s.frames) << "G.711 is a byte a frame";
}

TEST(XmPacker, TheReportedSnrIsWhatThePlayerDecodes) {
  // Every codec, and auto with a floor, whichever encoder won: the SNR in the report is the
  // one measured on what the loaded image plays.
  const std::vector<int> choices = {kCodecALaw,     kCodecMuLaw,  kCodecMsAdpcm,
                                    kCodecImaAdpcm, kCodecGsm610, tools::kAutoCodec};
  for (const int choice : choices) {
    SCOPED_TRACE(choice);
    PackOptions o;
    o.codec = choice;
    o.minSnrDb = 30;
    const tools::PackResult r = pack(smallModule(), o);
    Loaded loaded(r.image);
    const Sample& s = *loaded.song->instruments[1].samples[0];
    // Builds the same frames as smallModule's second instrument, so sweepWithNoise must return
    // identical data on every call.
    const XmSampleSpec original = xmSample(2000, true);
    // The report lists samples in one run across instruments, so samples[1] is instrument 2's only
    // sample. The tiny tolerance leaves room for rounding only, not for a differently decoded
    // sample.
    EXPECT_NEAR(snr(original.pcm, s.data), r.samples[1].snrDb, 1e-9);  // instrument 2's sample
    EXPECT_STRNE(r.samples[1].encoder, "-");
  }
}

TEST(XmPacker, AmplificationAndCrossfadeAreStoredAndRestored) {
  PackOptions o;
  o.codec = kCodecMuLaw;
  o.amplification = 16;  // stored at half, played at double
  o.crossfadePercent = 10;
  const tools::PackResult r = pack(smallModule(), o);
  Loaded loaded(r.image);
  // This sample has no loop, so the crossfade doesn't touch it and it can be compared with the
  // plain original. Had the gain not been undone, playing at half level would leave an error of
  // half the signal, about 6 dB, far below the 25 required.
  const Sample& s = *loaded.song->instruments[1].samples[0];
  const XmSampleSpec original = xmSample(2000, true);
  EXPECT_GT(snr(original.pcm, s.data), 25.0);
  EXPECT_GE(r.samples[0].snrDb, 25.0);  // measured against the crossfaded original
}

TEST(XmReader, TruncationsAtAnyOffsetGiveACleanError) {
  const std::vector<uint8_t> whole = buildXm(smallModule());
  int errors = 0;
  // Cuts at every offset below 400, where the module header lies, then every 37 bytes to keep the
  // run short.
  for (size_t cut = 0; cut < whole.size(); cut += (cut < 400 ? 1 : 37)) {
    // A separate copy of the exact length, not a smaller size over the whole buffer, so a read
    // past the cut leaves the allocation and a memory checker can see it.
    std::vector<uint8_t> part(whole.begin(), whole.begin() + cut);
    try {
      tools::packXm(tools::readXm(part.data(), part.size()), PackOptions{});
      ADD_FAILURE() << "a cut at " << cut << " was accepted";
    } catch (const Failure& e) {
      // Only Failure is caught: a PackError or any other exception escapes and fails the test. The
      // offset must not point beyond the bytes given.
      ++errors;
      EXPECT_LE(e.offset, cut);
    }
  }
  // Offsets 0 to 399 alone give 400 errors, so more than 400 proves that the coarser steps ran
  // too.
  EXPECT_GT(errors, 400);
}

TEST(XmReader, CorpusSongsCutShortGiveACleanError) {
  const std::filesystem::path song = std::filesystem::path(kCorpus) / "intro.xm";
  if (!std::filesystem::exists(song)) GTEST_SKIP() << "heroes-sound-tracks is not installed";
  const std::vector<uint8_t> whole = slurp(song);
  // The cuts grow by about half each time, 1, 8, 19, 35, 59, so a large file needs few of them.
  // The reader alone must notice the cut, as nothing is packed here.
  for (size_t cut = 1; cut < whole.size(); cut = cut * 3 / 2 + 7) {
    std::vector<uint8_t> part(whole.begin(), whole.begin() + cut);
    EXPECT_THROW(tools::readXm(part.data(), part.size()), Failure) << "cut at " << cut;
  }
}

}  // namespace
}  // namespace capsule

namespace capsule {
namespace {

// Every field of two songs but the samples' PCM; the first difference, or empty.
std::string differenceBesidesPcm(const Song& a, const Song& b) {
  if (std::memcmp(a.orderTable, b.orderTable, sizeof a.orderTable) != 0) return "order table";
  // The counts are settled before the loops below use a's counts to index b's arrays.
  if (a.songLength != b.songLength || a.restartPosition != b.restartPosition ||
      a.channelCount != b.channelCount || a.patternCount != b.patternCount ||
      a.instrumentCount != b.instrumentCount || a.initialSpeed != b.initialSpeed ||
      a.initialTempo != b.initialTempo || a.sampleRecords != b.sampleRecords)
    return "song header";
  for (uint32_t p = 0; p < a.patternCount; ++p) {
    if (a.patterns[p].rowCount != b.patterns[p].rowCount)
      return "pattern " + std::to_string(p) + " rows";
    const size_t cells = size_t{a.patterns[p].rowCount} * a.channelCount;
    if (std::memcmp(a.patterns[p].cells, b.patterns[p].cells, cells * sizeof(PatternCell)) != 0)
      return "pattern " + std::to_string(p) + " cells";
  }
  for (uint32_t i = 0; i < a.instrumentCount; ++i) {
    const Instrument &x = a.instruments[i], &y = b.instruments[i];
    const auto fieldsFrom = [](const Instrument& in) {
      return reinterpret_cast<const uint8_t*>(&in.keymap);
    };
    // Compares everything from keymap to the end of the struct as raw bytes. A pointer placed
    // after keymap would make equal songs differ, because two loads have different addresses.
    const size_t fieldBytes = sizeof(Instrument) - offsetof(Instrument, keymap);
    if (x.sampleCount != y.sampleCount ||
        std::memcmp(fieldsFrom(x), fieldsFrom(y), fieldBytes) != 0)
      return "instrument " + std::to_string(i + 1);
    // Goes through every slot, not just sampleCount of them, so a stray sample in an unused slot
    // shows up.
    for (int j = 0; j < kMaxSamplesPerInstrument; ++j) {
      const Sample *s = x.samples[j], *t = y.samples[j];
      // A slot must be null in both songs or in neither, and likewise for the shared silentSample,
      // which is recognised by its address.
      if ((s == nullptr) != (t == nullptr) || (s == &silentSample) != (t == &silentSample))
        return "sample slots";
      if (s == nullptr) continue;
      // Of the PCM itself only its presence is compared, since one song may hold decoded audio and
      // the other the original.
      if (s->length != t->length || s->loopStart != t->loopStart ||
          s->loopLength != t->loopLength || s->volume != t->volume || s->finetune != t->finetune ||
          s->loopMode != t->loopMode || s->panning != t->panning ||
          s->relativeNote != t->relativeNote || s->index != t->index ||
          (s->data == nullptr) != (t->data == nullptr))
        return "instrument " + std::to_string(i + 1) + " sample " + std::to_string(j + 1);
    }
  }
  return {};
}

// Whether each sample of the song holds the module's PCM, and the guard frames the loader adds.
bool samplesAreTheModules(const Song& song, const tools::XmModule& module) {
  for (uint32_t i = 0; i < song.instrumentCount; ++i) {
    // Stops at the slot limit too, as a module read from a file may list more samples than an
    // instrument can hold.
    for (size_t j = 0; j < module.instruments[i].samples.size() && j < kMaxSamplesPerInstrument;
         ++j) {
      const std::vector<int16_t>& pcm = module.instruments[i].samples[j].pcm;
      const Sample& s = *song.instruments[i].samples[j];
      if (pcm.empty()) continue;
      if (s.length != pcm.size() || !std::equal(pcm.begin(), pcm.end(), s.data)) return false;
      if (s.data[-1] != 0) return false;  // the zero frame before the data
    }
  }
  return true;
}

// A module in memory is the song its packed image loads as, but for the samples' PCM, which
// is the module's own: 8-bit samples scaled by 256, nothing encoded.
TEST(XmModule, DiffersFromItsPackedImageOnlyInSamplePcm) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> modules = {
      {"small", buildXm(smallModule())}};
  if (std::filesystem::exists(kCorpus))
    for (const auto& entry : std::filesystem::directory_iterator(kCorpus))
      if (entry.path().extension() == ".xm")
        modules.push_back({entry.path().filename().string(), slurp(entry.path())});
  for (const auto& [name, bytes] : modules) {
    SCOPED_TRACE(name);
    // Read separately so that the PCM has a source to be checked against that passed through no
    // codec and no song loading.
    const tools::XmModule module = tools::readXm(bytes.data(), bytes.size());
    PackOptions fast;
    fast.codec = kCodecALaw;  // any codec: only the PCM may differ
    const tools::PackResult packed = tools::packXm(module, fast);
    Loaded fromImage(packed.image);
    Failure failure;
    Song* fromModule = loadModuleFrom(bytes.data(), bytes.size(), failure);
    ASSERT_NE(fromModule, nullptr);
    EXPECT_EQ(differenceBesidesPcm(*fromModule, *fromImage.song), "");
    EXPECT_TRUE(samplesAreTheModules(*fromModule, module));
    releaseSong(fromModule);
  }
}

// Loading from memory tells a module from an image by content, and refuses a bad one in
// capsule-pack's words: the reader's (with the offset) and the packer's.
TEST(XmModule, RefusesWhatThePackerRefusesInItsWords) {
  XmSpec tooWide = smallModule();
  tooWide.channels = 33;
  XmSpec noTempo = smallModule();
  noTempo.bpm = 0;
  const std::string text = "a text file, long enough to be anything at all";
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string says;
  };
  // An empty says is filled in below by packing the same bytes, so these expectations follow the
  // packer's wording. The text case has its words fixed here, as they concern recognising the
  // format at all.
  std::vector<Case> cases = {{"33 channels", buildXm(tooWide), ""},
                             {"BPM 0", buildXm(noTempo), ""},
                             {"cut short", buildXm(smallModule()), ""},
                             {"text", std::vector<uint8_t>(text.begin(), text.end()),
                              "neither a module (XM, MOD, S3M, IT) nor a song image"}};
  // Index 2 is the "cut short" case, so the order of the list matters. Losing 7 bytes at the end
  // cuts into the last sample's data.
  cases[2].bytes.resize(cases[2].bytes.size() - 7);
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.says.empty()) {
      try {
        tools::packXm(tools::readXm(c.bytes.data(), c.bytes.size()), PackOptions{});
        ADD_FAILURE() << "packed";
      } catch (const PackError& e) {
        c.says = e.message;
      } catch (const Failure& e) {
        // said() rather than reason, because the loader is expected to include the offset as well.
        c.says = e.said();
      }
    }
    // The starting text shows up in the comparison if the call fails without writing a reason.
    char reason[200] = "untouched";
    capsule_module* module = nullptr;
    EXPECT_EQ(capsule_module_load(c.bytes.data(), c.bytes.size(), &module, reason, sizeof reason),
              CAPSULE_ERROR_DATA);
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(reason, c.says);
  }
  // A short reason buffer gets a cut, terminated reason.
  char shortReason[8];
  capsule_module* module = nullptr;
  EXPECT_EQ(capsule_module_load(cases[0].bytes.data(), cases[0].bytes.size(), &module, shortReason,
                                sizeof shortReason),
            CAPSULE_ERROR_DATA);
  // Eight bytes hold seven characters and the terminator. cases[0].says was filled in by the loop
  // above, so this check has to come after it.
  EXPECT_EQ(std::string(shortReason), cases[0].says.substr(0, 7));
}

}  // namespace
}  // namespace capsule

/*
 * Builds song images in memory from small specs, loads them and compares the resulting Song field
 * by field with what went in. Most tests go through LoadedSong, which ties an image to the Song
 * loaded from it; two call loadSong and releaseSong themselves, to look at the image's layout or
 * to release a song whose image is gone. Samples with known contents are A-law, because their
 * decoded values can be stated exactly. Many checks look at the item after the one under test,
 * since a loader that misjudges a size goes wrong there first. The last test packs and unpacks
 * single cells without a song.
 */
#include <gtest/gtest.h>

#include <vector>

#include "capsule/capsule.h"
#include "player/player.h"
#include "replayer/sequencer_clock.h"
#include "song/cell_packing.h"
#include "song/song_loader.h"
#include "songs/builder/song_builder.h"

namespace capsule {
namespace {

using namespace fixture;

// Owns an image and the Song loaded from it for one test. The destructor body runs before the
// members are destroyed, so the song is released while its image still exists. Don't copy one:
// both copies would release the same pointer.
struct LoadedSong {
  explicit LoadedSong(const SongSpec& spec)
      : image(buildSongImage(spec)), song(loadSong(image.data())) {}
  ~LoadedSong() { releaseSong(song); }
  // Must stay declared before song: members are initialised in declaration order, and song is
  // loaded from image.data().
  std::vector<uint8_t> image;
  Song* song;
};

bool sameCell(const PatternCell& a, const PatternCell& b) {
  return a.note == b.note && a.instrument == b.instrument && a.volumeCommand == b.volumeCommand &&
         a.effect == b.effect && a.effectParam == b.effectParam;
}

// A-law bytes with their exact linear values, so sample contents can be checked exactly.
SampleSpec alawSample(const std::vector<uint8_t>& codes) {
  SampleSpec s;
  s.codec = kCodecALaw;
  s.compressed = codes;
  // Each A-law code decodes to one 16-bit frame, so 3 codes give 6 bytes.
  s.decodedBytes = static_cast<uint32_t>(codes.size() * 2);
  return s;
}

// The codes start at 0x80 and step by 7, wrapping at 256. As 7 is odd, the first 256 codes all
// differ, so a frame that is shifted or copied from the wrong place shows up. A-law has no code
// for 0, so a zero frame can't be mistaken for a decoded one.
std::vector<uint8_t> rampCodes(uint32_t count) {
  std::vector<uint8_t> codes(count);
  for (uint32_t i = 0; i < count; ++i) codes[i] = static_cast<uint8_t>(0x80 + i * 7);
  return codes;
}

TEST(SongLoader, CopiesTheHeaderAndSetsTheTickHandler) {
  SongSpec spec;
  spec.channelCount = 4;
  spec.initialSpeed = 3;
  spec.initialTempo = 140;
  spec.restartPosition = 1;
  spec.orders = {1, 0, 1};
  spec.patterns.resize(2);
  LoadedSong loaded(spec);
  const Song& s = *loaded.song;
  EXPECT_EQ(s.songLength, 3);
  EXPECT_EQ(s.restartPosition, 1);
  EXPECT_EQ(s.channelCount, 4);
  EXPECT_EQ(s.patternCount, 2);
  EXPECT_EQ(s.instrumentCount, 0);
  EXPECT_EQ(s.initialSpeed, 3);
  EXPECT_EQ(s.initialTempo, 140);
  EXPECT_EQ(s.orderTable[0], 1);
  EXPECT_EQ(s.orderTable[2], 1);
  // Playback state is a player's, made from the song: at its start, on the sequencer.
  PlayerState* player = createPlayer(loaded.song, 44100);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->sequencer.tickHandler, &sequencerTick);
  EXPECT_EQ(player->sequencer.speed, 3);
  EXPECT_EQ(player->sequencer.nextRow, -1);
  // 2.5 x 44100 / 140 is 787.5, so this also pins the rounding: cutting off the fraction would
  // give 787.
  EXPECT_EQ(player->sequencer.samplesPerTick, 788);  // 140 BPM at 44100 Hz
  freePlayer(player);
}

TEST(SongLoader, ShortHeaderLeavesTheRemainingOrderEntriesZero) {
  SongSpec spec;
  spec.orders = {1, 1, 1, 1};
  spec.patterns.resize(2);
  spec.headerSize = 13;  // fields plus two order entries
  LoadedSong loaded(spec);
  EXPECT_EQ(loaded.song->orderTable[0], 1);
  EXPECT_EQ(loaded.song->orderTable[1], 1);
  // The spec asks for 1 here, but the header ends after two entries, so the bytes that follow
  // belong to the first pattern and must not be read as orders.
  EXPECT_EQ(loaded.song->orderTable[2], 0);
  EXPECT_EQ(loaded.song->patterns[0].rowCount, 1u);  // the first pattern starts at headerSize
}

TEST(SongLoader, PackedAndUnpackedCellsLoadAlike) {
  const std::vector<std::vector<PatternCell>> rows = {
      row({{49, 3, 0x40, 0x0C, 0x20}, {}, {97, 0, 0, 0, 0}}),
      row({{0, 0, 0, 0x0F, 0x06}, {12, 1, 0x10, 0, 0}, {0, 128, 0, 0, 0}}),
  };
  // The same rows are stored once in each form, and the loaded cells must not show which was used.
  // Instrument 128 and note 97 are among them, so neither form may drop or alter these values.
  for (bool unpacked : {false, true}) {
    SongSpec spec;
    spec.channelCount = 3;
    PatternSpec cells = pattern(rows);
    cells.unpacked = unpacked;
    spec.patterns.push_back(cells);
    LoadedSong loaded(spec);
    const PatternSlot& p = loaded.song->patterns[0];
    ASSERT_EQ(p.rowCount, 2u);
    // Cells lie row by row, one per channel: with 3 channels, row 1 channel 2 is cells[5].
    for (uint32_t r = 0; r < 2; ++r)
      for (uint32_t c = 0; c < 3; ++c)
        EXPECT_TRUE(sameCell(p.cells[r * 3 + c], rows[r][c]))
            << (unpacked ? "unpacked" : "packed") << " row " << r << " channel " << c;
  }
}

TEST(SongLoader, ReadsEachCellFormByItsFirstByte) {
  struct Case {
    std::vector<uint8_t> bytes;
    PatternCell expected;
    const char* what;
  };
  // With bit 7 set, the first byte is a mask whose bits 0 to 4 announce note, instrument, volume
  // command, effect and parameter, in that order. 0x9A has bits 1, 3 and 4 set, so 2, 0x0A and
  // 0x01 become instrument, effect and parameter, and the other fields stay 0. With bit 7 clear,
  // as in 0x30, the byte is the note itself and four more always follow.
  const std::vector<Case> cases = {
      {{0x80}, {}, "mask 128 alone is an empty one-byte cell"},
      {{0x00, 5, 0x10, 0x0C, 0x20}, {0, 5, 0x10, 0x0C, 0x20}, "first byte 0 starts a plain cell"},
      {{0xE1, 60}, {60, 0, 0, 0, 0}, "mask bits 5 and 6 add no bytes"},
      {{0x9A, 2, 0x0A, 0x01}, {0, 2, 0, 0x0A, 0x01}, "packed fields fill in bit order"},
      {{0x82, 129}, {}, "instrument 129 reads as none"},
      {{0x82, 255}, {}, "instrument 255 reads as none"},
      {{0x30, 255, 1, 2, 3}, {0x30, 0, 1, 2, 3}, "plain instrument 255 reads as none"},
      {{0x82, 128}, {0, 128, 0, 0, 0}, "instrument 128 stays"},
  };
  for (const Case& c : cases) {
    SongSpec spec;
    spec.channelCount = 2;
    std::vector<uint8_t> bytes = c.bytes;
    bytes.insert(bytes.end(), {0x81, 77});  // channel 1 proves where the first cell ended
    // The pattern gives the row count of 1; the bytes in rawCells take the place of its cells.
    PatternSpec p = pattern({row({})});
    p.rawCells = bytes;
    spec.patterns.push_back(p);
    LoadedSong loaded(spec);
    const PatternCell* cells = loaded.song->patterns[0].cells;
    EXPECT_TRUE(sameCell(cells[0], c.expected)) << c.what;
    EXPECT_EQ(cells[1].note, 77) << c.what;
  }
}

TEST(SongLoader, EmptyPatternHasNoCellBytesAndTheNextFollows) {
  SongSpec spec;
  spec.channelCount = 2;
  PatternSpec empty;
  empty.rows.resize(64);
  empty.empty = true;
  spec.patterns.push_back(empty);
  spec.patterns.push_back(pattern({row({{1, 1, 0, 0, 0}, {2, 0, 0, 0, 0}})}));
  LoadedSong loaded(spec);
  const PatternSlot& p0 = loaded.song->patterns[0];
  ASSERT_EQ(p0.rowCount, 64u);
  // 64 rows of 2 channels make 128 cells, which must exist and be blank although the image holds
  // no bytes for them.
  for (uint32_t i = 0; i < 128; ++i) ASSERT_TRUE(sameCell(p0.cells[i], {}));
  EXPECT_EQ(loaded.song->patterns[1].cells[1].note, 2);
}

TEST(SongLoader, InstrumentWithoutSamplesUsesTheSilentSample) {
  SongSpec spec;
  InstrumentSpec none;
  none.headerSize = 29;       // only size and count are read; the rest is skipped
  none.fields.keymap[0] = 5;  // not read
  none.fields.fadeout = 100;
  spec.instruments.push_back(none);
  // Follows the short 29-byte header, so its sample loads correctly only if the loader moves on by
  // the stored header size.
  spec.instruments.push_back(singleSampleInstrument(alawSample({0xD5, 0x55})));
  LoadedSong loaded(spec);
  const Instrument& in = loaded.song->instruments[0];
  EXPECT_EQ(in.sampleCount, 0u);
  for (const Sample* slot : in.samples) EXPECT_EQ(slot, &silentSample);
  EXPECT_EQ(in.keymap[0], 0);
  EXPECT_EQ(in.fadeout, 0);
  const Instrument& next = loaded.song->instruments[1];
  ASSERT_EQ(next.sampleCount, 1u);
  // 0xD5 and 0x55 are the A-law codes nearest zero, +8 and -8; their signs tell samples and frames
  // apart in the tests below too.
  EXPECT_EQ(next.samples[0]->data[0], 8);
  EXPECT_EQ(next.samples[0]->data[1], -8);
  // An instrument that has samples leaves the slot past its count null, unlike the one above,
  // whose slots all point to silentSample. Code that walks the slots has to expect both.
  EXPECT_EQ(next.samples[1], nullptr);
}

TEST(SongLoader, InstrumentFieldsWithEnvelopeFlagRulesAndFadeoutDoubling) {
  struct Case {
    uint8_t volumePoints, panningPoints;
    uint16_t fadeout;
    uint8_t volumeFlags, panningFlags;
    uint16_t loadedFadeout;
  };
  // An envelope needs two points to keep its flags, and each envelope is judged by its own count.
  // The fadeout is doubled modulo 65536: 40000 x 2 = 80000, less 65536, is 14464.
  const Case cases[] = {
      {1, 2, 128, 0, 7, 256},      // one point: flags cleared whatever the image says
      {2, 1, 40000, 7, 0, 14464},  // doubled within 16 bits
      {0, 12, 0, 0, 7, 0},
  };
  for (const Case& c : cases) {
    InstrumentSpec spec = singleSampleInstrument(alawSample({0xD5}));
    Instrument& f = spec.fields;
    f.volumePointCount = c.volumePoints;
    f.panningPointCount = c.panningPoints;
    f.volumeEnvelopeFlags = 7;
    f.panningEnvelopeFlags = 7;
    f.fadeout = c.fadeout;
    // Point 1 here and point 11 below lie beyond the point count in some cases, yet must load in
    // all of them: the tables are copied whole, whatever the count.
    f.volumeEnvelope[1] = {10, 64};
    f.panningEnvelope[11] = {300, 32};
    f.keymap[95] = 0;
    f.volumeSustainPoint = 1;
    f.panningLoopEnd = 11;
    f.autoVibratoType = 2;
    f.autoVibratoSweep = 3;
    f.autoVibratoDepth = 4;
    f.autoVibratoRate = 5;
    SongSpec song;
    song.instruments.push_back(spec);
    LoadedSong loaded(song);
    const Instrument& in = loaded.song->instruments[0];
    EXPECT_EQ(in.volumeEnvelopeFlags, c.volumeFlags);
    EXPECT_EQ(in.panningEnvelopeFlags, c.panningFlags);
    EXPECT_EQ(in.fadeout, c.loadedFadeout);
    EXPECT_EQ(in.volumeEnvelope[1].tick, 10);
    EXPECT_EQ(in.volumeEnvelope[1].value, 64);
    EXPECT_EQ(in.panningEnvelope[11].tick, 300);
    EXPECT_EQ(in.panningEnvelope[11].value, 32);
    EXPECT_EQ(in.volumeSustainPoint, 1);
    EXPECT_EQ(in.panningLoopEnd, 11);
    EXPECT_EQ(in.autoVibratoType, 2);
    EXPECT_EQ(in.autoVibratoSweep, 3);
    EXPECT_EQ(in.autoVibratoDepth, 4);
    EXPECT_EQ(in.autoVibratoRate, 5);
  }
}

TEST(SongLoader, SampleHeaderFieldsAndTwoSamplesHeaderHeaderBlockBlock) {
  InstrumentSpec spec;
  SampleSpec first = alawSample({0xD5, 0xD5, 0xD5});
  first.volume = 40;
  first.finetune = -16;
  first.panning = 200;
  // The negative note and finetune and the panning above 127 would come out wrong if a field were
  // read with the other signedness.
  first.relativeNote = -12;
  SampleSpec second = alawSample({0x55, 0x55});
  second.relativeNote = 24;
  spec.samples = {first, second};
  spec.fields.keymap[10] = 1;
  SongSpec song;
  song.instruments.push_back(spec);
  Layout layout;
  const std::vector<uint8_t> image = buildSongImage(song, &layout);
  // Header, header, block, block.
  EXPECT_EQ(layout.sampleHeaderAt[0][1], layout.sampleHeaderAt[0][0] + 17);
  EXPECT_EQ(layout.dataHeaderAt[0][0], layout.sampleHeaderAt[0][1] + 17);
  // The first block is an 11-byte header and 3 codes, one byte each.
  EXPECT_EQ(layout.dataHeaderAt[0][1], layout.dataHeaderAt[0][0] + 11 + 3);

  Song* loaded = loadSong(image.data());
  const Instrument& in = loaded->instruments[0];
  ASSERT_EQ(in.sampleCount, 2u);
  const Sample& a = *in.samples[0];
  const Sample& b = *in.samples[1];
  EXPECT_EQ(a.volume, 40);
  EXPECT_EQ(a.finetune, -16);
  EXPECT_EQ(a.panning, 200);
  EXPECT_EQ(a.relativeNote, -12);
  // Length counts frames, not bytes: 3, though the decoded data takes 6 bytes.
  EXPECT_EQ(a.length, 3u);
  EXPECT_EQ(a.data[2], 8);
  EXPECT_EQ(b.relativeNote, 24);
  EXPECT_EQ(b.length, 2u);
  // The first sample ends on +8 and this one starts on -8, so a header paired with the wrong block
  // would be noticed.
  EXPECT_EQ(b.data[0], -8);
  EXPECT_EQ(b.data[1], -8);
  EXPECT_EQ(in.keymap[10], 1);
  releaseSong(loaded);
}

TEST(SongLoader, SampleWithoutDataIsSkippedToTheNextBlock) {
  InstrumentSpec spec;
  SampleSpec none;
  none.noData = true;
  none.volume = 33;
  // The second sample's data proves that the loader found its block after a sample that has none.
  spec.samples = {none, alawSample({0x55, 0xD5})};
  SongSpec song;
  song.instruments.push_back(spec);
  LoadedSong loaded(song);
  const Instrument& in = loaded.song->instruments[0];
  EXPECT_EQ(in.samples[0]->data, nullptr);
  EXPECT_EQ(in.samples[0]->length, 0u);
  EXPECT_EQ(in.samples[0]->loopMode, 0);
  EXPECT_EQ(in.samples[0]->volume, 33);
  EXPECT_EQ(in.samples[1]->data[0], -8);
  EXPECT_EQ(in.samples[1]->data[1], 8);
}

TEST(SongLoader, LoopConversionAndGuardFrames) {
  const std::vector<uint8_t> codes = rampCodes(30);
  struct Case {
    uint8_t loopType;
    uint32_t loopStart, loopEnd;
    uint8_t mode;
    uint32_t start, length;
    int guardCopiesFrame;  // -1: the guard frame stays zero
  };
  // The loop length is end minus start, so 5 to 30 gives 25. The guard is the frame just past the
  // loop: a forward loop puts its first frame there, a ping-pong loop its last, which for 10 to 20
  // is frame 19. Without a loop the range becomes the whole sample, 0 to 30, and the guard at
  // frame 30 stays zero.
  const Case cases[] = {
      {1, 5, 30, kLoopForward, 5, 25, 5},  // loop ends at the last frame: guard in the padding
      {3, 0, 12, kLoopForward, 0, 12, 0},  // both bits: forward wins
      {2, 10, 20, kLoopPingPong, 10, 10, 19},
      {0, 7, 9, kLoopNone, 0, 30, -1},  // stored loop ignored
      {4, 7, 9, kLoopNone, 0, 30, -1},  // bits other than 0 and 1 mean nothing
  };
  for (const Case& c : cases) {
    SampleSpec s = alawSample(codes);
    s.loopType = c.loopType;
    s.loopStart = c.loopStart;
    s.loopEnd = c.loopEnd;
    SongSpec song;
    song.instruments.push_back(singleSampleInstrument(s));
    LoadedSong loaded(song);
    const Sample& sample = *loaded.song->instruments[0].samples[0];
    SCOPED_TRACE(testing::Message() << "loopType " << int(c.loopType));
    EXPECT_EQ(sample.loopMode, c.mode);
    EXPECT_EQ(sample.loopStart, c.start);
    EXPECT_EQ(sample.loopLength, c.length);
    EXPECT_EQ(sample.length, 30u);
    const uint32_t guard = sample.loopStart + sample.loopLength;
    for (uint32_t i = 0; i < 30; ++i) {
      // A loop that ends inside the sample has its guard written over a decoded frame, such as
      // frame 12 for the loop 0 to 12, so that frame no longer matches its code.
      if (i == guard) continue;
      EXPECT_EQ(sample.data[i], alawToLinear(codes[i])) << "frame " << i;
    }
    const int16_t expected = c.guardCopiesFrame < 0 ? 0 : alawToLinear(codes[c.guardCopiesFrame]);
    EXPECT_EQ(sample.data[guard], expected);
    // Starts at 31 because frame 30 may be the guard. The data must have 512 frames allocated past
    // the sample's length, or this loop reads out of bounds.
    for (uint32_t i = 31; i < 30 + 512; ++i) ASSERT_EQ(sample.data[i], 0) << "padding " << i;
  }
}

TEST(SongLoader, ZeroPatternsAndInstrumentsLeaveNullArrays) {
  SongSpec spec;
  LoadedSong loaded(spec);
  EXPECT_EQ(loaded.song->patterns, nullptr);
  EXPECT_EQ(loaded.song->instruments, nullptr);
}

TEST(SongLoader, FreeSongReleasesEverything) {
  // Run under the address sanitizer, a leak or double release here fails the build's tests.
  SongSpec spec;
  spec.channelCount = 8;
  spec.patterns.push_back(pattern({row({{1, 1, 0, 0, 0}})}));
  spec.patterns.push_back({});
  InstrumentSpec two;
  SampleSpec none;
  none.noData = true;
  two.samples = {alawSample({1, 2, 3}), none, alawSample({4})};
  // Mixes samples with data, a sample whose data is null and an instrument whose slots point to
  // the shared silentSample, which releaseSong must not free.
  spec.instruments = {two, InstrumentSpec{}, singleSampleInstrument(alawSample({9}))};
  // The image is a temporary that is destroyed at the end of this statement, so releaseSong runs
  // without it and must not read from it.
  Song* song = loadSong(buildSongImage(spec).data());
  releaseSong(song);
  releaseSong(nullptr);
}

}  // namespace
}  // namespace capsule

namespace capsule {
namespace {

TEST(CellPacking, ShortestFormRoundTrips) {
  struct Case {
    PatternCell cell;
    uint32_t bytes;
  };
  // A packed cell takes a mask byte and one byte per nonzero field, a plain cell always 5. Five
  // fields packed would take 6, so the plain form wins, except for note 0xC1: as a plain cell's
  // first byte, its bit 7 would make it read as a mask.
  const Case cases[] = {
      {{}, 1},
      {{49, 0, 0, 0, 0}, 2},
      {{49, 3, 0x40, 0x0C, 0}, 5},
      {{49, 3, 0x40, 0x0C, 0x20}, 5},    // all five: the plain form
      {{0xC1, 3, 0x40, 0x0C, 0x20}, 6},  // all five, but the note has bit 7 set: packed
      {{0, 200, 0, 0, 0}, 2},
  };
  for (const Case& c : cases) {
    // The 0xEE filler and 4 spare bytes reveal a write beyond the size that packCell returns.
    std::vector<uint8_t> out(kMaxCellBytes + 4, 0xEE);
    const uint32_t n = packCell(c.cell, out.data());
    EXPECT_EQ(n, c.bytes);
    for (size_t i = n; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "wrote past the cell";
    EXPECT_EQ(cellBytes(out[0]), n);
    PatternCell back{};
    EXPECT_EQ(unpackCell(out.data(), back), n);
    // packCell stores instrument 200 as it is, which is why that cell takes 2 bytes; it is
    // unpackCell that turns numbers above 128 into 0.
    const uint8_t instrument = c.cell.instrument > 128 ? 0 : c.cell.instrument;
    EXPECT_TRUE(back.note == c.cell.note && back.instrument == instrument &&
                back.volumeCommand == c.cell.volumeCommand && back.effect == c.cell.effect &&
                back.effectParam == c.cell.effectParam);
  }
}

}  // namespace
}  // namespace capsule

// Pattern data for visuals and editors: any cell of any pattern as the song plays it, with its
// text as the format's tracker shows it, and whole rows; cells a song does not have are refused.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "capsule/capsule.hpp"
#include "songs/builder/song_builder.h"
#include "songs/builder/xm_writer.h"
#include "tests/fixtures/it_writer.h"
#include "tests/fixtures/s3m_writer.h"

namespace capsule {
namespace {

using namespace fixture;

// Callers pass a temporary, as in load(buildXm(xm)), and go on using the module after those bytes
// are destroyed, so the module must not depend on the caller's buffer.
Module load(const std::vector<uint8_t>& bytes) {
  std::string why;
  Result<Module> module = Module::load(bytes.data(), bytes.size(), &why);
  EXPECT_TRUE(module) << why;
  return std::move(module).value();
}

// The note is numbered from 1, with 0 for no note: (49 - 1) / 12 gives octave 4, so 49 is C-4, in
// all three formats.
struct Expected {
  uint32_t row, channel;
  std::string text;
  uint32_t note;
};

// Looks at pattern 0. A cell that cannot be read ends this function through ASSERT_TRUE, skipping
// the cells after it, but the calling test goes on.
void expectCells(const Module& module, const std::vector<Expected>& cells) {
  for (const Expected& e : cells) {
    SCOPED_TRACE("row " + std::to_string(e.row) + " channel " + std::to_string(e.channel));
    const Result<Cell> cell = module.cell(0, e.row, e.channel);
    ASSERT_TRUE(cell);
    EXPECT_STREQ(cell->text, e.text.c_str());
    EXPECT_EQ(cell->note, e.note);
  }
}

TEST(PatternData, CellsReadAsEachFormatsTrackerShowsThem) {
  XmSpec xm;
  xm.channels = 2;
  XmPatternSpec p;
  // The volume column is decoded for the text: 0x50 is 0x10 above volume 0, hence 40 in
  // hexadecimal, and 0x65 is a slide down by 5.
  p.rows = {row({{49, 1, 0x50, 0x0A, 0x0F}, {97, 0, 0x65, 0x0F, 0x06}}),
            row({{}, {61, 0x80, 0xC8, 14, 0xC3}}), row({})};
  xm.patterns = {p};
  XmInstrumentSpec instrument;
  XmSampleSpec sample;
  sample.pcm.assign(100, 1000);
  instrument.samples = {sample};
  xm.instruments = {instrument};
  const Module fromXm = load(buildXm(xm));
  expectCells(fromXm, {{0, 0, "C-4 01 40 A0F", 49},
                       {0, 1, "=== .. -5 F06", CAPSULE_NOTE_OFF},
                       {1, 0, "... .. .. ...", 0},
                       {1, 1, "C-5 80 P8 EC3", 61}});
  // The numeric fields keep the values as stored, where the text has them decoded: 0xC8 reads P8
  // and effect 14 reads E.
  const Cell raw = fromXm.cell(0, 1, 1).value();
  EXPECT_EQ(raw.instrument, 0x80u);
  EXPECT_EQ(raw.volume, 0xC8u);
  EXPECT_EQ(raw.effect, 14u);
  EXPECT_EQ(raw.parameter, 0xC3u);
  EXPECT_EQ(fromXm.patternRows(0).value(), 3u);
  EXPECT_EQ(fromXm.rowText(0, 0).value(), "C-4 01 40 A0F|=== .. -5 F06");

  S3mSpec s3m;
  s3m.channelSettings = {0, 8};
  S3mSampleSpec s3mSample;
  s3mSample.pcm.assign(32, 8000);
  s3m.samples = {s3mSample};
  s3m.patterns.assign(1, std::vector<std::vector<S3mCell>>(64, std::vector<S3mCell>(2)));
  // Effects count from 1 for A, so 4 is D and 20 is T. Volume is shown in decimal here, 64 where
  // XM shows 40.
  s3m.patterns[0][0][0] = {s3mNote(4, 0), 1, 64, 1, 6};  // A06: speed 6
  // 0xFF stands for no note and -1 for no volume, since 0 would be a real volume.
  s3m.patterns[0][0][1] = {0xFF, 0, -1, 20, 0x80};       // T80: tempo 128
  s3m.patterns[0][1][0] = {0xFF, 0, 32, 4, 0x0F};        // D0F: volume slide
  expectCells(load(buildS3m(s3m)), {{0, 0, "C-4 01 64 A06", 49},
                                    {0, 1, "... .. .. T80", 0},
                                    {1, 0, "... .. 32 D0F", 0}});

  ItSpec it;
  ItSampleSpec itSample;
  itSample.pcm.assign(64, 8000);
  it.samples = {itSample};
  it.patterns = {std::vector<std::vector<ItCell>>(4, std::vector<ItCell>(2))};
  // IT notes count from 0, so 60 is C-5 and the cell's note is one higher, 61.
  it.patterns[0][0][0] = {60, 1, 64, 1, 6};     // C-5, v64, A06
  it.patterns[0][0][1] = {254};                 // ^^^
  // Volume column values from 128 are pannings: 160 - 128 gives p32.
  it.patterns[0][1][0] = {255, -1, 128 + 32};   // ===, p32
  it.patterns[0][1][1] = {-1, -1, -1, 20, 0x80};  // T80
  expectCells(load(buildIt(it)), {{0, 0, "C-5 01 v64 A06", 61},
                                  {0, 1, "^^^ .. ... ...", CAPSULE_NOTE_CUT},
                                  {1, 0, "=== .. p32 ...", CAPSULE_NOTE_OFF},
                                  {1, 1, "... .. ... T80", 0}});
}

TEST(PatternData, CellsTheSongLacksAreRefusedAndRowsCutToTheBuffer) {
  XmSpec xm;
  xm.channels = 3;
  XmPatternSpec p;
  p.rows = {row({{49, 1, 0, 0, 0}, {50, 2, 0, 0, 0}, {51, 3, 0, 0, 0}})};
  xm.patterns = {p};
  const Module module = load(buildXm(xm));
  // Each index here is the first one past the end, where an off-by-one check would let it through.
  EXPECT_EQ(module.cell(1, 0, 0).error(), Error::argument);  // no pattern 1
  EXPECT_EQ(module.cell(0, 1, 0).error(), Error::argument);  // no row 1
  EXPECT_EQ(module.cell(0, 0, 3).error(), Error::argument);  // no channel 3
  EXPECT_EQ(module.patternRows(1).error(), Error::argument);
  EXPECT_EQ(module.rowText(0, 1).error(), Error::argument);
  EXPECT_EQ(Module{}.cell(0, 0, 0).error(), Error::argument);

  capsule_cell small{};
  // The caller states its struct's size; one that ends just before the note has no room for it and
  // is refused.
  small.size = offsetof(capsule_cell, note);  // smaller than the first release's
  EXPECT_EQ(capsule_module_cell(module.handle(), 0, 0, 0, &small), CAPSULE_ERROR_ARGUMENT);
  // 20 bytes hold 19 characters and the terminator: 14 for the first cell and its bar, then 5 of
  // the second. A cut row is still a success.
  char text[20];
  ASSERT_EQ(capsule_module_row_text(module.handle(), 0, 0, text, sizeof text), CAPSULE_OK);
  EXPECT_STREQ(text, "C-4 01 .. ...|C#4 0");  // cut to fit, terminated
  EXPECT_EQ(module.rowText(0, 0).value(), "C-4 01 .. ...|C#4 02 .. ...|D-4 03 .. ...");
  // With no room even for the terminator, the call is an error.
  EXPECT_EQ(capsule_module_row_text(module.handle(), 0, 0, text, 0), CAPSULE_ERROR_ARGUMENT);
}

// The module is read-only: two threads read every cell while a third renders it.
TEST(PatternData, ReadFromTwoThreadsWhileAPlayerRenders) {
  XmSpec xm;
  xm.channels = 4;
  XmPatternSpec p;
  // Row r holds note 1 + r, so a reader can work out the expected note from the row number alone.
  for (int r = 0; r < 64; ++r) p.rows.push_back(row({{static_cast<uint8_t>(1 + r), 1, 0x40, 0x0A, 0x01}}));
  // Both patterns are alike, so one check serves both.
  xm.patterns = {p, p};
  xm.orders = {0, 1};
  XmInstrumentSpec instrument;
  XmSampleSpec sample;
  sample.pcm = sweepWithNoise(2000);
  instrument.samples = {sample};
  xm.instruments = {instrument};
  const Module module = load(buildXm(xm));
  Player player = Player::create(module, 44100).value();
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  const auto reader = [&] {
    while (!done.load()) {
      for (uint32_t pattern = 0; pattern < 2; ++pattern)
        for (uint32_t r = 0; r < 64; ++r) {
          const Result<Cell> cell = module.cell(pattern, r, 0);
          // The failure test comes first because a failed result has no note to look at. Four
          // cells of 13 characters and three bars make 4 * 14 - 1 = 55.
          if (!cell || cell->note != 1 + r || module.rowText(pattern, r).value().size() != 4 * 14 - 1)
            ++bad;
        }
    }
  };
  std::thread first(reader), second(reader);
  std::vector<int16_t> out(2 * 4096);
  // 100 blocks of 4096 frames are about 9.3 s of sound, rendered while the readers loop.
  for (int i = 0; i < 100; ++i) (void)player.render(out.data(), 4096);
  // Must come before the joins: the readers loop until they see it. The count is checked once both
  // have ended.
  done.store(true);
  first.join();
  second.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace capsule

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capsule/capsule.h"
#include "player/player.h"
#include "song/module_loading.h"
#include "song/song_loader.h"

#include "tests/fixtures/edge_songs.h"
#include "tests/fixtures/it_writer.h"
#include "tests/fixtures/s3m_writer.h"
#include "tests/tool_runner.h"
#include "tools/library/offline_render.h"
#include "songs/builder/song_builder.h"
#include "tools/library/song_packer.h"
#include "songs/builder/xm_writer.h"

namespace capsule {
namespace {

using namespace fixture;
namespace fs = std::filesystem;

// Gives its tests song.img: four channels, one order and one pattern of 16 empty rows. At 6 ticks
// a row and 882 frames a tick, a row is 5292 frames and one pass is 84672 frames, or 1.92 s. The
// sizes, times and refused positions expected below depend on these numbers, so changing the
// pattern's length changes them too.
class CapsuleRender : public ToolTest {
 protected:
  void SetUp() override {
    // GoogleTest calls just the overriding SetUp, so the base class's has to be called by hand
    // before the test's files are written.
    ToolTest::SetUp();
    SongSpec spec;
    spec.channelCount = 4;
    PatternSpec p;
    p.rows.resize(16);
    spec.patterns = {p};
    SampleSpec s;
    s.pcm = sweepWithNoise(2000);
    spec.instruments.push_back(singleSampleInstrument(s));
    writeBytes("song.img", buildSongImage(spec));
  }
};

// The size is a 44-byte header and 50 * 884 * 4 = 176800 bytes of sound. It is checked before the
// skip, so it is tested even where sox is missing; sox then reads the header on its own terms and
// must find 44200 samples on each channel.
TEST_F(CapsuleRender, WritesAWaveFileSoxReads) {
  const ToolRun run = runTool(CAPSULE_RENDER, {"--blocks", "50", "song.img", "out.wav"});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(fs::file_size(path("out.wav")), 44u + 50u * 884u * 4u);
  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not available";
  const ToolRun info = runTool("sox", {"--i", "out.wav"});
  EXPECT_NE(info.output.find("Channels       : 2"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("Sample Rate    : 44100"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("Precision      : 16-bit"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find(std::to_string(50 * 884) + " samples"), std::string::npos)
      << info.output;
}

// Two separate processes must write the same bytes, so nothing in a render may depend on the time,
// on addresses or on memory never set. The 2 s are 88200 frames, which at 884 a block make 100
// whole blocks, 88400 frames.
TEST_F(CapsuleRender, SameInputRendersIdentically) {
  ASSERT_EQ(runTool(CAPSULE_RENDER, {"--seconds", "2", "song.img", "a.raw"}).status, 0);
  ASSERT_EQ(runTool(CAPSULE_RENDER, {"--seconds", "2", "song.img", "b.raw"}).status, 0);
  EXPECT_EQ(readBytes("a.raw"), readBytes("b.raw"));
  EXPECT_EQ(readBytes("a.raw").size(), 100u * 884u * 4u);  // 2 s = 99.77 blocks, rounded up
}

TEST_F(CapsuleRender, SongsAtTheSampleEdgesRenderTheSameWhateverTheHeapHolds) {
  // Two processes, one of whose allocations are filled with a pattern: a read of anything
  // but the song's own data would show as a difference.
  const std::vector<std::pair<const char*, SongSpec>> songs = {
      {"rewound.img", rewoundBackwardSong()}, {"loops.img", everyLoopKindSong()}};
  for (const auto& [name, spec] : songs) {
    SCOPED_TRACE(name);
    writeBytes(name, buildSongImage(spec));
    // The cubic reads a frame further each side, the sinc four.
    for (const char* interpolation : {"linear", "cubic", "8"}) {
      SCOPED_TRACE(interpolation);
      ASSERT_EQ(runTool(CAPSULE_RENDER,
                        {"--interpolation", interpolation, "--blocks", "300", name, "plain.raw"})
                    .status,
                0);
      const ToolRun perturbed =
          runTool("env", {"MALLOC_PERTURB_=165", CAPSULE_RENDER, "--interpolation", interpolation,
                          "--blocks", "300", name, "perturbed.raw"});
      ASSERT_EQ(perturbed.status, 0) << perturbed.errors;
      const std::vector<uint8_t> plain = readBytes("plain.raw");
      EXPECT_EQ(plain.size(), 300u * 884u * 4u);
      EXPECT_TRUE(plain == readBytes("perturbed.raw"));
    }
  }
}

// Panning 0 is the left and 128 exactly the middle, as trackers play them; --as-entry-program
// renders the entry program's sound: 255 on the left, and a middle leaning left.
TEST_F(CapsuleRender, StereoAsTrackersPlayItOrAsTheEntryProgramDoes) {
  // One way of placing a voice and what each side must then give. A side marked 0 is compared with
  // the other one frame by frame, and the cases set left and right to 0 together.
  struct Case {
    const char* what;
    bool entryProgram;
    std::optional<uint8_t> panning;  // effect 8xx on the note; none: the sample's 128
    int left, right;                 // -1: silent, 1: sounds, 0: as loud as the other side
  };
  // The entry program's rendition turns the sides round: panning 0x00 sounds on the left for a
  // tracker but on the right here, and 0xFF the other way about. Its middle is not in this table
  // because it is not equal on both sides; it is tested after the loop.
  const Case cases[] = {
      {"hard left", false, 0x00, 1, -1},    {"hard right", false, 0xFF, -1, 1},
      {"centre", false, std::nullopt, 0, 0}, {"0 as the entry program", true, 0x00, -1, 1},
      {"255 as the entry program", true, 0xFF, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SongSpec spec;
    SampleSpec s;
    s.pcm = sweepWithNoise(4000);
    // The loop covers all 4000 frames of the sample, so the voice goes on sounding through the
    // whole second instead of ending with the sample.
    s.loopType = 1;
    s.loopEnd = 4000;
    spec.instruments.push_back(singleSampleInstrument(s));
    // Without a panning the cell holds effect 0 with parameter 0, which does nothing, so the
    // sample's own panning stands. With one it holds effect 8 and the value, for example 8 and
    // 0xFF for hard right.
    spec.patterns = {pattern({row({{49, 1, 0, static_cast<uint8_t>(c.panning ? 8 : 0),
                                    c.panning.value_or(0)}})})};
    writeBytes("pan.img", buildSongImage(spec));
    std::vector<std::string> args = {"--seconds", "1", "pan.img", "pan.raw"};
    if (c.entryProgram) args.insert(args.begin(), "--as-entry-program");
    ASSERT_EQ(runTool(CAPSULE_RENDER, args).status, 0);
    const std::vector<uint8_t> bytes = readBytes("pan.raw");
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), bytes.size());
    // The samples alternate left and right, so even indexes add to the left sum and odd ones to
    // the right. Magnitudes are added because the samples swing both ways around zero and would
    // otherwise cancel out.
    double left = 0, right = 0;
    bool sameEverywhere = true;
    for (size_t i = 0; i < pcm.size(); i += 2) {
      left += std::abs(pcm[i]);
      right += std::abs(pcm[i + 1]);
      sameEverywhere &= pcm[i] == pcm[i + 1];
    }
    // Shows that the voice was heard at all; a silent render would pass the centre case, as both
    // sides would be equal. One second is 50 blocks or 44200 frames, so the limit asks for a mean
    // of about 23 a frame over both sides together.
    EXPECT_GT(left + right, 1e6);
    if (c.left == 0) {
      EXPECT_TRUE(sameEverywhere) << "a centred voice is the same on both sides, frame for frame";
    } else {
      // A silent side must add up to exactly 0, not just to little. For hard left, c.left is 1, so
      // the left sum must not be 0, and c.right is -1, so the right sum must be.
      EXPECT_EQ(left == 0, c.left < 0) << left;
      EXPECT_EQ(right == 0, c.right < 0) << right;
    }
  }
  // The entry program's middle leans left, as it always has (at the song's full level, where
  // its gains for a middle differ: 64 and 63).
  SongSpec spec;
  SampleSpec s;
  s.pcm = sweepWithNoise(4000);
  spec.instruments.push_back(singleSampleInstrument(s));
  spec.patterns = {pattern({row({{49, 1, 0, 0, 0}})})};
  writeBytes("centre.img", buildSongImage(spec));
  // Global volume 64 is what brings out the lean: the middle's two gains differ at this level, and
  // the comparison below needs them to.
  ASSERT_EQ(runTool(CAPSULE_RENDER, {"--as-entry-program", "--global-volume", "64", "--blocks", "3",
                                     "centre.img", "c.raw"})
                .status,
            0);
  const std::vector<uint8_t> bytes = readBytes("c.raw");
  double left = 0, right = 0;
  for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
    // Joins two bytes, low one first, into a value from 0 to 65535; the cast to int16_t then
    // brings back the sign. Bytes FF FF give 65535, which becomes -1 and adds 1 to the sum;
    // without the cast it would add 65535.
    left += std::abs(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
    right += std::abs(static_cast<int16_t>(bytes[i + 2] | bytes[i + 3] << 8));
  }
  EXPECT_GT(left, right);
}

// --as-entry-program is global volume 100 at the entry program's stereo, unless the volume is
// given; --rate combines with it.
TEST_F(CapsuleRender, AsEntryProgramCombinesWithVolumeAndRate) {
  // Row 2 gets six more cells with effect 8 and the pannings 0, 51, 102, 153, 204 and 255. Voices
  // spread from side to side give the two kinds of stereo something to differ in, which the
  // comparison with plain --global-volume 100 relies on.
  SongSpec spec = everyLoopKindSong();
  for (uint8_t c = 0; c < 6; ++c)  // the voices to both sides
    spec.patterns[0].rows[2].push_back(PatternCell{0, 0, 0, 8, static_cast<uint8_t>(c * 51)});
  writeBytes("loops.img", buildSongImage(spec));
  // Puts the options under test before the shared length and file names. Every call writes out.raw
  // anew, so the bytes are returned as a copy that the next call can't change.
  const auto render = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--blocks", "40", "loops.img", "out.raw"});
    EXPECT_EQ(runTool(CAPSULE_RENDER, args).status, 0);
    return readBytes("out.raw");
  };
  const std::vector<uint8_t> entry = render({"--as-entry-program"});
  // These three comparisons separate the two things the option sets. Giving volume 100 as well
  // changes nothing, so 100 is its default; volume 100 without the option differs, so the stereo
  // counts too; volume 40 with it differs, so a given volume wins.
  EXPECT_EQ(entry, render({"--as-entry-program", "--global-volume", "100"}));
  EXPECT_NE(entry, render({"--global-volume", "100"}));
  EXPECT_NE(entry, render({"--as-entry-program", "--global-volume", "40"}));
  const std::vector<uint8_t> fast = render({"--as-entry-program", "--global-volume", "40", "--rate", "48000"});
  // At 48000 Hz a block is 960 frames instead of 884, so 40 blocks are 153600 bytes. The block
  // count stays as asked for; the rate changes how many frames each holds.
  EXPECT_EQ(fast.size(), 40u * 960u * 4u);
  // The entry program's rendition at that volume and rate, block for block.
  tools::RenderRequest request;
  // The same four settings as on the command line, handed straight to the renderer. The image
  // built for the call is a temporary that lives until the end of that statement, so its bytes
  // outlast the render.
  request.rendition = kEntryProgramRendition;
  request.globalVolume = 40;
  request.rate = 48000;
  request.blocks = 40;
  const tools::RenderedSong expected =
      tools::renderSongImage(buildSongImage(spec).data(), request);
  EXPECT_EQ(0, std::memcmp(fast.data(), expected.pcm.data(), fast.size()));
}

// A record tells the position at its block's end, with the time in milliseconds last. Block 0 ends
// at frame 884, which is 20 ms. Block 4 ends at 4420, still in row 0, and block 5 at 5304, just
// past the 5292 frames of row 0, which gives row 1 and 120 ms.
TEST_F(CapsuleRender, RecordsOneLinePerBlock) {
  ASSERT_EQ(runTool(CAPSULE_RENDER, {"--blocks", "8", "--records", "rec.txt", "song.img", "o.raw"})
                .status,
            0);
  const std::vector<uint8_t> text = readBytes("rec.txt");
  const std::string records(text.begin(), text.end());
  EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 8);
  // Speed 6 at 882 frames a tick: row 0 lasts 5292 frames, so block 5 ends in row 1.
  EXPECT_EQ(records.substr(0, 9), "0 0 0 20\n");
  EXPECT_NE(records.find("\n5 0 1 120\n"), std::string::npos) << records;
}

// A pass of 16 rows of 6 ticks at 128 BPM and 48000 Hz lasts the author's 90000 frames (ticks of
// 937.5); the entry program's ticks are 938 frames, as it has always played them, and
// --whole-ticks cuts them to 937 as both peers do.
TEST_F(CapsuleRender, APassLastsTheAuthorsTempoAndTheEntryProgramsRoundedTicks) {
  SongSpec spec;
  spec.initialTempo = 128;
  spec.patterns = {pattern(std::vector<std::vector<PatternCell>>(16, row({{}})))};
  writeBytes("128.img", buildSongImage(spec));
  for (const auto& [args, frames] :
       std::vector<std::pair<std::vector<std::string>, size_t>>{
           {{"--rate", "48000", "128.img", "pass.raw"}, 90000},
           {{"--as-entry-program", "--rate", "48000", "128.img", "pass.raw"}, 16 * 6 * 938},
           {{"--whole-ticks", "--rate", "48000", "128.img", "pass.raw"}, 16 * 6 * 937},  // as the peers
           {{"--rate", "44100", "128.img", "pass.raw"}, 82687},  // 96 x 861.328125 = 82687.5
       }) {
    ASSERT_EQ(runTool(CAPSULE_RENDER, args).status, 0);
    EXPECT_EQ(readBytes("pass.raw").size(), 4 * frames) << args[0];
  }
}

// Without a length, one pass: 16 rows of 6 ticks of 882 frames; --passes N, N of them; the
// WAVE header says what was written. --info tells the song's facts and its duration.
TEST_F(CapsuleRender, RendersOnePassOrTheNumberAskedForAndTellsTheSongsFacts) {
  // This is 84672 frames, which is 95.78 blocks. The exact sizes below therefore show that a pass
  // is cut inside its last block and not rounded up, as --seconds is.
  constexpr size_t kPass = 16 * 6 * 882;
  ASSERT_EQ(runTool(CAPSULE_RENDER, {"song.img", "pass.raw"}).status, 0);
  EXPECT_EQ(readBytes("pass.raw").size(), 4 * kPass);
  ASSERT_EQ(runTool(CAPSULE_RENDER, {"--passes", "3", "song.img", "three.wav"}).status, 0);
  const std::vector<uint8_t> wave = readBytes("three.wav");
  ASSERT_EQ(wave.size(), 44 + 3 * 4 * kPass);
  // Reads four bytes, lowest first, as a WAVE header stores them. The top byte is widened to
  // uint32_t before the shift, since a value of 128 or more shifted by 24 would not fit an int; it
  // also makes the whole result unsigned.
  const auto le32 = [&](size_t at) {
    return wave[at] | wave[at + 1] << 8 | wave[at + 2] << 16 | uint32_t{wave[at + 3]} << 24;
  };
  // The RIFF size at offset 4 leaves out its own 8 bytes, so it is 44 - 8 = 36 plus the sound. The
  // size at offset 40 counts the sound alone, 3 * 4 * 84672 = 1016064 bytes.
  EXPECT_EQ(le32(4), 36 + 3 * 4 * kPass);
  EXPECT_EQ(le32(40), 3 * 4 * kPass);
  ASSERT_EQ(runTool(CAPSULE_RENDER, {"--seconds", "8", "song.img", "long.raw"}).status, 0);
  const std::vector<uint8_t> longer = readBytes("long.raw");
  // Three passes must be the beginning of a longer render, so asking for passes sets where to stop
  // and does not change the sound. Eight seconds are 400 blocks or 353600 frames, more than the
  // 254016 of three passes, so the comparison stays inside the longer file. The 44 header bytes
  // are skipped.
  EXPECT_TRUE(std::equal(wave.begin() + 44, wave.end(), longer.begin()));
  // Given both lengths, the shorter one ends the render: one pass is 84672 frames, 8 s would be
  // over 352800.
  ASSERT_EQ(
      runTool(CAPSULE_RENDER, {"--passes", "1", "--seconds", "8", "song.img", "capped.raw"}).status,
      0);
  EXPECT_EQ(readBytes("capped.raw").size(), 4 * kPass);

  const ToolRun info = runTool(CAPSULE_RENDER, {"--info", "song.img"});
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.output,
            "names: none (a song image keeps no names)\n"
            "format: XM (up to 32 channels, 256 orders, 256 patterns, 128 instruments, 16 samples "
            "each)\nchannels: 4\norders: 1\npatterns: 1\n"
            "instruments: 1\nsamples: 1\nfrequencies: linear\nduration: 0:01.920\n");
}

// A module of two songs: --info lists them (the duration is both in turn, as they play when none
// is chosen), --subsong N renders one pass of the Nth alone, and a subsong the module lacks is
// refused, naming the file.
TEST_F(CapsuleRender, ListsAndRendersSubsongs) {
  // In an S3M order list 255 ends the song, so pattern 2 at order 3 is never reached from order 0
  // and counts as a second song. A pattern lasts 64 * 6 * 882 = 338688 frames or 7.68 s: the first
  // song has two, 15.36 s, the second has one, and both in turn last 23.04 s.
  fixture::S3mSpec spec;
  spec.channelSettings = {0};
  fixture::S3mSampleSpec sample;
  sample.pcm.assign(32, 8000);
  sample.loopEnd = 32;
  spec.samples = {sample};
  spec.patterns.assign(3, std::vector<std::vector<fixture::S3mCell>>(64, std::vector<fixture::S3mCell>(1)));
  spec.patterns[0][0][0] = {fixture::s3mNote(4, 0), 1};
  spec.orders = {0, 1, 255, 2};
  writeBytes("two.s3m", fixture::buildS3m(spec));
  const ToolRun info = runTool(CAPSULE_RENDER, {"--info", "two.s3m"});
  ASSERT_EQ(info.status, 0) << info.errors;
  EXPECT_NE(info.output.find("format: S3M"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("duration: 0:23.040\nsubsong 1: order 0, 0:15.360\n"
                             "subsong 2: order 3, 0:07.680\n"),
            std::string::npos)
      << info.output;
  ASSERT_EQ(runTool(CAPSULE_RENDER, {"--subsong", "2", "two.s3m", "second.raw"}).status, 0);
  EXPECT_EQ(readBytes("second.raw").size(), 4u * 64 * 6 * 882);
  // Subsongs count from 1, so 3 is the first number past the end. The name of the file and the
  // number of subsongs are part of the message, and no output may be left behind.
  const ToolRun missing = runTool(CAPSULE_RENDER, {"--subsong", "3", "two.s3m", "third.raw"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.errors, "capsule-render: two.s3m: --subsong 3: the song has 2 subsongs\n");
  EXPECT_FALSE(fs::exists(dir / "third.raw"));
}

// An IT module renders as it reads; --info says its format and its message line by line.
TEST_F(CapsuleRender, RendersItModulesAndTellsTheirMessage) {
  fixture::ItSpec spec;
  fixture::ItSampleSpec sample;
  sample.pcm.assign(64, 8000);
  sample.loopEnd = 64;
  spec.samples = {sample};
  spec.patterns = {std::vector<std::vector<fixture::ItCell>>(16, std::vector<fixture::ItCell>(1))};
  spec.patterns[0][0][0] = {60, 1, 64};
  spec.message = "made for the test\nsecond line";
  writeBytes("song.it", fixture::buildIt(spec));
  const ToolRun info = runTool(CAPSULE_RENDER, {"--info", "song.it"});
  ASSERT_EQ(info.status, 0) << info.errors;
  EXPECT_NE(info.output.find("format: IT (up to 32 channels"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("duration: 0:01.920\n"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("message: made for the test\nmessage: second line\n"), std::string::npos)
      << info.output;
  ASSERT_EQ(runTool(CAPSULE_RENDER, {"--passes", "1", "song.it", "song.raw"}).status, 0);
  EXPECT_EQ(readBytes("song.raw").size(), 4u * 16 * 6 * 882);
}

// An output path is written through what it names: a link's target (the link stays), a FIFO or a
// device as it is (never replaced by a file), a file replaced whole with its mode kept; a device
// that fails to take the bytes is an error, and stays a device.
TEST_F(CapsuleRender, WritesThroughLinksIntoFifosAndDevicesAndKeepsTheMode) {
  ASSERT_EQ(runTool(CAPSULE_RENDER, {"--blocks", "5", "song.img", "expected.raw"}).status, 0);
  const std::vector<uint8_t> expected = readBytes("expected.raw");

  // The link leads to a file with other contents, so a write that reached only the link's name
  // would show. The links' targets are relative names, which resolve from the folder the links are
  // in. The second target does not exist yet and has to be created by the render.
  writeBytes("real.raw", {1, 2, 3});
  fs::create_symlink("real.raw", dir / "link.raw");
  fs::create_symlink("absent.raw", dir / "dangling.raw");
  for (const char* name : {"link.raw", "dangling.raw"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(runTool(CAPSULE_RENDER, {"--blocks", "5", "song.img", name}).status, 0);
    EXPECT_TRUE(fs::is_symlink(dir / name));
    EXPECT_EQ(readBytes(name), expected);
  }
  EXPECT_EQ(readBytes("absent.raw"), expected);

  // Mode 0640 differs from the 0644 that a new file usually gets, so a replacement that did not
  // carry the old mode over would be noticed.
  writeBytes("private.raw", {});
  fs::permissions(dir / "private.raw", fs::perms::owner_read | fs::perms::owner_write |
                                           fs::perms::group_read);
  ASSERT_EQ(runTool(CAPSULE_RENDER, {"--blocks", "5", "song.img", "private.raw"}).status, 0);
  EXPECT_EQ(fs::status(dir / "private.raw").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(readBytes("private.raw"), expected);

  ASSERT_EQ(mkfifo(path("pipe.raw").c_str(), 0644), 0);
  std::vector<uint8_t> piped;
  // Opening a FIFO to read waits until someone opens it to write, and the writer waits for a
  // reader in turn, so the reading needs a thread of its own, started before the tool. It reads
  // until the tool closes its end.
  std::thread reader([&] {
    std::ifstream in(path("pipe.raw"), std::ios::binary);
    piped.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  });
  const ToolRun toPipe = runTool(CAPSULE_RENDER, {"--blocks", "5", "song.img", "pipe.raw"});
  // The join comes before any check: piped belongs to the thread until then, and leaving the test
  // with the thread unjoined would end the whole program.
  reader.join();
  EXPECT_EQ(toPipe.status, 0) << toPipe.errors;
  EXPECT_TRUE(fs::is_fifo(dir / "pipe.raw"));
  EXPECT_EQ(piped, expected);

  // Devices of the test's own (a null and a full one), where it may make them.
  if (mknod(path("null.raw").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
      mknod(path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "cannot make device nodes here (not root)";
  const ToolRun toNull = runTool(CAPSULE_RENDER, {"--blocks", "5", "song.img", "null.raw"});
  EXPECT_EQ(toNull.status, 0) << toNull.errors;
  EXPECT_TRUE(fs::is_character_file(dir / "null.raw"));
  // The full device refuses written bytes as a full disk would. It is given to --events while the
  // sound goes to an ordinary file, so the error must come from the events and name that path.
  const ToolRun toFull =
      runTool(CAPSULE_RENDER, {"--blocks", "5", "--events", "full", "song.img", "out.raw"});
  EXPECT_NE(toFull.status, 0);
  EXPECT_NE(toFull.errors.find("capsule-render: full: cannot write"), std::string::npos)
      << toFull.errors;
  EXPECT_TRUE(fs::is_character_file(dir / "full"));
}

// --start seeks: what follows is the whole render's, from that frame on.
TEST_F(CapsuleRender, StartsWhereTheWholeRenderIsThen) {
  // Six seconds are 300 blocks or 265200 frames, enough to hold the parts compared below. The
  // first part starts at frame 110250 and runs for 88400 frames, to 198650.
  ASSERT_EQ(runTool(CAPSULE_RENDER, {"--seconds", "6", "song.img", "whole.raw"}).status, 0);
  ASSERT_EQ(
      runTool(CAPSULE_RENDER, {"--start", "2.5", "--seconds", "2", "song.img", "part.raw"}).status,
      0);
  const std::vector<uint8_t> whole = readBytes("whole.raw"), part = readBytes("part.raw");
  ASSERT_EQ(part.size(), 100u * 884u * 4u);
  // The offset in bytes of 2.5 s: 110250 frames of 4 bytes. That is 124.7 blocks into the song, so
  // the seek has to land on the frame itself and not on the start of a block.
  const size_t from = 4 * (44100 * 5 / 2);
  EXPECT_TRUE(
      std::equal(part.begin(), part.end(), whole.begin() + static_cast<std::ptrdiff_t>(from)));

  // Passes count from the song's start, not from the start asked for: two passes of 1.92 s.
  ASSERT_EQ(runTool(CAPSULE_RENDER, {"--start", "2.5", "--passes", "2", "song.img", "late.raw"})
                .status,
            0);
  const std::vector<uint8_t> late = readBytes("late.raw");
  // Two passes end at frame 169344, and 110250 of those are skipped, which leaves 59094 frames.
  // Were the passes counted from the start asked for, there would be 169344.
  EXPECT_EQ(late.size(), 4u * (2 * 84672 - 44100 * 5 / 2));
  EXPECT_TRUE(
      std::equal(late.begin(), late.end(), whole.begin() + static_cast<std::ptrdiff_t>(from)));
}

TEST_F(CapsuleRender, BadInputGivesOneLineAndNoOutput) {
  std::vector<uint8_t> image = readBytes("song.img");
  image.resize(image.size() - 5);
  writeBytes("cut.img", image);
  writeBytes("notes.txt", {'m', 'u', 's', 'i', 'c', ' ', 'n', 'o', 't', 'e', 's', '\n'});
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"cut.img", "o.wav"}, 2, "capsule-render: cut.img: not a valid song image: offset"},
      {{"notes.txt", "o.wav"},
       2,
       "capsule-render: notes.txt: is neither a module (XM, MOD, S3M, IT) nor a song image\n"},
      {{"missing.img", "o.wav"}, 2, "capsule-render: missing.img: cannot open"},
      {{"song.img", "o.mp3"}, 1, "capsule-render: o.mp3: OUTPUT must end in .wav or .raw"},
      {{"--rate", "12", "song.img", "o.wav"}, 1, "capsule-render: --rate takes a whole number"},
      {{"--blocks", "x", "song.img", "o.wav"}, 1, "capsule-render: --blocks takes a whole number"},
      {{"--frobnicate", "song.img", "o.wav"}, 1, "capsule-render: unknown option --frobnicate"},
      {{"--start", "-1", "song.img", "o.wav"}, 1, "capsule-render: --start takes a number"},
      {{"--mute", "0", "song.img", "o.wav"},
       1,
       "capsule-render: --mute takes a whole number from 1 to 32"},
      {{"--mute", "1,,2", "song.img", "o.wav"}, 1, "capsule-render: --mute takes a whole number"},
      {{"--passes", "0", "song.img", "o.wav"}, 1, "capsule-render: --passes 0 plays for ever"},
      {{"--info", "song.img", "o.wav"}, 1, "capsule-render: --info needs INPUT alone"},
      {{"--start", "1", "--jump", "3:1", "song.img", "o.wav"},
       1,
       "capsule-render: --jump and --start cannot be combined"},
      {{"song.img"}, 1, "capsule-render: needs INPUT and OUTPUT"},
      {{"song.img", "nofolder/o.wav"}, 2, "capsule-render: nofolder/o.wav: cannot create"},
      {{"--records", "song.img", "song.img", "o.wav"},
       2,
       "capsule-render: song.img: --records would overwrite the input"},
      {{"--records", "./o.wav", "song.img", "o.wav"},
       2,
       "capsule-render: ./o.wav: --records would overwrite the audio output"},
      {{"--records", "-", "song.img", "-"},
       2,
       "capsule-render: -: --records would overwrite the audio output"},
      {{"--events", "song.img", "song.img", "o.wav"},
       2,
       "capsule-render: song.img: --events would overwrite the input"},
      {{"--events", "o.wav", "song.img", "o.wav"},
       2,
       "capsule-render: o.wav: --events would overwrite the audio output"},
      {{"--events", "e.txt", "--records", "./e.txt", "song.img", "o.wav"},
       1,
       "capsule-render: e.txt: --events and --records name the same file"},
      {{"--tempo", "5", "song.img", "o.wav"}, 1, "capsule-render: --tempo takes a number"},
      {{"--pitch", "0.1", "song.img", "o.wav"}, 1, "capsule-render: --pitch takes a number"},
      // The filter's length or its name; 2.0's values of the C names are no lengths.
      {{"--interpolation", "1", "song.img", "o.wav"},
       1,
       "capsule-render: --interpolation takes 2, 4 or 8 (linear, cubic, sinc), not '1'"},
      {{"--interpolation", "0", "song.img", "o.wav"}, 1, "capsule-render: --interpolation takes"},
      {{"--interpolation", "16", "song.img", "o.wav"}, 1, "capsule-render: --interpolation takes"},
      {{"--stereo", "201", "song.img", "o.wav"}, 1, "capsule-render: --stereo takes a whole number"},
      {{"--start", "1.92", "song.img", "o.wav"},
       2,
       "capsule-render: song.img: --start 0:01.920 is past the end of 1 pass (0:01.920): nothing"},
      {{"--start", "4", "--passes", "2", "--seconds", "9", "song.img", "o.wav"},
       2,
       "capsule-render: song.img: --start 0:04.000 is past the end of 2 passes (0:03.840)"},
      {{"--mute", "5", "song.img", "o.wav"},
       2,
       "capsule-render: song.img: --mute: the song has 4 channels"},
      {{"--jump", "3:1", "song.img", "o.wav"},
       2,
       "capsule-render: song.img: --jump 1:0: the song has no such"},
      {{"--jump", "3:0:16", "song.img", "o.wav"},
       2,
       "capsule-render: song.img: --jump 0:16: the song has no such"},
  };
  const std::vector<uint8_t> input = readBytes("song.img");
  for (const Case& c : cases) {
    const ToolRun run = runTool(CAPSULE_RENDER, c.args);
    EXPECT_EQ(run.status, c.status) << c.expected;
    EXPECT_EQ(run.errors.rfind(c.expected, 0), 0u) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    EXPECT_FALSE(fs::exists(path("o.wav")));
  }
  EXPECT_EQ(readBytes("song.img"), input);
  EXPECT_EQ(fs::directory_iterator(dir) == fs::directory_iterator(), false);
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// A signal that ends a render leaves no partial file: the render writes to standard output,
// which nobody reads, so it waits there with its records half written.
TEST_F(CapsuleRender, ASignalLeavesNoPartialFile) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    // Ten minutes of sound are about 106 MB, far more than a pipe holds, so the tool can't finish
    // before the signal comes. The records file is the one that could be left behind unfinished.
    EXPECT_EQ(
        signalTool(CAPSULE_RENDER, {"--seconds", "600", "--records", "rec.txt", "song.img", "-"},
                   signal, 300),
        signal);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().filename() != "song.img") left.push_back(entry.path().filename().string());
    // The message takes the first name only when the check fails, and then the list has one, so
    // front() is not reached on an empty list.
    EXPECT_TRUE(left.empty()) << left.front();
  }
}

}  // namespace
}  // namespace capsule

namespace capsule {
namespace {

// A module plays as it reads, its samples exact; with --packed and capsule-pack's options, as
// capsule-pack would embed it.
class CapsuleRenderModule : public ToolTest {
 protected:
  // Builds a module of 16 rows with notes 40 to 55 on the first channel and nothing on the second.
  // The silent channel is what the muting test relies on.
  void SetUp() override {
    ToolTest::SetUp();
    fixture::XmSpec x;
    x.channels = 2;
    fixture::XmPatternSpec p;
    for (int r = 0; r < 16; ++r)
      p.rows.push_back(fixture::row({{static_cast<uint8_t>(40 + r), 1, 0, 0, 0}, {}}));
    x.patterns = {p};
    fixture::XmInstrumentSpec in;
    fixture::XmSampleSpec s;
    s.pcm = fixture::sweepWithNoise(4000);
    in.samples = {s};
    x.instruments = {in};
    module = fixture::buildXm(x);
    writeBytes("song.xm", module);
  }
  // The same bytes as in song.xm, kept so that a test can load the module here and compare with
  // what the tool made of the file.
  std::vector<uint8_t> module;
};

TEST_F(CapsuleRenderModule, PlaysTheModuleAsItReadsOrPackedAsAskedFor) {
  ASSERT_EQ(runTool(CAPSULE_RENDER, {"--blocks", "40", "song.xm", "exact.raw"}).status, 0);
  ASSERT_EQ(runTool(CAPSULE_RENDER,
                    {"--packed", "--codec", "alaw", "--blocks", "40", "song.xm", "packed.raw"})
                .status,
            0);
  ASSERT_EQ(runTool(CAPSULE_PACK, {"--codec", "alaw", "song.xm", "song.img"}).status, 0);
  ASSERT_EQ(runTool(CAPSULE_RENDER, {"--blocks", "40", "song.img", "image.raw"}).status, 0);
  // The --packed render must match the two-step way, packing with the same codec and rendering the
  // image. The check after it shows that A-law does change the samples, so the exact render really
  // took another path.
  EXPECT_EQ(readBytes("packed.raw"), readBytes("image.raw"));
  EXPECT_NE(readBytes("exact.raw"), readBytes("packed.raw"));

  // The exact render is the module's own song, rendered here.
  Song* song = moduleFromBytes(module);
  tools::RenderRequest request;
  request.blocks = 40;
  std::vector<uint8_t> expected;
  tools::renderSongBlocks(song, request,
                          [&](const int16_t* pcm, int32_t frames, const PositionRecord&) {
                            // The callback gets interleaved 16-bit stereo, so a block of 884
                            // frames adds 3536 bytes. Looking at the samples as bytes keeps the
                            // machine's own byte order, the form in which they are compared with
                            // the file.
                            const auto* bytes = reinterpret_cast<const uint8_t*>(pcm);
                            expected.insert(expected.end(), bytes, bytes + 4 * frames);
                          });
  releaseSong(song);
  EXPECT_EQ(readBytes("exact.raw"), expected);
}

// --mute LIST silences those channels: every channel muted is silence, and a silent one
// muted changes nothing.
TEST_F(CapsuleRenderModule, MutesTheChannelsListed) {
  ASSERT_EQ(runTool(CAPSULE_RENDER, {"--seconds", "2", "song.xm", "all.raw"}).status, 0);
  ASSERT_EQ(
      runTool(CAPSULE_RENDER, {"--seconds", "2", "--mute", "1,2", "song.xm", "none.raw"}).status,
      0);
  ASSERT_EQ(
      runTool(CAPSULE_RENDER, {"--seconds", "2", "--mute", "2", "song.xm", "some.raw"}).status, 0);
  const std::vector<uint8_t> all = readBytes("all.raw"), none = readBytes("none.raw"),
                             some = readBytes("some.raw");
  EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](uint8_t b) { return b == 0; }));
  // Makes sure the module is heard when nothing is muted; without this, the silence found above
  // would prove nothing about --mute.
  EXPECT_FALSE(std::all_of(all.begin(), all.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(some, all);  // the second channel has no notes: muting it changes nothing
}

// --info names what the module names and lists its cues with their times; --events writes every
// event at its frame, the same from a --start as in the whole render; --tempo scales both.
TEST_F(CapsuleRenderModule, TellsTheNamesCuesAndEventsOfTheSong) {
  // Row 4 of the second channel carries effect 14 with parameter 0xF3, which the tool reports as
  // cue 3. Four rows of 5292 frames put it at frame 21168 or 0.48 s, and at tempo 2 it comes at
  // 0.24 s. The other rows have parameter 0 and give no cue.
  fixture::XmSpec x;
  x.title = "Boss theme";
  x.channels = 2;
  fixture::XmPatternSpec p;
  for (int r = 0; r < 16; ++r)
    p.rows.push_back(fixture::row({{static_cast<uint8_t>(40 + r), 1, 0, 0, 0},
                                   {0, 0, 0, 14, r == 4 ? uint8_t{0xF3} : uint8_t{0}}}));
  x.patterns = {p};
  fixture::XmInstrumentSpec in;
  in.name = "Lead";
  fixture::XmSampleSpec s;
  s.pcm = fixture::sweepWithNoise(4000);
  s.name = "lead.wav";
  in.samples = {s};
  x.instruments = {in};
  writeBytes("named.xm", fixture::buildXm(x));

  const ToolRun info = runTool(CAPSULE_RENDER, {"--info", "named.xm"});
  ASSERT_EQ(info.status, 0) << info.errors;
  for (const char* line : {"title: Boss theme\n", "instrument 1: Lead\n", "sample 1.1: lead.wav\n",
                           "duration: 0:01.920\n",  // 16 rows of 6 ticks at 125 BPM
                           "cue: 3 at 0:00.480, order 0 row 4 tick 0 channel 2\n"})
    EXPECT_NE(info.output.find(line), std::string::npos) << line << " in\n" << info.output;
  const ToolRun faster = runTool(CAPSULE_RENDER, {"--info", "--tempo", "2", "named.xm"});
  EXPECT_NE(faster.output.find("duration: 0:00.960 at tempo 2\n"), std::string::npos)
      << faster.output;
  EXPECT_NE(faster.output.find("cue: 3 at 0:00.240,"), std::string::npos) << faster.output;
  // The same song loses its names once it is packed to a file, as the image has no place for them.
  ASSERT_EQ(runTool(CAPSULE_PACK, {"named.xm", "named.img"}).status, 0);
  EXPECT_NE(runTool(CAPSULE_RENDER, {"--info", "named.img"})
                .output.find("names: none (a song image keeps no names)\n"),
            std::string::npos);
  // Packed from the module at hand, the song keeps the module's names.
  const ToolRun packed = runTool(CAPSULE_RENDER, {"--info", "--packed", "named.xm"});
  EXPECT_NE(packed.output.find("title: Boss theme\n"), std::string::npos) << packed.output;
  EXPECT_NE(packed.output.find("sample 1.1: lead.wav\n"), std::string::npos) << packed.output;

  ASSERT_EQ(runTool(CAPSULE_RENDER, {"--events", "all.txt", "named.xm", "o.raw"}).status, 0);
  ASSERT_EQ(
      runTool(CAPSULE_RENDER, {"--events", "late.txt", "--start", "0.5", "named.xm", "late.raw"})
          .status,
      0);
  // Returns the file's lines without their line breaks. A file that can't be opened gives an empty
  // list, which the size check below turns into a failure before the first four are taken.
  const auto lines = [&](const char* name) {
    std::vector<std::string> out;
    std::ifstream in(path(name));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  const std::vector<std::string> all = lines("all.txt"), late = lines("late.txt");
  // Events on the same frame keep a fixed order: pattern, row, beat, then note. Note 40 is written
  // D#3, since 39 steps above C-0 are three octaves and three semitones.
  const std::vector<std::string> expectedStart = {
      "0 pattern order=0 pattern=0 row=0 tick=0", "0 row order=0 pattern=0 row=0 tick=0",
      "0 beat value=0 order=0 pattern=0 row=0 tick=0",
      "0 note channel=1 note=D#3 instrument=1 volume=64 order=0 pattern=0 row=0 tick=0"};
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 4), expectedStart);
  EXPECT_NE(std::find(all.begin(), all.end(),
                      "21168 cue channel=2 value=3 order=0 pattern=0 row=4 tick=0"),
            all.end());
  // The end falls after 16 rows of 5292 frames, at 84672. The position it tells is already order 0
  // row 0, where the song goes on after the pass.
  EXPECT_EQ(all.back(), "84672 song-end order=0 pattern=0 row=0 tick=0");
  // From 0.5 s (22050 frames): the events of the whole render from there on.
  const auto from = std::find_if(all.begin(), all.end(),
                                 [](const std::string& l) { return std::stoull(l) >= 22050; });
  // stoull reads the frame number and stops at the space after it. The first line kept is the
  // first at or after frame 22050, so row 4 and its cue at 21168 are left out. The late file must
  // match line for line, so its frames count from the song's start and not from the --start given.
  EXPECT_EQ(late, std::vector<std::string>(from, all.end()));
}

// A packing option without --packed is wrong usage: it is refused with status 1 and not quietly
// ignored, and nothing is written.
TEST_F(CapsuleRenderModule, PackOptionsNeedPacked) {
  const ToolRun run = runTool(CAPSULE_RENDER, {"--codec", "alaw", "song.xm", "o.raw"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "capsule-render: capsule-pack's options need --packed\n");
  EXPECT_FALSE(fs::exists(path("o.raw")));
}

}  // namespace
}  // namespace capsule

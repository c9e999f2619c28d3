// The C++ interface (capsule.hpp) over the C one: the same results in the same words, null
// (an empty object) handled as the C calls handle it, and objects that free themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "capsule/capsule.hpp"
#include "songs/builder/song_builder.h"

namespace capsule {
namespace {

// One pattern of 16 rows: channel 0 plays notes 40 to 55 on instrument 1, one a row, and channel 1
// stays empty. The refusals below lean on these sizes: channel index 2 and instrument 9 must stay
// out of range.
std::vector<uint8_t> twoChannelSong() {
  fixture::SongSpec spec;
  spec.channelCount = 2;
  std::vector<std::vector<PatternCell>> rows;
  for (int r = 0; r < 16; ++r)
    rows.push_back(fixture::row({{static_cast<uint8_t>(40 + r), 1, 0, 0, 0}, {}}));
  spec.patterns = {fixture::pattern(rows)};
  fixture::SampleSpec s;
  s.pcm = fixture::sweepWithNoise(3000);
  spec.instruments.push_back(fixture::singleSampleInstrument(s));
  return fixture::buildSongImage(spec);
}

TEST(CppInterface, ErrorsAreTheCInterfacesWithTheirReasons) {
  std::string why;
  const std::string text = "a text file, long enough to be anything at all";
  const Result<Module> broken = Module::load(text.data(), text.size(), &why);
  EXPECT_FALSE(broken);
  EXPECT_EQ(broken.error(), Error::data);
  EXPECT_EQ(why, "neither a module (XM, MOD, S3M, IT) nor a song image");
  // A null pointer with a length is a bad argument, not bad data. No reason string is passed here,
  // so asking for the reason is optional.
  EXPECT_EQ(Module::load(nullptr, 10).error(), Error::argument);

  const std::vector<uint8_t> image = twoChannelSong();
  Result<Module> module = Module::load(image.data(), image.size());
  ASSERT_TRUE(module);
  // 7999 Hz sits one below 8000, a rate at which other tests do make players.
  EXPECT_EQ(Player::create(*module, 7999).error(), Error::rate);
  // The rate is a good one, so only the empty module can cause the error.
  EXPECT_EQ(Player::create(Module{}, 44100).error(), Error::argument);
  EXPECT_EQ(Output::create(0).error(), Error::rate);
  EXPECT_EQ(Output::create(44100, 5).error(), Error::argument);
  EXPECT_EQ(module->duration(1).error(), Error::rate);
  EXPECT_STREQ(errorMessage(Error::tooFar), capsule_error_message(CAPSULE_ERROR_TOO_FAR));

  Result<Player> player = Player::create(*module, 44100);
  ASSERT_TRUE(player);
  std::vector<int16_t> pcm(2 * 1000);
  EXPECT_EQ(player->render(static_cast<int16_t*>(nullptr), 10).error(), Error::argument);
  // UINT64_MAX milliseconds times 44100 does not fit in 64 bits. A wrapped product could look like
  // an ordinary frame, so the call has to report the distance instead of seeking.
  EXPECT_EQ(player->seekMs(UINT64_MAX), Error::tooFar);
  EXPECT_EQ(player->jump(9999), Error::argument);
  EXPECT_EQ(player->jump(0, 0, static_cast<JumpAt>(77)), Error::argument);
  // Channels count from 0, so 2 is the first index past a two-channel song.
  EXPECT_EQ(player->muteChannel(2, true), Error::argument);
  // NaN compares false with both ends of a range, so a plain "below or above" check would let it
  // through.
  EXPECT_EQ(player->setChannelGain(0, std::nanf("")), Error::argument);
  EXPECT_EQ(player->fade(-5.0f, 10), Error::argument);
  EXPECT_EQ(player->restart(256), Error::argument);
  EXPECT_EQ(player->channelStatus(99).error(), Error::argument);
  EXPECT_EQ(player->changeGlobalVolume(INT32_MAX), Error::none);  // clamped, as documented
}

// A module from a path is the module its bytes make, read through a link or from a FIFO as from
// a file; what cannot be read is Error::file, and every reason names the path.
TEST(CppInterface, ModulesLoadFromAPathThroughLinksAndFifos) {
  const std::vector<uint8_t> image = twoChannelSong();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("capsule-load-file-" + std::to_string(getpid()));
  // Clears what an earlier process with the same id may have left; the symlink and mkfifo calls
  // below fail on names that already exist.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // next line. For the FIFO that close is what gives the reader its end of file.
  const auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  write("song.img", image);
  // The first half keeps the image's beginning, so it is still taken for a song image and fails at
  // an offset, unlike the empty file, which is taken for nothing known.
  write("half.img", std::vector<uint8_t>(image.begin(), image.begin() + image.size() / 2));
  write("empty.img", {});
  std::filesystem::create_symlink(dir / "song.img", dir / "link.img");
  ASSERT_EQ(mkfifo((dir / "fifo.img").c_str(), 0600), 0);
  // Written on this thread, the FIFO would wait for a reader that only comes later in the loop.
  // Keep fifo.img among the cases, since the join waits until it has been read. The loop uses
  // EXPECT alone: an ASSERT would return with the thread still joinable, and destroying it then
  // ends the program.
  std::thread feeder([&] { write("fifo.img", image); });  // blocks until the load opens it

  // Renders 4410 stereo frames, a tenth of a second at 44100 Hz, with a new player each time so
  // that equal modules give equal samples. If no player can be made, the buffer stays all zeros.
  const auto rendered = [](const Module& module) {
    std::vector<int16_t> pcm(2 * 4410);
    Result<Player> player = Player::create(module, 44100);
    if (player) (void)player->render(pcm.data(), 4410);
    return pcm;
  };
  const std::vector<int16_t> expected = rendered(Module::load(image.data(), image.size()).value());
  struct Case {
    std::string name;
    Error error;
    std::string says;  // the reason's start after the path and ": "
  };
  const Case cases[] = {
      {"song.img", Error::none, ""},
      {"link.img", Error::none, ""},
      {"fifo.img", Error::none, ""},
      {"missing.img", Error::file, "cannot open: No such file or directory"},
      {"", Error::file, "is a folder, not a file"},  // the folder itself
      {"half.img", Error::data, "offset "},
      {"empty.img", Error::data, "neither a module (XM, MOD, S3M, IT) nor a song image"},
  };
  for (const Case& c : cases) {
    // Appending the empty name gives the folder with a trailing slash, and the reason must begin
    // with exactly that string.
    const std::string path = (dir / c.name).string();
    SCOPED_TRACE(path);
    std::string why;
    const Result<Module> module = Module::loadFile(path, &why);
    // A successful result reports Error::none, so one comparison serves both kinds of case.
    EXPECT_EQ(module.error(), c.error) << why;
    if (c.error == Error::none) {
      EXPECT_EQ(rendered(*module), expected);
    } else {
      // rfind from position 0 can match only at the start, which makes this a prefix test. What
      // follows is left open, so "offset " accepts any offset.
      EXPECT_EQ(why.rfind(path + ": " + c.says, 0), 0u) << why;
    }
  }
  feeder.join();
  std::filesystem::remove_all(dir);
}

// What the C++ objects render is what the C calls render; an empty object (default-made or
// moved from) answers every call as the C calls answer a null handle.
TEST(CppInterface, ObjectsRenderAsTheCCallsAndEmptyOnesAreRefused) {
  const std::vector<uint8_t> image = twoChannelSong();
  Module module = Module::load(image.data(), image.size()).value();
  Player player = Player::create(module, 48000).value();
  std::vector<int16_t> viaCpp(2 * 5000), viaC(2 * 5000);
  Result<size_t> rendered = player.render(viaCpp.data(), 5000);
  ASSERT_TRUE(rendered);
  EXPECT_EQ(*rendered, 5000u);
  capsule_player* c = nullptr;
  // Both players come from the same module at the same rate and start at frame 0, so the two
  // buffers must match sample for sample.
  ASSERT_EQ(capsule_player_create(module.handle(), 48000, &c), CAPSULE_OK);
  ASSERT_EQ(capsule_player_render_s16(c, viaC.data(), 5000, nullptr), CAPSULE_OK);
  capsule_player_free(c);
  EXPECT_EQ(viaCpp, viaC);
  const Status status = player.status().value();
  EXPECT_EQ(status.frame, 5000u);
  // The time is rounded down: 5,000,000 / 48000 is 104.17, reported as 104.
  EXPECT_EQ(status.time_ms, 5000u * 1000 / 48000);

  Player moved = std::move(player);
  EXPECT_FALSE(player);  // NOLINT: the moved-from object is empty, and says so
  EXPECT_TRUE(moved);
  // Buffer and length are valid, so the refusal can come only from the emptied player.
  EXPECT_EQ(player.render(viaCpp.data(), 10).error(), Error::argument);
  EXPECT_EQ(player.status().error(), Error::argument);
  EXPECT_EQ(player.seek(0), Error::argument);
  EXPECT_EQ(player.jump(0), Error::argument);
  EXPECT_EQ(player.schedule(100, Control::fade(0.0f, 10)).error(), Error::argument);
  // Default-made, so this reaches the empty state without a move.
  Output none;
  EXPECT_EQ(none.queue(module), Error::argument);
  EXPECT_EQ(none.schedule(0, Control::jump(0)).error(), Error::argument);
  EXPECT_EQ(none.play(module, 100), Error::argument);
  EXPECT_EQ(none.status().error(), Error::argument);
  EXPECT_EQ(none.stop(), Error::argument);
  EXPECT_EQ(Module{}.duration(44100).error(), Error::argument);
}

// Controls at a frame through the C++ interface: what the C call does, a sound's voice given
// back, a control refused as its untimed call refuses it.
TEST(CppInterface, ScheduledControlsAreTheCCallsAndGiveTheSoundsVoice) {
  const std::vector<uint8_t> image = twoChannelSong();
  Module module = Module::load(image.data(), image.size()).value();
  Player player = Player::create(module, 48000).value();
  capsule_player* c = nullptr;
  ASSERT_EQ(capsule_player_create(module.handle(), 48000, &c), CAPSULE_OK);
  // The voice is settled when the sound is scheduled, before any frame is rendered. That is what
  // lets its release be scheduled below with the voice's number.
  const Result<uint32_t> voice = player.schedule(1234, Control::playSound(1, 49, 64, kSamplePanning, 200));
  ASSERT_TRUE(voice);
  EXPECT_LT(*voice, kSoundVoices);
  EXPECT_TRUE(player.schedule(3000, Control::fade(0.25f, 5)));
  EXPECT_TRUE(player.schedule(4000, Control::jump(0, 0, JumpAt::nextBeat)));
  EXPECT_TRUE(player.schedule(4500, Control::changeGlobalVolume(-8)));
  EXPECT_TRUE(player.schedule(4800, Control::releaseSound(*voice)));
  // Zeroed first, so every field not set below is 0, such as the jump's target; each record must
  // also state its own size before it is passed.
  capsule_control controls[5] = {};
  for (capsule_control& k : controls) k.size = sizeof k;
  controls[0].kind = CAPSULE_CONTROL_SOUND;
  controls[0].instrument = 1;
  controls[0].note = 49;
  controls[0].volume = 64;
  controls[0].panning = CAPSULE_SAMPLE_PANNING;
  controls[0].priority = 200;
  controls[1].kind = CAPSULE_CONTROL_FADE;
  controls[1].gain = 0.25f;
  controls[1].ms = 5;
  controls[2].kind = CAPSULE_CONTROL_JUMP;
  controls[2].at = CAPSULE_JUMP_NEXT_BEAT;
  controls[3].kind = CAPSULE_CONTROL_GLOBAL_VOLUME;
  controls[3].delta = -8;
  controls[4].kind = CAPSULE_CONTROL_RELEASE;
  const uint64_t frames[5] = {1234, 3000, 4000, 4500, 4800};
  for (int i = 0; i < 5; ++i) {
    // The first schedule call writes the chosen voice into controls[0], so the release can be
    // completed only after that call, not while the records are being set up.
    if (i == 4) controls[4].voice = controls[0].voice;
    ASSERT_EQ(capsule_player_schedule(c, frames[i], &controls[i]), CAPSULE_OK) << i;
  }
  EXPECT_EQ(controls[0].voice, *voice);
  // 6000 frames run 1200 past the last control at 4800, so the effect of each one falls inside the
  // comparison.
  std::vector<int16_t> viaCpp(2 * 6000), viaC(2 * 6000);
  ASSERT_TRUE(player.render(viaCpp.data(), 6000));
  ASSERT_EQ(capsule_player_render_s16(c, viaC.data(), 6000, nullptr), CAPSULE_OK);
  EXPECT_EQ(viaCpp, viaC);
  capsule_player_free(c);
  EXPECT_EQ(player.schedule(0, Control::playSound(9, 49)).error(), Error::argument);
  EXPECT_EQ(player.schedule(0, Control::fade(2.0f, 0)).error(), Error::argument);
  // Voices count from 0, so kSoundVoices is the first number past the last voice.
  EXPECT_EQ(player.schedule(0, Control::releaseSound(kSoundVoices)).error(), Error::argument);
}

// A caller's record is written no further than the size it gives: a program built against a
// later header, whose records have grown, keeps its new fields; one built against this header
// gets nothing past them; a size below this first sized release's is refused, untouched.
TEST(CInterface, RecordsAreWrittenNoFurtherThanTheirSize) {
  const std::vector<uint8_t> image = twoChannelSong();
  capsule_module* module = nullptr;
  capsule_player* player = nullptr;
  ASSERT_EQ(capsule_module_load(image.data(), image.size(), &module, nullptr, 0), CAPSULE_OK);
  ASSERT_EQ(capsule_player_create(module, 44100, &player), CAPSULE_OK);
  std::vector<int16_t> pcm(2 * 1000);
  ASSERT_EQ(capsule_player_render_s16(player, pcm.data(), 1000, nullptr), CAPSULE_OK);
  // Not zero, so that clearing bytes past the limit shows as well as filling them.
  constexpr uint8_t kUntouched = 0xAB;
  // One record type and the C call that fills it, behind a void pointer so that a single loop can
  // test them all.
  struct Record {
    const char* name;
    size_t size;
    size_t firstSize;  // the size a program built against the first sized release passes
    std::function<int(void*)> fill;
  };
  // The status record has grown: its first sized form ends where events_dropped begins. The other
  // two give their full size as the first one, so for them those two cases coincide.
  const Record records[] = {
      {"status", sizeof(capsule_status), offsetof(capsule_status, events_dropped),
       [&](void* r) { return capsule_player_status(player, static_cast<capsule_status*>(r)); }},
      {"channel status", sizeof(capsule_channel_status), sizeof(capsule_channel_status),
       [&](void* r) {
         return capsule_player_channel_status(player, 0, static_cast<capsule_channel_status*>(r));
       }},
      {"duration", sizeof(capsule_duration), sizeof(capsule_duration),
       [&](void* r) {
         return capsule_module_duration(module, 44100, static_cast<capsule_duration*>(r));
       }},
  };
  for (const Record& record : records) {
    struct Case {
      const char* what;
      size_t given;
      int expected;
    };
    const Case cases[] = {
        {"this header's record", record.size, CAPSULE_OK},
        {"a later header's record, 32 bytes longer", record.size + 32, CAPSULE_OK},
        {"the first sized release's record", record.firstSize, CAPSULE_OK},
        {"a record shorter than any release's", record.firstSize - 4, CAPSULE_ERROR_ARGUMENT}};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(record.name) + ": " + c.what);
      // The longest size given is record.size + 32, so at least 32 marked bytes lie beyond it and
      // an overrun lands inside the buffer, where it can be seen.
      std::vector<uint8_t> memory(record.size + 64, kUntouched);
      // The size is the first field of each record, so it is copied to the front of the raw bytes.
      std::memcpy(memory.data(), &c.given, sizeof c.given);
      EXPECT_EQ(record.fill(memory.data()), c.expected);
      size_t kept = 0;
      std::memcpy(&kept, memory.data(), sizeof kept);
      EXPECT_EQ(kept, c.given) << "the size field";
      // The limit is the smaller of the two sizes: a record 32 bytes longer is written up to
      // record.size, a shorter accepted one up to its own size. A refused record keeps only the
      // size the test put there.
      const size_t written =
          c.expected == CAPSULE_OK ? std::min(c.given, record.size) : sizeof c.given;
      const auto past = std::find_if(memory.begin() + static_cast<std::ptrdiff_t>(written),
                                     memory.end(), [](uint8_t b) { return b != kUntouched; });
      EXPECT_EQ(past, memory.end()) << "a byte written past " << written;
    }
  }
  // A call that returned CAPSULE_OK and wrote nothing would pass the loop above, so one record is
  // read back: 1000 frames were rendered.
  capsule_status status{};
  status.size = sizeof status;
  ASSERT_EQ(capsule_player_status(player, &status), CAPSULE_OK);
  EXPECT_EQ(status.frame, 1000u);  // and the fields are filled
  capsule_player_free(player);
  capsule_module_free(module);
}

}  // namespace
}  // namespace capsule

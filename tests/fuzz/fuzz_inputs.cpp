#include "tests/fuzz/fuzz_inputs.h"
#include "song/song_loader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "capsule/capsule.h"
#include "capsule/capsule_c.h"
#include "player/player.h"
#include "song/codec_formats.h"
#include "song/image_check.h"
#include "song/it_reader.h"
#include "song/it_samples.h"
#include "song/mod_reader.h"
#include "song/s3m_reader.h"
#include "song/xm_image.h"
#include "tests/fuzz/song_from_bytes.h"
#include "tools/library/offline_render.h"
#include "tools/library/song_packer.h"

namespace capsule {

void fuzzXmInput(const uint8_t* data, size_t size) {
  try {
    tools::PackOptions options;
    options.codec = kCodecALaw;  // one fast encoder: the fuzzer is after the reader and packer
    const tools::PackResult packed = tools::packXm(tools::readXm(data, size), options);
    releaseSong(loadSong(packed.image.data()));
  } catch (const tools::Failure&) {
  } catch (const tools::PackError&) {
  }
}

namespace {

[[noreturn]] void fail(const char* what);

// Every cell of every pattern, as a visualiser reads them: a text within its bytes and
// terminated, a row's text likewise; a pattern past the song's is refused.
void readEveryCell(const Song& song) {
  const auto* module = reinterpret_cast<const capsule_module*>(&song);
  capsule_module_info info{};
  info.size = sizeof info;
  if (capsule_module_get_info(module, &info) != CAPSULE_OK) fail("no info of a loaded song");
  for (uint32_t pattern = 0; pattern <= info.pattern_count; ++pattern) {
    uint32_t rows = 0;
    const bool has = capsule_module_pattern_rows(module, pattern, &rows) == CAPSULE_OK;
    if (pattern == info.pattern_count) {
      if (has) fail("a pattern past the song's has rows");
      break;
    }
    if (!has || rows < 1 || rows > 256) fail("a pattern without its rows");
    for (uint32_t row = 0; row < rows; ++row) {
      char text[600];
      if (capsule_module_row_text(module, pattern, row, text, sizeof text) != CAPSULE_OK ||
          std::memchr(text, '\0', sizeof text) == nullptr)
        fail("a row without its text");
      for (uint32_t channel = 0; channel < info.channel_count; ++channel) {
        capsule_cell cell{};
        cell.size = sizeof cell;
        if (capsule_module_cell(module, pattern, row, channel, &cell) != CAPSULE_OK ||
            std::memchr(cell.text, '\0', sizeof cell.text) == nullptr || std::strlen(cell.text) < 13)
          fail("a cell without its text");
      }
    }
  }
}

void fuzzReader(bool (*read)(const uint8_t*, uint64_t, XmModule&, Failure&), const uint8_t* data,
                size_t size) {
  XmModule module;
  Failure error;
  if (!read(data, size, module, error)) return;
  if (Song* song = songFromXm(module, error)) {
    readEveryCell(*song);
    tools::RenderRequest request;
    request.blocks = 40;
    tools::renderSongBlocks(song, request, [](const int16_t*, int32_t, const PositionRecord&) {});
    request.blocks = 10;
    request.listener.interpolation = Interpolation::sinc;  // the filter that reads furthest around a frame
    tools::renderSongBlocks(song, request, [](const int16_t*, int32_t, const PositionRecord&) {});
    SongDuration duration{};
    (void)songDuration(song, 44100, duration);
    releaseSong(song);
  }
  try {
    tools::PackOptions options;
    options.codec = kCodecALaw;
    releaseSong(loadSong(tools::packXm(module, options).image.data()));
  } catch (const tools::PackError&) {
  }
}

}  // namespace

void fuzzModInput(const uint8_t* data, size_t size) {
  fuzzReader(looksLikeMod(data, size) ? readMod : readOldMod, data, size);
}

void fuzzS3mInput(const uint8_t* data, size_t size) { fuzzReader(readS3m, data, size); }

void fuzzItInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> exact(data, data + size);  // a block of exactly this size
  Failure failure;
  Song* song = loadIt(exact.data(), exact.size(), failure);
  if (song == nullptr) return;
  readEveryCell(*song);
  tools::RenderRequest request;
  request.blocks = 40;
  tools::renderSongBlocks(song, request, [](const int16_t*, int32_t, const PositionRecord&) {});
  if (PlayerState* player = createPlayer(song, 22050)) {
    // The filter that reads furthest around a frame.
    (void)changeSettings(*player, [](ListenerSettings& s) { s.interpolation = Interpolation::sinc; });
    (void)seekToTimeMs(*player, 1500);
    std::vector<int16_t> pcm(2 * 2000);
    renderS16(*player, pcm.data(), 2000);
    freePlayer(player);
  }
  SongDuration duration{};
  (void)songDuration(song, 44100, duration);
  releaseSong(song);
}

void fuzzItSampleInput(const uint8_t* data, size_t size) {
  if (size < 3) return;
  const ItSampleFormat format{(data[0] & 1) != 0, (data[0] & 2) != 0, (data[0] & 4) != 0,
                              (data[0] & 8) != 0, (data[0] & 16) != 0};
  const uint32_t frames = static_cast<uint32_t>(data[1] | data[2] << 8) * 4;
  const std::vector<uint8_t> exact(data + 3, data + size);
  std::vector<int16_t> pcm;
  uint64_t offset = 0;
  std::string reason;
  if (!decodeItSample(exact.data(), exact.size(), frames, format, pcm, offset, reason) &&
      offset > exact.size())
    std::abort();  // a refusal names a place inside what it was given
}

void fuzzImageInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> exact(data, data + size);  // a block of exactly this size
  if (validateSongImage(exact.data(), exact.size()).ok) releaseSong(loadSong(exact.data()));
}

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "render fuzzer: %s\n", what);
  std::abort();
}

// Events as compared: all but the offset, which depends on the calls. A player's events are
// also checked against the call they came in.
using EventKey = std::array<uint64_t, 11>;
struct EventLog {
  std::vector<EventKey> events;
  uint64_t callStart = 0;
  bool misplaced = false;
  void add(const capsule_event& e) {
    misplaced |= e.frame != callStart + e.offset;
    events.push_back({e.frame, e.kind, e.channel, e.order, e.pattern, e.row, e.tick, e.note,
                      e.instrument, e.volume, e.value});
  }
  static void callback(void* user, const capsule_event* e) {
    static_cast<EventLog*>(user)->add(*e);
  }
  void listenTo(PlayerState& player) {
    if (setEvents(player, kAllSongEventKinds, 4, callback, this) != Error::none)
      fail("out of memory");
  }
};

// The requests of the song for block `block`, asked of `player` as the offline renderer asks
// them of the device's player.
void askBefore(PlayerState& player, const fuzz::FuzzSong& song, int64_t block) {
  for (const tools::JumpRequest& jump : song.jumps)
    if (jump.block == block) jumpToRow(player, jump.order, jump.row);
  for (const tools::VolumeRequest& change : song.volumeChanges)
    if (change.block == block) changeGlobalVolume(player, change.delta);
}

// Two players of one song rendered in turns, each into the caller's buffer in pieces of
// random sizes that end only where a request is due: both must give `expected`.
void renderThroughPlayers(const std::vector<uint8_t>& image, const fuzz::FuzzSong& song,
                          const std::vector<int16_t>& expected,
                          const std::vector<EventKey>& expectedEvents, uint32_t seed) {
  Song* loaded = loadSong(image.data());
  PlayerState* players[2] = {createPlayer(loaded, song.rate), createPlayer(loaded, song.rate)};
  if (loaded == nullptr || players[0] == nullptr || players[1] == nullptr) fail("out of memory");
  for (PlayerState* player : players)
    (void)changeSettings(*player, [&](ListenerSettings& s) { s.interpolation = song.interpolation; });
  EventLog logs[2];
  logs[0].listenTo(*players[0]);  // the second renders without: events never change the sound
  const size_t blockFrames = static_cast<size_t>(tools::blockFramesAt(song.rate));
  const size_t frames = expected.size() / 2;
  std::vector<int16_t> out[2] = {std::vector<int16_t>(expected.size()),
                                 std::vector<int16_t>(expected.size())};
  size_t at[2] = {0, 0};
  std::minstd_rand random(seed);
  for (int64_t block = 0; static_cast<size_t>(block) * blockFrames < frames; ++block) {
    bool due = false;
    for (const tools::JumpRequest& jump : song.jumps) due |= jump.block == block;
    for (const tools::VolumeRequest& change : song.volumeChanges) due |= change.block == block;
    if (!due && block != 0) continue;
    // Each player up to this block's start, then the block's requests.
    const size_t stop = static_cast<size_t>(block) * blockFrames;
    for (int p = 0; p < 2; ++p) {
      while (at[p] < stop) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(random() % 3000 + 1, stop - at[p]));
        logs[p].callStart = at[p];
        renderS16(*players[p], out[p].data() + 2 * at[p], n);
        at[p] += n;
      }
      askBefore(*players[p], song, block);
    }
  }
  for (bool more = true; more;) {  // the rest, the two players in turns
    more = false;
    for (int p = 0; p < 2; ++p) {
      if (at[p] == frames) continue;
      const auto n = static_cast<uint32_t>(std::min<size_t>(random() % 3000 + 1, frames - at[p]));
      logs[p].callStart = at[p];
      renderS16(*players[p], out[p].data() + 2 * at[p], n);
      at[p] += n;
      more = true;
    }
  }
  freePlayer(players[0]);
  freePlayer(players[1]);
  releaseSong(loaded);
  if (out[0] != expected || out[1] != expected)
    fail("a player rendering into a buffer differs from the blocks");
  if (logs[0].misplaced) fail("an event's offset is not where its frame is in the call");
  if (logs[0].events != expectedEvents) fail("a player cut otherwise gives other events");
}

// Seeking to a frame, anywhere, gives what rendering from the start gives from that frame on
// (without requests: they are asked of blocks, which a seek passes over). `whole` is that
// render, which the players above have given too.
void seekThroughPlayer(const std::vector<uint8_t>& image, const fuzz::FuzzSong& song,
                       const std::vector<int16_t>& whole, const std::vector<EventKey>& wholeEvents,
                       uint32_t seed) {
  Song* loaded = loadSong(image.data());
  PlayerState* player = createPlayer(loaded, song.rate);
  if (loaded == nullptr || player == nullptr) fail("out of memory");
  (void)changeSettings(*player, [&](ListenerSettings& s) { s.interpolation = song.interpolation; });
  EventLog log;
  log.listenTo(*player);
  const size_t frames = whole.size() / 2;
  constexpr size_t kCompared =
      4096;  // frames after each landing: the seek's own work is what is under test
  std::vector<int16_t> after(2 * kCompared);
  std::minstd_rand random(seed);
  for (int i = 0; i < 3; ++i) {
    const size_t frame = random() % frames;
    const size_t compared = std::min(kCompared, frames - frame);
    if (seekToFrame(*player, frame) != Error::none) fail("a seek within the song refused");
    log.events.clear();
    log.callStart = frame;
    renderS16(*player, after.data(), static_cast<uint32_t>(compared));
    std::vector<EventKey> expected;
    for (const EventKey& e : wholeEvents)
      if (e[0] >= frame && e[0] < frame + compared) expected.push_back(e);
    // The call's last frame: an event there belongs to the next call, but for the song's end.
    while (!log.events.empty() && log.events.back()[0] >= frame + compared) log.events.pop_back();
    if (log.events != expected || log.misplaced)
      fail("the events after a seek are not those of the render from the start");
    if (!std::equal(after.begin(), after.begin() + 2 * static_cast<std::ptrdiff_t>(compared),
                    whole.begin() + 2 * static_cast<std::ptrdiff_t>(frame)))
      fail("a seek does not go on as rendering from the start does");
  }
  freePlayer(player);
  releaseSong(loaded);
}

}  // namespace

void fuzzRenderInput(const uint8_t* data, size_t size) {
  const fuzz::FuzzSong song = fuzz::songFromBytes(data, size);
  const std::vector<uint8_t> image = fixture::buildSongImage(song.spec);
  const ImageCheck check = validateSongImage(image.data(), image.size());
  if (!check.ok) {
    std::fprintf(stderr, "%s\n", check.message.c_str());
    fail("the checker refuses a song the format allows");
  }
  tools::RenderRequest request;
  request.rate = song.rate;
  request.listener.interpolation = song.interpolation;
  request.blocks = fuzz::kRenderedBlocks;
  request.jumps = song.jumps;
  request.volumeChanges = song.volumeChanges;
  std::vector<EventKey> events;
  request.eventKinds = kAllSongEventKinds;
  request.onEvent = [&](const capsule_event& e) {
    EventLog log;
    log.callStart = e.frame - e.offset;
    log.add(e);
    events.push_back(log.events[0]);
  };
  const tools::RenderedSong first = tools::renderSongImage(image.data(), request);
  // Two players rendering in turns must give the blocks' stream: a render of its own, twice.
  renderThroughPlayers(image, song, first.pcm, events, static_cast<uint32_t>(size));
  // A seek passes over the requests: it is held to the song rendered without them.
  if (song.jumps.empty() && song.volumeChanges.empty()) {
    seekThroughPlayer(image, song, first.pcm, events, static_cast<uint32_t>(size));
  } else {
    fuzz::FuzzSong plain = song;
    plain.jumps.clear();
    plain.volumeChanges.clear();
    request.jumps.clear();
    request.volumeChanges.clear();
    events.clear();
    const std::vector<int16_t> pcm = tools::renderSongImage(image.data(), request).pcm;
    seekThroughPlayer(image, plain, pcm, events, static_cast<uint32_t>(size));
  }
}

namespace {

// The bytes' own choices for the controls, read from their end: a host's calls are anything.
struct Choices {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint32_t next() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i, ++at)
      value = value << 8 | (size > 0 ? data[size - 1 - at % size] : 0);
    return value;
  }
};

}  // namespace

void fuzzModuleInput(const uint8_t* data, size_t size) {
  capsule_module* module = nullptr;
  char why[128];
  if (capsule_module_load(data, size, &module, why, sizeof why) != CAPSULE_OK) {
    if (module != nullptr || why[0] == '\0')
      fail("a refused module without a reason, or with a handle");
    return;
  }
  readEveryCell(*reinterpret_cast<const Song*>(module));
  Choices choose{data, size};
  constexpr int kRate = 8000;  // the lowest: the cost is in the replayer, not the frames
  capsule_player* player = nullptr;
  if (capsule_player_create(module, kRate, &player) != CAPSULE_OK)
    fail("no player of a loaded module");
  std::vector<int16_t> pcm(2 * 1600);
  size_t rendered = 0;
  capsule_status status{};
  status.size = sizeof status;
  capsule_player_render_s16(player, pcm.data(), 1600, &rendered);
  capsule_player_status(player, &status);
  if (status.frame != rendered || status.channel_count == 0)
    fail("the status does not follow the render");
  capsule_player_seek_ms(player, choose.next() % 60000);
  capsule_player_jump(player, choose.next() % 300, choose.next() % 300,
                      static_cast<int>(choose.next() % 4), choose.next() % 300);
  capsule_player_mute_channel(player, choose.next() % 40, 1);
  capsule_player_solo_channel(player, choose.next() % 40, 1);
  capsule_player_set_channel_gain(player, choose.next() % 40,
                                  static_cast<float>(choose.next() % 300) / 100.0f);
  capsule_player_change_global_volume(player, static_cast<int32_t>(choose.next()));
  capsule_player_fade(player, static_cast<float>(choose.next() % 150) / 100.0f,
                      choose.next() % 500);
  capsule_player_measure_channel_peaks(player, 1);
  capsule_player_set_passes(player, choose.next() % 3);
  capsule_player_set_tempo(player, 0.2 + (choose.next() % 400) / 100.0);
  capsule_player_set_pitch(player, 0.2 + (choose.next() % 400) / 100.0);
  uint32_t voice = 0;
  capsule_player_play_sound(player, choose.next() % 130, choose.next() % 100, choose.next() % 70,
                            static_cast<int>(choose.next() % 260) - 2, &voice);
  capsule_player_play_sound(player, choose.next() % 130, choose.next() % 100, choose.next() % 70,
                            static_cast<int>(choose.next() % 260) - 2, nullptr);
  capsule_player_release_sound(player, choose.next() % 2 == 0 ? voice : choose.next() % 10);
  // A sound from the bytes as PCM, in any of the shapes a game may give, played at a priority.
  capsule_sound* sound = nullptr;
  const int channels = 1 + static_cast<int>(choose.next() % 2);
  const bool isFloat = choose.next() % 2 == 0;
  const size_t unit = isFloat ? sizeof(float) : sizeof(int16_t);
  const size_t frames = size / (unit * static_cast<size_t>(channels));
  std::vector<uint8_t> aligned(data, data + size);  // the PCM's own alignment
  std::vector<float> values(frames * static_cast<size_t>(channels) + 1);
  if (isFloat) std::memcpy(values.data(), aligned.data(), frames * unit * static_cast<size_t>(channels));
  const void* samples = isFloat ? static_cast<const void*>(values.data()) : aligned.data();
  const size_t loopStart = frames > 0 ? choose.next() % frames : 0;
  const size_t loopEnd = choose.next() % 2 == 0 ? 0 : loopStart + 1 + choose.next() % (frames + 1);
  const int pcmRate = 8000 + static_cast<int>(choose.next() % 185000);
  const int made = capsule_sound_create(samples, frames, channels, isFloat ? CAPSULE_PCM_F32 : CAPSULE_PCM_S16,
                                        pcmRate, loopStart, loopEnd, &sound);
  if ((made == CAPSULE_OK) != (sound != nullptr)) fail("a sound's code and its handle disagree");
  if (sound != nullptr) {
    capsule_player_play_pcm(player, sound, choose.next() % 70, static_cast<int>(choose.next() % 260) - 2,
                            choose.next() % 260, &voice);
    capsule_player_release_sound(player, choose.next() % 2 == 0 ? voice : choose.next() % 10);
  }
  // Controls for frames to come, of any kind and with any fields.
  for (int n = 0; n < 3; ++n) {
    capsule_control c{};
    c.size = sizeof c;
    c.kind = static_cast<int>(choose.next() % 8);
    c.order = choose.next() % 300;
    c.row = choose.next() % 300;
    c.at = static_cast<int>(choose.next() % 5);
    c.rows_per_beat = choose.next() % 300;
    c.delta = static_cast<int32_t>(choose.next());
    c.gain = static_cast<float>(choose.next() % 150) / 100.0f;
    c.ms = choose.next() % 500;
    c.instrument = choose.next() % 130;
    c.note = choose.next() % 100;
    c.volume = choose.next() % 70;
    c.panning = static_cast<int>(choose.next() % 260) - 2;
    c.priority = choose.next() % 260;
    c.sound = sound;
    c.voice = choose.next() % 10;
    capsule_player_schedule(player, choose.next() % 40000, &c);
  }
  size_t events = 0;
  capsule_player_set_events(
      player, choose.next() & 0xFFF, choose.next() % 260,
      [](void* user, const capsule_event*) { ++*static_cast<size_t*>(user); }, &events);
  capsule_player_render_s16(player, pcm.data(), 1600, &rendered);
  std::vector<float> floats(2 * 800);
  capsule_player_render_f32(player, floats.data(), 800, &rendered);
  // Back to somewhere before, from what the player kept on its way, in pieces of any size.
  capsule_player_seek_ms(player, choose.next() % 60000);
  for (size_t done = 0; done < 1600;) {
    const size_t piece = 1 + choose.next() % 700;
    capsule_player_render_s16(player, pcm.data(), std::min(piece, 1600 - done), &rendered);
    done += std::min(piece, 1600 - done);
  }
  capsule_player_status(player, &status);
  for (uint32_t c = 0; c < status.channel_count; ++c) {
    capsule_channel_status channel{};
    channel.size = sizeof channel;
    if (capsule_player_channel_status(player, c, &channel) != CAPSULE_OK)
      fail("a channel the song has refused");
  }
  capsule_player_free(player);
  capsule_sound_free(sound);  // after the player that played it
  capsule_module_info info{};
  info.size = sizeof info;
  if (capsule_module_get_info(module, &info) != CAPSULE_OK || info.title == nullptr)
    fail("no module info");
  for (uint32_t i = 1; i <= info.instrument_count; ++i) {
    const char* name = nullptr;
    uint32_t samples = 0;
    if (capsule_module_instrument(module, i, &name, &samples) != CAPSULE_OK || name == nullptr)
      fail("an instrument the module has refused");
    for (uint32_t s = 0; s < samples; ++s)
      if (capsule_module_sample_name(module, i, s, &name) != CAPSULE_OK || name == nullptr)
        fail("a sample the module has refused");
  }
  // The duration, cut at ten minutes here: the full bound of a day would cost seconds a run.
  SongDuration duration{};
  if (!songDuration(reinterpret_cast<const Song*>(module), kRate, duration, nullptr, 600000))
    fail("no duration");
  capsule_module_free(module);
}

}  // namespace capsule

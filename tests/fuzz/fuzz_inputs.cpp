#include "song/song_loader.h"
#include "tests/fuzz/fuzz_inputs.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "song/codec_formats.h"
#include "song/image_check.h"
#include "capsule/capsule.h"
#include "player/player.h"
#include "tests/fuzz/song_from_bytes.h"
#include "tools/offline_render.h"
#include "tools/song_packer.h"

namespace capsule {

void fuzzXmInput(const uint8_t* data, size_t size) {
  try {
    tools::PackOptions options;
    options.codec = kCodecALaw;  // one fast encoder: the fuzzer is after the reader and packer
    const tools::PackResult packed = tools::packXm(tools::readXm(data, size), options);
    releaseSong(loadSong(packed.image.data()));
  } catch (const tools::XmError&) {
  } catch (const tools::PackError&) {
  }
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
                          const std::vector<int16_t>& expected, uint32_t seed) {
  Song* loaded = loadSong(image.data());
  PlayerState* players[2] = {createPlayer(loaded, song.rate), createPlayer(loaded, song.rate)};
  if (loaded == nullptr || players[0] == nullptr || players[1] == nullptr) fail("out of memory");
  const size_t blockFrames = static_cast<size_t>(tools::blockFramesAt(song.rate));
  const size_t frames = expected.size() / 2;
  std::vector<int16_t> out[2] = {std::vector<int16_t>(expected.size()), std::vector<int16_t>(expected.size())};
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
        renderFrames(*players[p], out[p].data() + 2 * at[p], n);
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
      renderFrames(*players[p], out[p].data() + 2 * at[p], n);
      at[p] += n;
      more = true;
    }
  }
  freePlayer(players[0]);
  freePlayer(players[1]);
  releaseSong(loaded);
  if (out[0] != expected || out[1] != expected) fail("a player rendering into a buffer differs from the blocks");
}

// Seeking to a frame, anywhere, gives what rendering from the start gives from that frame on
// (without requests: they are asked of blocks, which a seek passes over).
void seekThroughPlayer(const std::vector<uint8_t>& image, const fuzz::FuzzSong& song, uint32_t seed) {
  Song* loaded = loadSong(image.data());
  PlayerState* player = createPlayer(loaded, song.rate);
  if (loaded == nullptr || player == nullptr) fail("out of memory");
  const size_t frames = static_cast<size_t>(fuzz::kRenderedBlocks) * static_cast<size_t>(tools::blockFramesAt(song.rate));
  std::vector<int16_t> whole(2 * frames), after(2 * frames);
  renderFrames(*player, whole.data(), static_cast<uint32_t>(frames));
  std::minstd_rand random(seed);
  for (int i = 0; i < 3; ++i) {
    const size_t frame = random() % frames;
    seekToFrame(*player, frame);
    renderFrames(*player, after.data(), static_cast<uint32_t>(frames - frame));
    if (!std::equal(after.begin(), after.begin() + 2 * static_cast<std::ptrdiff_t>(frames - frame),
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
  request.blocks = fuzz::kRenderedBlocks;
  request.jumps = song.jumps;
  request.volumeChanges = song.volumeChanges;
  const tools::RenderedSong first = tools::renderSongImage(image.data(), request);
  const tools::RenderedSong second = tools::renderSongImage(image.data(), request);
  if (first.pcm != second.pcm) fail("two renders of one song differ");
  renderThroughPlayers(image, song, first.pcm, static_cast<uint32_t>(size));
  seekThroughPlayer(image, song, static_cast<uint32_t>(size));
}

}  // namespace capsule

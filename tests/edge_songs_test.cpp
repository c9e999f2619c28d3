#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "song/image_check.h"
#include "tests/fixtures/edge_songs.h"
#include "tools/library/offline_render.h"

namespace capsule {
namespace {

using namespace fixture;

std::vector<int16_t> render(const SongSpec& spec, int32_t rate, int64_t blocks) {
  const std::vector<uint8_t> image = buildSongImage(spec);
  EXPECT_TRUE(validateSongImage(image.data(), image.size()).ok);
  tools::RenderRequest request;
  request.rate = rate;
  request.blocks = blocks;
  return tools::renderSongImage(image.data(), request).pcm;
}

// Loudest left or right value among frames [from, to).
int loudest(const std::vector<int16_t>& pcm, size_t from, size_t to) {
  int peak = 0;
  for (size_t i = 2 * from; i < 2 * to && i < pcm.size(); ++i)
    peak = std::max(peak, std::abs(pcm[i]));
  return peak;
}

TEST(EdgeSongs, VoiceRewoundBackwardOutOfItsSampleIsSilentUntilTheNextNote) {
  constexpr size_t kRow = 882;  // speed 1, tempo 125
  const std::vector<int16_t> pcm = render(rewoundBackwardSong(), 44100, 16);
  EXPECT_GT(loudest(pcm, 0, kRow), 5000);
  // The rewound voice reads frame 0 and, weighted, the zero just before it; then nothing.
  EXPECT_EQ(loudest(pcm, kRewindRow * kRow + 2, kNextNoteRow * kRow), 0);
  EXPECT_GT(loudest(pcm, kNextNoteRow * kRow, (kNextNoteRow + 1) * kRow), 5000);
}

TEST(EdgeSongs, RampToZeroAt48000HzEndsAtZeroWithoutASpike) {
  const std::vector<int16_t> pcm = render(rampThroughZeroSong(), 48000, 40);
  const size_t frames = pcm.size() / 2;
  // The left gain stays near 3 of 255 (the rounding drifts a little on the way up too).
  EXPECT_LE(loudest(pcm, 0, frames), 32767 * 4 / 255);
  EXPECT_GT(loudest(pcm, 0, frames), 0);
  EXPECT_EQ(loudest(pcm, frames - 1000, frames), 0);
}

}  // namespace
}  // namespace capsule

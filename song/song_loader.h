// Builds a Song from a song image in one pass, decoding every sample, and releases it.
#pragma once

#include <cstdint>
#include <memory>

#include "song/song.h"

namespace capsule {

// `image` is the first byte of a song image. The image is trusted: images from outside the
// build go through validateSongImage first. Never returns null unless memory runs out. The
// song is only read from then on: playing it changes a player of it, never the song.
Song* buildSong(const uint8_t* image);

// PCM for one sample, in place of decoding what the image stores for it.
struct SamplePcm {
  const int16_t* frames;
  uint32_t count;  // as many as the image's sample decodes to
};

// The same, with `pcm[k]` as the PCM of the k-th sample that has data, in image order (the
// rest decoded). For a song built from a module in memory: its samples stay exact.
Song* buildSong(const uint8_t* image, const SamplePcm* pcm, uint32_t pcmCount);

// Releases the song with everything it owns; no player or output may still play it (the host
// interface's freeSong stops its output first). Null is ignored.
void releaseSong(Song* song);

// Owns a song and releases it however its holder's scope ends.
struct SongRelease {
  void operator()(Song* song) const { releaseSong(song); }
};
using OwnedSong = std::unique_ptr<Song, SongRelease>;

}  // namespace capsule

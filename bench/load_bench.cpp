// Load time of a song: codec conversion, amplification and crossfade of every sample.
#include <benchmark/benchmark.h>

#include "capsule/capsule.h"
#include "player/player.h"
#include "song/song_loader.h"
#include "songs/builder/song_builder.h"

namespace capsule {
namespace {

std::vector<uint8_t> songWithCodec(uint32_t codec) {
  fixture::SongSpec song;
  for (int i = 0; i < 8; ++i) {
    fixture::SampleSpec s;
    s.pcm = fixture::sweepWithNoise(8000 * 2);  // 2 s at 8 kHz
    s.codec = codec;
    s.loopType = 1;
    s.loopStart = 4000;
    // Equal to the 16000 frames generated above, so the two must change together.
    s.loopEnd = 16000;
    s.crossfadePercent = 20;
    s.amplification = 8;
    song.instruments.push_back(fixture::singleSampleInstrument(s));
  }
  return fixture::buildSongImage(song);
}

void loadSongOfCodec(benchmark::State& state) {
  const uint32_t codec = static_cast<uint32_t>(state.range(0));
  // Built once per run, before the timed loop, so encoding the image is not measured; releasing
  // the song is, since it happens inside the loop.
  const std::vector<uint8_t> image = songWithCodec(codec);
  for (auto _ : state) {
    Song* song = loadSong(image.data());
    benchmark::DoNotOptimize(song->instruments[0].samples[0]->data[100]);
    releaseSong(song);
  }
  state.SetLabel(codecName(codec));
  // One load handles 8 samples of 16000 frames, 128000 in all, which the library multiplies by the
  // iterations and divides by the elapsed time. Both numbers repeat songWithCodec's and must
  // follow it.
  state.counters["frames/s"] =
      benchmark::Counter(8.0 * 16000, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(loadSongOfCodec)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace capsule

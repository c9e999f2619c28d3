// Mixer speed: voice-frames mixed per second for the cases the inner loops specialise on,
// and whole-song rendering speed as a multiple of real time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "capsule/capsule.h"
#include "mixer/voice_mixer.h"
#include "player/player.h"
#include "song/module_loading.h"
#include "song/song_loader.h"
#include "tools/library/offline_render.h"
#include "songs/builder/song_builder.h"

namespace capsule {
namespace {

constexpr int kFrames = 884;  // one block at 44100 Hz

struct BenchSample {
  explicit BenchSample(uint8_t mode) : storage(8 + 20000 + 512) {
    for (size_t i = 0; i < 20000; ++i)
      storage[8 + i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
    sample.data = storage.data() + 8;
    sample.length = 20000;
    sample.loopMode = mode;
    sample.loopStart = mode == kLoopNone ? 0 : 15000;
    sample.loopLength = mode == kLoopNone ? 20000 : 5000;
  }
  std::vector<int16_t> storage;
  Sample sample{};
};

enum Case { kConstant, kRamping, kForwardLoop, kPingPong };

void mixerCase(benchmark::State& state, Case kind, uint64_t step) {
  const int voiceCount = static_cast<int>(state.range(0));
  const Song noSong{};
  PlayerState* player = createPlayer(&noSong, 44100);
  BenchSample looped(kind == kPingPong ? kLoopPingPong : kLoopForward);
  std::vector<float> out(2 * kFrames);
  auto arm = [&] {
    for (int i = 0; i < voiceCount; ++i) {
      Voice& v = player->mixer.voices[i];
      v.sample = &looped.sample;
      v.stepInteger = static_cast<uint32_t>(step >> 32);
      v.stepFraction = static_cast<uint32_t>(step);
      v.direction = 1;
      v.position = kind == kForwardLoop || kind == kPingPong ? 15000 + 37 * i : 37 * i;
      v.targetGainA = 100 + i;
      v.targetGainB = 150 - i;
      if (kind == kRamping) {
        v.gainA = v.gainB = 0;
        v.rampFramesLeft = 0;
      } else {
        v.rampFromTargetA = v.targetGainA;
        v.rampFromTargetB = v.targetGainB;
        v.gainA = static_cast<uint32_t>(v.targetGainA) * 256;
        v.gainB = static_cast<uint32_t>(v.targetGainB) * 256;
      }
    }
  };
  arm();
  for (auto _ : state) {
    if (kind == kRamping) {  // every block starts a new ramp on every voice
      for (int i = 0; i < voiceCount; ++i) player->mixer.voices[i].targetGainA ^= 1;
    }
    mixVoices(player->mixer, out.data(), kFrames, false);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["voice-frames/s"] = benchmark::Counter(
      double{kFrames} * voiceCount, benchmark::Counter::kIsIterationInvariantRate);
  freePlayer(player);
}

constexpr uint64_t kOne = uint64_t{1} << 32;
BENCHMARK_CAPTURE(mixerCase, constant_step_1_3, kConstant, kOne + kOne / 3)
    ->Arg(1)
    ->Arg(16)
    ->Arg(64);
BENCHMARK_CAPTURE(mixerCase, constant_step_0_7, kConstant, kOne * 7 / 10)->Arg(16);
BENCHMARK_CAPTURE(mixerCase, ramping, kRamping, kOne + kOne / 3)->Arg(16);
BENCHMARK_CAPTURE(mixerCase, forward_loop, kForwardLoop, kOne * 3 / 2)->Arg(16);
BENCHMARK_CAPTURE(mixerCase, ping_pong, kPingPong, kOne * 3 / 2)->Arg(16);

// The image of the song the player carries; empty, with the benchmark skipped, without one.
std::vector<uint8_t> embeddedImage(benchmark::State& state) {
  std::ifstream in(CAPSULE_EMBEDDED_IMAGE, std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (image.empty()) state.SkipWithError("no embedded song image");
  return image;
}

// The song the player carries, rendered offline for ten seconds.
void renderSong(benchmark::State& state) {
  const std::vector<uint8_t> image = embeddedImage(state);
  if (image.empty()) return;
  tools::RenderRequest request;
  request.blocks = tools::blocksForSeconds(10, 44100);
  for (auto _ : state)
    benchmark::DoNotOptimize(tools::renderSongImage(image.data(), request).pcm.data());
  state.counters["x realtime"] =
      benchmark::Counter(10.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(renderSong)->Unit(benchmark::kMillisecond);

// The same ten seconds from a player into a caller's buffer, asked for in pieces of the
// argument's size: 884 frames is a block at 44100 Hz, 256 a typical audio callback.
void renderIntoBuffer(benchmark::State& state) {
  const std::vector<uint8_t> image = embeddedImage(state);
  if (image.empty()) return;
  Song* song = loadSong(image.data());
  const auto piece = static_cast<uint32_t>(state.range(0));
  const uint32_t frames = 44100 * 10;
  std::vector<int16_t> out(2 * size_t{piece});
  for (auto _ : state) {
    PlayerState* player = createPlayer(song, 44100);
    for (uint32_t at = 0; at < frames; at += piece)
      renderS16(*player, out.data(), std::min(piece, frames - at));
    benchmark::DoNotOptimize(out.data());
    freePlayer(player);
  }
  state.counters["x realtime"] =
      benchmark::Counter(10.0, benchmark::Counter::kIsIterationInvariantRate);
  releaseSong(song);
}
BENCHMARK(renderIntoBuffer)->Arg(884)->Arg(256)->Unit(benchmark::kMillisecond);

// Reaching 3:00 into a song: rendering every frame (argument 0) against seeking (1), side by
// side, for the demo song and, when installed, heroes01 as it reads.
void reachThreeMinutes(benchmark::State& state, bool corpus) {
  Song* song = nullptr;
  if (corpus) {
    std::ifstream in("/usr/share/games/heroes/mod/heroes01.xm", std::ios::binary);
    const std::vector<uint8_t> xm((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    song = moduleFromBytes(xm);
    if (song == nullptr) {
      state.SkipWithError("heroes-sound-tracks is not installed");
      return;
    }
  } else {
    const std::vector<uint8_t> image = embeddedImage(state);
    if (image.empty()) return;
    song = loadSong(image.data());
  }
  constexpr uint32_t kFrames = 44100 * 180, kPiece = 4096;
  const bool seek = state.range(0) == 1;
  std::vector<int16_t> out(2 * kPiece);
  for (auto _ : state) {
    PlayerState* player = createPlayer(song, 44100);
    if (seek) {
      seekToFrame(*player, kFrames);
    } else {
      for (uint32_t at = 0; at < kFrames; at += kPiece)
        renderS16(*player, out.data(), std::min(kPiece, kFrames - at));
    }
    renderS16(*player, out.data(), kPiece);  // and what follows
    benchmark::DoNotOptimize(out.data());
    freePlayer(player);
  }
  releaseSong(song);
}
// The replayer alone over one pass of heroes01 (2:45): the floor under seeking, which also
// moves the voices.
void durationOfOnePass(benchmark::State& state) {
  std::ifstream in("/usr/share/games/heroes/mod/heroes01.xm", std::ios::binary);
  const std::vector<uint8_t> xm((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  Song* song = moduleFromBytes(xm);
  if (song == nullptr) {
    state.SkipWithError("heroes-sound-tracks is not installed");
    return;
  }
  SongDuration duration{};
  for (auto _ : state) benchmark::DoNotOptimize(songDuration(song, 44100, duration));
  state.counters["song seconds"] = duration.ms / 1000.0;
  releaseSong(song);
}
BENCHMARK(durationOfOnePass)->Unit(benchmark::kMillisecond);

// The worst a duration meets: pattern loops nested 32 deep, one a channel, at a row a tick and
// 255 BPM, each closing with E6F (range 15) or E61 (1), at tempo factor 1 or 4 (range 0 or 1):
// longer than the bound, which the measure must find out at a bounded cost.
void durationOfNestedLoops(benchmark::State& state) {
  using namespace fixture;
  constexpr int kDepth = 32;
  std::vector<std::vector<PatternCell>> rows(2 * kDepth, std::vector<PatternCell>(kDepth));
  const auto count = static_cast<uint8_t>(state.range(0));
  for (int k = 0; k < kDepth; ++k) {
    rows[k][k] = PatternCell{0, 0, 0, 0xE, 0x60};
    rows[2 * kDepth - 1 - k][k] = PatternCell{0, 0, 0, 0xE, static_cast<uint8_t>(0x60 | count)};
  }
  SongSpec spec;
  spec.channelCount = kDepth;
  spec.initialSpeed = 1;
  spec.initialTempo = 255;
  spec.patterns = {pattern(rows)};
  SampleSpec s;
  s.pcm = sweepWithNoise(1000);
  spec.instruments.push_back(singleSampleInstrument(s));
  const std::vector<uint8_t> image = buildSongImage(spec);
  Song* song = loadSong(image.data());
  SongDuration duration{};
  for (auto _ : state)
    benchmark::DoNotOptimize(songDuration(song, 44100, duration, nullptr, kLongestSeekMs,
                                          state.range(1) != 0 ? 4.0 : 1.0));
  state.counters["endless"] = duration.endless;
  releaseSong(song);
}
BENCHMARK(durationOfNestedLoops)
    ->Args({15, 0})
    ->Args({15, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A seek of an hour and of ten hours into heroes01 (as it reads), from a new player: the cost
// grows with the target, since a seek is exact only by running the song that far.
void seekHours(benchmark::State& state) {
  std::ifstream in("/usr/share/games/heroes/mod/heroes01.xm", std::ios::binary);
  const std::vector<uint8_t> xm((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  Song* song = moduleFromBytes(xm);
  if (song == nullptr) {
    state.SkipWithError("heroes-sound-tracks is not installed");
    return;
  }
  PlayerState* player = createPlayer(song, 44100);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        seekToTimeMs(*player, static_cast<uint64_t>(state.range(0)) * 3600 * 1000));
  freePlayer(player);
  releaseSong(song);
}
BENCHMARK(seekHours)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_CAPTURE(reachThreeMinutes, demo, false)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reachThreeMinutes, heroes01, true)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace capsule

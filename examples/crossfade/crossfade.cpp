// Crossfades two songs in a render loop: the first plays alone, then the second starts from
// its beginning and takes over during the fade; the mix is written to a WAVE file. No audio
// device is needed: the same loop would fill an audio callback's buffer.
//
//   crossfade FIRST.img SECOND.img OUT.wav [FADE_AT_SECONDS [FADE_SECONDS [TOTAL_SECONDS]]]
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <capsule/capsule.hpp>

namespace {

constexpr int32_t kRate = 44100;
constexpr uint32_t kPiece = 512;  // frames per pass of the loop, as an audio callback asks

std::vector<uint8_t> readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// As the player converts its mix: to the nearest (ties to even), held within 16 bits.
int16_t toSample(float value) {
  const float scaled = value * 32768.0f;
  if (scaled >= 32767.5f) return 32767;
  if (scaled < -32768.5f) return -32768;
  return static_cast<int16_t>(std::lrint(scaled));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(
        stderr, "usage: crossfade FIRST.img SECOND.img OUT.wav [FADE_AT [FADE_SECONDS [TOTAL]]]\n");
    return 2;
  }
  const double fadeAt = argc > 4 ? std::atof(argv[4]) : 10.0;
  const double fadeSeconds = argc > 5 ? std::atof(argv[5]) : 4.0;
  const double total = argc > 6 ? std::atof(argv[6]) : fadeAt + fadeSeconds + 10.0;
  if (!(fadeAt >= 0 && fadeSeconds > 0 && total >= fadeAt + fadeSeconds && total < 3600)) {
    std::fprintf(stderr,
                 "crossfade: the times must satisfy 0 <= FADE_AT, 0 < FADE_SECONDS, FADE_AT + "
                 "FADE_SECONDS <= TOTAL < 3600\n");
    return 2;
  }
  // Modules and players free themselves, on every way out.
  capsule::Module modules[2];
  capsule::Player players[2];
  for (int i = 0; i < 2; ++i) {
    const std::vector<uint8_t> image = readFile(argv[1 + i]);
    std::string reason;
    capsule::Result<capsule::Module> module =
        capsule::Module::load(image.data(), image.size(), &reason);
    if (!module) {
      std::fprintf(stderr, "crossfade: %s: %s\n", argv[1 + i],
                   image.empty() ? "cannot read it" : reason.c_str());
      return 1;
    }
    modules[i] = std::move(module).value();
    capsule::Result<capsule::Player> player = capsule::Player::create(modules[i], kRate);
    if (!player) {
      std::fprintf(stderr, "crossfade: %s\n", capsule::errorMessage(player.error()));
      return 1;
    }
    players[i] = std::move(player).value();
  }
  capsule::Player& first = players[0];
  capsule::Player& second = players[1];

  const auto fadeStart = static_cast<uint64_t>(fadeAt * kRate);
  const auto fadeFrames = static_cast<uint64_t>(fadeSeconds * kRate);
  const auto frames = static_cast<uint64_t>(total * kRate);
  std::vector<float> a(2 * kPiece), b(2 * kPiece);
  std::vector<int16_t> mix;
  mix.reserve(2 * frames);
  for (uint64_t at = 0; at < frames;) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(kPiece, frames - at));
    // Each song is rendered only while it is heard: the second starts at the fade.
    const bool firstHeard = at<fadeStart + fadeFrames, secondHeard = at + n> fadeStart;
    if (firstHeard) (void)first.render(a.data(), n);
    if (secondHeard) {
      const uint64_t skip =
          at < fadeStart ? fadeStart - at : 0;  // the fade begins inside this piece
      (void)second.render(b.data() + 2 * skip, n - skip);
      for (uint64_t i = 0; i < 2 * skip; ++i) b[i] = 0.0f;
    }
    for (uint32_t i = 0; i < n; ++i) {
      const uint64_t t = at + i;
      const float gain = t < fadeStart ? 0.0f
                         : t >= fadeStart + fadeFrames
                             ? 1.0f
                             : static_cast<float>(t - fadeStart) / static_cast<float>(fadeFrames);
      for (int c = 0; c < 2; ++c) {
        const float x = (firstHeard ? a[2 * i + c] * (1.0f - gain) : 0.0f) +
                        (secondHeard ? b[2 * i + c] * gain : 0.0f);
        mix.push_back(toSample(x));
      }
    }
    at += n;
  }
  std::vector<uint8_t> wave;
  const auto dataBytes = static_cast<uint32_t>(mix.size() * 2);
  wave.insert(wave.end(), {'R', 'I', 'F', 'F'});
  put(wave, 36 + dataBytes, 4);
  wave.insert(wave.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(wave, 16, 4);
  put(wave, 1, 2);  // PCM
  put(wave, 2, 2);
  put(wave, kRate, 4);
  put(wave, kRate * 4, 4);
  put(wave, 4, 2);
  put(wave, 16, 2);
  wave.insert(wave.end(), {'d', 'a', 't', 'a'});
  put(wave, dataBytes, 4);
  for (int16_t v : mix) put(wave, static_cast<uint16_t>(v), 2);
  const std::string temporary = std::string(argv[3]) + ".part";
  std::ofstream out(temporary, std::ios::binary);
  out.write(reinterpret_cast<const char*>(wave.data()), static_cast<std::streamsize>(wave.size()));
  out.close();
  if (!out || std::rename(temporary.c_str(), argv[3]) != 0) {
    std::remove(temporary.c_str());
    std::fprintf(stderr, "crossfade: %s: cannot write it\n", argv[3]);
    return 1;
  }
  std::printf("crossfade: %s: %.1f s, %s fading into %s from %.1f s over %.1f s\n", argv[3], total,
              argv[1], argv[2], fadeAt, fadeSeconds);
  return 0;
}

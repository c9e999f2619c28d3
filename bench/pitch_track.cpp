// Pitch tracks against the peers: writes a one-channel module of a pure looped sine that plays
// notes at three finetunes, slides up and down, vibrato, arpeggio and tone portamento, in the
// Amiga table's mode or the linear one; then compares renders of it, window by window, by the
// frequency each one sounds (zero crossings, interpolated), in cents.
//
//   pitch-track write SONG.xm amiga|linear
//   pitch-track compare REFERENCE.raw OTHER.raw [RATE]   (s16le stereo)
//
// And the purity of a high note: a sine of 8 frames a cycle played at B-7, far above the sample's
// rate, whose render should be that sine alone; what else it holds is interpolation error
// (aliasing and images), as a share of the whole in dB; and, for a note below 10 kHz, the
// energy above 10 kHz against the whole.
//
//   pitch-track write-tone SONG.xm [NOTE [FRAMES]]   (1..96, B-7 by default; a cycle of FRAMES
//                                                     frames, 8 by default)
//   pitch-track purity RENDER.raw [RATE]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "songs/builder/song_builder.h"
#include "songs/builder/xm_writer.h"

namespace {

using capsule::PatternCell;

constexpr int kCycle = 32;  // frames of the sample's sine: C-4 at 8363 Hz sounds 261 Hz
constexpr int kWindowMs = 20;

std::vector<uint8_t> song(bool amiga) {
  capsule::fixture::XmSpec x;
  x.channels = 1;
  x.flags = amiga ? 0 : 1;
  std::vector<std::vector<PatternCell>> rows;
  const auto add = [&](PatternCell cell, int held) {
    rows.push_back(capsule::fixture::row({cell}));
    for (int i = 1; i < held; ++i)
      rows.push_back(capsule::fixture::row({{0, 0, 0, cell.effect, cell.effect == 0 ? uint8_t{0} : cell.effectParam}}));
  };
  // Notes over four octaves at three finetunes (instruments 1, 2, 3), each held two rows.
  for (uint8_t instrument = 1; instrument <= 3; ++instrument)
    for (uint8_t note = 25; note <= 73; note += 4) add({note, instrument, 0, 0, 0}, 2);
  add({47, 1, 0, 1, 0x04}, 8);   // A#-3 sliding up, 104
  add({59, 1, 0, 1, 0x04}, 8);   // A#-4 sliding up, 104
  add({13, 1, 0, 2, 0x10}, 8);   // C-1 sliding down fast, 210
  add({25, 1, 0, 2, 0x03}, 8);   // C-2 sliding down, 203
  add({49, 1, 0, 4, 0x48}, 8);   // vibrato
  add({49, 1, 0, 0, 0x47}, 8);   // arpeggio
  add({37, 1, 0, 0, 0}, 1);
  add({61, 0, 0, 3, 0x08}, 8);   // tone portamento up two octaves
  add({0, 0, 0, 0x0E, 0x12}, 4);  // fine portamento down
  std::vector<capsule::fixture::XmPatternSpec> patterns;
  x.orders.clear();
  for (size_t at = 0; at < rows.size(); at += 64) {
    capsule::fixture::XmPatternSpec p;
    p.rows.assign(rows.begin() + static_cast<std::ptrdiff_t>(at),
                  rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), at + 64)));
    x.orders.push_back(static_cast<uint8_t>(patterns.size()));
    patterns.push_back(p);
  }
  x.patterns = patterns;
  for (const int8_t finetune : {0, 50, -100}) {
    capsule::fixture::XmInstrumentSpec instrument;
    capsule::fixture::XmSampleSpec sample;
    for (int i = 0; i < kCycle * 8; ++i)
      sample.pcm.push_back(static_cast<int16_t>(std::lrint(12000 * std::sin(2 * M_PI * i / kCycle))));
    sample.loopType = 1;
    sample.loopStart = 0;
    sample.loopLength = kCycle * 8;
    sample.finetune = finetune;
    instrument.samples = {sample};
    for (auto& k : instrument.fields.keymap) k = 0;
    x.instruments.push_back(instrument);
  }
  return capsule::fixture::buildXm(x);
}

std::vector<uint8_t> tone(uint8_t note, int cycle) {
  capsule::fixture::XmSpec x;
  x.channels = 1;
  std::vector<std::vector<PatternCell>> rows = {capsule::fixture::row({{note, 1, 0, 0, 0}})};
  for (int i = 1; i < 64; ++i) rows.push_back(capsule::fixture::row({{}}));
  capsule::fixture::XmPatternSpec p;
  p.rows = rows;
  x.patterns = {p};
  capsule::fixture::XmInstrumentSpec instrument;
  capsule::fixture::XmSampleSpec sample;
  for (int i = 0; i < cycle * 64; ++i)
    sample.pcm.push_back(static_cast<int16_t>(std::lrint(16000 * std::sin(2 * M_PI * i / cycle))));
  sample.loopType = 1;
  sample.loopLength = static_cast<uint32_t>(cycle * 64);
  instrument.samples = {sample};
  x.instruments = {instrument};
  return capsule::fixture::buildXm(x);
}

std::vector<float> left(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> out(bytes.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    int16_t v;
    std::memcpy(&v, bytes.data() + 4 * i, 2);
    out[i] = v;
  }
  return out;
}

// The frequency over frames [from, to): rising zero crossings, interpolated; 0 when silent.
double frequency(const std::vector<float>& s, size_t from, size_t to, int rate) {
  std::vector<double> crossings;
  for (size_t i = std::max<size_t>(from, 1); i < to && i < s.size(); ++i)
    if (s[i - 1] < 0 && s[i] >= 0) crossings.push_back(static_cast<double>(i - 1) + s[i - 1] / (s[i - 1] - s[i]));
  if (crossings.size() < 3) return 0;
  return rate * static_cast<double>(crossings.size() - 1) / (crossings.back() - crossings.front());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "write") {
    const std::vector<uint8_t> xm = song(std::string(argv[3]) == "amiga");
    std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char*>(xm.data()), static_cast<std::streamsize>(xm.size()));
    return 0;
  }
  if (argc >= 4 && std::string(argv[1]) == "compare") {
    const int rate = argc > 4 ? std::atoi(argv[4]) : 44100;
    const std::vector<float> a = left(argv[2]), b = left(argv[3]);
    const size_t window = static_cast<size_t>(rate * kWindowMs / 1000);
    std::vector<double> cents;
    for (size_t at = 0; at + window <= std::min(a.size(), b.size()); at += window) {
      const double fa = frequency(a, at, at + window, rate), fb = frequency(b, at, at + window, rate);
      if (fa > 0 && fb > 0) cents.push_back(1200 * std::log2(fb / fa));
    }
    if (cents.empty()) return 1;
    std::vector<double> magnitude(cents.size());
    for (size_t i = 0; i < cents.size(); ++i) magnitude[i] = std::fabs(cents[i]);
    std::sort(magnitude.begin(), magnitude.end());
    const auto at = [&](double q) { return magnitude[static_cast<size_t>(q * (magnitude.size() - 1))]; };
    std::printf("%zu windows of %d ms: median %.2f cents, 90%% within %.2f, 99%% within %.2f, max %.1f\n",
                magnitude.size(), kWindowMs, at(0.5), at(0.9), at(0.99), magnitude.back());
    return 0;
  }
  if (argc >= 3 && std::string(argv[1]) == "write-tone") {
    const std::vector<uint8_t> xm = tone(static_cast<uint8_t>(argc > 3 ? std::atoi(argv[3]) : 96),
                                         argc > 4 ? std::max(2, std::atoi(argv[4])) : 8);
    std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char*>(xm.data()), static_cast<std::streamsize>(xm.size()));
    return 0;
  }
  if (argc >= 3 && std::string(argv[1]) == "purity") {
    // A Hann-windowed block from the middle of the note; the fundamental is the strongest bin
    // and its neighbours (the window's main lobe); everything else is error.
    const std::vector<float> s = left(argv[2]);
    constexpr size_t kBlock = 8192;
    if (s.size() < 3 * kBlock) return 1;
    const size_t from = s.size() / 2 - kBlock / 2;
    std::vector<double> power(kBlock / 2);
    for (size_t k = 1; k < kBlock / 2; ++k) {
      double re = 0, im = 0;
      for (size_t n = 0; n < kBlock; ++n) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(n) / kBlock);
        const double phase = 2 * M_PI * static_cast<double>(k * n % kBlock) / kBlock;
        re += w * s[from + n] * std::cos(phase);
        im -= w * s[from + n] * std::sin(phase);
      }
      power[k] = re * re + im * im;
    }
    const size_t peak = static_cast<size_t>(std::max_element(power.begin(), power.end()) - power.begin());
    double fundamental = 0, rest = 0;
    for (size_t k = 1; k < power.size(); ++k) (k + 3 >= peak && k <= peak + 3 ? fundamental : rest) += power[k];
    const int rate = argc > 3 ? std::atoi(argv[3]) : 44100;
    // Energy above 10 kHz against the whole: for a note below it, all of it is error.
    double above = 0, whole = 0;
    for (size_t k = 1; k < power.size(); ++k) {
      whole += power[k];
      if (static_cast<double>(k) * rate / kBlock > 10000.0) above += power[k];
    }
    std::printf("fundamental %.0f Hz; everything else %.1f dB below it; above 10 kHz %.1f dB below the whole\n",
                static_cast<double>(peak) * rate / kBlock, 10 * std::log10(fundamental / rest),
                10 * std::log10(whole / above));
    return 0;
  }
  std::fprintf(stderr, "usage: pitch-track write SONG.xm amiga|linear | compare A.raw B.raw [RATE] |\n"
                       "       write-tone SONG.xm | purity RENDER.raw [RATE]\n");
  return 2;
}

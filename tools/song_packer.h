// Turns an XM module into a song image: exact where the format is lossless, and per sample
// the smallest codec that keeps the wanted quality where it is lossy.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "song/xm_reader.h"

namespace capsule::tools {

// The reader lives in the library, which throws nothing; the tools throw its error.
using capsule::XmError;
using capsule::XmInstrument;
using capsule::XmModule;
using capsule::XmPattern;
using capsule::XmSample;
XmModule readXm(const uint8_t* bytes, uint64_t size);

// SNR that auto codec choice keeps at least: above what ADPCM gives on bright material (so
// hats and noise stay G.711), below what it gives on bass and pads (so those halve in size).
inline constexpr double kDefaultMinSnrDb = 20.0;
inline constexpr int kAutoCodec = -1;

struct PackOptions {
  int codec = kAutoCodec;            // 0..4, or kAutoCodec
  std::map<uint32_t, int> codecFor;  // instrument number (1-based) -> codec, overriding `codec`
  double minSnrDb = kDefaultMinSnrDb;
  uint8_t amplification = 0;
  uint8_t crossfadePercent = 0;
  // No codec search: each sample is stored as silent A-law of its length, the placeholder of a
  // song whose samples get their PCM as read (song/xm_image.h). Every other field is as packed.
  bool placeholderSamples = false;
  // Told before each sample is packed and once at the end: samples done, samples in all.
  std::function<void(size_t done, size_t total)> progress;
};

struct SampleReport {
  uint32_t instrument;  // 1-based
  uint32_t sample;      // 1-based
  uint32_t frames;
  uint8_t loopType;  // 0 none, 1 forward, 2 ping-pong
  uint32_t loopStart, loopEnd;
  uint32_t codec;
  const char* encoder = "-";  // which of the codec's encoders won
  uint32_t storedBytes;
  double snrDb;
};

struct PackResult {
  std::vector<uint8_t> image;
  std::vector<SampleReport> samples;
  uint32_t headerBytes = 0;
  uint32_t patternBytes = 0;
  uint32_t instrumentHeaderBytes = 0;  // instrument and sample headers
  uint32_t sampleDataBytes = 0;
  bool amigaFrequencies = false;
};

// What the module has that a song image cannot hold.
struct PackError {
  std::string message;
};

PackResult packXm(const XmModule& module, const PackOptions& options);

// The --report table.
std::string packReport(const PackResult& result);

}  // namespace capsule::tools

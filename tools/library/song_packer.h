// Turns an XM module into a song image: exact where the format is lossless, and per sample
// the smallest codec that keeps the wanted quality where it is lossy.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "song/xm_reader.h"

namespace capsule::tools {

// The reader lives in the library, which throws nothing; the tools throw its error.
using capsule::Failure;
using capsule::XmInstrument;
using capsule::XmModule;
using capsule::XmPattern;
using capsule::XmSample;
XmModule readXm(const uint8_t* bytes, uint64_t size);
// Whether the bytes are a module the format table reads and packs (XM, MOD, S3M, IT), not a
// song image.
bool isModule(const uint8_t* bytes, uint64_t size);
// The module in the bytes, in whichever format the format table finds; throws Failure.
XmModule readModule(const uint8_t* bytes, uint64_t size);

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
  // Keeps each sample's original and decoded frames in its report, for a page that draws them.
  bool keepWaveforms = false;
};

struct SampleReport {
  uint32_t instrument;  // 1-based
  uint32_t sample;      // 1-based
  std::string name;     // the sample's name, else its instrument's, as the module stores them
  uint32_t bits = 16;   // of the module's data
  uint32_t originalBytes = 0;  // the module's data for it
  uint32_t frames;
  uint8_t loopType;  // 0 none, 1 forward, 2 ping-pong
  uint32_t loopStart, loopEnd;
  uint32_t codec;
  const char* encoder = "-";  // which of the codec's encoders won
  uint32_t storedBytes;
  double snrDb;
  bool belowFloor = false;   // its SNR is below the floor (--min-snr)
  bool codecAsked = false;   // the codec was asked for (--codec, --codec-for), not chosen
  // A lossy looped sample: the SNR of the frames played across its loop's seam (the end running
  // into the start, or turning), against the original's; NaN otherwise.
  double seamSnrDb = std::nan("");
  std::vector<int16_t> original, decoded;  // with keepWaveforms
};

// The whole song rendered from the module and from its image, one pass at 44100 Hz (at most
// ten minutes): how much the codecs change the mix, and where most.
struct MixComparison {
  double snrDb = 0;
  double seconds = 0;             // compared
  double worstSnrDb = 0;          // of the second where it is lowest (silent seconds aside)
  double worstAtSeconds = 0;      // where that second starts
  std::vector<double> perSecond;  // SNR of each second; NaN for a silent one
};

struct PackResult {
  std::vector<uint8_t> image;
  std::vector<SampleReport> samples;
  uint32_t headerBytes = 0;
  uint32_t patternBytes = 0;
  uint32_t instrumentHeaderBytes = 0;  // instrument and sample headers
  uint32_t sampleDataBytes = 0;
  bool amigaFrequencies = false;
  double minSnrDb = kDefaultMinSnrDb;  // the floor the samples were held to
  uint64_t moduleBytes = 0;            // the .xm's size, when the caller gives it
  std::string title;                   // the module's, as stored
  std::optional<MixComparison> mix;    // when compareMix (pack_report.h) was run
};

// What the module has that a song image cannot hold.
struct PackError {
  std::string message;
};

PackResult packXm(const XmModule& module, const PackOptions& options);

}  // namespace capsule::tools

#include "tools/library/song_packer.h"

#include "song/module_loading.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/encode.h"
#include "song/codec_formats.h"
#include "song/image_check.h"
#include "song/image_writer.h"
#include "song/rounding.h"
#include "song/sample_decoder.h"
#include "song/song_loader.h"
#include "song/song_names.h"
#include "song/xm_image.h"
#include "tools/library/adpcm_search.h"

namespace capsule::tools {

namespace {

constexpr double kSilentSnrDb = 200.0;  // reported for a sample that is all silence
constexpr uint32_t kEncodableCodecs = kCodecGsm610 + 1;

// The sample as stored: scaled down so that the player's gain of (N + 16) / 16 restores it.
std::vector<int16_t> scaledForAmplification(const std::vector<int16_t>& pcm,
                                            uint8_t amplification) {
  if (amplification == 0) return pcm;
  const double scale = 16.0 / (amplification + 16.0);
  std::vector<int16_t> out(pcm.size());
  for (size_t i = 0; i < pcm.size(); ++i)
    out[i] = static_cast<int16_t>(std::clamp(roundTiesToEven(pcm[i] * scale), -32768, 32767));
  return out;
}

double snrDb(const std::vector<int16_t>& reference, const int16_t* decoded) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < reference.size(); ++i) {
    const double v = reference[i];
    const double d = v - decoded[i];
    signal += v * v;
    noise += d * d;
  }
  if (noise == 0) return kSilentSnrDb;
  if (signal == 0) return 0.0;
  return 10.0 * std::log10(signal / noise);
}

struct Trial {
  uint32_t codec;
  const char* encoder;
  std::vector<uint8_t> compressed;
  double snrDb;
  std::vector<int16_t> decoded;  // as the player will hold it
};

// The encoders each codec has: the codec library's, and for the ADPCMs a search of our own.
// Each is judged only by what the player decodes from it, so one whose model of the decoder is
// not exact can still win where it sounds better.
constexpr const char* kLibraryEncoder = "library";
constexpr const char* kSearchEncoder = "search";

std::vector<const char*> encodersFor(uint32_t codec) {
  if (codec == kCodecMsAdpcm || codec == kCodecImaAdpcm) return {kLibraryEncoder, kSearchEncoder};
  return {kLibraryEncoder};
}

std::vector<uint8_t> encodeWith(uint32_t codec, const char* encoder,
                                const std::vector<int16_t>& stored) {
  const uint32_t frames = static_cast<uint32_t>(stored.size());
  if (encoder == kSearchEncoder && codec == kCodecImaAdpcm)
    return encodeImaAdpcmBySearch(stored.data(), frames);
  if (encoder == kSearchEncoder && codec == kCodecMsAdpcm)
    return encodeMsAdpcmBySearch(stored.data(), frames);
  const WaveFormatBytes& format = kCodecTable[codec];
  const char* error = nullptr;
  std::vector<uint8_t> bytes =
      encodeFromPcm16(format.bytes, format.size, stored.data(), frames, &error);
  if (bytes.empty())
    throw PackError{std::string("cannot encode a sample as ") + codecName(codec) + ": " +
                    (error != nullptr ? error : "encoder failed")};
  return bytes;
}

// Encodes with one codec and encoder and decodes exactly as the player will, to measure what
// it keeps.
Trial tryCodec(uint32_t codec, const char* encoder, const XmSample& s,
               const std::vector<int16_t>& stored, const std::vector<int16_t>& reference,
               const PackOptions& options) {
  Trial t{codec, encoder, encodeWith(codec, encoder, stored), 0.0, {}};
  DecodeRequest request{};
  request.loopStart = s.loopStart;
  request.loopEnd = s.loopStart + s.loopLength;
  request.loopType = s.type & 3u;
  request.source = t.compressed.data();
  request.decodedBytes = static_cast<uint32_t>(stored.size() * 2);
  request.compressedBytes = static_cast<uint32_t>(t.compressed.size());
  request.codecIndex = codec;
  request.crossfadePercent = options.crossfadePercent;
  request.amplification = options.amplification;
  decodeSample(request);
  t.snrDb = snrDb(reference, request.data);
  t.decoded.assign(request.data, request.data + reference.size());
  releaseSampleData(request.data);
  return t;
}

// The SNR of the frames played across a loop's seam: the last `kSeamFrames` of the loop followed
// by the first (forward), or by the same frames turned back (ping-pong).
double seamSnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded,
                 uint32_t loopStart, uint32_t loopEnd, uint8_t loopType) {
  constexpr uint32_t kSeamFrames = 64;
  const uint32_t n = std::min(kSeamFrames, (loopEnd - loopStart) / 2);
  if (n == 0 || loopEnd > reference.size()) return std::nan("");
  std::vector<int16_t> a, b;
  for (uint32_t i = loopEnd - n; i < loopEnd; ++i) {
    a.push_back(reference[i]);
    b.push_back(decoded[i]);
  }
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t i = loopType == 1 ? loopStart + k : loopEnd - 1 - k;
    a.push_back(reference[i]);
    b.push_back(decoded[i]);
  }
  return snrDb(a, b.data());
}

// Replaces the placeholder of a sample with data by the smallest codec that keeps the wanted
// quality (or the chosen codec), and reports what was stored.
void packSample(const XmSample& s, int codecChoice, const PackOptions& options, ImageSample& out,
                SampleReport& report) {
  report.frames = static_cast<uint32_t>(s.pcm.size());
  report.bits = (s.type & 0x10) != 0 ? 16 : 8;
  report.originalBytes = report.frames * report.bits / 8 * ((s.type & 0x20) != 0 ? 2 : 1);
  report.loopType = out.header.loopType == 0 ? 0 : (s.type & 1) ? 1 : 2;
  report.loopStart = out.header.loopStart;
  report.loopEnd = out.header.loopEnd;
  if (!out.hasData) {
    report.snrDb = kSilentSnrDb;
    return;
  }
  report.storedBytes = static_cast<uint32_t>(11 + out.compressed.size());
  if (options.placeholderSamples) return;
  const std::vector<int16_t> stored = scaledForAmplification(s.pcm, options.amplification);
  std::vector<int16_t> reference = s.pcm;  // the crossfade is meant: compare with it applied
  if ((s.type & 3) != 0 && options.crossfadePercent != 0)
    crossfadeLoop(reference.data(), static_cast<uint32_t>(reference.size()), s.loopStart,
                  s.loopStart + s.loopLength, options.crossfadePercent);

  std::vector<Trial> trials;
  for (uint32_t c = 0; c < kEncodableCodecs; ++c) {
    if (codecChoice != kAutoCodec && static_cast<uint32_t>(codecChoice) != c) continue;
    for (const char* encoder : encodersFor(c))
      trials.push_back(tryCodec(c, encoder, s, stored, reference, options));
  }
  // The smallest that keeps the SNR floor (the better SNR among equal sizes); else the best SNR.
  const Trial* chosen = nullptr;
  for (const Trial& t : trials) {
    if (t.snrDb < options.minSnrDb) continue;
    if (chosen == nullptr || t.compressed.size() < chosen->compressed.size() ||
        (t.compressed.size() == chosen->compressed.size() && t.snrDb > chosen->snrDb))
      chosen = &t;
  }
  if (chosen == nullptr) {
    chosen = &trials.front();
    for (const Trial& t : trials)
      if (t.snrDb > chosen->snrDb) chosen = &t;
  }
  out.compressed = chosen->compressed;
  out.data.codecIndex = static_cast<uint8_t>(chosen->codec);
  out.data.crossfadePercent = options.crossfadePercent;
  out.data.amplification = options.amplification;
  report.codec = chosen->codec;
  report.encoder = chosen->encoder;
  report.storedBytes = static_cast<uint32_t>(11 + out.compressed.size());
  report.snrDb = chosen->snrDb;
  // A codec asked for is taken as it sounds; the report says so when it misses the floor.
  report.belowFloor = chosen->snrDb < options.minSnrDb;
  report.codecAsked = codecChoice != kAutoCodec;
  if (report.loopType != 0)
    report.seamSnrDb = seamSnrDb(reference, chosen->decoded, s.loopStart,
                                 s.loopStart + s.loopLength, report.loopType);
  if (options.keepWaveforms) {
    report.original = reference;
    report.decoded = chosen->decoded;
  }
}

}  // namespace

XmModule readXm(const uint8_t* bytes, uint64_t size) {
  XmModule module;
  Failure error;
  if (!capsule::readXm(bytes, size, module, error)) throw error;
  return module;
}

bool isModule(const uint8_t* bytes, uint64_t size) {
  const ModuleFormat* format = findModuleFormat(bytes, size);
  return format != nullptr && format->read != nullptr;
}

XmModule readModule(const uint8_t* bytes, uint64_t size) {
  const ModuleFormat* format = findModuleFormat(bytes, size);
  if (format == nullptr || format->read == nullptr) throw Failure{Error::data, kNoKnownFormat};
  XmModule module;
  Failure error;
  if (!format->read(bytes, size, module, error)) throw error;
  return module;
}

PackResult packXm(const XmModule& module, const PackOptions& options) {
  PackResult result;
  result.amigaFrequencies = (module.flags & 1) == 0;
  result.minSnrDb = options.minSnrDb;
  result.title = readableName(module.title);
  ImageContent content;
  std::string error;
  if (!xmImageContent(module, content, error)) throw PackError{error};
  size_t total = 0, done = 0;
  for (const XmInstrument& in : module.instruments) total += in.samples.size();
  for (size_t i = 0; i < module.instruments.size(); ++i) {
    const uint32_t number = static_cast<uint32_t>(i + 1);
    const auto pinned = options.codecFor.find(number);
    const int codec = pinned != options.codecFor.end() ? pinned->second : options.codec;
    const std::vector<XmSample>& samples = module.instruments[i].samples;
    for (size_t j = 0; j < samples.size(); ++j) {
      if (options.progress) options.progress(done++, total);
      SampleReport report{};
      report.instrument = number;
      report.sample = static_cast<uint32_t>(j + 1);
      report.encoder = "-";
      report.name = readableName(samples[j].name);
      if (report.name.empty()) report.name = readableName(module.instruments[i].name);
      packSample(samples[j], codec, options, content.instruments[i].samples[j], report);
      result.samples.push_back(report);
    }
  }

  if (options.progress) options.progress(total, total);
  ImageLayout layout;
  if (!writeCheckedImage(content, result.image, &layout, error)) throw PackError{error};

  result.headerBytes = content.header.headerSize;
  const uint32_t instrumentsAt = layout.instrumentAt.empty()
                                     ? static_cast<uint32_t>(result.image.size())
                                     : layout.instrumentAt.front();
  result.patternBytes = instrumentsAt - result.headerBytes;
  for (const ImageInstrument& in : content.instruments) {
    result.instrumentHeaderBytes +=
        in.headerSize + static_cast<uint32_t>(in.samples.size()) * kSampleHeaderBytes;
    for (const ImageSample& s : in.samples)
      if (s.hasData)
        result.sampleDataBytes +=
            kSampleDataHeaderBytes + static_cast<uint32_t>(s.compressed.size());
  }
  return result;
}

}  // namespace capsule::tools

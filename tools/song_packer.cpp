/*
 * Packs a parsed XM module into a song image, choosing for each sample the codec and encoder that
 * suit the options. packXm() cleans up the header, patterns and order table, then passes each
 * instrument through packInstrument() to packSample(), which encodes, decodes and measures every
 * candidate. The image is then written and validated, and its sizes are gathered for packReport().
 * songFromXm() takes the same path with placeholder samples, then builds a song from the module's
 * own PCM. Input that cannot be represented ends in a PackError.
 */
#include "tools/song_packer.h"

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
#include "tools/adpcm_search.h"

namespace capsule::tools {

namespace {

// The highest note value kept: packXm() leaves 97 as it is and clears 98 and above.
constexpr uint8_t kKeyOff = 97;
constexpr uint32_t kEmptyPatternRows = 64;
constexpr double kSilentSnrDb = 200.0;  // reported for a sample that is all silence
// One past the last codec that packSample() tries.
constexpr uint32_t kEncodableCodecs = kCodecGsm610 + 1;
constexpr uint8_t kSilentALaw = 0xD5;  // decodes to +8, the code nearest 0

// The sample as stored: scaled down so that the player's gain of (N + 16) / 16 restores it.
std::vector<int16_t> scaledForAmplification(const std::vector<int16_t>& pcm, uint8_t amplification) {
  if (amplification == 0) return pcm;
  // With an amplification of 16 the scale is 16 / 32, so 10000 is stored as 5000 and the player's
  // gain of 2 brings it back. Rounding loses low bits, which the SNR measured later takes into
  // account.
  const double scale = 16.0 / (amplification + 16.0);
  std::vector<int16_t> out(pcm.size());
  for (size_t i = 0; i < pcm.size(); ++i)
    out[i] = static_cast<int16_t>(std::clamp(roundTiesToEven(pcm[i] * scale), -32768, 32767));
  return out;
}

// Signal-to-noise ratio over the reference's length, so `decoded` must hold at least as many
// values. A signal energy 1000 times the noise energy gives 30 dB.
double snrDb(const std::vector<int16_t>& reference, const int16_t* decoded) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < reference.size(); ++i) {
    const double v = reference[i];
    const double d = v - decoded[i];
    signal += v * v;
    noise += d * d;
  }
  // Tested first, to avoid dividing by zero: any sample that decodes exactly gets this value,
  // silent or not. Silence that decodes with noise falls to the next line and gets 0, as the
  // logarithm of 0 is not finite.
  if (noise == 0) return kSilentSnrDb;
  if (signal == 0) return 0.0;
  return 10.0 * std::log10(signal / noise);
}

// One encoding of a sample and how well it decodes; packSample() picks among these.
struct Trial {
  uint32_t codec;
  const char* encoder;
  std::vector<uint8_t> compressed;
  double snrDb;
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

std::vector<uint8_t> encodeWith(uint32_t codec, const char* encoder, const std::vector<int16_t>& stored) {
  const uint32_t frames = static_cast<uint32_t>(stored.size());
  // Encoders are compared by address, not by text, so `encoder` must be one of the two constants
  // above, as encodersFor() returns them.
  if (encoder == kSearchEncoder && codec == kCodecImaAdpcm) return encodeImaAdpcmBySearch(stored.data(), frames);
  if (encoder == kSearchEncoder && codec == kCodecMsAdpcm) return encodeMsAdpcmBySearch(stored.data(), frames);
  const WaveFormatBytes& format = kCodecTable[codec];
  const char* error = nullptr;
  std::vector<uint8_t> bytes = encodeFromPcm16(format.bytes, format.size, stored.data(), frames, &error);
  // Empty output can only mean failure here, because packSample() returns early for a sample
  // without frames.
  if (bytes.empty())
    throw PackError{std::string("cannot encode a sample as ") + codecName(codec) + ": " +
                    (error != nullptr ? error : "encoder failed")};
  return bytes;
}

// Encodes with one codec and encoder and decodes exactly as the player will, to measure what
// it keeps.
Trial tryCodec(uint32_t codec, const char* encoder, const XmSample& s, const std::vector<int16_t>& stored,
               const std::vector<int16_t>& reference, const PackOptions& options) {
  Trial t{codec, encoder, encodeWith(codec, encoder, stored), 0.0};
  DecodeRequest request{};
  request.loopStart = s.loopStart;
  request.loopEnd = s.loopStart + s.loopLength;
  request.loopType = s.type & 3u;
  request.source = t.compressed.data();
  // Two bytes a frame, the size of the 16-bit PCM and not of the encoded bytes.
  request.decodedBytes = static_cast<uint32_t>(stored.size() * 2);
  request.compressedBytes = static_cast<uint32_t>(t.compressed.size());
  request.codecIndex = codec;
  // The decoder applies the crossfade and the gain itself, so its output is compared with the
  // unscaled, crossfaded reference and not with `stored`.
  request.crossfadePercent = options.crossfadePercent;
  request.amplification = options.amplification;
  decodeSample(request);
  t.snrDb = snrDb(reference, request.data);
  // The decoded buffer is released only after it has been measured; the trial keeps just the
  // compressed bytes and the SNR.
  releaseSampleData(request.data);
  return t;
}

// Fills the header, then takes one of three ways: no data, placeholder data, or a trial of each
// allowed codec. `codecChoice` is kAutoCodec or the one codec to use.
ImageSample packSample(const XmSample& s, int codecChoice, const PackOptions& options, SampleReport& report) {
  ImageSample out;
  out.header.loopStart = s.loopStart;
  out.header.loopEnd = s.loopStart + s.loopLength;
  out.header.volume = std::min<uint8_t>(s.volume, 64);
  out.header.finetune = s.finetune;
  out.header.loopType = s.type & 3u;
  out.header.panning = s.panning;
  out.header.relativeNote = s.relativeNote;
  report.frames = static_cast<uint32_t>(s.pcm.size());
  // Bit 0 wins when both loop bits are set, so a type of 3 is reported as forward, while the image
  // header keeps the 3.
  report.loopType = (s.type & 1) ? 1 : (s.type & 2) ? 2 : 0;
  report.loopStart = out.header.loopStart;
  report.loopEnd = out.header.loopEnd;
  if (s.pcm.empty()) {  // no data: a header only, with no loop
    out.header.loopStart = out.header.loopEnd = 0;
    out.header.loopType = 0;
    report.loopType = 0;
    report.loopStart = report.loopEnd = 0;
    report.codec = 0;
    report.storedBytes = 0;
    report.snrDb = kSilentSnrDb;
    return out;
  }
  if (options.placeholderSamples) {
    out.hasData = true;
    // One byte a frame, with no encoding or measuring: 1000 frames give 1000 compressed bytes,
    // 2000 decoded bytes and a reported size of 1011. Amplification and crossfade are not copied
    // from the options here.
    out.compressed.assign(s.pcm.size(), kSilentALaw);
    out.data.decodedBytes = static_cast<uint32_t>(s.pcm.size() * 2);
    out.data.codecIndex = kCodecALaw;
    report.storedBytes = static_cast<uint32_t>(11 + out.compressed.size());
    return out;
  }
  const std::vector<int16_t> stored = scaledForAmplification(s.pcm, options.amplification);
  std::vector<int16_t> reference = s.pcm;  // the crossfade is meant: compare with it applied
  if ((s.type & 3) != 0 && options.crossfadePercent != 0)
    crossfadeLoop(reference.data(), static_cast<uint32_t>(reference.size()), s.loopStart,
                  s.loopStart + s.loopLength, options.crossfadePercent);

  std::vector<Trial> trials;
  for (uint32_t c = 0; c < kEncodableCodecs; ++c) {
    // A pinned codec is still tried with each of its encoders, so an ADPCM gets two trials.
    if (codecChoice != kAutoCodec && static_cast<uint32_t>(codecChoice) != c) continue;
    for (const char* encoder : encodersFor(c)) trials.push_back(tryCodec(c, encoder, s, stored, reference, options));
  }
  // The smallest that keeps the SNR floor (the better SNR among equal sizes); else the best SNR.
  const Trial* chosen = nullptr;
  // With a floor of 30 dB, trials of 4000 bytes at 35 dB, 2000 at 31, 2000 at 33 and 1000 at 20
  // choose the 2000 bytes at 33 dB. `chosen` points into `trials`, so nothing may be added to the
  // vector from here on.
  for (const Trial& t : trials) {
    if (t.snrDb < options.minSnrDb) continue;
    if (chosen == nullptr || t.compressed.size() < chosen->compressed.size() ||
        (t.compressed.size() == chosen->compressed.size() && t.snrDb > chosen->snrDb))
      chosen = &t;
  }
  // No trial reached the floor, so size no longer counts: with a floor of 40 dB the same four
  // would give the 4000 bytes at 35 dB. On a tie the earlier trial stays.
  if (chosen == nullptr) {
    chosen = &trials.front();
    for (const Trial& t : trials)
      if (t.snrDb > chosen->snrDb) chosen = &t;
  }
  out.hasData = true;
  out.compressed = chosen->compressed;
  out.data.decodedBytes = static_cast<uint32_t>(s.pcm.size() * 2);
  out.data.codecIndex = static_cast<uint8_t>(chosen->codec);
  out.data.crossfadePercent = options.crossfadePercent;
  out.data.amplification = options.amplification;
  report.codec = chosen->codec;
  report.encoder = chosen->encoder;
  report.storedBytes = static_cast<uint32_t>(11 + out.compressed.size());
  report.snrDb = chosen->snrDb;
  return out;
}

// Envelope data the player cannot follow is refused; a switched-off envelope may hold anything.
void checkEnvelope(uint32_t number, const char* name, const EnvelopePoint* points, uint8_t count,
                   uint8_t loopStart, uint8_t flags) {
  char text[200];
  // Comes before the test of the on flag, so too many points are refused even when the envelope is
  // switched off.
  if (count > kEnvelopePoints) {
    std::snprintf(text, sizeof text, "instrument %u: %s envelope has %u points, more than %d", number, name,
                  count, kEnvelopePoints);
    throw PackError{text};
  }
  // An envelope with fewer than two points is not checked further, even when it is on.
  if (count < 2 || (flags & kEnvelopeOn) == 0) return;
  for (uint32_t i = 0; i < count; ++i) {
    // Ticks may repeat but not go back, and 64 is the highest value allowed. The message counts
    // points from 1.
    if (points[i].value > 64 || (i > 0 && points[i].tick < points[i - 1].tick)) {
      std::snprintf(text, sizeof text, "instrument %u: %s envelope point %u is out of order or above 64",
                    number, name, i + 1);
      throw PackError{text};
    }
  }
  // A sustain point or loop end past the last point is never reached; only the loop start
  // has a limit.
  if ((flags & kEnvelopeLoop) && loopStart >= count) {
    std::snprintf(text, sizeof text, "instrument %u: %s envelope loop start is past its %u points",
                  number, name, count);
    throw PackError{text};
  }
}

// `number` counts from 1 and is used in messages and reports. An instrument without samples comes
// back empty, its block unread and no report added, but packXm() still stores it, so later
// instruments keep their numbers.
ImageInstrument packInstrument(const XmInstrument& in, uint32_t number, int codecChoice,
                               const PackOptions& options, std::vector<SampleReport>& reports) {
  ImageInstrument out;
  if (in.samples.empty()) return out;
  readInstrumentBlock(in.block, out.fields);
  Instrument& f = out.fields;
  // A note mapped to a sample the instrument lacks plays nothing; say so the format's way.
  for (uint8_t& slot : f.keymap)
    if (slot >= in.samples.size()) slot = kMaxSamplesPerInstrument;
  if (f.autoVibratoType > 3) {  // no such waveform: no auto-vibrato
    f.autoVibratoType = 0;
    f.autoVibratoDepth = 0;
  }
  checkEnvelope(number, "volume", f.volumeEnvelope, f.volumePointCount, f.volumeLoopStart,
                f.volumeEnvelopeFlags);
  checkEnvelope(number, "panning", f.panningEnvelope, f.panningPointCount, f.panningLoopStart,
                f.panningEnvelopeFlags);
  // Every sample gets a report and an image entry, also one without data, so sample numbers match
  // the module's.
  for (size_t j = 0; j < in.samples.size(); ++j) {
    SampleReport report{number, static_cast<uint32_t>(j + 1), 0, 0, 0, 0, 0, "-", 0, 0.0};
    out.samples.push_back(packSample(in.samples[j], codecChoice, options, report));
    reports.push_back(report);
  }
  return out;
}

}  // namespace

// Needs the exact name, case included; -1 means that no codec has it.
int codecByName(const std::string& name) {
  for (uint32_t c = 0; c < kCodecCount; ++c)
    if (name == codecName(c)) return static_cast<int>(c);
  return -1;
}

// Converts in image order: header, patterns, order table, instruments. The module is const, so
// each repair is made on a copy.
PackResult packXm(const XmModule& module, const PackOptions& options) {
  PackResult result;
  // A clear bit 0 in the module's flags means Amiga frequencies; it is reported in the result and
  // not written into the header here.
  result.amigaFrequencies = (module.flags & 1) == 0;
  ImageContent content;
  SongHeaderRecord& h = content.header;
  h.headerSize = kSongHeaderBytes;
  h.songLength = static_cast<uint8_t>(module.songLength);
  // A restart position at or past the song's end becomes 0, so the song restarts from its
  // beginning.
  h.restartPosition = module.restartPosition < module.songLength ? static_cast<uint8_t>(module.restartPosition) : 0;
  h.channelCount = static_cast<uint8_t>(module.channelCount);
  // Limited before the cast: a speed of 300 becomes 255, where the cast alone would give 44.
  h.initialSpeed = static_cast<uint8_t>(std::min<uint16_t>(module.speed, 255));
  if (module.bpm == 0) throw PackError{"the initial BPM is 0"};
  h.initialTempo = static_cast<uint8_t>(std::min<uint16_t>(module.bpm, 255));

  for (const XmPattern& p : module.patterns) {
    std::vector<PatternCell> cells = p.cells;
    for (PatternCell& c : cells) {
      if (c.note > kKeyOff) c.note = 0;  // beyond key-off: no note
      // Instrument numbers above 128 are cleared to 0, but the rest of the cell stays.
      if (c.instrument > 128) c.instrument = 0;
    }
    content.patterns.push_back({p.rows, packPatternCells(cells.data(), static_cast<uint32_t>(cells.size()))});
  }
  // Order entries naming a pattern the module lacks play an empty pattern of 64 rows.
  std::memcpy(h.orderTable, module.orders, sizeof h.orderTable);
  // Taken before the empty pattern is added, so it is also that pattern's index. With 10 patterns,
  // an order entry of 12 makes pattern 10 the empty one and is rewritten to 10; all missing
  // patterns share it.
  const size_t patternCount = content.patterns.size();
  bool needsEmpty = false;
  // Only the entries within the song length count; those after it are neither tested nor
  // rewritten.
  for (uint32_t i = 0; i < module.songLength; ++i) needsEmpty |= h.orderTable[i] >= patternCount;
  if (needsEmpty) {
    if (patternCount >= 255) throw PackError{"order entries name missing patterns and there is no room for an empty one"};
    content.patterns.push_back({kEmptyPatternRows, {}});
    for (uint32_t i = 0; i < module.songLength; ++i)
      if (h.orderTable[i] >= patternCount) h.orderTable[i] = static_cast<uint8_t>(patternCount);
  }

  for (size_t i = 0; i < module.instruments.size(); ++i) {
    const uint32_t number = static_cast<uint32_t>(i + 1);
    // A codec given for one instrument, by its number from 1, goes before the general choice.
    const auto pinned = options.codecFor.find(number);
    const int codec = pinned != options.codecFor.end() ? pinned->second : options.codec;
    content.instruments.push_back(packInstrument(module.instruments[i], number, codec, options, result.samples));
  }

  ImageLayout layout;
  result.image = writeSongImage(content, &layout);
  // The finished image passes the same check that songImageFromFile() applies to image files, so a
  // limit the steps above did not catch ends here instead of in the player.
  const ImageCheck check = validateSongImage(result.image.data(), result.image.size());
  if (!check.ok) throw PackError{"the packed image breaks a limit: " + check.message};

  result.headerBytes = kSongHeaderBytes;
  // The patterns lie between the song header and the first instrument; without instruments they
  // run to the end of the image.
  const uint32_t instrumentsAt = layout.instrumentAt.empty() ? static_cast<uint32_t>(result.image.size())
                                                             : layout.instrumentAt.front();
  result.patternBytes = instrumentsAt - kSongHeaderBytes;
  for (const ImageInstrument& in : content.instruments) {
    // A sample without data still costs its header; only samples with data add to the sample data
    // size.
    result.instrumentHeaderBytes += in.headerSize + static_cast<uint32_t>(in.samples.size()) * kSampleHeaderBytes;
    for (const ImageSample& s : in.samples)
      if (s.hasData) result.sampleDataBytes += kSampleDataHeaderBytes + static_cast<uint32_t>(s.compressed.size());
  }
  return result;
}

// Goes through packXm() for its repairs and checks, but skips the codec trials, as the placeholder
// bytes only mark where data belongs.
Song* songFromXm(const XmModule& module) {
  PackOptions options;
  options.placeholderSamples = true;
  const PackResult packed = packXm(module, options);
  std::vector<SamplePcm> pcm;  // the samples with data, in image order
  for (const XmInstrument& in : module.instruments)
    for (const XmSample& s : in.samples)
      if (!s.pcm.empty()) pcm.push_back({s.pcm.data(), static_cast<uint32_t>(s.pcm.size())});
  return buildSong(packed.image.data(), pcm.data(), static_cast<uint32_t>(pcm.size()));
}

std::string packReport(const PackResult& r) {
  static const char* const kLoops[] = {"none", "forward", "ping-pong"};
  std::string out = "instr sample   frames  loop                        codec      encoder  stored    SNR dB\n";
  char line[160];
  for (const SampleReport& s : r.samples) {
    char loop[64];
    if (s.loopType == 0)
      std::snprintf(loop, sizeof loop, "none");
    else
      std::snprintf(loop, sizeof loop, "%s %u..%u", kLoops[s.loopType], s.loopStart, s.loopEnd);
    // Only a sample without frames has 0 here, since the others add 11 to their compressed size.
    // It has no codec, encoder or SNR to show, so dashes keep the columns aligned.
    if (s.storedBytes == 0)
      std::snprintf(line, sizeof line, "%5u %6u %8u  %-27s %-10s %-7s %6u         -\n", s.instrument, s.sample,
                    s.frames, loop, "-", "-", 0u);
    else
      std::snprintf(line, sizeof line, "%5u %6u %8u  %-27s %-10s %-7s %6u %9.1f\n", s.instrument, s.sample,
                    s.frames, loop, codecName(s.codec), s.encoder, s.storedBytes, s.snrDb);
    out += line;
  }
  std::snprintf(line, sizeof line,
                "image %zu bytes: song header %u, patterns %u, instrument and sample headers %u, sample data %u\n",
                r.image.size(), r.headerBytes, r.patternBytes, r.instrumentHeaderBytes, r.sampleDataBytes);
  out += line;
  return out;
}

}  // namespace capsule::tools

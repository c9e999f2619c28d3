#include "song/s3m_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "song/effects.h"
#include "song/module_bytes.h"

namespace capsule {

namespace {

constexpr uint32_t kHeaderBytes = 0x60;
constexpr uint32_t kInstrumentBytes = 80;
constexpr uint32_t kRows = 64;
constexpr uint32_t kMaxPatterns = 253;  // an 8-bit count in the image, with an empty one, below the markers
constexpr uint32_t kMaxInstruments = 128;  // as many as an XM module holds

uint16_t little16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t little32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

using Reader = ModuleBytes;

// The program that saved the module, from its version word.
std::string trackerOf(uint16_t version) {
  char text[40];
  const unsigned major = version >> 12 & 0x0F, minor = version >> 8 & 0x0F, sub = version & 0xFF;
  switch (major) {
    case 1: std::snprintf(text, sizeof text, "Scream Tracker %u.%02x", minor, sub); break;
    case 2: std::snprintf(text, sizeof text, "Imago Orpheus %u.%02x", minor, sub); break;
    case 3: std::snprintf(text, sizeof text, "Impulse Tracker %u.%02x", minor, sub); break;
    case 4: std::snprintf(text, sizeof text, "Schism Tracker"); break;
    case 5: std::snprintf(text, sizeof text, "OpenMPT %u.%02x", minor, sub); break;
    default: std::snprintf(text, sizeof text, "unknown (%04x)", version); break;
  }
  return text;
}

// The engine's effect for a command (1 = A) and its parameter; with `flowOnly`, only the
// effects that decide the song's course (a channel that is not heard still steers).
void setEffect(PatternCell& cell, uint8_t command, uint8_t param, bool flowOnly) {
  uint8_t effect = 0, value = param;
  bool none = false, flow = false;
  switch (command) {
    case 1:  // A: speed
      effect = kSetSpeed;
      none = param == 0;
      value = std::min<uint8_t>(param, 31);
      flow = true;
      break;
    case 2: effect = kPositionJump; flow = true; break;                  // B
    case 3: effect = kPatternBreak; flow = true; break;                  // C
    case 4: effect = kVolumeSlideWithFine; break;                       // D
    case 5: effect = kPortaDownWithFine; break;                         // E
    case 6: effect = kPortaUpWithFine; break;                           // F
    case 7: effect = kTonePorta; break;                                 // G
    case 8: effect = kVibrato; break;                                   // H
    case 9: effect = kTremor; break;                                    // I
    case 10: effect = kArpeggioWithMemory; break;                       // J
    case 11: effect = kVibratoVolumeSlide; break;                       // K
    case 12: effect = kTonePortaVolumeSlide; break;                     // L
    case 15: effect = kSampleOffset; break;                             // O
    case 17: effect = kMultiRetrigger; break;                           // Q
    case 18: effect = kTremolo; break;                                  // R
    case 19: {                                                          // S
      const uint8_t lo = param & 0x0F;
      effect = kExtended;
      switch (param >> 4) {
        case 0x0: value = 0; break;  // the memory's command, as the sequencer resolves it
        case 0x2: value = static_cast<uint8_t>(0x50 | lo); break;  // finetune
        case 0x3: value = static_cast<uint8_t>(0x40 | lo); break;  // vibrato waveform
        case 0x4: value = static_cast<uint8_t>(0x70 | lo); break;  // tremolo waveform
        case 0x8:  // panning, 0 to 15 across the whole width
          effect = kSetPanning;
          value = static_cast<uint8_t>(lo * 0x11);
          break;
        case 0xB: value = static_cast<uint8_t>(0x60 | lo); flow = true; break;  // pattern loop
        case 0xC: value = static_cast<uint8_t>(0xC0 | lo); break;  // note cut
        case 0xD: value = static_cast<uint8_t>(0xD0 | lo); break;  // note delay
        case 0xE: value = static_cast<uint8_t>(0xE0 | lo); flow = true; break;  // pattern delay
        default: none = true; break;  // glissando, old stereo, funk repeat: not played
      }
      if (param == 0) value = 0;
      break;
    }
    case 20:  // T: tempo; below 33, nothing
      effect = kSetSpeed;
      none = param < 33;
      flow = true;
      break;
    case 21: effect = kFineVibrato; break;                              // U
    case 22: effect = kSetGlobalVolume; break;                          // V
    case 24:                                                            // X: 0..128 left to right
      effect = kSetPanning;
      value = param == 0xA4 ? 128 : static_cast<uint8_t>(std::min(param * 2, 255));
      break;
    default: none = true; break;  // M, N, P, W, Y, Z and the rest: nothing in S3M
  }
  if (none || (flowOnly && !flow)) return;
  cell.effect = effect;
  cell.effectParam = value;
}

}  // namespace

bool looksLikeS3m(const uint8_t* bytes, uint64_t size) {
  return size >= kHeaderBytes && std::memcmp(bytes + 0x2C, "SCRM", 4) == 0 && bytes[0x1D] == 16;
}

bool readS3m(const uint8_t* bytes, uint64_t size, XmModule& m, Failure& error) {
  const Reader r{bytes, size, &error};
  if (!r.need(0, kHeaderBytes, "module header")) return false;
  if (!looksLikeS3m(bytes, size)) return r.fail(0x2C, "no S3M signature");
  const uint16_t orderCount = little16(bytes + 0x20);
  const uint16_t instrumentCount = little16(bytes + 0x22);
  const uint16_t patternCount = little16(bytes + 0x24);
  const uint16_t flags = little16(bytes + 0x26);
  const uint16_t version = little16(bytes + 0x28);
  const uint16_t sampleForm = little16(bytes + 0x2A);
  if (orderCount > 256) return r.fail(0x20, "%u orders, more than 256", orderCount);
  if (instrumentCount > kMaxInstruments)
    return r.fail(0x22, "%u instruments, more than %u", instrumentCount, kMaxInstruments);
  if (patternCount > kMaxPatterns)
    return r.fail(0x24, "%u patterns, more than %u", patternCount, kMaxPatterns);
  const uint64_t pointersAt = kHeaderBytes + orderCount;
  const uint64_t panningsAt = pointersAt + 2ull * (instrumentCount + patternCount);
  if (!r.need(kHeaderBytes, panningsAt - kHeaderBytes, "orders and pointers")) return false;

  m = XmModule{};
  // Scream Tracker 3.00 slides the volume on every tick, the row's first too; so does a module
  // whose flags ask for it.
  const bool fastSlides = (flags & 0x40) != 0 || version == 0x1300;
  const bool byImpulseTracker = (version >> 12) == 3;
  m.format = byImpulseTracker ? SongFormat::s3mImpulseTracker
             : fastSlides     ? SongFormat::s3mFastSlides
                              : SongFormat::s3m;
  m.title = r.text(0, 28);
  m.tracker = trackerOf(version);
  m.flags = 0;  // periods, as Scream Tracker slides them
  m.speed = bytes[0x31] == 0 || bytes[0x31] == 255 ? 6 : std::min<uint8_t>(bytes[0x31], 31);
  m.bpm = bytes[0x32] < 33 ? 125 : bytes[0x32];
  m.globalVolume = std::min<uint8_t>(bytes[0x30], 64);
  const bool stereo = (bytes[0x33] & 0x80) != 0;
  m.mixVolume = static_cast<uint8_t>((bytes[0x33] & 0x80) | std::max(bytes[0x33] & 0x7F, 16));

  // The channels in use, in their order; AdLib and disabled ones are kept for their flow but
  // not heard.
  int8_t channelOf[32];
  bool heard[32] = {};
  uint16_t count = 0;
  const bool ownPannings = bytes[0x35] == 0xFC && r.need(panningsAt, 32, "channel pannings");
  for (uint32_t c = 0; c < 32; ++c) {
    const uint8_t setting = bytes[0x40 + c];
    channelOf[c] = -1;
    if (setting == 0xFF || (setting & 0x7F) >= 32) continue;
    channelOf[c] = static_cast<int8_t>(count);
    heard[count] = (setting & 0x80) == 0 && (setting & 0x7F) < 16;
    uint8_t pan = 128;
    if (stereo) pan = (setting & 0x7F) < 8 ? 0x33 : 0xCC;  // left: 0-7, right: 8-15
    if (ownPannings && (bytes[panningsAt + c] & 0x20) != 0)
      pan = static_cast<uint8_t>((bytes[panningsAt + c] & 0x0F) * 0x11);
    m.channelPanning[count] = pan;
    ++count;
  }
  m.channelCount = std::max<uint16_t>(count, 1);

  uint16_t length = 0;
  if (!readMarkedOrders(r, kHeaderBytes, orderCount, patternCount, m.orders, length)) return false;
  m.songLength = length;

  m.patterns.resize(patternCount + 1u);  // the last: 64 empty rows for orders naming no pattern
  for (XmPattern& pattern : m.patterns) {
    pattern.rows = kRows;
    pattern.cells.assign(static_cast<size_t>(kRows) * m.channelCount, PatternCell{});
  }
  for (uint32_t i = 0; i < patternCount; ++i) {
    const uint64_t at = uint64_t{little16(bytes + pointersAt + 2ull * (instrumentCount + i))} * 16;
    if (at == 0) continue;  // an empty pattern
    if (!r.need(at, 2, "pattern")) return false;
    // The 64 rows end the pattern, not its stored length, which some savers write short (the
    // trackers read on, and so do the peers); the file's end bounds them.
    const uint64_t end = size;
    uint64_t p = at + 2;
    XmPattern& pattern = m.patterns[i];
    for (uint32_t row = 0; row < kRows && p < end;) {
      const uint8_t what = bytes[p++];
      if (what == 0) {
        ++row;
        continue;
      }
      const uint32_t need = ((what & 0x20) ? 2 : 0) + ((what & 0x40) ? 1 : 0) + ((what & 0x80) ? 2 : 0);
      if (p + need > end) {
        pattern.shortData = true;
        break;
      }
      const int channel = channelOf[what & 0x1F];
      PatternCell ignored{};
      PatternCell& cell = channel >= 0 ? pattern.cells[row * m.channelCount + channel] : ignored;
      const bool audible = channel >= 0 && heard[channel];
      if (what & 0x20) {
        const uint8_t note = bytes[p], instrument = bytes[p + 1];
        p += 2;
        if (audible) {
          if (note == 0xFE)
            cell.note = kKeyOff;  // ^^: the note is cut (no envelope: a key-off cuts)
          else if (note < 0xFE && (note & 0x0F) < 12 && (note >> 4) < 8)
            cell.note = static_cast<uint8_t>((note >> 4) * 12 + (note & 0x0F) + 1);
          cell.instrument = instrument <= instrumentCount ? instrument : 0;
        }
      }
      if (what & 0x40) {
        const uint8_t volume = bytes[p++];
        if (audible && volume <= 64) cell.volumeCommand = static_cast<uint8_t>(0x10 + volume);
      }
      if (what & 0x80) {
        setEffect(cell, bytes[p], bytes[p + 1], !audible);
        p += 2;
      }
    }
  }

  m.instruments.resize(instrumentCount);
  for (uint32_t i = 0; i < instrumentCount; ++i) {
    const uint64_t at = uint64_t{little16(bytes + pointersAt + 2ull * i)} * 16;
    XmInstrument& instrument = m.instruments[i];
    if (at == 0) continue;
    if (!r.need(at, kInstrumentBytes, "instrument header")) return false;
    const uint8_t* h = bytes + at;
    instrument.name = r.text(at + 48, 28);
    if (h[0] != 1) continue;  // empty, or an AdLib instrument: not heard here
    const uint32_t frames = little32(h + 16);
    if (frames == 0) continue;
    if (h[30] != 0) return r.fail(at + 30, "instrument %u: packed samples are not read", i + 1);
    const bool stereoSample = (h[31] & 2) != 0, wide = (h[31] & 4) != 0;
    const uint32_t frameBytes = (wide ? 2u : 1u) * (stereoSample ? 2u : 1u);
    if (frames > (uint32_t{1} << 26))
      return r.fail(at + 16, "instrument %u: %u frames, more than a sample holds", i + 1, frames);
    const uint64_t dataAt = (uint64_t{h[13]} << 16 | little16(h + 14)) * 16;
    XmSample sample;
    sample.name = instrument.name;
    sample.volume = std::min<uint8_t>(h[28], 64);
    sample.panning = 128;  // unused: the channels keep their own
    tuneToSpeed(little32(h + 32), sample.relativeNote, sample.finetune);
    sample.c4Speed = little32(h + 32) != 0 ? std::min<uint32_t>(little32(h + 32), 0xFFFFFF) : 8363;
    sample.pcm.assign(frames, 0);
    // What a short file leaves of the sample is silence, as the trackers play it.
    const uint64_t available = dataAt < size ? (size - dataAt) / frameBytes : 0;
    const uint32_t stored = static_cast<uint32_t>(std::min<uint64_t>(frames, available));
    const bool unsignedData = sampleForm != 1;
    const auto value = [&](uint64_t offset) -> int32_t {
      if (wide) {
        const int32_t v = little16(bytes + offset);
        return unsignedData ? v - 32768 : static_cast<int16_t>(v);
      }
      const int32_t v = bytes[offset];
      return (unsignedData ? v - 128 : static_cast<int8_t>(v)) * 256;
    };
    const uint64_t channelBytes = uint64_t{frames} * (wide ? 2 : 1);
    for (uint32_t k = 0; k < stored; ++k) {
      const uint64_t offset = dataAt + uint64_t{k} * (wide ? 2 : 1);
      int32_t v = value(offset);
      if (stereoSample) {  // the left channel's frames, then the right's: both, averaged
        const uint64_t right = offset + channelBytes;
        v = right + (wide ? 2 : 1) <= size ? (v + value(right)) >> 1 : v;
      }
      sample.pcm[k] = static_cast<int16_t>(v);
    }
    const uint32_t loopStart = little32(h + 20), loopEnd = std::min(little32(h + 24), frames);
    if ((h[31] & 1) != 0 && loopStart < loopEnd && loopEnd - loopStart > 1) {
      sample.type = 1;
      sample.loopStart = loopStart;
      sample.loopLength = loopEnd - loopStart;
    }
    instrument.samples.push_back(std::move(sample));
  }
  return true;
}

}  // namespace capsule

/*
 * Turns the bytes of an Impulse Tracker module into a Song with an ImpulseSong hung on it, and can
 * flatten that song into plain XmModule records. loadIt allocates the two blocks and read fills
 * them in a fixed order: header, patterns, orders, samples, instruments, message. The steps share
 * a Building, which holds what has been allocated so far and whether memory ran out, so a failure
 * at any step leaves one place to release from. Offsets and lengths from the module go through
 * ModuleBytes, which also records where and why a read was refused. readItRecords loads the song
 * the same way, copies it out and releases it.
 */
#include "song/it_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "song/effects.h"
#include "song/impulse.h"
#include "song/impulse_block.h"
#include "song/it_samples.h"
#include "song/memory.h"
#include "song/module_bytes.h"
#include "song/sample_decoder.h"
#include "song/song_loader.h"
#include "song/song_names.h"

namespace capsule {

namespace {

constexpr uint32_t kHeaderBytes = 0xC0;
constexpr uint32_t kInstrumentBytes = 554;
constexpr uint32_t kOldInstrumentBytes = 554;  // the same size, laid out as before 2.00
constexpr uint32_t kSampleHeaderBytes = 80;
constexpr uint32_t kMaxPatterns = 240;  // the song's count is 8 bits, with an empty one after
constexpr uint32_t kMaxSamples = 255;
constexpr uint32_t kMaxInstruments = 255;
constexpr uint32_t kMaxRows = 256;
// 67,108,864 frames. readSamples tests a header's count against this before decoding, because
// decodeItSample sizes its buffers from that count, twice over for stereo, whatever the module
// really holds.
constexpr uint32_t kMaxFrames = uint32_t{1} << 26;

// Every block of the song comes from here; a refusal is remembered, and the read gives up.
template <typename T>
T* allocArray(size_t count, bool& outOfMemory) {
  // A count of zero gives null without raising outOfMemory, so a caller that takes null for a
  // failure must rule out zero first.
  if (count == 0) return nullptr;
  // The product is tested at full width before it is narrowed to 32 bits; narrowed first, a huge
  // count could wrap to a small block that the caller would then overrun.
  void* p = count * sizeof(T) <= UINT32_MAX
                ? allocZeroed(static_cast<uint32_t>(count * sizeof(T)))
                : nullptr;
  if (p == nullptr) outOfMemory = true;
  return static_cast<T*>(p);
}

// The exact pair comes first because 0x217 also matches the test for a high byte of 2 further
// down. A version of 0x0214 gives "Impulse Tracker 2.14" and 0x5128 gives "OpenMPT 1.28".
std::string trackerOf(uint16_t version, uint16_t compatible) {
  char text[48];
  if (version == 0x217 && compatible == 0x200)
    std::snprintf(text, sizeof text, "ModPlug Tracker");
  else if (version >> 12 == 1)
    std::snprintf(text, sizeof text, "Schism Tracker");
  else if (version >> 12 == 5)
    std::snprintf(text, sizeof text, "OpenMPT %u.%02X", version >> 8 & 0x0F, version & 0xFF);
  else if (version >> 8 == 2)
    std::snprintf(text, sizeof text, "Impulse Tracker 2.%02X", version & 0xFF);
  else
    std::snprintf(text, sizeof text, "unknown (%04X)", version);
  return text;
}

// The engine's effect for a command (1 = A) and its parameter (song/effects.h): the flow's as
// every format has them, the rest Impulse Tracker's own or shared names it reads its own way.
void setEffect(PatternCell& cell, uint8_t command, uint8_t param) {
  uint8_t effect = 0, value = param;
  bool none = false;
  switch (command) {
    case 1:  // A: speed; 0 does nothing
      effect = kSetTicks;
      none = param == 0;
      break;
    case 2: effect = kPositionJump; break;  // B
    case 3:                                 // C: the row in hex, as the flow reads decimal
      effect = kPatternBreak;
      // Row 18 becomes 1 * 16 + 8 = 0x18, whose digits read as 18 again. Rows of 100 and more do
      // not fit two digits and go to row 0.
      value = param < 100 ? static_cast<uint8_t>(param / 10 * 16 + param % 10) : 0;
      break;
    case 4: effect = kVolumeSlideWithFine; break;    // D
    case 5: effect = kPortaDownWithFine; break;      // E
    case 6: effect = kPortaUpWithFine; break;        // F
    case 7: effect = kTonePorta; break;              // G
    case 8: effect = kVibrato; break;                // H
    case 9: effect = kTremor; break;                 // I
    case 10: effect = kArpeggioWithMemory; break;    // J
    case 11: effect = kVibratoVolumeSlide; break;    // K
    case 12: effect = kTonePortaVolumeSlide; break;  // L
    case 13: effect = kChannelVolume; break;         // M
    case 14: effect = kChannelVolumeSlide; break;    // N
    case 15: effect = kSampleOffset; break;          // O
    case 16: effect = kPanningSlide; break;          // P
    case 17: effect = kMultiRetrigger; break;        // Q
    case 18: effect = kTremolo; break;               // R
    case 19:                                         // S
      // The high half of the parameter picks the subcommand and the low half is its argument: 0xB3
      // becomes kPatternLoop in the high half with 3 kept below. Other subcommands pass on with
      // the whole byte unchanged.
      if (param >> 4 == 0xB) {
        effect = kExtended;  // the pattern loop, as the flow has it
        value = static_cast<uint8_t>(kPatternLoop << 4 | (param & 0x0F));
      } else if (param >> 4 == 0xE) {
        effect = kExtended;  // the pattern delay
        value = static_cast<uint8_t>(kPatternDelay << 4 | (param & 0x0F));
      } else {
        effect = kImpulseExtended;
      }
      break;
    case 20:  // T: a tempo from 0x20, else a slide
      if (param >= 0x20)
        effect = kSetSpeed;
      else
        effect = kTempoSlide;
      break;
    case 21: effect = kFineVibrato; break;        // U
    case 22: effect = kSetGlobalVolume; break;    // V
    case 23: effect = kGlobalVolumeSlide; break;  // W
    case 24: effect = kSetPanning; break;         // X
    case 25: effect = kPanbrello; break;          // Y
    case 26: effect = kMidiMacro; break;          // Z
    default: none = true; break;
  }
  // Command 0, unknown commands and a speed of 0 leave the cell's effect fields as they were.
  if (none) return;
  cell.effect = effect;
  cell.effectParam = value;
}

// A point whose tick goes back ends the envelope there; loops reach no further than its end.
void settleEnvelope(ImpulseEnvelope& e) {
  // Lowering count also stops the loop, since i then equals it. Ticks 0, 10, 5, 20 keep two
  // points; equal neighbouring ticks are allowed.
  for (int i = 1; i < e.count; ++i)
    if (e.ticks[i] < e.ticks[i - 1]) e.count = static_cast<uint8_t>(i);
  // An envelope without points must not stay switched on, as there would be no value to read from
  // it.
  if (e.count == 0) e.flags = 0;
  const uint8_t last = e.count > 0 ? static_cast<uint8_t>(e.count - 1) : 0;
  // The end is limited first and the start then against the limited end, which keeps start <= end
  // <= last. With 4 points, a loop of 5 to 9 becomes 3 to 3.
  e.loopEnd = std::min(e.loopEnd, last);
  e.loopStart = std::min(e.loopStart, e.loopEnd);
  e.sustainEnd = std::min(e.sustainEnd, last);
  e.sustainStart = std::min(e.sustainStart, e.sustainEnd);
}

// Six bytes of flags, count and loop positions, then three bytes a point: the value and a 16-bit
// tick, low byte first. The loop positions are taken raw, so settleEnvelope has to run last. The
// caller must have checked that the whole instrument header is present.
void readEnvelope(const uint8_t* e, ImpulseEnvelope& out, bool signedValues) {
  out.flags = e[0];
  out.count = std::min<uint8_t>(e[1], kImpulseEnvelopePoints);
  out.loopStart = e[2];
  out.loopEnd = e[3];
  out.sustainStart = e[4];
  out.sustainEnd = e[5];
  for (int i = 0; i < kImpulseEnvelopePoints; ++i) {
    const int32_t raw = static_cast<int8_t>(e[6 + 3 * i]);
    // The same byte reads differently by envelope: 0xD0 is -48 as a signed value and becomes -32,
    // but 208 as a volume and becomes 64.
    out.values[i] = static_cast<int8_t>(signedValues ? std::clamp(raw, -32, 32)
                                                     : std::clamp<int32_t>(e[6 + 3 * i], 0, 64));
    out.ticks[i] = static_cast<uint16_t>(e[7 + 3 * i] | e[8 + 3 * i] << 8);
  }
  settleEnvelope(out);
}

// An instrument as saved from 2.00 on.
void readInstrument(const uint8_t* h, ImpulseInstrument& in) {
  // The masks and the limit of 2 keep stray bytes inside the range of values the casts are meant
  // to produce; an action byte of 3 or more becomes 2.
  in.newNoteAction = static_cast<NewNoteAction>(h[0x11] & 3);
  in.duplicateCheck = static_cast<DuplicateCheck>(h[0x12] & 3);
  in.duplicateAction = static_cast<DuplicateAction>(std::min<uint8_t>(h[0x13], 2));
  in.fadeout = std::min<uint16_t>(static_cast<uint16_t>(h[0x14] | h[0x15] << 8), 1024);
  in.pitchPanSpread = static_cast<int8_t>(std::clamp<int>(static_cast<int8_t>(h[0x16]), -32, 32));
  in.pitchPanCentre = std::min<uint8_t>(h[0x17], 119);
  in.globalVolume = std::min<uint8_t>(h[0x18], 128);
  // Bit 7 set means the instrument has no panning of its own. The sample header uses its bit 7 the
  // other way round, and so do the two filter bytes below, where the bit marks a setting as
  // present.
  in.defaultPanning = (h[0x19] & 0x80) != 0 ? kNoPanning : std::min<uint8_t>(h[0x19], 64);
  in.randomVolume = std::min<uint8_t>(h[0x1A], 100);
  in.randomPanning = std::min<uint8_t>(h[0x1B], 64);
  in.filterCutoff = (h[0x3A] & 0x80) != 0 ? static_cast<uint8_t>(h[0x3A] & 0x7F) : kNoFilterSetting;
  in.filterResonance =
      (h[0x3B] & 0x80) != 0 ? static_cast<uint8_t>(h[0x3B] & 0x7F) : kNoFilterSetting;
  for (int k = 0; k < kImpulseNotes; ++k) {
    // A key mapped to a note outside the range plays its own note. The sample numbers are copied
    // unchecked here; read sets those above the song's sample count to 0 afterwards.
    in.keyNote[k] = h[0x40 + 2 * k] < kImpulseNotes ? h[0x40 + 2 * k] : static_cast<uint8_t>(k);
    in.keySample[k] = h[0x41 + 2 * k];
  }
  readEnvelope(h + 0x130, in.volume, false);
  readEnvelope(h + 0x182, in.panning, true);
  readEnvelope(h + 0x1D4, in.pitch, true);
}

// An instrument as saved before 2.00: a volume envelope of up to 25 points, no panning or pitch
// envelope, a fadeout at half the scale.
void readOldInstrument(const uint8_t* h, ImpulseInstrument& in) {
  const uint8_t flags = h[0x11];
  in.volume.flags = static_cast<uint8_t>((flags & 1 ? kImpulseEnvelopeOn : 0) |
                                         (flags & 2 ? kImpulseEnvelopeLoop : 0) |
                                         (flags & 4 ? kImpulseEnvelopeSustain : 0));
  in.volume.loopStart = h[0x12];
  in.volume.loopEnd = h[0x13];
  in.volume.sustainStart = h[0x14];
  in.volume.sustainEnd = h[0x15];
  // Doubled in 32 bits before the limit, so large values cannot wrap: 300 becomes 600, and 600
  // becomes 1200 and is held at 1024.
  in.fadeout = static_cast<uint16_t>(std::min<uint32_t>((h[0x18] | h[0x19] << 8) * 2u, 1024));
  in.newNoteAction = static_cast<NewNoteAction>(h[0x1A] & 3);
  in.duplicateCheck = h[0x1B] != 0 ? DuplicateCheck::note : DuplicateCheck::off;
  in.duplicateAction = DuplicateAction::cut;
  // These settings are not taken from the old layout, so they get the neutral values read gives an
  // instrument without a header. The fields not set here keep the zeros of their block.
  in.pitchPanCentre = 60;
  in.globalVolume = 128;
  in.defaultPanning = kNoPanning;
  in.filterCutoff = in.filterResonance = kNoFilterSetting;
  for (int k = 0; k < kImpulseNotes; ++k) {
    in.keyNote[k] = h[0x40 + 2 * k] < kImpulseNotes ? h[0x40 + 2 * k] : static_cast<uint8_t>(k);
    in.keySample[k] = h[0x41 + 2 * k];
  }
  uint8_t count = 0;
  for (int i = 0; i < kImpulseEnvelopePoints; ++i) {
    const uint8_t tick = h[0x1F8 + 2 * i], value = h[0x1F9 + 2 * i];
    // 0xFF ends the list, and count stays at the points before it. If it comes first, count is 0
    // and settleEnvelope switches the envelope off. The tick and value pairs run up to the last of
    // the header's 554 bytes.
    if (tick == 0xFF) break;
    in.volume.ticks[i] = tick;
    in.volume.values[i] = static_cast<int8_t>(std::min<uint8_t>(value, 64));
    count = static_cast<uint8_t>(i + 1);
  }
  in.volume.count = count;
  settleEnvelope(in.volume);
}

// The song's memory, released by releaseSong whatever was filled when a read fails.
struct Building {
  // read needs both pointers set and linked to each other, which loadIt does before calling it.
  Song* song = nullptr;
  ImpulseSong* impulse = nullptr;
  bool outOfMemory = false;
};

// A sample's frames as a record the mixer plays, with the format's guard frames.
bool finishFrames(Sample& s, const std::vector<int16_t>& pcm, uint32_t loopStart, uint32_t loopEnd,
                  bool looped, bool pingPong) {
  s.data = copySampleData(pcm.data(), static_cast<uint32_t>(pcm.size()));
  // Null is a failure only when there were frames to copy.
  if (s.data == nullptr && !pcm.empty()) return false;
  s.length = static_cast<uint32_t>(pcm.size());
  // A loop that is empty, reversed or past the end is dropped and the sample plays once through,
  // rather than the module being refused. The end is exclusive: 200 to 1000 gives a length of 800.
  if (looped && loopStart < loopEnd && loopEnd <= s.length) {
    s.loopMode = pingPong ? kLoopPingPong : kLoopForward;
    s.loopStart = loopStart;
    s.loopLength = loopEnd - loopStart;
  } else {
    s.loopMode = kLoopNone;
    s.loopStart = 0;
    s.loopLength = s.length;
  }
  if (s.data == nullptr) return true;
  // The guard is the frame just after the part that plays. When the loop ends before the sample
  // does, a stored frame is overwritten there. Without a loop the two writes land at length and
  // length + 1, so the block from copySampleData must have room past its last frame.
  const uint32_t guard = s.loopStart + s.loopLength;
  if (s.loopMode == kLoopPingPong) {
    // A ping-pong loop turns at its end, so its last frame is repeated; a forward loop continues
    // with the frame at its start.
    if (guard > 0) s.data[guard] = s.data[guard - 1];
  } else if (s.loopMode == kLoopForward) {
    s.data[guard] = s.data[s.loopStart];
    copyShortLoop(s);
  } else if (guard > 0) {  // an ended note holds its last value into its fade
    s.data[guard] = s.data[guard + 1] = s.data[guard - 1];
  }
  return true;
}

// The samples: each the song's instrument of one sample (its loop record, released with the
// song), and the Impulse Tracker settings beside it, with the sustain-loop record.
bool readSamples(const ModuleBytes& r, const uint8_t* bytes, uint64_t size, uint64_t pointersAt,
                 uint32_t count, Building& b, XmModule& names) {
  Song& song = *b.song;
  ImpulseSong& it = *b.impulse;
  song.instrumentCount = static_cast<uint8_t>(count);
  song.sampleRecords = static_cast<uint16_t>(count);
  names.instruments.resize(count);
  // A song without samples is valid, and has to leave before the allocations, whose null for a
  // count of zero would look like a failure.
  if (count == 0) return true;
  song.instruments = allocArray<Instrument>(count, b.outOfMemory);
  ImpulseSample* samples = allocArray<ImpulseSample>(count, b.outOfMemory);
  it.sustainedRecords = allocArray<Sample>(count, b.outOfMemory);
  // The blocks are hung on the song before they are tested, so when one allocation fails the
  // others can still be released with it.
  it.samples = samples;
  it.sampleCount = static_cast<uint16_t>(count);
  if (song.instruments == nullptr || samples == nullptr || it.sustainedRecords == nullptr) return false;
  for (uint32_t i = 0; i < count; ++i) {
    ImpulseSample& out = samples[i];
    auto* looped = allocArray<Sample>(1, b.outOfMemory);
    if (looped == nullptr) return false;
    Instrument& listed = song.instruments[i];
    listed.sampleCount = 1;
    // Linked and given defaults before anything can skip or fail, so a slot whose offset is 0
    // still has a record. That keeps sample numbers in step with the module, and readItRecords
    // relies on samples[0] being there for each slot.
    listed.samples[0] = looped;
    looped->index = static_cast<uint16_t>(i + 1);
    looped->panning = 128;
    out.sample = looped;
    out.c5Speed = 8363;
    out.panning = kNoPanning;
    XmSample& named = names.instruments[i].samples.emplace_back();
    const uint64_t at = r.u32(pointersAt + 4ull * i);
    if (at == 0) continue;
    if (!r.need(at, kSampleHeaderBytes, "sample header")) return false;
    const uint8_t* h = bytes + at;
    if (std::memcmp(h, "IMPS", 4) != 0) return r.fail(at, "sample %u: no IMPS signature", i + 1);
    named.name = r.text(at + 0x14, 26);
    names.instruments[i].name = named.name;
    out.globalVolume = std::min<uint8_t>(h[0x11], 64);
    out.volume = std::min<uint8_t>(h[0x13], 64);
    looped->volume = out.volume;
    out.panning = (h[0x2F] & 0x80) != 0 ? std::min<uint8_t>(h[0x2F] & 0x7F, 64) : kNoPanning;
    const uint32_t frames = r.u32(at + 0x30);
    const uint32_t loopStart = r.u32(at + 0x34), loopEnd = r.u32(at + 0x38);
    // The lower limit of 1 keeps a speed of zero from reaching tuneToSpeed.
    out.c5Speed = std::clamp<uint32_t>(r.u32(at + 0x3C), 1, 9999999);
    // Its pitch as every format's records keep it (a sound effect of the song plays by them).
    tuneToSpeed(out.c5Speed, looped->relativeNote, looped->finetune);
    const uint32_t sustainStart = r.u32(at + 0x40), sustainEnd = r.u32(at + 0x44);
    const uint64_t dataAt = r.u32(at + 0x48);
    out.vibratoSpeed = std::min<uint8_t>(h[0x4C], 64);
    out.vibratoDepth = std::min<uint8_t>(h[0x4D], 64);
    out.vibratoRate = std::min<uint8_t>(h[0x4E], 64);
    out.vibratoType = h[0x4F] & 3;
    const uint8_t flags = h[0x12];
    // The volume, panning, tuning and vibrato read above stay, while the record's data remains
    // null.
    if ((flags & 1) == 0 || frames == 0) continue;  // a header without frames
    if (frames > kMaxFrames)
      return r.fail(at + 0x30, "sample %u: %u frames, more than a sample holds", i + 1, frames);
    ItSampleFormat format;
    format.sixteenBit = (flags & 2) != 0;
    out.sixteenBit = format.sixteenBit;
    format.stereo = (flags & 4) != 0;
    format.compressed = (flags & 8) != 0;
    format.isSigned = (h[0x2E] & 1) != 0;
    format.doubleDelta = (h[0x2E] & 4) != 0;
    std::vector<int16_t> pcm;
    uint64_t errorOffset = 0;
    std::string reason;
    // An offset past the end becomes an empty range at the end of the bytes. The decoder accepts
    // fewer bytes than the frames need and still returns the full number of frames, so a cut-off
    // module loads.
    const uint8_t* data = dataAt < size ? bytes + dataAt : bytes + size;
    const uint64_t available = dataAt < size ? size - dataAt : 0;
    // errorOffset counts from the sample's data, so dataAt is added to report a place in the
    // module.
    if (!decodeItSample(data, available, frames, format, pcm, errorOffset, reason))
      return r.fail(dataAt + errorOffset, "sample %u: %s", i + 1, reason.c_str());
    // A loop end past the frames is pulled back to them: with 1000 frames, a loop of 200 to 1200
    // plays as 200 to 1000.
    if (!finishFrames(*looped, pcm, loopStart, std::min(loopEnd, frames), (flags & 0x10) != 0,
                      (flags & 0x40) != 0))
      return b.outOfMemory = true, false;
    // The sustain record is built from the finished one, so this has to follow finishFrames.
    // Without a usable sustain loop, out.sustained stays null.
    if ((flags & 0x20) != 0 && sustainStart < std::min(sustainEnd, frames)) {
      out.sustainStart = sustainStart;
      out.sustainEnd = std::min(sustainEnd, frames);
      out.sustainPingPong = (flags & 0x80) != 0;
      Sample& sustained = it.sustainedRecords[i];
      if (!makeSustainedRecord(*looped, out.sustainStart, out.sustainEnd, out.sustainPingPong,
                               sustained))
        return b.outOfMemory = true, false;
      out.sustained = &sustained;
    }
  }
  return true;
}

char* copyText(const std::string& text, bool& outOfMemory) {
  // The extra byte holds the terminator and also keeps the count above zero, so an empty text
  // still gets a block and null means memory ran out.
  char* out = allocArray<char>(text.size() + 1, outOfMemory);
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

bool read(const uint8_t* bytes, uint64_t size, Building& b, Failure& error) {
  const ModuleBytes r{bytes, size, &error};
  if (!r.need(0, kHeaderBytes, "module header")) return false;
  if (!looksLikeIt(bytes, size)) return r.fail(0, "no IT signature");
  const uint16_t orderCount = r.u16(0x20), instrumentCount = r.u16(0x22),
                 sampleCount = r.u16(0x24), patternCount = r.u16(0x26);
  const uint16_t version = r.u16(0x28), compatible = r.u16(0x2A), flags = r.u16(0x2C),
                 special = r.u16(0x2E);
  if (orderCount > 256) return r.fail(0x20, "%u orders, more than 256", orderCount);
  if (instrumentCount > kMaxInstruments)
    return r.fail(0x22, "%u instruments, more than %u", instrumentCount, kMaxInstruments);
  if (sampleCount > kMaxSamples)
    return r.fail(0x24, "%u samples, more than %u", sampleCount, kMaxSamples);
  if (patternCount > kMaxPatterns)
    return r.fail(0x26, "%u patterns, more than %u", patternCount, kMaxPatterns);
  // The tables follow one another: one byte an order, then 4-byte offsets for instruments, samples
  // and patterns. With 10 orders, 2 instruments and 3 samples they start at 202, 210 and 222.
  const uint64_t instrumentsAt = kHeaderBytes + orderCount;
  const uint64_t samplesAt = instrumentsAt + 4ull * instrumentCount;
  const uint64_t patternsAt = samplesAt + 4ull * sampleCount;
  // One check covers the orders and all three offset tables, so later code reads their entries
  // without checking again. The offsets found in them still need their own checks.
  if (!r.need(kHeaderBytes, patternsAt + 4ull * patternCount - kHeaderBytes, "orders and offsets"))
    return false;
  const bool instrumentMode = (flags & 4) != 0 && instrumentCount > 0;

  Song& song = *b.song;
  ImpulseSong& it = *b.impulse;
  song.format = SongFormat::it;
  song.behaviours = &behavioursOf(SongFormat::it);
  song.impulse = &it;
  song.amigaFrequencies = (flags & 8) == 0;
  it.linearSlides = (flags & 8) != 0;
  it.oldEffects = (flags & 16) != 0;
  it.compatibleGxx = (flags & 32) != 0;
  it.stereo = (flags & 1) != 0;
  it.globalVolume = std::min<uint8_t>(bytes[0x30], 128);
  it.mixVolume = std::min<uint8_t>(bytes[0x31], 128);
  it.panSpread = std::min<uint8_t>(bytes[0x34], 128);
  song.initialSpeed = bytes[0x32] == 0 ? 6 : bytes[0x32];
  song.initialTempo = bytes[0x33] < 32 ? 125 : bytes[0x33];
  song.initialGlobalVolume = 64;

  // Patterns: the channels they use, then the cells of those, in their order.
  std::vector<uint64_t> patternAt(patternCount);
  // The cells of a pattern are laid out by the song's channel count, so a first pass over all
  // patterns has to find the used channels before any cells are allocated.
  bool used[kImpulseChannels] = {};
  for (uint32_t i = 0; i < patternCount; ++i) {
    patternAt[i] = r.u32(patternsAt + 4ull * i);
    const uint64_t at = patternAt[i];
    if (at == 0) continue;
    if (!r.need(at, 8, "pattern header")) return false;
    const uint64_t length = r.u16(at);
    if (!r.need(at + 8, length, "pattern data")) return false;
    uint8_t mask[kImpulseChannels] = {};
    for (uint64_t p = at + 8, end = at + 8 + length; p < end;) {
      const uint8_t what = bytes[p++];
      if (what == 0) continue;
      // The low bits hold the channel from 1, and bit 7 says a new mask follows. 0x81 and 0x01
      // both mean channel 0, but the second reuses the mask that channel last had in this pattern.
      const int channel = (what - 1) & 63;
      if ((what & 0x80) != 0) {
        if (p >= end) break;
        mask[channel] = bytes[p++];
      }
      const uint8_t m = mask[channel];
      // Bits 0 to 3 announce stored bytes; the upper four repeat earlier values and take none. A
      // mask of 0x0B skips 1 + 1 + 2 = 4 bytes. This may step past the end, which the loop's
      // condition then catches.
      p += (m & 1 ? 1 : 0) + (m & 2 ? 1 : 0) + (m & 4 ? 1 : 0) + (m & 8 ? 2 : 0);
      if ((m & 0xFF) != 0) used[channel] = true;
    }
  }
  int8_t channelOf[kImpulseChannels];
  uint32_t channels = 0;
  for (int c = 0; c < kImpulseChannels; ++c) {
    channelOf[c] = -1;
    // Used channels are packed together: 0, 2 and 5 become 0, 1 and 2. Those beyond the limit keep
    // -1, and their notes are dropped when the cells are filled.
    if (!used[c] || channels >= kMaxImpulseSongChannels) continue;
    channelOf[c] = static_cast<int8_t>(channels);
    const uint8_t pan = bytes[0x40 + c];
    // Disabled channels (bit 7) still steer the song; their notes are not heard.
    it.channelPanning[channels] = (pan & 0x7F) == kSurround ? kSurround
                                                            : std::min<uint8_t>(pan & 0x7F, 64);
    it.channelVolume[channels] = (pan & 0x80) != 0 ? 0 : std::min<uint8_t>(bytes[0x80 + c], 64);
    ++channels;
  }
  // At least one channel, so a module of empty patterns still gets cell blocks of a nonzero size;
  // allocArray's null for zero would end the read.
  song.channelCount = static_cast<uint8_t>(std::max<uint32_t>(channels, 1));
  // The module's own numbering, not the packed one: with channels 0, 2 and 5 used this is 6 while
  // channelCount is 3.
  for (int c = 0; c < kImpulseChannels; ++c)
    if (used[c]) it.patternChannels = static_cast<uint8_t>(c + 1);
  it.modPlugLevels = version == 0x217 && compatible == 0x200;

  uint16_t length = 0;
  if (!readMarkedOrders(r, kHeaderBytes, orderCount, patternCount, song.orderTable, length))
    return false;
  song.songLength = static_cast<uint8_t>(length);

  // One more than the module has: the last slot is an empty pattern of 64 rows.
  song.patternCount = static_cast<uint8_t>(patternCount + 1);
  song.patterns = allocArray<PatternSlot>(song.patternCount, b.outOfMemory);
  if (song.patterns == nullptr) return false;
  for (uint32_t i = 0; i <= patternCount; ++i) {
    const uint64_t at = i < patternCount ? patternAt[i] : 0;
    const uint32_t rows = at == 0 ? 64 : std::clamp<uint32_t>(r.u16(at + 2), 1, kMaxRows);
    PatternSlot& slot = song.patterns[i];
    slot.rowCount = rows;
    slot.cells = allocArray<PatternCell>(size_t{rows} * song.channelCount, b.outOfMemory);
    if (slot.cells == nullptr) return false;
    if (at == 0) continue;
    uint8_t mask[kImpulseChannels] = {};
    // The values the repeat bits refer to, kept by channel and started afresh for each pattern,
    // like the masks.
    PatternCell last[kImpulseChannels] = {};
    uint32_t row = 0;
    // Testing the row as well as the bytes keeps data with too many rows from writing past the
    // cells allocated for this pattern.
    for (uint64_t p = at + 8, end = at + 8 + r.u16(at); p < end && row < rows;) {
      const uint8_t what = bytes[p++];
      if (what == 0) {
        ++row;
        continue;
      }
      const int channel = (what - 1) & 63;
      if ((what & 0x80) != 0) {
        if (p >= end) break;
        mask[channel] = bytes[p++];
      }
      const uint8_t m = mask[channel];
      const uint32_t need = (m & 1 ? 1 : 0) + (m & 2 ? 1 : 0) + (m & 4 ? 1 : 0) + (m & 8 ? 2 : 0);
      // The whole entry must fit before any of it is read. An entry cut short ends the pattern,
      // and the rows filled so far stay.
      if (p + need > end) break;
      PatternCell& l = last[channel];
      if (m & 1) {
        const uint8_t note = bytes[p++];
        // Stored one higher so that 0 can mean no note: 60 becomes 61. Of the values outside the
        // note range, 255 and 254 have their own meanings and the rest fade.
        l.note = note < kImpulseNotes ? static_cast<uint8_t>(note + 1)
                 : note == 255        ? kImpulseNoteOff
                 : note == 254        ? kImpulseNoteCut
                                      : kImpulseNoteFade;
      }
      if (m & 2) l.instrument = bytes[p++];
      // Shifted by one like the note, with 0 for none, so 64 becomes 65 and bytes above 212 are
      // ignored. The byte is stepped over in either case.
      if (m & 4) l.volumeCommand = bytes[p] <= 212 ? static_cast<uint8_t>(bytes[p] + 1) : 0, ++p;
      if (m & 8) {
        l.effect = bytes[p];
        l.effectParam = bytes[p + 1];
        p += 2;
      }
      const int target = channelOf[channel];
      // Skipped only after the entry's bytes are consumed, since the next entry starts where this
      // one ends.
      if (target < 0) continue;
      PatternCell& cell = slot.cells[row * song.channelCount + target];
      // A stored value and a repeated one both arrive through l. A mask of 0x30 has no bytes of
      // its own and writes the channel's last note and instrument again.
      if (m & (1 | 16)) cell.note = l.note;
      if (m & (2 | 32)) cell.instrument = l.instrument;
      if (m & (4 | 64)) cell.volumeCommand = l.volumeCommand;
      if (m & (8 | 128)) setEffect(cell, l.effect, l.effectParam);
    }
  }

  // Samples (the song's list of instruments, one sample each), then the instruments.
  XmModule names;
  names.title = r.text(4, 26);
  names.tracker = trackerOf(version, compatible);
  if (!readSamples(r, bytes, size, samplesAt, sampleCount, b, names)) return false;
  song.names = makeSongNames(names);
  // The comma expression raises the flag and returns false, so that loadIt reports a lack of
  // memory.
  if (song.names == nullptr) return b.outOfMemory = true, false;
  if (instrumentMode) {
    ImpulseInstrument* instruments = allocArray<ImpulseInstrument>(instrumentCount, b.outOfMemory);
    if (instruments == nullptr) return false;
    it.instruments = instruments;
    it.instrumentCount = instrumentCount;
    XmModule instrumentNames;
    instrumentNames.instruments.resize(instrumentCount);
    for (uint32_t i = 0; i < instrumentCount; ++i) {
      const uint64_t at = r.u32(instrumentsAt + 4ull * i);
      ImpulseInstrument& in = instruments[i];
      // Defaults for an instrument whose offset is 0: it stays in the list, so instrument numbers
      // keep their meaning, with each key on its own note and no sample.
      in.globalVolume = 128;
      in.defaultPanning = kNoPanning;
      in.pitchPanCentre = 60;
      in.filterCutoff = in.filterResonance = kNoFilterSetting;
      for (int k = 0; k < kImpulseNotes; ++k) in.keyNote[k] = static_cast<uint8_t>(k);
      if (at == 0) continue;
      // The layout follows the compatible version, not the version of the tracker that saved the
      // module.
      const bool old = compatible < 0x200;
      if (!r.need(at, old ? kOldInstrumentBytes : kInstrumentBytes, "instrument header"))
        return false;
      if (std::memcmp(bytes + at, "IMPI", 4) != 0)
        return r.fail(at, "instrument %u: no IMPI signature", i + 1);
      if (old)
        readOldInstrument(bytes + at, in);
      else
        readInstrument(bytes + at, in);
      instrumentNames.instruments[i].name = r.text(at + 0x20, 26);
      for (int k = 0; k < kImpulseNotes; ++k)
        if (in.keySample[k] > sampleCount) in.keySample[k] = 0;
    }
    it.instrumentNames = makeSongNames(instrumentNames);
    if (it.instrumentNames == nullptr) return b.outOfMemory = true, false;
  }

  // The message: lines end in carriage returns.
  std::string message;
  const uint32_t messageLength = r.u16(0x36), messageAt = r.u32(0x38);
  // The test of messageAt against size also keeps the subtraction below from wrapping.
  if ((special & 1) != 0 && messageLength != 0 && messageAt < size) {
    const std::string stored = r.text(
        messageAt, static_cast<uint32_t>(std::min<uint64_t>(messageLength, size - messageAt)));
    std::string line;
    // The added carriage return flushes a last line that has no end of its own; line ends left
    // over at the close are trimmed afterwards.
    for (const char c : stored + '\r') {
      if (c != '\r' && c != '\n') {
        line += c;
        continue;
      }
      message += readableName(line) + "\n";
      line.clear();
    }
    while (!message.empty() && message.back() == '\n') message.pop_back();
  }
  // Copied even when empty, so a song that loads has a message that is not null.
  it.message = copyText(message, b.outOfMemory);
  return it.message != nullptr;
}

}  // namespace

bool looksLikeIt(const uint8_t* bytes, uint64_t size) {
  return size >= 4 && std::memcmp(bytes, "IMPM", 4) == 0;
}

Song* loadIt(const uint8_t* bytes, uint64_t size, Failure& failure) {
  Building b;
  b.song = allocArray<Song>(1, b.outOfMemory);
  b.impulse = allocArray<ImpulseSong>(1, b.outOfMemory);
  bool done = false;
  if (b.song != nullptr && b.impulse != nullptr) {
    // Linked before read starts, so that releasing the song also covers the Impulse Tracker part
    // if the read fails.
    b.song->impulse = b.impulse;
    done = read(bytes, size, b, failure);
  } else {
    // The two blocks are not linked yet on this path, so this one has to be freed by itself.
    freeBlock(b.impulse);
  }
  if (done) return b.song;
  releaseSong(b.song);
  // A failed allocation leaves no reason of its own in failure, so the flag supplies it here and
  // replaces whatever was there.
  if (b.outOfMemory) failure = Failure{Error::memory, "out of memory"};
  return nullptr;
}

bool readItRecords(const uint8_t* bytes, uint64_t size, XmModule& m, Failure& error) {
  Song* song = loadIt(bytes, size, error);
  if (song == nullptr) return false;
  const ImpulseSong& it = *song->impulse;
  // Cleared only after the load succeeded, so a module that fails to load leaves m as it was. If
  // the instrument numbers turn out not to fit, m is already filled although the result is false.
  m = XmModule{};
  m.format = SongFormat::it;
  m.title = song->names->title;
  m.tracker = song->names->tracker;
  m.flags = song->amigaFrequencies ? 0 : 1;
  m.songLength = song->songLength;
  m.channelCount = song->channelCount;
  m.speed = song->initialSpeed;
  m.bpm = song->initialTempo;
  std::memcpy(m.orders, song->orderTable, sizeof m.orders);
  // Gathered over all cells and acted on at the end, so that the song is released on one path
  // whether or not it fits.
  bool fits = true;  // an image's cells name instruments up to 128
  for (uint32_t p = 0; p < song->patternCount; ++p) {
    const PatternSlot& slot = song->patterns[p];
    XmPattern& pattern = m.patterns.emplace_back();
    pattern.rows = slot.rowCount;
    pattern.cells.assign(slot.cells, slot.cells + size_t{slot.rowCount} * song->channelCount);
    for (const PatternCell& c : pattern.cells) fits &= c.instrument <= 128;
  }
  for (uint32_t i = 0; i < song->instrumentCount; ++i) {
    const Sample& s = *song->instruments[i].samples[0];
    XmInstrument& in = m.instruments.emplace_back();
    in.name = song->names->instruments[i];
    XmSample& out = in.samples.emplace_back();
    out.name = in.name;
    out.volume = s.volume;
    out.panning = 128;
    out.relativeNote = s.relativeNote;
    out.finetune = s.finetune;
    // The frames are held as 16 bits either way; this bit records the width the module stored. The
    // loop adds 1 for forward or 2 for ping-pong.
    if (it.samples[i].sixteenBit) out.type |= 16;
    if (s.data != nullptr && s.length != 0) {
      out.pcm.assign(s.data, s.data + s.length);
      if (s.loopMode != kLoopNone) {
        out.type |= s.loopMode == kLoopPingPong ? 2 : 1;
        out.loopStart = s.loopStart;
        out.loopLength = s.loopLength;
      }
    }
  }
  // Has to come before the release, because `it` refers into the song.
  m.trailer = writeImpulseBlock(it);
  releaseSong(song);
  if (!fits) {
    error = Failure{Error::data, "instrument numbers above 128 do not fit a song image"};
    return false;
  }
  return true;
}

}  // namespace capsule

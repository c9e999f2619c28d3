#include "song/impulse_block.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "song/memory.h"
#include "song/sample_decoder.h"
#include "song/song_image.h"

namespace capsule {

namespace {

// Song: flags, global volume, mixing volume, separation, pattern channels, 32 channel volumes,
// 32 channel pannings, then the sample count.
constexpr uint32_t kSongBytes = 5 + 2 * kMaxImpulseSongChannels + 2;
// A sample: global volume, volume, panning, C-5 speed, sustain start and end, sustain type,
// vibrato speed, depth, rate and type.
constexpr uint32_t kSampleBytes = 3 + 4 + 4 + 4 + 1 + 4;
// An envelope: flags, count, loop start and end, sustain start and end, 25 points of a value and
// a tick.
constexpr uint32_t kEnvelopeBytes = 6 + 3 * kImpulseEnvelopePoints;
// An instrument: new-note action, duplicate check and action, fadeout, pitch-pan separation and
// centre, global volume, panning, random volume and panning, cutoff, resonance; the keys' notes
// and samples; three envelopes.
constexpr uint32_t kInstrumentBytes = 14 + 2 * kImpulseNotes + 3 * kEnvelopeBytes;

constexpr uint8_t kLinear = 1, kOldEffects = 2, kCompatibleGxx = 4, kStereo = 8, kModPlug = 16;

void putEnvelope(std::vector<uint8_t>& out, const ImpulseEnvelope& e) {
  out.insert(out.end(), {e.flags, e.count, e.loopStart, e.loopEnd, e.sustainStart, e.sustainEnd});
  for (int i = 0; i < kImpulseEnvelopePoints; ++i)
    out.insert(out.end(), {static_cast<uint8_t>(e.values[i]), static_cast<uint8_t>(e.ticks[i]),
                           static_cast<uint8_t>(e.ticks[i] >> 8)});
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

const uint8_t* getEnvelope(const uint8_t* p, ImpulseEnvelope& e) {
  e.flags = p[0];
  e.count = p[1];
  e.loopStart = p[2];
  e.loopEnd = p[3];
  e.sustainStart = p[4];
  e.sustainEnd = p[5];
  for (int i = 0; i < kImpulseEnvelopePoints; ++i) {
    e.values[i] = static_cast<int8_t>(p[6 + 3 * i]);
    e.ticks[i] = readU16(p + 7 + 3 * i);
  }
  return p + kEnvelopeBytes;
}

struct Failure {
  uint64_t& at;
  std::string& reason;
  bool operator()(uint64_t where, const char* format, unsigned a = 0, unsigned b = 0,
                  unsigned c = 0) const {
    char text[200];
    std::snprintf(text, sizeof text, format, a, b, c);
    at = where;
    reason = text;
    return false;
  }
};

bool checkEnvelope(const uint8_t* p, uint64_t at, unsigned instrument, const char* name,
                   bool signedValues, const Failure& fail) {
  const uint8_t count = p[1];
  if (count > kImpulseEnvelopePoints)
    return fail(at + 1, "IT instrument %u: an envelope of %u points, more than 25", instrument, count);
  if ((p[0] & kImpulseEnvelopeOn) == 0 || count == 0) return true;
  for (int i = 0; i < count; ++i) {
    const int value = static_cast<int8_t>(p[6 + 3 * i]);
    if (signedValues ? value < -32 || value > 32 : value < 0 || value > 64)
      return fail(at + 6 + 3 * i, "IT instrument %u: a point's value %d is out of its range",
                  instrument, static_cast<unsigned>(value));
    if (i > 0 && readU16(p + 7 + 3 * i) < readU16(p + 4 + 3 * i))
      return fail(at + 7 + 3 * i, "IT instrument %u: a point goes back in time", instrument);
  }
  if (p[2] > p[3] || p[3] >= count || p[4] > p[5] || p[5] >= count) {
    fail(at + 2, "IT instrument %u: a loop of the ", instrument);
    fail.reason += std::string(name) + " envelope is past its points";
    return false;
  }
  return true;
}

}  // namespace

std::vector<uint8_t> writeImpulseBlock(const ImpulseSong& it) {
  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>((it.linearSlides ? kLinear : 0) | (it.oldEffects ? kOldEffects : 0) |
                                     (it.compatibleGxx ? kCompatibleGxx : 0) | (it.stereo ? kStereo : 0) |
                                     (it.modPlugLevels ? kModPlug : 0)));
  out.insert(out.end(), {it.globalVolume, it.mixVolume, it.separation, it.patternChannels});
  out.insert(out.end(), it.channelVolume, it.channelVolume + kMaxImpulseSongChannels);
  out.insert(out.end(), it.channelPanning, it.channelPanning + kMaxImpulseSongChannels);
  put16(out, it.sampleCount);
  for (uint32_t i = 0; i < it.sampleCount; ++i) {
    const ImpulseSample& s = it.samples[i];
    out.insert(out.end(), {s.globalVolume, s.volume, s.panning});
    put32(out, s.c5Speed);
    put32(out, s.sustainStart);
    put32(out, s.sustainEnd);
    out.push_back(s.sustainEnd <= s.sustainStart ? 0 : s.sustainPingPong ? 2 : 1);
    out.insert(out.end(), {s.vibratoSpeed, s.vibratoDepth, s.vibratoRate, s.vibratoType});
  }
  put16(out, it.instrumentCount);
  for (uint32_t i = 0; i < it.instrumentCount; ++i) {
    const ImpulseInstrument& in = it.instruments[i];
    out.insert(out.end(), {static_cast<uint8_t>(in.newNoteAction), static_cast<uint8_t>(in.duplicateCheck),
                           static_cast<uint8_t>(in.duplicateAction)});
    put16(out, in.fadeout);
    out.insert(out.end(), {static_cast<uint8_t>(in.pitchPanSeparation), in.pitchPanCentre,
                           in.globalVolume, in.defaultPanning, in.randomVolume, in.randomPanning,
                           in.filterCutoff, in.filterResonance});
    out.push_back(0);  // room for flags to come
    out.insert(out.end(), in.keyNote, in.keyNote + kImpulseNotes);
    for (const uint16_t sample : in.keySample) out.push_back(static_cast<uint8_t>(std::min<uint16_t>(sample, 255)));
    putEnvelope(out, in.volume);
    putEnvelope(out, in.panning);
    putEnvelope(out, in.pitch);
  }
  const size_t length = std::min<size_t>(std::strlen(it.message), 0xFFFF);
  put16(out, static_cast<uint32_t>(length));
  out.insert(out.end(), it.message, it.message + length);
  return out;
}

bool checkImpulseBlock(const uint8_t* bytes, uint64_t size, uint64_t at, uint32_t sampleCount,
                       const std::vector<uint32_t>& frames, uint64_t& end, uint64_t& errorAt,
                       std::string& reason) {
  const Failure fail{errorAt, reason};
  const auto need = [&](uint64_t from, uint64_t count, const char* what) {
    if (from <= size && count <= size - from) return true;
    fail(std::min(from, size), "truncated: the IT block's ");
    reason += what;
    reason += " are cut short";
    return false;
  };
  if (!need(at, kSongBytes, "song settings")) return false;
  const uint64_t samples = at + kSongBytes - 2;
  if (readU16(bytes + samples) != sampleCount)
    return fail(samples, "the IT block has %u samples, the song %u", readU16(bytes + samples),
                sampleCount);
  uint64_t p = at + kSongBytes;
  if (!need(p, uint64_t{sampleCount} * kSampleBytes, "samples")) return false;
  for (uint32_t i = 0; i < sampleCount; ++i, p += kSampleBytes) {
    const uint8_t* s = bytes + p;
    if (s[0] > 64 || s[1] > 64 || (s[2] > 64 && s[2] != kNoPanning))
      return fail(p, "IT sample %u: a volume or panning is out of its range", i + 1);
    const uint32_t start = readU32(s + 7), stop = readU32(s + 11);
    if (s[15] > 2 || (s[15] != 0 && !(start < stop && stop <= frames[i])))
      return fail(p + 7, "IT sample %u: the sustain loop %u.. does not fit its frames", i + 1, start);
  }
  if (!need(p, 2, "instrument count")) return false;
  const uint32_t instruments = readU16(bytes + p);
  p += 2;
  if (!need(p, uint64_t{instruments} * kInstrumentBytes, "instruments")) return false;
  for (uint32_t i = 0; i < instruments; ++i, p += kInstrumentBytes) {
    const uint8_t* in = bytes + p;
    if (in[0] > 3 || in[1] > 3 || in[2] > 2)
      return fail(p, "IT instrument %u: a new-note action or duplicate check is none there is", i + 1);
    for (int k = 0; k < kImpulseNotes; ++k) {
      if (in[14 + k] >= kImpulseNotes)
        return fail(p + 14 + k, "IT instrument %u: key %u plays note %u", i + 1, k, in[14 + k]);
      if (in[14 + kImpulseNotes + k] > sampleCount)
        return fail(p + 14 + kImpulseNotes + k, "IT instrument %u: key %u plays sample %u", i + 1,
                    k, in[14 + kImpulseNotes + k]);
    }
    const uint64_t envelopes = p + 14 + 2 * kImpulseNotes;
    if (!checkEnvelope(bytes + envelopes, envelopes, i + 1, "volume", false, fail) ||
        !checkEnvelope(bytes + envelopes + kEnvelopeBytes, envelopes + kEnvelopeBytes, i + 1,
                       "panning", true, fail) ||
        !checkEnvelope(bytes + envelopes + 2 * kEnvelopeBytes, envelopes + 2 * kEnvelopeBytes,
                       i + 1, "pitch", true, fail))
      return false;
  }
  if (!need(p, 2, "message length") || !need(p + 2, readU16(bytes + p), "message")) return false;
  end = p + 2 + readU16(bytes + p);
  return true;
}

bool makeSustainedRecord(const Sample& sample, uint32_t start, uint32_t end, bool pingPong,
                         Sample& into) {
  into = sample;
  into.loopCopies = nullptr;
  into.loopCopiesLength = 0;
  into.data = copySampleData(sample.data, sample.length);  // its own guard frame
  if (into.data == nullptr) return sample.data == nullptr || sample.length == 0;
  into.loopMode = pingPong ? kLoopPingPong : kLoopForward;
  into.loopStart = start;
  into.loopLength = end - start;
  if (pingPong)
    into.data[end] = into.data[end - 1];
  else
    into.data[end] = into.data[start];
  if (!pingPong) copyShortLoop(into);
  return true;
}

const ImpulseSong* readImpulseBlock(const uint8_t* p, const Song& song) {
  auto* it = static_cast<ImpulseSong*>(allocZeroed(sizeof(ImpulseSong)));
  if (it == nullptr) return nullptr;
  const uint8_t flags = p[0];
  it->linearSlides = (flags & kLinear) != 0;
  it->oldEffects = (flags & kOldEffects) != 0;
  it->compatibleGxx = (flags & kCompatibleGxx) != 0;
  it->stereo = (flags & kStereo) != 0;
  it->modPlugLevels = (flags & kModPlug) != 0;
  it->globalVolume = p[1];
  it->mixVolume = p[2];
  it->separation = p[3];
  it->patternChannels = p[4];
  std::memcpy(it->channelVolume, p + 5, kMaxImpulseSongChannels);
  std::memcpy(it->channelPanning, p + 5 + kMaxImpulseSongChannels, kMaxImpulseSongChannels);
  const uint32_t count = readU16(p + kSongBytes - 2);
  p += kSongBytes;
  bool complete = true;
  auto* samples = static_cast<ImpulseSample*>(allocZeroed(count * sizeof(ImpulseSample)));
  auto* sustained = static_cast<Sample*>(allocZeroed(count * sizeof(Sample)));
  it->samples = samples;
  it->sustainedRecords = sustained;
  it->sampleCount = static_cast<uint16_t>(count);
  if (count != 0 && (samples == nullptr || sustained == nullptr)) complete = false;
  for (uint32_t i = 0; i < count && complete; ++i, p += kSampleBytes) {
    ImpulseSample& s = samples[i];
    s.sample = i < song.instrumentCount && song.instruments[i].sampleCount > 0
                   ? song.instruments[i].samples[0]
                   : &silentSample;
    s.globalVolume = p[0];
    s.volume = p[1];
    s.panning = p[2];
    s.c5Speed = std::max<uint32_t>(readU32(p + 3), 1);
    s.sustainStart = readU32(p + 7);
    s.sustainEnd = readU32(p + 11);
    s.sustainPingPong = p[15] == 2;
    s.vibratoSpeed = p[16];
    s.vibratoDepth = p[17];
    s.vibratoRate = p[18];
    s.vibratoType = p[19] & 3;
    if (p[15] != 0 && s.sample->data != nullptr) {
      if (!makeSustainedRecord(*s.sample, s.sustainStart, s.sustainEnd, s.sustainPingPong,
                               sustained[i]))
        complete = false;
      s.sustained = &sustained[i];
    }
  }
  const uint32_t instruments = complete ? readU16(p) : 0;
  p += 2;
  auto* list = static_cast<ImpulseInstrument*>(allocZeroed(instruments * sizeof(ImpulseInstrument)));
  if (instruments != 0 && list == nullptr) complete = false;
  it->instruments = list;
  it->instrumentCount = static_cast<uint16_t>(instruments);
  for (uint32_t i = 0; i < instruments && complete; ++i) {
    ImpulseInstrument& in = list[i];
    in.newNoteAction = static_cast<NewNoteAction>(p[0]);
    in.duplicateCheck = static_cast<DuplicateCheck>(p[1]);
    in.duplicateAction = static_cast<DuplicateAction>(p[2]);
    in.fadeout = readU16(p + 3);
    in.pitchPanSeparation = static_cast<int8_t>(p[5]);
    in.pitchPanCentre = p[6];
    in.globalVolume = p[7];
    in.defaultPanning = p[8];
    in.randomVolume = p[9];
    in.randomPanning = p[10];
    in.filterCutoff = p[11];
    in.filterResonance = p[12];
    std::memcpy(in.keyNote, p + 14, kImpulseNotes);
    for (int k = 0; k < kImpulseNotes; ++k) in.keySample[k] = p[14 + kImpulseNotes + k];
    const uint8_t* e = p + 14 + 2 * kImpulseNotes;
    e = getEnvelope(e, in.volume);
    e = getEnvelope(e, in.panning);
    getEnvelope(e, in.pitch);
    p += kInstrumentBytes;
  }
  const uint32_t length = complete ? readU16(p) : 0;
  auto* message = static_cast<char*>(allocZeroed(length + 1));
  if (message != nullptr) std::memcpy(message, p + 2, length);
  it->message = message;
  if (!complete || message == nullptr) {
    releaseImpulse(it);
    return nullptr;
  }
  return it;
}

void releaseImpulse(const ImpulseSong* it) {
  if (it == nullptr) return;
  if (it->sustainedRecords != nullptr) {
    for (uint32_t i = 0; i < it->sampleCount; ++i) {
      releaseSampleData(it->sustainedRecords[i].data);
      releaseSampleData(const_cast<int16_t*>(it->sustainedRecords[i].loopCopies));
    }
  }
  freeBlock(it->sustainedRecords);
  freeBlock(const_cast<ImpulseSample*>(it->samples));
  freeBlock(const_cast<ImpulseInstrument*>(it->instruments));
  freeBlock(const_cast<char*>(it->message));
  freeBlock(const_cast<SongNames*>(it->instrumentNames));
  freeBlock(const_cast<ImpulseSong*>(it));
}

}  // namespace capsule

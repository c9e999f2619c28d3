/*
 * Turns the bytes of an IT block into an ImpulseSong, and releases one. The reader walks a single
 * pointer through song settings, samples, instruments and message without bounds checks, so the
 * block must have passed checkImpulseBlock first. A sample with frames and a sustain loop gets a
 * second record from makeSustainedRecord, which owns its copy of the frames; the plain records
 * stay the song's. A failed allocation clears `complete`, after which nothing more is read from
 * the block and releaseImpulse takes down what was built.
 */
#include "song/impulse_block.h"

#include <algorithm>
#include <cstring>

#include "song/memory.h"
#include "song/sample_decoder.h"
#include "song/song_image.h"

namespace capsule {

namespace {

// Reads all 25 point slots whatever the count says, since an envelope takes a fixed 81 bytes (6 +
// 3 * 25). Point 2, for example, has its value at byte 12 and its tick at 13. Returns where the
// next envelope starts.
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
  return p + kImpulseEnvelopeBytes;
}

}  // namespace

bool makeSustainedRecord(const Sample& sample, uint32_t start, uint32_t end, bool pingPong,
                         Sample& into) {
  // Its own frames up to the loop's end, and its own guard frame: while the key is held the
  // note never plays past them; a release moves it to the sample's record.
  into = sample;
  // The pointers just copied still belong to `sample`. Clearing this one and replacing `data`
  // below keeps a release of `into` from freeing them a second time.
  into.loopCopies = nullptr;
  into.loopCopiesLength = 0;
  into.length = end;
  into.data = copySampleData(sample.data, end);
  // A null copy means failure only when there were frames to copy.
  if (into.data == nullptr) return sample.data == nullptr || end == 0;
  into.loopMode = pingPong ? kLoopPingPong : kLoopForward;
  into.loopStart = start;
  into.loopLength = end - start;
  // The guard frame holds what sounds after the loop's last frame, so the copy needs room for end
  // + 1 frames. For a loop 100..300, frame 300 repeats frame 299 in a ping-pong loop and frame 100
  // in a forward one.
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
  it->linearSlides = (flags & kImpulseLinear) != 0;
  it->oldEffects = (flags & kImpulseOldEffects) != 0;
  it->compatibleGxx = (flags & kImpulseCompatibleGxx) != 0;
  it->stereo = (flags & kImpulseStereo) != 0;
  it->modPlugLevels = (flags & kImpulseModPlug) != 0;
  it->globalVolume = p[1];
  it->mixVolume = p[2];
  it->panSpread = p[3];
  it->patternChannels = p[4];
  std::memcpy(it->channelVolume, p + 5, kMaxImpulseSongChannels);
  std::memcpy(it->channelPanning, p + 5 + kMaxImpulseSongChannels, kMaxImpulseSongChannels);
  const uint32_t count = readU16(p + kImpulseSongBytes - 2);
  p += kImpulseSongBytes;
  bool complete = true;
  auto* samples = static_cast<ImpulseSample*>(allocZeroed(count * sizeof(ImpulseSample)));
  auto* sustained = static_cast<Sample*>(allocZeroed(count * sizeof(Sample)));
  it->samples = samples;
  it->sustainedRecords = sustained;
  it->sampleCount = static_cast<uint16_t>(count);
  // With no samples, a null from the allocator is not a failure.
  if (count != 0 && (samples == nullptr || sustained == nullptr)) complete = false;
  for (uint32_t i = 0; i < count && complete; ++i, p += kImpulseSampleBytes) {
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
  // After a failure `p` may not have reached the instrument count, so zero is taken instead of
  // reading there.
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
    in.pitchPanSpread = static_cast<int8_t>(p[5]);
    in.pitchPanCentre = p[6];
    in.globalVolume = p[7];
    in.defaultPanning = p[8];
    in.randomVolume = p[9];
    in.randomPanning = p[10];
    in.filterCutoff = p[11];
    in.filterResonance = p[12];
    // Byte 13 is skipped: the writer puts a zero there. Notes and samples take one byte per key,
    // at 14..133 and 134..253.
    std::memcpy(in.keyNote, p + 14, kImpulseNotes);
    for (int k = 0; k < kImpulseNotes; ++k) in.keySample[k] = p[14 + kImpulseNotes + k];
    const uint8_t* e = p + 14 + 2 * kImpulseNotes;
    e = getEnvelope(e, in.volume);
    e = getEnvelope(e, in.panning);
    getEnvelope(e, in.pitch);
    p += kImpulseInstrumentBytes;
  }
  const uint32_t length = complete ? readU16(p) : 0;
  // The block stores no terminator; the extra zeroed byte ends the string, and a length of 0 gives
  // "".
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
    // The frames go first, while the records that point to them still exist. ImpulseSample::sample
    // is left alone, as it points into the song or at silentSample.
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

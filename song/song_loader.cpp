#include "song/song_loader.h"

#include <algorithm>
#include <cstring>

#include "song/cell_packing.h"
#include "song/impulse_block.h"
#include "song/memory.h"
#include "song/sample_decoder.h"
#include "song/song_image.h"

namespace capsule {

// The placeholders for missing records, shared by every song.
const Instrument emptyInstrument{};
// releaseSong knows this record by its address and does not free it, so instruments without
// samples must point to this very object, not to a copy.
const Sample silentSample{};

namespace {

template <typename T>
T* allocRecords(uint32_t count) {
  return static_cast<T*>(allocZeroed(count * static_cast<uint32_t>(sizeof(T))));
}

// Each loader clears `complete` when an allocation fails: the song is then released, never
// played in part.
const uint8_t* loadPattern(const uint8_t* p, uint8_t channelCount, PatternSlot& slot,
                           bool& complete) {
  const PatternHeaderRecord header = readPatternHeader(p);
  p += kPatternHeaderBytes;
  // The stored byte is one less than the rows, so 63 gives 64 and 255 gives 256.
  slot.rowCount = header.lastRow + 1u;
  const uint32_t cellCount = channelCount * slot.rowCount;
  slot.cells = allocRecords<PatternCell>(cellCount);
  if (slot.cells == nullptr && cellCount != 0) complete = false;
  // packedSize only tells an empty pattern from a filled one; the position advances by what
  // unpackCell returns. An empty pattern keeps its zeroed cells.
  if (header.packedSize != 0 && slot.cells != nullptr) {
    for (uint32_t i = 0; i < cellCount; ++i) p += unpackCell(p, slot.cells[i]);
  }
  return p;
}

// Loop conversion and guard frame, after the decoder has amplified and crossfaded the PCM.
// With `endsFadeOut` an unlooped sample's guard frames repeat its last one: a note that ends
// holds its value into its fade instead of dipping to 0 first.
void finishSample(Sample& sample, const SampleHeaderRecord& header, bool endsFadeOut) {
  if (header.loopType & 1) {
    sample.loopMode = kLoopForward;
    sample.loopLength = header.loopEnd - header.loopStart;
  } else if (header.loopType & 2) {
    sample.loopMode = kLoopPingPong;
    sample.loopLength = header.loopEnd - header.loopStart;
  } else {
    sample.loopMode = kLoopNone;
    sample.loopStart = 0;
    sample.loopLength = sample.length;
  }
  if (sample.data == nullptr) return;
  const uint32_t guard = sample.loopStart + sample.loopLength;
  if (sample.loopMode == kLoopPingPong) {
    // A zero-length loop at frame 0 has no frame before the guard; it stays a zero frame.
    if (guard > 0) sample.data[guard] = sample.data[guard - 1];
  } else if (sample.loopMode == kLoopForward) {
    sample.data[guard] = sample.data[sample.loopStart];
    copyShortLoop(sample);
  } else if (endsFadeOut && guard > 0) {
    sample.data[guard] = sample.data[guard + 1] = sample.data[guard - 1];
  }
}

// PCM given in place of decoding, and how many samples with data have taken theirs.
struct PcmSource {
  const SamplePcm* pcm;
  uint32_t count;
  uint32_t next;
};

// Works in two passes, because the sample headers all come before the first data block: the first
// allocates the records, the second gives them their PCM.
const uint8_t* loadInstrument(const uint8_t* p, Instrument& instrument, uint16_t& sampleRecords,
                              PcmSource& given, bool endsFadeOut, bool& complete) {
  const uint32_t headerSize = readU32(p);
  const uint16_t sampleCount = readU16(p + 4);
  if (sampleCount == 0) {
    for (const Sample*& slot : instrument.samples) slot = &silentSample;
    return p + headerSize;
  }
  instrument.sampleCount = sampleCount;
  readInstrumentBlock(p + kInstrumentBlockOffset, instrument);
  // The image stores half of what the song holds: 1024 becomes 2048.
  instrument.fadeout = static_cast<uint16_t>(instrument.fadeout * 2);
  if (instrument.volumePointCount < 2) instrument.volumeEnvelopeFlags = 0;
  if (instrument.panningPointCount < 2) instrument.panningEnvelopeFlags = 0;
  p += headerSize;

  SampleHeaderRecord headers[kMaxSamplesPerInstrument];
  Sample* samples[kMaxSamplesPerInstrument] = {};  // this instrument's, being filled in
  const uint32_t slots =
      sampleCount < kMaxSamplesPerInstrument ? sampleCount : kMaxSamplesPerInstrument;
  for (uint32_t j = 0; j < sampleCount; ++j, p += kSampleHeaderBytes) {
    if (j >= slots) continue;  // the model holds 16 samples; the rest are skipped
    headers[j] = readSampleHeader(p);
    Sample* sample = allocRecords<Sample>(1);
    samples[j] = sample;
    instrument.samples[j] = sample;
    if (sample == nullptr) {
      complete = false;
      continue;
    }
    // Indexes run from 1 across the whole song and count samples without data too.
    sample->index = ++sampleRecords;
    sample->volume = headers[j].volume;
    sample->finetune = headers[j].finetune;
    sample->panning = headers[j].panning;
    sample->relativeNote = headers[j].relativeNote;
    // Until its data is decoded, a sample carries its header's raw values; a sample without
    // data keeps them.
    sample->length = headers[j].storedSize;
    sample->loopStart = headers[j].loopStart;
    sample->loopLength = headers[j].loopEnd;
    sample->loopMode = headers[j].loopType;
  }
  for (uint32_t j = 0; j < slots; ++j) {
    Sample* sample = samples[j];
    const SampleHeaderRecord& header = headers[j];
    // Without a data block, neither the position nor the PCM counter moves.
    if (header.storedSize == 0) {
      if (sample != nullptr) sample->length = 0;
      continue;
    }
    const SampleDataHeaderRecord dataHeader = readSampleDataHeader(p);
    DecodeRequest request{};
    request.loopStart = header.loopStart;
    request.loopEnd = header.loopEnd;
    request.loopType = header.loopType & 3u;
    request.source = p + kSampleDataHeaderBytes;
    request.decodedBytes = dataHeader.decodedBytes;
    request.compressedBytes = dataHeader.compressedBytes;
    request.codecIndex = dataHeader.codecIndex;
    request.crossfadePercent = dataHeader.crossfadePercent;
    request.amplification = dataHeader.amplification;
    // The position and the PCM counter both move before the test for a missing record, so the next
    // sample still meets its own block and PCM.
    p += header.storedSize;
    const SamplePcm* pcm = given.next < given.count ? &given.pcm[given.next++] : nullptr;
    if (sample == nullptr) continue;
    // 1000 given frames match 2000 decoded bytes; on a mismatch the image's own data is decoded.
    // Given PCM is copied without the header's amplification or crossfade.
    if (pcm != nullptr && pcm->count * 2 == dataHeader.decodedBytes) {
      request.data = copySampleData(pcm->frames, pcm->count);
    } else {
      decodeSample(request);
    }
    if (request.data == nullptr) complete = false;
    sample->data = request.data;
    sample->length = dataHeader.decodedBytes / 2;
    finishSample(*sample, header, endsFadeOut);
  }
  return p;
}

}  // namespace

Song* buildSong(const uint8_t* image) { return buildSong(image, nullptr, 0); }

Song* buildSong(const uint8_t* image, const SamplePcm* pcm, uint32_t pcmCount) {
  PcmSource given{pcm, pcmCount, 0};
  Song* song = allocRecords<Song>(1);
  if (song == nullptr) return nullptr;

  const uint8_t* p = image;
  const SongHeaderRecord header = readSongHeader(p);
  song->songLength = header.songLength;
  song->restartPosition = header.restartPosition;
  song->channelCount = header.channelCount;
  song->patternCount = header.patternCount;
  song->instrumentCount = header.instrumentCount;
  song->initialSpeed = header.initialSpeed;
  song->initialTempo = header.initialTempo;
  song->amigaFrequencies = (header.flags & kSongFlagAmigaFrequencies) != 0;
  song->format = header.format < kSongFormatCount ? static_cast<SongFormat>(header.format)
                                                  : SongFormat::xm;  // the checker refuses it
  song->behaviours = &behavioursOf(song->format);
  std::memcpy(song->channelPanning, header.channelPanning, sizeof song->channelPanning);
  song->initialGlobalVolume = std::min<uint8_t>(header.globalVolume, 64);
  song->mixVolume = header.mixVolume;
  std::memcpy(song->orderTable, header.orderTable, sizeof song->orderTable);
  p += header.headerSize;

  bool complete = true;
  song->patterns = allocRecords<PatternSlot>(song->patternCount);
  if (song->patterns == nullptr && song->patternCount != 0) complete = false;
  for (uint32_t i = 0; i < song->patternCount && song->patterns != nullptr; ++i)
    p = loadPattern(p, song->channelCount, song->patterns[i], complete);

  song->instruments = allocRecords<Instrument>(song->instrumentCount);
  if (song->instruments == nullptr && song->instrumentCount != 0) complete = false;
  for (uint32_t i = 0; i < song->instrumentCount && song->instruments != nullptr && complete; ++i)
    p = loadInstrument(p, song->instruments[i], song->sampleRecords, given,
                       song->behaviours->endsFadeOut, complete);
  // The samples' exact C-4 speeds follow the instruments, where the image keeps them.
  if (complete && (header.flags & kSongFlagExactSpeeds) != 0) {
    for (uint32_t i = 0; i < song->instrumentCount; ++i) {
      Instrument& in = song->instruments[i];
      for (uint32_t j = 0; j < in.sampleCount && j < kMaxSamplesPerInstrument; ++j, p += 4)
        if (in.samples[j] != nullptr && in.samples[j] != &silentSample)
          const_cast<Sample*>(in.samples[j])->c4Speed = readU32(p);
    }
  }
  // An IT song's own part follows its instruments, which are its samples.
  if (complete && song->format == SongFormat::it) {
    song->impulse = readImpulseBlock(p, *song);
    complete = song->impulse != nullptr;
  }
  if (!complete) {
    releaseSong(song);
    return nullptr;
  }
  return song;
}

void releaseSong(Song* song) {
  if (song == nullptr) return;
  releaseImpulse(song->impulse);  // its sustain records; the loop records are the instruments'
  if (song->instruments != nullptr) {
    for (uint32_t i = 0; i < song->instrumentCount; ++i) {
      Instrument& instrument = song->instruments[i];
      for (uint32_t j = 0; j < instrument.sampleCount && j < kMaxSamplesPerInstrument; ++j) {
        const Sample* sample = instrument.samples[j];
        if (sample == nullptr || sample == &silentSample) continue;
        releaseSampleData(sample->data);
        releaseSampleData(const_cast<int16_t*>(sample->loopCopies));
        freeBlock(const_cast<Sample*>(sample));  // the song's own record, released with it
      }
    }
    freeBlock(song->instruments);
  }
  if (song->patterns != nullptr) {
    for (uint32_t i = 0; i < song->patternCount; ++i) freeBlock(song->patterns[i].cells);
    freeBlock(song->patterns);
  }
  freeBlock(const_cast<SongNames*>(song->names));  // one block
  freeBlock(song);
}

}  // namespace capsule

// What an Impulse Tracker module holds beyond what every song holds: instruments with new-note
// actions, three envelopes and a filter, samples with their own global volume, C-5 speed,
// sustain loop and vibrato, and the song's mixing settings. Read-only once loaded, like the song.
#pragma once

#include <cstdint>

#include "song/song.h"

namespace capsule {

inline constexpr int kImpulseNotes = 120;  // C-0 .. B-9
inline constexpr int kImpulseEnvelopePoints = 25;
inline constexpr int kImpulseChannels = 64;  // as the format numbers them
inline constexpr int kMaxImpulseSongChannels = 32;  // of them a song keeps, the used ones in order

// A cell's note in an IT song: 1..120 a note (C-0 first), these three, or 0 for none.
inline constexpr uint8_t kImpulseNoteFade = 253;
inline constexpr uint8_t kImpulseNoteCut = 254;
inline constexpr uint8_t kImpulseNoteOff = 255;

// Envelope flag bits, as the format stores them.
inline constexpr uint8_t kImpulseEnvelopeOn = 1;
inline constexpr uint8_t kImpulseEnvelopeLoop = 2;
inline constexpr uint8_t kImpulseEnvelopeSustain = 4;
inline constexpr uint8_t kImpulseEnvelopeCarry = 8;
inline constexpr uint8_t kImpulseEnvelopeFilter = 128;  // the pitch envelope moves the filter

struct ImpulseEnvelope {
  uint8_t flags;
  uint8_t count;  // points in use, 0..25
  uint8_t loopStart, loopEnd, sustainStart, sustainEnd;
  int8_t values[kImpulseEnvelopePoints];  // volume 0..64; panning and pitch -32..32
  uint16_t ticks[kImpulseEnvelopePoints];
};

// New-note actions: what the note playing does when the next one starts on its channel.
enum class NewNoteAction : uint8_t { cut = 0, carryOn = 1, noteOff = 2, noteFade = 3 };
// Duplicate checks: which earlier notes of the channel a new note acts on, and how.
enum class DuplicateCheck : uint8_t { off = 0, note = 1, sample = 2, instrument = 3 };
enum class DuplicateAction : uint8_t { cut = 0, noteOff = 1, noteFade = 2 };

struct ImpulseInstrument {
  NewNoteAction newNoteAction;
  DuplicateCheck duplicateCheck;
  DuplicateAction duplicateAction;
  uint16_t fadeout;  // subtracted from 1024 every tick once fading
  int8_t pitchPanSpread;  // -32..32
  uint8_t pitchPanCentre;     // 0..119
  uint8_t globalVolume;       // 0..128
  uint8_t defaultPanning;     // 0..64, or kNoPanning
  uint8_t randomVolume;       // 0..100 percent
  uint8_t randomPanning;      // 0..64
  uint8_t filterCutoff;       // 0..127, or kNoFilterSetting
  uint8_t filterResonance;    // 0..127, or kNoFilterSetting
  uint8_t keyNote[kImpulseNotes];     // the note each key plays, 0..119
  uint16_t keySample[kImpulseNotes];  // and the sample, 1-based; 0 none
  ImpulseEnvelope volume, panning, pitch;
};
inline constexpr uint8_t kNoPanning = 255;
inline constexpr uint8_t kNoFilterSetting = 255;

// Vibrato waveforms of a sample's own vibrato.
inline constexpr uint8_t kVibratoSine = 0, kVibratoRampDown = 1, kVibratoSquare = 2,
                         kVibratoRandom = 3;

struct ImpulseSample {
  const Sample* sample;     // the frames with the sample's loop (the song's instrument's)
  const Sample* sustained;  // the same frames with the sustain loop while the key is held; null
                            // for a sample without one
  uint32_t sustainStart, sustainEnd;  // frames; equal: none
  bool sustainPingPong;
  bool sixteenBit;  // stored as 16 bits (else 8): what a packer's report says of it
  uint8_t globalVolume;     // 0..64
  uint8_t volume;           // 0..64: a note's volume when the cell gives none
  uint8_t panning;          // 0..64, or kNoPanning
  uint32_t c5Speed;         // Hz at C-5
  uint8_t vibratoSpeed, vibratoDepth, vibratoRate, vibratoType;
};

struct ImpulseSong {
  uint16_t sampleCount;
  uint16_t instrumentCount;  // 0 in sample mode
  const ImpulseSample* samples;          // sample n at n - 1
  Sample* sustainedRecords;  // sampleCount of them, each sample's sustain-loop record (no data
                             // for a sample without one)
  const ImpulseInstrument* instruments;  // instrument n at n - 1; null in sample mode
  bool linearSlides;
  bool oldEffects;     // vibrato as old trackers deepen it, offsets past the end ignored...
  bool compatibleGxx;  // G shares E's and F's memory
  bool stereo;
  uint8_t globalVolume;  // 0..128
  uint8_t mixVolume;     // 0..128
  uint8_t panSpread;     // 0..128: how far the pannings spread from the middle
  uint8_t channelVolume[kMaxImpulseSongChannels];
  uint8_t channelPanning[kMaxImpulseSongChannels];  // 0..64; kSurround for surround
  const char* message;  // the song message, UTF-8; "" for none
  // The instruments' names, as SongNames::instruments (the song's own list names the samples);
  // null for a song from an image, which keeps no names.
  const SongNames* instrumentNames;
  // Saved by ModPlug Tracker (its version words 0x217 and 0x200): played at its own levels,
  // which fall with the channels the patterns reach (`patternChannels`, 1..64).
  bool modPlugLevels;
  uint8_t patternChannels;
};
inline constexpr uint8_t kSurround = 100;

}  // namespace capsule

// The in-memory song: patterns, instruments and decoded samples. Read-only once loaded, so any
// number of players, on any threads, can play one song; what playback changes lives in the
// player. Every record starts zero-filled; fields nobody writes stay 0.
#pragma once

#include <cstdint>

#include "song/behaviours.h"

namespace capsule {

inline constexpr int kMaxSamplesPerInstrument = 16;
inline constexpr int kKeymapEntries = 96;
inline constexpr int kEnvelopePoints = 12;
inline constexpr uint32_t kGuardPaddingBytes = 1024;  // zero bytes after every sample's PCM
// Zero bytes before every sample's PCM: a ping-pong reflection at a loop starting on frame 0
// reads the frame before it, which must be silence and inside the block.
inline constexpr uint32_t kLeadingGuardBytes = 16;

// Loop modes, one bit each; the mixer treats any other value as no loop.
inline constexpr uint8_t kLoopNone = 1;
inline constexpr uint8_t kLoopForward = 2;
inline constexpr uint8_t kLoopPingPong = 4;

// Envelope flag bits.
inline constexpr uint8_t kEnvelopeOn = 1;
inline constexpr uint8_t kEnvelopeSustain = 2;
inline constexpr uint8_t kEnvelopeLoop = 4;

inline constexpr uint8_t kSkipOrder = 254;  // an order entry passed over, where markers exist
inline constexpr uint8_t kEndOrder = 255;   // an order entry that ends the song, likewise
inline constexpr uint8_t kKeyOff = 97;  // the note of a key-off cell; above it, no note

struct PatternCell {
  uint8_t note;        // 0 none, 1..96 note, kKeyOff
  uint8_t instrument;  // 0 none, 1..128
  uint8_t volumeCommand;
  uint8_t effect;
  uint8_t effectParam;
};
static_assert(sizeof(PatternCell) == 5, "the cells of a row are consecutive 5-byte records");

struct PatternSlot {
  uint32_t rowCount;   // 1..256
  PatternCell* cells;  // row r, channel c at r * channelCount + c
};

struct EnvelopePoint {
  uint16_t tick;
  uint16_t value;  // 0..64
};

struct Sample {
  int16_t* data;  // length frames between kLeadingGuardBytes and kGuardPaddingBytes of zeros
  uint32_t length;
  uint32_t loopStart;
  uint32_t loopLength;  // frame loopStart + loopLength is where playback ends, wraps or turns
  uint8_t volume;       // 0..64
  int8_t finetune;      // as loaded; a player's set-finetune changes its own copy
  uint16_t index;       // place among the song's samples, 1 up; 0 is silentSample
  uint8_t loopMode;
  int32_t panning;  // 0..255
  int8_t relativeNote;
  uint32_t c4Speed;  // Hz at C-4 where the format keeps it exactly (S3M's C2 speed); 0: from
                     // relativeNote and finetune
  // A short forward loop copied end to end (copy n at frame n x loopLength, the frame after
  // the last copy the loop's first again), between guards like data: the mixer plays through
  // the copies in one run instead of wrapping every few frames. Null for any other sample.
  const int16_t* loopCopies;
  uint32_t loopCopiesLength;  // frames: a whole number of loops
};

// Loops this short or shorter get copies, enough of them to fill kLoopCopyFrames or more.
inline constexpr uint32_t kMostCopiedLoopFrames = 1024;
inline constexpr uint32_t kLoopCopyFrames = 4096;

struct Instrument {
  uint32_t sampleCount;  // 0..16
  const Sample* samples[kMaxSamplesPerInstrument];
  // From here to fadeout: the image's instrument header bytes 10..217.
  uint8_t keymap[kKeymapEntries];  // sample slot per note; 16 and above = no sample
  EnvelopePoint volumeEnvelope[kEnvelopePoints];
  EnvelopePoint panningEnvelope[kEnvelopePoints];
  uint8_t volumePointCount;
  uint8_t panningPointCount;
  uint8_t volumeSustainPoint;
  uint8_t volumeLoopStart;
  uint8_t volumeLoopEnd;
  uint8_t panningSustainPoint;
  uint8_t panningLoopStart;
  uint8_t panningLoopEnd;
  uint8_t volumeEnvelopeFlags;   // 0 whenever volumePointCount < 2
  uint8_t panningEnvelopeFlags;  // 0 whenever panningPointCount < 2
  uint8_t autoVibratoType;
  uint8_t autoVibratoSweep;
  uint8_t autoVibratoDepth;
  uint8_t autoVibratoRate;
  uint16_t fadeout;  // per tick after key-off, against a full fadeout volume of 65536
};

// Samples a song can hold: 16 for each of up to 128 instruments, and silentSample.
inline constexpr int kMaxSampleRecords = 128 * kMaxSamplesPerInstrument + 1;

// What a module names, in UTF-8 with trailing blanks removed; all in one block of its own.
struct SongNames {
  const char* title;
  const char* tracker;             // the program that saved the module
  const char* const* instruments;  // instrument n's at n - 1
  const char* const* samples;      // instrument n's sample j at (n - 1) * 16 + j
};

struct Song {
  PatternSlot* patterns;    // patternCount slots; null when there are none
  Instrument* instruments;  // instrument n is element n - 1; null when there are none
  uint8_t songLength;
  uint8_t restartPosition;
  uint8_t channelCount;  // 1..32
  uint8_t patternCount;
  uint8_t instrumentCount;
  uint8_t initialSpeed;
  uint8_t initialTempo;
  uint8_t orderTable[256];
  uint16_t sampleRecords;  // samples allocated, each numbered by its index
  bool amigaFrequencies;   // periods from the Amiga table; else linear periods
  const SongNames* names;  // a module's; null for a song image, which keeps none
  SongFormat format;       // what it was made from (every image written before MOD: XM)
  // How that format plays (behaviours.h); null (a song of a test's own) plays as XM.
  const Behaviours* behaviours;
  uint8_t channelPanning[32];  // where each channel's panning starts, for formats without
                               // sample panning (MOD's Amiga layout); 0..255, 0 the left
  uint8_t initialGlobalVolume;  // 0..64: the song's own start (64 for formats without one)
  uint8_t mixVolume;            // the format's master volume (S3M); 0 for none
  // What an Impulse Tracker module holds beyond this (impulse.h); null for every other format.
  // Its samples are its own: the instruments above list them for what is shown of a song.
  const struct ImpulseSong* impulse;
};

// The behaviours `song` plays by.
inline const Behaviours& behavioursOf(const Song& song) {
  return song.behaviours != nullptr ? *song.behaviours : behavioursOf(SongFormat::xm);
}

// Placeholders for missing records, shared by every song and never written.
extern const Instrument emptyInstrument;
extern const Sample silentSample;

}  // namespace capsule

// Impulse Tracker's row and tick processing: the channels, and the notes they play on a pool of
// voices, where a note left by its channel (a new-note action) goes on in the background with
// its envelopes and fadeout until it ends. The flow effects (speed, tempo, jumps, breaks, loops,
// delays) are the sequencer's, as for every format.
#pragma once

#include <cstdint>

#include "replayer/voice.h"
#include "song/impulse.h"
#include "song/song.h"

namespace capsule {

struct Sequencer;

inline constexpr int kMaxImpulseChannels = 32;
// The level of a full note on one channel, as openmpt123 plays IT (of the song's mixing volume).
inline constexpr double kImpulseLevel = 1.0;

struct ImpulseEnvelopeState {
  int32_t tick;  // the envelope's position, in ticks since the note started
  bool on;       // may be switched by S77..S7C
  bool ended;    // past its last point
};

// A note sounding on voice `index` of the pool.
struct ImpulseNote {
  bool active;
  bool background;  // its channel has left it: effects no longer reach it
  bool keyOn;       // the key is held: sustain loops hold
  bool fading;
  bool cut;         // ramping out, then free
  uint8_t channel;
  uint8_t key;         // the note played, 0..119 (after the instrument's keymap)
  uint8_t cellNote;    // the note written, 0..119, for the duplicate check
  uint8_t instrumentNumber;
  const ImpulseInstrument* instrument;  // null in sample mode
  const ImpulseSample* sample;
  int32_t fadeout;  // 1024 = full
  ImpulseEnvelopeState volumeEnvelope, panningEnvelope, pitchEnvelope;
  int32_t volume;   // 0..64
  int32_t panning;  // 0..256, 128 the centre
  bool surround;
  int32_t pitch;  // linear: 64 a semitone, C-0 at 0 (then the sample's C-5 speed at 60 x 64);
                  // Amiga: the period at 14317056 Hz over it
  int32_t autoVibratoPosition;
  int32_t autoVibratoDepth;  // 256ths of the sample's depth, growing at its rate
  int32_t volumeVariation;   // the instrument's random volume: 0..128, 64 as written
  uint8_t cutoff, resonance;  // 0..127 of the filter, 127/0 when open
  double filterCutoff;        // the cutoff and resonance the voice's filter was set for
  uint8_t filterResonance;
};

struct ImpulseChannel {
  int16_t note;  // the pool index of the note it plays, -1 for none
  uint8_t lastInstrument;  // 1-based, 0 for none yet
  uint8_t lastKey;         // 0..119
  int32_t volume;          // the volume of its last note, 0..64: a note without an instrument keeps it
  int32_t channelVolume;   // 0..64
  int32_t panning;         // 0..256
  bool surround;
  NewNoteAction newNoteAction;  // the current note's, as S73..S76 may change it
  // Memories.
  uint8_t volumeSlide, pitchSlide, portaSpeed, vibratoSpeed, vibratoDepth, tremoloSpeed,
      tremoloDepth, tremor, arpeggio, channelVolumeSlide, offset, offsetHigh, panningSlide,
      retrig, tempoSlide, globalVolumeSlide, panbrelloSpeed, panbrelloDepth, extended,
      volumeColumnSlide;
  uint8_t vibratoWave, tremoloWave, panbrelloWave;
  int32_t vibratoPosition, tremoloPosition, panbrelloPosition;
  int32_t portaTarget;  // the pitch a tone portamento slides to
  bool portaActive;
  int32_t retrigCounter;
  int32_t tremorCounter;
  bool tremorOn;
  // What this tick's modulations add to the note: pitch (linear units or period), volume,
  // panning; cleared every tick.
  int32_t pitchDelta, volumeDelta, panningDelta;
  int32_t noteCutTick;  // -1 none
  int32_t delayTick;    // -1 none: the cell below starts on that tick
  PatternCell delayed;
  uint8_t rowEffect, rowParam, rowVolumeCommand;  // the cell's, for the ticks after the first
  uint8_t cutoff, resonance;  // set by Z, 127 and 0 when not
  uint8_t tempoSlideRow;      // the row's tempo slide (T0x, T1x), 0 for none: part of the flow
};

struct ImpulseState {
  ImpulseChannel channels[kMaxImpulseChannels];
  ImpulseNote notes[kImpulseVoices];
  Voice* voices;     // the mixer's voices of the pool, note n on voices[n]
  int32_t voicesUsed;  // how far into the pool notes have gone since the start: the mixer looks
                       // no further
  uint32_t random;   // the variations' generator: the same seed at every restart
  double mixGain;    // the song's mixing volume and the level openmpt123 plays IT at
};

// Back to the song's start: every note silent, the channels at the song's settings.
void resetImpulse(Sequencer& sequencer, Voice* poolVoices);

// A row's first tick (the flow effects are the sequencer's, done before) and the ticks after.
void processImpulseRow(Sequencer& sequencer, const PatternCell* cells, int count);
void processImpulseTick(Sequencer& sequencer);

// The row's tempo slides on a tick after its first: part of the song's flow, so that a
// duration counts them too.
void slideImpulseTempo(Sequencer& sequencer);

}  // namespace capsule

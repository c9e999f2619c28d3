// The effects, named once: the number in a cell's effect byte (0..47) and, for effect 14, the
// sub-command in the parameter's high nibble. The format readers write these names into the
// cells; row processing (a row's first tick) and tick processing (the ticks after) both switch
// on them. Effects 18, 19, 22-24, 26, 28,
// 30-32 and 34-35 do nothing in this player, nor does any beyond a format's own (Behaviours).
#pragma once

#include <cstdint>

namespace capsule {

enum Effect : uint8_t {
  kArpeggio = 0,
  kPortaUp = 1,
  kPortaDown = 2,
  kTonePorta = 3,
  kVibrato = 4,
  kTonePortaVolumeSlide = 5,
  kVibratoVolumeSlide = 6,
  kTremolo = 7,
  kSetPanning = 8,
  kSampleOffset = 9,
  kVolumeSlide = 10,
  kPositionJump = 11,
  kSetVolume = 12,
  kPatternBreak = 13,
  kExtended = 14,  // the sub-commands below
  kSetSpeed = 15,  // below 32 the speed, else the tempo
  kSetGlobalVolume = 16,
  kGlobalVolumeSlide = 17,
  kKeyOffEffect = 20,
  kSetEnvelopePosition = 21,
  kPanningSlide = 25,
  kMultiRetrigger = 27,
  kTremor = 29,
  kExtraFinePorta = 33,
  // Beyond XM's numbers: the effects of formats whose commands pack more into one (S3M).
  kVolumeSlideWithFine = 36,  // xF fine up x, Fy fine down y (x, y not 0), else a volume slide
  kPortaDownWithFine = 37,    // Fx fine, Ex extra fine, else a portamento down
  kPortaUpWithFine = 38,      // the same upwards
  kFineVibrato = 39,          // a vibrato a quarter as deep
  kArpeggioWithMemory = 40,   // an arpeggio that can share a memory (S3M's J): an empty cell
                              // is effect 0 with 0, which must not recall it
  // Impulse Tracker's own.
  kChannelVolume = 41,       // M: the channel's volume, 0..64
  kChannelVolumeSlide = 42,  // N: slides it, as D slides a note's
  kImpulseExtended = 43,     // S: its sub-commands but for the pattern loop and delay (E6x, EEx)
  kTempoSlide = 44,          // T0x down, T1x up, x a tick
  kPanbrello = 45,           // Y: a vibrato of the panning
  kMidiMacro = 46,           // Z: the filter, through the default macros
  kSetTicks = 47,            // A: ticks a row, 1..255 (no tempo above 31, as F has)
};
inline constexpr uint8_t kHighestEffect = kSetTicks;

// Effect 14's sub-commands.
enum ExtendedEffect : uint8_t {
  kFinePortaUp = 0x1,
  kFinePortaDown = 0x2,
  kVibratoWaveform = 0x4,
  kSetFinetune = 0x5,
  kPatternLoop = 0x6,
  kTremoloWaveform = 0x7,
  kSetPanningCoarse = 0x8,
  kRetrigger = 0x9,
  kFineVolumeUp = 0xA,
  kFineVolumeDown = 0xB,
  kNoteCut = 0xC,
  kNoteDelay = 0xD,
  kPatternDelay = 0xE,
  kCue = 0xF,  // nothing to the sound: a cue for the program the song plays in
};

}  // namespace capsule

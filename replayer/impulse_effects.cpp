// Impulse Tracker's cells: notes, instruments, the volume column and the effects, on a row's
// first tick and the ticks after. The flow effects are the sequencer's (row_processing).
#include <algorithm>
#include <cstdlib>

#include "replayer/impulse.h"
#include "replayer/impulse_notes.h"
#include "replayer/sequencer.h"
#include "replayer/sequencer_clock.h"
#include "replayer/voice_update.h"
#include "song/effects.h"

namespace capsule {

namespace {

// The volume column's tone portamento digit picks a speed here: v = 195 gives index 2, speed 4.
// Entry 0 is 0, which volumeColumnFirst takes as "keep the speed already set".
constexpr uint8_t kTonePortaSpeeds[10] = {0, 1, 4, 8, 16, 32, 64, 96, 128, 255};

// A waveform's value, -64..64, at `position` (0..255 a cycle): sine, ramp down, square, random.
int32_t wave(ImpulseState& state, uint8_t type, int32_t position) {
  // The positions grow without being wrapped by their callers, so the mask folds them into one
  // cycle: 260 reads as 4.
  const int32_t p = position & 255;
  switch (type & 3) {
    // Falls from 64 at p = 0 to -63 at p = 255.
    case 1: return 64 - (p >> 1);
    case 2: return p < 128 ? 64 : -64;
    // Draws from the generator that random volume and panning also use, so an added or dropped
    // call here changes the variations of later notes.
    case 3: return static_cast<int32_t>(impulseRandom(state, 129)) - 64;
    default: {
      // A quarter sine by parabola, within a step of the table the trackers use.
      const int32_t q = p & 127;
      // Peaks in the middle of the half cycle: q = 64 gives 64 x 64 / 64 = 64, and q = 0 gives 0.
      // The second half repeats it negated.
      const int32_t v = q * (128 - q) / 64;  // 0..64
      return p < 128 ? v : -v;
    }
  }
}

// The share of the level ModPlug Tracker's songs play at in openmpt123, by the channels their
// patterns reach (two at a time; 30 and more alike), in 192ths: measured on crafted modules.
double modPlugLevel(int channels) {
  constexpr uint8_t kShares[16] = {128, 128, 128, 109, 96, 90, 85, 80,
                                   76,  74,  73,  71,  69, 68, 66, 65};
  // Eight channels take entry 4, 96 / 192 = 0.5 of the level. The clamp keeps 32 channels, which
  // would be entry 16, on the last one.
  return kShares[std::clamp(channels / 2, 0, 15)] / 192.0;
}

// A zero parameter recalls the last one that was not zero. The byte is kept whole: 05 after 30
// gives 05, not 35. Effects that remember their two digits apart (vibrato, tremolo, panbrello) do
// not come through here.
uint8_t remembered(uint8_t& memory, uint8_t param) {
  if (param != 0) memory = param;
  return memory;
}

// Pitch slides move a linear pitch up, or an Amiga period down, by `amount`.
// A period slid below 1 has no pitch left: the note stops, as openmpt123 stops it.
void slidePitch(const ImpulseSong& song, ImpulseNote* note, int32_t amount) {
  if (note == nullptr) return;
  if (song.linearSlides) {
    // At 64 units a semitone the range ends at 8448, twelve semitones above 120 of them.
    note->pitch = std::clamp(note->pitch + amount, 0, 120 * 64 + 64 * 12);
  } else {
    // A higher pitch is a shorter period, so callers pass a positive amount for up in both modes.
    note->pitch -= amount;
    if (note->pitch < 1) {
      note->pitch = 1;
      // This marks the note and zeroes its volume; the voice is ramped out by the
      // updateImpulseNotes that closes the row or tick.
      cutNote(*note);
    }
  }
}

// One rule for the note, channel and global volumes, told apart by `highest`. F3 takes 3 off on
// the first tick and 3F adds 3 there; 30 adds 3 and 03 takes 3 off on each later tick. Two digits
// with neither an F, such as 35, do nothing.
void slideVolume(int32_t& volume, uint8_t param, bool firstTick, int32_t highest) {
  const int32_t x = param >> 4, y = param & 0x0F;
  if (x == 0x0F && y != 0) {  // fine down
    if (firstTick) volume -= y;
  } else if (y == 0x0F && x != 0) {  // fine up
    // 0F does not come here, its x being 0: it is a plain slide down by 15 on the later ticks.
    if (firstTick) volume += x;
  } else if (!firstTick) {
    if (y == 0)
      volume += x;
    else if (x == 0)
      volume -= y;
  }
  volume = std::clamp(volume, 0, highest);
}

// Moves the note towards the target that startImpulseNote left in the channel, by four pitch units
// per unit of speed, and switches itself off on arrival. Without a sounding note or a pending
// target it does nothing.
void tonePorta(const ImpulseSong& song, ImpulseChannel& ch, ImpulseNote* note) {
  if (note == nullptr || !ch.portaActive) return;
  const int32_t speed = ch.portaSpeed * 4;
  // The direction is fixed before the slide, so that passing the target can be told from not
  // having reached it. Periods compare the other way round, a smaller one being higher.
  const bool up = song.linearSlides ? ch.portaTarget > note->pitch : ch.portaTarget < note->pitch;
  slidePitch(song, note, up ? speed : -speed);
  const bool reached = song.linearSlides ? (up ? note->pitch >= ch.portaTarget : note->pitch <= ch.portaTarget)
                                         : (up ? note->pitch <= ch.portaTarget : note->pitch >= ch.portaTarget);
  if (reached) {
    // An overshoot is taken back: from 3840 towards 3850 at speed 3 the step of 12 gives 3852,
    // which becomes 3850.
    note->pitch = ch.portaTarget;
    ch.portaActive = false;
  }
}

// Vibrato on a tick: the position moves on, then its wave bends the pitch (down first, and twice
// as deep, with the old effects; which do not move it on a row's first tick), as openmpt123
// plays it. `firstTick`: the row's first.
void vibrato(Sequencer& sequencer, ImpulseChannel& ch, bool fine, bool firstTick) {
  const ImpulseSong& song = *sequencer.song->impulse;
  // The position moves in steps of four times the speed, so speed 8 goes through the 256 of a
  // cycle in 8 ticks.
  if (!(firstTick && song.oldEffects)) ch.vibratoPosition += ch.vibratoSpeed * 4;
  int32_t delta = wave(sequencer.impulse, ch.vibratoWave, ch.vibratoPosition) * ch.vibratoDepth;
  // At the wave's peak, depth 4 gives 64 x 4 / 16 = 16 units, a quarter of a semitone in linear
  // mode; the fine form gives 4. The old effects make these -32 and -8.
  delta = fine ? delta / 64 : delta / 16;
  if (song.oldEffects) delta *= -2;
  // Added and not assigned, since a volume column vibrato and an effect may both bend the same
  // tick. The note's own pitch stays untouched, so the bend leaves nothing behind when it stops.
  ch.pitchDelta += delta;
}

// Tremolo likewise: on every tick (but the first with the old effects), the position first.
void tremolo(Sequencer& sequencer, ImpulseChannel& ch, bool firstTick) {
  const ImpulseSong& song = *sequencer.song->impulse;
  if (firstTick && song.oldEffects) return;
  ch.tremoloPosition += ch.tremoloSpeed * 4;
  // Depth 8 at the wave's peak adds 64 x 8 / 32 = 16. The sum may leave 0..64 here;
  // updateImpulseNotes clamps it with the note's volume.
  ch.volumeDelta += wave(sequencer.impulse, ch.tremoloWave, ch.tremoloPosition) * ch.tremoloDepth / 32;
}

// The volume column's command (the stored value less 1) on the row's first tick.
void volumeColumnFirst(Sequencer& sequencer, ImpulseChannel& ch, ImpulseNote* note, int32_t v) {
  const ImpulseSong& song = *sequencer.song->impulse;
  // Ten values up, then ten down, the digit 0 recalling the last amount: v = 78 is (78 - 65) % 10
  // = 3, downwards.
  if (v >= 65 && v <= 84) {  // fine volume up, down
    const int32_t x = remembered(ch.volumeColumnSlide, static_cast<uint8_t>((v - 65) % 10));
    if (note != nullptr) note->volume = std::clamp(note->volume + (v < 75 ? x : -x), 0, 64);
  } else if (v >= 85 && v <= 104) {
    // Stores the amount for volumeColumnTick; nothing slides on the first tick.
    remembered(ch.volumeColumnSlide, static_cast<uint8_t>((v - 85) % 10));
  } else if (v >= 105 && v <= 124) {
    // Kept in the portamento effects' memory and scale, so a digit counts four: v = 118 stores 12,
    // and volumeColumnTick then slides up 12 x 4 = 48 units a tick.
    remembered(ch.pitchSlide, static_cast<uint8_t>((v - 105) % 10 * 4));
  } else if (v >= 128 && v <= 192) {
    // 128..192 becomes 0..256, with 160 in the centre at 128. The channel keeps it for its next
    // notes, the sounding note takes it at once.
    ch.panning = (v - 128) * 4;
    ch.surround = false;
    if (note != nullptr) {
      note->panning = ch.panning;
      note->surround = false;
    }
  } else if (v >= 193 && v <= 202) {
    const uint8_t speed = kTonePortaSpeeds[v - 193];
    if (speed != 0) ch.portaSpeed = speed;
    // With compatible G, tone portamento and the pitch slides share one memory, so both fields are
    // written together here and in effectFirst.
    if (song.compatibleGxx && speed != 0) ch.pitchSlide = speed;
  } else if (v >= 203 && v <= 212) {
    // The column gives a depth alone: 203 keeps the old one, 204 sets 1. The speed is the one the
    // vibrato effects last set.
    if (v > 203) ch.vibratoDepth = static_cast<uint8_t>(v - 203);
    vibrato(sequencer, ch, false, true);
  }
}

// The ticks after the first, with the same numbering as volumeColumnFirst. The amounts come from
// the channel's memories, so that function must have run for this cell.
void volumeColumnTick(Sequencer& sequencer, ImpulseChannel& ch, ImpulseNote* note, int32_t v) {
  const ImpulseSong& song = *sequencer.song->impulse;
  if (v >= 85 && v <= 104) {
    if (note != nullptr)
      note->volume = std::clamp(note->volume + (v < 95 ? ch.volumeColumnSlide : -ch.volumeColumnSlide), 0, 64);
  } else if (v >= 105 && v <= 124) {
    // The amount is read now, not when the cell was played: a portamento effect on the same row
    // runs after the column and may have put its own parameter in this memory.
    slidePitch(song, note, v < 115 ? -ch.pitchSlide * 4 : ch.pitchSlide * 4);
  } else if (v >= 193 && v <= 202) {
    tonePorta(song, ch, note);
  } else if (v >= 203 && v <= 212) {
    vibrato(sequencer, ch, false, false);
  }
}

// The high digit of `param` picks the command and the low digit is its value. The caller has
// already resolved a zero parameter from the memory.
void extendedFirst(Sequencer& sequencer, int c, ImpulseChannel& ch, ImpulseNote* note, uint8_t param) {
  ImpulseState& state = sequencer.impulse;
  const uint8_t x = param & 0x0F;
  switch (param >> 4) {
    case 0x3: ch.vibratoWave = x & 3; break;
    case 0x4: ch.tremoloWave = x & 3; break;
    case 0x5: ch.panbrelloWave = x & 3; break;
    case 0x7:
      if (x <= 2) {  // the channel's notes in the background
        // The channel holds the index of its current note alone, so the notes it has left are
        // found by going through the whole pool.
        for (ImpulseNote& n : state.notes) {
          if (!n.active || !n.background || n.channel != c) continue;
          if (x == 0) cutNote(n);
          else if (x == 1) releaseNote(n);
          else n.fading = true;
        }
      } else if (x <= 6) {
        // 3..6 become 0..3: cut, carry on, release, fade, as actOn takes them. It holds until
        // startImpulseNote sets the action from the next note's instrument.
        ch.newNoteAction = static_cast<NewNoteAction>(x - 3);
      } else if (note != nullptr && x <= 12) {
        ImpulseEnvelopeState& e = x <= 8 ? note->volumeEnvelope : x <= 10 ? note->panningEnvelope
                                                                          : note->pitchEnvelope;
        // Odd is off and even is on, in pairs: 7 and 8 volume, 9 and 10 panning, 11 and 12 pitch.
        // An envelope switched off keeps its position, as advanceEnvelope passes over it, and goes
        // on from there when switched on.
        e.on = (x & 1) == 0;
      }
      break;
    case 0x8:
      // 0..15 spreads over the full 0..256, so 8 lands at 136, a little right of the centre.
      ch.panning = x * 256 / 15;
      ch.surround = false;
      if (note != nullptr) {
        note->panning = ch.panning;
        note->surround = false;
      }
      break;
    case 0x9:
      if (x == 1 || x == 0) {
        ch.surround = x == 1;
        if (note != nullptr) note->surround = ch.surround;
      }
      break;
    // Counts 65536 sample positions a unit, and takes effect when playCell next builds an offset
    // on this channel.
    case 0xA: ch.offsetHigh = x; break;
    // The cut is looked for in processImpulseTick, which does not see the row's first tick, so a 0
    // is moved to tick 1.
    case 0xC: ch.noteCutTick = std::max<int32_t>(x, 1); break;
    default: break;  // glissando, the delay (read before), macros: not played
  }
}

// The effect on the row's first tick; its parameter with the memory resolved for the ticks after.
void effectFirst(Sequencer& sequencer, int c, ImpulseChannel& ch, ImpulseNote* note,
                 uint8_t effect, uint8_t param) {
  const ImpulseSong& song = *sequencer.song->impulse;
  // effectTick works from these two. Effects with a memory overwrite rowParam below, so that a
  // zero parameter goes on with the recalled value on the later ticks.
  ch.rowEffect = effect;
  ch.rowParam = param;
  switch (effect) {
    case kVolumeSlideWithFine:
    case kVibratoVolumeSlide:
    case kTonePortaVolumeSlide: {
      const uint8_t p = remembered(ch.volumeSlide, param);
      ch.rowParam = p;
      // On the first tick this applies the fine forms; the plain slides wait for effectTick.
      if (note != nullptr) slideVolume(note->volume, p, true, 64);
      if (effect == kVibratoVolumeSlide) vibrato(sequencer, ch, false, true);
      break;
    }
    case kPortaDownWithFine:
    case kPortaUpWithFine: {
      const uint8_t p = remembered(ch.pitchSlide, param);
      if (song.compatibleGxx) ch.portaSpeed = p;
      ch.rowParam = p;
      const int32_t sign = effect == kPortaUpWithFine ? 1 : -1;
      // F3 moves 12 units and E3 moves 3, once. Parameters below E0 move nothing here and slide in
      // effectTick.
      if (p >> 4 == 0xF) slidePitch(song, note, sign * (p & 0x0F) * 4);
      else if (p >> 4 == 0xE) slidePitch(song, note, sign * (p & 0x0F));
      break;
    }
    case kTonePorta:
      if (param != 0) {
        ch.portaSpeed = param;
        if (song.compatibleGxx) ch.pitchSlide = param;
      }
      break;
    case kVibrato:
    case kFineVibrato:
      // Speed and depth are remembered apart: 40 sets speed 4 and keeps the depth.
      if (param >> 4 != 0) ch.vibratoSpeed = param >> 4;
      if ((param & 0x0F) != 0) ch.vibratoDepth = param & 0x0F;
      vibrato(sequencer, ch, effect == kFineVibrato, true);
      break;
    case kTremor: ch.rowParam = remembered(ch.tremor, param); break;
    case kArpeggioWithMemory: ch.rowParam = remembered(ch.arpeggio, param); break;
    case kChannelVolume:
      // Values above the range are ignored, not clamped.
      if (param <= 64) ch.channelVolume = param;
      break;
    case kChannelVolumeSlide: {
      const uint8_t p = remembered(ch.channelVolumeSlide, param);
      ch.rowParam = p;
      slideVolume(ch.channelVolume, p, true, 64);
      break;
    }
    case kPanningSlide: {
      const uint8_t p = remembered(ch.panningSlide, param);
      ch.rowParam = p;
      const int32_t x = p >> 4, y = p & 0x0F;
      // The high digit slides left and the low one right: F2 moves 8 to the right now, 2F moves 8
      // to the left. The plain forms wait for effectTick.
      if (x == 0x0F && y != 0) ch.panning += y * 4;  // fine right
      else if (y == 0x0F && x != 0) ch.panning -= x * 4;  // fine left
      ch.panning = std::clamp(ch.panning, 0, 256);
      if (note != nullptr) note->panning = ch.panning;
      break;
    }
    case kMultiRetrigger: ch.rowParam = remembered(ch.retrig, param); break;
    case kTremolo:
      if (param >> 4 != 0) ch.tremoloSpeed = param >> 4;
      if ((param & 0x0F) != 0) ch.tremoloDepth = param & 0x0F;
      tremolo(sequencer, ch, true);
      break;
    case kImpulseExtended: {
      const uint8_t p = remembered(ch.extended, param);
      extendedFirst(sequencer, c, ch, note, p);
      break;
    }
    case kSetGlobalVolume:
      if (param <= 128) sequencer.globalVolume = param;
      break;
    case kGlobalVolumeSlide: {
      const uint8_t p = remembered(ch.globalVolumeSlide, param);
      ch.rowParam = p;
      slideVolume(sequencer.globalVolume, p, true, 128);
      break;
    }
    case kSetPanning:
      ch.panning = param * 256 / 255;
      ch.surround = false;
      if (note != nullptr) {
        note->panning = ch.panning;
        note->surround = false;
      }
      break;
    case kPanbrello:
      if (param >> 4 != 0) ch.panbrelloSpeed = param >> 4;
      if ((param & 0x0F) != 0) ch.panbrelloDepth = param & 0x0F;
      break;
    case kMidiMacro:
      // 00..7F sets the cutoff and 80..8F the resonance in steps of 8, so 85 gives 40. The channel
      // keeps both for later notes; on the sounding note, updateImpulseNotes sees the change and
      // sets the voice's filter again.
      if (param < 0x80) {
        ch.cutoff = param;
        if (note != nullptr) note->cutoff = param;
      } else if (param < 0x90) {
        ch.resonance = static_cast<uint8_t>((param & 0x0F) * 8);
        if (note != nullptr) note->resonance = ch.resonance;
      }
      break;
    default: break;
  }
}

// Goes on with what effectFirst left in rowEffect and rowParam. The `note` may be null; the
// channel's own slides and positions move on regardless.
void effectTick(Sequencer& sequencer, ImpulseChannel& ch, ImpulseNote* note) {
  ImpulseState& state = sequencer.impulse;
  const ImpulseSong& song = *sequencer.song->impulse;
  const uint8_t p = ch.rowParam;
  switch (ch.rowEffect) {
    case kVolumeSlideWithFine:
      if (note != nullptr) slideVolume(note->volume, p, false, 64);
      break;
    case kVibratoVolumeSlide:
      if (note != nullptr) slideVolume(note->volume, p, false, 64);
      vibrato(sequencer, ch, false, false);
      break;
    case kTonePortaVolumeSlide:
      if (note != nullptr) slideVolume(note->volume, p, false, 64);
      tonePorta(song, ch, note);
      break;
    case kPortaDownWithFine:
    case kPortaUpWithFine:
      // E0 and above were fine slides, done on the first tick. In linear mode 10 moves 16 x 4 = 64
      // units, a semitone a tick.
      if (p < 0xE0) slidePitch(song, note, (ch.rowEffect == kPortaUpWithFine ? 4 : -4) * p);
      break;
    case kTonePorta: tonePorta(song, ch, note); break;
    case kVibrato:
    case kFineVibrato: vibrato(sequencer, ch, ch.rowEffect == kFineVibrato, false); break;
    case kTremor: {
      // Both lengths are one more than their digit: 21 sounds for 3 ticks and is silent for 2. The
      // counter runs on across rows and starts again with a new note.
      const int32_t on = (p >> 4) + 1, off = (p & 0x0F) + 1;
      ch.tremorCounter = (ch.tremorCounter + 1) % (on + off);
      ch.tremorOn = ch.tremorCounter < on;
      // Enough to bring any volume in 0..64 to nothing once clamped, while the note keeps its real
      // volume for when it sounds again.
      if (!ch.tremorOn) ch.volumeDelta = -64;
      break;
    }
    case kArpeggioWithMemory: {
      const int32_t step = sequencer.tick % 3;
      const int32_t semitones = step == 1 ? p >> 4 : step == 2 ? p & 0x0F : 0;
      if (note != nullptr && semitones != 0) {
        if (song.linearSlides) {
          ch.pitchDelta += semitones * 64;
        } else {
          const double ratio = powerOfTwoInDouble(semitones / 12.0);
          // The delta is what has to come off the period: 12 semitones above 1712 is 856, so 1712
          // - 856 = 856 is added, and frequencyOf subtracts it.
          ch.pitchDelta += note->pitch - static_cast<int32_t>(note->pitch / ratio);
        }
      }
      break;
    }
    case kChannelVolumeSlide: slideVolume(ch.channelVolume, p, false, 64); break;
    case kPanningSlide: {
      const int32_t x = p >> 4, y = p & 0x0F;
      if (y == 0 && x != 0x0F) ch.panning -= x * 4;
      else if (x == 0 && y != 0x0F) ch.panning += y * 4;
      ch.panning = std::clamp(ch.panning, 0, 256);
      if (note != nullptr) note->panning = ch.panning;
      break;
    }
    case kMultiRetrigger: {
      const int32_t interval = std::max(p & 0x0F, 1);
      // The counter runs across rows, so an interval longer than a row still comes round. It
      // counts without a note too.
      if (++ch.retrigCounter < interval || note == nullptr) break;
      ch.retrigCounter = 0;
      int32_t& v = note->volume;
      switch (p >> 4) {
        // The high digit changes the volume at each retrigger: 1..5 take off 1, 2, 4, 8, 16 and
        // 9..13 add the same; 0 and 8 leave it.
        case 1: case 2: case 3: case 4: case 5: v -= 1 << ((p >> 4) - 1); break;
        case 6: v = v * 2 / 3; break;
        case 7: v /= 2; break;
        case 9: case 10: case 11: case 12: case 13: v += 1 << ((p >> 4) - 9); break;
        case 14: v = v * 3 / 2; break;
        case 15: v *= 2; break;
        default: break;
      }
      v = std::clamp(v, 0, 64);
      // Note n plays on voices[n], so the note's place in the pool finds its voice. The sample
      // alone starts again; envelopes and fadeout go on.
      Voice& voice = state.voices[note - state.notes];
      voice.position = 0;
      voice.positionFraction = 0;
      voice.direction = 1;
      if (SongEvent* e = channelEvent(sequencer, SongEventKind::noteOn,
                                      sequencer.channels[note->channel])) {  // retriggered
        // lastKey counts from 0 and the event's note from 1, as in a cell.
        e->note = static_cast<uint8_t>(ch.lastKey + 1);
        e->instrument = note->instrumentNumber;
        e->volume = static_cast<uint8_t>(note->volume);
      }
      break;
    }
    case kTremolo: tremolo(sequencer, ch, false); break;
    case kGlobalVolumeSlide: slideVolume(sequencer.globalVolume, p, false, 128); break;
    case kPanbrello:
      // Depth 8 at the wave's peak adds 64 of the 256 panning steps. The wave is read before the
      // position moves, the reverse of vibrato, and the speed is not multiplied by four.
      ch.panningDelta += wave(state, ch.panbrelloWave, ch.panbrelloPosition) * ch.panbrelloDepth / 8;
      ch.panbrelloPosition += ch.panbrelloSpeed;
      break;
    default: break;
  }
}

// Tells playCell to slide the sounding note instead of starting one. The column's range must stay
// the same as in volumeColumnFirst and volumeColumnTick.
bool isTonePorta(const PatternCell& cell) {
  const uint8_t v = cell.volumeCommand == 0 ? 0 : cell.volumeCommand - 1;
  return cell.effect == kTonePorta || cell.effect == kTonePortaVolumeSlide ||
         (cell.volumeCommand != 0 && v >= 193 && v <= 202);
}

// The cell's note, instrument and volume column (on its tick: the first, or a delay's).
void playCell(Sequencer& sequencer, int c, const PatternCell& cell) {
  ImpulseState& state = sequencer.impulse;
  const ImpulseSong& song = *sequencer.song->impulse;
  ImpulseChannel& ch = state.channels[c];
  Channel& shown = sequencer.channels[c];
  // Stored before anything else, since startImpulseNote takes the instrument from the channel and
  // not from the cell.
  if (cell.instrument != 0) ch.lastInstrument = cell.instrument;
  // 255 lies outside every range of the column and stands for no command, which keeps it apart
  // from volume 0, stored as 1.
  const uint8_t v = cell.volumeCommand == 0 ? 255 : static_cast<uint8_t>(cell.volumeCommand - 1);
  // An offset starts this row's note only: the memory keeps its parameter for a next O00.
  uint32_t offset = 0;
  // A high part of 1 with parameter 20 (hex) starts at 0x12000. The memory is updated even where
  // the cell has no note; startImpulseNote falls back to 0 when the offset is past the sample's
  // end.
  if (cell.effect == kSampleOffset)
    offset = uint32_t{ch.offsetHigh} << 16 | uint32_t{remembered(ch.offset, cell.effectParam)} << 8;
  if (cell.note >= 1 && cell.note <= kImpulseNotes) {
    const bool porta = isTonePorta(cell);
    // The note's volume: the column's; else with an instrument the sample's own (found as the
    // note would be), without one the last note's.
    int32_t volume = ch.volume;
    // Looked up before startImpulseNote, which may put this note in the background and give the
    // channel another.
    const ImpulseNote* before = channelNote(state, c);
    if (v <= 64) {
      volume = v;
    } else if (cell.instrument != 0) {
      const uint16_t s = song.instruments != nullptr
                             ? (ch.lastInstrument >= 1 && ch.lastInstrument <= song.instrumentCount
                                    ? song.instruments[ch.lastInstrument - 1].keySample[cell.note - 1]
                                    : 0)
                             : ch.lastInstrument;
      if (s >= 1 && s <= song.sampleCount) volume = song.samples[s - 1].volume;
    } else if (porta && before != nullptr) {
      volume = before->volume;
    }
    if (startImpulseNote(sequencer, c, cell.note - 1, volume, porta, offset)) {
      // A new lookup, as the note may now be on another voice. For a slide it is still the old
      // note, with only its target set.
      ImpulseNote* note = channelNote(state, c);
      if (note != nullptr && !porta) {
        ch.vibratoPosition = 0;
        ch.tremoloPosition = 0;
        ch.retrigCounter = 0;
        ch.tremorCounter = 0;
        shown.keyIndex = static_cast<uint8_t>(cell.note - 1);
        shown.instrumentIndex = static_cast<uint8_t>(ch.lastInstrument - 1);
        shown.voice = &state.voices[ch.note];
        if (SongEvent* e = channelEvent(sequencer, SongEventKind::noteOn, shown)) {
          e->note = cell.note;
          e->instrument = ch.lastInstrument;
          e->volume = static_cast<uint8_t>(volume);
        }
      }
      // With the song's compatible G, an instrument given with the slide starts the sliding
      // note's volume and envelopes again.
      if (note != nullptr && porta && cell.instrument != 0 && song.compatibleGxx) {
        note->volume = note->sample->volume;
        for (ImpulseEnvelopeState* e : {&note->volumeEnvelope, &note->panningEnvelope, &note->pitchEnvelope}) {
          e->tick = 0;
          e->ended = false;
        }
        note->fadeout = 1024;
        note->fading = false;
      }
    }
  } else if (cell.note == kImpulseNoteOff || cell.note == kImpulseNoteCut ||
             cell.note == kImpulseNoteFade) {
    if (ImpulseNote* note = channelNote(state, c)) {
      if (cell.note == kImpulseNoteOff)
        releaseNote(*note);
      else if (cell.note == kImpulseNoteCut)
        cutNote(*note);
      else
        note->fading = true;
      // A cut says so; a note-off and a fade are the key let go.
      channelEvent(sequencer,
                   cell.note == kImpulseNoteCut ? SongEventKind::noteCut : SongEventKind::keyOff,
                   shown);
    }
  } else if (cell.instrument != 0) {
    // An instrument alone: the note takes its sample's volume again.
    if (ImpulseNote* note = channelNote(state, c)) {
      note->volume = note->sample->volume;
      note->fadeout = 1024;
      note->fading = false;
    }
  }
  // Looked up again, since the note may have just been started or replaced above.
  ImpulseNote* note = channelNote(state, c);
  if (v <= 64) {
    // Needed after a tone portamento, for which startImpulseNote leaves the volume alone; it also
    // overrides the sample's volume that an instrument alone has put back.
    if (note != nullptr) note->volume = v;
  } else if (v != 255) {
    volumeColumnFirst(sequencer, ch, note, v);
  }
}

// What the channels' own notes left: the volume a next note without an instrument keeps, and
// what a status shows of each channel.
void showChannels(Sequencer& sequencer, int count) {
  ImpulseState& state = sequencer.impulse;
  for (int c = 0; c < count && c < kMaxImpulseChannels; ++c) {
    ImpulseChannel& ch = state.channels[c];
    Channel& shown = sequencer.channels[c];
    if (const ImpulseNote* note = channelNote(state, c)) {
      // Slides and column changes are thus kept for a next note written without an instrument or
      // volume.
      ch.volume = note->volume;
      shown.volume = note->volume;
      shown.panning = std::clamp(note->panning, 0, 255);
      shown.voice = &state.voices[ch.note];
    } else {
      shown.volume = 0;
      // Steps back from the pool to the start of a larger array, so the pool given to resetImpulse
      // must lie kImpulseVoice voices into it.
      shown.voice = state.voices - kImpulseVoice + c;  // its own voice of the other formats: idle
    }
  }
}

}  // namespace

void resetImpulse(Sequencer& sequencer, Voice* poolVoices) {
  ImpulseState& state = sequencer.impulse;
  // Wipes the whole state, pointers included, so whatever must last is set after it.
  state = ImpulseState{};
  state.voices = poolVoices;
  state.random = 0x1234567u;
  const ImpulseSong* song = sequencer.song->impulse;
  if (song == nullptr) return;
  // The mixing volume as openmpt123 plays it; ModPlug Tracker's songs at ModPlug's levels.
  state.mixGain = song->mixVolume / 128.0 * kImpulseLevel;
  if (song->modPlugLevels) state.mixGain *= modPlugLevel(song->patternChannels);
  for (int c = 0; c < kMaxImpulseChannels; ++c) {
    ImpulseChannel& ch = state.channels[c];
    ch.note = -1;
    ch.channelVolume = song->channelVolume[c];
    ch.surround = song->channelPanning[c] == kSurround;
    // The song's 0..64 becomes 0..256; surround has no side and takes the centre.
    ch.panning = ch.surround ? 128 : song->channelPanning[c] * 4;
    ch.noteCutTick = -1;
    ch.delayTick = -1;
    // Together with resonance 0 this leaves the filter out; the zero from the wipe above would be
    // a nearly closed one.
    ch.cutoff = 127;
    ch.resonance = 0;
  }
  for (int i = 0; i < kImpulseVoices; ++i) state.notes[i].channel = 0;
  // Scales the value already there, so the sequencer must have set its global volume before each
  // reset: 128 with a song volume of 32 becomes 64.
  sequencer.globalVolume = sequencer.globalVolume * song->globalVolume / 64;
}

void processImpulseRow(Sequencer& sequencer, const PatternCell* cells, int count) {
  ImpulseState& state = sequencer.impulse;
  if (sequencer.song->impulse == nullptr) return;
  for (int c = 0; c < count && c < kMaxImpulseChannels; ++c) {
    ImpulseChannel& ch = state.channels[c];
    const PatternCell& cell = cells[c];
    ch.pitchDelta = ch.volumeDelta = ch.panningDelta = 0;
    // A cut or delay whose tick did not come within its row is dropped here.
    ch.noteCutTick = -1;
    ch.delayTick = -1;
    ch.rowEffect = 0;
    ch.rowVolumeCommand = cell.volumeCommand;
    uint8_t param = cell.effectParam;
    // Resolved before the cell is played, as a recalled parameter may be a delay that holds back
    // the whole cell.
    if (cell.effect == kImpulseExtended) param = remembered(ch.extended, param);
    if (cell.effect == kImpulseExtended && param >> 4 == 0xD && (param & 0x0F) != 0) {
      // Nothing of the cell is played now: processImpulseTick plays the copy when the tick
      // matches. A delay of 0 does not come here and plays at once.
      ch.delayTick = param & 0x0F;  // the cell waits for its tick
      ch.delayed = cell;
      continue;
    }
    // The cell goes first so that the effect reaches the new note, hence the lookup after it.
    playCell(sequencer, c, cell);
    effectFirst(sequencer, c, ch, channelNote(state, c), cell.effect, cell.effectParam);
  }
  // Once per tick, after all the channels: it advances envelopes, fadeouts and the samples'
  // vibrato by one tick, and turns the deltas gathered above into gains and steps.
  updateImpulseNotes(sequencer);
  showChannels(sequencer, count);
}

void slideImpulseTempo(Sequencer& sequencer) {
  const int count = std::min<int>(sequencer.song->channelCount, kMaxImpulseChannels);
  for (int c = 0; c < count; ++c) {
    const uint8_t p = sequencer.impulse.channels[c].tempoSlideRow;
    const int32_t x = p & 0x0F;
    // 14 raises the tempo by 4 and 04 lowers it by 4; a high digit above 1 or a low digit of 0 is
    // no slide. Several channels add up in turn, each result held to 32..255.
    if (x == 0 || p >> 4 > 1) continue;
    setTempo(sequencer, std::clamp(sequencer.tempo + (p >> 4 == 1 ? x : -x), 32, 255));
  }
}

void processImpulseTick(Sequencer& sequencer) {
  ImpulseState& state = sequencer.impulse;
  if (sequencer.song->impulse == nullptr) return;
  const int count = std::min<int>(sequencer.song->channelCount, kMaxImpulseChannels);
  for (int c = 0; c < count; ++c) {
    ImpulseChannel& ch = state.channels[c];
    // Modulations last one tick, so without this a vibrato would pile up on itself.
    ch.pitchDelta = ch.volumeDelta = ch.panningDelta = 0;
    if (ch.delayTick == sequencer.tick) {
      ch.delayTick = -1;
      playCell(sequencer, c, ch.delayed);
      // A delayed cell has its first tick now, fine slides included. The later ticks then go
      // through effectTick as usual, because rowEffect is set here.
      effectFirst(sequencer, c, ch, channelNote(state, c), ch.delayed.effect,
                  ch.delayed.effectParam);
      continue;
    }
    ImpulseNote* note = channelNote(state, c);
    if (ch.noteCutTick == sequencer.tick && note != nullptr) {
      cutNote(*note);
      // Reported only if a note was sounding to be cut.
      channelEvent(sequencer, SongEventKind::noteCut, sequencer.channels[c]);
    }
    const uint8_t v = ch.rowVolumeCommand;
    if (v != 0) volumeColumnTick(sequencer, ch, note, v - 1);
    effectTick(sequencer, ch, note);
  }
  updateImpulseNotes(sequencer);
  // After the update, so that a note which has just ended is no longer shown as the channel's.
  showChannels(sequencer, count);
}

}  // namespace capsule

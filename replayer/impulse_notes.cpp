#include "replayer/impulse_notes.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "replayer/sequencer.h"
#include "replayer/voice_update.h"
#include "song/rounding.h"

namespace capsule {

namespace {

constexpr double kAmigaClock = 14317056.0;  // Hz over a period: 1712 plays 8363 Hz
constexpr int32_t kMiddleC = 60;            // C-5, where a sample plays at its C-5 speed
constexpr double kMinFrequency = 1.0;
constexpr double kMaxFrequency = 2147483647.0;

// A sine of 256 steps, -64..64, for the sample's vibrato.
int32_t sineAt(int32_t position) {
  static const auto table = [] {
    struct Table {
      int8_t v[256];
    } t{};
    for (int i = 0; i < 256; ++i)
      t.v[i] = static_cast<int8_t>(std::lround(64.0 * std::sin(i * 3.14159265358979323846 / 128.0)));
    return t;
  }();
  return table.v[position & 255];
}

int32_t waveAt(uint8_t type, int32_t position, ImpulseState& state) {
  const int32_t p = position & 255;
  switch (type) {
    case kVibratoRampDown: return 64 - (p >> 1);
    case kVibratoSquare: return p < 128 ? 64 : 0;
    case kVibratoRandom: return static_cast<int32_t>(impulseRandom(state, 129)) - 64;
    default: return sineAt(p);
  }
}

// The envelope's value at its position: points joined by straight lines, the last held.
int32_t envelopeValue(const ImpulseEnvelope& e, int32_t tick) {
  if (e.count == 0) return 0;
  if (tick <= e.ticks[0]) return e.values[0];
  for (int i = 0; i + 1 < e.count; ++i) {
    const int32_t t0 = e.ticks[i], t1 = e.ticks[i + 1];
    if (tick < t1) {
      if (t1 <= t0) return e.values[i + 1];
      return e.values[i] + (e.values[i + 1] - e.values[i]) * (tick - t0) / (t1 - t0);
    }
  }
  return e.values[e.count - 1];
}

bool envelopeOn(const ImpulseEnvelope& e, const ImpulseEnvelopeState& s) {
  return s.on && e.count > 0;
}

// One tick on: the sustain loop while the key is held, else the loop, else on to the end.
void advanceEnvelope(const ImpulseEnvelope& e, ImpulseEnvelopeState& s, bool keyOn) {
  if (!envelopeOn(e, s)) return;
  ++s.tick;
  if ((e.flags & kImpulseEnvelopeSustain) != 0 && keyOn) {
    if (s.tick > e.ticks[e.sustainEnd]) s.tick = e.ticks[e.sustainStart];
  } else if ((e.flags & kImpulseEnvelopeLoop) != 0) {
    if (s.tick > e.ticks[e.loopEnd]) s.tick = e.ticks[e.loopStart];
  } else if (s.tick > e.ticks[e.count - 1]) {
    s.tick = e.ticks[e.count - 1];
    s.ended = true;
  }
}

// A new note's envelope: from its start, or, with the envelope's carry, from where the note
// before it on the channel (of the same instrument, `before`) had it.
void startEnvelope(const ImpulseEnvelope& e, ImpulseEnvelopeState& s,
                   const ImpulseEnvelopeState* before) {
  s.on = (e.flags & kImpulseEnvelopeOn) != 0;
  if (before != nullptr && (e.flags & kImpulseEnvelopeCarry) != 0 && before->on) {
    s.tick = before->tick;
    s.ended = before->ended;
  } else {
    s.tick = 0;
    s.ended = false;
  }
}

double frequencyOf(const ImpulseState& state, const ImpulseSong& song, const ImpulseNote& note,
                   int32_t pitchDelta) {
  (void)state;
  if (song.linearSlides) {
    // 2^x to a float's precision (a ten-millionth of a semitone) is every platform's alike.
    const auto octaves = static_cast<float>((note.pitch + pitchDelta - kMiddleC * 64) / 768.0);
    return note.sample->c5Speed * static_cast<double>(powerOfTwo(octaves));
  }
  const int32_t period = std::max(note.pitch - pitchDelta, 1);
  return kAmigaClock / period;
}

// The voice's resonant filter at `cutoff` and `resonance` (0..127, the cutoff scaled by a filter
// envelope's 0..64): a cutoff frequency of 110 x 2^(0.25 + cutoff / 24) Hz and a damping of
// 10^(-24 x resonance / (128 x 20)), in a two-pole filter whose response openmpt123's matches
// within 0.1 dB from 46 Hz to 6 kHz (measured on crafted modules at cutoffs 0 to 64, resonances
// 0 to 64). Cutoff 127 without resonance (or envelope) is no filter.
void setFilter(Voice& v, double cutoff, int32_t resonance, bool byEnvelope, int32_t rate) {
  if (cutoff >= 127 && resonance == 0 && !byEnvelope) {
    v.filtered = false;
    return;
  }
  constexpr double kTwoPi = 6.283185307179586;
  constexpr double kLog2Of10 = 3.321928094887362;
  double frequency = 110.0 * powerOfTwoInDouble(0.25 + cutoff / 24.0);
  frequency = std::min(frequency, rate / 2.0);
  const double fc = kTwoPi * frequency / rate;
  const double damping = powerOfTwoInDouble(-(24.0 / 128.0) * resonance / 20.0 * kLog2Of10);
  double d = (1.0 - damping) * fc;
  if (d > 2.0) d = 2.0;
  d = (damping - d) / fc;
  const double e = 1.0 / (fc * fc);
  v.filterA0 = 1.0 / (1.0 + d + e);
  v.filterB0 = (d + e + e) / (1.0 + d + e);
  v.filterB1 = -e / (1.0 + d + e);
  v.filtered = true;
}

// The sample's record to play: its sustain loop while the key is held, where it has one.
const Sample* recordOf(const ImpulseNote& note) {
  if (note.sample == nullptr) return &silentSample;
  if (note.keyOn && note.sample->sustained != nullptr) return note.sample->sustained;
  return note.sample->sample;
}

// The pool voice for a new note on channel `c`: a free one, else the quietest note in the
// background, else none.
int takeVoice(ImpulseState& state) {
  for (int i = 0; i < kImpulseVoices; ++i)
    if (!state.notes[i].active && state.voices[i].sample == nullptr) return i;
  for (int i = 0; i < kImpulseVoices; ++i)
    if (!state.notes[i].active) return i;  // still ramping out: taken
  int best = -1;
  int64_t quietest = INT64_MAX;
  for (int i = 0; i < kImpulseVoices; ++i) {
    const ImpulseNote& n = state.notes[i];
    if (!n.background) continue;
    const int64_t loudness = int64_t{n.volume} * n.fadeout * (n.fading ? 1 : 2);
    if (loudness < quietest) {
      quietest = loudness;
      best = i;
    }
  }
  return best;
}

// What a note does to the notes before it: the new-note action (`action`) or, for a duplicate,
// the duplicate action.
void actOn(ImpulseNote& note, int action) {
  switch (action) {
    case 0: cutNote(note); break;
    case 1: break;  // carries on
    case 2: releaseNote(note); break;
    default: note.fading = true; break;
  }
}

bool isDuplicate(const ImpulseNote& old, const ImpulseInstrument& in, int32_t cellNote,
                 uint8_t instrument, const ImpulseSample* sample) {
  if (!old.active || old.cut || old.instrumentNumber != instrument) return false;
  switch (in.duplicateCheck) {
    case DuplicateCheck::note: return old.cellNote == cellNote;
    case DuplicateCheck::sample: return old.sample == sample;
    case DuplicateCheck::instrument: return true;
    default: return false;
  }
}

}  // namespace

uint32_t impulseRandom(ImpulseState& state, uint32_t n) {
  state.random = state.random * 1103515245u + 12345u;  // a fixed sequence from a fixed seed
  return n == 0 ? 0 : (state.random >> 16) % n;
}

int32_t impulsePitchOf(const ImpulseState& state, const ImpulseSong& song,
                       const ImpulseSample& sample, int32_t key) {
  (void)state;
  if (song.linearSlides) return key * 64;
  const double frequency = sample.c5Speed * powerOfTwoInDouble((key - kMiddleC) / 12.0);
  return std::max(static_cast<int32_t>(std::lround(kAmigaClock / frequency)), 1);
}

ImpulseNote* channelNote(ImpulseState& state, int c) {
  const int n = state.channels[c].note;
  // A voice its note left may since play another channel's.
  if (n < 0) return nullptr;
  ImpulseNote& note = state.notes[n];
  return note.active && !note.background && note.channel == c ? &note : nullptr;
}

void releaseNote(ImpulseNote& note) {
  note.keyOn = false;
  // Without a volume envelope, or with one that loops, the note fades once released; a sample
  // without an instrument has no fadeout and plays on.
  if (note.instrument == nullptr) {
    return;
  } else if (!envelopeOn(note.instrument->volume, note.volumeEnvelope) ||
             (note.instrument->volume.flags & kImpulseEnvelopeLoop) != 0) {
    note.fading = true;
  }
}

void cutNote(ImpulseNote& note) {
  if (!note.active) return;
  note.cut = true;
  note.volume = 0;
}

bool startImpulseNote(Sequencer& sequencer, int c, int32_t key, int32_t volume, bool tonePorta,
                      uint32_t offset) {
  ImpulseState& state = sequencer.impulse;
  const ImpulseSong& song = *sequencer.song->impulse;
  ImpulseChannel& ch = state.channels[c];
  const uint8_t number = ch.lastInstrument;
  const ImpulseInstrument* in = nullptr;
  const ImpulseSample* sample = nullptr;
  int32_t played = key;
  if (song.instruments != nullptr) {
    if (number == 0 || number > song.instrumentCount) return false;
    in = &song.instruments[number - 1];
    const uint16_t s = in->keySample[key];
    if (s == 0 || s > song.sampleCount) return false;
    sample = &song.samples[s - 1];
    played = in->keyNote[key];
  } else {
    if (number == 0 || number > song.sampleCount) return false;
    sample = &song.samples[number - 1];
  }
  if (sample->sample->data == nullptr) return false;
  ch.lastKey = static_cast<uint8_t>(key);

  ImpulseNote* current = channelNote(state, c);
  // What the note before had of its envelopes, for an instrument that carries them on.
  ImpulseNote previous{};
  const bool carries = current != nullptr && current->instrument == in && in != nullptr;
  if (carries) previous = *current;
  if (tonePorta && current != nullptr) {  // the note slides to the new one instead
    ch.portaTarget = impulsePitchOf(state, song, *sample, played);
    ch.portaActive = true;
    return true;
  }
  // The notes before it: duplicates first, then the channel's own note by its action.
  if (in != nullptr && in->duplicateCheck != DuplicateCheck::off) {
    for (ImpulseNote& old : state.notes)
      if (old.channel == c && isDuplicate(old, *in, key, number, sample))
        actOn(old, static_cast<int>(in->duplicateAction) == 0 ? 0 : static_cast<int>(in->duplicateAction) + 1);
  }
  if (current != nullptr && !current->cut) {
    if (current->instrument == nullptr) {
      cutNote(*current);
    } else {
      actOn(*current, static_cast<int>(ch.newNoteAction));
    }
    current->background = true;
  }
  const int index = takeVoice(state);
  if (index < 0) {
    ch.note = -1;
    return false;
  }
  state.voicesUsed = std::max(state.voicesUsed, index + 1);
  ImpulseNote& note = state.notes[index];
  note.active = true;
  note.background = false;
  note.keyOn = true;
  note.fading = false;
  note.cut = false;
  note.channel = static_cast<uint8_t>(c);
  note.key = static_cast<uint8_t>(played);
  note.cellNote = static_cast<uint8_t>(key);
  note.instrumentNumber = number;
  note.instrument = in;
  note.sample = sample;
  note.fadeout = 1024;
  note.volume = volume;
  note.pitch = impulsePitchOf(state, song, *sample, played);
  note.autoVibratoPosition = 0;
  note.autoVibratoDepth = 0;
  note.volumeVariation = 64;
  note.surround = ch.surround;
  note.panning = ch.panning;
  if (in != nullptr) {
    startEnvelope(in->volume, note.volumeEnvelope, carries ? &previous.volumeEnvelope : nullptr);
    startEnvelope(in->panning, note.panningEnvelope, carries ? &previous.panningEnvelope : nullptr);
    startEnvelope(in->pitch, note.pitchEnvelope, carries ? &previous.pitchEnvelope : nullptr);
    if (in->defaultPanning != kNoPanning) note.panning = in->defaultPanning * 4;
    ch.newNoteAction = in->newNoteAction;
  } else {
    note.volumeEnvelope = note.panningEnvelope = note.pitchEnvelope = ImpulseEnvelopeState{};
  }
  if (sample->panning != kNoPanning) note.panning = sample->panning * 4;
  if (in != nullptr) {
    // The pitch moves the panning about the instrument's centre note.
    note.panning += (played - in->pitchPanCentre) * in->pitchPanSpread / 2;
    if (in->randomPanning != 0)
      note.panning += (static_cast<int32_t>(impulseRandom(state, 2u * in->randomPanning + 1)) -
                       in->randomPanning) * 4;
    if (in->randomVolume != 0)
      note.volumeVariation = 64 + (static_cast<int32_t>(impulseRandom(state, 2u * in->randomVolume + 1)) -
                                   in->randomVolume) * 64 / 100;
  }
  note.panning = std::clamp(note.panning, 0, 256);
  if (note.panning != ch.panning && (in == nullptr || in->defaultPanning != kNoPanning ||
                                     sample->panning != kNoPanning))
    ch.panning = std::clamp(note.panning, 0, 256);
  // The instrument's filter settings, where it has them, become the channel's.
  if (in != nullptr && in->filterCutoff != kNoFilterSetting) ch.cutoff = in->filterCutoff;
  if (in != nullptr && in->filterResonance != kNoFilterSetting) ch.resonance = in->filterResonance;
  note.cutoff = ch.cutoff;
  note.resonance = ch.resonance;
  ch.note = static_cast<int16_t>(index);
  ch.portaActive = false;

  Voice& v = state.voices[index];
  v.sample = recordOf(note);
  v.position = offset < v.sample->length ? offset : 0;
  v.positionFraction = 0;
  v.direction = 1;
  v.gainA = v.gainB = 0;
  v.targetGainA = v.targetGainB = 0;
  v.rampFramesLeft = 0;
  v.channel = c;
  v.filtered = false;
  v.filterY1 = v.filterY2 = 0.0;
  note.filterCutoff = -1.0;  // the filter set afresh on the first update
  return true;
}

void updateImpulseNotes(Sequencer& sequencer) {
  ImpulseState& state = sequencer.impulse;
  const ImpulseSong& song = *sequencer.song->impulse;
  for (int i = 0; i < kImpulseVoices; ++i) {
    ImpulseNote& note = state.notes[i];
    Voice& v = state.voices[i];
    if (!note.active) {
      if (v.sample != nullptr && (v.gainA | v.gainB | v.targetGainA | v.targetGainB) == 0 &&
          v.rampFramesLeft == 0)
        v.sample = nullptr;  // ramped out: free
      continue;
    }
    if (v.sample == nullptr) {  // the sample ended
      note.active = false;
      continue;
    }
    if (note.cut) {
      v.volume = 0;
      v.targetGainA = v.targetGainB = 0;
      note.active = false;
      continue;
    }
    const ImpulseChannel& ch = state.channels[note.channel];
    const bool own = !note.background && ch.note == i;
    const ImpulseInstrument* in = note.instrument;

    int32_t envelope = 64, panningEnvelope = 0, pitchEnvelope = 0;
    bool filterEnvelope = false;
    if (in != nullptr) {
      if (envelopeOn(in->volume, note.volumeEnvelope)) {
        envelope = envelopeValue(in->volume, note.volumeEnvelope.tick);
        if (note.volumeEnvelope.ended) {
          note.fading = true;
          if (envelope == 0) {
            cutNote(note);
            continue;
          }
        }
      }
      if (envelopeOn(in->panning, note.panningEnvelope))
        panningEnvelope = envelopeValue(in->panning, note.panningEnvelope.tick);
      if (envelopeOn(in->pitch, note.pitchEnvelope)) {
        pitchEnvelope = envelopeValue(in->pitch, note.pitchEnvelope.tick);
        filterEnvelope = (in->pitch.flags & kImpulseEnvelopeFilter) != 0;
      }
    }
    if (note.fading && in != nullptr) {
      note.fadeout = std::max(note.fadeout - in->fadeout, 0);
      if (note.fadeout == 0) {
        cutNote(note);
        continue;
      }
    }

    // Volume: the note's, the sample's and instrument's global volumes, the channel's, the
    // envelope, the fadeout and the song's global volume.
    const int32_t noteVolume = std::clamp(note.volume + (own ? ch.volumeDelta : 0), 0, 64);
    double level = noteVolume / 64.0 * (note.sample->globalVolume / 64.0) * (envelope / 64.0) *
                   (note.fadeout / 1024.0) * (ch.channelVolume / 64.0) *
                   (std::clamp(sequencer.globalVolume, 0, kMaxGlobalVolume) / 128.0);
    if (in != nullptr) level *= in->globalVolume / 128.0 * (note.volumeVariation / 64.0);
    v.volume = std::clamp(static_cast<int32_t>(std::lround(level * state.mixGain * 255.0)), 0, 255 * 4);

    // Panning: the note's, the envelope about it, the spread; surround plays in the centre.
    int32_t pan = std::clamp(note.panning + (own ? ch.panningDelta : 0), 0, 256);
    pan += panningEnvelope * 4 * (128 - std::abs(pan - 128)) / 128;
    pan = 128 + (pan - 128) * song.panSpread / 128;
    if (note.surround) pan = 128;
    v.panning = std::clamp(pan, 0, 255);
    v.surround = note.surround;
    setGains(v, sequencer.channelGain[note.channel % kMaxChannels], sequencer.rendition);

    // Pitch: the note's, the channel's modulations, the pitch envelope (half-semitones) and the
    // sample's vibrato.
    int32_t delta = own ? ch.pitchDelta : 0;
    if (!filterEnvelope) delta += pitchEnvelope * 32 * (song.linearSlides ? 1 : 0);
    const ImpulseSample& s = *note.sample;
    if (s.vibratoDepth != 0) {
      note.autoVibratoDepth = std::min(note.autoVibratoDepth + s.vibratoRate, s.vibratoDepth * 256);
      note.autoVibratoPosition += s.vibratoSpeed;
      delta += waveAt(s.vibratoType, note.autoVibratoPosition, state) * (note.autoVibratoDepth >> 8) / 64;
    }
    double frequency = frequencyOf(state, song, note, delta);
    if (!song.linearSlides && pitchEnvelope != 0 && !filterEnvelope)
      frequency *= powerOfTwoInDouble(pitchEnvelope / 24.0);
    frequency = std::clamp(frequency * sequencer.pitchFactor, kMinFrequency, kMaxFrequency);
    const double step = frequency / sequencer.outputRate * 4294967296.0;
    const auto whole = static_cast<uint64_t>(std::min(step, 1.8e19));
    v.stepInteger = static_cast<uint32_t>(whole >> 32);
    v.stepFraction = static_cast<uint32_t>(whole);

    const double cutoff = filterEnvelope ? note.cutoff * (pitchEnvelope + 32) / 64.0 : note.cutoff;
    const double key = filterEnvelope ? cutoff + 1000.0 : cutoff;  // an envelope's apart
    if (key != note.filterCutoff || note.resonance != note.filterResonance) {  // else as it was
      note.filterCutoff = key;
      note.filterResonance = note.resonance;
      setFilter(v, cutoff, note.resonance, filterEnvelope, sequencer.outputRate);
    }

    // The sustain loop ends with the key.
    const Sample* record = recordOf(note);
    if (record != v.sample) {
      v.sample = record;
      if (record->loopMode != kLoopNone && v.position >= record->loopStart + record->loopLength)
        v.position = record->loopStart;
    }

    if (in != nullptr) {
      advanceEnvelope(in->volume, note.volumeEnvelope, note.keyOn);
      advanceEnvelope(in->panning, note.panningEnvelope, note.keyOn);
      advanceEnvelope(in->pitch, note.pitchEnvelope, note.keyOn);
    }
  }
}

}  // namespace capsule

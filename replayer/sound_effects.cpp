/*
 * Plays song instruments and PCM sounds on the sequencer's sound channels. A start fills in the
 * channel, runs its first tick at once and marks the slot in soundStarted, so the soundEffectsTick
 * that follows passes over it. A release only sets the key-off and a bit in soundReleased; the
 * next tick that handles the slot acts on it. These two masks and the soundPartners links are the
 * state the calls share.
 */
#include "replayer/sound_effects.h"

#include "replayer/envelopes.h"
#include "replayer/modulators.h"
#include "replayer/periods.h"
#include "replayer/voice_update.h"

namespace capsule {

namespace {

constexpr int32_t kSoundGlobalVolume = 64;  // the song's full level

// A stereo pair no longer: the channel's partner forgets it.
void leavePartner(Sequencer& sequencer, int32_t slot) {
  const int32_t partner = sequencer.soundPartners[slot];
  // The partner's link is cleared only if it points back, as it may belong to another pair by now.
  // Without this, restarting a pair on the same slots would fail: the second start would undo the
  // link the first had just made.
  if (partner >= 0 && sequencer.soundPartners[partner] == slot) sequencer.soundPartners[partner] = -1;
  sequencer.soundPartners[slot] = -1;
}

// A PCM sound brings its own instrument; a null entry means the song's, looked up by the indices
// the channel holds.
ResolvedSample resolveSoundSample(const Sequencer& sequencer, int32_t slot) {
  const Instrument* own = sequencer.soundInstruments[slot];
  if (own != nullptr) return {own, own->samples[0]};
  return resolveSample(*sequencer.song, sequencer.soundChannels[slot]);
}

}  // namespace

void startSoundEffect(Sequencer& sequencer, int32_t slot, uint8_t instrument, uint8_t note,
                      uint8_t volume, int32_t panning) {
  Channel& c = sequencer.soundChannels[slot];
  leavePartner(sequencer, slot);
  // Cleared along with fixedHz, so that later ticks look the sample up in the song and the pitch
  // follows the period, even if a PCM sound last used the slot.
  sequencer.soundInstruments[slot] = nullptr;
  c.fixedHz = 0;
  c.instrumentIndex = static_cast<uint8_t>(instrument - 1);
  c.keyIndex = static_cast<uint8_t>(note - 1);
  const ResolvedSample current = resolveSample(*sequencer.song, c);
  if (current.sample == &silentSample) return;
  const int32_t realNote = c.keyIndex + current.sample->relativeNote;
  const int32_t finetune = sequencer.finetunes[current.sample->index];
  c.notePeriod = notePeriod(*sequencer.behaviours, sequencer.song->amigaFrequencies, realNote,
                            current.sample->relativeNote, finetune,
                            finetune == current.sample->finetune ? current.sample->c4Speed : 0);
  c.period = c.notePeriod;
  c.periodDelta = 0;
  c.volumeDelta = 0;
  c.updateFlags = kTriggerNote | kUpdatePitch;
  resetChannel(c, *current.sample);
  // Written after resetChannel so that the caller's values win; for a panning of -1 the one the
  // reset gave stays.
  c.volume = volume;
  if (panning >= 0) c.panning = panning;
  advanceEnvelopes(c, *current.instrument, true);
  applyAutoVibrato(c, *current.instrument);
  updateVoiceAt(c, *current.sample, sequencer, kSoundGlobalVolume);
  sequencer.soundStarted |= 1u << slot;  // this tick is done
}

void startPcmEffect(Sequencer& sequencer, int32_t slot, const Instrument& instrument,
                    uint8_t volume, int32_t panning, int32_t partner) {
  Channel& c = sequencer.soundChannels[slot];
  leavePartner(sequencer, slot);
  // The pointer is kept and read again on later ticks, so the instrument must outlive the sound.
  sequencer.soundInstruments[slot] = &instrument;
  sequencer.soundPartners[slot] = static_cast<int8_t>(partner);
  const Sample& sample = *instrument.samples[0];
  c.instrumentIndex = 0;
  c.keyIndex = 48;      // C-4, for the status; the rate alone sets the pitch
  // A nonzero rate bypasses the period in setPitch: 44100 at an output rate of 48000 and a
  // pitchFactor of 1 steps 0.91875 frames per output frame.
  c.fixedHz = sample.c4Speed;
  c.notePeriod = 4608;  // linear C-4: nothing moves it on a sound channel
  c.period = c.notePeriod;
  c.periodDelta = 0;
  c.volumeDelta = 0;
  c.updateFlags = kTriggerNote | kUpdatePitch;
  resetChannel(c, sample);
  c.volume = volume;
  c.panning = panning;
  advanceEnvelopes(c, instrument, true);
  updateVoiceAt(c, sample, sequencer, kSoundGlobalVolume);
  sequencer.soundStarted |= 1u << slot;
}

void releaseSoundEffect(Sequencer& sequencer, int32_t slot) {
  Channel& c = sequencer.soundChannels[slot];
  // An idle voice or a second release changes nothing, so the key-off tick is not taken twice.
  if (c.voice->sample != nullptr && !c.keyReleased) {
    c.keyReleased = 1;
    sequencer.soundReleased |= 1u << slot;
  }
  // A stereo sound's two sides go together.
  const int32_t partner = sequencer.soundPartners[slot];
  if (partner >= 0 && sequencer.soundPartners[partner] == slot) {
    Channel& other = sequencer.soundChannels[partner];
    if (other.voice->sample != nullptr && !other.keyReleased) {
      other.keyReleased = 1;
      sequencer.soundReleased |= 1u << partner;
    }
  }
}

void soundEffectsTick(Sequencer& sequencer) {
  for (int32_t slot = 0; slot < kSoundChannels; ++slot) {
    Channel& c = sequencer.soundChannels[slot];
    const uint32_t bit = 1u << slot;
    if ((sequencer.soundStarted & bit) != 0 || c.voice->sample == nullptr) continue;
    const ResolvedSample current = resolveSoundSample(sequencer, slot);
    c.volumeDelta = 0;
    c.periodDelta = 0;
    c.updateFlags = 0;
    // The tick a key-off is taken counts as a row's: without an envelope it silences at once.
    advanceEnvelopes(c, *current.instrument, (sequencer.soundReleased & bit) != 0);
    applyAutoVibrato(c, *current.instrument);
    updateVoiceAt(c, *current.sample, sequencer, kSoundGlobalVolume);
  }
  // A note released on the tick it started takes its key-off on the next.
  sequencer.soundReleased &= sequencer.soundStarted;
  // Cleared last because the line above needs it: slot 2, started and released together, has bit 4
  // in both masks, keeps it in soundReleased past this tick and drops it after the next.
  sequencer.soundStarted = 0;
}

}  // namespace capsule

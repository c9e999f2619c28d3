#include "replayer/sound_effects.h"

#include "replayer/envelopes.h"
#include "replayer/modulators.h"
#include "replayer/periods.h"
#include "replayer/voice_update.h"

namespace capsule {

namespace {

constexpr int32_t kSoundGlobalVolume = 64;  // the song's full level

}  // namespace

void startSoundEffect(Sequencer& sequencer, int32_t slot, uint8_t instrument, uint8_t note,
                      uint8_t volume, int32_t panning) {
  Channel& c = sequencer.soundChannels[slot];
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
  c.volume = volume;
  if (panning >= 0) c.panning = panning;
  advanceEnvelopes(c, *current.instrument, true);
  applyAutoVibrato(c, *current.instrument);
  updateVoiceAt(c, *current.sample, sequencer, kSoundGlobalVolume);
  sequencer.soundStarted |= static_cast<uint8_t>(1u << slot);  // this tick is done
}

void releaseSoundEffect(Sequencer& sequencer, int32_t slot) {
  Channel& c = sequencer.soundChannels[slot];
  if (c.voice->sample == nullptr || c.keyReleased) return;
  c.keyReleased = 1;
  sequencer.soundReleased |= static_cast<uint8_t>(1u << slot);
}

void soundEffectsTick(Sequencer& sequencer) {
  for (int32_t slot = 0; slot < kSoundChannels; ++slot) {
    Channel& c = sequencer.soundChannels[slot];
    const uint8_t bit = static_cast<uint8_t>(1u << slot);
    if ((sequencer.soundStarted & bit) != 0 || c.voice->sample == nullptr) continue;
    const ResolvedSample current = resolveSample(*sequencer.song, c);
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
  sequencer.soundStarted = 0;
}

}  // namespace capsule

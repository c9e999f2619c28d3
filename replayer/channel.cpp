/*
 * Finds what a channel is sounding and puts its per-note state back to the start. resolveSample
 * goes from instrument to keymap slot to sample and substitutes a placeholder at a gap, so neither
 * returned pointer is null. resetChannel starts the envelopes at full volume and centred panning,
 * which stay in force if no envelope steps them.
 */
#include "replayer/channel.h"

#include <initializer_list>

namespace capsule {

ResolvedSample resolveSample(const Song& song, const Channel& channel) {
  if (channel.instrumentIndex >= song.instrumentCount) return {&emptyInstrument, &silentSample};
  const Instrument* instrument = &song.instruments[channel.instrumentIndex];
  // keyIndex comes from notes 1..96; anything beyond the keymap plays nothing.
  const uint8_t slot =
      channel.keyIndex < kKeymapEntries ? instrument->keymap[channel.keyIndex] : 0xFF;
  if (slot >= kMaxSamplesPerInstrument || instrument->samples[slot] == nullptr)
    return {instrument, &silentSample};
  return {instrument, instrument->samples[slot]};
}

void resetChannel(Channel& channel, const Sample& sample, bool samplePanning) {
  channel.volume = sample.volume;
  if (samplePanning) channel.panning = sample.panning;
  channel.volumeEnvelope.output = 64;
  channel.panningEnvelope.output = 32;
  for (EnvelopeState* e : {&channel.volumeEnvelope, &channel.panningEnvelope}) {
    e->point = 0;
    e->tick = 0;
    e->delta = 0;
    e->finished = 0;
  }
  channel.keyReleased = 0;
  channel.fadeoutVolume = 65536;
  channel.autoVibratoPosition = 0;
  channel.autoVibratoSweepTicks = 0;
  // A waveform nibble of 4 or more carries the phase on across notes: 0x40 restarts the vibrato
  // but not the tremolo.
  if ((channel.waveControl & 0x0F) < 4) channel.vibratoPosition = 0;
  if ((channel.waveControl >> 4) < 4) channel.tremoloPosition = 0;
  channel.tremorCounter = 0;
  channel.updateFlags |= kUpdateVolume | kUpdatePanning;
}

}  // namespace capsule

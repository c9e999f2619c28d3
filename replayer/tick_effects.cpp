/*
 * Moves the song's channels through a tick after the row's first, unless the song uses the Impulse
 * replay, which has its own tick. For each channel the envelopes, the volume column, the cell's
 * effect and the auto-vibrato run in that order, changing the channel's values and raising update
 * flags. updateVoice comes last and carries to the voice what those flags name, so a changed value
 * without its flag is not heard yet.
 */
#include "replayer/tick_effects.h"

#include <algorithm>

#include "replayer/channel.h"
#include "song/effects.h"
#include "replayer/envelopes.h"
#include "replayer/impulse.h"
#include "replayer/modulators.h"
#include "replayer/pattern_rows.h"
#include "replayer/periods.h"
#include "replayer/voice_update.h"
#include "replayer/volume_column.h"

namespace capsule {

namespace {

// In the same units as 4 times an effect's parameter, so it too goes through periodUnits before it
// is compared with a period.
constexpr int32_t kLowestPortaPeriod = 56;

// The slides of effects 5, 6, 10, 17 and 25: the memory's high nibble slides up to `highest`,
// else its low nibble slides down to 0.
void slideByMemory(int32_t& value, uint8_t memory, int32_t highest) {
  // The high nibble wins when both are set: 0x35 slides up by 3 and ignores the 5. A memory of 0
  // leaves the value alone.
  if (memory >> 4)
    value = std::min(value + (memory >> 4), highest);
  else if (memory & 0x0F)
    value = std::max(value - (memory & 0x0F), 0);
}

// One memory for effects 5, 6 and 10.
void volumeSlide(Channel& c) {
  slideByMemory(c.volume, c.volumeSlideMemory, 64);
  c.updateFlags |= kUpdateVolume;
}

// Works in whole numbers and limits the result afterwards: from 50, action 6 gives 33, action 14
// gives 75 and so 64, and from 3, action 5 gives -13 and so 0.
void multiRetriggerVolume(Channel& c) {
  int32_t v = c.volume;
  switch (c.retrigVolumeAction) {
    case 0: return;  // unchanged, and no volume update
    case 1: v -= 1; break;
    case 2: v -= 2; break;
    case 3: v -= 4; break;
    case 4: v -= 8; break;
    case 5: v -= 16; break;
    case 6: v = v * 2 / 3; break;
    case 7: v /= 2; break;
    case 9: v += 1; break;
    case 10: v += 2; break;
    case 11: v += 4; break;
    case 12: v += 8; break;
    case 13: v += 16; break;
    case 14: v = v * 3 / 2; break;
    case 15: v *= 2; break;
    default: break;  // 8: unchanged
  }
  c.volume = std::clamp(v, 0, 64);
  c.updateFlags |= kUpdateVolume;
}

void extendedCommand(Sequencer& sequencer, Channel& c, const PatternCell& cell,
                     const Sample& sample) {
  const int32_t tick = sequencer.tick;
  const uint8_t lo = cell.effectParam & 0x0F;
  switch (cell.effectParam >> 4) {
    case kRetrigger:
      // The test for 0 also guards the remainder. With a parameter of 3 and six ticks to the row,
      // the note starts again on tick 3 only.
      if (lo != 0 && tick % lo == 0) c.updateFlags |= kUpdatePitch | kUpdateVolume | kTriggerNote;
      break;
    case kNoteCut:
      // Only the volume goes to 0; the voice plays on in silence, so a later volume change can
      // bring it back. A tick number the row never reaches cuts nothing.
      if (tick == lo) {
        c.volume = 0;
        c.updateFlags |= kUpdateVolume;
        channelEvent(sequencer, SongEventKind::noteCut, c);
      }
      break;
    case kNoteDelay:
      if (tick == lo) {  // the delayed note starts now
        resetChannel(c, sample, sequencer.behaviours->samplePanning);
        c.period = c.notePeriod;
        c.updateFlags |= kUpdatePitch;
        // Comes after resetChannel, so that the row's volume column has the last word over what
        // the reset set.
        if (cell.volumeCommand != 0) rowVolumeCommand(c, cell.volumeCommand);
        c.updateFlags |= kTriggerNote;
      } else {
        // The envelopes and the volume column have already run, so their updates are withdrawn
        // here, on the ticks after the delayed start as well as before it.
        removeFlags(c, kUpdatePitch | kUpdateVolume | kUpdatePanning | kTriggerNote);
      }
      break;
    default: break;
  }
}

void laterTickEffect(Sequencer& sequencer, Channel& c, const PatternCell& cell,
                     const Sample& sample) {
  const uint8_t param = cell.effectParam;
  const int32_t tick = sequencer.tick;
  switch (cell.effect) {
    case kArpeggio:
    case kArpeggioWithMemory:
      if (param != 0) {
        // On ticks where tick mod 3 is 0 the offset is left as it is.
        const int32_t semitones = tick % 3 == 1 ? param >> 4 : param & 0x0F;
        // For 0x37 with linear periods, tick 1 gets 3 * 64 = 192 and tick 2 gets 7 * 64 = 448; a
        // positive delta raises the pitch. With Amiga periods a semitone's size depends on the
        // period, so it is worked out from the current one.
        if (tick % 3 != 0)
          c.periodDelta = sequencer.song->amigaFrequencies
                              ? amigaSemitonesDelta(c.period, semitones)
                              : semitones * 64;
        c.updateFlags |= kUpdatePitch;
      }
      break;
    case kPortaUp:
      // A smaller period is a higher pitch, so sliding up subtracts.
      c.period -= periodUnits(*sequencer.behaviours, 4 * c.portaUpMemory);
      c.periodDelta = 0;
      if (c.period < periodUnits(*sequencer.behaviours, kLowestPortaPeriod))
        c.period = periodUnits(*sequencer.behaviours, kLowestPortaPeriod);
      c.period = periodInRange(*sequencer.behaviours, c.period);
      c.updateFlags |= kUpdatePitch;
      break;
    case kPortaDown:
      c.period += periodUnits(*sequencer.behaviours, 4 * c.portaDownMemory);
      c.periodDelta = 0;
      c.period = periodInRange(*sequencer.behaviours, c.period);
      c.updateFlags |= kUpdatePitch;
      break;
    case kTonePorta:
      c.periodDelta = 0;
      stepTonePortamento(c);
      break;
    case kVibrato:
      applyVibrato(c);
      advanceVibrato(c);
      break;
    case kTonePortaVolumeSlide:
      c.periodDelta = 0;
      stepTonePortamento(c);
      volumeSlide(c);
      break;
    case kVibratoVolumeSlide:
      applyVibrato(c);
      advanceVibrato(c);
      volumeSlide(c);
      break;
    case kTremolo: applyTremolo(c); break;
    case kVolumeSlide: volumeSlide(c); break;
    case kExtended: extendedCommand(sequencer, c, cell, sample); break;
    case kGlobalVolumeSlide:
      // One value serves the whole song: channels further on in the loop can use it this tick,
      // earlier ones from the next, and each takes it up when its volume is next updated.
      slideByMemory(sequencer.globalVolume, sequencer.globalVolumeSlideMemory, 64);
      break;
    case kPanningSlide:
      slideByMemory(c.panning, c.panningSlideMemory, 255);
      c.updateFlags |= kUpdatePanning;
      break;
    case kMultiRetrigger:
      if (c.retrigInterval != 0 && tick % c.retrigInterval == 0) {
        multiRetriggerVolume(c);
        // No pitch flag is needed: a voice still sounding is copied whole to its twin, step and
        // target gains included, before the note starts there.
        c.updateFlags |= kTriggerNote;
      }
      break;
    case kTremor: applyTremor(c); break;
    case kVolumeSlideWithFine:
      if (!isFineVolumeSlide(param)) slideVolumeOnce(c, param);
      break;
    case kPortaDownWithFine:
      // Parameters from 0xE0 up do not slide on these ticks; the largest that does, 0xDF, moves 4
      // * 223 = 892 before periodUnits.
      if (param < 0xE0) {
        c.period = periodInRange(*sequencer.behaviours,
                                 c.period + periodUnits(*sequencer.behaviours, 4 * param));
        c.updateFlags |= kUpdatePitch;
      }
      break;
    case kPortaUpWithFine:
      if (param < 0xE0) {
        c.period = periodInRange(
            *sequencer.behaviours,
            std::max(c.period - periodUnits(*sequencer.behaviours, 4 * param),
                     periodUnits(*sequencer.behaviours, kLowestPortaPeriod)));
        c.updateFlags |= kUpdatePitch;
      }
      break;
    case kFineVibrato:
      applyVibrato(c);
      advanceVibrato(c);
      break;
    default: break;
  }
}

}  // namespace

void processTick(Sequencer& sequencer) {
  if (sequencer.behaviours->replay == Replay::impulse) return processImpulseTick(sequencer);
  const PatternCell* cells = currentRowCells(sequencer);
  // Without cells nothing runs, not even the envelopes.
  if (sequencer.song->channelCount == 0 || cells == nullptr) return;
  const int count = std::min<int>(sequencer.song->channelCount, kMaxChannels);
  for (int i = 0; i < count; ++i) {
    Channel& c = sequencer.channels[i];
    const PatternCell cell = cellAsPlayed(*sequencer.behaviours, c, playableCell(cells[i]), false);
    // Taken from the indices the channel holds, not from the cell, so a row without a note goes on
    // working on the current instrument.
    const ResolvedSample current = resolveSample(*sequencer.song, c);
    // Offsets and flags last one tick: they must be cleared before the steps below, which set them
    // anew.
    c.volumeDelta = 0;
    c.periodDelta = 0;
    c.updateFlags = 0;
    advanceEnvelopes(c, *current.instrument, false);
    tickVolumeCommand(c, cell.volumeCommand);
    laterTickEffect(sequencer, c, cell, *current.sample);
    applyAutoVibrato(c, *current.instrument);
    updateVoice(c, *current.sample, sequencer);
  }
}

}  // namespace capsule

/*
 * Runs the first tick of a row. processRow finds the row's cells and takes one of two paths: for a
 * timing pass or an Impulse Tracker song it runs the flow effects alone, otherwise each cell goes
 * whole through processChannel, which gathers values and update flags in the Channel and ends by
 * updating its voice. Flow effects answer through sequencer.nextRow and nextOrder, which
 * sequencerTick takes up at the next row start, while a pattern loop answers through the returned
 * advance base. A flow map, built beforehand, spares the timing path a look at the cells.
 */
#include "replayer/row_processing.h"

#include <algorithm>
#include <bit>

#include "replayer/channel.h"
#include "song/effects.h"
#include "replayer/envelopes.h"
#include "replayer/impulse.h"
#include "replayer/modulators.h"
#include "replayer/pattern_rows.h"
#include "replayer/periods.h"
#include "replayer/sequencer_clock.h"
#include "replayer/voice_update.h"
#include "replayer/volume_column.h"

namespace capsule {

namespace {

// Shared by the channels of one row, which run from the lowest index up, so a jump or loop in one
// channel is seen by those after it.
struct RowState {
  bool jumpSeen = false;
  int32_t advanceBase = 0;
};

// What the channel held before the cell touched it, for the note delay.
struct Remembered {
  int32_t volume, period, panning;
};

// The offset counts in steps of 256: a parameter of 0x10 starts at 4096, and 0 repeats the
// channel's last offset. An offset at or past loopStart + loopLength either falls back to the loop
// start, where the format allows it, or takes back the note's trigger and marks the channel
// kOffsetPastEnd.
void sampleOffset(const Sequencer& sequencer, Channel& c, const Sample& sample, uint8_t param) {
  if (param != 0) c.sampleOffsetMemory = param;
  const uint32_t offset = static_cast<uint32_t>(c.sampleOffsetMemory) * 256;
  const bool looped = (sample.loopMode & (kLoopForward | kLoopPingPong)) != 0;
  if (offset < sample.loopStart + sample.loopLength) {
    c.voice->startOffset = offset;
  } else if (looped && sequencer.behaviours->offsetPastEndLoops) {
    c.voice->startOffset = sample.loopStart;
  } else {
    removeFlags(c, kTriggerNote);
    c.updateFlags |= kOffsetPastEnd;
  }
}

// A parameter of 0 marks the loop's start; any other is the number of repeats. With 2, the count
// goes 0 to 2 (back), 2 to 1 (back), 1 to 0 (on), so the rows play three times. Start and count
// belong to the channel.
void patternLoop(Sequencer& sequencer, Channel& c, uint8_t lo, RowState& row) {
  if (lo == 0) {
    c.patternLoopRow = sequencer.row;
    return;
  }
  c.patternLoopCount = c.patternLoopCount == 0 ? lo : c.patternLoopCount - 1;
  if (c.patternLoopCount != 0) {
    // One less than the start, since sequencerTick adds 1. It does so only while nextRow is still
    // -1, so a jump or break on the same row wins over the loop.
    row.advanceBase = c.patternLoopRow - 1;
    sequencer.loopJumped = true;
    sequencer.loopChannel = static_cast<uint8_t>(&c - sequencer.channels);
  } else if (sequencer.behaviours->loopStartMovesOn) {
    // A later loop command with no start of its own then repeats from the row after this one, not
    // from the old start.
    c.patternLoopRow = sequencer.row + 1;
  }
}

// Whether a cell's effect may be one flowEffect runs (a quick test of the effect alone).
bool mayFlow(const PatternCell& cell) {
  // Must name every effect flowEffect handles: one left out would be skipped by timing passes and
  // Impulse Tracker rows. kExtended passes whatever its sub-command, as flowEffect sorts those out
  // itself.
  constexpr uint64_t kFlowEffects = uint64_t{1} << kPositionJump | uint64_t{1} << kPatternBreak |
                                    uint64_t{1} << kExtended | uint64_t{1} << kSetSpeed |
                                    uint64_t{1} << kTempoSlide | uint64_t{1} << kImpulseExtended |
                                    uint64_t{1} << kSetTicks;
  // The bound comes first because shifting a 64-bit value by 64 or more is undefined.
  return cell.effect < 64 && (kFlowEffects >> cell.effect & 1) != 0;
}

// The channels of the current row whose cells may carry a flow effect.
uint32_t flowChannels(const Sequencer& sequencer, const PatternCell* cells, int count) {
  const Song& song = *sequencer.song;
  const uint8_t pattern = song.orderTable[sequencer.orderPosition & 0xFF];
  // The map is used only for a row it covers; a missing pattern or a row out of range falls back
  // to testing the cells. Bit i stands for channel i either way.
  if (sequencer.flowMasks != nullptr && pattern < song.patternCount && sequencer.row >= 0 &&
      static_cast<uint32_t>(sequencer.row) < song.patterns[pattern].rowCount)
    return sequencer.flowMasks[sequencer.flowRowBase[pattern] + static_cast<uint32_t>(sequencer.row)];
  uint32_t mask = 0;
  for (int i = 0; i < count; ++i) mask |= uint32_t{mayFlow(cells[i])} << i;
  return mask;
}

// The effects that decide which row plays next and when: all that a measure of the song's time
// needs of a row (Sequencer::timingOnly). True when `cell`'s effect is one of them.
bool flowEffect(Sequencer& sequencer, Channel& c, const PatternCell& cell, RowState& row) {
  const uint8_t param = cell.effectParam;
  const uint8_t hi = param >> 4, lo = param & 0x0F;
  switch (cell.effect) {
    case kPositionJump:
      // A jump sets both row and order, so it discards the row of a break in a lower channel.
      sequencer.nextRow = 0;
      sequencer.nextOrder = param < sequencer.song->songLength ? param : 0;
      row.jumpSeen = true;
      return true;
    case kPatternBreak:
      // The parameter's two hex digits are read as decimal: 0x32 is row 32, and 0x64 gives 64,
      // past the limit, so row 0.
      sequencer.nextRow = hi * 10 + lo;
      if (sequencer.nextRow > 63) sequencer.nextRow = 0;
      // After a jump in a lower channel its order stands, and the two combine: the jump picks the
      // order, the break the row.
      if (!row.jumpSeen) sequencer.nextOrder = sequencer.orderPosition + 1;
      if (sequencer.nextOrder >= sequencer.song->songLength) sequencer.nextOrder = 0;
      return true;
    case kSetSpeed:
      // Where a speed of 0 is not ignored it is stored, and sequencerTick then ends the row after
      // a single tick.
      if (param == 0 && sequencer.behaviours->speedZeroIgnored) return true;
      // Below 32 the parameter is ticks per row, from 32 up a tempo: 0x1F is speed 31, 0x20 is 32
      // BPM.
      if (param < 32)
        sequencer.speed = param;
      else
        setTempo(sequencer, param);
      return true;
    case kSetTicks:
      // The whole byte is a speed here, so 32 ticks and more can be reached; 0 changes nothing.
      if (param != 0) sequencer.speed = param;
      return true;
    case kTempoSlide: {  // Impulse Tracker's: on the ticks after the first
      ImpulseChannel& ic = sequencer.impulse.channels[&c - sequencer.channels];
      if (param != 0) ic.tempoSlide = param;
      // sequencerTick clears tempoSlideRow before each row, so the slide lasts for this row, while
      // tempoSlide remembers the value for a later 0.
      ic.tempoSlideRow = ic.tempoSlide;
      return true;
    }
    case kImpulseExtended:  // Impulse Tracker's fine pattern delay: ticks
      if (hi != 0x6) return false;
      // Added, so delays in several channels sum up, whereas kPatternDelay below assigns and the
      // last channel wins.
      sequencer.patternDelayTicks += lo;
      return true;
    case kExtended:
      switch (hi) {
        case kPatternLoop: patternLoop(sequencer, c, lo, row); return true;
        // Extra ticks at the speed in force now: speed 6 with 2 gives 12 more, a row of 18 ticks.
        // A speed change in a later channel does not rescale them.
        case kPatternDelay: sequencer.patternDelayTicks = sequencer.speed * lo; return true;
        case kCue:  // the composer's mark: those who follow the time want it too
          if (SongEvent* e = channelEvent(sequencer, SongEventKind::cue, c)) e->value = lo;
          return true;
        default: return false;
      }
    default: return false;
  }
}

void extendedCommand(Sequencer& sequencer, Channel& c, const Sample& sample, uint8_t param,
                     const Remembered& before) {
  const uint8_t lo = param & 0x0F;
  const bool remember = sequencer.behaviours->slidesRemember;  // else a 0 slides nothing
  switch (param >> 4) {
    case kFinePortaUp:
      // Where slides remember, 0 repeats the last step; elsewhere it overwrites the memory with 0
      // and the period stays put. A step is 4 units, so 5 takes 20 units, times the period scale,
      // off the period, which raises the pitch.
      if (lo != 0 || !remember) c.finePortaUpMemory = lo;
      c.period = periodInRange(*sequencer.behaviours,
                               c.period - periodUnits(*sequencer.behaviours, 4 * c.finePortaUpMemory));
      break;
    case kFinePortaDown:
      if (lo != 0 || !remember) c.finePortaDownMemory = lo;
      c.period = periodInRange(*sequencer.behaviours,
                               c.period + periodUnits(*sequencer.behaviours, 4 * c.finePortaDownMemory));
      break;
    // One byte holds both waveforms, vibrato's in the low four bits and tremolo's in the high
    // four, so each command keeps the other's half.
    case kVibratoWaveform: c.waveControl = static_cast<uint8_t>((c.waveControl & 0xF0) | lo); break;
    case kSetFinetune: sequencer.finetunes[sample.index] = static_cast<int8_t>(lo); break;
    case kTremoloWaveform:
      c.waveControl = static_cast<uint8_t>((c.waveControl & 0x0F) | lo << 4);
      break;
    case kSetPanningCoarse:
      c.panning = lo * 16;
      c.updateFlags |= kUpdatePanning;
      break;
    case kFineVolumeUp:
      if (lo != 0 || !remember) c.fineVolumeSlideMemory = lo;
      c.volume = std::min(c.volume + c.fineVolumeSlideMemory, 64);
      c.updateFlags |= kUpdateVolume;
      break;
    case kFineVolumeDown:
      if (lo != 0 || !remember) c.fineVolumeSlideMemory = lo;
      c.volume = std::max(c.volume - c.fineVolumeSlideMemory, 0);
      c.updateFlags |= kUpdateVolume;
      break;
    case kNoteDelay:  // the note waits for its tick
      // Undoes what the cell did to the sounding values and drops the flags, so the old note goes
      // on. c.notePeriod keeps the new note's period.
      c.volume = before.volume;
      c.period = before.period;
      c.panning = before.panning;
      removeFlags(c, kUpdatePitch | kUpdateVolume | kUpdatePanning | kTriggerNote);
      break;
    default: break;  // the flow's are flowEffect's
  }
}

void firstTickEffect(Sequencer& sequencer, Channel& c, const PatternCell& cell,
                     const ResolvedSample& current, const Remembered& before, RowState& row) {
  // Flow effects are tried first and end the matter; a kExtended sub-command that is not one of
  // them comes back false and reaches extendedCommand below.
  if (flowEffect(sequencer, c, cell, row)) return;
  const uint8_t param = cell.effectParam;
  const uint8_t hi = param >> 4, lo = param & 0x0F;
  const bool remember = sequencer.behaviours->slidesRemember;  // else a 0 slides nothing
  switch (cell.effect) {
    case kPortaUp:
      if (param != 0 || !remember) c.portaUpMemory = param;
      break;
    case kPortaDown:
      if (param != 0 || !remember) c.portaDownMemory = param;
      break;
    case kTonePorta:
      if (param != 0) c.portaSpeed = param;
      // processChannel left c.period alone on this row, so it still holds the sounding pitch and
      // the new note is merely the target. Without the trigger removed, the note would start
      // afresh instead of gliding.
      c.portaTargetPeriod = c.notePeriod;
      removeFlags(c, kUpdatePitch | kTriggerNote);
      break;
    case kVibrato:
    case kFineVibrato:
      // Each half keeps its own memory: 0x05 changes the depth and leaves the speed.
      if (hi != 0) c.vibratoSpeed = hi;
      if (lo != 0) c.vibratoDepth = lo;
      c.fineVibrato = cell.effect == kFineVibrato;
      applyVibrato(c);
      break;
    case kVolumeSlideWithFine:
      if (isFineVolumeSlide(param)) {
        slideVolumeOnce(c, param);
      } else {
        c.volumeSlideMemory = param;
        if (sequencer.behaviours->fastVolumeSlides) slideVolumeOnce(c, param);
      }
      break;
    case kPortaDownWithFine:
    case kPortaUpWithFine: {
      const int32_t step =
          periodUnits(*sequencer.behaviours, hi == 0xF ? 4 * lo : hi == 0xE ? lo : 0);  // fine, extra fine
      c.period = periodInRange(*sequencer.behaviours,
                               c.period + (cell.effect == kPortaUpWithFine ? -step : step));
      break;
    }
    case kTonePortaVolumeSlide:
      c.portaTargetPeriod = c.notePeriod;
      if (param != 0 || !remember) c.volumeSlideMemory = param;
      removeFlags(c, kUpdatePitch | kTriggerNote);
      break;
    case kVibratoVolumeSlide:
      if (param != 0 || !remember) c.volumeSlideMemory = param;
      applyVibrato(c);
      break;
    case kTremolo:
      if (hi != 0) c.tremoloSpeed = hi;
      if (lo != 0) c.tremoloDepth = lo;
      break;
    case kSetPanning:
      c.panning = param;
      c.updateFlags |= kUpdatePanning;
      break;
    case kSampleOffset: sampleOffset(sequencer, c, *current.sample, param); break;
    case kVolumeSlide:
      if (param != 0 || !remember) c.volumeSlideMemory = param;
      break;
    case kSetVolume:
      c.volume = param;
      c.updateFlags |= kUpdateVolume;
      break;
    case kExtended: extendedCommand(sequencer, c, *current.sample, param, before); break;
    case kSetGlobalVolume:
      sequencer.globalVolume = std::min<int32_t>(param, 64);
      c.updateFlags |= kUpdateVolume;
      break;
    case kGlobalVolumeSlide:
      if (param != 0) sequencer.globalVolumeSlideMemory = param;
      break;
    case kSetEnvelopePosition: setEnvelopePosition(c, *current.instrument, param); break;
    case kPanningSlide:
      if (param != 0) {
        c.panningSlideMemory = param;
        c.updateFlags |= kUpdatePanning;
      }
      break;
    case kMultiRetrigger:
      if (param != 0) {
        c.retrigInterval = lo;
        c.retrigVolumeAction = hi;
      }
      break;
    case kTremor:
      if (param != 0) {
        // Stored one higher than written, so neither count is 0: 0x31 gives 4 ticks on and 2 off.
        c.tremorOnTicks = static_cast<uint8_t>(hi + 1);
        c.tremorOffTicks = static_cast<uint8_t>(lo + 1);
      }
      applyTremor(c);
      break;
    case kExtraFinePorta:
      if (hi == 1) {
        if (lo != 0) c.extraFinePortaUpMemory = lo;
        c.period -= periodUnits(*sequencer.behaviours, c.extraFinePortaUpMemory);
      } else if (hi == 2) {
        if (lo != 0) c.extraFinePortaDownMemory = lo;
        c.period += periodUnits(*sequencer.behaviours, c.extraFinePortaDownMemory);
      }
      break;
    default: break;  // arpeggio and key-off act elsewhere; the rest do nothing
  }
}

void processChannel(Sequencer& sequencer, Channel& c, const PatternCell& cell, RowState& row) {
  // On these rows the channel keeps its instrument and key, so the sample resolved below is still
  // the sounding one.
  const bool tonePortaRow = cell.effect == kTonePorta || cell.effect == kTonePortaVolumeSlide;
  const bool hasNote = cell.note >= 1 && cell.note <= 96;
  if (cell.instrument != 0 && !tonePortaRow)
    c.instrumentIndex = static_cast<uint8_t>(cell.instrument - 1);
  if (hasNote && !tonePortaRow) c.keyIndex = static_cast<uint8_t>(cell.note - 1);
  const ResolvedSample current = resolveSample(*sequencer.song, c);
  const Remembered before{c.volume, c.period, c.panning};
  // When a tremolo ends, its last offset is folded into the volume; this has to come before
  // volumeDelta is cleared.
  if (c.lastEffect == kTremolo && cell.effect != kTremolo) c.volume += c.volumeDelta;
  c.lastEffect = cell.effect;
  c.volumeDelta = 0;
  c.updateFlags = 0;
  if (hasNote) {
    // Cell notes count from 1: note 49 with a relative note of 0 is 48, C-4. The finetune is read
    // before this row's effects run, so a set-finetune here acts from a later note.
    const uint8_t realNote = static_cast<uint8_t>(cell.note - 1 + current.sample->relativeNote);
    const int32_t finetune = sequencer.finetunes[current.sample->index];
    // The exact speed holds while the finetune is the sample's own (S2x changes it).
    const uint32_t exact = finetune == current.sample->finetune ? current.sample->c4Speed : 0;
    c.notePeriod = notePeriod(*sequencer.behaviours, sequencer.song->amigaFrequencies, realNote,
                              current.sample->relativeNote, finetune, exact);
    if (!tonePortaRow) c.period = c.notePeriod;
    c.updateFlags = kTriggerNote;
  }
  c.periodDelta = 0;
  // Set for an empty cell too; a tone portamento or note delay takes flags back further down.
  c.updateFlags |= kUpdatePitch | kUpdateVolume;
  if (cell.instrument != 0)
    resetChannel(c, *current.sample, sequencer.behaviours->samplePanning);
  // Follows resetChannel so that the volume column acts on the reset values and is not overwritten
  // by them.
  if (cell.volumeCommand != 0) rowVolumeCommand(c, cell.volumeCommand);
  if (cell.note == kKeyOff || cell.effect == kKeyOffEffect) {
    c.keyReleased = 1;
    channelEvent(sequencer, SongEventKind::keyOff, c);
  }
  // The order matters from here: a key-off above already counts for this envelope step, a
  // set-envelope-position effect comes after the step, and updateVoice is last because it works
  // from the flags and values the others leave.
  advanceEnvelopes(c, *current.instrument, true);
  firstTickEffect(sequencer, c, cell, current, before, row);
  applyAutoVibrato(c, *current.instrument);
  updateVoice(c, *current.sample, sequencer);
}

}  // namespace

int32_t processRow(Sequencer& sequencer) {
  // sequencerTick has already used the old values; -1 lets it tell afterwards whether this row
  // asked for a jump.
  sequencer.nextOrder = -1;
  sequencer.nextRow = -1;
  RowState row{false, sequencer.row};
  const PatternCell* cells = currentRowCells(sequencer);
  if (sequencer.song->channelCount == 0 || cells == nullptr) return row.advanceBase;
  const int count = std::min<int>(sequencer.song->channelCount, kMaxChannels);
  const bool impulse = sequencer.behaviours->replay == Replay::impulse;
  if (sequencer.timingOnly || impulse) {
    // Visits the set bits from the lowest, clearing one each time: 0b10100 gives channel 2, then
    // 4. That is the order the full path uses, so jumps and breaks combine alike.
    for (uint32_t mask = flowChannels(sequencer, cells, count); mask != 0; mask &= mask - 1) {
      const int i = std::countr_zero(mask);
      flowEffect(sequencer, sequencer.channels[i], cells[i], row);
    }
    // Impulse Tracker's cells play by its own processing, after the flow.
    if (impulse && !sequencer.timingOnly) processImpulseRow(sequencer, cells, count);
    return row.advanceBase;
  }
  for (int i = 0; i < count; ++i) {
    Channel& c = sequencer.channels[i];
    processChannel(sequencer, c, cellAsPlayed(*sequencer.behaviours, c, playableCell(cells[i]), true), row);
  }
  return row.advanceBase;
}

uint32_t flowMapWords(const Song& song) {
  // Two patterns of 64 rows take 2 + 128 = 130 words.
  uint32_t words = song.patternCount;
  for (uint32_t p = 0; p < song.patternCount; ++p) words += song.patterns[p].rowCount;
  return words;
}

void buildFlowMap(Sequencer& sequencer, uint32_t* words) {
  // Row bases come first, then the masks. The sequencer keeps pointers into `words`, so the
  // caller's buffer must outlive their use, and the map must be built again if the song's cells
  // change.
  const Song& song = *sequencer.song;
  uint32_t* masks = words + song.patternCount;
  uint32_t next = 0;
  const int count = std::min<int>(song.channelCount, kMaxChannels);
  for (uint32_t p = 0; p < song.patternCount; ++p) {
    const PatternSlot& slot = song.patterns[p];
    // Bases count from the start of the masks, not of `words`: after a first pattern of 64 rows,
    // the second's base is 64.
    words[p] = next;
    for (uint32_t r = 0; r < slot.rowCount; ++r, ++next) {
      uint32_t mask = 0;
      // A pattern without cells gets empty masks but still takes its rows, which keeps later bases
      // right. The cell index steps by the song's full channel count even where `count` is capped.
      for (int i = 0; slot.cells != nullptr && i < count; ++i)
        mask |= uint32_t{mayFlow(slot.cells[r * song.channelCount + i])} << i;
      masks[next] = mask;
    }
  }
  sequencer.flowRowBase = words;
  sequencer.flowMasks = masks;
}

}  // namespace capsule

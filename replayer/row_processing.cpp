#include "replayer/row_processing.h"

#include <algorithm>

#include "replayer/channel.h"
#include "replayer/envelopes.h"
#include "replayer/modulators.h"
#include "replayer/pattern_rows.h"
#include "replayer/sequencer_clock.h"
#include "replayer/voice_update.h"
#include "replayer/volume_column.h"

namespace capsule {

namespace {

constexpr uint8_t kKeyOff = 97;

enum Effect : uint8_t {
  kArpeggio = 0, kPortaUp = 1, kPortaDown = 2, kTonePorta = 3, kVibrato = 4,
  kTonePortaVolumeSlide = 5, kVibratoVolumeSlide = 6, kTremolo = 7, kSetPanning = 8,
  kSampleOffset = 9, kVolumeSlide = 10, kPositionJump = 11, kSetVolume = 12, kPatternBreak = 13,
  kExtended = 14, kSetSpeed = 15, kSetGlobalVolume = 16, kGlobalVolumeSlide = 17, kKeyOffEffect = 20,
  kSetEnvelopePosition = 21, kPanningSlide = 25, kMultiRetrigger = 27, kTremor = 29,
  kExtraFinePorta = 33,
};

struct RowState {
  bool jumpSeen = false;
  int32_t advanceBase = 0;
};

// What the channel held before the cell touched it, for the note delay.
struct Remembered {
  int32_t volume, period, panning;
};

void removeFlags(Channel& c, uint8_t flags) { c.updateFlags &= static_cast<uint8_t>(~flags); }

void sampleOffset(Channel& c, const Sample& sample, uint8_t param) {
  if (param != 0) c.sampleOffsetMemory = param;
  const uint32_t offset = static_cast<uint32_t>(c.sampleOffsetMemory) * 256;
  if (offset < sample.loopStart + sample.loopLength) {
    c.voice->startOffset = offset;
  } else {
    removeFlags(c, kTriggerNote);
    c.updateFlags |= kOffsetPastEnd;
  }
}

void patternLoop(PlayerState& player, Channel& c, uint8_t lo, RowState& row) {
  if (lo == 0) {
    c.patternLoopRow = player.row;
    return;
  }
  c.patternLoopCount = c.patternLoopCount == 0 ? lo : c.patternLoopCount - 1;
  if (c.patternLoopCount != 0) row.advanceBase = c.patternLoopRow - 1;
}

void extendedCommand(PlayerState& player, Channel& c, const Sample& sample, uint8_t param, const Remembered& before,
                     RowState& row) {
  const uint8_t lo = param & 0x0F;
  switch (param >> 4) {
    case 0x1:
      if (lo != 0) c.finePortaUpMemory = lo;
      c.period -= 4 * c.finePortaUpMemory;
      break;
    case 0x2:
      if (lo != 0) c.finePortaDownMemory = lo;
      c.period += 4 * c.finePortaDownMemory;
      break;
    case 0x4: c.waveControl = static_cast<uint8_t>((c.waveControl & 0xF0) | lo); break;
    case 0x5: player.finetunes[sample.index] = static_cast<int8_t>(lo); break;
    case 0x6: patternLoop(player, c, lo, row); break;
    case 0x7: c.waveControl = static_cast<uint8_t>((c.waveControl & 0x0F) | lo << 4); break;
    case 0x8:
      c.panning = lo * 16;
      c.updateFlags |= kUpdatePanning;
      break;
    case 0xA:
      if (lo != 0) c.fineVolumeSlideMemory = lo;
      c.volume = std::min(c.volume + c.fineVolumeSlideMemory, 64);
      c.updateFlags |= kUpdateVolume;
      break;
    case 0xB:
      if (lo != 0) c.fineVolumeSlideMemory = lo;
      c.volume = std::max(c.volume - c.fineVolumeSlideMemory, 0);
      c.updateFlags |= kUpdateVolume;
      break;
    case 0xD:  // note delay: the note waits for its tick
      c.volume = before.volume;
      c.period = before.period;
      c.panning = before.panning;
      removeFlags(c, kUpdatePitch | kUpdateVolume | kUpdatePanning | kTriggerNote);
      break;
    case 0xE: player.patternDelayTicks = player.speed * lo; break;
    default: break;
  }
}

void firstTickEffect(PlayerState& player, Channel& c, const PatternCell& cell, const ResolvedSample& current,
                     const Remembered& before, RowState& row) {
  const uint8_t param = cell.effectParam;
  const uint8_t hi = param >> 4, lo = param & 0x0F;
  switch (cell.effect) {
    case kPortaUp:
      if (param != 0) c.portaUpMemory = param;
      break;
    case kPortaDown:
      if (param != 0) c.portaDownMemory = param;
      break;
    case kTonePorta:
      if (param != 0) c.portaSpeed = param;
      c.portaTargetPeriod = c.notePeriod;
      removeFlags(c, kUpdatePitch | kTriggerNote);
      break;
    case kVibrato:
      if (hi != 0) c.vibratoSpeed = hi;
      if (lo != 0) c.vibratoDepth = lo;
      applyVibrato(c);
      break;
    case kTonePortaVolumeSlide:
      c.portaTargetPeriod = c.notePeriod;
      if (param != 0) c.volumeSlideMemory = param;
      removeFlags(c, kUpdatePitch | kTriggerNote);
      break;
    case kVibratoVolumeSlide:
      if (param != 0) c.volumeSlideMemory = param;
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
    case kSampleOffset: sampleOffset(c, *current.sample, param); break;
    case kVolumeSlide:
      if (param != 0) c.volumeSlideMemory = param;
      break;
    case kPositionJump:
      player.nextRow = 0;
      player.nextOrder = param < player.song->songLength ? param : 0;
      row.jumpSeen = true;
      break;
    case kSetVolume:
      c.volume = param;
      c.updateFlags |= kUpdateVolume;
      break;
    case kPatternBreak:
      player.nextRow = hi * 10 + lo;
      if (player.nextRow > 63) player.nextRow = 0;
      if (!row.jumpSeen) player.nextOrder = player.orderPosition + 1;
      if (player.nextOrder >= player.song->songLength) player.nextOrder = 0;
      break;
    case kExtended: extendedCommand(player, c, *current.sample, param, before, row); break;
    case kSetSpeed:
      if (param < 32)
        player.speed = param;
      else
        setTempo(&player, param);
      break;
    case kSetGlobalVolume:
      player.globalVolume = std::min<int32_t>(param, 64);
      c.updateFlags |= kUpdateVolume;
      break;
    case kGlobalVolumeSlide:
      if (param != 0) player.globalVolumeSlideMemory = param;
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
        c.tremorOnTicks = static_cast<uint8_t>(hi + 1);
        c.tremorOffTicks = static_cast<uint8_t>(lo + 1);
      }
      applyTremor(c);
      break;
    case kExtraFinePorta:
      if (hi == 1) {
        if (lo != 0) c.extraFinePortaUpMemory = lo;
        c.period -= c.extraFinePortaUpMemory;
      } else if (hi == 2) {
        if (lo != 0) c.extraFinePortaDownMemory = lo;
        c.period += c.extraFinePortaDownMemory;
      }
      break;
    default: break;  // arpeggio and key-off act elsewhere; the rest do nothing
  }
}

void processChannel(PlayerState& player, Channel& c, const PatternCell& cell, RowState& row) {
  const bool tonePortaRow = cell.effect == kTonePorta || cell.effect == kTonePortaVolumeSlide;
  const bool hasNote = cell.note >= 1 && cell.note <= 96;
  if (cell.instrument != 0 && !tonePortaRow) c.instrumentIndex = static_cast<uint8_t>(cell.instrument - 1);
  if (hasNote && !tonePortaRow) c.keyIndex = static_cast<uint8_t>(cell.note - 1);
  const ResolvedSample current = resolveSample(*player.song, c);
  const Remembered before{c.volume, c.period, c.panning};
  if (c.lastEffect == kTremolo && cell.effect != kTremolo) c.volume += c.volumeDelta;
  c.lastEffect = cell.effect;
  c.volumeDelta = 0;
  c.updateFlags = 0;
  if (hasNote) {
    const uint8_t realNote = static_cast<uint8_t>(cell.note - 1 + current.sample->relativeNote);
    c.notePeriod = 7680 - 64 * realNote - player.finetunes[current.sample->index] / 2;
    if (!tonePortaRow) c.period = c.notePeriod;
    c.updateFlags = kTriggerNote;
  }
  c.periodDelta = 0;
  c.updateFlags |= kUpdatePitch | kUpdateVolume;
  if (cell.instrument != 0) resetChannel(c, *current.sample);
  if (cell.volumeCommand != 0) rowVolumeCommand(c, cell.volumeCommand);
  if (cell.note == kKeyOff || cell.effect == kKeyOffEffect) c.keyReleased = 1;
  advanceEnvelopes(c, *current.instrument, true);
  firstTickEffect(player, c, cell, current, before, row);
  applyAutoVibrato(c, *current.instrument);
  updateVoice(c, *current.sample, player);
}

}  // namespace

int32_t processRow(PlayerState* player) {
  player->nextOrder = -1;
  player->nextRow = -1;
  RowState row{false, player->row};
  const PatternCell* cells = currentRowCells(*player);
  if (player->song->channelCount == 0 || cells == nullptr) return row.advanceBase;
  const int count = std::min<int>(player->song->channelCount, kMaxChannels);
  for (int i = 0; i < count; ++i) processChannel(*player, player->channels[i], playableCell(cells[i]), row);
  return row.advanceBase;
}

}  // namespace capsule

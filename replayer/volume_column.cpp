/*
 * Decodes the volume column's byte: the high nibble picks the command and the low nibble is its
 * amount. The row function acts once and also stores vibrato and portamento settings; the tick
 * function repeats the slides and drives the modulators from those settings. Both only change the
 * channel and its update flags.
 */
#include "replayer/volume_column.h"

#include <algorithm>

#include "replayer/modulators.h"

namespace capsule {

namespace {

void slideDown(Channel& c, int32_t amount) {
  c.volume = std::max(c.volume - amount, 0);
  c.updateFlags |= kUpdateVolume;
}

void slideUp(Channel& c, int32_t amount) {
  c.volume = std::min(c.volume + amount, 64);
  c.updateFlags |= kUpdateVolume;
}

// Panning slides here are not clamped; the voice update clamps what the voice hears.
void slidePanning(Channel& c, int32_t amount) {
  c.panning += amount;
  c.updateFlags |= kUpdatePanning;
}

}  // namespace

void rowVolumeCommand(Channel& c, uint8_t command) {
  const int32_t x = command & 0x0F;
  // 0x10 to 0x50 give volumes 0 to 64, so 0x30 sets 32; 0x51 to 0x5F do nothing.
  if (command >= 0x10 && command <= 0x50) {
    c.volume = command - 0x10;
    c.updateFlags |= kUpdateVolume;
    return;
  }
  switch (command >> 4) {
    case 0x6: slideDown(c, x); break;
    case 0x7: slideUp(c, x); break;
    // 0x8 and 0x9 are missing from tickVolumeCommand, so they move the volume once a row.
    case 0x8: slideDown(c, x); break;
    case 0x9: slideUp(c, x); break;
    case 0xA: c.vibratoSpeed = static_cast<uint8_t>(x); break;
    case 0xB: c.vibratoDepth = static_cast<uint8_t>(x); break;
    case 0xC:
      c.panning = x * 16;
      c.updateFlags |= kUpdatePanning;
      break;
    case 0xD: slidePanning(c, -x); break;
    case 0xE: slidePanning(c, x); break;
    case 0xF:
      // 0xF2 sets a speed of 32; 0xF0 keeps the last speed.
      if (x != 0) c.portaSpeed = static_cast<uint8_t>(x * 16);
      c.portaTargetPeriod = c.notePeriod;
      // The new note is only the slide's target: without its trigger the sounding sample plays on.
      c.updateFlags &= static_cast<uint8_t>(~kTriggerNote);
      break;
    default: break;
  }
}

void tickVolumeCommand(Channel& c, uint8_t command) {
  const int32_t x = command & 0x0F;
  switch (command >> 4) {
    case 0x6: slideDown(c, x); break;
    case 0x7: slideUp(c, x); break;
    case 0xB:
      // A depth of 0 is stored too, unlike a portamento speed of 0.
      c.vibratoDepth = static_cast<uint8_t>(x);
      applyVibrato(c);
      advanceVibrato(c);
      break;
    case 0xD: slidePanning(c, -x); break;
    case 0xE: slidePanning(c, x); break;
    case 0xF: stepTonePortamento(c); break;
    default: break;
  }
}

}  // namespace capsule

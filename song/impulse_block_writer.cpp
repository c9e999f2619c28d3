/*
 * Writes an ImpulseSong as the byte block that checkImpulseBlock checks and readImpulseBlock
 * reads. Everything is appended in stored order, so the order of the calls is the layout: adding,
 * dropping or moving one means changing the size constants and the offsets in both of those
 * functions too. Numbers wider than a byte go low byte first.
 */
#include "song/impulse_block.h"

#include <algorithm>
#include <cstring>

namespace capsule {

namespace {

void putEnvelope(std::vector<uint8_t>& out, const ImpulseEnvelope& e) {
  out.insert(out.end(), {e.flags, e.count, e.loopStart, e.loopEnd, e.sustainStart, e.sustainEnd});
  // Unused points are written too, because the reader steps from envelope to envelope by a fixed
  // size.
  for (int i = 0; i < kImpulseEnvelopePoints; ++i)
    out.insert(out.end(), {static_cast<uint8_t>(e.values[i]), static_cast<uint8_t>(e.ticks[i]),
                           static_cast<uint8_t>(e.ticks[i] >> 8)});
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
}
// The low half goes first: 0x00012345 becomes 45 23 01 00.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

std::vector<uint8_t> writeImpulseBlock(const ImpulseSong& it) {
  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>((it.linearSlides ? kImpulseLinear : 0) | (it.oldEffects ? kImpulseOldEffects : 0) |
                                     (it.compatibleGxx ? kImpulseCompatibleGxx : 0) | (it.stereo ? kImpulseStereo : 0) |
                                     (it.modPlugLevels ? kImpulseModPlug : 0)));
  out.insert(out.end(), {it.globalVolume, it.mixVolume, it.panSpread, it.patternChannels});
  out.insert(out.end(), it.channelVolume, it.channelVolume + kMaxImpulseSongChannels);
  out.insert(out.end(), it.channelPanning, it.channelPanning + kMaxImpulseSongChannels);
  put16(out, it.sampleCount);
  for (uint32_t i = 0; i < it.sampleCount; ++i) {
    const ImpulseSample& s = it.samples[i];
    out.insert(out.end(), {s.globalVolume, s.volume, s.panning});
    put32(out, s.c5Speed);
    put32(out, s.sustainStart);
    put32(out, s.sustainEnd);
    // A loop whose end is not past its start is stored as type 0, none; otherwise 2 is ping-pong
    // and 1 forward.
    out.push_back(s.sustainEnd <= s.sustainStart ? 0 : s.sustainPingPong ? 2 : 1);
    out.insert(out.end(), {s.vibratoSpeed, s.vibratoDepth, s.vibratoRate, s.vibratoType});
  }
  put16(out, it.instrumentCount);
  for (uint32_t i = 0; i < it.instrumentCount; ++i) {
    const ImpulseInstrument& in = it.instruments[i];
    out.insert(out.end(), {static_cast<uint8_t>(in.newNoteAction), static_cast<uint8_t>(in.duplicateCheck),
                           static_cast<uint8_t>(in.duplicateAction)});
    put16(out, in.fadeout);
    out.insert(out.end(), {static_cast<uint8_t>(in.pitchPanSpread), in.pitchPanCentre,
                           in.globalVolume, in.defaultPanning, in.randomVolume, in.randomPanning,
                           in.filterCutoff, in.filterResonance});
    out.push_back(0);  // room for flags to come
    out.insert(out.end(), in.keyNote, in.keyNote + kImpulseNotes);
    // Each key has one byte for its sample, so a larger number is held at 255; a plain cast would
    // turn 300 into 44.
    for (const uint16_t sample : in.keySample) out.push_back(static_cast<uint8_t>(std::min<uint16_t>(sample, 255)));
    putEnvelope(out, in.volume);
    putEnvelope(out, in.panning);
    putEnvelope(out, in.pitch);
  }
  // The length field has 16 bits, so a longer message is cut to 65535 bytes. The message must not
  // be null, even when there is none to store.
  const size_t length = std::min<size_t>(std::strlen(it.message), 0xFFFF);
  put16(out, static_cast<uint32_t>(length));
  out.insert(out.end(), it.message, it.message + length);
  return out;
}

}  // namespace capsule

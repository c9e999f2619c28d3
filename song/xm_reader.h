// Reads an XM module into plain records: header, order table, unpacked pattern cells,
// instruments with their 208-byte envelope block, and samples decoded to 16-bit PCM.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "song/failure.h"
#include "song/song.h"

namespace capsule {

// The Amiga's channel layout, a quarter and three quarters of the way from the left, as the
// peers place MOD's channels by default.
inline constexpr uint8_t kAmigaLeft = 64;
inline constexpr uint8_t kAmigaRight = 192;

}  // namespace capsule

namespace capsule {

struct XmSample {
  uint32_t loopStart = 0;   // frames
  uint32_t loopLength = 0;  // frames
  uint8_t volume = 0;
  int8_t finetune = 0;
  uint8_t type = 0;  // bits 0-1 loop, bit 4 16-bit, bit 5 stereo
  uint8_t panning = 0;
  int8_t relativeNote = 0;
  uint32_t c4Speed = 0;      // Hz at C-4, exactly, where the format keeps it (S3M); 0: none
  std::vector<int16_t> pcm;  // mono; 8-bit data scaled by 256, stereo mixed down
  std::string name;          // as stored: up to 22 bytes, blank-padded, in the DOS code page
};

struct XmInstrument {
  uint8_t block[208] = {};  // keymap .. fadeout as stored (zeros where the header was short)
  std::vector<XmSample> samples;
  std::string name;  // as stored, like a sample's
};

struct XmPattern {
  uint32_t rows = 1;
  std::vector<PatternCell> cells;  // rows x channels, channel 0 first
  bool shortData = false;          // the stored bytes ended before the last cell
};

struct XmModule {
  SongFormat format = SongFormat::xm;  // the format read (MOD's reader fills these records too)
  uint8_t channelPanning[32] = {};     // each channel's starting panning, where the format has it
  uint8_t globalVolume = 64;           // the song's starting global volume, 0..64
  uint8_t mixVolume = 0;               // the format's master volume, where it has one (S3M)
  uint16_t songLength = 0;
  uint16_t restartPosition = 0;
  uint16_t channelCount = 0;
  uint16_t flags = 0;  // bit 0: linear frequency table
  uint16_t speed = 0;  // XM "tempo": ticks per row
  uint16_t bpm = 0;
  uint8_t orders[256] = {};
  std::string title;    // as stored, like a sample's name: up to 20 bytes
  std::string tracker;  // the program that saved it: up to 20 bytes
  std::vector<XmPattern> patterns;
  std::vector<XmInstrument> instruments;
  // What a format keeps beyond these records, as the bytes its image carries after the
  // instruments (an IT song's impulse block); empty for every other format.
  std::vector<uint8_t> trailer;
};

// True when the bytes start like an XM module.
inline bool looksLikeXm(const uint8_t* bytes, uint64_t size) {
  return size >= 17 && std::memcmp(bytes, "Extended Module: ", 17) == 0;
}

// False, with the reason in `error`, for anything truncated, malformed or beyond what a song
// image can hold.
bool readXm(const uint8_t* bytes, uint64_t size, XmModule& module, Failure& error);

}  // namespace capsule

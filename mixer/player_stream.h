// A player made from a song and an output rate, rendering the song into the caller's buffer.
// The stream is cut from whole blocks, so it is the same however the caller cuts it, and the
// same as the device and the offline renderer play.
#pragma once

#include <cstdint>

#include "replayer/player.h"

namespace capsule {

inline constexpr int32_t kMinOutputRate = 8000;
inline constexpr int32_t kMaxOutputRate = 192000;

// Frames in one 20 ms block at `rate`, a multiple of 4.
int32_t blockFramesFor(int32_t rate);

// A player of `song` at `rate` (kMinOutputRate..kMaxOutputRate), at the song's start with
// global volume 100. Null for a rate out of range or when memory runs out. The song must
// outlive the player; it is only read.
Player* createPlayer(const Song* song, int32_t rate);

// Back to the song's start with `globalVolume`: every channel, voice, finetune and request
// as a new player has them.
void restartPlayer(Player& player, int32_t globalVolume);

void freePlayer(Player* player);

// The next `frames` stereo frames, interleaved left first; returns `frames`.
uint32_t renderFrames(Player& player, int16_t* stereo, uint32_t frames);
// The same frames as floats: each 16-bit value / 32768.
uint32_t renderFramesFloat(Player& player, float* stereo, uint32_t frames);

}  // namespace capsule

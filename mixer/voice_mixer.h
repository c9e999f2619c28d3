// Mixes the 64 driven voices into a run of float stereo frames.
#pragma once

#include <cstdint>

#include "replayer/player.h"

namespace capsule {

// Adds every voice with a sample into `frames` stereo frames at `out` (left, right), in
// ascending voice order. Nothing for frames <= 0. Changes only the voices. With `out` null
// nothing is mixed, and every voice ends exactly where mixing would have left it (seeking).
void mixVoices(PlayerState& player, float* out, int32_t frames);

// One voice's share of the same run.
// A gain ramp takes `rampLength` frames; `rampReciprocal` is 1 / rampLength.
void mixVoice(Voice& voice, float* out, int32_t frames, int32_t rampLength, float rampReciprocal);

}  // namespace capsule

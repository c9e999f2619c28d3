// The C interface over the default device output.
#include "app/c_status.h"
#include "capsule/capsule.h"
#include "capsule/capsule_c.h"
#include "output/output.h"

using namespace capsule;

extern "C" {

// Turns plain C calls into calls on one shared output, so no handle is passed: int flags become
// bools, results become status codes, and failure text goes into the caller's buffer. Opening
// refuses a rate outside the limits before the device is touched, and playing refuses a null
// module. The other calls return no code.
int capsule_output_open(int rate, char* error, size_t errorSize) {
  if (rate < kMinOutputRate || rate > kMaxOutputRate) {
    copyReason(capsule_error_message(CAPSULE_ERROR_ARGUMENT), error, errorSize);
    return CAPSULE_ERROR_ARGUMENT;
  }
  // Starts empty so copyReason below has a terminated string even if openOutput writes nothing.
  char reason[256] = "";
  if (openOutput(rate, reason, sizeof reason)) return CAPSULE_OK;
  copyReason(reason, error, errorSize);
  return CAPSULE_ERROR_DEVICE;
}

int capsule_output_play(const capsule_module* module, int global_volume) {
  if (module == nullptr) return CAPSULE_ERROR_ARGUMENT;
  startPlayback(songOf(module), global_volume);
  return CAPSULE_OK;
}

void capsule_output_pause(int paused) { pausePlayback(paused != 0); }
void capsule_output_stop(void) { stopPlayback(); }
void capsule_output_status(capsule_status* status) { toCStatus(currentStatus(), status); }
void capsule_output_jump_to_order(uint32_t order) { jumpToOrder(order); }
void capsule_output_jump_to_row(uint32_t order, uint32_t row) { jumpToRow(order, row); }
void capsule_output_change_global_volume(int32_t delta) { changeGlobalVolume(delta); }
void capsule_output_jump(uint32_t order, uint32_t row, int at, uint32_t rows_per_beat) {
  // Must precede the cast below, which would otherwise turn any int into a JumpAt.
  if (at < CAPSULE_JUMP_NEXT_ROW || at > CAPSULE_JUMP_PATTERN_END) return;
  // Zero rows per beat means 4.
  jumpToRow(order, row, static_cast<JumpAt>(at), rows_per_beat == 0 ? 4 : rows_per_beat);
}
void capsule_output_fade(float gain, uint32_t ms) { fadePlayback(gain, ms); }
void capsule_output_set_passes(uint32_t passes) { setPlaybackPasses(passes); }
void capsule_output_seek_ms(uint64_t ms) { seekPlayback(ms); }
void capsule_output_mute_channel(uint32_t channel, int muted) { muteOutputChannel(channel, muted != 0); }
void capsule_output_close(void) { closeOutput(); }

}  // extern "C"

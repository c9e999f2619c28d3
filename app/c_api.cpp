// The C interface over modules and players: opaque handles are the C++ records themselves.
#include <algorithm>
#include <climits>
#include <iterator>
#include <cstdio>
#include <string>

#include "app/c_status.h"
#include "app/module_loading.h"
#include "capsule/capsule.h"
#include "capsule/capsule_c.h"

namespace capsule {

namespace {

// Turns C calls on module and player handles into calls on the C++ Song and Player records,
// reached by casting the handle. Loading, creating and measuring return an error code, while the
// calls that steer a player return nothing and ignore a null one. The render calls return the
// number of frames made, working through large requests in pieces. Status queries without a player
// report default values, and modules and players are given back through their own free calls.
Player* playerOf(capsule_player* player) { return reinterpret_cast<Player*>(player); }
const Player* playerOf(const capsule_player* player) { return reinterpret_cast<const Player*>(player); }

// The render calls take size_t; a player renders at most this many frames a call, so that the
// count fits its own 32-bit interface.
constexpr size_t kMostFramesPerCall = UINT32_MAX / 2;

// Returns the frames written, which is less than `frames` when the song ends on the way. A null
// player or buffer gives 0.
template <typename Sample, typename Render>
size_t renderInPieces(capsule_player* player, Sample* stereo, size_t frames, Render render) {
  if (player == nullptr || stereo == nullptr) return 0;
  size_t done = 0;
  while (done < frames) {
    // Compared as size_t and cast afterwards, so a large request is split, not truncated. With a
    // 64-bit size_t, 3,000,000,000 frames become 2,147,483,647 and then 852,516,353.
    const auto piece = static_cast<uint32_t>(std::min(frames - done, kMostFramesPerCall));
    // The buffer holds two samples a frame, so 64 finished frames put the next piece at element
    // 128.
    const uint32_t rendered = render(*playerOf(player), stereo + 2 * done, piece);
    done += rendered;
    if (rendered < piece) break;  // the song has ended
  }
  return done;
}

}  // namespace

// A null buffer or a size of 0 means that the caller wants no reason. Using "%s" keeps percent
// signs in the text from being read as a format.
void copyReason(const char* text, char* error, size_t errorSize) {
  if (error != nullptr && errorSize > 0) std::snprintf(error, errorSize, "%s", text);
}

}  // namespace capsule

using namespace capsule;

extern "C" {

const char* capsule_error_message(int error) {
  switch (error) {
    case CAPSULE_OK: return "no error";
    case CAPSULE_ERROR_ARGUMENT: return "invalid argument";
    case CAPSULE_ERROR_DATA: return "not a valid XM module or song image";
    case CAPSULE_ERROR_MEMORY: return "out of memory";
    case CAPSULE_ERROR_DEVICE: return "the audio device cannot be opened";
    default: return "unknown error";
  }
}

const char* capsule_version(void) { return "1.0.0"; }

int capsule_module_load(const void* data, size_t size, capsule_module** module, char* error, size_t errorSize) {
  // Cleared before the checks, so that a failed load leaves null and not an old handle.
  if (module != nullptr) *module = nullptr;
  if (data == nullptr || module == nullptr) {
    copyReason(capsule_error_message(CAPSULE_ERROR_ARGUMENT), error, errorSize);
    return CAPSULE_ERROR_ARGUMENT;
  }
  std::string reason;
  LoadFailure failure = LoadFailure::none;
  Song* song = loadModuleFrom(data, size, reason, failure);
  if (song == nullptr) {
    copyReason(reason.c_str(), error, errorSize);
    // Only running out of memory has a code of its own here; the other load failures are reported
    // as bad data, and the reason text tells them apart.
    return failure == LoadFailure::memory ? CAPSULE_ERROR_MEMORY : CAPSULE_ERROR_DATA;
  }
  *module = reinterpret_cast<capsule_module*>(song);
  return CAPSULE_OK;
}

void capsule_module_free(capsule_module* module) { freeModule(songOf(module)); }

int capsule_player_create(const capsule_module* module, int rate, capsule_player** player) {
  if (player != nullptr) *player = nullptr;
  // A rate out of range shares the code for a null pointer; both limits themselves are accepted.
  if (module == nullptr || player == nullptr || rate < kMinOutputRate || rate > kMaxOutputRate)
    return CAPSULE_ERROR_ARGUMENT;
  Player* created = createPlayer(songOf(module), rate);
  if (created == nullptr) return CAPSULE_ERROR_MEMORY;
  *player = reinterpret_cast<capsule_player*>(created);
  return CAPSULE_OK;
}

void capsule_player_free(capsule_player* player) { freePlayer(playerOf(player)); }

void capsule_player_restart(capsule_player* player, int global_volume) {
  if (player != nullptr) restartPlayer(*playerOf(player), global_volume);
}

size_t capsule_render_s16(capsule_player* player, int16_t* stereo, size_t frames) {
  return renderInPieces(player, stereo, frames, renderFrames);
}

size_t capsule_render_f32(capsule_player* player, float* stereo, size_t frames) {
  return renderInPieces(player, stereo, frames, renderFramesFloat);
}

void capsule_player_seek(capsule_player* player, uint64_t frame) {
  if (player != nullptr) seekToFrame(*playerOf(player), frame);
}

void capsule_player_seek_ms(capsule_player* player, uint64_t ms) {
  if (player != nullptr) seekToTimeMs(*playerOf(player), ms);
}

void capsule_player_jump(capsule_player* player, uint32_t order, uint32_t row, int at, uint32_t rows_per_beat) {
  // The test treats the jump modes as one unbroken range, so a new mode is accepted only if its
  // value lies between these two. Something outside is ignored without a report.
  if (player == nullptr || at < CAPSULE_JUMP_NEXT_ROW || at > CAPSULE_JUMP_PATTERN_END) return;
  // 0 rows per beat stands for 4.
  jumpToRow(*playerOf(player), order, row, static_cast<JumpAt>(at), rows_per_beat == 0 ? 4 : rows_per_beat);
}

void capsule_player_fade(capsule_player* player, float gain, uint32_t ms) {
  if (player != nullptr) fadeTo(*playerOf(player), gain, ms);
}

void capsule_player_set_passes(capsule_player* player, uint32_t passes) {
  if (player != nullptr) setPasses(*playerOf(player), passes);
}

// Writes the caller's record only after the measurement has succeeded, so an error leaves it
// unchanged.
int capsule_module_duration(const capsule_module* module, int rate, capsule_duration* duration) {
  if (module == nullptr || duration == nullptr || rate < kMinOutputRate || rate > kMaxOutputRate)
    return CAPSULE_ERROR_ARGUMENT;
  SongDuration measured;
  if (!songDuration(songOf(module), rate, measured)) return CAPSULE_ERROR_MEMORY;
  duration->frames = measured.frames;
  duration->ms = measured.ms;
  duration->endless = measured.endless ? 1 : 0;
  // Copies as many elements as orderMs has, so order_ms must be at least that long.
  std::copy(std::begin(measured.orderMs), std::end(measured.orderMs), duration->order_ms);
  return CAPSULE_OK;
}

void capsule_player_mute_channel(capsule_player* player, uint32_t channel, int muted) {
  // The C int becomes a bool here, with nonzero values counting as true.
  if (player != nullptr) muteChannel(*playerOf(player), channel, muted != 0);
}

void capsule_player_solo_channel(capsule_player* player, uint32_t channel, int solo) {
  if (player != nullptr) soloChannel(*playerOf(player), channel, solo != 0);
}

void capsule_player_set_channel_gain(capsule_player* player, uint32_t channel, float gain) {
  if (player != nullptr) setChannelGain(*playerOf(player), channel, gain);
}

void capsule_player_measure_channel_peaks(capsule_player* player, int measure) {
  if (player != nullptr) measureChannelPeaks(*playerOf(player), measure != 0);
}

void capsule_player_channel_status(const capsule_player* player, uint32_t channel, capsule_channel_status* status) {
  if (status == nullptr) return;
  // Without a player the values come from a default ChannelStatus, so the caller's record is still
  // filled. The assignment that follows goes by position and has to keep the field order of
  // capsule_channel_status.
  const ChannelStatus s = player != nullptr ? channelStatus(*playerOf(player), channel) : ChannelStatus{};
  *status = {s.note, s.instrument, s.volume, s.panning, s.level, s.peak, s.muted ? 1 : 0, s.solo ? 1 : 0, s.gain};
}

void capsule_player_status(const capsule_player* player, capsule_status* status) {
  // A null player is replaced by a default PlaybackStatus, so toCStatus runs in both cases.
  toCStatus(player != nullptr ? playerStatus(*playerOf(player)) : PlaybackStatus{}, status);
}

void capsule_player_jump_to_order(capsule_player* player, uint32_t order) {
  if (player != nullptr) jumpToOrder(*playerOf(player), order);
}

void capsule_player_jump_to_row(capsule_player* player, uint32_t order, uint32_t row) {
  // Passes neither a moment nor rows per beat, so the default arguments of jumpToRow decide them;
  // capsule_player_jump lets the caller choose.
  if (player != nullptr) jumpToRow(*playerOf(player), order, row);
}

void capsule_player_change_global_volume(capsule_player* player, int32_t delta) {
  if (player != nullptr) changeGlobalVolume(*playerOf(player), delta);
}

}  // extern "C"

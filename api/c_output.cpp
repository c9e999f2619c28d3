// The C interface over device outputs.
#include <algorithm>

#include "api/c_records.h"
#include "capsule/capsule_c.h"
#include "output/output.h"
#include "player/player.h"

using namespace capsule;

namespace {

// The cast changes no address and keeps null as null, so a null handle has to be caught before the
// result is dereferenced; withOutput and withSettings do that for the calls that go through them.
OutputState* outputOf(capsule_output* output) { return reinterpret_cast<OutputState*>(output); }
OutputState* outputOf(const capsule_output* output) {
  // Reading an output's status takes its lock.
  return reinterpret_cast<OutputState*>(const_cast<capsule_output*>(output));
}

// Runs `call` on the output, or refuses a null one.
template <typename Call>
int withOutput(capsule_output* output, Call call) {
  // `call` must return an Error and gets a reference, so the lambdas below need no null check on
  // the output.
  if (output == nullptr) return CAPSULE_ERROR_ARGUMENT;
  return codeOf(call(*outputOf(output)));
}

// Changes the output's listener settings as `change` says, or refuses a null output.
template <typename Change>
int withSettings(capsule_output* output, Change change) {
  if (output == nullptr) return CAPSULE_ERROR_ARGUMENT;
  // Setters that come through here edit one field each and leave the rest of the listener's
  // settings alone; whether the value is accepted is for changeOutputSettings to say.
  return codeOf(changeOutputSettings(*outputOf(output), change));
}

}  // namespace

extern "C" {

const char* capsule_version(void) { return CAPSULE_VERSION_STRING; }

int capsule_output_create(int rate, uint32_t latency_ms, capsule_output** output, char* error,
                          size_t errorSize) {
  return capsule_output_create_with_sounds(rate, latency_ms, CAPSULE_SOUND_VOICES, output, error,
                                           errorSize);
}

int capsule_output_create_with_sounds(int rate, uint32_t latency_ms, uint32_t sound_voices,
                                      capsule_output** output, char* error, size_t errorSize) {
  // Cleared first, so that a refused call hands back null instead of whatever the variable held.
  if (output != nullptr) *output = nullptr;
  if (output == nullptr || sound_voices < 1 || sound_voices > CAPSULE_MAX_SOUND_VOICES) {
    copyReason(capsule_error_message(CAPSULE_ERROR_ARGUMENT), error, errorSize);
    return CAPSULE_ERROR_ARGUMENT;
  }
  OutputState* created = nullptr;
  const Error failure = createOutput(rate, latency_ms, created, error, errorSize);
  // createOutput is given the caller's buffer, and for a device error its text is kept. Other
  // failures get the general message for their code, which replaces what is in the buffer.
  if (failure != Error::none && failure != Error::device)
    copyReason(capsule_error_message(codeOf(failure)), error, errorSize);
  // The pointer is still null if nothing was created, hence the test; *output then stays null as
  // well.
  if (created != nullptr) created->soundVoices = sound_voices;  // before it plays anything
  *output = reinterpret_cast<capsule_output*>(created);
  return codeOf(failure);
}

void capsule_output_free(capsule_output* output) { freeOutput(outputOf(output)); }

// Gives playOutput no start order; capsule_output_play_subsong goes the same way and adds one.
int capsule_output_play(capsule_output* output, const capsule_module* module, int global_volume) {
  return withOutput(output,
                    [&](OutputState& o) { return playOutput(o, songOf(module), global_volume); });
}

// Finds the module's subsongs at the output's rate, then plays the song from the order where the
// chosen one begins. If the subsongs begin at orders 0 and 24, index 1 starts at 24. A null output
// skips the search and the range check and is refused by withOutput at the end.
int capsule_output_play_subsong(capsule_output* output, const capsule_module* module,
                                uint32_t index, int global_volume) {
  if (module == nullptr) return CAPSULE_ERROR_ARGUMENT;
  // The rate is the output's from its creation on: read without its lock.
  const int32_t rate = output != nullptr ? outputOf(output)->outputRate : 0;
  SubsongList subsongs;
  if (output != nullptr && !findSubsongs(songOf(module), rate, subsongs)) return CAPSULE_ERROR_MEMORY;
  // Must come before list[index] is read below; an index equal to the count is already past the
  // last subsong.
  if (output != nullptr && index >= subsongs.count) return CAPSULE_ERROR_ARGUMENT;
  const int32_t start = output != nullptr ? static_cast<int32_t>(subsongs.list[index].firstOrder) : 0;
  return withOutput(output, [&](OutputState& o) {
    return playOutput(o, songOf(module), global_volume, start);
  });
}

// stopOutput takes the output and returns an Error, so it serves as the call itself without a
// lambda.
int capsule_output_stop(capsule_output* output) { return withOutput(output, stopOutput); }

int capsule_output_pause(capsule_output* output, int paused) {
  return withOutput(output, [&](OutputState& o) { return pauseOutput(o, paused != 0); });
}

int capsule_output_status(const capsule_output* output, capsule_status* status) {
  if (output == nullptr) return CAPSULE_ERROR_ARGUMENT;
  // A null or short `status` is refused inside fillStatus, after the output has been read.
  return fillStatus(status, outputStatus(*outputOf(output)));
}

int capsule_output_channel_status(const capsule_output* output, uint32_t channel,
                                  capsule_channel_status* status) {
  if (output == nullptr || status == nullptr) return CAPSULE_ERROR_ARGUMENT;
  ChannelPlaybackStatus s{};
  // One call both judges the channel and reads it, so verdict and values belong together. The
  // player's version asks hasChannel first because its reading call cannot refuse.
  if (const Error error = outputChannelStatus(*outputOf(output), channel, s); error != Error::none)
    return codeOf(error);
  return fillChannelStatus(status, s);
}

int capsule_output_seek(capsule_output* output, uint64_t frame) {
  return withOutput(output, [&](OutputState& o) { return seekOutput(o, frame); });
}

int capsule_output_seek_ms(capsule_output* output, uint64_t ms) {
  return withOutput(output, [&](OutputState& o) { return seekOutputMs(o, ms); });
}

int capsule_output_jump(capsule_output* output, uint32_t order, uint32_t row, int at,
                        uint32_t rows_per_beat) {
  return withOutput(output, [&](OutputState& o) {
    // As in the player's calls, a rows_per_beat of 0 means 4.
    return jumpOutput(o, order, row, static_cast<JumpAt>(at),
                      rows_per_beat == 0 ? 4 : rows_per_beat);
  });
}

int capsule_output_change_global_volume(capsule_output* output, int32_t delta) {
  return withOutput(output, [&](OutputState& o) { return changeOutputGlobalVolume(o, delta); });
}

int capsule_output_fade(capsule_output* output, float gain, uint32_t ms) {
  return withOutput(output, [&](OutputState& o) { return fadeOutput(o, gain, ms); });
}

int capsule_output_set_gain(capsule_output* output, float db) {
  return withSettings(output, [&](ListenerSettings& s) { s.gainDb = db; });
}

int capsule_output_set_sound_gain(capsule_output* output, float db) {
  return withSettings(output, [&](ListenerSettings& s) { s.soundGainDb = db; });
}

int capsule_output_set_interpolation(capsule_output* output, int interpolation) {
  Interpolation chosen{};
  // An unknown number is refused before the output's settings are reached, so they stay unchanged.
  if (!interpolationOf(interpolation, chosen)) return CAPSULE_ERROR_ARGUMENT;
  return withSettings(output, [&](ListenerSettings& s) { s.interpolation = chosen; });
}

int capsule_output_set_stereo_separation(capsule_output* output, uint32_t percent) {
  return withSettings(output, [&](ListenerSettings& s) { s.separation = percent; });
}

int capsule_output_mute_channel(capsule_output* output, uint32_t channel, int muted) {
  return withOutput(output,
                    [&](OutputState& o) { return muteOutputChannel(o, channel, muted != 0); });
}

int capsule_output_solo_channel(capsule_output* output, uint32_t channel, int solo) {
  return withOutput(output,
                    [&](OutputState& o) { return soloOutputChannel(o, channel, solo != 0); });
}

int capsule_output_set_channel_gain(capsule_output* output, uint32_t channel, float gain) {
  return withOutput(output, [&](OutputState& o) { return setOutputChannelGain(o, channel, gain); });
}

int capsule_output_set_passes(capsule_output* output, uint32_t passes) {
  // setOutputPasses has no result, so the lambda reports success itself and only a null output
  // fails.
  return withOutput(output, [&](OutputState& o) {
    setOutputPasses(o, passes);
    return Error::none;
  });
}

int capsule_output_set_tempo(capsule_output* output, double factor) {
  return withSettings(output, [&](ListenerSettings& s) { s.tempo = factor; });
}

int capsule_output_set_pitch(capsule_output* output, double factor) {
  return withSettings(output, [&](ListenerSettings& s) { s.pitch = factor; });
}

int capsule_output_play_sound(capsule_output* output, uint32_t instrument, uint32_t note,
                              uint32_t volume, int panning, uint32_t* voice) {
  // Differs from the longer call only in the priority, so both take the same path to
  // playOutputSound.
  return capsule_output_play_sound_with_priority(output, instrument, note, volume, panning,
                                                 CAPSULE_DEFAULT_SOUND_PRIORITY, voice);
}

int capsule_output_play_pcm(capsule_output* output, const capsule_sound* sound, uint32_t volume,
                            int panning, uint32_t priority, uint32_t* voice) {
  return withOutput(output, [&](OutputState& o) {
    return playOutputPcm(o, reinterpret_cast<const PcmSound*>(sound), volume, panning, priority,
                         voice);
  });
}

int capsule_output_play_sound_with_priority(capsule_output* output, uint32_t instrument,
                                            uint32_t note, uint32_t volume, int panning,
                                            uint32_t priority, uint32_t* voice) {
  return withOutput(output, [&](OutputState& o) {
    return playOutputSound(o, instrument, note, volume, panning, priority, voice);
  });
}

int capsule_output_release_sound(capsule_output* output, uint32_t voice) {
  return withOutput(output, [&](OutputState& o) { return releaseOutputSound(o, voice); });
}

int capsule_output_queue(capsule_output* output, const capsule_module* module, uint32_t order,
                         int at, uint32_t rows_per_beat, uint32_t crossfade_ms) {
  // `at` arrives as a plain int, so its range is tested before the cast to JumpAt. The test relies
  // on CAPSULE_JUMP_NEXT_ROW being the lowest and CAPSULE_JUMP_SONG_END the highest of the jump
  // values; a new one outside that range would be refused here.
  if (module == nullptr || at < CAPSULE_JUMP_NEXT_ROW || at > CAPSULE_JUMP_SONG_END)
    return CAPSULE_ERROR_ARGUMENT;
  return withOutput(output, [&](OutputState& o) {
    return queueOutputSong(o, songOf(module), order, static_cast<JumpAt>(at),
                           rows_per_beat == 0 ? 4 : rows_per_beat, crossfade_ms);
  });
}

int capsule_output_schedule(capsule_output* output, uint64_t frame, capsule_control* control) {
  ControlRecord c;
  // controlOf wants the caller's `size` to cover the whole control record and refuses unknown
  // kinds, so nothing is scheduled from a record that is only partly there.
  if (control == nullptr || !controlOf(*control, c)) return CAPSULE_ERROR_ARGUMENT;
  if (frame == kNow) frame = kNow - 1;  // a frame, however far: never the untimed form
  const int error =
      withOutput(output, [&](OutputState& o) { return scheduleOutputControl(o, frame, c); });
  // Written back on success only, so after a refusal the caller still has the voice it passed in.
  if (error == CAPSULE_OK) control->voice = c.voice;
  return error;
}

// Takes no callback, unlike the player's version: the caller fetches the events with
// capsule_output_take_events.
int capsule_output_set_events(capsule_output* output, uint32_t kinds, uint32_t rows_per_beat) {
  return withOutput(output, [&](OutputState& o) {
    return setOutputEvents(o, kinds, rows_per_beat == 0 ? 4 : rows_per_beat);
  });
}

// Moves waiting events into the caller's array through a small buffer on the stack. With a
// capacity of 150 it asks for 64, 64 and 22; with only 70 events waiting it gets 64 and then 6,
// and stops.
int capsule_output_take_events(capsule_output* output, capsule_event* events, size_t capacity,
                               size_t* count) {
  if (count != nullptr) *count = 0;
  if (output == nullptr || count == nullptr || (events == nullptr && capacity != 0))
    return CAPSULE_ERROR_ARGUMENT;
  constexpr size_t kPiece = 64;  // taken a few at a time, without a heap copy
  HeardEvent piece[kPiece];
  size_t done = 0;
  do {  // once at least, so that a capacity of 0 still says whether anything plays
    size_t got = 0;
    const Error error =
        takeOutputEvents(*outputOf(output), piece, std::min(kPiece, capacity - done), got);
    if (error != Error::none) {  // stopped between two pieces: what was taken is handed out
      *count = done;
      // An error after some events were taken is not reported, since the caller would otherwise
      // ignore events that are already gone from the output. It comes back as a code only when
      // nothing was taken.
      return done > 0 ? CAPSULE_OK : codeOf(error);
    }
    for (size_t i = 0; i < got; ++i) events[done + i] = eventOf(piece[i].event, 0);
    done += got;
    // A short piece means that no more events wait or that the caller's array is full, so asking
    // again would bring nothing. With a capacity of 0 the loop leaves here after its single round.
    if (got < kPiece) break;
  } while (done < capacity);
  *count = done;
  return CAPSULE_OK;
}

}  // extern "C"

// A device output: plays one song at a time on the audio device, rendered into a looping ring
// by a feeder thread of its own. The caller owns it; several play side by side. Every call but
// createOutput and freeOutput may come from any thread, also racing each other: they take the
// output's lock. The C interface's capsule_output_* calls are a thin layer over these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "output/output_state.h"
#include "platform/audio_device.h"
#include "player/player.h"

namespace capsule {

// Opens the platform's audio device for `rate` with `latencyMs` (kMinLatencyMs..kMaxLatencyMs;
// the ring holds about twice that). Error::rate or Error::argument for values out of range,
// Error::device with the reason in `reason` (`reasonBytes` long) when the device cannot open.
// Its players hear songs as `rendition` says, with the listener's side `extras` (the host
// interface's output: the entry program's rendition, and no extras).
Error createOutput(int32_t rate, uint32_t latencyMs, OutputState*& output, char* reason,
                   size_t reasonBytes, Rendition rendition = kTrackersRendition,
                   const OutputExtras* extras = &kListenerOutputExtras);
// The same on a given device (tests use a device of their own); null when memory runs out.
OutputState* createOutputOn(const AudioDevice& device, int32_t rate, uint32_t latencyMs,
                            Rendition rendition = kTrackersRendition,
                            const OutputExtras* extras = &kListenerOutputExtras);
// Stops what plays and closes the device. Null is ignored.
void freeOutput(OutputState* output);

// Plays `song` from its start with `globalVolume` (0..kMaxGlobalVolume), stopping what plays
// first; returns once the ring is rendered and the device plays it. Error::memory or
// Error::device, with nothing playing, when it cannot start. With `startOrder` (not kNoSubsong),
// the subsong that starts there (findSubsongs) plays instead, and restarts and seeks begin there.
Error playOutput(OutputState& o, const Song* song, int32_t globalVolume,
                 int32_t startOrder = kNoSubsong);
// Stops the feeder and the seek thread (within a few blocks, also during a seek) and the
// device, and releases the players and the ring. Error::state when nothing plays.
Error stopOutput(OutputState& o);
// Error::state for these when nothing plays.
Error pauseOutput(OutputState& o, bool paused);
// Seeks to `frame` (or `ms`) rounded down to a block's edge; heard after the ring once the
// target is ready, the sound going on meanwhile. Error::tooFar past kLongestSeekMs.
Error seekOutput(OutputState& o, uint64_t frame);
Error seekOutputMs(OutputState& o, uint64_t ms);
Error jumpOutput(OutputState& o, uint32_t order, uint32_t row, JumpAt at, uint32_t rowsPerBeat);
// Goes on with `song`, the song playing in another form (sameShape: the module and its packed
// image), from the next block rendered: the sound goes on where it is, without a gap, and the
// ring's sound is heard first. Both songs must stay loaded while the output plays.
// Error::argument unless sameShape.
Error switchOutputSong(OutputState& o, const Song* song);
Error changeOutputGlobalVolume(OutputState& o, int32_t delta);
Error fadeOutput(OutputState& o, float gain, uint32_t ms);
// The listener's settings for what plays and what will (listener_settings.h; never
// Error::state): `change` edits a copy of the output's, which replaces them when every field is
// in range (else Error::argument) and goes to both players of what plays. Each play begins
// with no channel muted, solo or scaled.
Error keepOutputSettings(OutputState& o, const ListenerSettings& settings);  // lock held
template <typename Change>
Error changeOutputSettings(OutputState& o, Change change) {
  MutexHold hold(o.lock);
  ListenerSettings settings = o.settings;
  change(settings);
  return keepOutputSettings(o, settings);
}
// The output's settings as last changed.
ListenerSettings outputSettings(OutputState& o);
// A channel's settings (below the song's channelCount, else Error::argument), while a song
// plays (else Error::state).
Error muteOutputChannel(OutputState& o, uint32_t channel, bool muted);
Error soloOutputChannel(OutputState& o, uint32_t channel, bool solo);
Error setOutputChannelGain(OutputState& o, uint32_t channel, float gain);
// A sound effect on the player heard, as playSound and releaseSound.
Error playOutputSound(OutputState& o, uint32_t instrument, uint32_t note, uint32_t volume,
                      int32_t panning, uint32_t priority, uint32_t* voice);
Error playOutputPcm(OutputState& o, const PcmSound* pcm, uint32_t volume, int32_t panning,
                    uint32_t priority, uint32_t* voice);
Error releaseOutputSound(OutputState& o, uint32_t voice);
// Queues `song` to follow what plays (and the songs queued before it), from order `order`
// (0: its start, as play plays it), where the song before reaches its next row, beat
// (rowsPerBeat 1..255), pattern end or pass end (`at`), from the first of them the feeder has
// not yet rendered: gapless, sample for sample, over a crossfade of `crossfadeMs`
// (0..kLongestCrossfadeMs; 0: none) when asked; where the song before ends first, there. The
// songs must stay loaded while the output plays. Error::state when nothing plays, Error::busy
// with kQueuedSongs waiting, Error::argument for values out of range.
Error queueOutputSong(OutputState& o, const Song* song, uint32_t order, JumpAt at,
                      uint32_t rowsPerBeat, uint32_t crossfadeMs);
// Releases the players of the songs the feeder renders no more (lock held).
void releaseDonePairs(OutputState& o);
// A control for a frame of what plays (giveControl), given to the player heard.
Error scheduleOutputControl(OutputState& o, uint64_t frame, ControlRecord& control);
// The events kept for the caller, for what plays and what will (never Error::state);
// Error::memory when their ring cannot be made.
Error setOutputEvents(OutputState& o, uint32_t kinds, uint32_t rowsPerBeat);
// Up to `capacity` of the kept events whose frames the device has played, oldest first.
Error takeOutputEvents(OutputState& o, HeardEvent* events, size_t capacity, size_t& count);
// The passes each later play plays (0: for ever).
void setOutputPasses(OutputState& o, uint32_t passes);

// The block being heard; `playing` false when nothing plays.
PlaybackStatus outputStatus(OutputState& o);
Error outputChannelStatus(OutputState& o, uint32_t channel, ChannelPlaybackStatus& status);
// The record of the block being heard, into `record`; false when nothing plays.
bool heardRecord(OutputState& o, PositionRecord& record);

}  // namespace capsule

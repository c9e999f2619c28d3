// A player: a song made playable at an output rate, rendering into the caller's buffer. The
// stream is cut from whole blocks, so it is the same however the caller cuts it, and the same as
// the device and the offline renderer play. The C interface (capsule_c.h) is a thin layer over
// these calls; its thread contract holds here too.
#pragma once

#include <atomic>
#include <cstdint>

#include "player/player_state.h"
#include "song/vocabulary.h"

namespace capsule {

inline constexpr int32_t kBlockMs = 20;
// The global volume the entry program starts its song at (above the song's full level of 64).
inline constexpr int32_t kEntryProgramGlobalVolume = 100;

// Frames in one kBlockMs block at `rate`, a multiple of 4.
int32_t blockFramesFor(int32_t rate);

// Frames in kLongestSeekMs at `rate`: the farthest seek, and the bound of a duration.
uint64_t longestFrames(int32_t rate);

// ---- Lifecycle ----

// A player of `song` at `rate` (kMinRate..kMaxRate), at the song's start with
// kDefaultGlobalVolume, hearing it as `rendition` says (the trackers' way, or the entry
// program's), with the listener's stages: requests from other threads, the listener's settings,
// fades, sound effects and the levels of each block. Null for a rate out of range or when memory
// runs out. The song must outlive it.
PlayerState* createPlayer(const Song* song, int32_t rate,
                          Rendition rendition = kTrackersRendition);
// The same with the stages `extras` (player_extras.h); null plays the song as written and takes
// no request (the entry program's players).
PlayerState* createPlayer(const Song* song, int32_t rate, Rendition rendition,
                          const PlayerExtras* extras);
void freePlayer(PlayerState* player);

// ---- The rendering thread ----

// Back to the song's start with `globalVolume` (0..kMaxGlobalVolume, else Error::argument),
// as a new player; the channel settings stay.
Error restartPlayer(PlayerState& player, int32_t globalVolume);

// Renders the next `frames` stereo frames into `stereo` (2 x frames values, left first);
// returns the frames written, fewer only once the passes set have played. The float form
// gives the same values / 32768.
uint32_t renderS16(PlayerState& player, int16_t* stereo, uint32_t frames);
uint32_t renderF32(PlayerState& player, float* stereo, uint32_t frames);

// Moves the player to `frame` frames (or `ms` milliseconds) from the song's start, exactly as
// if it had rendered that many since its last restart; the stream goes on bit for bit. Only
// the replayer runs on the way and the voices move without mixing. A target past
// longestFrames is refused (Error::tooFar); past the end of the passes set, the player ends.
// `cancel`, when given, is read every few blocks: once it is true the seek gives up, returns
// Error::state and leaves the player part of the way.
Error seekToFrame(PlayerState& player, uint64_t frame, const std::atomic<bool>* cancel = nullptr);
Error seekToTimeMs(PlayerState& player, uint64_t ms);

// True when `b` is `a` in another form (the module and its packed image): the same orders,
// patterns, instruments and samples, each sample as long and looped alike; only the sound of
// the samples may differ.
bool sameShape(const Song& a, const Song& b);
// Goes on playing `to` where the player is in its song, voice for voice and frame for frame,
// from the next block it renders: nothing restarts, so the stream goes on without a gap (an A/B comparison). Error::argument
// unless sameShape; the player then no longer reads its old song.
Error switchSong(PlayerState& player, const Song& to);

// An event as the C interface gives it, `offset` frames into a render call's buffer.
inline capsule_event eventOf(const SongEvent& e, uint32_t offset) {
  capsule_event out{};
  out.frame = e.frame;
  out.offset = offset;
  out.kind = static_cast<uint8_t>(e.kind);
  out.channel = e.channel;
  out.order = e.order;
  out.pattern = e.pattern;
  out.row = e.row;
  out.tick = e.tick;
  out.note = e.note;
  out.instrument = e.instrument;
  out.volume = e.volume;
  out.value = e.value;
  return out;
}

// Hands the events of `kinds` (bits 1 << SongEventKind; 0 for none) to `callback` from the next
// block rendered on, in frame order, as the render calls hand out the frames they fall in; a
// beat every `rowsPerBeat` rows (1..255). The first call that wants events makes the player's
// sink (Error::memory when it cannot); rendering never allocates.
Error setEvents(PlayerState& player, uint32_t kinds, uint32_t rowsPerBeat,
                capsule_event_callback callback, void* user);

// Plays `passes` passes of the song, then ends: rendering then returns fewer frames than
// asked for, and the status says ended. 0 plays for ever. A pass ends where the song is
// about to play a row it has already played in that pass. Counting starts here.
void setPasses(PlayerState& player, uint32_t passes);

// ---- Any thread, while another renders ----

// Everything a status display shows about a block.
struct PlaybackStatus {
  bool playing;  // false: nothing plays, and the rest is 0
  bool paused;
  bool ended;  // the passes asked for have played: only silence follows
  uint32_t channelCount;
  uint32_t songLength;  // order table entries
  uint32_t order;
  uint32_t pattern;
  uint32_t row;
  uint32_t speed;  // ticks per row
  uint32_t tempo;  // beats per minute
  uint32_t globalVolume;
  uint32_t voicesSounding;  // of the mixed voices, an IT song's background notes among them
  uint32_t peakLeft;        // largest sample magnitude in the block, 0..32768
  uint32_t peakRight;
  uint64_t frame;           // the song position: frames of song time since the start
  uint64_t timeMs;          // frame x 1000 / rate, rounded down
  uint64_t samplesClipped;  // samples the conversion to 16 bits clipped since the start
  uint64_t eventsDropped;   // events the player could not keep
  bool deviceLost;          // an output's device failed for good: nothing is heard
  uint32_t songIndex;       // an output's: the queued songs heard so far
  uint32_t songsQueued;     // an output's: those queued and not yet heard
};

// A channel as a block left it, and the listener's settings for it.
struct ChannelPlaybackStatus {
  uint32_t note;        // 1..96 of the note sounding, 0 for none
  uint32_t instrument;  // 1-based, 0 for none
  uint32_t volume;      // the channel's volume, 0..64
  uint32_t panning;     // 0..255
  uint32_t level;       // the gain the louder side of its voice moves toward, 0..255
  uint32_t peak;  // largest magnitude of its own sound in the block, 0..32768 (measureChannelPeaks)
  bool muted;
  bool solo;
  float gain;
};

// The last block rendered, whole, and the frames handed out so far.
PlaybackStatus playerStatus(const PlayerState& player);
// A channel (below the song's channelCount) in the last block; all 0 for another.
ChannelPlaybackStatus channelStatus(const PlayerState& player, uint32_t channel);
// Whether the player's song has `channel`.
bool hasChannel(const PlayerState& player, uint32_t channel);

// The status of the block `record` describes, in `song` at `rate`; `playing` set, `paused`
// not; the position is the block's end.
PlaybackStatus statusOf(const Song& song, int32_t rate, const PositionRecord& record);
// A channel's status in the block `record` describes, with `player`'s settings for it.
ChannelPlaybackStatus channelStatusOf(const PlayerState& player, const PositionRecord& record,
                                      uint32_t channel);

// Adds `requests` (requests.h) to those the player's renderer takes at its next tick or block,
// each as the call that asks for it says.
void giveRequests(PlayerState& player, const Requests& requests);

// The controls below act from the next render call's first frame (kNow), or at a frame of the
// stream (its frames since the last restart or seek): a fade from that very frame, the others
// at the first tick at or after it, as the song's own effects act there; a frame already
// rendered is taken as kNow. A restart or a seek drops what waits. At most kTimedRequests wait
// for their frames: Error::busy beyond. The control then acts as its untimed form says.
inline constexpr uint64_t kNow = UINT64_MAX;

// Moves the song to `order` (below songLength), `row` (below that pattern's rows), landing at
// the next row boundary, the first row of the next beat (rowsPerBeat 1..255) or where the
// current pattern ends, as a position jump effect would act there. The last request before the
// boundary wins. Error::argument for anything out of range.
// Whether such a jump is possible in `song`: Error::argument if not.
Error checkJump(const Song& song, uint32_t order, uint32_t row, JumpAt at, uint32_t rowsPerBeat);
Error jumpToRow(PlayerState& player, uint32_t order, uint32_t row, JumpAt at = JumpAt::nextRow,
                uint32_t rowsPerBeat = 4, uint64_t frame = kNow);

// Adds `delta` to the song's global volume at the next tick, within 0..128 or the start when
// that was higher; requests add up, held within what can matter.
Error changeGlobalVolume(PlayerState& player, int32_t delta, uint64_t frame = kNow);

// The listener's settings (listener_settings.h), from any thread: `change` edits a copy of
// them, which replaces them whole when every field is in range (else Error::argument, and they
// stay as they were). The renderer takes them from its next tick or block on; they are kept
// across restarts and seeks.
Error publishSettings(PlayerState& player, const ListenerSettings& settings);  // lock held
template <typename Change>
Error changeSettings(PlayerState& player, Change change) {
  MutexHold hold(player.settingsLock);
  ListenerSettings settings = player.settings;
  change(settings);
  return publishSettings(player, settings);
}
// The settings as last changed.
ListenerSettings settingsOf(PlayerState& player);

// Moves a master gain, applied after mixing, to `gain` (0..1, else Error::argument) over `ms`
// milliseconds, a step every frame, from wherever it stands. Taken at the next block. A
// restart sets it back to 1.
Error fadeTo(PlayerState& player, float gain, uint32_t ms, uint64_t frame = kNow);

// The listener's control of a channel (0-based, below the song's channelCount, else
// Error::argument), taken at the next tick and ramped in as the song's own volume changes are,
// so it does not click; kept across restarts and seeks. A muted channel is silent; while any
// channel is solo, only solo channels sound, muted or not (solo wins, as in trackers); a gain
// (0..1, else Error::argument) scales it.
Error muteChannel(PlayerState& player, uint32_t channel, bool muted);
Error soloChannel(PlayerState& player, uint32_t channel, bool solo);
Error setChannelGain(PlayerState& player, uint32_t channel, float gain);

// A sound effect: `instrument` (1..the song's instruments) at `note` (1..96) with `volume`
// (0..64), `panning` (0..255, or kSamplePanning) and `priority` (0..255), on a sound channel
// whose number goes into `voice` (may be null): the next free one in turn, else the one playing
// the lowest priority (the oldest of equals) when that is not above `priority`, else none
// (Error::busy). Started at the next tick. Error::argument out of range.
// A sound for a later frame claims its channel when it is asked for.
Error playSound(PlayerState& player, uint32_t instrument, uint32_t note, uint32_t volume,
                int32_t panning, uint32_t priority, uint32_t* voice, uint64_t frame = kNow);
// A sound from PCM (pcm_sound.h; it must outlive what plays it) with `volume`, `panning` (a
// stereo sound's sides go to either side) and `priority` as playSound's; a stereo sound takes
// two voices, `voice` the first, and a release of either keys both off.
Error playPcm(PlayerState& player, const PcmSound* pcm, uint32_t volume, int32_t panning,
              uint32_t priority, uint32_t* voice, uint64_t frame = kNow);
// Keys the sound channel `voice` (below the player's soundVoices) off at the next tick.
Error releaseSound(PlayerState& player, uint32_t voice, uint64_t frame = kNow);

// One of the controls above, as a record (the C interface's capsule_control).
struct ControlRecord {
  enum class Kind { jump = 1, globalVolume, fade, sound, pcm, release };
  Kind kind = Kind::jump;
  uint32_t order = 0, row = 0;
  JumpAt at = JumpAt::nextRow;
  uint32_t rowsPerBeat = 4;
  int32_t delta = 0;
  float gain = 0.0f;
  uint32_t ms = 0;
  uint32_t instrument = 0, note = 0, volume = 0;
  int32_t panning = 0;
  uint32_t priority = 0;
  const PcmSound* pcm = nullptr;
  uint32_t voice = 0;  // a release's; a sound's, when it was chosen
};
// `control` at `frame` (or kNow); an unknown kind is Error::argument.
Error giveControl(PlayerState& player, uint64_t frame, ControlRecord& control);

// ---- Any thread: the song alone ----

// One pass of the song at `rate`, measured by running the replayer alone (nothing is rendered).
struct SongDuration {
  uint64_t frames;  // of one pass
  uint64_t ms;
  bool endless;           // no end within the bound (kLongestSeekMs): frames and ms are the bound
  uint32_t orderMs[256];  // when each order entry is first reached; kNeverReached if it is not
  // When given (256 x 256 of them, set by the caller and kept), when each order entry's row is
  // first reached, at [order * 256 + row]; kNeverReached if it is not.
  uint32_t* rowMs = nullptr;
  // How the player it measures for plays: the tick lengths differ (given, and kept).
  Rendition rendition = kTrackersRendition;
};
// False for a rate out of range or when memory runs out. `cancel`, when given, is read every
// few ticks: once it is true the measure gives up and returns false. `longestMs` (at most
// kLongestSeekMs) is where a song that never returns is cut.
// With `tempo`, the tick length is divided by it as setTempoFactor does. With `events`, the
// pass's events of the sink's kinds go into it, as far as it holds them.
// With `startOrder` (not kNoSubsong), the pass of the subsong that starts at that order entry.
inline constexpr int32_t kNoSubsong = -1;
// With `taken` (256 flags), the pass also ends where it would enter an order entry flagged
// there: one an earlier subsong plays.
bool songDuration(const Song* song, int32_t rate, SongDuration& duration,
                  const std::atomic<bool>* cancel = nullptr, uint64_t longestMs = kLongestSeekMs,
                  double tempo = 1.0, EventSink* events = nullptr,
                  int32_t startOrder = kNoSubsong, const bool* taken = nullptr);

// The songs one order list holds: the first starts at order 0; each next at the first order
// entry (not a marker) that no song before it reaches. Each with the length of its pass.
inline constexpr uint32_t kMaxSubsongs = 64;
struct SubsongPass {
  uint32_t firstOrder;
  uint64_t frames, ms;
  bool endless;
};
struct SubsongList {
  uint32_t count;
  SubsongPass list[kMaxSubsongs];
};
// False for a rate out of range or when memory runs out; `cancel` as for songDuration.
bool findSubsongs(const Song* song, int32_t rate, SubsongList& subsongs,
                  const std::atomic<bool>* cancel = nullptr);

// Plays subsong `index` (below findSubsongs' count) from its start, as a restart with the
// global volume the last one had; the player's restarts and seeks then begin there.
// Error::argument for an index past the count, Error::memory if the search runs out of it.
Error selectSubsong(PlayerState& player, uint32_t index);

}  // namespace capsule

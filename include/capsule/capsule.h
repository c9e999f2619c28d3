// capsule: plays one song, packed by capsule-pack, in real time on the audio device.
//
//   #include <capsule/capsule.h>
//
//   capsule::openOutput(44100);                          // device, ring and ramps for the rate
//   capsule::Song* song = capsule::loadSong(songImage);  // decodes every sample, once
//   capsule::startPlayback(song, 100);                   // pre-renders the ring, starts the feeder
//   while (running) {                                    // any thread, no locks
//     drawFrame(capsule::currentOrder(1), capsule::currentRow(1), capsule::currentTimeMs(1));
//     if (levelDone) capsule::jumpToOrder(4);            // heard after the ring and the row
//   }
//   capsule::freeSong(song);                             // waits for the render, stops, releases
//   capsule::closeOutput();                              // silences and closes the device
//
// Calling order: openOutput, loadSong, startPlayback, then queries, jumps and pauses from any
// thread, then freeSong and closeOutput. freeSong stops the sound; startPlayback on a playing
// output stops the song playing first. The position queries describe the block being heard;
// each returns 0 when `enabled` is 0 or nothing plays.
//
// To render into your own buffer instead (an audio callback, a mixer of your own, several
// songs at once), make a Player of a loaded song; see "Players" below.
//
// A song image from a file must pass validateSongImage before loadSong: loadSong trusts it.
// Images built into the program by capsule_embed_song() (CMake) need no check.
#pragma once

#include <cstdint>

namespace capsule {

struct Song;  // opaque: the song as loaded

// The song image that capsule_embed_song() (CMake) packs and compiles into the program.
extern const uint8_t kEmbeddedSong[];
extern const uint32_t kEmbeddedSongSize;

// Opens the audio device for 16-bit stereo at `rate` and sizes the ring for it. Without a
// device, playback still renders, but nothing is heard.
void openOutput(int32_t rate);
// The same, telling whether the device opened and if not why (into `reason`, `reasonBytes`
// long).
bool openOutput(int32_t rate, char* reason, uint32_t reasonBytes);

// True when `size` bytes at `image` are a song image that loadSong can load safely; if not,
// the first thing wrong goes into `reason` (`reasonBytes` long).
bool validateSongImage(const uint8_t* image, uint64_t size, char* reason, uint32_t reasonBytes);

// Builds the song from its image, decoding every sample. Null only when memory runs out. The
// song is read-only once loaded: any number of players, on any threads, may play it.
Song* loadSong(const uint8_t* image);

// The same for an image of `size` bytes from outside (a file, the network): checked first.
// Null, with the reason in `reason` (`reasonBytes` long), when the image is not a valid song
// image or memory runs out.
Song* loadSongImage(const uint8_t* image, uint64_t size, char* reason, uint32_t reasonBytes);

// A song from bytes in memory, told apart by their content: an XM module, played as it reads
// (each sample's PCM kept exactly), or a song image, checked first. Null, with the reason in
// `reason`, for anything else, a module a song image cannot hold, or when memory runs out.
Song* loadModule(const void* bytes, uint64_t size, char* reason, uint32_t reasonBytes);

// Starts playing `song` from its beginning: returns once the ring is rendered and sounding.
// `globalVolume` 100 is the usual start (64 is the song's own ceiling for its volume effects).
void startPlayback(Song* song, int32_t globalVolume);

// Position of the block being heard.
uint32_t currentOrder(uint32_t enabled);  // index into the order table, 0..255
uint32_t currentRow(uint32_t enabled);  // 0..255
uint32_t currentTimeMs(uint32_t enabled);  // song time at the end of the block

// Everything a status display shows about the block being heard.
struct PlaybackStatus {
  bool playing;  // false: nothing plays, and the rest is 0
  bool paused;
  uint32_t channelCount;
  uint32_t songLength;  // order table entries
  uint32_t order;
  uint32_t pattern;
  uint32_t row;
  uint32_t timeMs;
  uint32_t speed;  // ticks per row
  uint32_t tempo;  // beats per minute
  uint32_t globalVolume;
  uint32_t voicesSounding;  // of the 64 mixed voices
  uint32_t peakLeft;  // largest sample magnitude in the block, 0..32768
  uint32_t peakRight;
  bool ended;  // the passes asked for have played (setPasses): only silence follows
};
PlaybackStatus currentStatus();

// Moves the song to `order` (row 0, or `row`) at the next row boundary that is rendered, as a
// position jump effect on the row before would. An order at or past the song's length goes to
// 0. Safe from any thread while playing; the last request before the boundary wins. The ring
// holds about 100-120 ms rendered ahead, so the jump is heard after that and the rest of the
// row being rendered (82-281 ms on the demo song's 150 ms rows).
void jumpToOrder(uint32_t order);
void jumpToRow(uint32_t order, uint32_t row);

// Adds `delta` to the song's global volume at the next tick (kept within 0..128). The song's
// own global-volume effects still set it as they play. Safe from any thread.
void changeGlobalVolume(int32_t delta);

// The same jump, landing at the next row, the next beat or the current pattern's end (see
// JumpAt under "Players"); a master fade to `gain` (0..1) over `ms`; and the passes each
// startPlayback plays before the device goes silent and currentStatus().ended says so (0, the
// default: for ever).
enum class JumpAt : uint32_t;
void jumpToRow(uint32_t order, uint32_t row, JumpAt at, uint32_t rowsPerBeat);
void fadePlayback(float gain, uint32_t ms);
void setPlaybackPasses(uint32_t passes);
// Seeks the song to `ms` (on a block's edge), heard after the ring; and mutes a channel
// (0-based), ramped. Safe from any thread while playing.
void seekPlayback(uint64_t ms);
void muteOutputChannel(uint32_t channel, bool muted);

// Pauses or resumes the device: it goes silent and the song holds its place. Safe from any
// thread while playing.
void pausePlayback(bool paused);

// Stops playback of the song (waiting for a block being rendered) and releases it. Free the
// song's players first.
void freeSong(Song* song);
// Releases a song that no output plays, such as one only players render (it needs no device
// output linked). Free the song's players first.
void freeModule(Song* song);

// Silences and closes the device.
void closeOutput();

// ---- Players: a song rendered into the caller's buffer ----
//
//   capsule::Player* player = capsule::createPlayer(song, 48000);
//   void audioCallback(int16_t* out, uint32_t frames) {  // any thread: one at a time per player
//     capsule::renderFrames(*player, out, frames);
//   }
//   capsule::freePlayer(player);
//
// A player holds everything that playing changes; the song is only read, so players of one
// song or of several play side by side, each on a thread of its own. The stream is the same
// whatever sizes the caller asks for, and the same as capsule-render writes.

struct Player;  // opaque: one song playing

inline constexpr int32_t kMinOutputRate = 8000;
inline constexpr int32_t kMaxOutputRate = 192000;

// A player of `song` at `rate` frames per second (kMinOutputRate..kMaxOutputRate), at the
// song's start with global volume 100. Null for a rate out of range or when memory runs out.
// The song must outlive it.
Player* createPlayer(const Song* song, int32_t rate);
void freePlayer(Player* player);

// Back to the song's start with `globalVolume`, as a new player.
void restartPlayer(Player& player, int32_t globalVolume);

// Renders the next `frames` stereo frames into `stereo` (2 x frames values, left first);
// returns `frames`. The float form gives the same values / 32768.
uint32_t renderFrames(Player& player, int16_t* stereo, uint32_t frames);
uint32_t renderFramesFloat(Player& player, float* stereo, uint32_t frames);

// Moves the player to `frame` frames (or `ms` milliseconds) from the song's start: it is then
// exactly as if it had rendered that many frames since its last restart, and the stream goes
// on bit for bit. Only the replayer runs on the way and the voices move without mixing: about
// a seventh of the cost of rendering the same stretch.
void seekToFrame(Player& player, uint64_t frame);
void seekToTimeMs(Player& player, uint64_t ms);

// Plays `passes` passes of the song, then ends: rendering then returns fewer frames than asked
// for, and the status says ended. 0 (the default) plays for ever. A pass ends where the song is
// about to play a row it has already played in that pass, as songDuration measures it. Counting
// starts here.
void setPasses(Player& player, uint32_t passes);

// The listener's control of a channel (0-based), from any thread, taken at the next tick and
// ramped in as the song's own volume changes are, so it does not click; kept across restarts
// and seeks. A muted channel is silent; while any channel is solo, only solo channels sound;
// a gain (0..1) scales the channel. The other channels sound exactly as they did.
void muteChannel(Player& player, uint32_t channel, bool muted);
void soloChannel(Player& player, uint32_t channel, bool solo);
void setChannelGain(Player& player, uint32_t channel, float gain);

// A channel as the last block rendered left it, and the listener's settings for it.
struct ChannelStatus {
  uint32_t note;  // 1..96 of the note sounding, 0 for none
  uint32_t instrument;  // 1-based, 0 for none
  uint32_t volume;  // the channel's volume, 0..64
  uint32_t panning;  // 0..255
  uint32_t level;  // the gain the louder side of its voice moves toward, 0..255
  uint32_t peak;  // largest magnitude of its own sound in the block, 0..32768 (measureChannelPeaks)
  bool muted;
  bool solo;
  float gain;
};
ChannelStatus channelStatus(const Player& player, uint32_t channel);
// Measures each channel's peak from the next block on: every voice is then mixed twice, once
// alone, so rendering costs about twice as much while it is on; the mix is unchanged.
void measureChannelPeaks(Player& player, bool measure);

// One pass of the song at `rate`, measured by running the replayer alone (nothing is rendered).
struct SongDuration {
  uint64_t frames;  // of one pass
  uint32_t ms;
  bool endless;  // no end within kLongestPassMs: frames and ms are that bound
  uint32_t orderMs[256];  // when each order entry is first reached; kNeverReached if it is not
};
inline constexpr uint32_t kLongestPassMs = 24u * 3600u * 1000u;
inline constexpr uint32_t kNeverReached = 0xFFFFFFFFu;
// False for a rate out of range or when memory runs out.
bool songDuration(const Song* song, int32_t rate, SongDuration& duration);

// The status of the last block rendered (its position is where the frames just handed out
// end, to within a block).
PlaybackStatus playerStatus(const Player& player);

// As jumpToOrder, jumpToRow and changeGlobalVolume above, for this player: taken at the next
// row boundary or tick rendered. Safe from any thread while another renders.
void jumpToOrder(Player& player, uint32_t order);
void jumpToRow(Player& player, uint32_t order, uint32_t row);

// Where a jump lands: at the next row boundary (as above), at the first row of the next beat
// (a row whose index is a multiple of rowsPerBeat), or where the current pattern ends (the
// next row 0, by the pattern's end, a break or the song's own jump).
enum class JumpAt : uint32_t { nextRow = 0, nextBeat = 1, patternEnd = 2 };  // declared above
void jumpToRow(Player& player, uint32_t order, uint32_t row, JumpAt at, uint32_t rowsPerBeat = 4);

// Moves a master gain, applied after mixing, to `gain` (0..1) over `ms` milliseconds, a step
// every frame, from wherever it stands: a fade-out at the end of a level, a fade-in at the
// start of one. Taken at the next block; safe from any thread. A restart sets it back to 1.
void fadeTo(Player& player, float gain, uint32_t ms);
void changeGlobalVolume(Player& player, int32_t delta);

}  // namespace capsule

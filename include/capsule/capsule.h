/** @file capsule.h
 * @verbatim
 * capsule's host interface: the one song a program carries, played in real time on the audio
 * device until the program ends. This is what the entry program uses; for players rendering
 * into your buffer, several songs or outputs, and errors with reasons, use capsule.hpp (C++)
 * or capsule_c.h (C).
 *
 *   #include <capsule/capsule.h>
 *
 *   capsule::openOutput(44100);                          // device, ring and ramps for the rate
 *   capsule::Song* song = capsule::loadSong(songImage);  // decodes every sample, once
 *   capsule::startPlayback(song, 100);                   // pre-renders the ring, starts the feeder
 *   while (running)                                      // any thread, no locks
 *     drawFrame(capsule::currentOrder(1), capsule::currentRow(1), capsule::currentTimeMs(1));
 *   capsule::freeSong(song);                             // stops the sound, releases the song
 *   capsule::closeOutput();                              // closes the device
 *
 * It drives one default output, the one every call here shares; link the static library
 * (capsule::capsule). Calling order: openOutput, loadSong, startPlayback, the queries, freeSong,
 * closeOutput. A call out of that order does nothing (a query returns 0): startPlayback before
 * openOutput, or after an openOutput that failed, plays nothing.
 *
 * Threads: openOutput, loadSong, startPlayback, freeSong and closeOutput from one thread (the
 * lifecycle); the position queries from any thread, without locks.
 * @endverbatim */
#pragma once

#include <cstdint>

namespace capsule {

struct Song;  ///< opaque: the song as loaded

/// The song image that capsule_embed_song() (CMake) packs and compiles into the program.
extern const uint8_t kEmbeddedSong[];
extern const uint32_t kEmbeddedSongSize;

/// Opens the audio device for 16-bit stereo at `rate` (8000..192000) and sizes the ring for it,
/// closing the device opened before. The second form tells whether the device opened, and if
/// not why (into `reason`, `reasonBytes` long).
void openOutput(int32_t rate);
bool openOutput(int32_t rate, char* reason, uint32_t reasonBytes);

/// True when `size` bytes at `image` are a song image that loadSong can load safely; if not,
/// the first thing wrong goes into `reason` (`reasonBytes` long).
bool validateSongImage(const uint8_t* image, uint64_t size, char* reason, uint32_t reasonBytes);

/// Builds the song from its image, decoding every sample. Null only when memory runs out. The
/// song is read-only once loaded. An image from outside the program must pass validateSongImage
/// first: loadSong trusts it.
Song* loadSong(const uint8_t* image);

/// Starts playing `song` from its beginning with `globalVolume` (0..255; 100 is the usual
/// start, 64 the song's own full level): returns once the ring is rendered and sounding. A song
/// playing is stopped first.
void startPlayback(Song* song, int32_t globalVolume);

/// Position of the block being heard; 0 when `enabled` is 0 or nothing plays.
// clang-format off
uint32_t currentOrder(uint32_t enabled);   ///< index into the order table, 0..255
uint32_t currentRow(uint32_t enabled);     ///< 0..255
uint32_t currentTimeMs(uint32_t enabled);  ///< song time at the block's end, summed block by block
// clang-format on

/// Stops playback of the song, if it plays, and releases it.
void freeSong(Song* song);

/// Stops what plays and closes the device.
void closeOutput();

}  // namespace capsule

// The player's host interface: everything a program needs to embed capsule.
//
//   #include "app/capsule_player.h"
//
//   capsule::openOutput(44100);                          // device, ring and ramps for the rate
//   capsule::Song* song = capsule::loadSong(songImage);  // decodes every sample, once
//   capsule::startPlayback(song, 100);                   // pre-renders the ring, starts the feeder
//   while (running) {                                    // any thread, no locks
//     drawFrame(capsule::currentOrder(1), capsule::currentRow(1), capsule::currentTimeMs(1));
//   }
//   capsule::freeSong(song);                             // waits for the render, stops, releases
//   capsule::closeOutput();                              // silences and closes the device
//
// Calling order: openOutput, loadSong, startPlayback, queries, freeSong, closeOutput. After
// freeSong the device keeps looping its last ring until closeOutput; to play again, call
// closeOutput, openOutput and startPlayback in that order. The position queries describe the
// block being heard; each returns 0 when `enabled` is 0.
#pragma once

#include <cstdint>

#include "song/song.h"
#include "mixer/playback.h"
#include "platform/audio_device.h"
#include "song/song_loader.h"

namespace capsule {

void openOutput(int32_t rate);
// The same, telling whether the device opened and if not why (into `reason`, `reasonBytes`
// long); without a device playback still renders its ring but nothing is heard.
bool openOutput(int32_t rate, char* reason, uint32_t reasonBytes);
// Opens the output on a given device (tests use a device of their own).
bool openOutputOn(const AudioDevice& device, int32_t rate);
void startPlayback(Song* song, int32_t globalVolume);
// currentOrder, currentRow, currentTimeMs: from mixer/playback.h.
void stopPlayback();  // called by freeSong only
void closeOutput();

}  // namespace capsule

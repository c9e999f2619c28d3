/* capsule from C (C99) and any language with a C FFI.
 *
 *   capsule_module* module;
 *   char why[200];
 *   if (capsule_module_load(bytes, size, &module, why, sizeof why) != CAPSULE_OK) { puts(why); return 1; }
 *   capsule_player* player;
 *   capsule_player_create(module, 48000, &player);
 *   capsule_render_s16(player, stereo, frames);   // in the audio callback: the next frames
 *   capsule_player_free(player);
 *   capsule_module_free(module);
 *
 * A module is a song as loaded: read-only, shared by any number of players on any threads.
 * A player holds everything that playing changes; call one player from one thread at a time,
 * except for the jump and volume requests, which are safe from any thread.
 *
 * Link: pkg-config capsule (or CMake's capsule::capsule). The device output at the end of this
 * header plays through the sound card; it opens the audio library only when it is used.
 */
#ifndef CAPSULE_C_H
#define CAPSULE_C_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(CAPSULE_BUILDING_DLL)
#define CAPSULE_API __declspec(dllexport)
#elif defined(__GNUC__)
#define CAPSULE_API __attribute__((visibility("default")))
#else
#define CAPSULE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct capsule_module capsule_module;
typedef struct capsule_player capsule_player;

/* Every call that can fail returns one of these; capsule_error_message names it. */
enum {
  CAPSULE_OK = 0,
  CAPSULE_ERROR_ARGUMENT = 1, /* a null pointer, or a rate outside 8000..192000 */
  CAPSULE_ERROR_DATA = 2,     /* neither an XM module nor a song image, or a broken one */
  CAPSULE_ERROR_MEMORY = 3,   /* memory ran out */
  CAPSULE_ERROR_DEVICE = 4    /* the audio device could not be opened */
};
CAPSULE_API const char* capsule_error_message(int error);

#define CAPSULE_MIN_RATE 8000
#define CAPSULE_MAX_RATE 192000

/* "1.0.0": the library's version. */
CAPSULE_API const char* capsule_version(void);

/* Loads an XM module (each sample's PCM kept exactly) or a song image (checked first), told
 * apart by content. 0 on success; otherwise an error code, and a one-line reason in error
 * (errorSize bytes, may be 0). */
CAPSULE_API int capsule_module_load(const void* data, size_t size, capsule_module** module, char* error,
                                    size_t errorSize);
/* Free the module's players first. Null is ignored. */
CAPSULE_API void capsule_module_free(capsule_module* module);

/* A player of `module` at `rate` frames per second, at the song's start with global volume 100.
 * The module must outlive it. */
CAPSULE_API int capsule_player_create(const capsule_module* module, int rate, capsule_player** player);
CAPSULE_API void capsule_player_free(capsule_player* player);
/* Back to the song's start with `global_volume` (100 is the usual start). */
CAPSULE_API void capsule_player_restart(capsule_player* player, int global_volume);

/* renders the next frames stereo frames; returns the frames written */
CAPSULE_API size_t capsule_render_s16(capsule_player* player, int16_t* stereo, size_t frames);
CAPSULE_API size_t capsule_render_f32(capsule_player* player, float* stereo, size_t frames);

/* Moves the player to `frame` frames (or `ms` milliseconds) from the song's start, exactly as if
 * it had rendered that far since its last restart; the stream goes on bit for bit. Nothing is
 * mixed on the way, so it costs a small part of rendering the same stretch. */
CAPSULE_API void capsule_player_seek(capsule_player* player, uint64_t frame);
CAPSULE_API void capsule_player_seek_ms(capsule_player* player, uint64_t ms);

/* Plays `passes` passes, then ends: the render calls then return fewer frames than asked for and
 * the status says ended. 0 (the default) plays for ever. A pass ends where the song is about
 * to play a row it has already played in that pass. */
CAPSULE_API void capsule_player_set_passes(capsule_player* player, uint32_t passes);

/* One pass of the module at `rate`, measured without rendering. */
typedef struct capsule_duration {
  uint64_t frames;
  uint32_t ms;
  int endless;           /* no end within 24 hours: frames and ms are that bound */
  uint32_t order_ms[256]; /* when each order entry is first reached; 0xFFFFFFFF if never */
} capsule_duration;
CAPSULE_API int capsule_module_duration(const capsule_module* module, int rate, capsule_duration* duration);

/* The listener's control of a channel (0-based), safe from any thread, ramped in without a
 * click; kept across restarts and seeks. While any channel is solo only solo channels sound. */
CAPSULE_API void capsule_player_mute_channel(capsule_player* player, uint32_t channel, int muted);
CAPSULE_API void capsule_player_solo_channel(capsule_player* player, uint32_t channel, int solo);
CAPSULE_API void capsule_player_set_channel_gain(capsule_player* player, uint32_t channel, float gain);

typedef struct capsule_channel_status {
  uint32_t note;       /* 1..96 of the note sounding, 0 for none */
  uint32_t instrument; /* 1-based, 0 for none */
  uint32_t volume;     /* 0..64 */
  uint32_t panning;    /* 0..255 */
  uint32_t level;      /* the gain the louder side of its voice moves toward, 0..255 */
  uint32_t peak;       /* largest magnitude of its own sound in the block (measured on request) */
  int muted;
  int solo;
  float gain;
} capsule_channel_status;
/* Measures each channel's peak from the next block on (every voice mixed a second time, alone:
 * about twice the cost while on; the mix is unchanged). */
CAPSULE_API void capsule_player_measure_channel_peaks(capsule_player* player, int measure);
CAPSULE_API void capsule_player_channel_status(const capsule_player* player, uint32_t channel,
                                               capsule_channel_status* status);

/* Where a song is and how it sounds: for a player, the last block it rendered; for the
 * device output, the block being heard. */
typedef struct capsule_status {
  int playing; /* 0: nothing plays, and the rest is 0 */
  int paused;
  uint32_t channel_count;
  uint32_t song_length; /* order table entries */
  uint32_t order;
  uint32_t pattern;
  uint32_t row;
  uint32_t time_ms; /* song time at the end of the block */
  uint32_t speed;   /* ticks per row */
  uint32_t tempo;   /* beats per minute */
  uint32_t global_volume;
  uint32_t voices_sounding;
  uint32_t peak_left; /* largest sample magnitude in the block, 0..32768 */
  uint32_t peak_right;
  int ended; /* the passes asked for have played: only silence follows */
} capsule_status;
CAPSULE_API void capsule_player_status(const capsule_player* player, capsule_status* status);

/* Moves the song to `order` (row 0, or `row`) at the next row boundary rendered. Safe from any
 * thread while another renders; the last request before the boundary wins. */
CAPSULE_API void capsule_player_jump_to_order(capsule_player* player, uint32_t order);
CAPSULE_API void capsule_player_jump_to_row(capsule_player* player, uint32_t order, uint32_t row);
/* Adds `delta` to the song's global volume at the next tick (kept within 0..128). */
CAPSULE_API void capsule_player_change_global_volume(capsule_player* player, int32_t delta);

/* Where a jump lands: the next row boundary, the first row of the next beat (a row index that
 * is a multiple of rows_per_beat, 4 if 0), or the current pattern's end. */
enum { CAPSULE_JUMP_NEXT_ROW = 0, CAPSULE_JUMP_NEXT_BEAT = 1, CAPSULE_JUMP_PATTERN_END = 2 };
CAPSULE_API void capsule_player_jump(capsule_player* player, uint32_t order, uint32_t row, int at,
                                     uint32_t rows_per_beat);
/* Moves a master gain applied after mixing to `gain` (0..1) over `ms`, a step every frame. */
CAPSULE_API void capsule_player_fade(capsule_player* player, float gain, uint32_t ms);

/* ---- The device output: one module played on the sound card by a thread of its own ---- */

/* Opens the device for 16-bit stereo at `rate`. CAPSULE_ERROR_DEVICE, with the reason, when
 * there is none; playback then still runs, unheard. */
CAPSULE_API int capsule_output_open(int rate, char* error, size_t errorSize);
/* Plays `module` from its start (stopping what plays); returns once it sounds. */
CAPSULE_API int capsule_output_play(const capsule_module* module, int global_volume);
CAPSULE_API void capsule_output_pause(int paused);
/* Stops the sound; do this before freeing the module it plays. */
CAPSULE_API void capsule_output_stop(void);
CAPSULE_API void capsule_output_status(capsule_status* status);
CAPSULE_API void capsule_output_jump_to_order(uint32_t order);
CAPSULE_API void capsule_output_jump_to_row(uint32_t order, uint32_t row);
CAPSULE_API void capsule_output_change_global_volume(int32_t delta);
CAPSULE_API void capsule_output_jump(uint32_t order, uint32_t row, int at, uint32_t rows_per_beat);
CAPSULE_API void capsule_output_fade(float gain, uint32_t ms);
/* The passes each capsule_output_play plays before the device goes silent and the status says
 * ended (0, the default: for ever). */
CAPSULE_API void capsule_output_set_passes(uint32_t passes);
/* Seeks to `ms` (on a block's edge), heard after the ring; mutes a channel (0-based). */
CAPSULE_API void capsule_output_seek_ms(uint64_t ms);
CAPSULE_API void capsule_output_mute_channel(uint32_t channel, int muted);
/* Stops, silences and closes the device. */
CAPSULE_API void capsule_output_close(void);

#ifdef __cplusplus
}
#endif

#endif

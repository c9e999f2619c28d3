/** @file capsule_c.h
 * @verbatim
 capsule from C (C99) and any language with a C FFI.
 *
 *   capsule_module* module;
 *   char why[200];
 *   if (capsule_module_load(bytes, size, &module, why, sizeof why) != CAPSULE_OK) {
 *     puts(why);
 *     return 1;
 *   }
 *   capsule_player* player;
 *   capsule_player_create(module, 48000, &player);
 *   capsule_player_render_s16(player, stereo, frames, NULL);   // in the audio callback
 *   capsule_player_free(player);
 *   capsule_module_free(module);
 *
 * A module is a song as loaded: read-only, shared by any number of players and outputs on any
 * threads. A player holds everything that playing changes and renders into the caller's
 * buffer. An output plays a module on the sound card from a thread of its own.
 *
 * Every call that can fail returns CAPSULE_OK or an error code; capsule_error_message names
 * it. A value out of range is refused (the object is left as it was) unless its call says it
 * is clamped.
 *
 * Threads. Each call is one of three kinds:
 *
 *   call                                          kind
 *   capsule_module_load, _load_file, _free        lifecycle
 *   capsule_sound_create, _free                   lifecycle
 *   capsule_player_create, _create_with_sounds,   lifecycle
 *     _free
 *   capsule_output_create, _create_with_sounds,   lifecycle
 *     _free
 *   capsule_module_duration, _duration_at_tempo,  any thread (the module is read-only)
 *     _get_info, _instrument, _sample_name,
 *     _subsongs, _pattern_rows, _cell, _row_text
 *   capsule_player_render_s16, _render_f32        rendering thread
 *   capsule_player_restart, _seek, _seek_ms       rendering thread
 *   capsule_player_select_subsong                 rendering thread
 *   capsule_player_set_passes, _set_events        rendering thread
 *   capsule_player_status, _channel_status        any thread, while another renders
 *   capsule_player_jump, _change_global_volume    any thread, while another renders
 *   capsule_player_fade, _mute_channel,           any thread, while another renders
 *     _solo_channel, _set_channel_gain,
 *     _measure_channel_peaks, _set_gain,
 *     _set_sound_gain,
 *     _set_interpolation, _set_stereo_separation,
 *     _set_tempo, _set_pitch, _play_sound, _play_sound_with_priority, _play_pcm,
 *     _release_sound, _schedule
 *   every other capsule_output_* call             any thread, also racing each other
 *   capsule_error_message, capsule_version,       any thread
 *     capsule_event_name
 *
 * - lifecycle: no other call on the same object may run or follow. Free a module's players
 *   first and stop the outputs that play it.
 * - rendering thread: one thread at a time per player, the one that renders it. These calls
 *   are the caller's to order.
 * - any thread, while another renders: safe at any time from any number of threads, also
 *   while the rendering thread renders, seeks or restarts. Requests act from the next render
 *   call's first frame (at the next row or tick from there, as each says); a status is always
 *   the whole record of where the rendering stood.
 * - the output's calls take a lock of the output's own: a status read or a control racing a
 *   stop, a play or a seek on another thread is safe, and sees the output before or after.
 *
 * Link: pkg-config capsule (or CMake's capsule::capsule). The output opens the audio library
 * only when one is created.
 *
 * @endverbatim */
#ifndef CAPSULE_C_H
#define CAPSULE_C_H

#include <stddef.h>
#include <stdint.h>

#include <capsule/capsule_version.h>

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
typedef struct capsule_output capsule_output;

/* clang-format off */
enum {
  CAPSULE_OK = 0,
  CAPSULE_ERROR_ARGUMENT = 1, /**< a null pointer, or a channel, order, row, mode, gain or volume
                                 out of range */
  CAPSULE_ERROR_DATA = 2,     /**< neither a module (XM, MOD, S3M, IT) nor a song image, or a broken one */
  CAPSULE_ERROR_MEMORY = 3,   /**< memory ran out */
  CAPSULE_ERROR_DEVICE = 4,   /**< the audio device could not be opened or started, or was lost */
  CAPSULE_ERROR_STATE = 5,    /**< the output plays nothing */
  CAPSULE_ERROR_RATE = 6,     /**< a rate outside CAPSULE_MIN_RATE..CAPSULE_MAX_RATE */
  CAPSULE_ERROR_TOO_FAR = 7,  /**< a seek past CAPSULE_LONGEST_SEEK_MS of song time */
  CAPSULE_ERROR_FILE = 8,     /**< a file that could not be opened or read */
  CAPSULE_ERROR_BUSY = 9      /**< every sound voice plays a sound of a higher priority */
};
/* clang-format on */
/** One line naming the error; "unknown error" for a code not listed. */
CAPSULE_API const char* capsule_error_message(int error);

#define CAPSULE_MIN_RATE 8000
#define CAPSULE_MAX_RATE 192000
/* The farthest a seek goes: 24 hours of song time, the bound of the duration too. */
#define CAPSULE_LONGEST_SEEK_MS 86400000u
/* The global volume a player is made with: 64, the song's own full level, where trackers start
 * (the entry program starts at 100, louder: see the README). */
#define CAPSULE_DEFAULT_GLOBAL_VOLUME 64
#define CAPSULE_MAX_GLOBAL_VOLUME 255

/** The library's version, "major.minor.patch": CAPSULE_VERSION_STRING of the build that made it.
 * A program compares it with the CAPSULE_VERSION_* macros it was built with. */
CAPSULE_API const char* capsule_version(void);

/* ---- Modules ---- */

/** Loads an XM module (each sample's PCM kept exactly) or a song image (checked first), told
 * apart by content. The bytes can be discarded once it returns. On failure *module is null and
 * a one-line reason goes into error (error_size bytes; error may be null). */
CAPSULE_API int capsule_module_load(const void* data, size_t size, capsule_module** module,
                                    char* error, size_t error_size);
/** The same from the file at `path` (UTF-8), read once, through its links, a device or a FIFO as
 * well as a regular file. CAPSULE_ERROR_FILE when it cannot be opened or read (a folder among
 * them); the reason names the file: "song.xm: cannot open: No such file or directory",
 * "song.xm: offset 68: 40 channels; a song has 1 to 32".
 * Example: capsule_module_load_file("music/level1.it", &module, why, sizeof why); */
CAPSULE_API int capsule_module_load_file(const char* path, capsule_module** module, char* error,
                                         size_t error_size);
/** Free the module's players first and stop the outputs that play it. Null is ignored. */
CAPSULE_API void capsule_module_free(capsule_module* module);

/* Caller-allocated records start with their own size: set it to sizeof the record before the
 * call. The library writes no byte past it, so a program built against an older header keeps
 * working with a newer library; a size below the first release's is refused. */

/** One pass of the module at `rate`, measured without rendering: from the start until the song
 * is about to play a row it has already played. */
typedef struct capsule_duration {
  size_t size;
  uint64_t frames;
  uint64_t ms;
  int endless; /**< no end within CAPSULE_LONGEST_SEEK_MS: frames and ms are that bound */
  uint32_t
      order_ms[256]; /**< when each order entry is first reached; CAPSULE_NEVER_REACHED if never */
} capsule_duration;
#define CAPSULE_NEVER_REACHED 0xFFFFFFFFu
CAPSULE_API int capsule_module_duration(const capsule_module* module, int rate,
                                        capsule_duration* duration);
/** The same with the tick length divided by `tempo` (CAPSULE_MIN_FACTOR..CAPSULE_MAX_FACTOR), as
 * a player with capsule_player_set_tempo(player, tempo) plays it. */
CAPSULE_API int capsule_module_duration_at_tempo(const capsule_module* module, int rate,
                                                 double tempo, capsule_duration* duration);

/** What a module says of itself. Names are those an XM module stores, trailing blanks removed and
 * characters beyond ASCII read in the DOS code page and given as UTF-8. A song image keeps no
 * names, by its format: every name of a module loaded from one is "" and has_names is 0. The
 * strings live as long as the module. */
typedef struct capsule_module_info {
  size_t size;
  const char* title;
  const char* tracker; /**< the program that saved it */
  uint32_t channel_count;
  uint32_t song_length; /**< order table entries */
  uint32_t pattern_count;
  uint32_t instrument_count; /**< an IT module's samples, each listed as an instrument of one */
  int amiga_frequencies; /**< periods from the Amiga table, else linear */
  int has_names;
  /** Since the second release: the format ("XM", "MOD", "S3M", "IT") and its own limits. */
  const char* format;
  uint32_t max_channels;
  uint32_t max_orders;
  uint32_t max_patterns;
  uint32_t max_instruments;
  uint32_t max_samples; /**< per instrument */
  /** Since the IT reader: the song message the module carries (lines end in '\n'), "" for none. */
  const char* message;
} capsule_module_info;
CAPSULE_API int capsule_module_get_info(const capsule_module* module, capsule_module_info* info);

/* The songs one order list holds (MOD, S3M and XM modules often hold several: after an end
 * marker, or where the main song never goes): the first starts at order 0, each next at the
 * first order entry that no song before it reaches; each with its pass at `rate`, measured as
 * capsule_module_duration measures. Up to `capacity` of them go into `subsongs` (may be null
 * for 0); *count gets how many there are (at most CAPSULE_MAX_SUBSONGS).
 * Example: capsule_subsong list[CAPSULE_MAX_SUBSONGS]; uint32_t n;
 *          capsule_module_subsongs(module, 44100, list, CAPSULE_MAX_SUBSONGS, &n); */
#define CAPSULE_MAX_SUBSONGS 64u
typedef struct capsule_subsong {
  uint32_t first_order;
  uint64_t frames;
  uint64_t ms;
  int endless;
} capsule_subsong;
CAPSULE_API int capsule_module_subsongs(const capsule_module* module, int rate,
                                        capsule_subsong* subsongs, uint32_t capacity,
                                        uint32_t* count);
/** Instrument `instrument` (1..instrument_count): its name and its number of samples (either
 * pointer may be null). */
CAPSULE_API int capsule_module_instrument(const capsule_module* module, uint32_t instrument,
                                          const char** name, uint32_t* sample_count);
/** The name of sample `sample` (0-based, below the instrument's sample count). */
CAPSULE_API int capsule_module_sample_name(const capsule_module* module, uint32_t instrument,
                                           uint32_t sample, const char** name);

/** The rows of pattern `pattern` (below the info's pattern_count; a status's `pattern` is one)
 * into *rows (1..256). */
CAPSULE_API int capsule_module_pattern_rows(const capsule_module* module, uint32_t pattern,
                                            uint32_t* rows);

/** A cell of a pattern as the song plays it. A MOD, S3M or IT module's commands are held as the
 * engine plays them, in XM's numbers where XM has the command. */
typedef struct capsule_cell {
  size_t size;
  uint32_t note;       /**< 0 none; 1 is C-0 and 49 C-4, up to 96 (120 in an IT song); or one of
                            CAPSULE_NOTE_OFF, CAPSULE_NOTE_CUT, CAPSULE_NOTE_FADE */
  uint32_t instrument; /**< 0 none, else 1-based */
  uint32_t volume;     /**< the volume column: XM's byte for XM, MOD and S3M (0x10-0x50 a volume
                            0..64, 0x60 and up a command); an IT song's byte plus one (0 none) */
  uint32_t effect;     /**< the command: 0-35 as XM numbers them (0-9, A-Z), 36 and up commands
                            of S3M and IT that XM lacks; 0 with parameter 0 for none */
  uint32_t parameter;
  char text[16];       /**< as its tracker shows it: "C-4 01 40 A0F" (XM and MOD, in XM's
                            letters; S3M in Scream Tracker's), "C-5 01 v64 A06" (IT); dots for
                            empty fields */
} capsule_cell;
#define CAPSULE_NOTE_OFF 255u
#define CAPSULE_NOTE_CUT 254u
#define CAPSULE_NOTE_FADE 253u
/** The cell of pattern `pattern` at `row` (below its rows) on `channel` (below the song's
 * channel_count).
 * Example: capsule_cell cell = {sizeof cell}; capsule_module_cell(module, status.pattern,
 * status.row, 0, &cell); puts(cell.text); */
CAPSULE_API int capsule_module_cell(const capsule_module* module, uint32_t pattern, uint32_t row,
                                    uint32_t channel, capsule_cell* cell);
/** The whole row as a tracker shows it, its channels' cells between '|': into `text`, cut to
 * `text_size` and always terminated (a row of 32 channels takes 481 bytes). */
CAPSULE_API int capsule_module_row_text(const capsule_module* module, uint32_t pattern,
                                        uint32_t row, char* text, size_t text_size);

/* ---- Players: a module rendered into the caller's buffer ---- */

/** A player of `module` at `rate` frames per second (CAPSULE_ERROR_RATE outside
 * CAPSULE_MIN_RATE..CAPSULE_MAX_RATE), at the song's start with global volume
 * CAPSULE_DEFAULT_GLOBAL_VOLUME. The module must outlive it. */
CAPSULE_API int capsule_player_create(const capsule_module* module, int rate,
                                      capsule_player** player);
/** The same with `sound_voices` voices for sound effects (1..CAPSULE_MAX_SOUND_VOICES; the call
 * above gives CAPSULE_SOUND_VOICES, 8), fixed for the player's life.
 * Example: capsule_player_create_with_sounds(module, 48000, 16, &player); */
CAPSULE_API int capsule_player_create_with_sounds(const capsule_module* module, int rate,
                                                  uint32_t sound_voices, capsule_player** player);
/** Null is ignored. */
CAPSULE_API void capsule_player_free(capsule_player* player);
/** Back to the song's start with `global_volume` (0..CAPSULE_MAX_GLOBAL_VOLUME; 64 is the song's
 * own full level, above it is louder), as a new player; the channel settings stay. */
CAPSULE_API int capsule_player_restart(capsule_player* player, int global_volume);
/** Plays subsong `index` (0-based, below capsule_module_subsongs' count; CAPSULE_ERROR_ARGUMENT
 * past it) alone from its start, as a restart with the last restart's global volume: it ends at
 * its end marker and starts again there, and the player's restarts and seeks begin there. With
 * none chosen, a player plays from order 0, an S3M's subsongs one after the other.
 * Example: capsule_player_select_subsong(player, 1); */
CAPSULE_API int capsule_player_select_subsong(capsule_player* player, uint32_t index);

/** Renders the next `frames` stereo frames into `stereo` (2 x frames values, left first). The
 * stream is the same however it is cut into calls. *rendered (may be null) gets the frames
 * written: fewer than asked for only once the passes asked for have played; the rest of the
 * buffer is left as it was. The float form gives the mix itself / 32768, unclipped: the 16-bit
 * form is its clipped conversion (rounded to nearest, ties to even). */
CAPSULE_API int capsule_player_render_s16(capsule_player* player, int16_t* stereo, size_t frames,
                                          size_t* rendered);
CAPSULE_API int capsule_player_render_f32(capsule_player* player, float* stereo, size_t frames,
                                          size_t* rendered);

/** Moves the player to `frame` frames (or `ms` milliseconds) from the song's start, exactly as if
 * it had rendered that far since its last restart; the stream goes on bit for bit. Nothing is
 * mixed on the way: about a seventh of the cost of rendering the same stretch, so a seek costs
 * in proportion to its target (see the README). A target past the end of the passes set ends
 * the player; one past CAPSULE_LONGEST_SEEK_MS is refused (CAPSULE_ERROR_TOO_FAR). */
CAPSULE_API int capsule_player_seek(capsule_player* player, uint64_t frame);
CAPSULE_API int capsule_player_seek_ms(capsule_player* player, uint64_t ms);

/** Plays `passes` passes, then ends: the render calls then give fewer frames than asked for and
 * the status says ended. 0 (the default) plays for ever. Counting starts here. */
CAPSULE_API int capsule_player_set_passes(capsule_player* player, uint32_t passes);

/** Where a song is and how it sounds: for a player, the last block it rendered, with the frames
 * handed out; for an output, the block being heard. */
typedef struct capsule_status {
  size_t size;
  int playing; /**< 0: nothing plays, and the rest is 0 */
  int paused;
  int ended; /**< the passes asked for have played: only silence follows */
  uint32_t channel_count;
  uint32_t song_length; /**< order table entries */
  uint32_t order;
  uint32_t pattern;
  uint32_t row;
  uint32_t speed; /**< ticks per row */
  uint32_t tempo; /**< beats per minute */
  uint32_t global_volume;
  uint32_t voices_sounding; /**< an IT module's notes in the background among them */
  uint32_t peak_left; /**< largest sample magnitude in the block, 0..32768 */
  uint32_t peak_right;
  uint64_t frame;           /**< the song position, exactly: frames of song time since the start */
  uint64_t time_ms;         /**< frame x 1000 / rate, rounded down */
  uint64_t samples_clipped; /**< samples the conversion to 16 bits clipped since the start */
  uint64_t events_dropped;  /**< events lost: more in one 20 ms block than a player keeps, or more
                               heard than an output keeps before capsule_output_take_events */
  int device_lost; /**< an output's device failed for good (its sound server gone): nothing is
                      heard, pause, seek and jump give CAPSULE_ERROR_DEVICE, and
                      capsule_output_play opens the device again or gives that error */
  uint32_t song_index;   /**< an output's: 0 while the song played is heard, n once the nth song
                            queued after it (capsule_output_queue) is */
  uint32_t songs_queued; /**< an output's: queued songs not yet heard */
} capsule_status;
CAPSULE_API int capsule_player_status(const capsule_player* player, capsule_status* status);

typedef struct capsule_channel_status {
  size_t size;
  uint32_t note;       /**< 1..96 of the note sounding, 0 for none */
  uint32_t instrument; /**< 1-based, 0 for none */
  uint32_t volume;     /**< 0..64 */
  uint32_t panning;    /**< 0..255 */
  uint32_t level;      /**< the gain the louder side of its voice moves toward, 0..255 */
  uint32_t peak;       /**< largest magnitude of its own sound in the block (measured on request) */
  int muted;
  int solo;
  float gain;
} capsule_channel_status;
/** A channel (0-based, below the song's channel count) as the last block left it. */
CAPSULE_API int capsule_player_channel_status(const capsule_player* player, uint32_t channel,
                                              capsule_channel_status* status);

/** Where a jump lands: the next row boundary, the first row of the next beat (a row index that
 * is a multiple of rows_per_beat: 1..255, or 0 for 4), or where the current pattern ends. */
enum {
  CAPSULE_JUMP_NEXT_ROW = 0,
  CAPSULE_JUMP_NEXT_BEAT = 1,
  CAPSULE_JUMP_PATTERN_END = 2,
  CAPSULE_JUMP_SONG_END = 3 /**< capsule_output_queue only: where the song's pass ends */
};
/** Moves the song to `order` (below the song length), `row` (below that pattern's rows), as a
 * position jump effect would. The last request before the boundary wins. */
CAPSULE_API int capsule_player_jump(capsule_player* player, uint32_t order, uint32_t row, int at,
                                    uint32_t rows_per_beat);
/** Adds `delta` to the song's global volume at the next tick; clamped: the volume stays within
 * 0..128, or the start when that was higher. */
CAPSULE_API int capsule_player_change_global_volume(capsule_player* player, int32_t delta);
/** Moves a master gain applied to the song after mixing to `gain` (0..1) over `ms`, a step every
 * frame. Sound effects (capsule_player_play_sound) keep their own level. */
CAPSULE_API int capsule_player_fade(capsule_player* player, float gain, uint32_t ms);
/* The listener's gain in dB (CAPSULE_LOWEST_GAIN_DB..CAPSULE_HIGHEST_GAIN_DB), on the song's mix
 * after the fade and before the conversion to 16 bits, from the next render call; kept across
 * restarts and seeks. 0 dB (the default) leaves the mix exactly as it is; below it, the mix has headroom.
 * capsule_player_set_sound_gain is the same for the sound effects, which the song's fade, gain
 * and stereo separation leave as they are. */
#define CAPSULE_LOWEST_GAIN_DB (-96.0f)
#define CAPSULE_HIGHEST_GAIN_DB 24.0f
CAPSULE_API int capsule_player_set_gain(capsule_player* player, float db);
CAPSULE_API int capsule_player_set_sound_gain(capsule_player* player, float db);
/** How voices read between their samples' frames, as the length of the filter: 2, linear (the
 * default, and every render before the choice existed); 4, a 4-point cubic, cleaner on high
 * notes at some cost; 8, an 8-tap windowed sinc band-limited to the note's step, the least
 * aliasing at about twice the linear's cost. 0 and 1, the values of LINEAR and CUBIC in 2.0,
 * are still taken for them (so 1 is not a filter of one tap). And the stereo separation,
 * 0..200 % (0 mono, 100 the mix as it is, the default). From the next render call on; kept
 * across restarts and seeks. */
enum {
  CAPSULE_INTERPOLATION_LINEAR = 2,
  CAPSULE_INTERPOLATION_CUBIC = 4,
  CAPSULE_INTERPOLATION_SINC = 8
};
CAPSULE_API int capsule_player_set_interpolation(capsule_player* player, int interpolation);
CAPSULE_API int capsule_player_set_stereo_separation(capsule_player* player, uint32_t percent);

/** The listener's control of a channel (0-based, below the song's channel count), ramped in
 * without a click, kept across restarts and seeks. While any channel is solo only solo channels
 * sound, muted or not (solo wins, as in trackers); a gain (0..1) scales the channel. */
CAPSULE_API int capsule_player_mute_channel(capsule_player* player, uint32_t channel, int muted);
CAPSULE_API int capsule_player_solo_channel(capsule_player* player, uint32_t channel, int solo);
CAPSULE_API int capsule_player_set_channel_gain(capsule_player* player, uint32_t channel,
                                                float gain);
/** Measures each channel's peak from the next block on (every voice mixed a second time, alone:
 * about twice the cost while on; the mix is unchanged). */
CAPSULE_API int capsule_player_measure_channel_peaks(capsule_player* player, int measure);

/* The listener's tempo and pitch, each a factor (CAPSULE_MIN_FACTOR..CAPSULE_MAX_FACTOR; 1, the
 * default, plays the song exactly as written): the tempo divides every tick's length without
 * changing the pitch, the pitch multiplies every voice's frequency without changing the tempo.
 * Taken at the next tick; kept across restarts and seeks (a seek replays the song at the factor
 * in force). */
#define CAPSULE_MIN_FACTOR 0.25
#define CAPSULE_MAX_FACTOR 4.0
CAPSULE_API int capsule_player_set_tempo(capsule_player* player, double factor);
CAPSULE_API int capsule_player_set_pitch(capsule_player* player, double factor);

/* ---- Events: the song followed at exact frames ---- */

enum {
  CAPSULE_EVENT_ROW = 1,       /**< a row starts */
  CAPSULE_EVENT_BEAT = 2,      /**< a row that is a multiple of rows_per_beat; value: row / it */
  CAPSULE_EVENT_PATTERN = 3,   /**< the first row played of an order entry */
  CAPSULE_EVENT_NOTE_ON = 4,   /**< a note starts: new, repeated, delayed (at the tick it starts)
                                  or retriggered; channel, note, instrument, volume */
  CAPSULE_EVENT_KEY_OFF = 5,   /**< a key-off note or effect; channel */
  CAPSULE_EVENT_NOTE_CUT = 6,  /**< effect ECx, at the tick it cuts; channel */
  CAPSULE_EVENT_LOOP_JUMP = 7, /**< a pattern loop (E6x) went back: at the row it went back to */
  CAPSULE_EVENT_PASS_END = 8,  /**< a pass ended, where the next begins; value: passes done */
  CAPSULE_EVENT_SONG_END = 9,  /**< the passes set have played: the render ends at this frame */
  CAPSULE_EVENT_CUE = 10,      /* effect EFx, a cue the composer wrote: it does nothing to the
                                  sound; channel, value: x */
  CAPSULE_EVENT_SONG_START = 11 /**< an output's queued song starts (capsule_output_queue):
                                   its first frame; order: where it starts, value: its index
                                   (capsule_status.song_index), low 8 bits. Outputs only. */
};
#define CAPSULE_EVENT_BIT(kind) (1u << (kind))
#define CAPSULE_EVENTS_ALL 0xFFEu

/** One event. Fixed at 24 bytes for good: later fields take the reserved bytes. */
typedef struct capsule_event {
  uint64_t frame;  /**< of song time since the start, as capsule_status.frame counts: the same for
                      a song however it is rendered, cut into calls or sought */
  uint32_t offset; /**< frames into the buffer of the render call that gave it (players; 0 for
                      outputs) */
  uint8_t kind;
  uint8_t channel; /**< 0-based */
  uint8_t order;   /**< where the song is: order entry, pattern, row and tick */
  uint8_t pattern;
  uint8_t row;
  uint8_t tick;
  uint8_t note;       /**< 1..96 */
  uint8_t instrument; /**< 1-based */
  uint8_t volume;     /**< 0..64 */
  uint8_t value;
  uint8_t reserved[2];
} capsule_event;
/** "row", "beat", "pattern", "note", "key-off", "cut", "loop", "pass-end", "song-end", "cue";
 * "unknown" for another. */
CAPSULE_API const char* capsule_event_name(int kind);

/** Called on the rendering thread inside a render call, once per event in frame order, as the
 * frames it falls in are written: `offset` is where in this call's buffer. It must not call back
 * into the same player's rendering-thread calls. Copy what it needs: *event lives for the call. */
typedef void (*capsule_event_callback)(void* user, const capsule_event* event);
/** Hands the events of the kinds in `kinds` (CAPSULE_EVENT_BIT of each, CAPSULE_EVENTS_ALL, or 0
 * for none) to `callback` from the next 20 ms block rendered on (set before the first render,
 * from the song's start); a beat is every `rows_per_beat` rows
 * (1..255, 0 for 4). A seek hands over only what follows its target. Nothing is allocated while
 * rendering: the first call that asks for events takes about 24 KB, CAPSULE_ERROR_MEMORY if it
 * can't. A block of 20 ms holds up to 1024 events; more are counted in events_dropped. Without
 * events (the default) rendering is exactly as before. */
CAPSULE_API int capsule_player_set_events(capsule_player* player, uint32_t kinds,
                                          uint32_t rows_per_beat, capsule_event_callback callback,
                                          void* user);

/* ---- Sound effects: the song's instruments played by the program ---- */

/* Plays `instrument` (1-based) at `note` (1..96, 49 is C-4) with `volume` (0..64) and `panning`
 * (0..255, or CAPSULE_SAMPLE_PANNING for the sample's own) on one of CAPSULE_SOUND_VOICES voices
 * of its own that the song never takes, from the next tick: envelopes, fadeout, auto-vibrato and
 * the ramps of the song's own notes, at the song's full level whatever its global volume, in tune
 * with the pitch factor. The voices are used in turn; *voice (may be null) says which, for
 * capsule_player_release_sound. A note still sounding on that voice fades out without a click.
 * An instrument without a sample at that note plays nothing. Sound effects end with the song,
 * and a restart or seek silences them. */
#define CAPSULE_SOUND_VOICES 8
#define CAPSULE_MAX_SOUND_VOICES 32
#define CAPSULE_SAMPLE_PANNING (-1)
#define CAPSULE_DEFAULT_SOUND_PRIORITY 128u
CAPSULE_API int capsule_player_play_sound(capsule_player* player, uint32_t instrument,
                                          uint32_t note, uint32_t volume, int panning,
                                          uint32_t* voice);
/** The same at `priority` (0..255; capsule_player_play_sound gives
 * CAPSULE_DEFAULT_SOUND_PRIORITY): a voice that sounds no more is taken first, in turn; when all
 * sound, the one playing the lowest priority (the oldest of equals) is taken if that is not
 * above `priority`; if every one plays a higher priority, CAPSULE_ERROR_BUSY and nothing plays.
 * Example: capsule_player_play_sound_with_priority(player, 3, 49, 64, CAPSULE_SAMPLE_PANNING,
 * 200, &voice);   an explosion no footstep cuts off */
CAPSULE_API int capsule_player_play_sound_with_priority(capsule_player* player,
                                                        uint32_t instrument, uint32_t note,
                                                        uint32_t volume, int panning,
                                                        uint32_t priority, uint32_t* voice);
/** A sound from PCM the program gives, beside the song's instruments: `frames` frames of
 * `channels` (1 or 2) interleaved samples, CAPSULE_PCM_S16 or CAPSULE_PCM_F32 (-1..1, held
 * there), played at `rate` frames per second (CAPSULE_MIN_RATE..CAPSULE_MAX_RATE) whatever the
 * player's rate, looping from `loop_start` to `loop_end` (0: no loop). The PCM is copied: it
 * can go once this returns. CAPSULE_ERROR_ARGUMENT for a null, 0 or more than 2^28 frames, a
 * loop outside the frames; CAPSULE_ERROR_MEMORY. Free it only once every player and output that
 * played it is freed or restarted.
 * Example: capsule_sound_create(pcm, 22050, 1, CAPSULE_PCM_S16, 22050, 0, 0, &sound); */
typedef struct capsule_sound capsule_sound;
enum { CAPSULE_PCM_S16 = 0, CAPSULE_PCM_F32 = 1 };
CAPSULE_API int capsule_sound_create(const void* pcm, size_t frames, int channels, int format,
                                     int rate, size_t loop_start, size_t loop_end,
                                     capsule_sound** sound);
/** Null is ignored. */
CAPSULE_API void capsule_sound_free(capsule_sound* sound);
/** Plays `sound` as a sound effect with `volume`, `panning` and `priority` as
 * capsule_player_play_sound_with_priority: a stereo sound takes two voices, its sides to the
 * left and the right (`panning` is for mono ones), *voice the first, and a release of either
 * keys both off. Released, a sound from PCM falls silent at once (ramped). */
CAPSULE_API int capsule_player_play_pcm(capsule_player* player, const capsule_sound* sound,
                                        uint32_t volume, int panning, uint32_t priority,
                                        uint32_t* voice);
/** Keys the voice's note off at the next tick: it goes on through its envelope's release and
 * fadeout, or without a volume envelope falls silent at once (ramped). */
CAPSULE_API int capsule_player_release_sound(capsule_player* player, uint32_t voice);

/** Controls at a frame. Every control above acts from the first frame of the next render call
 * (the song's part of it, a jump, a volume change or a sound, from the first tick at or after
 * that frame, as the song's own effects act). capsule_player_schedule gives one for frame
 * `frame` of the player's stream (its frames since the last restart or seek) instead, exactly
 * there whatever the render calls' sizes: a fade from that very frame, the others at the first
 * tick at or after it. A frame already rendered acts as the untimed call would; a restart or a
 * seek drops what waits. Each kind is checked as its untimed call checks it, and acts as it
 * says; a sound's voice is chosen (and written to `voice`) when it is scheduled. At most
 * CAPSULE_SCHEDULED_CONTROLS wait at once: CAPSULE_ERROR_BUSY beyond.
 *
 * The record's size is the caller's to set, as for the status records.
 *
 * Example: capsule_control c = {sizeof c}; c.kind = CAPSULE_CONTROL_SOUND; c.instrument = 3;
 * c.note = 49; c.volume = 64; c.panning = CAPSULE_SAMPLE_PANNING;
 * c.priority = CAPSULE_DEFAULT_SOUND_PRIORITY; capsule_player_schedule(player, 96000, &c); */
enum {
  CAPSULE_CONTROL_JUMP = 1,          /**< order, row, at, rows_per_beat */
  CAPSULE_CONTROL_GLOBAL_VOLUME = 2, /**< delta */
  CAPSULE_CONTROL_FADE = 3,          /**< gain, ms */
  CAPSULE_CONTROL_SOUND = 4,         /**< instrument, note, volume, panning, priority; voice out */
  CAPSULE_CONTROL_PCM = 5,           /**< sound, volume, panning, priority; voice out */
  CAPSULE_CONTROL_RELEASE = 6        /**< voice */
};
#define CAPSULE_SCHEDULED_CONTROLS 64
typedef struct capsule_control {
  size_t size; /**< sizeof(capsule_control) */
  int kind;    /**< CAPSULE_CONTROL_* */
  uint32_t order, row;
  int at;
  uint32_t rows_per_beat;
  int32_t delta;
  float gain;
  uint32_t ms;
  uint32_t instrument, note, volume;
  int panning;
  uint32_t priority;
  const capsule_sound* sound;
  uint32_t voice;
} capsule_control;
CAPSULE_API int capsule_player_schedule(capsule_player* player, uint64_t frame,
                                        capsule_control* control);

/* ---- Outputs: a module played on the sound card by a thread of its own ---- */

/* The ring an output keeps rendered ahead holds about twice its latency: 70 ms gives six 20 ms
 * blocks, as the entry program plays. */
#define CAPSULE_DEFAULT_LATENCY_MS 70u
#define CAPSULE_MIN_LATENCY_MS 70u
#define CAPSULE_MAX_LATENCY_MS 1000u

/** Opens the audio device for 16-bit stereo at `rate` (CAPSULE_ERROR_RATE) with `latency_ms`
 * (CAPSULE_MIN_LATENCY_MS..CAPSULE_MAX_LATENCY_MS). CAPSULE_ERROR_DEVICE, with the reason in
 * error, when there is none. Several outputs play side by side, each with its own stream. */
CAPSULE_API int capsule_output_create(int rate, uint32_t latency_ms, capsule_output** output,
                                      char* error, size_t error_size);
/** The same with `sound_voices` voices for sound effects, as capsule_player_create_with_sounds. */
CAPSULE_API int capsule_output_create_with_sounds(int rate, uint32_t latency_ms,
                                                  uint32_t sound_voices, capsule_output** output,
                                                  char* error, size_t error_size);
/** Stops what plays (within a few blocks, also during a seek) and closes the device. Null is
 * ignored. */
CAPSULE_API void capsule_output_free(capsule_output* output);
/** Plays `module` from its start with `global_volume` (0..CAPSULE_MAX_GLOBAL_VOLUME), stopping
 * what plays first; returns once the ring is rendered and the device plays it. */
CAPSULE_API int capsule_output_play(capsule_output* output, const capsule_module* module,
                                    int global_volume);
/** The same, playing subsong `index` of capsule_module_subsongs (CAPSULE_ERROR_ARGUMENT past its
 * count); the output's seeks then count from the subsong's start.
 * Example: capsule_output_play_subsong(output, module, 1, CAPSULE_DEFAULT_GLOBAL_VOLUME); */
CAPSULE_API int capsule_output_play_subsong(capsule_output* output, const capsule_module* module,
                                            uint32_t index, int global_volume);
/** Stops the sound: the device goes silent and the module may be freed. CAPSULE_ERROR_STATE when
 * nothing plays. */
CAPSULE_API int capsule_output_stop(capsule_output* output);
/* The calls below give CAPSULE_ERROR_STATE when nothing plays, but for status. */
/** Pauses or resumes: the device goes silent and the song holds its place. */
CAPSULE_API int capsule_output_pause(capsule_output* output, int paused);
/** The block being heard; playing is 0 when nothing plays. */
CAPSULE_API int capsule_output_status(const capsule_output* output, capsule_status* status);
CAPSULE_API int capsule_output_channel_status(const capsule_output* output, uint32_t channel,
                                              capsule_channel_status* status);
/** Seeks to `frame` (or `ms`), rounded down to a block's edge, as capsule_player_seek would. The
 * sound goes on meanwhile, and the target is heard after the ring once it is ready; a later
 * seek replaces one not yet heard. */
CAPSULE_API int capsule_output_seek(capsule_output* output, uint64_t frame);
CAPSULE_API int capsule_output_seek_ms(capsule_output* output, uint64_t ms);
/** As for players, heard after the ring. */
CAPSULE_API int capsule_output_jump(capsule_output* output, uint32_t order, uint32_t row, int at,
                                    uint32_t rows_per_beat);
CAPSULE_API int capsule_output_change_global_volume(capsule_output* output, int32_t delta);
CAPSULE_API int capsule_output_fade(capsule_output* output, float gain, uint32_t ms);
/** The listener's gain in dB for what plays and every later play (never CAPSULE_ERROR_STATE). */
CAPSULE_API int capsule_output_set_gain(capsule_output* output, float db);
CAPSULE_API int capsule_output_set_sound_gain(capsule_output* output, float db);
/** As for players; like the gain, for what plays and every later play. */
CAPSULE_API int capsule_output_set_interpolation(capsule_output* output, int interpolation);
CAPSULE_API int capsule_output_set_stereo_separation(capsule_output* output, uint32_t percent);
CAPSULE_API int capsule_output_mute_channel(capsule_output* output, uint32_t channel, int muted);
CAPSULE_API int capsule_output_solo_channel(capsule_output* output, uint32_t channel, int solo);
CAPSULE_API int capsule_output_set_channel_gain(capsule_output* output, uint32_t channel,
                                                float gain);
/** The passes each later capsule_output_play plays before the device goes silent and the status
 * says ended (0, the default: for ever). Never CAPSULE_ERROR_STATE. */
CAPSULE_API int capsule_output_set_passes(capsule_output* output, uint32_t passes);
/** As for players; like the gain, for what plays and every later play. */
CAPSULE_API int capsule_output_set_tempo(capsule_output* output, double factor);
CAPSULE_API int capsule_output_set_pitch(capsule_output* output, double factor);
/** As for players, heard after the ring. */
CAPSULE_API int capsule_output_play_sound(capsule_output* output, uint32_t instrument,
                                          uint32_t note, uint32_t volume, int panning,
                                          uint32_t* voice);
CAPSULE_API int capsule_output_play_sound_with_priority(capsule_output* output,
                                                        uint32_t instrument, uint32_t note,
                                                        uint32_t volume, int panning,
                                                        uint32_t priority, uint32_t* voice);
CAPSULE_API int capsule_output_play_pcm(capsule_output* output, const capsule_sound* sound,
                                        uint32_t volume, int panning, uint32_t priority,
                                        uint32_t* voice);
CAPSULE_API int capsule_output_release_sound(capsule_output* output, uint32_t voice);
/** Queues `module` to follow what plays (after the songs queued before it), from order `order`
 * (0: its start, as capsule_output_play plays it), where the song before reaches its next row,
 * beat (CAPSULE_JUMP_NEXT_BEAT, a multiple of rows_per_beat: 1..255, or 0 for 4), pattern end
 * or pass end (CAPSULE_JUMP_SONG_END): the first such place the feeder has not yet rendered,
 * which is heard the ring's latency later. Gapless and exact to the frame; with `crossfade_ms`
 * (0..10000, 0: none) the song before goes on that long, fading out as the next fades in. Where
 * the song before ends first (its passes played), the next starts there. Each plays at the
 * global volume the play began with, with the output's settings and passes. The status's
 * song_index and songs_queued say which is heard, and a CAPSULE_EVENT_SONG_START event marks
 * the frame each starts. The modules must stay loaded while the output plays. At most 4 wait:
 * CAPSULE_ERROR_BUSY beyond; CAPSULE_ERROR_STATE when nothing plays. A seek under way puts the
 * switch off to the next such place.
 *
 * Example: capsule_output_queue(output, boss_theme, 0, CAPSULE_JUMP_NEXT_BEAT, 4, 0); */
CAPSULE_API int capsule_output_queue(capsule_output* output, const capsule_module* module,
                                     uint32_t order, int at, uint32_t rows_per_beat,
                                     uint32_t crossfade_ms);
/** A control at frame `frame` of what plays, as capsule_player_schedule gives one to a player:
 * the feeder renders ahead of what is heard, and a frame it has rendered already acts at once. */
CAPSULE_API int capsule_output_schedule(capsule_output* output, uint64_t frame,
                                        capsule_control* control);
/** Events as heard: the output keeps the events of the kinds in `kinds` (as for players) for what
 * plays and every later play, and capsule_output_take_events hands out, on the caller's thread,
 * those whose frame the device has played by now (the ring's delay accounted for, to within
 * about 5 ms), oldest first: up to `capacity` into `events`, *count saying how many. Call it
 * every frame of a display; up to 4096 heard events wait, more are counted in events_dropped.
 * A seek's target follows what the ring still held, as it is heard. Never CAPSULE_ERROR_STATE
 * for set_events; take_events gives CAPSULE_ERROR_STATE when nothing plays. */
CAPSULE_API int capsule_output_set_events(capsule_output* output, uint32_t kinds,
                                          uint32_t rows_per_beat);
CAPSULE_API int capsule_output_take_events(capsule_output* output, capsule_event* events,
                                           size_t capacity, size_t* count);

#ifdef __cplusplus
}
#endif

#endif

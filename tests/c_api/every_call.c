/* Calls every function of the C interface, built as C99 against the installed library:
 *   every_call SONG EXPECTED.raw
 * SONG is loaded from memory; EXPECTED.raw is what capsule-render writes for it (44100 Hz).
 * Prints one line per fault and exits 1 on any. */
#include <capsule/capsule_c.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Makes one long run of checks in which state carries over from step to step. A module loaded from
   memory feeds two players, and the second of sound that the first one renders becomes the
   reference for the streams rendered in turns, after seeks, from a subsong and as floats. Buffers
   and handles are reused, so moving a step can change what a later one starts from. A failed check
   is printed and counted and the run goes on; the count decides the exit code. The part that needs
   a sound device runs only when one can be opened. */
enum { kRate = 44100, kFrames = 44100 };

/* Raised by CHECK alone, in main and in the helpers, and turned into the exit code at the end of
   main. */
static int faults = 0;
/* The message must start with a string literal, because the prefix is joined to it at compile
   time. The condition is evaluated once, which matters as it often holds the very call under test;
   the message arguments are evaluated after it, and only on failure. The do/while wrapper makes
   the macro one statement, so it can be the body of an unbraced for. */
#define CHECK(condition, ...)                      \
  do {                                             \
    if (!(condition)) {                            \
      fprintf(stderr, "every_call: " __VA_ARGS__); \
      fputc('\n', stderr);                         \
      ++faults;                                    \
    }                                              \
  } while (0)

/* The caller frees the result. NULL means the file did not open, memory ran out or the read came
   up short; size is written in the last two cases as well, so test the pointer and not the size. */
static unsigned char* readWhole(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  unsigned char* bytes;
  long length;
  if (f == NULL) return NULL;
  /* The length comes from the position at the end of the file, which is a byte count because the
     file is opened in binary mode; the position must then go back to the start before reading. */
  fseek(f, 0, SEEK_END);
  length = ftell(f);
  fseek(f, 0, SEEK_SET);
  /* The extra byte keeps the request above zero for an empty file, where malloc(0) may return NULL
     and look like a failure. */
  bytes = malloc((size_t)length + 1);
  if (bytes != NULL && fread(bytes, 1, (size_t)length, f) != (size_t)length) {
    free(bytes);
    bytes = NULL;
  }
  fclose(f);
  *size = (size_t)length;
  return bytes;
}

/* Renders `frames` frames in pieces of `piece`. */
static void render(capsule_player* player, int16_t* out, size_t frames, size_t piece) {
  size_t done;
  for (done = 0; done < frames; done += piece) {
    /* The last piece is cut to what is left: 300 frames in pieces of 7 make 42 calls of 7 and one
       of 6. Without the cut the last call would write past the end of out. */
    const size_t n = frames - done < piece ? frames - done : piece;
    size_t rendered = 0;
    /* Frames are interleaved stereo, two samples each, hence out + 2 * done. A count below n is a
       fault here, so this helper suits only stretches in which the song does not end; the run to
       the song's end in main calls the library directly. */
    CHECK(capsule_player_render_s16(player, out + 2 * done, n, &rendered) == CAPSULE_OK &&
              rendered == n,
          "render returned a short count");
  }
}

/* Returns a copy, so several fields can be tested against one moment, while two calls in one
   expression ask the player twice. */
static capsule_status statusOf(const capsule_player* player) {
  capsule_status status;
  memset(&status, 0, sizeof status);
  /* The record carries its own size, which the caller fills in before the call; the other records
     in this program with a size field are prepared in the same way. */
  status.size = sizeof status;
  CHECK(capsule_player_status(player, &status) == CAPSULE_OK, "status");
  return status;
}

int main(int argc, char** argv) {
  size_t size = 0, expectedSize = 0, i, rendered;
  unsigned char* song;
  unsigned char* expected;
  char why[200], version[32];
  capsule_module* module = NULL;
  capsule_module* broken = NULL;
  capsule_player* a = NULL;
  capsule_player* b = NULL;
  capsule_output* output = NULL;
  capsule_status status;
  int error;
  /* The reference stream. It is filled first from the file's module and then again from the module
     loaded from memory, and is only read after that; first and second are scratch space. */
  int16_t* alone = malloc(sizeof(int16_t) * 2 * kFrames);
  int16_t* first = malloc(sizeof(int16_t) * 2 * kFrames);
  int16_t* second = malloc(sizeof(int16_t) * 2 * kFrames);
  float* floats = malloc(sizeof(float) * 2 * 4096);
  const char text[] = "a text file, long enough to be anything at all";

  /* Exit code 2 means that the checks could not start: wrong arguments, no memory or an unreadable
     input. Faults found by the checks give 1. */
  if (argc != 3 || alone == NULL || first == NULL || second == NULL || floats == NULL) return 2;
  song = readWhole(argv[1], &size);
  expected = readWhole(argv[2], &expectedSize);
  if (song == NULL || expected == NULL) return 2;

  /* Ties three things together: the numbers in the header, the string in the header and what the
     linked library reports. A header from one build used with a library from another fails here. */
  sprintf(version, "%d.%d.%d", CAPSULE_VERSION_MAJOR, CAPSULE_VERSION_MINOR, CAPSULE_VERSION_PATCH);
  CHECK(strcmp(capsule_version(), version) == 0 && strcmp(version, CAPSULE_VERSION_STRING) == 0,
        "version %s, built against %s", capsule_version(), version);
  CHECK(strcmp(capsule_error_message(CAPSULE_OK), "no error") == 0, "message of OK");
  /* Walks the codes by value, so each number between these two needs a message of its own. A code
     added above CAPSULE_ERROR_BUSY is not covered until the upper bound moves. */
  for (error = CAPSULE_ERROR_ARGUMENT; error <= CAPSULE_ERROR_BUSY; ++error)
    CHECK(strcmp(capsule_error_message(error), "unknown error") != 0, "no message for %d", error);
  CHECK(strcmp(capsule_error_message(99), "unknown error") == 0, "message of 99");

  /* Errors: codes with a reason, and no handle. */
  CHECK(capsule_module_load(text, sizeof text, &broken, why, sizeof why) == CAPSULE_ERROR_DATA,
        "text loaded");
  /* Reads the reason left by the load just above, so no other call that writes to why may come
     between them. The wording is compared whole and has to change together with the library's. */
  CHECK(broken == NULL && strcmp(why, "neither a module (XM, MOD, S3M, IT) nor a song image") == 0, "text: %s",
        why);
  /* Only the length passed is halved; the buffer still holds the whole song, which is loaded in
     full further down. */
  CHECK(capsule_module_load(song, size / 2, &broken, why, sizeof why) == CAPSULE_ERROR_DATA,
        "half a song loaded");
  /* The reason is optional: with no buffer for it, the same data must still give the same error
     code. */
  CHECK(capsule_module_load(song, size / 2, &broken, NULL, 0) == CAPSULE_ERROR_DATA,
        "no room for a reason");
  CHECK(capsule_module_load(NULL, 0, &broken, why, sizeof why) == CAPSULE_ERROR_ARGUMENT,
        "null data");

  /* From a file: what the bytes give, and a reason naming the file when it cannot be read. */
  CHECK(capsule_module_load_file("no-such-song.xm", &broken, why, sizeof why) == CAPSULE_ERROR_FILE &&
            broken == NULL && strncmp(why, "no-such-song.xm: cannot open: ", 30) == 0,
        "missing file: %s", why);
  CHECK(capsule_module_load_file(".", &broken, why, sizeof why) == CAPSULE_ERROR_FILE &&
            strcmp(why, ".: is a folder, not a file") == 0,
        "folder: %s", why);
  CHECK(capsule_module_load_file(NULL, &broken, why, sizeof why) == CAPSULE_ERROR_ARGUMENT,
        "null path");
  CHECK(capsule_module_load_file(argv[1], NULL, why, sizeof why) == CAPSULE_ERROR_ARGUMENT,
        "null module");
  CHECK(capsule_module_load_file(argv[1], &module, why, sizeof why) == CAPSULE_OK, "file: %s", why);
  /* A failed load has been counted already and leaves nothing to play, so the block is skipped and
     the run goes on with the bytes in memory. */
  if (module != NULL) {
    CHECK(capsule_player_create(module, kRate, &a) == CAPSULE_OK, "create from the file's module");
    if (a != NULL) {
      render(a, alone, kFrames, 441);
      /* The size is tested first so that memcmp cannot read past a short file. One second is 44100
         * 2 samples of 2 bytes, 176400 bytes; a longer EXPECTED.raw is fine, as only its start is
         compared. */
      CHECK(expectedSize >= sizeof(int16_t) * 2 * kFrames &&
                memcmp(alone, expected, sizeof(int16_t) * 2 * kFrames) == 0,
            "the file's module plays other than its bytes do");
    }
    /* The player is freed before the module it was made from. Both handles go back to NULL because
       they are used again, and a later check that a refused create gives no player relies on a
       being NULL. */
    capsule_player_free(a);
    a = NULL;
    capsule_module_free(module);
    module = NULL;
  }

  CHECK(capsule_module_load(song, size, &module, why, sizeof why) == CAPSULE_OK, "load: %s", why);
  free(song); /* the module keeps nothing of the bytes */
  /* Everything below needs the module. The failure has already been reported by the CHECK on the
     load. */
  if (module == NULL) return 1;

  /* Pattern data: a cell and a row as a tracker shows them; what the song lacks is refused. */
  {
    uint32_t rows = 0;
    capsule_cell cell;
    char line[600];
    memset(&cell, 0, sizeof cell);
    cell.size = sizeof cell;
    /* rows is used again below as the first row number that does not exist: with 64 rows the valid
       ones are 0 to 63, and asking for row 64 must fail. */
    CHECK(capsule_module_pattern_rows(module, 0, &rows) == CAPSULE_OK && rows >= 1 && rows <= 256,
          "pattern 0 has %u rows", (unsigned)rows);
    CHECK(capsule_module_cell(module, 0, 0, 0, &cell) == CAPSULE_OK && strlen(cell.text) >= 13,
          "cell text '%s'", cell.text);
    /* A row's text begins with the text of its first channel's cell, so only that many characters
       are compared. This needs cell as the call before left it. */
    CHECK(capsule_module_row_text(module, 0, 0, line, sizeof line) == CAPSULE_OK &&
              strncmp(line, cell.text, strlen(cell.text)) == 0,
          "row text '%s'", line);
    CHECK(capsule_module_cell(module, 0, rows, 0, &cell) == CAPSULE_ERROR_ARGUMENT, "row past the end");
    CHECK(capsule_module_cell(NULL, 0, 0, 0, &cell) == CAPSULE_ERROR_ARGUMENT, "null module");
    CHECK(capsule_module_pattern_rows(module, 256, &rows) == CAPSULE_ERROR_ARGUMENT, "pattern 256");
    CHECK(capsule_module_row_text(module, 0, 0, NULL, 10) == CAPSULE_ERROR_ARGUMENT, "null text");
  }

  /* A sound from the program's own PCM, on a player of its own; refused where it cannot be. */
  {
    int16_t pcm[2000];
    capsule_sound* sound = NULL;
    capsule_sound* none = NULL;
    capsule_player* p = NULL;
    uint32_t voice = 99;
    /* A sawtooth that repeats every 50 samples, from -15000 up to 49 * 600 - 15000 = 14400, so
       each value fits in 16 bits. The 2000 samples are 1000 stereo frames. */
    for (i = 0; i < 2000; ++i) pcm[i] = (int16_t)((i % 50) * 600 - 15000);
    CHECK(capsule_sound_create(pcm, 1000, 2, CAPSULE_PCM_S16, 22050, 0, 0, &sound) == CAPSULE_OK,
          "sound");
    CHECK(capsule_sound_create(pcm, 1000, 3, CAPSULE_PCM_S16, 22050, 0, 0, &none) ==
              CAPSULE_ERROR_ARGUMENT && none == NULL, "three channels");
    CHECK(capsule_sound_create(pcm, 1000, 1, CAPSULE_PCM_S16, 7999, 0, 0, &none) == CAPSULE_ERROR_RATE,
          "rate 7999");
    CHECK(capsule_player_create_with_sounds(module, kRate, 0, &p) == CAPSULE_ERROR_ARGUMENT &&
              p == NULL, "no voices for sounds");
    CHECK(capsule_player_create_with_sounds(module, kRate, CAPSULE_MAX_SOUND_VOICES + 1, &p) ==
              CAPSULE_ERROR_ARGUMENT, "too many voices for sounds");
    /* Two voices are just what one stereo sound takes up. With more of them, the lower-priority
       sound further down could find a free voice and would not be refused. */
    CHECK(capsule_player_create_with_sounds(module, kRate, 2, &p) == CAPSULE_OK,
          "a player for the sound");
    /* voice starts at 99, so a small value shows that the call has written it. */
    CHECK(capsule_player_play_pcm(p, sound, 64, CAPSULE_SAMPLE_PANNING, 128, &voice) == CAPSULE_OK &&
              voice < CAPSULE_SOUND_VOICES, "play the sound");
    CHECK(capsule_player_play_pcm(p, NULL, 64, 0, 128, &voice) == CAPSULE_ERROR_ARGUMENT, "null sound");
    /* Its two voices are the stereo sound's: another at a lower priority finds none. */
    CHECK(capsule_player_play_pcm(p, sound, 64, CAPSULE_SAMPLE_PANNING, 127, &voice) ==
              CAPSULE_ERROR_BUSY, "a lower priority took a voice");
    /* Brings the player to frame 4410, which leaves the frames 6000 and 7000 used below still
       ahead of it. */
    render(p, first, 4410, 441);
    CHECK(capsule_player_release_sound(p, voice) == CAPSULE_OK, "release the sound");
    {
      /* Controls at a frame: a sound, then its release, then what the calls refuse. */
      capsule_control c;
      memset(&c, 0, sizeof c);
      c.size = sizeof c;
      c.kind = CAPSULE_CONTROL_PCM;
      c.sound = sound;
      c.volume = 64;
      c.panning = CAPSULE_SAMPLE_PANNING;
      c.priority = 200;
      /* A value out of range for two voices, so the next check can tell that the call wrote the
         voice back into the record. */
      c.voice = 99;
      CHECK(capsule_player_schedule(p, 6000, &c) == CAPSULE_OK && c.voice < 2,
            "a sound at a frame");
      /* Only the kind changes: the record still holds the voice that the scheduled sound was
         given. The same record serves all the calls in this block, so each step sets just what
         differs. */
      c.kind = CAPSULE_CONTROL_RELEASE;
      CHECK(capsule_player_schedule(p, 7000, &c) == CAPSULE_OK, "its release at a frame");
      c.kind = CAPSULE_CONTROL_FADE;
      c.gain = 0.5f;
      c.ms = 10;
      CHECK(capsule_player_schedule(p, UINT64_MAX, &c) == CAPSULE_OK, "a fade at the last frame");
      c.gain = 2.0f;
      CHECK(capsule_player_schedule(p, 6000, &c) == CAPSULE_ERROR_ARGUMENT, "a gain of 2");
      c.kind = 7;
      CHECK(capsule_player_schedule(p, 6000, &c) == CAPSULE_ERROR_ARGUMENT, "an unknown kind");
      c.kind = CAPSULE_CONTROL_JUMP;
      /* The order is still 0 from the memset, so the short size is the one thing wrong with this
         jump. The size is put right again before the order is made too large, for the same reason. */
      c.size = sizeof c - 1;
      CHECK(capsule_player_schedule(p, 6000, &c) == CAPSULE_ERROR_ARGUMENT, "a short record");
      c.size = sizeof c;
      c.order = 9999;
      CHECK(capsule_player_schedule(p, 6000, &c) == CAPSULE_ERROR_ARGUMENT, "a jump too far");
      CHECK(capsule_player_schedule(p, 6000, NULL) == CAPSULE_ERROR_ARGUMENT, "a null control");
      CHECK(capsule_player_schedule(NULL, 6000, &c) == CAPSULE_ERROR_ARGUMENT, "a null player");
      /* Carries the player from frame 4410 to 8820, past both the scheduled sound at 6000 and its
         release at 7000. */
      render(p, first, 4410, 441);
    }
    capsule_player_free(p);
    capsule_sound_free(sound);
    capsule_sound_free(NULL);
  }
  CHECK(capsule_player_create(module, 7999, &a) == CAPSULE_ERROR_RATE && a == NULL,
        "rate 7999 taken");
  CHECK(capsule_player_create(NULL, kRate, &a) == CAPSULE_ERROR_ARGUMENT, "null module taken");

  /* A player alone gives what capsule-render writes. */
  CHECK(capsule_player_create(module, kRate, &a) == CAPSULE_OK, "create");
  /* Fills alone anew, this time from the module loaded from memory. Every later comparison against
     alone relies on this stream. */
  render(a, alone, kFrames, 441);
  CHECK(expectedSize >= sizeof(int16_t) * 2 * kFrames &&
            memcmp(alone, expected, sizeof(int16_t) * 2 * kFrames) == 0,
        "a player's stream differs from capsule-render's");
  status = statusOf(a);
  /* After 44100 frames at 44100 Hz the time is exactly 1000 ms. SONG must still be playing at that
     point. */
  CHECK(status.playing && status.channel_count > 0 && status.frame == kFrames &&
            status.time_ms == 1000,
        "status after a second: frame %lu, time %lu", (unsigned long)status.frame,
        (unsigned long)status.time_ms);

  /* Two players in turns, in one thread, each give what they give alone. */
  CHECK(capsule_player_restart(a, CAPSULE_DEFAULT_GLOBAL_VOLUME) == CAPSULE_OK, "restart");
  /* Comes between the restart and the rendering on purpose: the comparison below also shows that a
     refused restart leaves the player as it was. */
  CHECK(capsule_player_restart(a, 256) == CAPSULE_ERROR_ARGUMENT, "restart at 256 taken");
  CHECK(capsule_player_create(module, kRate, &b) == CAPSULE_OK, "second player");
  /* 44100 / 300 gives 147 turns. In each one the first player renders 300 frames in a single call
     and the second the same frames in pieces of 7, so the comparisons catch both state shared
     between players and output that depends on the size of a call. */
  for (i = 0; i < kFrames; i += 300) {
    const size_t n = kFrames - i < 300 ? kFrames - i : 300;
    render(a, first + 2 * i, n, n);
    render(b, second + 2 * i, n, 7);
  }
  CHECK(memcmp(first, alone, sizeof(int16_t) * 2 * kFrames) == 0,
        "the first player in turns differs");
  CHECK(memcmp(second, alone, sizeof(int16_t) * 2 * kFrames) == 0,
        "the second player in turns differs");

  /* Subsongs: every song has its first, at order 0, which plays what a new player plays. */
  {
    capsule_subsong list[CAPSULE_MAX_SUBSONGS];
    uint32_t n = 0;
    CHECK(capsule_module_subsongs(NULL, kRate, list, CAPSULE_MAX_SUBSONGS, &n) ==
              CAPSULE_ERROR_ARGUMENT,
          "subsongs of no module");
    CHECK(capsule_module_subsongs(module, 1, list, CAPSULE_MAX_SUBSONGS, &n) == CAPSULE_ERROR_RATE,
          "subsongs at rate 1");
    CHECK(capsule_module_subsongs(module, kRate, NULL, 1, &n) == CAPSULE_ERROR_ARGUMENT,
          "a subsong into null");
    CHECK(capsule_module_subsongs(module, kRate, list, 1, NULL) == CAPSULE_ERROR_ARGUMENT,
          "subsongs without a count");
    /* With no list and room for 0 entries the call only counts. The count must be at least 1, as a
       song always has its first subsong. */
    CHECK(capsule_module_subsongs(module, kRate, NULL, 0, &n) == CAPSULE_OK && n >= 1,
          "subsongs counted");
    /* The room stated is far larger than the array, so this relies on the library writing at most
       CAPSULE_MAX_SUBSONGS entries, the array's length. */
    CHECK(capsule_module_subsongs(module, kRate, list, 0xFFFFFFFFu, &n) == CAPSULE_OK &&
              list[0].first_order == 0 && list[0].frames > 0,
          "the first subsong");
    CHECK(capsule_player_select_subsong(NULL, 0) == CAPSULE_ERROR_ARGUMENT, "no player selects");
    /* Valid numbers run from 0 to n - 1, so n itself is the first one to be refused. */
    CHECK(capsule_player_select_subsong(a, n) == CAPSULE_ERROR_ARGUMENT, "a subsong past the count");
    CHECK(capsule_player_select_subsong(a, 0xFFFFFFFFu) == CAPSULE_ERROR_ARGUMENT,
          "the largest subsong");
    /* The player stands a second into the song here, so selecting must take it back to the start;
       the second call shows that choosing the current subsong again does no harm to the stream
       compared below. */
    CHECK(capsule_player_select_subsong(a, 0) == CAPSULE_OK &&
              capsule_player_select_subsong(a, 0) == CAPSULE_OK,
          "the first subsong, twice");
    render(a, first, kFrames, 441);
    CHECK(memcmp(first, alone, sizeof(int16_t) * 2 * kFrames) == 0,
          "the first subsong differs from the song");
  }

  /* Float: the mix itself / 32768, of which the integers are the clipped conversion. A null
   * buffer is an error, not the end. */
  capsule_player_restart(b, CAPSULE_DEFAULT_GLOBAL_VOLUME);
  /* The player has just been restarted, so these 4096 frames are the same ones that open alone,
     and can be compared sample by sample. */
  CHECK(capsule_player_render_f32(b, floats, 4096, &rendered) == CAPSULE_OK && rendered == 4096,
        "float render");
  for (i = 0; i < 2 * 4096; ++i) {
    const float scaled = floats[i] * 32768.0f;
    /* Rounds to the nearest integer and clips at the 16-bit limits: 0.25 becomes 8192, while 1.5
       scales to 49152 and becomes 32767. The clip must come before the conversion is compared,
       since the float mix may go beyond 1. */
    const long converted = scaled >= 32767.5f ? 32767 : scaled < -32768.5f ? -32768 : lrintf(scaled);
    if (converted != alone[i]) {
      CHECK(0, "float sample %u is %g, which converts to %ld, not %d", (unsigned)i, floats[i], converted, alone[i]);
      /* Stops at the first difference, so one fault does not print thousands of lines. */
      break;
    }
  }
  /* rendered still holds 4096 from the float render, so finding 0 shows that the failing call sets
     it as well. */
  CHECK(
      capsule_player_render_s16(b, NULL, 10, &rendered) == CAPSULE_ERROR_ARGUMENT && rendered == 0,
      "null buffer");
  CHECK(capsule_player_render_f32(NULL, floats, 10, NULL) == CAPSULE_ERROR_ARGUMENT, "null player");

  /* A seek goes on as if every frame before had been rendered; too far is refused. */
  CHECK(capsule_player_seek(b, 22051) == CAPSULE_OK, "seek");
  render(b, first, 4410, 441);
  CHECK(memcmp(first, alone + 2 * 22051, sizeof(int16_t) * 2 * 4410) == 0,
        "after a seek to frame 22051");
  CHECK(capsule_player_seek_ms(b, 250) == CAPSULE_OK, "seek in ms");
  /* 250 ms at 44100 Hz is 250 * 44100 / 1000 = 11025 frames. */
  CHECK(statusOf(b).frame == 11025 && statusOf(b).time_ms == 250, "status after a seek to 250 ms");
  render(b, first, 4410, 4410);
  CHECK(memcmp(first, alone + 2 * 11025, sizeof(int16_t) * 2 * 4410) == 0,
        "after a seek to 250 ms");
  CHECK(capsule_player_seek_ms(b, UINT64_MAX) == CAPSULE_ERROR_TOO_FAR, "seek to UINT64_MAX");
  CHECK(capsule_player_seek(b, UINT64_MAX) == CAPSULE_ERROR_TOO_FAR, "seek to frame UINT64_MAX");
  CHECK(capsule_player_seek_ms(b, CAPSULE_LONGEST_SEEK_MS + 1) == CAPSULE_ERROR_TOO_FAR,
        "seek past 24 h");

  /* Requests: a jump lands at a row boundary, the volume moves. */
  CHECK(capsule_player_jump(a, 0, 8, CAPSULE_JUMP_NEXT_ROW, 0) == CAPSULE_OK, "jump");
  render(a, first, 8820, 8820);
  status = statusOf(a);
  /* The row is only bounded from below, because playback goes on from row 8 for the rest of the
     8820 frames, 200 ms in all. */
  CHECK(status.order == 0 && status.row >= 8, "jump to row 8: order %u row %u",
        (unsigned)status.order, (unsigned)status.row);
  CHECK(capsule_player_jump(a, 0, 0, CAPSULE_JUMP_NEXT_ROW, 0) == CAPSULE_OK, "jump to order 0");
  CHECK(capsule_player_jump(a, 9999, 0, CAPSULE_JUMP_NEXT_ROW, 0) == CAPSULE_ERROR_ARGUMENT,
        "order 9999 taken");
  CHECK(capsule_player_jump(a, 0, 0, 77, 0) == CAPSULE_ERROR_ARGUMENT, "jump mode 77 taken");
  CHECK(capsule_player_change_global_volume(a, -30) == CAPSULE_OK, "volume");
  render(a, first, 8820, 8820);
  /* Read after a render, so that the request has had frames in which to take effect. */
  CHECK(statusOf(a).global_volume <= 70, "volume %u after -30",
        (unsigned)statusOf(a).global_volume);
  status.size = sizeof status;
  CHECK(capsule_player_status(NULL, &status) == CAPSULE_ERROR_ARGUMENT, "a null player's status");

  /* Quantised jumps, the fade, channels, duration and passes. */
  capsule_player_jump(a, 0, 0, CAPSULE_JUMP_NEXT_BEAT, 4);
  capsule_player_jump(a, 0, 0, CAPSULE_JUMP_PATTERN_END, 0);
  CHECK(capsule_player_fade(a, 0.0f, 0) == CAPSULE_OK, "fade");
  CHECK(capsule_player_fade(a, -5.0f, 0) == CAPSULE_ERROR_ARGUMENT, "fade to -5 taken");
  render(a, first, 2000, 2000);
  /* i counts samples, not frames: the test runs from frame 884 to the last of the 2000. Sound
     before that is allowed, as the fade need not act in the block already under way. */
  for (i = 2 * 884; i < 2 * 2000; ++i) /* from the next block on */
    if (first[i] != 0) {
      CHECK(0, "not silent after a fade to 0 in 0 ms");
      break;
    }
  capsule_player_fade(a, 1.0f, 10);
  CHECK(capsule_player_mute_channel(a, 0, 1) == CAPSULE_OK, "mute");
  CHECK(capsule_player_mute_channel(a, 999, 1) == CAPSULE_ERROR_ARGUMENT, "channel 999 muted");
  CHECK(capsule_player_solo_channel(a, 1, 1) == CAPSULE_OK, "solo");
  CHECK(capsule_player_set_channel_gain(a, 2, 0.5f) == CAPSULE_OK, "gain");
  /* The refused value must leave the gain of 0.5 set just before, which is read back below from
     the channel's status. */
  CHECK(capsule_player_set_channel_gain(a, 2, 2.0f) == CAPSULE_ERROR_ARGUMENT, "gain 2 taken");
  CHECK(capsule_player_measure_channel_peaks(a, 1) == CAPSULE_OK, "peaks");
  {
    /* The interpolation by its filter's length or its name; 0 and 1, 2.0's names, still. */
    static const int taken[] = {CAPSULE_INTERPOLATION_LINEAR, CAPSULE_INTERPOLATION_CUBIC,
                                CAPSULE_INTERPOLATION_SINC, 0, 1, 2, 4, 8};
    static const int refused[] = {-1, 3, 5, 7, 16, 256};
    /* The count comes from the array, so a value can be added to either list without touching its
       loop. */
    for (i = 0; i < sizeof taken / sizeof taken[0]; ++i)
      CHECK(capsule_player_set_interpolation(a, taken[i]) == CAPSULE_OK, "interpolation %d refused",
            taken[i]);
    for (i = 0; i < sizeof refused / sizeof refused[0]; ++i)
      CHECK(capsule_player_set_interpolation(a, refused[i]) == CAPSULE_ERROR_ARGUMENT,
            "interpolation %d taken", refused[i]);
    CHECK(capsule_player_set_interpolation(NULL, 8) == CAPSULE_ERROR_ARGUMENT, "no player's filter");
    CHECK(capsule_player_set_stereo_separation(a, 200) == CAPSULE_OK &&
              capsule_player_set_stereo_separation(a, 201) == CAPSULE_ERROR_ARGUMENT,
          "stereo separation");
  }
  render(a, first, 2000, 500);
  {
    capsule_channel_status channel;
    capsule_duration duration;
    memset(&channel, 0, sizeof channel);
    channel.size = sizeof channel;
    memset(&duration, 0, sizeof duration);
    duration.size = sizeof duration;
    CHECK(capsule_player_channel_status(a, 0, &channel) == CAPSULE_OK && channel.muted == 1,
          "channel 0 is not muted");
    capsule_player_channel_status(a, 2, &channel);
    /* An exact comparison is fine here, as 0.5 has an exact float form. */
    CHECK(channel.gain == 0.5f, "channel 2's gain is %g", channel.gain);
    CHECK(capsule_player_channel_status(a, 999, &channel) == CAPSULE_ERROR_ARGUMENT,
          "channel 999's status");
    /* Also sets terms for SONG: it must last more than a second, must not be endless and must
       start its first order at 0 ms. */
    CHECK(capsule_module_duration(module, kRate, &duration) == CAPSULE_OK && duration.ms > 1000 &&
              !duration.endless && duration.order_ms[0] == 0,
          "duration %lu ms", (unsigned long)duration.ms);
    CHECK(capsule_module_duration(module, 1, &duration) == CAPSULE_ERROR_RATE,
          "duration at rate 1");
    capsule_player_restart(a, CAPSULE_DEFAULT_GLOBAL_VOLUME);
    capsule_player_set_passes(a, 1);
    /* The call in the condition does the work and the body is empty. The loop ends at the first
       short count: a pass of 100000 frames would give 24 full calls and then 1696 frames. The
       limit of one pass set above is what brings that end about. */
    for (i = 0;
         capsule_player_render_s16(a, first, 4096, &rendered) == CAPSULE_OK && rendered == 4096;
         ++i) {
    }
    CHECK(statusOf(a).ended, "one pass did not end");
    /* Past the end, rendering is still a success that gives 0 frames, so callers tell the end by
       the count and not by the error code. */
    CHECK(capsule_player_render_s16(a, first, 10, &rendered) == CAPSULE_OK && rendered == 0,
          "frames after the end");
  }

  /* The device output: refused arguments before any device; without a device, the reason. */
  CHECK(capsule_output_create(1, CAPSULE_DEFAULT_LATENCY_MS, &output, why, sizeof why) ==
            CAPSULE_ERROR_RATE,
        "output rate 1 taken");
  CHECK(capsule_output_create(kRate, 5, &output, why, sizeof why) == CAPSULE_ERROR_ARGUMENT,
        "latency 5 taken");
  CHECK(capsule_output_play(NULL, module, 100) == CAPSULE_ERROR_ARGUMENT, "a null output plays");
  CHECK(capsule_output_play_subsong(NULL, module, 0, 100) == CAPSULE_ERROR_ARGUMENT,
        "a null output plays a subsong");
  error = capsule_output_create(kRate, CAPSULE_DEFAULT_LATENCY_MS, &output, why, sizeof why);
  /* A machine with no sound device passes too, if the error code, a reason and a NULL handle all
     agree. The output calls in the other branch are then not run. */
  if (error != CAPSULE_OK) {
    CHECK(error == CAPSULE_ERROR_DEVICE && strlen(why) > 0 && output == NULL,
          "no reason for no device");
  } else {
    CHECK(capsule_output_stop(output) == CAPSULE_ERROR_STATE, "stop before play");
    CHECK(capsule_output_play(output, module, 100) == CAPSULE_OK, "output play");
    status.size = sizeof status;
    CHECK(capsule_output_status(output, &status) == CAPSULE_OK && status.playing, "output status");
    CHECK(capsule_output_jump(output, 0, 4, CAPSULE_JUMP_NEXT_ROW, 0) == CAPSULE_OK, "output jump");
    CHECK(capsule_output_change_global_volume(output, -10) == CAPSULE_OK, "output volume");
    CHECK(capsule_output_fade(output, 0.5f, 100) == CAPSULE_OK, "output fade");
    {
      capsule_control c;
      memset(&c, 0, sizeof c);
      c.size = sizeof c;
      c.kind = CAPSULE_CONTROL_FADE;
      c.gain = 1.0f;
      c.ms = 50;
      CHECK(capsule_output_schedule(output, 88200, &c) == CAPSULE_OK, "output fade at a frame");
      /* The record still has its valid size, so the order set next is what gets the jump refused. */
      c.kind = CAPSULE_CONTROL_JUMP;
      c.order = 9999;
      CHECK(capsule_output_schedule(output, 88200, &c) == CAPSULE_ERROR_ARGUMENT,
            "output jump too far at a frame");
      CHECK(capsule_output_schedule(NULL, 0, &c) == CAPSULE_ERROR_ARGUMENT, "null output schedules");
      CHECK(capsule_output_queue(output, module, 0, CAPSULE_JUMP_NEXT_BEAT, 0, 100) == CAPSULE_OK,
            "output queues the song again");
      CHECK(capsule_output_queue(output, module, 0, 7, 4, 0) == CAPSULE_ERROR_ARGUMENT,
            "output queues at mode 7");
      CHECK(capsule_output_queue(NULL, module, 0, CAPSULE_JUMP_SONG_END, 4, 0) ==
                CAPSULE_ERROR_ARGUMENT, "null output queues");
    }
    CHECK(capsule_output_set_passes(output, 0) == CAPSULE_OK, "output passes");
    /* 1000 ms and frame 44100 are the same place at this rate, reached once by each call. */
    CHECK(capsule_output_seek_ms(output, 1000) == CAPSULE_OK, "output seek");
    CHECK(capsule_output_seek(output, 44100) == CAPSULE_OK, "output seek in frames");
    CHECK(capsule_output_mute_channel(output, 0, 1) == CAPSULE_OK, "output mute");
    CHECK(capsule_output_solo_channel(output, 0, 0) == CAPSULE_OK, "output solo");
    CHECK(capsule_output_set_channel_gain(output, 0, 1.0f) == CAPSULE_OK, "output gain");
    CHECK(capsule_output_set_interpolation(output, CAPSULE_INTERPOLATION_SINC) == CAPSULE_OK &&
              capsule_output_set_interpolation(output, 3) == CAPSULE_ERROR_ARGUMENT,
          "output interpolation");
    {
      capsule_channel_status channel;
      memset(&channel, 0, sizeof channel);
      channel.size = sizeof channel;
      CHECK(capsule_output_channel_status(output, 0, &channel) == CAPSULE_OK,
            "output channel status");
    }
    CHECK(capsule_output_pause(output, 1) == CAPSULE_OK &&
              capsule_output_pause(output, 0) == CAPSULE_OK,
          "pause");
    CHECK(capsule_output_stop(output) == CAPSULE_OK, "output stop");
    CHECK(capsule_output_play_subsong(output, module, 0xFFFFFFFFu, 100) == CAPSULE_ERROR_ARGUMENT,
          "output plays the largest subsong");
    CHECK(capsule_output_play_subsong(output, module, 0, 100) == CAPSULE_OK, "output subsong");
    /* Follows the subsong with no stop between them: playing while something already plays must
       succeed. */
    CHECK(capsule_output_play(output, module, 100) == CAPSULE_OK, "output play again");
    capsule_output_free(output); /* while playing: stops first */
  }
  capsule_output_free(NULL);

  /* The players go before the module they were made from, and the output, which played the same
     module, has been freed already. Each free function is also called once with NULL, which must
     be harmless. */
  capsule_player_free(a);
  capsule_player_free(b);
  capsule_player_free(NULL);
  capsule_module_free(module);
  capsule_module_free(NULL);
  free(expected);
  free(alone);
  free(first);
  free(second);
  free(floats);
  if (faults == 0) printf("every C call: ok\n");
  /* The count itself is not returned, because many systems keep only the low 8 bits of an exit
     code and 256 faults would then read as success. */
  return faults == 0 ? 0 : 1;
}

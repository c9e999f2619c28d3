/* Calls every function of the C interface, built as C99 against the installed library:
 *   every_call SONG EXPECTED.raw
 * SONG is loaded from memory; EXPECTED.raw is what capsule-render writes for it (44100 Hz).
 * Prints one line per fault and exits 1 on any. */
#include <capsule/capsule_c.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kRate = 44100, kFrames = 44100 };

static int faults = 0;
#define CHECK(condition, ...)                   \
  do {                                          \
    if (!(condition)) {                         \
      fprintf(stderr, "every_call: " __VA_ARGS__); \
      fputc('\n', stderr);                      \
      ++faults;                                 \
    }                                           \
  } while (0)

static unsigned char* readWhole(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  unsigned char* bytes;
  long length;
  if (f == NULL) return NULL;
  fseek(f, 0, SEEK_END);
  length = ftell(f);
  fseek(f, 0, SEEK_SET);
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
    const size_t n = frames - done < piece ? frames - done : piece;
    CHECK(capsule_render_s16(player, out + 2 * done, n) == n, "render returned a short count");
  }
}

int main(int argc, char** argv) {
  size_t size = 0, expectedSize = 0, i;
  unsigned char* song;
  unsigned char* expected;
  char why[200];
  capsule_module* module = NULL;
  capsule_module* broken = NULL;
  capsule_player* a = NULL;
  capsule_player* b = NULL;
  capsule_status status;
  int16_t* alone = malloc(sizeof(int16_t) * 2 * kFrames);
  int16_t* first = malloc(sizeof(int16_t) * 2 * kFrames);
  int16_t* second = malloc(sizeof(int16_t) * 2 * kFrames);
  float* floats = malloc(sizeof(float) * 2 * 4096);
  const char text[] = "a text file, long enough to be anything at all";

  if (argc != 3 || alone == NULL || first == NULL || second == NULL || floats == NULL) return 2;
  song = readWhole(argv[1], &size);
  expected = readWhole(argv[2], &expectedSize);
  if (song == NULL || expected == NULL) return 2;

  CHECK(strcmp(capsule_version(), "1.0.0") == 0, "version %s", capsule_version());
  CHECK(strcmp(capsule_error_message(CAPSULE_OK), "no error") == 0, "message of OK");
  CHECK(strlen(capsule_error_message(CAPSULE_ERROR_MEMORY)) > 0, "message of MEMORY");

  /* Errors: codes with a reason, and no handle. */
  CHECK(capsule_module_load(text, sizeof text, &broken, why, sizeof why) == CAPSULE_ERROR_DATA, "text loaded");
  CHECK(broken == NULL && strcmp(why, "neither an XM module nor a song image") == 0, "text: %s", why);
  CHECK(capsule_module_load(song, size / 2, &broken, why, sizeof why) == CAPSULE_ERROR_DATA, "half a song loaded");
  CHECK(capsule_module_load(song, size / 2, &broken, NULL, 0) == CAPSULE_ERROR_DATA, "no room for a reason");
  CHECK(capsule_module_load(NULL, 0, &broken, why, sizeof why) == CAPSULE_ERROR_ARGUMENT, "null data");

  CHECK(capsule_module_load(song, size, &module, why, sizeof why) == CAPSULE_OK, "load: %s", why);
  free(song);  /* the module keeps nothing of the bytes */
  if (module == NULL) return 1;
  CHECK(capsule_player_create(module, 7999, &a) == CAPSULE_ERROR_ARGUMENT && a == NULL, "rate 7999 taken");
  CHECK(capsule_player_create(NULL, kRate, &a) == CAPSULE_ERROR_ARGUMENT, "null module taken");

  /* A player alone gives what capsule-render writes. */
  CHECK(capsule_player_create(module, kRate, &a) == CAPSULE_OK, "create");
  render(a, alone, kFrames, 441);
  CHECK(expectedSize >= sizeof(int16_t) * 2 * kFrames && memcmp(alone, expected, sizeof(int16_t) * 2 * kFrames) == 0,
        "a player's stream differs from capsule-render's");
  capsule_player_status(a, &status);
  CHECK(status.playing && status.channel_count > 0 && status.time_ms >= 900, "status after a second: time %u",
        (unsigned)status.time_ms);

  /* Two players in turns, in one thread, each give what they give alone. */
  capsule_player_restart(a, 100);
  CHECK(capsule_player_create(module, kRate, &b) == CAPSULE_OK, "second player");
  for (i = 0; i < kFrames; i += 300) {
    const size_t n = kFrames - i < 300 ? kFrames - i : 300;
    render(a, first + 2 * i, n, n);
    render(b, second + 2 * i, n, 7);
  }
  CHECK(memcmp(first, alone, sizeof(int16_t) * 2 * kFrames) == 0, "the first player in turns differs");
  CHECK(memcmp(second, alone, sizeof(int16_t) * 2 * kFrames) == 0, "the second player in turns differs");

  /* Float: the same values / 32768. */
  capsule_player_restart(b, 100);
  CHECK(capsule_render_f32(b, floats, 4096) == 4096, "float render");
  for (i = 0; i < 2 * 4096; ++i)
    if (floats[i] != alone[i] / 32768.0f) {
      CHECK(0, "float sample %u is %g, not %d / 32768", (unsigned)i, floats[i], alone[i]);
      break;
    }

  /* A seek goes on as if every frame before had been rendered. */
  capsule_player_seek(b, 22051);
  render(b, first, 4410, 441);
  CHECK(memcmp(first, alone + 2 * 22051, sizeof(int16_t) * 2 * 4410) == 0, "after a seek to frame 22051");
  capsule_player_seek_ms(b, 250);
  render(b, first, 4410, 4410);
  CHECK(memcmp(first, alone + 2 * 11025, sizeof(int16_t) * 2 * 4410) == 0, "after a seek to 250 ms");

  /* Requests: a jump lands at a row boundary, the volume moves. */
  capsule_player_jump_to_row(a, 0, 8);
  render(a, first, 8820, 8820);
  capsule_player_status(a, &status);
  CHECK(status.order == 0 && status.row >= 8, "jump to row 8: order %u row %u", (unsigned)status.order,
        (unsigned)status.row);
  capsule_player_jump_to_order(a, 0);
  capsule_player_change_global_volume(a, -30);
  render(a, first, 8820, 8820);
  capsule_player_status(a, &status);
  CHECK(status.global_volume <= 70, "volume %u after -30", (unsigned)status.global_volume);
  capsule_player_status(NULL, &status);
  CHECK(!status.playing, "a null player plays");

  /* Quantised jumps, the fade, channels, duration and passes. */
  capsule_player_jump(a, 0, 0, CAPSULE_JUMP_NEXT_BEAT, 4);
  capsule_player_jump(a, 0, 0, CAPSULE_JUMP_PATTERN_END, 0);
  capsule_player_fade(a, 0.0f, 0);
  render(a, first, 2000, 2000);
  for (i = 2 * 884; i < 2 * 2000; ++i) /* from the next block on */
    if (first[i] != 0) {
      CHECK(0, "not silent after a fade to 0 in 0 ms");
      break;
    }
  capsule_player_fade(a, 1.0f, 10);
  capsule_player_mute_channel(a, 0, 1);
  capsule_player_solo_channel(a, 1, 1);
  capsule_player_set_channel_gain(a, 2, 0.5f);
  capsule_player_measure_channel_peaks(a, 1);
  render(a, first, 2000, 500);
  {
    capsule_channel_status channel;
    capsule_duration duration;
    capsule_player_channel_status(a, 0, &channel);
    CHECK(channel.muted == 1, "channel 0 is not muted");
    capsule_player_channel_status(a, 2, &channel);
    CHECK(channel.gain == 0.5f, "channel 2's gain is %g", channel.gain);
    CHECK(capsule_module_duration(module, kRate, &duration) == CAPSULE_OK && duration.ms > 1000 && !duration.endless &&
              duration.order_ms[0] == 0,
          "duration %u ms", (unsigned)duration.ms);
    CHECK(capsule_module_duration(module, 1, &duration) == CAPSULE_ERROR_ARGUMENT, "duration at rate 1");
    capsule_player_restart(a, 100);
    capsule_player_set_passes(a, 1);
    for (i = 0; capsule_render_s16(a, first, 4096) == 4096; ++i) {
    }
    capsule_player_status(a, &status);
    CHECK(status.ended, "one pass did not end");
    CHECK(capsule_render_s16(a, first, 10) == 0, "frames after the end");
  }

  /* The device output: without a device it says why, and still plays unheard. */
  CHECK(capsule_output_open(1, why, sizeof why) == CAPSULE_ERROR_ARGUMENT, "output rate 1 taken");
  if (capsule_output_open(kRate, why, sizeof why) != CAPSULE_OK) CHECK(strlen(why) > 0, "no reason for no device");
  CHECK(capsule_output_play(module, 100) == CAPSULE_OK, "output play");
  capsule_output_status(&status);
  capsule_output_jump_to_order(0);
  capsule_output_jump_to_row(0, 4);
  capsule_output_change_global_volume(-10);
  capsule_output_jump(1, 0, CAPSULE_JUMP_NEXT_BEAT, 4);
  capsule_output_fade(0.5f, 100);
  capsule_output_set_passes(0);
  capsule_output_seek_ms(1000);
  capsule_output_mute_channel(0, 1);
  capsule_output_pause(1);
  capsule_output_pause(0);
  capsule_output_stop();
  capsule_output_close();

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
  return faults == 0 ? 0 : 1;
}

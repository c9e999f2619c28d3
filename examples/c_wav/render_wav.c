/* Renders a song (an .xm module or a song image) into a WAVE file, from C:
 *
 *   cc -std=c99 render_wav.c $(pkg-config --cflags --libs capsule) -o render_wav
 *   ./render_wav song.xm song.wav 30
 */
#include <capsule/capsule_c.h>

#include <stdio.h>
#include <stdlib.h>

/* kChunk counts stereo frames. The header's format bytes hold the rate separately, so changing
   kRate alone would mislabel the file. */
enum { kRate = 44100, kChunk = 1024 };

/* Stores the low 32 bits, least significant byte first, whatever the width of unsigned long. */
static void put32(unsigned char* p, unsigned long v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

static void waveHeader(unsigned char h[44], unsigned long dataBytes) {
  static const unsigned char fmt[16] = {16,   0,    0, 0, 1,    0,    2, 0,
                                        0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0};
  size_t i;
  h[0] = 'R';
  h[1] = 'I';
  h[2] = 'F';
  h[3] = 'F';
  /* The RIFF size leaves out its own 8-byte preamble: 44 - 8 = 36, plus the data. */
  put32(h + 4, 36 + dataBytes);
  h[8] = 'W';
  h[9] = 'A';
  h[10] = 'V';
  h[11] = 'E';
  h[12] = 'f';
  h[13] = 'm';
  h[14] = 't';
  h[15] = ' ';
  for (i = 0; i < 16; ++i) h[16 + i] = fmt[i]; /* PCM, 2 channels, 44100 Hz, 16 bits */
  h[32] = 4;
  h[33] = 0;
  h[34] = 16;
  h[35] = 0;
  h[36] = 'd';
  h[37] = 'a';
  h[38] = 't';
  h[39] = 'a';
  put32(h + 40, dataBytes);
}

/* Returns a malloc'd buffer that the caller frees, or NULL on failure; *size is set only on
   success. */
static unsigned char* readWhole(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  unsigned char* bytes = NULL;
  long length;
  if (f == NULL) return NULL;
  /* Each step runs only if the one before it worked, so the body is reached only on a short read.
     The extra byte keeps an empty file from asking for malloc(0), which may return NULL. */
  if (fseek(f, 0, SEEK_END) == 0 && (length = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0 &&
      (bytes = malloc((size_t)length + 1)) != NULL &&
      fread(bytes, 1, (size_t)length, f) != (size_t)length) {
    free(bytes);
    bytes = NULL;
  }
  if (bytes != NULL) *size = (size_t)length;
  fclose(f);
  return bytes;
}

int main(int argc, char** argv) {
  char why[256];
  size_t size = 0, done, frames;
  unsigned char* bytes;
  capsule_module* module = NULL;
  capsule_player* player = NULL;
  int16_t pcm[2 * kChunk];
  unsigned char header[44];
  FILE* out;
  int error, written;

  if (argc != 4 || atoi(argv[3]) <= 0) {
    fprintf(stderr, "usage: render_wav SONG OUTPUT.wav SECONDS\n");
    return 2;
  }
  bytes = readWhole(argv[1], &size);
  if (bytes == NULL) {
    fprintf(stderr, "render_wav: %s: cannot be read\n", argv[1]);
    return 1;
  }
  error = capsule_module_load(bytes, size, &module, why, sizeof why);
  free(bytes); /* the module keeps nothing of the bytes */
  if (error != CAPSULE_OK) {
    fprintf(stderr, "render_wav: %s: %s\n", argv[1], why);
    return 1;
  }
  if ((error = capsule_player_create(module, kRate, &player)) != CAPSULE_OK) {
    fprintf(stderr, "render_wav: %s\n", capsule_error_message(error));
    capsule_module_free(module);
    return 1;
  }
  /* 30 seconds make 1323000 frames, or 5292000 bytes of data. */
  frames = (size_t)atoi(argv[3]) * kRate;
  /* Opened only once the song has loaded and the player exists, so a bad song leaves an earlier
     output file untouched. */
  out = fopen(argv[2], "wb");
  if (out == NULL) {
    fprintf(stderr, "render_wav: %s: cannot be written\n", argv[2]);
    capsule_player_free(player);
    capsule_module_free(module);
    return 1;
  }
  /* The sizes go out before any audio, so the loop must write exactly this many frames. */
  waveHeader(header, (unsigned long)frames * 4);
  written = fwrite(header, 1, sizeof header, out) == sizeof header;
  for (done = 0; done < frames; done += kChunk) { /* the render loop: fill a buffer, use it */
    /* The last pass takes the remainder: 1323000 frames are 1291 full chunks and one of 1016. */
    const size_t n = frames - done < kChunk ? frames - done : kChunk;
    size_t i;
    unsigned char little[4 * kChunk];
    capsule_player_render_s16(player, pcm, n, NULL);
    for (i = 0; i < 2 * n; ++i) { /* WAVE is little-endian whatever the machine */
      little[2 * i] = (unsigned char)(pcm[i] & 0xFF);
      little[2 * i + 1] = (unsigned char)((pcm[i] >> 8) & 0xFF);
    }
    /* Once a write fails, written stays 0 and the later writes are skipped, though rendering runs
       on. */
    written = written && fwrite(little, 4, n, out) == n;
  }
  /* fclose stands first so that the file is closed even after a failed write; its result counts
     because buffered data may fail only here. */
  written = fclose(out) == 0 && written;
  capsule_player_free(player);
  capsule_module_free(module);
  if (!written) { /* no partial file */
    fprintf(stderr, "render_wav: %s: cannot be written\n", argv[2]);
    remove(argv[2]);
    return 1;
  }
  return 0;
}

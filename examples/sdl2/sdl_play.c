/* Plays a song through SDL2: SDL's audio callback pulls each buffer from a capsule player.
 *
 *   cc -std=c99 sdl_play.c $(pkg-config --cflags --libs capsule sdl2) -o sdl_play
 *   ./sdl_play song.xm 30
 *
 * With SDL_AUDIODRIVER=disk SDL writes the stream to SDL_DISKAUDIOFILE instead of a device. */
#include <SDL.h>
#include <capsule/capsule_c.h>

#include <stdio.h>
#include <stdlib.h>

static void SDLCALL pull(void* player, Uint8* stream, int bytes) {
  const size_t frames = (size_t)bytes / 4;
  size_t rendered = 0;
  capsule_player_render_s16((capsule_player*)player, (int16_t*)stream, frames, &rendered);
  SDL_memset(stream + 4 * rendered, 0, 4 * (frames - rendered)); /* after the end: silence */
}

static unsigned char* readWhole(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  unsigned char* bytes = NULL;
  long length;
  if (f == NULL) return NULL;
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
  size_t size = 0;
  unsigned char* bytes;
  capsule_module* module = NULL;
  capsule_player* player = NULL;
  SDL_AudioSpec want, have;
  SDL_AudioDeviceID device;
  if (argc != 3 || atoi(argv[2]) <= 0) {
    fprintf(stderr, "usage: sdl_play SONG SECONDS\n");
    return 2;
  }
  bytes = readWhole(argv[1], &size);
  if (bytes == NULL || capsule_module_load(bytes, size, &module, why, sizeof why) != CAPSULE_OK) {
    fprintf(stderr, "sdl_play: %s: %s\n", argv[1], bytes == NULL ? "cannot be read" : why);
    free(bytes);
    return 1;
  }
  free(bytes);
  if (capsule_player_create(module, 44100, &player) != CAPSULE_OK ||
      SDL_Init(SDL_INIT_AUDIO) != 0) {
    fprintf(stderr, "sdl_play: %s\n", player == NULL ? "out of memory" : SDL_GetError());
    capsule_player_free(player);
    capsule_module_free(module);
    return 1;
  }
  SDL_zero(want);
  want.freq = 44100;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = pull;
  want.userdata = player;
  device = SDL_OpenAudioDevice(NULL, 0, &want, &have, 0); /* exactly this format, or none */
  if (device == 0) {
    fprintf(stderr, "sdl_play: %s\n", SDL_GetError());
  } else {
    SDL_PauseAudioDevice(device, 0);
    SDL_Delay((Uint32)atoi(argv[2]) * 1000);
    SDL_CloseAudioDevice(device); /* waits for the callback */
  }
  SDL_Quit();
  capsule_player_free(player);
  capsule_module_free(module);
  return device == 0 ? 1 : 0;
}

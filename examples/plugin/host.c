/* A host that loads a song plugin at run time and writes what it renders as raw 16-bit stereo:
 *   cc -std=c99 host.c -ldl -o host
 *   ./host ./song_plugin.so song.xm out.raw SECONDS */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

typedef int (*RenderFunction)(const void*, size_t, int16_t*, size_t, char*, size_t);

int main(int argc, char** argv) {
  void* plugin;
  RenderFunction render;
  FILE* f;
  long size;
  unsigned char* song;
  int16_t* pcm;
  size_t frames;
  char why[256] = "";
  int ok;
  if (argc != 5 || atoi(argv[4]) <= 0) {
    fprintf(stderr, "usage: host PLUGIN SONG OUTPUT.raw SECONDS\n");
    return 2;
  }
  plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (plugin == NULL) {
    fprintf(stderr, "host: %s\n", dlerror());
    return 1;
  }
  *(void**)&render = dlsym(plugin, "plugin_render");
  f = fopen(argv[2], "rb");
  if (render == NULL || f == NULL) {
    fprintf(stderr, "host: %s\n",
            render == NULL ? "the plugin has no plugin_render" : "cannot read the song");
    return 1;
  }
  fseek(f, 0, SEEK_END);
  size = ftell(f);
  fseek(f, 0, SEEK_SET);
  song = malloc((size_t)size);
  frames = (size_t)atoi(argv[4]) * 44100;
  pcm = malloc(frames * 4);
  if (song == NULL || pcm == NULL || fread(song, 1, (size_t)size, f) != (size_t)size) return 1;
  fclose(f);
  if (render(song, (size_t)size, pcm, frames, why, sizeof why) != 0) {
    fprintf(stderr, "host: %s: %s\n", argv[2], why);
    return 1;
  }
  f = fopen(argv[3], "wb");
  ok = f != NULL && fwrite(pcm, 4, frames, f) == frames;
  ok = f != NULL && fclose(f) == 0 && ok;
  free(song);
  free(pcm);
  dlclose(plugin);
  return ok ? 0 : 1;
}

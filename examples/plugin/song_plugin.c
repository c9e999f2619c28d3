/* A plugin that plays songs for its host, linked against libcapsule (shared or the static,
 * position-independent archive):
 *   cc -std=c99 -shared -fPIC song_plugin.c $(pkg-config --cflags --libs capsule) -o song_plugin.so
 */
#include <capsule/capsule_c.h>

#if defined(__GNUC__)
#define PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define PLUGIN_EXPORT
#endif

/* Renders the first `frames` stereo frames of the song in `data` at 44100 Hz. 0 on success;
 * otherwise a capsule error code, with the reason in `error`. */
PLUGIN_EXPORT int plugin_render(const void* data, size_t size, int16_t* stereo, size_t frames,
                                char* error, size_t errorSize) {
  capsule_module* module = NULL;
  capsule_player* player = NULL;
  int result = capsule_module_load(data, size, &module, error, errorSize);
  if (result != CAPSULE_OK) return result;
  result = capsule_player_create(module, 44100, &player);
  if (result == CAPSULE_OK) {
    capsule_player_render_s16(player, stereo, frames, NULL);
    capsule_player_free(player);
  }
  capsule_module_free(module);
  return result;
}

/*
 * Loads ALSA's shared library at run time and hands out one table of its entry points. The first
 * call runs load(), and later calls return the same stored result, a failure included, so a failed
 * load is not retried.
 */
#include "platform/linux/alsa_library.h"

#include <dlfcn.h>

namespace capsule {

namespace {

struct Loaded {
  AlsaLibrary api{};
  bool ok = false;
  const char* why = "";
};

Loaded load() {
  Loaded loaded;
  void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    loaded.why = "libasound.so.2 cannot be loaded";
    return loaded;
  }
  // Starts true and is ANDed with each lookup, so one missing symbol fails the whole table.
  loaded.ok = true;
#define CAPSULE_ALSA_BIND(name)                                                         \
  loaded.api.name = reinterpret_cast<decltype(loaded.api.name)>(dlsym(library, #name)); \
  loaded.ok = loaded.ok && loaded.api.name != nullptr;
  CAPSULE_ALSA_FUNCTIONS(CAPSULE_ALSA_BIND)
#undef CAPSULE_ALSA_BIND
  if (!loaded.ok) loaded.why = "libasound.so.2 lacks a function this player uses";
  return loaded;
}

}  // namespace

const AlsaLibrary* alsaLibrary(const char** why) {
  static const Loaded loaded = load();  // thread-safe one-time initialisation
  if (why != nullptr) *why = loaded.why;
  return loaded.ok ? &loaded.api : nullptr;
}

}  // namespace capsule

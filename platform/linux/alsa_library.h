// ALSA, opened when a device is first opened: a program that only renders into its own buffer,
// or runs where no sound library is installed, needs no libasound.
#pragma once

#include <alsa/asoundlib.h>

namespace capsule {

#define CAPSULE_ALSA_FUNCTIONS(X)                                                        \
  X(snd_lib_error_set_handler)                                                           \
  X(snd_strerror) X(snd_pcm_open) X(snd_pcm_close) X(snd_pcm_delay) X(snd_pcm_pause)     \
      X(snd_pcm_drop) X(snd_pcm_prepare) X(snd_pcm_recover) X(snd_pcm_writei)            \
          X(snd_pcm_hw_params_malloc) X(snd_pcm_hw_params_free) X(snd_pcm_hw_params_any) \
              X(snd_pcm_hw_params_set_access) X(snd_pcm_hw_params_set_format)            \
                  X(snd_pcm_hw_params_set_channels) X(snd_pcm_hw_params_set_rate)        \
                      X(snd_pcm_hw_params_set_buffer_time_near)                          \
                          X(snd_pcm_hw_params_set_period_time_near) X(snd_pcm_hw_params) \
                              X(snd_pcm_hw_params_get_period_size)

// The entry points, each named as ALSA names it.
struct AlsaLibrary {
#define CAPSULE_ALSA_SLOT(name) decltype(&::name) name;
  CAPSULE_ALSA_FUNCTIONS(CAPSULE_ALSA_SLOT)
#undef CAPSULE_ALSA_SLOT
};

// The library, or null with the loader's reason in `why`. Opened once, on first use.
const AlsaLibrary* alsaLibrary(const char** why);

}  // namespace capsule

/*
 * Opens libavcodec and libavutil at run time and fills one table of function pointers from the
 * two. The load runs once, on the first request, and its result is kept for the life of the
 * process. The table is all or nothing: a caller gets every entry bound, or null.
 */
#include "platform/linux/avcodec_library.h"

#include <dlfcn.h>

#include <string>

extern "C" {
#include <libavutil/version.h>
}

namespace capsule {

namespace {

// Two levels are needed because # does not expand its argument: the outer macro expands the
// version macro to its number first. A major version of 99 would give "libavcodec.so.99" rather
// than the macro's name.
#define CAPSULE_STRINGIFY_(x) #x
#define CAPSULE_STRINGIFY(x) CAPSULE_STRINGIFY_(x)

template <typename Function>
bool bind(void* library, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(dlsym(library, name));
  return slot != nullptr;
}

AvcodecLibrary load() {
  AvcodecLibrary api{};
  // The sonames of the major versions these headers describe.
  void* codec =
      dlopen("libavcodec.so." CAPSULE_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
  void* util =
      dlopen("libavutil.so." CAPSULE_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
  if (codec == nullptr || util == nullptr) return {};
  // The chain stops at the first missing symbol, and the partly filled table is then dropped for
  // an empty one. That lets avcodecLibrary() test findDecoder alone.
  const bool bound = bind(util, "av_log_set_level", api.logSetLevel) &&
                     bind(codec, "avcodec_find_decoder", api.findDecoder) &&
                     bind(codec, "avcodec_alloc_context3", api.allocContext) &&
                     bind(codec, "avcodec_open2", api.open) &&
                     bind(codec, "avcodec_free_context", api.freeContext) &&
                     bind(codec, "av_packet_alloc", api.packetAlloc) &&
                     bind(codec, "av_packet_free", api.packetFree) &&
                     bind(util, "av_frame_alloc", api.frameAlloc) &&
                     bind(util, "av_frame_unref", api.frameUnref) &&
                     bind(util, "av_frame_free", api.frameFree) &&
                     bind(codec, "avcodec_send_packet", api.sendPacket) &&
                     bind(codec, "avcodec_receive_frame", api.receiveFrame) &&
                     bind(util, "av_mallocz", api.mallocz) && bind(util, "av_free", api.free) &&
                     bind(util, "av_channel_layout_default", api.channelLayoutDefault);
  return bound ? api : AvcodecLibrary{};
}

}  // namespace

const AvcodecLibrary* avcodecLibrary() {
  static const AvcodecLibrary api = load();  // thread-safe one-time initialisation
  return api.findDecoder != nullptr ? &api : nullptr;
}

}  // namespace capsule

// libavcodec, opened only when a TrueSpeech sample is first decoded: linking it outright maps
// and relocates dozens of codec libraries (about 16 MB resident) in every process, although
// most songs never use it.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace capsule {

struct AvcodecLibrary {
  void (*logSetLevel)(int);
  const AVCodec* (*findDecoder)(enum AVCodecID);
  AVCodecContext* (*allocContext)(const AVCodec*);
  int (*open)(AVCodecContext*, const AVCodec*, AVDictionary**);
  void (*freeContext)(AVCodecContext**);
  AVPacket* (*packetAlloc)();
  void (*packetFree)(AVPacket**);
  AVFrame* (*frameAlloc)();
  void (*frameUnref)(AVFrame*);
  void (*frameFree)(AVFrame**);
  int (*sendPacket)(AVCodecContext*, const AVPacket*);
  int (*receiveFrame)(AVCodecContext*, AVFrame*);
  void* (*mallocz)(size_t);
  void (*free)(void*);
  void (*channelLayoutDefault)(AVChannelLayout*, int);
};

// The library's entry points, or null when it cannot be opened. Opened once, on first use.
const AvcodecLibrary* avcodecLibrary();

}  // namespace capsule

// The audio device on Windows: wave-out device 0, handed the ring once as a buffer that loops
// for ever; its position in bytes counts on across the loops.
#include <windows.h>  // first: the headers below need its types

#include <mmsystem.h>

#include "platform/audio_device.h"

namespace capsule {

namespace {

constexpr DWORD kForever = 0xFFFFFFFF;

struct WaveOut {
  HWAVEOUT handle = nullptr;
  WAVEHDR header{};
};

// The device reads the ring in place as it plays: the slots are not needed.
void play(void* context, const int16_t* ring, uint32_t bytes, const RingSlots*) {
  auto& w = *static_cast<WaveOut*>(context);
  w.header = WAVEHDR{};
  w.header.lpData = reinterpret_cast<LPSTR>(const_cast<int16_t*>(ring));
  w.header.dwBufferLength = bytes;
  w.header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
  w.header.dwLoops = kForever;
  waveOutPrepareHeader(w.handle, &w.header, sizeof w.header);
  waveOutWrite(w.handle, &w.header, sizeof w.header);
}

uint32_t positionBytes(void* context) {
  MMTIME time{};
  time.wType = TIME_BYTES;
  waveOutGetPosition(static_cast<WaveOut*>(context)->handle, &time, sizeof time);
  return time.u.cb;
}

void pause(void* context, bool paused) {
  const HWAVEOUT handle = static_cast<WaveOut*>(context)->handle;
  if (paused) {
    waveOutPause(handle);
  } else {
    waveOutRestart(handle);
  }
}

void reset(void* context) {
  auto& w = *static_cast<WaveOut*>(context);
  waveOutReset(w.handle);
  if (w.header.dwFlags & WHDR_PREPARED)
    waveOutUnprepareHeader(w.handle, &w.header, sizeof w.header);
}

void close(void* context) {
  auto* w = static_cast<WaveOut*>(context);
  waveOutClose(w->handle);
  HeapFree(GetProcessHeap(), 0, w);
}

}  // namespace

// Wave-out plays the ring itself: there is no buffer of its own to size.
bool openAudioDevice(int32_t rate, uint32_t, AudioDevice& device, char* reason, uint32_t reasonBytes) {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = static_cast<DWORD>(rate);
  format.nAvgBytesPerSec = static_cast<DWORD>(rate) * 4;
  format.nBlockAlign = 4;
  format.wBitsPerSample = 16;
  HWAVEOUT handle = nullptr;
  const MMRESULT result = waveOutOpen(&handle, 0, &format, 0, 0, CALLBACK_NULL);
  if (result != MMSYSERR_NOERROR) {
    if (reasonBytes > 0) reason[0] = '\0';
    waveOutGetErrorTextA(result, reason, reasonBytes);
    return false;
  }
  // From the process heap: the player links no C++ allocation, and with it no exceptions.
  auto* w = static_cast<WaveOut*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(WaveOut)));
  if (w == nullptr) {
    waveOutClose(handle);
    return false;
  }
  w->handle = handle;
  device = {w, play, positionBytes, reset, close, pause};
  return true;
}

}  // namespace capsule

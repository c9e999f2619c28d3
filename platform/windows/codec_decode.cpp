// Codec conversion on Windows: one synchronous conversion through the Audio Compression
// Manager, from the stored format to 16-bit mono PCM.
#include <windows.h>  // first: the headers below need its types

#include <mmreg.h>
#include <msacm.h>

#include "platform/codec.h"

namespace capsule {

void convertCodecToPcm16(const uint8_t* waveFormat, uint32_t, const uint8_t* decodeFormat,
                         const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
                         uint32_t destinationBytes) {
  if (waveFormat == nullptr || decodeFormat == nullptr || destination == nullptr) return;
  HACMSTREAM stream = nullptr;
  auto* from = reinterpret_cast<WAVEFORMATEX*>(const_cast<uint8_t*>(waveFormat));
  auto* to = reinterpret_cast<WAVEFORMATEX*>(const_cast<uint8_t*>(decodeFormat));
  // A codec that cannot be opened converts nothing: the frames stay 0.
  if (acmStreamOpen(&stream, nullptr, from, to, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) != 0)
    return;
  ACMSTREAMHEADER header{};
  header.cbStruct = sizeof header;
  header.pbSrc = const_cast<LPBYTE>(source);
  header.cbSrcLength = sourceBytes;
  header.pbDst = destination;
  header.cbDstLength = destinationBytes;  // the zero padding after it is not offered
  acmStreamPrepareHeader(stream, &header, 0);
  acmStreamConvert(stream, &header, 0);
  acmStreamUnprepareHeader(stream, &header, 0);
  acmStreamClose(stream, 0);
}

}  // namespace capsule

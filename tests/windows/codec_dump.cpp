// Decodes one sample's compressed bytes exactly as the loader does and writes the 16-bit PCM:
// built for Linux and for Windows, so that the two codec layers can be compared byte for byte.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "song/sample_decoder.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: codec-dump CODEC INPUT DECODED_BYTES OUTPUT\n");
    return 1;
  }
  std::ifstream in(argv[2], std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  capsule::DecodeRequest request{};
  request.codecIndex = static_cast<uint32_t>(std::atoi(argv[1]));
  request.source = bytes.data();
  request.compressedBytes = static_cast<uint32_t>(bytes.size());
  request.decodedBytes = static_cast<uint32_t>(std::atoi(argv[3]));
  capsule::decodeSample(request);
  std::ofstream(argv[4], std::ios::binary)
      .write(reinterpret_cast<const char*>(request.data), request.decodedBytes);
  capsule::releaseSampleData(request.data);
  return 0;
}

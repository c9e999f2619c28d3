// What the fuzzers feed outside input to, shared with the test that replays kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace capsule {

// An XM module through the reader and packer; a packed image is then loaded and released.
void fuzzXmInput(const uint8_t* data, size_t size);

// A MOD or an S3M module through its reader; one it reads is played losslessly for a few
// blocks, then packed into an image that is loaded and released.
void fuzzModInput(const uint8_t* data, size_t size);
void fuzzS3mInput(const uint8_t* data, size_t size);

// An IT module through its reader; one it reads is played for a few blocks, sought and measured.
void fuzzItInput(const uint8_t* data, size_t size);

// Bytes as an IT sample's stored frames: the first byte says how (8 or 16 bits, signed, the
// compressed forms, stereo), the next two how many frames; the rest are the frames.
void fuzzItSampleInput(const uint8_t* data, size_t size);

// A song image through the checker; one it accepts is then loaded and released.
void fuzzImageInput(const uint8_t* data, size_t size);

// Any bytes become a valid song, rendered as the device would be handed it, by two players in
// turns and after seeks: all must agree.
void fuzzRenderInput(const uint8_t* data, size_t size);

// Any bytes through the C interface's loader, as a host would pass a file; a module it takes
// is played: rendered, sought, controlled from the bytes' choices, its status read and its
// duration measured.
void fuzzModuleInput(const uint8_t* data, size_t size);

}  // namespace capsule

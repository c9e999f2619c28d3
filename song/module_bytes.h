// A module's bytes as its format's reader reads them: every read inside the size given, checked
// first with `need`, and the first thing wrong recorded with its offset. Shared by the readers.
#pragma once

#include <cstdint>
#include <string>

#include "song/xm_reader.h"

namespace capsule {

struct ModuleBytes {
  const uint8_t* bytes;
  uint64_t size;
  Failure* error;

  // Records the first thing wrong; always false, so that callers can return it.
  bool fail(uint64_t offset, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  // True when `count` bytes from `at` lie inside; else fails as "truncated: WHAT needs ...".
  bool need(uint64_t at, uint64_t count, const char* what) const;
  uint8_t u8(uint64_t at) const { return bytes[at]; }
  uint16_t u16(uint64_t at) const { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }
  uint32_t u32(uint64_t at) const {
    return static_cast<uint32_t>(u16(at)) | static_cast<uint32_t>(u16(at + 2)) << 16;
  }
  // A name field of up to `count` bytes, cut at its first zero byte; inside what was checked.
  std::string text(uint64_t at, uint32_t count) const;
};

// A format's order list with markers (S3M, IT) at `at`, `count` entries, into `orders`: the
// entries as they are, markers too (the sequencer passes over "+++" and ends at "---", and the
// songs after an end are subsongs); an entry naming a missing pattern plays as empty rows, the
// pattern after the last (`patternCount`); the end markers that close the list are left out of
// `length`. False, with the offset, when no order comes before the song's end.
bool readMarkedOrders(const ModuleBytes& r, uint64_t at, uint32_t count, uint32_t patternCount,
                      uint8_t* orders, uint16_t& length);

// The relative note and finetune (128ths of a semitone) that play a sample at `hz` on C-4 (an
// S3M's C2 speed, an IT's C-5 speed; 0 reads as 8363).
void tuneToSpeed(uint32_t hz, int8_t& relativeNote, int8_t& finetune);

}  // namespace capsule

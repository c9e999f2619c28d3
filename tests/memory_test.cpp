/*
 * Checks the block allocator's promises: page-aligned, zero-filled storage that can be freed and
 * reused, with size 0 and null as harmless edge cases.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "song/memory.h"

namespace capsule {
namespace {

TEST(Memory, BlocksArePageAlignedAndZeroed) {
  // The sizes sit on either side of 4 bytes and of the 4096-byte page, where rounding could leave
  // a tail unzeroed.
  for (uint32_t size : {1u, 3u, 4u, 5u, 4095u, 4096u, 4097u, 100000u}) {
    auto* block = static_cast<uint8_t*>(allocZeroed(size));
    ASSERT_NE(block, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 4096, 0u) << size;
    for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << "size " << size << " byte " << i;
    block[size - 1] = 0xAB;  // the whole size is writable
    freeBlock(block);
  }
}

TEST(Memory, ReusedStorageComesBackZeroed) {
  for (int round = 0; round < 4; ++round) {
    auto* block = static_cast<uint8_t*>(allocZeroed(8192));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 8192; ++i) ASSERT_EQ(block[i], 0);
    // Dirties the block before freeing it, so storage handed out again without clearing fails the
    // next round.
    for (int i = 0; i < 8192; ++i) block[i] = 0xFF;
    freeBlock(block);
  }
}

TEST(Memory, ZeroBytesYieldNullAndNullIsIgnored) {
  EXPECT_EQ(allocZeroed(0), nullptr);
  freeBlock(nullptr);
}

}  // namespace
}  // namespace capsule

// A record that one thread publishes and any thread reads whole, without a lock: a sequence
// count, odd while a write is under way, around words stored and loaded one by one. A reader
// that overlaps a write reads again, so it never sees half of one record and half of the next.
// Each word is stored with release and loaded with acquire (no standalone fences, which thread
// checkers cannot follow): a reader that sees a word of a write also sees the odd count before it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace capsule {

template <typename Record>
class Snapshot {
  static_assert(std::is_trivially_copyable_v<Record>, "a snapshot is copied word by word");
  static constexpr size_t kWords = (sizeof(Record) + 7) / 8;

 public:
  // From the one writing thread.
  void publish(const Record& record) {
    uint64_t words[kWords] = {};
    std::memcpy(words, &record, sizeof(Record));
    const uint32_t sequence = sequence_.load(std::memory_order_relaxed);
    sequence_.store(sequence + 1, std::memory_order_relaxed);
    for (size_t i = 0; i < kWords; ++i) words_[i].store(words[i], std::memory_order_release);
    sequence_.store(sequence + 2, std::memory_order_release);
  }

  // From any thread: a count that changes with every publish (even while none is under way).
  uint32_t version() const { return sequence_.load(std::memory_order_acquire); }

  // From any thread.
  Record read() const {
    uint64_t words[kWords];
    for (;;) {
      const uint32_t before = sequence_.load(std::memory_order_acquire);
      if ((before & 1) != 0) continue;  // a write is under way: it takes a few hundred loads
      for (size_t i = 0; i < kWords; ++i) words[i] = words_[i].load(std::memory_order_acquire);
      if (sequence_.load(std::memory_order_relaxed) == before) break;
    }
    Record record;
    std::memcpy(&record, words, sizeof(Record));
    return record;
  }

 private:
  std::atomic<uint32_t> sequence_{0};
  std::atomic<uint64_t> words_[kWords]{};
};

}  // namespace capsule

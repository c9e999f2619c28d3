#include "player/checkpoints.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "player/player_state.h"
#include "song/memory.h"

namespace capsule {

static_assert(std::is_trivially_copyable_v<Sequencer> && std::is_trivially_copyable_v<Mixer>,
              "the song's state is kept byte for byte");

namespace {

// What a run's state follows from besides the song's start: the same key, the same state at the
// same block.
struct RunKey {
  const Song* song;
  int32_t startOrder;
  int32_t startGlobalVolume;
  uint32_t passesWanted;
  bool subsongChosen;
  ListenerSettings heard;  // compared by sameCourse only
};

bool sameKey(const RunKey& a, const RunKey& b) {
  return a.song == b.song && a.startOrder == b.startOrder &&
         a.startGlobalVolume == b.startGlobalVolume && a.passesWanted == b.passesWanted &&
         a.subsongChosen == b.subsongChosen && sameCourse(a.heard, b.heard);
}

RunKey keyOf(const PlayerState& player) {
  return RunKey{player.sequencer.song, player.startOrder,   player.startGlobalVolume,
                player.passesWanted,   player.subsongChosen, player.heard};
}

// The player's clock beside the sequencer and the mixer.
struct Clock {
  int32_t tickSamplesLeft;
  int32_t playTimeMs;
  uint64_t songFrames;
  uint32_t passesDone;
  uint32_t unused;
};

struct Image {
  Sequencer sequencer;
  Mixer mixer;
  Clock clock;
};
static_assert(sizeof(Image) % 8 == 0);

struct Entry {
  uint32_t offset;  // into the store's data
  uint32_t bytes;
  uintptr_t voicesAt;  // the voices of the player that kept it, which its state points at
};

constexpr uint32_t kMaxEntries = 2048;
constexpr uint32_t kFirstBytes = 256u << 10;

// A run of a checkpoint's encoding: `zeros` words equal to the first checkpoint's, then `words`
// words that differ, each its difference (xor) from the first's.
struct RunHeader {
  uint32_t zeros;
  uint32_t words;
};

}  // namespace

struct CheckpointStore {
  uint32_t capacity;  // bytes of the whole block
  uint32_t used;      // bytes of data
  RunKey key;
  uint32_t interval;  // blocks apart: entry n stands at (n + 1) x interval blocks
  uint32_t count;
  Entry entries[kMaxEntries];
  Image first;  // the first checkpoint kept, which the others differ from
  alignas(8) unsigned char data[8];  // where the encodings begin, to the block's end (dataOf)
};

namespace {

constexpr uint32_t kStoreHeader = static_cast<uint32_t>(offsetof(CheckpointStore, data));

uint32_t roomOf(const CheckpointStore& store) { return store.capacity - kStoreHeader; }

// The encodings, addressed from the block itself: they run past the record's own array.
unsigned char* dataOf(CheckpointStore& store) {
  return reinterpret_cast<unsigned char*>(&store) + kStoreHeader;
}
const unsigned char* dataOf(const CheckpointStore& store) {
  return reinterpret_cast<const unsigned char*>(&store) + kStoreHeader;
}
// The parts of the image, each live in the player and as first kept.
struct Part {
  unsigned char* live;
  const unsigned char* first;
  uint32_t words;
};

template <typename T>
Part partOf(T& live, const T& first) {
  static_assert(sizeof(T) % 8 == 0);
  return Part{reinterpret_cast<unsigned char*>(&live),
              reinterpret_cast<const unsigned char*>(&first), sizeof(T) / 8};
}

uint64_t wordAt(const unsigned char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

Clock clockOf(const PlayerState& player) {
  return Clock{player.tickSamplesLeft, player.playTimeMs, player.songFrames, player.passesDone, 0};
}

// The live state's difference from the first, into `out` (at most `room` bytes); false when it
// does not fit.
bool encode(const PlayerState& player, const CheckpointStore& store, unsigned char* out,
            uint32_t room, uint32_t& bytes) {
  Clock clock = clockOf(player);
  // The parts are read only; the casts let one Part type serve encoding and decoding.
  auto& live = const_cast<PlayerState&>(player);
  const Part parts[] = {partOf(live.sequencer, store.first.sequencer),
                        partOf(live.mixer, store.first.mixer), partOf(clock, store.first.clock)};
  uint32_t at = 0;
  uint32_t zeros = 0;
  for (const Part& part : parts) {
    uint32_t i = 0;
    while (i < part.words) {
      if (wordAt(part.live + 8 * i) == wordAt(part.first + 8 * i)) {
        ++zeros;
        ++i;
        continue;
      }
      // A run of differing words, through single equal words (a header costs as much as one).
      uint32_t end = i + 1;
      while (end < part.words && (wordAt(part.live + 8 * end) != wordAt(part.first + 8 * end) ||
                                  (end + 1 < part.words && wordAt(part.live + 8 * end + 8) !=
                                                               wordAt(part.first + 8 * end + 8))))
        ++end;
      const RunHeader header{zeros, end - i};
      const uint32_t size = sizeof header + 8 * header.words;
      if (room - at < size) return false;
      std::memcpy(out + at, &header, sizeof header);
      at += sizeof header;
      for (; i < end; ++i, at += 8) {
        const uint64_t d = wordAt(part.live + 8 * i) ^ wordAt(part.first + 8 * i);
        std::memcpy(out + at, &d, 8);
      }
      zeros = 0;
    }
  }
  bytes = at;
  return true;
}

// The state an encoding describes, into the player: the first checkpoint with the differences.
void decode(PlayerState& player, const CheckpointStore& store, const unsigned char* in,
            uint32_t bytes) {
  Clock clock{};
  const Part parts[] = {partOf(player.sequencer, store.first.sequencer),
                        partOf(player.mixer, store.first.mixer), partOf(clock, store.first.clock)};
  for (const Part& part : parts) std::memcpy(part.live, part.first, 8 * size_t{part.words});
  uint32_t at = 0;
  uint32_t part = 0, word = 0;  // where the next run's zeros begin
  const auto advance = [&](uint32_t words) {
    word += words;
    while (part < 3 && word >= parts[part].words) word -= parts[part++].words;
  };
  while (at < bytes) {
    RunHeader header;
    std::memcpy(&header, in + at, sizeof header);
    at += sizeof header;
    advance(header.zeros);
    for (uint32_t n = 0; n < header.words; ++n, at += 8) {
      uint64_t d;
      std::memcpy(&d, in + at, 8);
      unsigned char* p = parts[part].live + 8 * word;
      const uint64_t w = wordAt(p) ^ d;
      std::memcpy(p, &w, 8);
      advance(1);
    }
  }
  player.tickSamplesLeft = clock.tickSamplesLeft;
  player.playTimeMs = clock.playTimeMs;
  player.songFrames = clock.songFrames;
  player.passesDone = clock.passesDone;
}

// The store in `slot` moved into a block of `capacity` bytes (a new one when empty); null, the
// slot as it was, when memory runs out.
CheckpointStore* grown(CheckpointStore*& slot, uint32_t capacity) {
  if (capacity <= kStoreHeader) return nullptr;  // no room for any
  auto* bigger = static_cast<CheckpointStore*>(allocZeroed(capacity));
  if (bigger == nullptr) return nullptr;
  if (slot != nullptr) {
    std::memcpy(bigger, slot, offsetof(CheckpointStore, data) + slot->used);
    freeBlock(slot);
  }
  bigger->capacity = capacity;
  slot = bigger;
  return bigger;
}

// Every other checkpoint dropped: those left stand twice as far apart.
void thin(CheckpointStore& store) {
  uint32_t at = 0;
  const uint32_t kept = store.count / 2;
  for (uint32_t n = 0; n < kept; ++n) {
    const Entry e = store.entries[2 * n + 1];
    std::memmove(dataOf(store) + at, dataOf(store) + e.offset, e.bytes);
    store.entries[n] = Entry{at, e.bytes, e.voicesAt};
    at += e.bytes;
  }
  store.count = kept;
  store.used = at;
  store.interval *= 2;
}

}  // namespace

namespace {

void keepIn(CheckpointStore*& slot, PlayerState& player, bool skipped, uint64_t block) {
  CheckpointStore* store = slot;
  const RunKey key = keyOf(player);
  if (store == nullptr || store->count == 0 || !sameKey(store->key, key)) {
    // Another run's, or none: this run's replace them from its first.
    const auto blockFrames = static_cast<uint64_t>(player.blockFrames);
    const uint64_t perSecond = static_cast<uint64_t>(player.sequencer.outputRate) / blockFrames;
    const uint64_t interval = std::max<uint64_t>(uint64_t{kCheckpointSeconds} * perSecond, 1);
    if (block != interval) return;
    if (store == nullptr && !skipped) return;  // only a seek makes room
    if (store == nullptr &&
        (store = grown(slot, std::min(kFirstBytes, player.checkpointLimit))) == nullptr)
      return;
    store->key = key;
    store->interval = static_cast<uint32_t>(interval);
    store->count = 0;
    store->used = 0;
    store->first.sequencer = player.sequencer;
    store->first.mixer = player.mixer;
    store->first.clock = clockOf(player);
  }
  if (block != uint64_t{store->count + 1} * store->interval) return;  // not due, or kept
  for (;;) {
    uint32_t bytes = 0;
    if (store->count < kMaxEntries &&
        encode(player, *store, dataOf(*store) + store->used, roomOf(*store) - store->used, bytes)) {
      store->entries[store->count++] =
          Entry{store->used, bytes, reinterpret_cast<uintptr_t>(player.mixer.voices)};
      store->used += bytes;
      return;
    }
    if (skipped && store->count < kMaxEntries && store->capacity < player.checkpointLimit) {
      if ((store = grown(slot, std::min(2 * store->capacity, player.checkpointLimit))) == nullptr)
        return;
      continue;
    }
    if (store->count < 2) return;  // no room for two: none more
    thin(*store);
    if (block != uint64_t{store->count + 1} * store->interval) return;
  }
}

// A pointer of the player that kept a state, to the voice at the same place in `player`'s.
Voice* relocated(Voice* voice, uintptr_t keptAt, PlayerState& player) {
  if (voice == nullptr) return nullptr;
  const uintptr_t index = (reinterpret_cast<uintptr_t>(voice) - keptAt) / sizeof(Voice);
  return player.mixer.voices + index;
}

uint64_t resumeFrom(const CheckpointStore* store, PlayerState& player, uint64_t blocks) {
  if (store == nullptr || store->count == 0 || !sameKey(store->key, keyOf(player))) return 0;
  const uint64_t n = std::min<uint64_t>(blocks / store->interval, store->count);
  if (n == 0) return 0;
  // What is the caller's or this player's own rather than the song's stays as it is.
  EventSink* const events = player.sequencer.events;
  const Interpolation interpolation = player.mixer.interpolation;
  float* const scratch = player.mixer.channelScratch;
  float* const surround = player.mixer.surroundBus;
  uint16_t peaks[kMaxChannels];
  std::memcpy(peaks, player.mixer.channelPeak, sizeof peaks);
  const Entry& e = store->entries[n - 1];
  decode(player, *store, dataOf(*store) + e.offset, e.bytes);
  player.sequencer.events = events;
  player.mixer.interpolation = interpolation;
  player.mixer.channelScratch = scratch;
  player.mixer.surroundBus = surround;
  std::memcpy(player.mixer.channelPeak, peaks, sizeof peaks);
  // The voices the state points at are those of the player that kept it: here, this one's.
  if (e.voicesAt != reinterpret_cast<uintptr_t>(player.mixer.voices)) {
    for (Channel& c : player.sequencer.channels) c.voice = relocated(c.voice, e.voicesAt, player);
    for (Channel& c : player.sequencer.soundChannels)
      c.voice = relocated(c.voice, e.voicesAt, player);
    ImpulseState& impulse = player.sequencer.impulse;
    impulse.voices = relocated(impulse.voices, e.voicesAt, player);
  }
  return n * store->interval;
}

}  // namespace

void keepCheckpoint(PlayerState& player, bool skipped) {
  if (!player.runKept || player.ended) return;
  const auto blockFrames = static_cast<uint64_t>(player.blockFrames);
  const uint64_t block = player.songFrames / blockFrames;
  if (block == 0 || player.songFrames % blockFrames != 0) return;
  CheckpointShare* share = player.checkpointShare;
  if (share == nullptr) return keepIn(player.checkpoints, player, skipped, block);
  // Rendering never waits for the other player's seek: that checkpoint is the other's to keep.
  if (skipped) {
    share->lock.lock();
  } else if (!share->lock.tryLock()) {
    return;
  }
  keepIn(share->store, player, skipped, block);
  share->lock.unlock();
}

uint64_t resumeFromCheckpoint(PlayerState& player, uint64_t blocks) {
  CheckpointShare* share = player.checkpointShare;
  if (share == nullptr) return resumeFrom(player.checkpoints, player, blocks);
  MutexHold hold(share->lock);
  return resumeFrom(share->store, player, blocks);
}

void freeCheckpointShare(CheckpointShare& share) {
  freeBlock(share.store);
  share.store = nullptr;
}

namespace {

const CheckpointStore* storeOf(const PlayerState& player) {
  return player.checkpointShare != nullptr ? player.checkpointShare->store : player.checkpoints;
}

}  // namespace

uint32_t checkpointBytes(const PlayerState& player) {
  const CheckpointStore* store = storeOf(player);
  return store != nullptr ? store->capacity : 0;
}

uint32_t checkpointCount(const PlayerState& player) {
  const CheckpointStore* store = storeOf(player);
  return store != nullptr ? store->count : 0;
}

void freeCheckpoints(PlayerState& player) {
  freeBlock(player.checkpoints);
  player.checkpoints = nullptr;
}

}  // namespace capsule

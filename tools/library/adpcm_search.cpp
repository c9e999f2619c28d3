#include "tools/library/adpcm_search.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codecs/ima_adpcm.h"
#include "codecs/ms_adpcm.h"
#include "song/codec_formats.h"

namespace capsule::tools {

namespace {

// Sequences kept, and codes followed from each (the ones nearest the target). IMA gains most
// from a wider beam: its step adapts by fixed moves that only a search far ahead can plan.
constexpr int kImaWidth = 32, kImaExactWidth = 8, kImaBranch = 4;
constexpr int kMsWidth = 8, kMsBranch = 4;
constexpr uint32_t kStartFrames =
    64;  // frames a starting index is scored on: it matters most early

int16_t clamp16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// A model is the decoder's arithmetic for one format: step(state, code) decodes one frame,
// nearby(state, target, codes) lists the few codes worth trying, those whose results lie
// nearest the target (the results grow with the code, so the rest are further away), and
// key(state, coarse) names the states that count as one.
constexpr int kMaxNearby = 8;

// A beam of the best `width` code sequences, from any of the `starts`, `branch` codes followed
// from each. Two paths whose states share a key are one: only the better is kept. With exact
// keys, those are paths to the same decoder state, of which only the better can matter from
// there on; with `coarse` keys, paths to nearby states, so that the beam holds paths that
// differ. Candidates meet in a hash table that keeps the better of each pair, and the `width`
// best of what is left are picked without sorting them all. Returns the best codes, their
// squared error and which start they came from.
template <typename Model>
int64_t searchCodes(const int16_t* target, uint32_t count,
                    const std::vector<typename Model::State>& starts, std::vector<uint8_t>& codes,
                    int width, int branch, bool coarse, int32_t* startChosen = nullptr) {
  using State = typename Model::State;
  struct Candidate {
    State state;
    int64_t error;
    int32_t parent;
    uint8_t code;
  };
  const auto better = [](const Candidate& a, const Candidate& b) { return a.error < b.error; };
  std::vector<Candidate> beam, candidates;
  for (size_t i = 0; i < starts.size(); ++i)
    beam.push_back({starts[i], 0, static_cast<int32_t>(i), 0});
  candidates.reserve(static_cast<size_t>(width) * branch);
  // The way back: the parent and the code of every kept entry, `width` slots a frame.
  std::vector<int32_t> parents(static_cast<size_t>(count) * width);
  std::vector<uint8_t> steps(static_cast<size_t>(count) * width);
  size_t tableSize = 16;
  while (tableSize < 2 * std::max(static_cast<size_t>(width), starts.size()) * branch)
    tableSize *= 2;
  std::vector<int32_t> table(tableSize);  // candidate index + 1; 0 is empty
  std::vector<uint32_t> used;             // slots to clear after each frame
  for (uint32_t t = 0; t < count; ++t) {
    candidates.clear();
    for (int32_t i = 0; i < static_cast<int32_t>(beam.size()); ++i) {
      uint8_t nearby[kMaxNearby];
      const int n = Model::nearby(beam[i].state, target[t], nearby);
      std::array<Candidate, kMaxNearby> tries;
      for (int j = 0; j < n; ++j) {
        State next = beam[i].state;
        const int64_t d = Model::step(next, nearby[j]) - target[t];
        tries[j] = {next, beam[i].error + d * d, i, nearby[j]};
      }
      const int follow = std::min(n, branch);  // only the best few are followed further
      std::partial_sort(tries.begin(), tries.begin() + follow, tries.begin() + n, better);
      for (int j = 0; j < follow; ++j) {
        const uint64_t key = Model::key(tries[j].state, coarse);
        size_t slot = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & (tableSize - 1);
        for (;; slot = (slot + 1) & (tableSize - 1)) {
          if (table[slot] == 0) {
            candidates.push_back(tries[j]);
            table[slot] = static_cast<int32_t>(candidates.size());
            used.push_back(static_cast<uint32_t>(slot));
            break;
          }
          Candidate& met = candidates[table[slot] - 1];
          if (Model::key(met.state, coarse) == key) {
            if (tries[j].error < met.error) met = tries[j];
            break;
          }
        }
      }
    }
    for (uint32_t slot : used) table[slot] = 0;
    used.clear();
    if (static_cast<int>(candidates.size()) > width) {
      std::nth_element(candidates.begin(), candidates.begin() + width, candidates.end(), better);
      candidates.resize(width);
    }
    beam.swap(candidates);
    for (size_t i = 0; i < beam.size(); ++i) {
      parents[t * width + i] = beam[i].parent;
      steps[t * width + i] = beam[i].code;
    }
  }
  codes.assign(count, 0);
  const auto best = std::min_element(beam.begin(), beam.end(), better);
  int32_t at = static_cast<int32_t>(best - beam.begin());
  for (int32_t t = static_cast<int32_t>(count) - 1; t >= 0; --t) {
    codes[t] = steps[static_cast<size_t>(t) * width + at];
    at = parents[static_cast<size_t>(t) * width + at];
  }
  if (startChosen != nullptr) *startChosen = at;  // before the first frame, the parent is the start
  return best->error;
}

// The error of taking the nearest code at every frame: a quick score for choosing where a
// block's search starts.
template <typename Model>
int64_t greedyError(const int16_t* target, uint32_t count, typename Model::State s) {
  int64_t total = 0;
  for (uint32_t t = 0; t < count; ++t) {
    uint8_t nearby[kMaxNearby];
    const int n = Model::nearby(s, target[t], nearby);
    int64_t best = INT64_MAX;
    typename Model::State chosen = s;
    for (int j = 0; j < n; ++j) {
      typename Model::State next = s;
      const int64_t d = Model::step(next, nearby[j]) - target[t];
      if (d * d < best) {
        best = d * d;
        chosen = next;
      }
    }
    total += best;
    s = chosen;
  }
  return total;
}

// A block's frames, the last block padded with its last frame.
std::vector<int16_t> blockFrames(const int16_t* pcm, uint32_t frames, uint32_t first,
                                 uint32_t perBlock) {
  std::vector<int16_t> out(perBlock);
  for (uint32_t i = 0; i < perBlock; ++i) out[i] = pcm[std::min(first + i, frames - 1)];
  return out;
}

// ---- IMA ADPCM ----

// 2^32 / step, rounded up: a multiply and a shift in place of a division, where the quotient
// only picks a bucket or the codes worth trying and may be one off.
constexpr std::array<uint64_t, 89> kImaReciprocals = [] {
  std::array<uint64_t, 89> r{};
  for (int i = 0; i < 89; ++i)
    r[i] = ((uint64_t{1} << 32) + kImaStepSizes[i] - 1) / kImaStepSizes[i];
  return r;
}();

struct Ima {
  struct State {
    int32_t value;
    int32_t index;
  };

  // Exact: the state. Coarse: paths whose values fall in the same one-step bucket at the same
  // step index share a beam slot, for what follows from them hardly differs (with exact keys
  // only, a beam of this width measured 1.4 dB worse over the corpus).
  static uint64_t key(const State& s, bool coarse) {
    if (!coarse)
      return uint64_t{static_cast<uint32_t>(s.value + 32768)} << 8 | static_cast<uint32_t>(s.index);
    const uint64_t bucket =
        (uint64_t{static_cast<uint32_t>(s.value + 32768)} * kImaReciprocals[s.index]) >> 32;
    return bucket << 8 | static_cast<uint32_t>(s.index);
  }

  static int32_t step(State& s, uint8_t code) {
    const int32_t size = kImaStepSizes[s.index];
    int32_t diff = size >> 3;
    if (code & 4) diff += size;
    if (code & 2) diff += size >> 1;
    if (code & 1) diff += size >> 2;
    s.value = clamp16(code & 8 ? s.value - diff : s.value + diff);
    s.index = std::clamp(s.index + kImaIndexChange[code & 7], 0, 88);
    return s.value;
  }

  // A magnitude m moves the value by about (2m + 1) / 8 steps: the nearest m, two either side,
  // and the smallest move the other way.
  static int nearby(const State& s, int32_t target, uint8_t* codes) {
    const int32_t d = target - s.value;
    const uint8_t sign = d < 0 ? 8 : 0;
    const int32_t m = static_cast<int32_t>(std::min<uint64_t>(
        (uint64_t{static_cast<uint32_t>(std::abs(d))} * 4 * kImaReciprocals[s.index]) >> 32, 7));
    int n = 0;
    for (int32_t k = std::max(0, m - 2); k <= std::min(7, m + 2); ++k)
      codes[n++] = static_cast<uint8_t>(sign | k);
    codes[n++] = static_cast<uint8_t>(sign ^ 8);
    return n;
  }
};

// ---- Microsoft ADPCM ----

struct Ms {
  // The player's own decoding step: the search scores exactly what will be heard.
  using State = MsAdpcmState;

  // Always the state itself: merging nearby states, as the IMA search does, measured worse
  // here (31 of the corpus's 177 samples lost up to 1.3 dB, the mean rose 0.13 dB).
  static uint64_t key(const State& s, bool /*coarse*/) {
    return uint64_t{static_cast<uint16_t>(s.newer)} << 48 |
           uint64_t{static_cast<uint16_t>(s.older)} << 32 | static_cast<uint32_t>(s.step);
  }

  static int32_t step(State& s, uint8_t code) { return msAdpcmDecodeCode(s, code); }

  // The error e moves the prediction by e steps: the nearest e and two either side.
  static int nearby(const State& s, int32_t target, uint8_t* codes) {
    const int64_t miss = int64_t{target} - msAdpcmPrediction(s);
    const int32_t e = static_cast<int32_t>(
        std::clamp(std::nearbyint(static_cast<double>(miss) / s.step), -8.0, 7.0));
    int n = 0;
    for (int32_t k = std::max(-8, e - 2); k <= std::min(7, e + 2); ++k)
      codes[n++] = static_cast<uint8_t>(k & 15);
    return n;
  }
};

void put16(std::vector<uint8_t>& out, int32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8));
}

}  // namespace

std::vector<uint8_t> encodeImaAdpcmBySearch(const int16_t* pcm, uint32_t frames) {
  constexpr uint32_t kPerBlock = 505;
  std::vector<uint8_t> out;
  int32_t carried = 0;
  for (uint32_t first = 0; first < frames; first += kPerBlock) {
    const std::vector<int16_t> block = blockFrames(pcm, frames, first, kPerBlock);
    // The header holds the first frame exactly and any starting step index. A poor one costs the
    // block's first frames dearly, so every index is scored greedily; the beam starts from the
    // best one and from the index the block before ended on. (Starting from more, or from all 89,
    // crowds the beam early and measured worse.)
    std::vector<std::pair<int64_t, int32_t>> scored;
    for (int32_t index = 0; index <= 88; ++index)
      scored.push_back(
          {greedyError<Ima>(block.data() + 1, kStartFrames, Ima::State{block[0], index}), index});
    const auto greediest = std::min_element(scored.begin(), scored.end());
    std::vector<Ima::State> starts = {Ima::State{block[0], carried}};
    if (greediest->second != carried) starts.push_back(Ima::State{block[0], greediest->second});
    // Two searches, the better kept: a wide beam of paths that must differ, which wins on tonal
    // sound, and a narrow one that keeps every distinct state, from each start on its own, which
    // wins on noise (where the wide one alone lost up to 1.3 dB on some samples).
    std::vector<uint8_t> bestCodes, codes;
    int32_t chosen = 0;
    int64_t bestError = searchCodes<Ima>(block.data() + 1, kPerBlock - 1, starts, bestCodes,
                                         kImaWidth, kImaBranch, true, &chosen);
    for (size_t i = 0; i < starts.size(); ++i) {
      const int64_t error = searchCodes<Ima>(block.data() + 1, kPerBlock - 1, {starts[i]}, codes,
                                             kImaExactWidth, kImaBranch, false);
      if (error < bestError) {
        bestError = error;
        bestCodes = codes;
        chosen = static_cast<int32_t>(i);
      }
    }
    const int32_t bestIndex = starts[chosen].index;
    Ima::State end{block[0], bestIndex};
    for (uint8_t code : bestCodes) Ima::step(end, code);
    carried = end.index;
    put16(out, block[0]);
    out.push_back(static_cast<uint8_t>(bestIndex));
    out.push_back(0);
    for (uint32_t i = 0; i + 1 < bestCodes.size(); i += 2)
      out.push_back(
          static_cast<uint8_t>(bestCodes[i] | bestCodes[i + 1] << 4));  // low nibble first
  }
  return out;
}

std::vector<uint8_t> encodeMsAdpcmBySearch(const int16_t* pcm, uint32_t frames) {
  constexpr uint32_t kPerBlock = 500;
  const WaveFormatBytes& format = kCodecTable[kCodecMsAdpcm];
  const uint32_t pairs = format.bytes[20] | format.bytes[21] << 8;
  auto coefficient = [&](uint32_t i) {
    return static_cast<int32_t>(
        static_cast<int16_t>(format.bytes[22 + 2 * i] | format.bytes[23 + 2 * i] << 8));
  };
  std::vector<uint8_t> out;
  for (uint32_t first = 0; first < frames; first += kPerBlock) {
    const std::vector<int16_t> block = blockFrames(pcm, frames, first, kPerBlock);
    // The header holds the first two frames. Each pair is scored greedily from the step its
    // first prediction error suggests, the best pair also from half and twice that step, and
    // the best start is searched in full.
    struct Start {
      Ms::State state;
      uint32_t predictor;
      int64_t score;
    };
    auto startFor = [&](uint32_t p, int32_t step) {
      const Ms::State s{block[1], block[0], std::clamp(step, 16, 8192), coefficient(2 * p),
                        coefficient(2 * p + 1)};
      return Start{s, p, greedyError<Ms>(block.data() + 2, kPerBlock - 2, s)};
    };
    auto guessFor = [&](uint32_t p) {
      // Codes reach up to 8 steps: a quarter of the first miss.
      return std::abs(block[2] -
                      ((block[1] * coefficient(2 * p) + block[0] * coefficient(2 * p + 1)) >> 8)) /
             4;
    };
    Start best = startFor(0, guessFor(0));
    for (uint32_t p = 1; p < pairs; ++p) {
      const Start s = startFor(p, guessFor(p));
      if (s.score < best.score) best = s;
    }
    for (const int32_t step : {best.state.step / 2, best.state.step * 2}) {
      const Start s = startFor(best.predictor, step);
      if (s.score < best.score) best = s;
    }
    std::vector<uint8_t> bestCodes;
    searchCodes<Ms>(block.data() + 2, kPerBlock - 2, {best.state}, bestCodes, kMsWidth, kMsBranch,
                    /*coarse=*/false);
    out.push_back(static_cast<uint8_t>(best.predictor));
    put16(out, best.state.step);
    put16(out, block[1]);  // the newer sample, then the older, which is heard first
    put16(out, block[0]);
    for (uint32_t i = 0; i + 1 < bestCodes.size(); i += 2)
      out.push_back(
          static_cast<uint8_t>(bestCodes[i] << 4 | bestCodes[i + 1]));  // high nibble first
  }
  return out;
}

}  // namespace capsule::tools

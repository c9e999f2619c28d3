#include "tools/adpcm_search.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "song/codec_formats.h"

namespace capsule::tools {

namespace {

constexpr int kBeam = 16;

int16_t clamp16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// A beam entry: the decoder's state after some frames of a block, the error so far, and how
// it got there (the entry of the frame before and the code that led here).
template <typename State>
struct Entry {
  State state;
  int64_t error;
  int32_t parent;
  uint8_t code;
};

// Runs the beam over `count` target frames from `start`; returns the best codes and the error.
template <typename State, typename Step>
int64_t searchCodes(const int16_t* target, uint32_t count, const State& start, Step step,
                    std::vector<uint8_t>& codes) {
  std::vector<std::vector<Entry<State>>> frames(count);
  std::vector<Entry<State>> beam = {{start, 0, -1, 0}}, candidates;
  for (uint32_t t = 0; t < count; ++t) {
    candidates.clear();
    for (int32_t i = 0; i < static_cast<int32_t>(beam.size()); ++i) {
      for (uint8_t code = 0; code < 16; ++code) {
        State next = beam[i].state;
        const int32_t value = step(next, code);
        const int64_t d = value - target[t];
        candidates.push_back({next, beam[i].error + d * d, i, code});
      }
    }
    // Only the best few need ordering: twice the beam leaves room for duplicates.
    const auto better = [](const Entry<State>& a, const Entry<State>& b) { return a.error < b.error; };
    const size_t keep = std::min(candidates.size(), size_t{2 * kBeam});
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<ptrdiff_t>(keep), candidates.end(), better);
    candidates.resize(keep);
    std::vector<Entry<State>>& kept = frames[t];
    for (const Entry<State>& c : candidates) {
      if (static_cast<int>(kept.size()) == kBeam) break;
      // Two paths to the same decoder state: only the better one can matter from here on.
      if (std::none_of(kept.begin(), kept.end(), [&](const Entry<State>& k) { return k.state == c.state; }))
        kept.push_back(c);
    }
    beam = kept;
  }
  codes.assign(count, 0);
  if (count == 0) return 0;
  int32_t at = 0;  // entries are kept best first
  const int64_t error = frames[count - 1][0].error;
  for (int32_t t = static_cast<int32_t>(count) - 1; t >= 0; --t) {
    codes[t] = frames[t][at].code;
    at = frames[t][at].parent;
  }
  return error;
}

// A block's frames, the last block padded with its last frame.
std::vector<int16_t> blockFrames(const int16_t* pcm, uint32_t frames, uint32_t first, uint32_t perBlock) {
  std::vector<int16_t> out(perBlock);
  for (uint32_t i = 0; i < perBlock; ++i) out[i] = pcm[std::min(first + i, frames - 1)];
  return out;
}

// ---- IMA ADPCM ----

constexpr int32_t kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int32_t kImaIndexMoves[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

struct ImaState {
  int32_t value;
  int32_t index;
  bool operator==(const ImaState&) const = default;
};

int32_t imaStep(ImaState& s, uint8_t code) {
  const int32_t step = kImaSteps[s.index];
  int32_t diff = step >> 3;
  if (code & 4) diff += step;
  if (code & 2) diff += step >> 1;
  if (code & 1) diff += step >> 2;
  s.value = clamp16(code & 8 ? s.value - diff : s.value + diff);
  s.index = std::clamp(s.index + kImaIndexMoves[code & 7], 0, 88);
  return s.value;
}

// ---- Microsoft ADPCM ----

constexpr int32_t kMsAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                       768, 614, 512, 409, 307, 230, 230, 230};

struct MsState {
  int32_t newer, older, step;
  int32_t coef1, coef2;
  bool operator==(const MsState& o) const { return newer == o.newer && older == o.older && step == o.step; }
};

int32_t msStep(MsState& s, uint8_t code) {
  const int32_t error = code >= 8 ? code - 16 : code;
  const int32_t predicted = (s.newer * s.coef1 + s.older * s.coef2) >> 8;
  const int32_t value = clamp16(predicted + error * s.step);
  s.step = std::clamp((kMsAdaptation[code] * s.step) >> 8, 16, INT_MAX / 768);
  s.older = s.newer;
  s.newer = value;
  return value;
}

// The greedy code for each frame: a quick score for choosing a block's pair and starting step.
int64_t greedyError(const int16_t* target, uint32_t count, MsState s) {
  int64_t total = 0;
  for (uint32_t t = 0; t < count; ++t) {
    int64_t best = INT64_MAX;
    MsState chosen = s;
    for (uint8_t code = 0; code < 16; ++code) {
      MsState next = s;
      const int64_t d = msStep(next, code) - target[t];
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

void put16(std::vector<uint8_t>& out, int32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8));
}

}  // namespace

std::vector<uint8_t> encodeImaAdpcmBySearch(const int16_t* pcm, uint32_t frames) {
  constexpr uint32_t kPerBlock = 505;
  std::vector<uint8_t> out;
  std::vector<uint8_t> codes;
  for (uint32_t first = 0; first < frames; first += kPerBlock) {
    const std::vector<int16_t> block = blockFrames(pcm, frames, first, kPerBlock);
    // The header holds the first frame exactly; the starting step index is searched around
    // the one that suits the block's first differences.
    int32_t bestIndex = 0;
    int64_t bestError = INT64_MAX;
    std::vector<uint8_t> bestCodes;
    const int32_t jump = std::abs(block[1] - block[0]);
    int32_t guess = 0;
    while (guess < 88 && kImaSteps[guess] < jump) ++guess;
    for (int32_t index = std::max(0, guess - 4); index <= std::min(88, guess + 4); index += 4) {
      const int64_t error = searchCodes(block.data() + 1, kPerBlock - 1, ImaState{block[0], index}, imaStep, codes);
      if (error < bestError) {
        bestError = error;
        bestIndex = index;
        bestCodes = codes;
      }
    }
    put16(out, block[0]);
    out.push_back(static_cast<uint8_t>(bestIndex));
    out.push_back(0);
    for (uint32_t i = 0; i + 1 < bestCodes.size(); i += 2)
      out.push_back(static_cast<uint8_t>(bestCodes[i] | bestCodes[i + 1] << 4));  // low nibble first
  }
  return out;
}

std::vector<uint8_t> encodeMsAdpcmBySearch(const int16_t* pcm, uint32_t frames) {
  constexpr uint32_t kPerBlock = 500;
  const WaveFormatBytes& format = kCodecTable[kCodecMsAdpcm];
  const uint32_t pairs = format.bytes[20] | format.bytes[21] << 8;
  auto coefficient = [&](uint32_t i) {
    return static_cast<int32_t>(static_cast<int16_t>(format.bytes[22 + 2 * i] | format.bytes[23 + 2 * i] << 8));
  };
  std::vector<uint8_t> out;
  std::vector<uint8_t> codes;
  for (uint32_t first = 0; first < frames; first += kPerBlock) {
    const std::vector<int16_t> block = blockFrames(pcm, frames, first, kPerBlock);
    // The header holds the first two frames; each pair and a range of starting steps is scored
    // greedily, and the best two are searched in full.
    struct Start {
      MsState state;
      uint32_t predictor;
      int64_t score;
    };
    std::vector<Start> starts;
    for (uint32_t p = 0; p < pairs; ++p) {
      for (int32_t step = 16; step <= 8192; step *= 2) {
        const MsState s{block[1], block[0], step, coefficient(2 * p), coefficient(2 * p + 1)};
        starts.push_back({s, p, greedyError(block.data() + 2, kPerBlock - 2, s)});
      }
    }
    std::partial_sort(starts.begin(), starts.begin() + 2, starts.end(),
                      [](const Start& a, const Start& b) { return a.score < b.score; });
    int64_t bestError = INT64_MAX;
    const Start* best = &starts[0];
    std::vector<uint8_t> bestCodes;
    for (int i = 0; i < 2; ++i) {
      const int64_t error = searchCodes(block.data() + 2, kPerBlock - 2, starts[i].state, msStep, codes);
      if (error < bestError) {
        bestError = error;
        best = &starts[i];
        bestCodes = codes;
      }
    }
    out.push_back(static_cast<uint8_t>(best->predictor));
    put16(out, best->state.step);
    put16(out, block[1]);  // the newer sample, then the older, which is heard first
    put16(out, block[0]);
    for (uint32_t i = 0; i + 1 < bestCodes.size(); i += 2)
      out.push_back(static_cast<uint8_t>(bestCodes[i] << 4 | bestCodes[i + 1]));  // high nibble first
  }
  return out;
}

}  // namespace capsule::tools

// Where a control acts against where it was asked for, through the public C++ interface: for
// render calls of 1, 256, 1024 and 4096 frames at 48000 Hz, 200 random places each, a fade to
// silence called between two render calls (its first silent frame against the next call's first
// frame), a jump called there (the row it lands on against the first row to start at or after
// that frame), and the same fade scheduled for a frame (against that frame). Prints the most
// frames late of each; 0 is exact.
//
//   control-placement
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <random>
#include <vector>

#include "capsule/capsule.hpp"
#include "songs/builder/song_builder.h"

namespace {

constexpr int kRate = 48000;
constexpr size_t kFrames = 4 * kRate;

// Two orders of one 32-row pattern with a note on every row and a looped sample.
std::vector<uint8_t> testModule() {
  using namespace capsule::fixture;
  SongSpec spec = noteOnEveryRow(32, 49, 2, 6000);
  spec.initialSpeed = 3;
  spec.initialTempo = 131;  // ticks of 916.03 frames: rows fall inside blocks
  return buildSongImage(spec);
}

struct Row {
  uint64_t frame;
  uint32_t order, row;
};

// `frames` frames in calls of `piece`, with `between(player, at)` before each call.
template <typename Between>
std::vector<int16_t> render(const capsule::Module& module, size_t piece, Between between,
                            std::vector<Row>* rowStarts = nullptr) {
  auto player = std::move(capsule::Player::create(module, kRate).value());
  std::vector<Row> rows;
  auto onRow = [&](const capsule_event& e) { rows.push_back({e.frame, e.order, e.row}); };
  if (rowStarts != nullptr) (void)player.setEvents(1u << 1, 4, &onRow);
  std::vector<int16_t> out(2 * kFrames);
  for (size_t at = 0; at < kFrames; at += piece) {
    between(player, at);
    (void)player.render(out.data() + 2 * at, std::min(piece, kFrames - at));
  }
  if (rowStarts != nullptr) *rowStarts = rows;
  return out;
}

uint64_t firstSilentFrom(const std::vector<int16_t>& pcm, uint64_t from) {
  for (uint64_t f = from; f < kFrames; ++f) {
    bool rest = true;
    for (uint64_t g = f; g < std::min<uint64_t>(f + 64, kFrames) && rest; ++g)
      rest = pcm[2 * g] == 0 && pcm[2 * g + 1] == 0;
    if (rest) return f;
  }
  return kFrames;
}

}  // namespace

int main() {
  const std::vector<uint8_t> bytes = testModule();
  auto module = std::move(capsule::Module::load(bytes.data(), bytes.size()).value());
  std::vector<Row> plainRows;
  render(module, 4096, [](capsule::Player&, size_t) {}, &plainRows);
  std::mt19937_64 random(48000);
  std::printf("%-8s %14s %14s %16s\n", "call", "fade between", "jump between", "fade scheduled");
  for (const size_t piece : {size_t{1}, size_t{256}, size_t{1024}, size_t{4096}}) {
    uint64_t fadeLate = 0, jumpLate = 0, scheduledLate = 0;
    for (int n = 0; n < (piece == 1 ? 20 : 200); ++n) {
      const uint64_t p = (kRate / 2 + random() % (2 * kRate)) / piece * piece;  // a call's start
      const auto faded = render(module, piece, [&](capsule::Player& player, size_t at) {
        if (at == p) (void)player.fade(0.0f, 0);
      });
      fadeLate = std::max(fadeLate, firstSilentFrom(faded, p) - p);
      std::vector<Row> rows;
      render(
          module, piece,
          [&](capsule::Player& player, size_t at) {
            if (at == p) (void)player.jump(1, 16);
          },
          &rows);
      // The first row to start at or after p, against where the jump's row starts.
      const auto due = std::find_if(plainRows.begin(), plainRows.end(),
                                    [&](const Row& r) { return r.frame >= p; });
      const auto landed = std::find_if(rows.begin(), rows.end(), [](const Row& r) {
        return r.order == 1 && r.row == 16;
      });
      if (due != plainRows.end() && landed != rows.end())
        jumpLate = std::max<uint64_t>(jumpLate, landed->frame - due->frame);
      const uint64_t target = kRate / 2 + random() % (2 * kRate);
      const auto scheduled = render(module, piece, [&](capsule::Player& player, size_t at) {
        if (at == 0) (void)player.schedule(target, capsule::Control::fade(0.0f, 0));
      });
      scheduledLate = std::max(scheduledLate, firstSilentFrom(scheduled, target) - target);
    }
    std::printf("%-8zu %14" PRIu64 " %14" PRIu64 " %16" PRIu64 "\n", piece, fadeLate, jumpLate,
                scheduledLate);
  }
  return 0;
}

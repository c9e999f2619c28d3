#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/recording_check.h"

namespace capsule {
namespace {

constexpr int kRate = 44100;

// Four seconds of a signal that never repeats and is never silent.
std::vector<int16_t> rendered() {
  std::vector<int16_t> pcm(2 * 4 * kRate);
  uint32_t x = 1;
  for (int16_t& v : pcm) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<int16_t>((x >> 16) | 1);
  }
  return pcm;
}

std::vector<int16_t> frames(const std::vector<int16_t>& pcm, size_t from, size_t to) {
  return {pcm.begin() + 2 * from, pcm.begin() + 2 * to};
}

void append(std::vector<int16_t>& to, const std::vector<int16_t>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

TEST(RecordingCheck, TellsMachineStallsFromPlayerFaults) {
  const std::vector<int16_t> song = rendered();
  const std::vector<int16_t> lead(2 * 1000, 0);  // the recorder starts before the sound
  struct Case {
    const char* what;
    std::vector<int16_t> recording;
    int stalls;
    bool fault;
  };
  std::vector<Case> cases;
  {
    std::vector<int16_t> r = lead;
    append(r, frames(song, 0, 3 * kRate));
    cases.push_back({"identical", r, 0, false});
  }
  {
    std::vector<int16_t> r = lead;  // the server ran dry: silence, then the sound goes on
    append(r, frames(song, 0, kRate));
    append(r, std::vector<int16_t>(2 * 3000, 0));
    append(r, frames(song, kRate, 3 * kRate));
    cases.push_back({"silence inserted", r, 1, false});
  }
  {
    std::vector<int16_t> r = lead;  // the recorder was starved: frames lost
    append(r, frames(song, 0, kRate));
    append(r, frames(song, kRate + 5000, 3 * kRate));
    cases.push_back({"frames missing", r, 1, false});
  }
  {
    std::vector<int16_t> r = lead;  // a pause: the server took back a little it had recorded
    append(r, frames(song, 0, kRate));
    append(r, std::vector<int16_t>(2 * 20000, 0));
    append(r, frames(song, kRate - 300, 3 * kRate));
    cases.push_back({"silence, then a little heard again", r, 1, false});
  }
  {
    std::vector<int16_t> r = lead;  // heard again without a silence: no pause explains it
    append(r, frames(song, 0, kRate));
    append(r, frames(song, kRate - 300, 3 * kRate));
    cases.push_back({"repeated without silence", r, 0, true});
  }
  {
    std::vector<int16_t> r = lead;  // a block from the previous pass of the ring
    append(r, frames(song, 0, kRate));
    append(r, frames(song, kRate - 6 * 884, kRate - 5 * 884));
    append(r, frames(song, kRate + 884, 3 * kRate));
    cases.push_back({"stale block", r, 0, true});
  }
  {
    std::vector<int16_t> r = lead;  // sound from nowhere
    append(r, frames(song, 0, kRate));
    std::vector<int16_t> noise = frames(song, 0, 884);
    for (int16_t& v : noise) v = static_cast<int16_t>(v ^ 0x5555);
    append(r, noise);
    append(r, frames(song, kRate + 884, 3 * kRate));
    cases.push_back({"wrong sound", r, 0, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RecordingCheck check =
        checkRecording(c.recording, song, kRate / 4, kRate / 20, 2 * kRate, kRate);
    EXPECT_TRUE(check.aligned);
    EXPECT_EQ(check.stalls, c.stalls) << describe(check, kRate);
    EXPECT_EQ(check.faultFrames > 0, c.fault) << describe(check, kRate);
    if (!c.fault) {
      // Frames compared run over the rendered ones: missing frames are not, repeated ones twice.
      EXPECT_EQ(check.framesCompared, 2u * kRate - check.missingFrames + check.repeatedFrames);
      EXPECT_EQ(check.missingFrames, std::string(c.what) == "frames missing" ? 5000u : 0u);
      EXPECT_EQ(check.repeatedFrames,
                std::string(c.what).find("heard again") != std::string::npos ? 300u : 0u);
    }
  }
  const RecordingCheck stale =
      checkRecording(cases[5].recording, song, kRate / 4, kRate / 20, 2 * kRate, kRate);
  EXPECT_NE(stale.firstFault.find("one ring earlier"), std::string::npos) << stale.firstFault;
  EXPECT_FALSE(
      checkRecording(std::vector<int16_t>(2 * kRate, 0), song, kRate / 4, kRate / 20, kRate, kRate)
          .aligned);
}

}  // namespace
}  // namespace capsule

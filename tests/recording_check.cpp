/*
 * Decides how far a recording agrees with a render by walking both in step, one stereo frame at a
 * time. An anchor taken from the render first fixes where the two line up. From there equal frames
 * are counted, and at a difference the recording's next sound is looked up near the due place in
 * the render. If it is found, the gap goes into the stall counts and the walk resumes; if not, the
 * rest is counted as a fault and the walk ends.
 */
#include "tests/recording_check.h"

#include <algorithm>
#include <cstdio>

namespace capsule {

namespace {

constexpr size_t kBlockFrames = 884;
constexpr size_t kRingFrames = 6 * kBlockFrames;

// Left goes in the low half and right in the high half, so one comparison covers both channels.
// The uint16_t casts keep a negative left sample from filling the high half with sign bits: left
// -1 and right 2 give 0x0002FFFF.
std::vector<uint32_t> framesOf(const std::vector<int16_t>& pcm) {
  std::vector<uint32_t> frames(pcm.size() / 2);
  for (size_t i = 0; i < frames.size(); ++i)
    frames[i] = static_cast<uint16_t>(pcm[2 * i]) |
                static_cast<uint32_t>(static_cast<uint16_t>(pcm[2 * i + 1])) << 16;
  return frames;
}

// Where `probe` first occurs in `within`, from `from` to `to` (exclusive), or `to`.
size_t find(const std::vector<uint32_t>& within, size_t from, size_t to, const uint32_t* probe,
            size_t length) {
  to = std::min(to, within.size());
  if (from >= to) return to;
  // `to` limits where a match may start, not where it ends, so the searched range runs length - 1
  // frames further.
  const auto last =
      within.begin() + static_cast<ptrdiff_t>(std::min(within.size(), to + length - 1));
  const auto at =
      std::search(within.begin() + static_cast<ptrdiff_t>(from), last, probe, probe + length);
  return at == last ? to : static_cast<size_t>(at - within.begin());
}

std::string seconds(size_t frames, int rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(frames) / rate);
  return text;
}

}  // namespace

RecordingCheck checkRecording(const std::vector<int16_t>& recordedPcm,
                              const std::vector<int16_t>& renderedPcm, size_t anchorFrame,
                              size_t anchorFrames, size_t maxFrames, int rate) {
  RecordingCheck check;
  const std::vector<uint32_t> recorded = framesOf(recordedPcm), rendered = framesOf(renderedPcm);
  if (anchorFrame + anchorFrames > rendered.size()) return check;
  size_t r = find(recorded, 0, recorded.size(), rendered.data() + anchorFrame, anchorFrames);
  if (r == recorded.size()) return check;
  check.aligned = true;
  size_t e = anchorFrame;
  const size_t end = std::min(rendered.size(), anchorFrame + maxFrames);
  constexpr size_t kProbe = 441;  // 10 ms: long enough to be unique in music
  const size_t maxSkip = static_cast<size_t>(2 * rate);
  while (r < recorded.size() && e < end) {
    if (recorded[r] == rendered[e]) {
      ++r, ++e, ++check.framesCompared;
      continue;
    }
    // Past any silence the server inserted, the recording should go on with the render.
    size_t s = r;
    while (s < recorded.size() && recorded[s] == 0) ++s;
    if (s + kProbe > recorded.size()) break;  // the recording ends in silence: nothing to judge
    // Only a silence allows a step back, and only a full block past the anchor, so the search
    // cannot start before the anchor.
    const size_t back = s > r && e >= anchorFrame + kBlockFrames ? kBlockFrames : 0;
    const size_t resumed = find(rendered, e - back, e + maxSkip, recorded.data() + s, kProbe);
    // A failed search returns its limit, cut to the render's size, so either bound can mean "not
    // found".
    if (resumed < e + maxSkip && resumed < rendered.size()) {
      ++check.stalls;
      const size_t missing = resumed > e ? resumed - e : 0,
                   repeated = resumed < e ? e - resumed : 0;
      check.stalledFrames += (s - r) + missing;
      check.silentFrames += s - r;
      check.missingFrames += missing;
      check.repeatedFrames += repeated;
      if (check.firstStall.empty())
        check.firstStall = seconds(e - anchorFrame, rate) + " in: " + std::to_string(s - r) +
                           " frames of silence inserted, " + std::to_string(missing) +
                           " frames missing, " + std::to_string(repeated) + " heard again";
      // Each resumption makes progress: after a silence r moves on, and without one e does,
      // because recorded[r] differs from rendered[e].
      r = s;
      e = resumed;
      continue;
    }
    // Wrong sound. From one ring earlier, it is a block the feeder did not render in time.
    const size_t earlier = find(rendered, e > kRingFrames + kProbe ? e - kRingFrames - kProbe : 0,
                                e, recorded.data() + r, std::min(kProbe, recorded.size() - r));
    // The two are not lined up again here, so a single stale block adds at most its own frames,
    // while a shift makes nearly all that follows differ.
    for (size_t k = r, j = e; k < recorded.size() && j < end; ++k, ++j)
      check.faultFrames += recorded[k] != rendered[j];
    // The time counts from the anchor, but the block number counts from the start of the render.
    check.firstFault = seconds(e - anchorFrame, rate) + " in (block " +
                       std::to_string(e / kBlockFrames) + "): " +
                       (earlier < e ? "the sound of one ring earlier, a block not rendered in time"
                                    : "sound that the render does not hold");
    break;
  }
  return check;
}

std::string describe(const RecordingCheck& check, int rate) {
  if (!check.aligned) return "the recording holds no exact copy of the rendered sound";
  std::string text = std::to_string(check.framesCompared) + " frames (" +
                     seconds(check.framesCompared, rate) + ") identical to the offline render";
  if (check.stalls > 0)
    text += "; the machine stalled " + std::to_string(check.stalls) + " time(s), " +
            std::to_string(check.stalledFrames) +
            " frames (the sound server or the recorder was starved, the " +
            "player's sound stayed in order), first " + check.firstStall;
  if (check.faultFrames > 0)
    text += "; PLAYER FAULT: " + std::to_string(check.faultFrames) + " frames differ, first " +
            check.firstFault;
  return text;
}

}  // namespace capsule

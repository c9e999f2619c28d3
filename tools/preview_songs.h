// capsule-play's songs: the playlist the command line names, and the A/B comparison of a
// module with its packed image.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "output/output.h"
#include "song/song.h"
#include "tools/library/song_packer.h"

namespace capsule::tools {

// The songs named on the command line: files as given, folders as their .xm and .img files in
// name order. Throws ToolError for a folder that holds none.
std::vector<std::string> playlistOf(const std::vector<std::string>& args);

// A/B: the module as it reads (A) and as capsule-pack would pack it (B), both from the bytes read
// when the song started (a file saved meanwhile is another song), the form not heard made on a
// thread of its own at the first press, then switched between without a gap. Its calls are the
// key loop's. The making never holds up the way out: a making not done when the song ends is
// left to end by itself, and releases what it made.
class Comparison {
 public:
  // `heard` plays from `bytes`, read from `name`, packed or not; only an .xm module can be
  // compared.
  Comparison(const std::string& name, std::shared_ptr<const std::vector<uint8_t>> bytes,
             const PackOptions& pack, Song* heard, bool heardIsPacked);
  ~Comparison();  // as finish()
  Comparison(const Comparison&) = delete;
  Comparison& operator=(const Comparison&) = delete;

  // Ends the comparison: the form it made, for the caller to release once the output no longer
  // plays it; null when none was made, or the making did not end within a moment (it is told
  // to stop, and left to end by itself: then `abandoned` says so).
  Song* finish(bool& abandoned);
  // The A/B key: switches to the other form, making it first the first time (the switch then
  // follows once it is made, at a later poll).
  void press(OutputState& output);
  // Called every refresh: a switch asked for while the other form was being made.
  void poll(OutputState& output);
  // "A exact", "B packed", "A exact, packing B 5/13"; "" when the song cannot be compared.
  std::string label() const;

 private:
  // What the making thread and the key loop share; the thread holds it as long as it runs.
  struct Making {
    std::mutex lock;
    Song* made = nullptr;  // under the lock
    bool abandoned = false;  // under the lock: the thread releases what it makes
    std::atomic<bool> cancel{false}, done{false};
    std::atomic<size_t> samplesDone{0}, samplesTotal{0};
  };
  void switchOver(OutputState& output);
  bool making() const;
  Song* other() const;

  std::string name_;
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
  PackOptions pack_;
  bool possible_ = false;
  const bool startedPacked_;
  bool packedHeard_;
  Song* heard_;
  std::shared_ptr<Making> making_;  // null until the first press
  bool switched_ = false;           // the switch that followed the making
  bool finished_ = false;
  Song* made_ = nullptr;  // taken from the making once it is done
};

}  // namespace capsule::tools

// capsule-play's songs: the playlist the command line names, and the A/B comparison of a
// module with its packed image.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "output/output.h"
#include "song/song.h"
#include "tools/song_packer.h"

namespace capsule::tools {

// The songs named on the command line: files as given, folders as their .xm and .img files in
// name order. Throws ToolError for a folder that holds none.
std::vector<std::string> playlistOf(const std::vector<std::string>& args);

// A/B: the module as it reads (A) and as capsule-pack would pack it (B), the form not heard made
// on a thread of its own at the first press, then switched between without a gap. Its calls are
// the key loop's; the making thread only writes the form it makes.
class Comparison {
 public:
  // `heard` plays from `path`, packed or not; only an .xm module can be compared.
  Comparison(const std::string& path, const PackOptions& pack, Song* heard, bool heardIsPacked);
  ~Comparison();  // stops the making at its next sample
  Comparison(const Comparison&) = delete;
  Comparison& operator=(const Comparison&) = delete;

  // The form it made, if any, for the caller to release once the output no longer plays it.
  Song* made();
  // The A/B key: switches to the other form, making it first the first time (the switch then
  // follows once it is made, at a later poll).
  void press(OutputState& output);
  // Called every refresh: a switch asked for while the other form was being made.
  void poll(OutputState& output);
  // "A exact", "B packed", "A exact, packing B 5/13"; "" when the song cannot be compared.
  std::string label() const;

 private:
  void switchOver(OutputState& output);
  bool making() const;
  void make(bool packed);

  std::string path_;
  PackOptions pack_;
  bool possible_ = false;
  const bool startedPacked_;
  bool packedHeard_;
  Song* forms_[2] = {nullptr, nullptr};
  std::thread worker_;
  bool switched_ = false;  // the switch that followed the making
  std::atomic<bool> cancel_{false}, made_{false};
  std::atomic<size_t> done_{0}, total_{0};
};

}  // namespace capsule::tools

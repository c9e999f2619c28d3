/*
 * Expands command-line arguments into a list of songs, and lets a playing song be switched between
 * its exact and its packed form. The first press() starts a detached thread that builds the form
 * not heard; poll() later takes the result and switches, and further presses switch directly.
 * Thread and key loop share one Making: its lock guards the finished song and the abandoned flag,
 * its atomics carry cancel, done and progress. finish() either takes the made song or leaves it to
 * the thread to release.
 */
#include "tools/preview_songs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

#include "song/module_loading.h"
#include "song/song_loader.h"
#include "song/xm_reader.h"
#include "tools/library/song_input.h"
#include "tools/library/tool_support.h"

namespace capsule::tools {

namespace {

// Thrown out of the progress callback to unwind the packing; the thread's catch-all stops it
// there.
struct Cancelled {};

}  // namespace

std::vector<std::string> playlistOf(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& arg : args) {
    std::error_code error;
    // A path that does not exist is no directory either, so it stays in the list as given.
    if (!std::filesystem::is_directory(arg, error)) {
      out.push_back(arg);
      continue;
    }
    std::vector<std::string> inside;
    for (const auto& entry : std::filesystem::directory_iterator(arg, error)) {
      if (entry.is_regular_file(error) && hasModuleExtension(entry.path().filename().string()))
        inside.push_back(entry.path().string());
    }
    if (inside.empty())
      throw ToolError{arg, "holds no module (.xm, .mod, .s3m, .it) or song image (.img)", kInputStatus};
    // Directory iteration has no set order. Each folder is sorted by itself, so the order of the
    // arguments is kept.
    std::sort(inside.begin(), inside.end());
    out.insert(out.end(), inside.begin(), inside.end());
  }
  return out;
}

Comparison::Comparison(const std::string& name, std::shared_ptr<const std::vector<uint8_t>> bytes,
                       const PackOptions& pack, Song* heard, bool heardIsPacked)
    : name_(name),
      bytes_(std::move(bytes)),
      pack_(pack),
      startedPacked_(heardIsPacked),
      packedHeard_(heardIsPacked),
      heard_(heard) {
  // Tests the member, since the parameter `bytes` has already been moved from.
  possible_ = bytes_ != nullptr && isModule(bytes_->data(), bytes_->size());
}

Comparison::~Comparison() {
  bool abandoned = false;
  releaseSong(finish(abandoned));
}

Song* Comparison::finish(bool& abandoned) {
  abandoned = false;
  if (finished_) return nullptr;
  finished_ = true;
  if (making_ != nullptr) {
    making_->cancel.store(true, std::memory_order_release);
    // The sample being packed finishes first; a long one is left to end by itself.
    constexpr auto kWait = std::chrono::milliseconds(150);
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (!making_->done.load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The thread stores its song and sets done under this same lock, so done is tested again here.
    // Either the thread finds abandoned set and releases the song, or the song is taken here; it
    // never has two owners or none.
    std::lock_guard<std::mutex> hold(making_->lock);
    if (!making_->done.load(std::memory_order_acquire)) {
      making_->abandoned = true;
      abandoned = true;
    } else if (making_->made != nullptr) {
      made_ = std::exchange(making_->made, nullptr);
    }
  }
  return std::exchange(made_, nullptr);
}

// While the form heard is the one the song started with, the other is made_, which is null until
// poll() has taken it or when the making failed.
Song* Comparison::other() const { return packedHeard_ == startedPacked_ ? made_ : heard_; }

void Comparison::press(OutputState& output) {
  if (!possible_ || making()) return;
  if (making_ == nullptr) {
    making_ = std::make_shared<Making>();
    const bool packed = !packedHeard_;
    // The thread holds what it reads and what it shares: it may outlive this comparison.
    std::thread([making = making_, bytes = bytes_, name = name_, pack = pack_, packed]() mutable {
      // Runs on the making thread, with that thread's own copy of the options. The unpacked form
      // is read without options, so cancel does not interrupt it.
      pack.progress = [&making](size_t done, size_t total) {
        if (making->cancel.load(std::memory_order_acquire)) throw Cancelled{};
        making->samplesDone.store(done, std::memory_order_release);
        making->samplesTotal.store(total, std::memory_order_release);
      };
      Song* song = nullptr;
      try {
        song = songFromBytes(name, *bytes, packed ? &pack : nullptr);
      } catch (...) {  // cancelled, or it cannot be packed: A/B stays on the form heard
      }
      std::lock_guard<std::mutex> hold(making->lock);
      if (making->abandoned)
        releaseSong(song);
      else
        making->made = song;
      // Set last, so whoever sees done finds made already stored, or null after a failure.
      making->done.store(true, std::memory_order_release);
    }).detach();
    return;
  }
  switchOver(output);
}

// Takes the result once. A press after done but before this call finds made_ still null and
// changes nothing.
void Comparison::poll(OutputState& output) {
  if (making_ == nullptr || switched_ || !making_->done.load(std::memory_order_acquire)) return;
  switched_ = true;
  {
    std::lock_guard<std::mutex> hold(making_->lock);
    made_ = std::exchange(making_->made, nullptr);
  }
  switchOver(output);
}

std::string Comparison::label() const {
  if (!possible_) return "";
  if (making())
    return packedHeard_ ? "B packed, reading A"
                        : "A exact, packing B " +
                              std::to_string(making_->samplesDone.load(std::memory_order_acquire)) +
                              "/" +
                              std::to_string(making_->samplesTotal.load(std::memory_order_acquire));
  return packedHeard_ ? "B packed" : "A exact";
}

void Comparison::switchOver(OutputState& output) {
  Song* to = other();
  // The flag flips only when the output accepted the switch, so label() keeps naming the form that
  // is heard.
  if (to != nullptr && switchOutputSong(output, to) == Error::none) packedHeard_ = !packedHeard_;
}

bool Comparison::making() const {
  return making_ != nullptr && !making_->done.load(std::memory_order_acquire);
}

}  // namespace capsule::tools

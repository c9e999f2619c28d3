#include "tools/preview_songs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "song/xm_reader.h"
#include "tools/song_input.h"
#include "tools/tool_support.h"

namespace capsule::tools {

namespace {

struct Cancelled {};

}  // namespace

std::vector<std::string> playlistOf(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& arg : args) {
    std::error_code error;
    if (!std::filesystem::is_directory(arg, error)) {
      out.push_back(arg);
      continue;
    }
    std::vector<std::string> inside;
    for (const auto& entry : std::filesystem::directory_iterator(arg, error)) {
      std::string extension = entry.path().extension().string();
      std::transform(extension.begin(), extension.end(), extension.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (entry.is_regular_file(error) && (extension == ".xm" || extension == ".img"))
        inside.push_back(entry.path().string());
    }
    if (inside.empty())
      throw ToolError{arg, "holds no .xm module or .img song image", kInputStatus};
    std::sort(inside.begin(), inside.end());
    out.insert(out.end(), inside.begin(), inside.end());
  }
  return out;
}

Comparison::Comparison(const std::string& path, const PackOptions& pack, Song* heard,
                       bool heardIsPacked)
    : path_(path), pack_(pack), startedPacked_(heardIsPacked), packedHeard_(heardIsPacked) {
  forms_[heardIsPacked ? 1 : 0] = heard;
  std::vector<uint8_t> head(64);
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
    possible_ = looksLikeXm(head.data(), head.size());
  }
}

Comparison::~Comparison() {
  cancel_.store(true, std::memory_order_release);
  if (worker_.joinable()) worker_.join();
}

Song* Comparison::made() {
  if (worker_.joinable()) worker_.join();
  return forms_[startedPacked_ ? 0 : 1];
}

void Comparison::press(OutputState& output) {
  if (!possible_ || making()) return;
  if (forms_[packedHeard_ ? 0 : 1] == nullptr && !worker_.joinable()) {
    worker_ = std::thread([this, packed = !packedHeard_] { make(packed); });
    return;
  }
  switchOver(output);
}

void Comparison::poll(OutputState& output) {
  if (worker_.joinable() && made_.load(std::memory_order_acquire) && !switched_) {
    switched_ = true;
    switchOver(output);
  }
}

std::string Comparison::label() const {
  if (!possible_) return "";
  if (making())
    return packedHeard_
               ? "B packed, reading A"
               : "A exact, packing B " + std::to_string(done_.load(std::memory_order_acquire)) +
                     "/" + std::to_string(total_.load(std::memory_order_acquire));
  return packedHeard_ ? "B packed" : "A exact";
}

void Comparison::switchOver(OutputState& output) {
  Song* other = forms_[packedHeard_ ? 0 : 1];
  if (other != nullptr && switchOutputSong(output, other) == Error::none)
    packedHeard_ = !packedHeard_;
}

bool Comparison::making() const {
  return worker_.joinable() && !made_.load(std::memory_order_acquire);
}

void Comparison::make(bool packed) {
  PackOptions pack = pack_;
  pack.progress = [this](size_t done, size_t total) {
    if (cancel_.load(std::memory_order_acquire)) throw Cancelled{};
    done_.store(done, std::memory_order_release);
    total_.store(total, std::memory_order_release);
  };
  try {
    forms_[packed ? 1 : 0] = songFromFile(path_, packed ? &pack : nullptr);
  } catch (...) {  // cancelled, or it cannot be packed: A/B stays on the form heard
  }
  made_.store(true, std::memory_order_release);
}

}  // namespace capsule::tools

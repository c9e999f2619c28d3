#include "tools/status_line.h"

#include <algorithm>
#include <cstdio>

namespace capsule::play {

namespace {

constexpr int kMeterWidth = 8;
constexpr uint32_t kFullScale = 32768;

std::string meter(uint32_t peak) {
  const auto filled = static_cast<int>((std::min(peak, kFullScale) * kMeterWidth + kFullScale - 1) / kFullScale);
  return "|" + std::string(filled, '#') + std::string(kMeterWidth - filled, ' ') + "|";
}

}  // namespace

std::string statusLine(const std::string& name, const PlaybackStatus& s, int32_t columns) {
  char text[200];
  const uint32_t tenths = s.timeMs / 100;
  std::snprintf(text, sizeof text,
                "  %u ch  order %u/%u  pattern %u  row %u  %u:%02u.%u  speed %u/%u  volume %u  voices %u/64  L%s R%s%s",
                s.channelCount, s.order, s.songLength, s.pattern, s.row, tenths / 600, tenths / 10 % 60, tenths % 10,
                s.speed, s.tempo, s.globalVolume, s.voicesSounding, meter(s.peakLeft).c_str(),
                meter(s.peakRight).c_str(), s.paused ? "  paused" : "");
  const std::string rest = text;
  std::string shown = name;
  // One column spare: a line that fills the last column would wrap on some terminals.
  const int64_t room = columns > 0 ? int64_t{columns} - 1 - static_cast<int64_t>(rest.size()) : INT64_MAX;
  if (static_cast<int64_t>(shown.size()) > room) {
    shown = room > 3 ? "..." + shown.substr(shown.size() - static_cast<size_t>(room - 3)) : "";
  }
  std::string line = shown + rest;
  if (columns > 0 && static_cast<int64_t>(line.size()) >= columns) line.resize(static_cast<size_t>(columns - 1));
  return line;
}

}  // namespace capsule::play

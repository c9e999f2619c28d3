#include "tools/status_line.h"

#include <algorithm>
#include <cstdio>

namespace capsule::play {

namespace {

constexpr int kMeterWidth = 8;
constexpr uint32_t kFullScale = 32768;

std::string meter(uint32_t peak) {
  const auto filled =
      static_cast<int>((std::min(peak, kFullScale) * kMeterWidth + kFullScale - 1) / kFullScale);
  return "|" + std::string(filled, '#') + std::string(kMeterWidth - filled, ' ') + "|";
}

std::string clock(uint64_t ms) {
  const auto tenths = static_cast<unsigned long long>(ms / 100);
  char text[48];
  std::snprintf(text, sizeof text, "%llu:%02llu.%llu", tenths / 600, tenths / 10 % 60, tenths % 10);
  return text;
}

}  // namespace

std::string statusLine(const std::string& name, const PlaybackStatus& s, int32_t columns,
                       uint32_t durationMs, uint32_t muted) {
  char text[200];
  const std::string time = clock(s.timeMs) + (durationMs > 0 ? "/" + clock(durationMs) : "");
  std::snprintf(text, sizeof text,
                "  %u ch  order %u/%u  pattern %u  row %u  %s  speed %u/%u  volume %u  voices "
                "%u/64  L%s R%s%s",
                s.channelCount, s.order, s.songLength, s.pattern, s.row, time.c_str(), s.speed,
                s.tempo, s.globalVolume, s.voicesSounding, meter(s.peakLeft).c_str(),
                meter(s.peakRight).c_str(),
                s.paused  ? "  paused"
                : s.ended ? "  ended"
                          : "");
  std::string rest = text;
  if (muted != 0) {
    rest += "  muted";
    for (uint32_t c = 0; c < 32; ++c)
      if (muted & (uint32_t{1} << c)) rest += " " + std::to_string(c + 1);
  }
  std::string shown = name;
  // One column spare: a line that fills the last column would wrap on some terminals.
  const int64_t room =
      columns > 0 ? int64_t{columns} - 1 - static_cast<int64_t>(rest.size()) : INT64_MAX;
  if (static_cast<int64_t>(shown.size()) > room) {
    shown = room > 3 ? "..." + shown.substr(shown.size() - static_cast<size_t>(room - 3)) : "";
  }
  std::string line = shown + rest;
  if (columns > 0 && static_cast<int64_t>(line.size()) >= columns)
    line.resize(static_cast<size_t>(columns - 1));
  return line;
}

}  // namespace capsule::play

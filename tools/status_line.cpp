#include "tools/status_line.h"

#include <algorithm>
#include <cstdio>
#include <vector>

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

std::string channels(const char* word, uint32_t bits) {
  std::string out = word;
  for (uint32_t c = 0; c < 32; ++c)
    if (bits & (uint32_t{1} << c)) out += " " + std::to_string(c + 1);
  return out;
}

struct Field {
  std::string text;
  int keep;  // the higher, the longer it stays on a narrow terminal
};

}  // namespace

std::string statusLine(const PlaybackStatus& s, int32_t columns, const Listening& l) {
  const auto number = [](const char* format, auto... values) {
    char text[64];
    std::snprintf(text, sizeof text, format, values...);
    return std::string(text);
  };
  std::vector<Field> fields = {
      {number("order %u/%u", s.order, s.songLength), 7},
      {number("pattern %u", s.pattern), 2},
      {number("row %u", s.row), 6},
      {clock(s.timeMs) + (l.durationMs > 0 ? "/" + clock(l.durationMs) : ""), 10},
  };
  if (s.paused || s.ended) fields.push_back({s.paused ? "paused" : "ended", 10});
  if (l.muted != 0) fields.push_back({channels("muted", l.muted), 9});
  if (l.soloed != 0) fields.push_back({channels("solo", l.soloed), 9});
  if (!l.form.empty()) fields.push_back({l.form, 8});
  if (l.cursor >= 0) fields.push_back({number("ch %d", l.cursor + 1), 5});
  if (l.tempo != 1.0) fields.push_back({number("tempo %.2f", l.tempo), 5});
  if (l.pitchSemitones != 0) fields.push_back({number("pitch %+d", l.pitchSemitones), 5});
  fields.push_back({number("speed %u/%u", s.speed, s.tempo), 3});
  fields.push_back({number("volume %u", s.globalVolume), 4});
  fields.push_back({number("voices %u/64", s.voicesSounding), 1});
  fields.push_back({number("%u ch", s.channelCount), 1});
  fields.push_back({"L" + meter(s.peakLeft) + " R" + meter(s.peakRight), 0});

  const auto join = [&] {
    std::string line;
    for (const Field& f : fields) line += (line.empty() ? "" : "  ") + f.text;
    return line;
  };
  std::string line = join();
  // One column spare: a line that fills the last column would wrap on some terminals.
  while (columns > 0 && static_cast<int64_t>(line.size()) >= columns && fields.size() > 1) {
    auto least = fields.begin();  // the least kept, the last of equals
    for (auto f = fields.begin(); f != fields.end(); ++f)
      if (f->keep <= least->keep) least = f;
    fields.erase(least);
    line = join();
  }
  if (columns > 0 && static_cast<int64_t>(line.size()) >= columns)
    line.resize(static_cast<size_t>(std::max(columns - 1, 0)));
  return line;
}

}  // namespace capsule::play

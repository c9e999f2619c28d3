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

// A field in its forms, the longest first; a promised field is never dropped, only shortened.
struct Field {
  std::vector<std::string> forms;
  int keep;  // the higher, the longer it stays on a narrow terminal
  bool promised = false;
  size_t form = 0;
  const std::string& text() const { return forms[form]; }
};

// "muted 2 9", or "m2,9" short.
std::vector<std::string> channelForms(const char* word, char letter, uint32_t bits) {
  std::string longForm = word, shortForm(1, letter);
  for (uint32_t c = 0; c < 32; ++c) {
    if ((bits & (uint32_t{1} << c)) == 0) continue;
    longForm += " " + std::to_string(c + 1);
    shortForm += (shortForm.size() > 1 ? "," : "") + std::to_string(c + 1);
  }
  return {longForm, shortForm};
}

}  // namespace

std::string statusLine(const PlaybackStatus& s, int32_t columns, const Listening& l) {
  const auto number = [](const char* format, auto... values) {
    char text[64];
    std::snprintf(text, sizeof text, format, values...);
    return std::string(text);
  };
  const uint64_t position = l.positionMs >= 0 ? static_cast<uint64_t>(l.positionMs) : s.timeMs;
  const std::string now = clock(position);
  std::vector<Field> fields = {
      {{number("order %u/%u", s.order, s.songLength)}, 7},
      {{number("pattern %u", s.pattern)}, 2},
      {{number("row %u", s.row)}, 6},
      {{now + (l.durationMs > 0 ? "/" + clock(l.durationMs) : ""), now, now.substr(0, now.size() - 2)},
       10,
       true},
  };
  if (s.paused || s.ended)
    fields.push_back({s.paused ? std::vector<std::string>{"paused", "||"}
                               : std::vector<std::string>{"ended", "end"},
                      10, true});
  // A soloed channel sounds even when muted: only the others are shown muted.
  const uint32_t muted = l.soloed != 0 ? l.muted & ~l.soloed : l.muted;
  if (muted != 0) fields.push_back({channelForms("muted", 'm', muted), 9, true});
  if (l.soloed != 0) fields.push_back({channelForms("solo", 's', l.soloed), 9, true});
  if (!l.form.empty()) fields.push_back({{l.form, l.form.substr(0, 1)}, 8, true});
  if (l.cursor >= 0) fields.push_back({{number("ch %d", l.cursor + 1)}, 5});
  if (l.tempo != 1.0) fields.push_back({{number("tempo %.2f", l.tempo)}, 5});
  if (l.pitchSemitones != 0) fields.push_back({{number("pitch %+d", l.pitchSemitones)}, 5});
  if (l.gainDb != 0.0f) fields.push_back({{number("gain %+.0f dB", static_cast<double>(l.gainDb))}, 5});
  if (l.filterTaps != 2) fields.push_back({{number("filter %d", l.filterTaps)}, 5});
  if (l.separation != 100) fields.push_back({{number("stereo %u%%", l.separation)}, 5});
  fields.push_back({{number("speed %u/%u", s.speed, s.tempo)}, 3});
  fields.push_back({{number("volume %u", s.globalVolume)}, 4});
  fields.push_back({{number("voices %u/64", s.voicesSounding)}, 1});
  fields.push_back({{number("%u ch", s.channelCount)}, 1});
  fields.push_back({{"L" + meter(s.peakLeft) + " R" + meter(s.peakRight)}, 0});

  std::string gap = "  ";
  const auto join = [&] {
    std::string line;
    for (const Field& f : fields) line += (line.empty() ? "" : gap) + f.text();
    return line;
  };
  // One column spare: a line that fills the last column would wrap on some terminals.
  const auto fits = [&] { return columns <= 0 || static_cast<int64_t>(join().size()) < columns; };
  // First what matters least goes, then the duration, the wide gaps, and the promised fields'
  // long forms (the A/B label's, the channels', the state's, the time's tenths).
  while (!fits()) {
    auto least = fields.end();  // the least kept, the last of equals
    for (auto f = fields.begin(); f != fields.end(); ++f)
      if (!f->promised && (least == fields.end() || f->keep <= least->keep)) least = f;
    if (least == fields.end()) break;
    fields.erase(least);
  }
  Field* time = nullptr;
  for (Field& f : fields)
    if (f.forms.size() == 3) time = &f;
  const auto shorten = [&](Field* f, size_t form) {
    if (f != nullptr && !fits()) f->form = std::min(form, f->forms.size() - 1);
  };
  shorten(time, 1);  // the duration
  if (!fits()) gap = " ";
  for (auto f = fields.rbegin(); f != fields.rend(); ++f)  // the A/B label, the channels, the state
    if (&*f != time) shorten(&*f, 1);
  shorten(time, 2);  // the tenths
  std::string line = join();
  if (columns > 0 && static_cast<int64_t>(line.size()) >= columns)
    line.resize(static_cast<size_t>(std::max(columns - 1, 0)));
  return line;
}

}  // namespace capsule::play

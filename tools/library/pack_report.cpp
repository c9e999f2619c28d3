/*
 * Measures how closely a packed image plays like its module, and sets out the result of a pack as
 * a text table or an HTML page. compareMix plays both songs side by side and scores the difference
 * second by second. The two report functions only read a PackResult, which may carry such a
 * comparison. They share the summary lines and the loop, share and decibel helpers, so text and
 * page agree on wording and rounding. Names pass through the UTF-8 helpers first, for column
 * widths in the text and for valid, escaped markup in the page.
 */
#include "tools/library/pack_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <tuple>

#include "player/player.h"
#include "song/codec_formats.h"
#include "song/module_loading.h"
#include "song/song_loader.h"

namespace capsule::tools {

namespace {

// Also the score where there is no noise at all, since the logarithm of a division by zero would
// be infinite, and the value the search for the worst second starts from.
constexpr double kSilentSnrDb = 200.0;  // as the packer reports a sample that is all silence

}  // namespace

MixComparison compareMix(const uint8_t* bytes, uint64_t size, const std::vector<uint8_t>& image) {
  constexpr int32_t kRate = 44100;
  constexpr uint32_t kLongestSeconds = 600;
  Failure failure;
  // The module as the format table reads it, whatever its format.
  const std::unique_ptr<Song, void (*)(Song*)> module(loadModuleFrom(bytes, size, failure),
                                                      releaseSong);
  if (module == nullptr) throw PackError{failure.said()};
  const std::unique_ptr<Song, void (*)(Song*)> packed(buildSong(image.data()), releaseSong);
  if (packed == nullptr) throw PackError{"the image cannot be played"};
  using Owned = std::unique_ptr<PlayerState, void (*)(PlayerState*)>;
  const Owned a(createPlayer(module.get(), kRate), freePlayer);
  const Owned b(createPlayer(packed.get(), kRate), freePlayer);
  if (a == nullptr || b == nullptr) throw std::bad_alloc();
  // One pass each, so a song that loops still ends; kLongestSeconds bounds the loop besides.
  setPasses(*a, 1);
  setPasses(*b, 1);
  MixComparison mix;
  std::vector<float> x(2 * kRate), y(2 * kRate);
  double signal = 0, noise = 0;
  mix.worstSnrDb = kSilentSnrDb;
  for (uint32_t second = 0; second < kLongestSeconds; ++second) {
    // The module's player sets the length: the packed song is asked for exactly as many frames as
    // the module gave, which keeps the two buffers aligned sample for sample.
    const uint32_t frames = renderF32(*a, x.data(), kRate);
    renderF32(*b, y.data(), frames);
    if (frames == 0) break;
    double s = 0, n = 0;
    // Stereo frames are interleaved, so there are 2 * frames values; both channels go into one
    // sum.
    for (uint32_t i = 0; i < 2 * frames; ++i) {
      const double v = x[i], d = v - y[i];
      s += v * v;
      n += d * d;
    }
    // Silent seconds count in these totals too, although they get no score of their own below.
    signal += s;
    noise += n;
    mix.seconds += static_cast<double>(frames) / kRate;
    // A second below -60 dB of full scale (RMS) says nothing of the codecs.
    const bool silent = s / (2.0 * frames) < 1e-6;
    // The silence limit is a mean square, so 1e-6 is an RMS of 0.001, or -60 dB. NaN marks such a
    // second as unscored, and the reports test for it. Otherwise s = 4 and n = 0.0004 give a ratio
    // of 10000, which is 40 dB.
    const double snr = silent ? std::nan("") : n == 0 ? kSilentSnrDb : 10 * std::log10(s / n);
    mix.perSecond.push_back(snr);
    // The strict comparison keeps the earliest of equally bad seconds. If every second is silent
    // or exact, the worst stays at kSilentSnrDb and its time is never set here.
    if (!silent && snr < mix.worstSnrDb) {
      mix.worstSnrDb = snr;
      mix.worstAtSeconds = second;
    }
    // Less than a full second means the pass has ended.
    if (frames < static_cast<uint32_t>(kRate)) break;
  }
  // Taken from the summed energies, not averaged from the seconds, so loud passages weigh more.
  // Noise against a signal of zero gives 0 dB instead of minus infinity.
  mix.snrDb = noise == 0 ? kSilentSnrDb : signal == 0 ? 0.0 : 10 * std::log10(signal / noise);
  return mix;
}

namespace {

std::string minutes(double seconds) {
  char text[32];
  // Rounding to tenths comes before the split, so a carry reaches the minutes: 59.96 becomes 600
  // tenths and prints as 1:00.0, not 0:60.0.
  const auto tenths = static_cast<long long>(seconds * 10 + 0.5);
  std::snprintf(text, sizeof text, "%lld:%02lld.%lld", tenths / 600, tenths / 10 % 60, tenths % 10);
  return text;
}

std::string loopText(const SampleReport& s) {
  static const char* const kLoops[] = {"none", "forward", "ping-pong"};
  if (s.loopType == 0) return "none";
  // loopType indexes the three names above, so it must not exceed 2. A forward loop from 100 to
  // 2000 reads "forward 100..2000".
  return std::string(kLoops[s.loopType]) + " " + std::to_string(s.loopStart) + ".." +
         std::to_string(s.loopEnd);
}

// Where each UTF-8 character of `text` starts; bytes that are not UTF-8 count one each.
std::vector<size_t> characterStarts(const std::string& text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size();) {
    starts.push_back(i);
    const auto lead = static_cast<unsigned char>(text[i]);
    // The high bits of the first byte announce the length: 110 for two bytes, 1110 for three,
    // 11110 for four. Anything else, a stray continuation byte included, counts as one.
    const size_t length = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : lead >> 3 == 30 ? 4 : 1;
    size_t n = 1;
    while (n < length && i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    // A character missing some of its continuation bytes advances by one byte only, so nothing
    // after it is swallowed. In E2 82 41 the lead asks for three bytes but only two fit: E2 and 82
    // count one each, and 41 is still read as "A".
    i += n == length ? length : 1;
  }
  return starts;
}

// `text` cut to `width` characters (never inside one) and padded with spaces to that width.
std::string column(const std::string& text, size_t width) {
  const std::vector<size_t> starts = characterStarts(text);
  // With more than `width` characters, starts[width] is the first byte to drop, so the cut falls
  // between characters. At exactly `width` the text goes on to the next line and gets no padding.
  if (starts.size() > width) return text.substr(0, starts[width]);
  return text + std::string(width - starts.size(), ' ');
}

// `text` as valid UTF-8: each byte that is not part of a character becomes U+FFFD.
std::string validUtf8(const std::string& text) {
  std::string out;
  const std::vector<size_t> starts = characterStarts(text);
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : text.size();
    const auto lead = static_cast<unsigned char>(text[starts[k]]);
    // characterStarts gives a whole multi-byte character a span of at least two bytes, so a single
    // byte of 0x80 or above can only be a stray or incomplete one.
    const bool broken = end - starts[k] == 1 && lead >= 0x80;
    out += broken ? std::string("\xEF\xBF\xBD") : text.substr(starts[k], end - starts[k]);
  }
  return out;
}

bool isG711(uint32_t codec) { return codec == kCodecALaw || codec == kCodecMuLaw; }

std::string decibels(double db) {
  // NaN means there is no figure to show, as for a silent second.
  if (std::isnan(db)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", db);
  return text;
}

double share(const PackResult& r, uint32_t bytes) {
  // An empty image would otherwise be divided by.
  return r.image.empty() ? 0.0 : 100.0 * bytes / static_cast<double>(r.image.size());
}

// The closing lines: the image against the module, the mix, and what missed its floor.
std::vector<std::string> summaryLines(const PackResult& r) {
  std::vector<std::string> lines;
  char line[320];
  std::string module;
  // With a module size of 0 the comparison is left out, which also avoids dividing by it.
  if (r.moduleBytes != 0) {
    std::snprintf(line, sizeof line, ", %.1f %% of the module's %llu",
                  100.0 * r.image.size() / static_cast<double>(r.moduleBytes),
                  static_cast<unsigned long long>(r.moduleBytes));
    module = line;
  }
  std::snprintf(line, sizeof line,
                "image %zu bytes%s: song header %u, patterns %u, instrument and sample headers %u, "
                "sample data %u",
                r.image.size(), module.c_str(), r.headerBytes, r.patternBytes,
                r.instrumentHeaderBytes, r.sampleDataBytes);
  lines.push_back(line);
  if (r.mix) {
    std::snprintf(line, sizeof line,
                  "mix: %.1f dB SNR over %s against the module%s; worst second %.1f dB at %s",
                  r.mix->snrDb, minutes(r.mix->seconds).c_str(),
                  r.mix->snrDb < r.minSnrDb ? ", below the floor" : "", r.mix->worstSnrDb,
                  minutes(r.mix->worstAtSeconds).c_str());
    lines.push_back(line);
  }
  std::string below;
  bool anyAsked = false;
  for (const SampleReport& s : r.samples) {
    // Samples that take no bytes in the image have no codec to judge, so they cannot miss the
    // floor.
    if (!s.belowFloor || s.storedBytes == 0) continue;
    // Entries read like "3.1 kick (28.4 dB)", instrument before sample, with the codec added when
    // it was asked for.
    below += (below.empty() ? " " : ", ") + std::to_string(s.instrument) + "." +
             std::to_string(s.sample) + (s.name.empty() ? "" : " " + s.name) + " (" +
             decibels(s.snrDb) + " dB" + (s.codecAsked ? ", " + std::string(codecName(s.codec)) + " asked for" : "") + ")";
    anyAsked |= s.codecAsked;
  }
  // `line` is free for reuse here, since the earlier lines were copied into strings when they were
  // pushed.
  std::snprintf(line, sizeof line, "%.1f", r.minSnrDb);
  if (below.empty()) {
    lines.push_back(std::string("every sample keeps the floor of ") + line + " dB");
  } else {
    lines.push_back(std::string("below the floor of ") + line + " dB:" + below +
                    (anyAsked ? " (a codec asked for is taken as it sounds)" : ""));
  }
  // G.711 gives 8-bit samples no fewer bytes than they had, and loses some of their quality.
  std::string eightBit;
  for (const SampleReport& s : r.samples)
    if (s.storedBytes != 0 && s.bits == 8 && isG711(s.codec))
      eightBit += (eightBit.empty() ? " " : ", ") + std::to_string(s.instrument) + "." +
                  std::to_string(s.sample);
  if (!eightBit.empty())
    lines.push_back("G.711 stores these 8-bit samples in as many bytes as the original or more, "
                    "and loses quality: an ADPCM codec is smaller:" + eightBit);
  return lines;
}

std::string htmlEscaped(const std::string& text) {
  std::string out;
  // Invalid bytes are replaced first, so the page stays valid UTF-8 whatever the name holds.
  // Working one character at a time means the "&" of an entity just written is not escaped again.
  for (char c : validUtf8(text)) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

// A waveform as an SVG path: the lowest and highest value of each of `width` columns.
std::string wavePath(const std::vector<int16_t>& pcm, size_t width, double height, double scale) {
  // `top` grows left to right, while `bottom` has each point put in front and so runs right to
  // left. Joined, they trace the outline once around, and "Z" closes it into a shape that can be
  // filled.
  std::string top, bottom;
  char point[48];
  // There are never more columns than values, so no column is left empty in a short sample; the
  // minimum of 1 keeps an empty one from dividing by zero.
  const size_t columns = std::min(width, std::max<size_t>(pcm.size(), 1));
  for (size_t c = 0; c < columns; ++c) {
    // Neighbouring columns share their boundary, so every value falls into exactly one: 1000
    // values in 420 columns give 0 to 1, 2 to 3, then 4 to 6.
    const size_t from = pcm.size() * c / columns,
                 to = std::max(from + 1, pcm.size() * (c + 1) / columns);
    // Starting both at 0 makes each column reach the centre line, even where all its values lie on
    // one side.
    int lo = 0, hi = 0;
    for (size_t i = from; i < to && i < pcm.size(); ++i) {
      lo = std::min<int>(lo, pcm[i]);
      hi = std::max<int>(hi, pcm[i]);
    }
    // Spreads a short sample over the full width: 105 values in a width of 420 stand 4 apart.
    const double x = static_cast<double>(c) * width / columns;
    // SVG's y axis points down, so peaks are subtracted from the middle: at height 60 and scale 1,
    // a value of 16384 lands at 15. The limits of 1.0 here and -1.0 below keep enlarged values
    // inside the picture.
    std::snprintf(point, sizeof point, "%s%.1f %.1f", c == 0 ? "M" : " L", x,
                  height / 2 - std::min(1.0, hi * scale / 32768.0) * height / 2);
    top += point;
    std::snprintf(point, sizeof point, " L%.1f %.1f", x,
                  height / 2 - std::max(-1.0, lo * scale / 32768.0) * height / 2);
    bottom = point + bottom;
  }
  return top + bottom + " Z";
}

}  // namespace

std::string packReport(const PackResult& r) {
  std::string out =
      "instr sample  name                    bits  original   frames  loop                       "
      "codec      encoder  stored  share    SNR dB  seam dB\n";
  char line[320];
  for (const SampleReport& s : r.samples) {
    // printf pads %s by bytes, which would shift the columns after a name with multi-byte
    // characters, so the name arrives already padded.
    const std::string name = column(s.name, 22);
    // A sample without stored bytes keeps its row, with dashes for codec, encoder and both ratios.
    if (s.storedBytes == 0) {
      std::snprintf(
          line, sizeof line,
          "%5u %6u  %s  %4u %9u %8u  %-26s %-10s %-7s %6u %5.1f%%         -        -\n",
          s.instrument, s.sample, name.c_str(), s.bits, s.originalBytes, s.frames,
          loopText(s).c_str(), "-", "-", 0u, 0.0);
    } else {
      // "!" after the SNR marks a sample below the floor; the space in its place otherwise keeps
      // the seam column aligned.
      std::snprintf(line, sizeof line,
                    "%5u %6u  %s  %4u %9u %8u  %-26s %-10s %-7s %6u %5.1f%% %9.1f%s %8s\n",
                    s.instrument, s.sample, name.c_str(), s.bits, s.originalBytes, s.frames,
                    loopText(s).c_str(), codecName(s.codec), s.encoder, s.storedBytes,
                    share(r, s.storedBytes), s.snrDb, s.belowFloor ? "!" : " ",
                    decibels(s.seamSnrDb).c_str());
    }
    out += line;
  }
  for (const std::string& summary : summaryLines(r)) out += summary + "\n";
  return out;
}

std::string packReportHtml(const PackResult& r, const std::string& fileName) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>capsule-pack: " +
      htmlEscaped(fileName) +
      "</title>\n<style>\n"
      "body{font:14px sans-serif;margin:24px;color:#222;background:#fafafa}\n"
      "table{border-collapse:collapse;font:12px monospace}td,th{padding:2px "
      "8px;text-align:right;white-space:nowrap;"
      "border-bottom:1px solid #ddd}td.l,th.l{text-align:left}tr.below td{background:#fde2e2}\n"
      ".sample{display:inline-block;margin:8px 16px 8px 0;vertical-align:top}\n"
      "svg{background:#fff;border:1px solid #ccc;display:block}\n"
      ".orig{fill:#2a6fdb}.dec{fill:#1a9850}.err{fill:#d73027}.snr{fill:none;stroke:#2a6fdb;"
      "stroke-width:1.5}.floor{stroke:#d73027;stroke-dasharray:4 3}.axis{font:11px sans-serif;"
      "fill:#666}\n"
      "</style></head><body>\n<h1>" +
      htmlEscaped(fileName) + (r.title.empty() ? "" : ": " + htmlEscaped(r.title)) + "</h1>\n";
  // The summary can contain sample names, so it is escaped as a whole.
  for (const std::string& summary : summaryLines(r)) out += "<p>" + htmlEscaped(summary) + "</p>\n";

  if (r.mix && !r.mix->perSecond.empty()) {
    constexpr double kWidth = 900, kHeight = 160, kTopDb = 60;
    // The check for a non-empty perSecond above also guards this division.
    const double step = kWidth / static_cast<double>(r.mix->perSecond.size());
    std::string points;
    char point[48];
    for (size_t i = 0; i < r.mix->perSecond.size(); ++i) {
      const double db = r.mix->perSecond[i];
      // A silent second adds no point, so the line runs straight from the scored second before it
      // to the next one.
      if (std::isnan(db)) continue;
      // Each point sits in the middle of its second. 30 dB is drawn at 160 - 30 / 60 * 160 = 80,
      // and scores above 60, such as kSilentSnrDb, lie on the top edge.
      std::snprintf(point, sizeof point, "%.1f,%.1f ", (i + 0.5) * step,
                    kHeight - std::clamp(db, 0.0, kTopDb) / kTopDb * kHeight);
      points += point;
    }
    char frame[400];
    // The floor uses the same scale as the points, so the curve dips under the dashed line where a
    // second falls below it: a floor of 45 dB is drawn at y = 40.
    std::snprintf(frame, sizeof frame,
                  "<h2>The mix against the module, second by second (SNR, 0 to %.0f dB)</h2>\n"
                  "<svg width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\">"
                  "<line class=\"floor\" x1=\"0\" x2=\"%.0f\" y1=\"%.1f\" y2=\"%.1f\"/>",
                  kTopDb, kWidth, kHeight, kWidth, kHeight, kWidth,
                  kHeight - r.minSnrDb / kTopDb * kHeight, kHeight - r.minSnrDb / kTopDb * kHeight);
    out += frame;
    out += "<polyline class=\"snr\" points=\"" + points + "\"/>";
    std::snprintf(
        frame, sizeof frame,
        "<text x=\"4\" y=\"12\" class=\"axis\">%.0f dB</text>"
        "<text x=\"4\" y=\"%.1f\" class=\"axis\">floor %.0f dB</text>"
        "<text x=\"%.0f\" y=\"%.0f\" class=\"axis\" text-anchor=\"end\">%s</text></svg>\n",
        kTopDb, kHeight - r.minSnrDb / kTopDb * kHeight - 4, r.minSnrDb, kWidth - 4, kHeight - 4,
        minutes(r.mix->seconds).c_str());
    out += frame;
  }

  out +=
      "<h2>Samples</h2>\n<table><tr><th>instr</th><th>sample</th><th class=\"l\">name</th>"
      "<th>bits</th><th>original</th><th>frames</th><th class=\"l\">loop</th>"
      "<th class=\"l\">codec</th><th class=\"l\">encoder</th><th>stored</th><th>share</th>"
      "<th>SNR dB</th><th>seam dB</th></tr>\n";
  char cells[600];
  for (const SampleReport& s : r.samples) {
    std::snprintf(cells, sizeof cells,
                  "<tr%s><td>%u</td><td>%u</td><td class=\"l\">%s</td><td>%u</td><td>%u</td>"
                  "<td>%u</td><td class=\"l\">%s</td><td class=\"l\">%s</td><td class=\"l\">%s</td>"
                  "<td>%u</td><td>%.1f %%</td><td>%s%s</td><td>%s</td></tr>\n",
                  s.belowFloor && s.storedBytes != 0 ? " class=\"below\"" : "", s.instrument,
                  s.sample, htmlEscaped(s.name).c_str(), s.bits, s.originalBytes, s.frames,
                  loopText(s).c_str(), s.storedBytes == 0 ? "-" : codecName(s.codec), s.encoder,
                  s.storedBytes, share(r, s.storedBytes),
                  s.storedBytes == 0 ? "-" : decibels(s.snrDb).c_str(),
                  s.belowFloor && s.storedBytes != 0 ? " !" : "", decibels(s.seamSnrDb).c_str());
    out += cells;
  }
  out += "</table>\n<h2>Waveforms: original, decoded, and their difference (x 8)</h2>\n";
  constexpr size_t kWaveWidth = 420;
  constexpr double kWaveHeight = 60;
  for (const SampleReport& s : r.samples) {
    // The difference pairs values by index, so a sample is drawn only when its original is present
    // and the decoded data has the same length.
    if (s.original.empty() || s.decoded.size() != s.original.size()) continue;
    std::vector<int16_t> errorPcm(s.original.size());
    // The list in the loop below needs three tuples of one type. `s` is const, so its members give
    // pointers to const vectors, and this reference makes the error's address match them.
    const std::vector<int16_t>& error = errorPcm;
    // Two 16-bit values can differ by up to 65535, so the int result is clamped before it is
    // narrowed; a plain cast would wrap and flip its sign.
    for (size_t i = 0; i < errorPcm.size(); ++i)
      errorPcm[i] = static_cast<int16_t>(std::clamp(s.original[i] - s.decoded[i], -32768, 32767));
    out += "<div class=\"sample\"><b>" + std::to_string(s.instrument) + "." +
           std::to_string(s.sample) + " " + htmlEscaped(s.name) + "</b> " + codecName(s.codec) +
           ", " + decibels(s.snrDb) + " dB\n";
    // The error is drawn eight times larger, so differences of 4096 and more reach the edge of the
    // picture.
    for (const auto& [pcm, kind, scale] :
         {std::tuple{&s.original, "orig", 1.0}, std::tuple{&s.decoded, "dec", 1.0},
          std::tuple{&error, "err", 8.0}}) {
      char head[200];
      std::snprintf(
          head, sizeof head,
          "<svg width=\"%zu\" height=\"%.0f\" viewBox=\"0 0 %zu %.0f\"><path class=\"%s\" d=\"",
          kWaveWidth, kWaveHeight, kWaveWidth, kWaveHeight, kind);
      out += head + wavePath(*pcm, kWaveWidth, kWaveHeight, scale) + "\"/></svg>\n";
    }
    out += "</div>\n";
  }
  out += "</body></html>\n";
  return out;
}

}  // namespace capsule::tools

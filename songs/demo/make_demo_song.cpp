// Builds the demo song's XM module from its text source: patterns in a small tracker-like
// notation, instruments as synthesis recipes with envelopes. Nothing in it is sampled from
// anywhere: every sound is made here from oscillators, noise, filters and envelopes.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "songs/builder/xm_writer.h"

using namespace capsule;
using namespace capsule::fixture;

namespace {

constexpr double kBaseRate = 8363.0;  // frames a second of a sample played at C-4
// The pitch in Hz that C-4 should sound at; tune measures every recipe's sound against it.
constexpr double kMiddleC = 261.6255653;

// Being noreturn, it lets callers go on after a failed check without a return of their own. The
// exit status is 2, as for a source that cannot be opened.
[[noreturn]] void fail(int line, const std::string& what) {
  std::fprintf(stderr, "make-demo-song: line %d: %s\n", line, what.c_str());
  std::exit(2);
}

// Parameters of a recipe line: key=value pairs after the kind.
struct Params {
  std::map<std::string, std::string> values;
  double number(const std::string& key, double fallback) const {
    const auto it = values.find(key);
    // The fallback is for a missing key only; a value that is not a number reads as 0.
    return it == values.end() ? fallback : std::atof(it->second.c_str());
  }
  std::string text(const std::string& key, const std::string& fallback) const {
    const auto it = values.find(key);
    return it == values.end() ? fallback : it->second;
  }
};

// A small deterministic noise source, so that the song is the same on every build.
struct Noise {
  // Must not be 0, since shifts and exclusive-ors would then give 0 for ever. Each recipe makes
  // its own Noise from this seed, so adding an instrument leaves the others' sound unchanged.
  uint32_t state = 0x12345678;
  double next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<double>(state) / 2147483648.0 - 1.0;
  }
};

double oscillator(const std::string& wave, double phase) {  // phase in cycles
  // Keeps the fraction of the cycle, 0 up to but not including 1, so callers may pass a phase that
  // keeps growing. A wave name not listed below gives a sine.
  const double f = phase - std::floor(phase);
  if (wave == "saw") return 2.0 * f - 1.0;
  if (wave == "square") return f < 0.5 ? 1.0 : -1.0;
  if (wave == "pulse") return f < 0.25 ? 1.0 : -1.0;
  if (wave == "triangle") return f < 0.5 ? 4.0 * f - 1.0 : 3.0 - 4.0 * f;
  return std::sin(2.0 * M_PI * f);
}

// What a recipe hands on to lowpass, toPcm and tune. The frames may have any scale, because toPcm
// brings them to the wanted peak. The defaults describe a sound that plays once and needs no
// retuning.
struct Synth {
  std::vector<double> frames;
  double pitchHz = kMiddleC;  // what the sample sounds at when played at C-4
  uint32_t loopStart = 0, loopLength = 0;
  uint8_t loopType = 0;
};

// One cycle or a few detuned cycles of a waveform, looped whole.
Synth waveform(const Params& p) {
  Synth s;
  const int frames = static_cast<int>(p.number("frames", 64));
  const std::string wave = p.text("wave", "saw");
  const double detune = p.number("detune", 0);  // extra cycles of a second voice across the loop
  const double cycles = p.number("cycles", 1);
  for (int i = 0; i < frames; ++i) {
    // Runs from 0 to just below 1 over the buffer, so the end meets the start without a step when
    // cycles, and cycles plus detune, are whole numbers.
    const double t = static_cast<double>(i) / frames;
    double v = oscillator(wave, cycles * t);
    if (detune != 0) v = 0.5 * (v + oscillator(wave, (cycles + detune) * t));
    s.frames.push_back(v);
  }
  // 64 frames holding one cycle sound at 8363 / 64 = 130.67 Hz, about an octave below middle C,
  // and tune then moves the sample up by 12 semitones.
  s.pitchHz = kBaseRate * cycles / frames;
  // Looping from a later cycle on leaves out the first cycles, where an adaptive codec is
  // still finding its step size.
  s.loopStart = static_cast<uint32_t>(frames * p.number("loopfrom", 0) / cycles);
  // The loop runs to the last frame: 256 frames of 8 cycles with loopfrom=2 loop from frame 64
  // over 192 frames, which is 6 cycles.
  s.loopLength = static_cast<uint32_t>(frames) - s.loopStart;
  s.loopType = p.text("loop", "forward") == "pingpong" ? 2 : 1;
  return s;
}

// A plucked string: a burst of noise recirculated through a delay line and an averaging filter.
Synth pluck(const Params& p) {
  Synth s;
  const int period = static_cast<int>(p.number("period", 32));
  const int frames = static_cast<int>(p.number("frames", 3000));
  const double damping = p.number("damping", 0.996);
  Noise noise;
  std::vector<double> line(period);
  for (double& x : line) x = noise.next();
  for (int i = 0; i < frames; ++i) {
    const int k = i % period;
    const double out = line[k];
    // The slot just played is replaced by its average with the next one, to be heard again one
    // period later. Averaging wears down the high partials fastest, so the noise turns into a tone
    // that mellows as it fades; damping below 1 makes all of it die sooner.
    line[k] = damping * 0.5 * (line[k] + line[(k + 1) % period]);
    s.frames.push_back(out);
  }
  // The averaging adds half a frame of delay to the loop. A period of 32 therefore sounds at 8363
  // / 32.5 = 257.3 Hz, and leaving out the half would put the string out of tune.
  s.pitchHz = kBaseRate / (period + 0.5);
  return s;
}

// Leaves pitchHz at its default, so tune adds no transposition and C-4 plays the frames at
// kBaseRate, the rate the times and frequencies here are worked out for.
Synth drum(const Params& p) {
  Synth s;
  const std::string kind = p.text("kind", "kick");
  const int frames = static_cast<int>(p.number("frames", 2000));
  Noise noise;
  double phase = 0, low = 0, previous = 0;
  for (int i = 0; i < frames; ++i) {
    const double t = i / kBaseRate;
    double v = 0;
    if (kind == "kick") {
      // The pitch falls from 205 Hz towards 45 Hz. The phase is summed frame by frame because the
      // frequency changes; multiplying the current frequency by the time would bend the pitch
      // differently.
      const double hz = 45.0 + 160.0 * std::exp(-t * 30.0);
      phase += hz / kBaseRate;
      v = std::sin(2 * M_PI * phase) * std::exp(-t * 7.0);
    } else if (kind == "snare") {
      phase += 185.0 / kBaseRate;
      const double n = noise.next();
      // A one-pole low-pass takes the edge off the noise. The tone mixed with it has a decay of
      // its own on top of the shared one, so the hit starts pitched and ends as noise.
      low += 0.45 * (n - low);
      v = (0.55 * low + 0.45 * std::sin(2 * M_PI * phase) * std::exp(-t * 25.0)) *
          std::exp(-t * 16.0);
    } else {  // hat: the difference of successive noise values keeps only the top of the band
      const double n = noise.next();
      v = (n - previous) * 0.5 * std::exp(-t * p.number("decay", 60.0));
      previous = n;
    }
    s.frames.push_back(v);
  }
  return s;
}

// Two sine operators: a bell or an electric piano, decaying.
Synth bell(const Params& p) {
  Synth s;
  const int frames = static_cast<int>(p.number("frames", 4000));
  const double ratio = p.number("ratio", 3.5), index = p.number("index", 2.0);
  const double hz = kMiddleC;
  for (int i = 0; i < frames; ++i) {
    const double t = i / kBaseRate;
    // The modulator shifts the carrier's phase, and its depth dies away faster than the default
    // loudness does, so the sound starts bright and ends close to a pure sine. A ratio that is not
    // whole, like 3.5, gives the inharmonic partials of a bell.
    const double modulator = std::sin(2 * M_PI * hz * ratio * t) * index * std::exp(-t * 4.0);
    s.frames.push_back(std::sin(2 * M_PI * hz * t + modulator) *
                       std::exp(-t * p.number("decay", 2.5)));
  }
  s.pitchHz = hz;
  return s;
}

// Smooths the frames in place, twice, so the second pass filters the result of the first and the
// cut is steeper. An amount of 1 changes nothing and smaller ones are darker. The filter's state
// carries over from the end of the first pass to the start of the second.
void lowpass(Synth& s, double amount) {
  double y = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (double& x : s.frames) x = y += amount * (x - y);
}

std::vector<int16_t> toPcm(const Synth& s, double level) {
  // Starts just above 0 so that silent frames are not divided by 0. The loudest frame ends up at
  // level * 32000, 28800 for the default 0.9, and levels up to 1 stay within 16 bits.
  double peak = 1e-9;
  for (double x : s.frames) peak = std::max(peak, std::fabs(x));
  std::vector<int16_t> out;
  for (double x : s.frames)
    out.push_back(static_cast<int16_t>(std::lround(x / peak * level * 32000.0)));
  return out;
}

// The note the sample must be told it is at so that C-4 sounds as middle C.
void tune(XmSampleSpec& sample, double pitchHz) {
  // How far the sample must be raised for C-4 to give middle C, split into the nearest whole
  // semitone and 128ths of one. The plucked string at 257.3 Hz is 0.287 semitones low:
  // relativeNote 0, finetune 37.
  const double semitones = 12.0 * std::log2(kMiddleC / pitchHz);
  const int whole = static_cast<int>(std::lround(semitones));
  sample.relativeNote = static_cast<int8_t>(whole);
  sample.finetune =
      static_cast<int8_t>(std::clamp(std::lround((semitones - whole) * 128.0), -128L, 127L));
}

// Reads points written TICK:VALUE, then sustain=POINT and loop=FIRST..LAST, where points count
// from 0. The flag bits are XM's: 1 on, 2 sustain, 4 loop. The words 0:64 10:32 20:0 sustain=1
// give three points and flags 3, and the note holds at 32. The order of the ticks is not checked
// here.
void parseEnvelope(std::istringstream& words, EnvelopePoint* points, uint8_t& count,
                   uint8_t& sustain, uint8_t& loopStart, uint8_t& loopEnd, uint8_t& flags,
                   int line) {
  std::string w;
  flags = 1;  // on
  count = 0;
  while (words >> w) {
    const size_t colon = w.find(':'), eq = w.find('=');
    if (colon != std::string::npos) {
      // Checked before the point is stored, since a thirteenth would land past the array.
      if (count == 12) fail(line, "an envelope has at most 12 points");
      points[count++] = {static_cast<uint16_t>(std::stoi(w.substr(0, colon))),
                         static_cast<uint16_t>(std::stoi(w.substr(colon + 1)))};
    } else if (eq != std::string::npos && w.substr(0, eq) == "sustain") {
      sustain = static_cast<uint8_t>(std::stoi(w.substr(eq + 1)));
      flags |= 2;
    } else if (eq != std::string::npos && w.substr(0, eq) == "loop") {
      const std::string range = w.substr(eq + 1);
      const size_t dots = range.find("..");
      loopStart = static_cast<uint8_t>(std::stoi(range.substr(0, dots)));
      loopEnd = static_cast<uint8_t>(std::stoi(range.substr(dots + 2)));
      flags |= 4;
    } else {
      fail(line, "unknown envelope word '" + w + "'");
    }
  }
}

uint8_t noteNumber(const std::string& text, int line) {
  static const std::string names = "C-C#D-D#E-F-F#G-G#A-A#B-";
  if (text.size() != 3) fail(line, "a note is written like C-4 or F#3, not '" + text + "'");
  // Every name takes two characters, so a true match starts at an even place; an odd one straddles
  // two names, as -D does at 5. Half the place is the semitone: F#3 is found at 12, giving 3 * 12
  // + 6 + 1 = 43, and C-4 gives 49.
  const size_t at = names.find(text.substr(0, 2));
  if (at == std::string::npos || at % 2 != 0 || !std::isdigit(static_cast<unsigned char>(text[2])))
    fail(line, "a note is written like C-4 or F#3, not '" + text + "'");
  return static_cast<uint8_t>((text[2] - '0') * 12 + at / 2 + 1);
}

// A cell: NOTE or == (key-off) or -- (none), then :INSTRUMENT, vVOLUMECOLUMN (hex byte) and
// /EFFECT (one character 0-9 A-Z, then two hex digits), each optional. "." is an empty cell.
PatternCell parseCell(const std::string& token, int line) {
  PatternCell c{};
  if (token == ".") return c;
  size_t at = 0;
  // The marks that start the other parts never occur in a note, so the first of them ends it. The
  // token C-4:1v40/A0F becomes note 49, instrument 1, volume column 0x40, effect 10 and parameter
  // 0x0F.
  const std::string head = token.substr(0, token.find_first_of(":v/"));
  if (head == "==")
    c.note = 97;
  else if (head != "--")
    c.note = noteNumber(head, line);
  at = head.size();
  while (at < token.size()) {
    const char kind = token[at++];
    const size_t end = token.find_first_of(":v/", at);
    const std::string value =
        token.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? token.size() : end;
    if (kind == ':') {
      c.instrument = static_cast<uint8_t>(std::stoi(value));
    } else if (kind == 'v') {
      c.volumeCommand = static_cast<uint8_t>(std::stoi(value, nullptr, 16));
    } else if (kind == '/') {
      if (value.size() != 3)
        fail(line, "an effect is one character and two hex digits, not '" + value + "'");
      const char e = value[0];
      // Effects go on past the hex digits, as XM numbers them: A is 10 and G is 16.
      c.effect = static_cast<uint8_t>(std::isdigit(static_cast<unsigned char>(e)) ? e - '0'
                                                                                  : e - 'A' + 10);
      c.effectParam = static_cast<uint8_t>(std::stoi(value.substr(1), nullptr, 16));
    }
  }
  return c;
}

}  // namespace

// Reads the source line by line: a line that is not indented opens a song, instrument or pattern
// block, and the indented lines after it belong to that block. Order names and instrument numbers
// are settled after the last line, so the blocks may refer to each other ahead of their
// definition.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make-demo-song SOURCE.song OUTPUT.xm\n");
    return 1;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "make-demo-song: cannot open %s\n", argv[1]);
    return 2;
  }
  XmSpec xm;
  xm.orders.clear();
  std::map<std::string, int> patternIndex;
  std::vector<std::string> orderNames;
  // Ordered by number for the check at the end, and a map keeps its elements in place, so the
  // pointer to the open instrument holds while others are added.
  std::map<int, XmInstrumentSpec> instruments;
  XmInstrumentSpec* instrument = nullptr;
  // Points into a vector that grows only at a pattern line, where the pointer is taken again.
  XmPatternSpec* pattern = nullptr;
  std::string text;
  int line = 0;
  while (std::getline(in, text)) {
    ++line;
    // A comment starts with # at the start of a line or after a space (F#3 is a note).
    for (size_t at = text.find('#'); at != std::string::npos; at = text.find('#', at + 1)) {
      if (at == 0 || text[at - 1] == ' ') {
        text.resize(at);
        break;
      }
    }
    std::istringstream words(text);
    std::string word;
    if (!(words >> word)) continue;
    const bool indented = text[0] == ' ';
    if (!indented) {
      // With both cleared, the indented lines after a song line fall through to the song's own
      // settings below.
      instrument = nullptr;
      pattern = nullptr;
      if (word == "song") continue;
      if (word == "instrument") {
        int number = 0;
        words >> number;
        instrument = &instruments[number];
        // An instrument here has a single sample, so every note maps to sample 0.
        for (uint8_t& slot : instrument->fields.keymap) slot = 0;
      } else if (word == "pattern") {
        std::string name;
        int rows = 64;
        words >> name >> rows;
        patternIndex[name] = static_cast<int>(xm.patterns.size());
        xm.patterns.emplace_back();
        pattern = &xm.patterns.back();
        // The rows get their width from the channel count known at this point, so the channels
        // line has to come before the first pattern.
        pattern->rows.assign(rows, std::vector<PatternCell>(xm.channels));
      } else {
        fail(line, "expected song, instrument or pattern, not '" + word + "'");
      }
      continue;
    }
    if (pattern != nullptr) {  // CHANNEL[@ROW] cells...: from ROW on, or repeated from row 0
      const size_t atSign = word.find('@');
      const int channel = std::stoi(word.substr(0, atSign)) - 1;
      const bool once = atSign != std::string::npos;
      int row = once ? std::stoi(word.substr(atSign + 1)) : 0;
      std::vector<PatternCell> cells;
      while (words >> word) cells.push_back(parseCell(word, line));
      // An empty list is refused here also because the loop below takes k modulo the number of
      // cells.
      if (channel < 0 || channel >= xm.channels || cells.empty()) fail(line, "bad channel line");
      const int rows = static_cast<int>(pattern->rows.size());
      for (size_t k = 0; once ? k < cells.size() : row < rows; ++k, ++row) {
        if (row >= rows) fail(line, "cells run past the pattern's rows");
        const PatternCell& c = cells[k % cells.size()];
        // In a repeated line an empty cell leaves what an earlier line wrote, so lines can be
        // layered; with @ROW it is written and clears the cell. In 64 rows, C-4:1 . . . fills rows
        // 0, 4, 8 up to 60, and a later 1@60 . on the same channel empties row 60.
        if (c.note || c.instrument || c.volumeCommand || c.effect || c.effectParam || once)
          pattern->rows[row][channel] = c;
      }
    } else if (instrument != nullptr) {
      Params p;
      std::string kind = word;
      std::string rest;
      Instrument& f = instrument->fields;
      // Envelope lines are taken before the key=value loop, which would refuse their TICK:VALUE
      // words.
      if (kind == "volenv") {
        parseEnvelope(words, f.volumeEnvelope, f.volumePointCount, f.volumeSustainPoint,
                      f.volumeLoopStart, f.volumeLoopEnd, f.volumeEnvelopeFlags, line);
        continue;
      }
      if (kind == "panenv") {
        parseEnvelope(words, f.panningEnvelope, f.panningPointCount, f.panningSustainPoint,
                      f.panningLoopStart, f.panningLoopEnd, f.panningEnvelopeFlags, line);
        continue;
      }
      while (words >> rest) {
        const size_t eq = rest.find('=');
        if (eq == std::string::npos) fail(line, "expected key=value, not '" + rest + "'");
        p.values[rest.substr(0, eq)] = rest.substr(eq + 1);
      }
      if (kind == "fadeout") {
        f.fadeout = static_cast<uint16_t>(p.number("amount", 0));
      } else if (kind == "autovibrato") {
        f.autoVibratoType = static_cast<uint8_t>(p.number("type", 0));
        f.autoVibratoSweep = static_cast<uint8_t>(p.number("sweep", 0));
        f.autoVibratoDepth = static_cast<uint8_t>(p.number("depth", 0));
        f.autoVibratoRate = static_cast<uint8_t>(p.number("rate", 0));
      } else if (kind == "wave" || kind == "pluck" || kind == "drum" || kind == "bell") {
        Synth s = kind == "wave"    ? waveform(p)
                  : kind == "pluck" ? pluck(p)
                  : kind == "drum"  ? drum(p)
                                    : bell(p);
        // Filtered before toPcm, which then makes up the loudness the filter took away.
        if (p.values.count("lowpass")) lowpass(s, p.number("lowpass", 1));
        XmSampleSpec sample;
        sample.pcm = toPcm(s, p.number("level", 0.9));
        sample.volume = static_cast<uint8_t>(p.number("volume", 64));
        sample.panning = static_cast<uint8_t>(p.number("panning", 128));
        sample.loopType = s.loopType;
        sample.loopStart = s.loopStart;
        sample.loopLength = s.loopLength;
        tune(sample, s.pitchHz);
        // Replaces the list instead of adding to it, so of several sound lines in one instrument
        // the last one counts.
        instrument->samples = {sample};
      } else {
        fail(line, "unknown instrument line '" + kind + "'");
      }
    } else if (word == "channels") {
      int n = 0;
      words >> n;
      xm.channels = static_cast<uint16_t>(n);
    } else if (word == "speed") {
      words >> xm.speed;
    } else if (word == "tempo") {
      words >> xm.bpm;
    } else if (word == "restart") {
      words >> xm.restart;
    } else if (word == "order") {
      while (words >> word) orderNames.push_back(word);
    } else {
      fail(line, "unknown song line '" + word + "'");
    }
  }
  for (const std::string& name : orderNames) {
    if (!patternIndex.count(name)) fail(line, "the order names an unknown pattern '" + name + "'");
    xm.orders.push_back(static_cast<uint8_t>(patternIndex[name]));
  }
  for (auto& [number, spec] : instruments) {
    // Cells name instruments by number while the module stores them by position, so a gap would
    // shift the later ones. With 1 and 3 given, the second step expects 2 and fails.
    if (number != static_cast<int>(xm.instruments.size()) + 1)
      fail(line, "instruments must be numbered 1, 2, 3 ...");
    xm.instruments.push_back(spec);
  }
  const std::vector<uint8_t> bytes = buildXm(xm);
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 2;
}

// capsule-render: renders a song offline to a WAVE or raw file, exactly as the player plays it.
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "player/player.h"
#include "song/image_check.h"
#include "song/impulse.h"
#include "song/song_loader.h"
#include "tools/library/offline_render.h"
#include "tools/library/song_input.h"
#include "tools/library/tool_support.h"

using namespace capsule;
using namespace capsule::tools;

namespace {

// Turns the command line into one Options value, loads the song, and then either prints facts
// about it or checks the request against it and streams the rendering to its outputs. Checks come
// in stages: the arguments in parseOptions, then mutes, jumps and subsong against the loaded song,
// then length and size, all before an output file is opened. Rendering drives two callbacks in
// main, one for PCM blocks and one for events, which share main's open files and counters.
// Failures travel as ToolError or std::bad_alloc to the handlers at main's end.
constexpr uint64_t kMostWaveBytes = 0xFFFFFFFFull - 36;

constexpr const char* kUsageHead =
    "usage: capsule-render [options] INPUT OUTPUT\n"
    "       capsule-render --info INPUT\n"
    "  INPUT   a song image, or an XM, MOD, S3M or IT module (its samples exact, unless\n"
    "          --packed)\n"
    "  OUTPUT  NAME.wav for a 16-bit stereo WAVE file; NAME.raw or - for raw s16le stereo\n"
    "options:\n"
    "  --blocks N          render exactly N blocks, in the order the device plays them\n"
    "  --seconds S         render enough blocks for S seconds\n"
    "                      (without --blocks or --seconds: one pass of the song)\n"
    "  --passes N          end after N passes (a pass ends where the song returns to a row it\n"
    "                      has played); 0 plays on for the length asked for\n"
    "  --start S           seek S seconds into the song first (exactly as if rendered from 0)\n"
    "  --subsong N         play the song's Nth subsong alone (default: all, one after the\n"
    "                      other, as the peers play them; --info lists them)\n"
    "  --info              print the song's title, format, channels, orders, patterns,\n"
    "                      instruments and samples with their names, its cues with their\n"
    "                      times, its duration (at --tempo) and its subsongs, one per line,\n"
    "                      and render nothing\n"
    "  --records FILE      write 'BLOCK ORDER ROW TIMEMS' for every rendered block\n"
    "  --events FILE       write every event as a line 'FRAME KIND FIELD=VALUE...': rows,\n"
    "                      beats, patterns, notes, key-offs, cuts, loops, pass and song ends\n"
    "                      and the cues written in the song (effect EFx); FRAME counts from\n"
    "                      the song's start at the output rate\n"
    "  --mute LIST         mute channels, 1-based and comma-separated (1,4,7)\n";
constexpr const char* kUsageTail =
    "  --global-volume N   starting global volume, 0 to 255 (default 64, the song's full level)\n"
    "  --as-entry-program  render exactly what the entry program plays: its stereo (panning\n"
    "                      255 on the left, its pan gains) at global volume 100; combines\n"
    "                      with --global-volume and --rate; ticks rounded to whole frames\n"
    "  --whole-ticks       ticks cut to whole frames as openmpt123 and xmp play them, for\n"
    "                      comparing side by side (else the author's exact tempo: a tick lasts\n"
    "                      rate x 2.5 / BPM frames, the fraction carried)\n"
    "  --rate R            output rate in frames per second, 8000 to 192000 (default 44100)\n"
    "  --jump BLOCK:ORDER[:ROW]\n"
    "                      jump to ORDER (at ROW, default 0) from the first row boundary\n"
    "                      rendered in BLOCK on, as the player's jumpToRow does; repeatable\n"
    "  --packed            a module packed in memory as capsule-pack would embed it; takes\n"
    "                      capsule-pack's --codec, --codec-for, --min-snr, --amplify, "
    "--crossfade\n";

// What OUTPUT's name asks for: a WAVE file, or raw interleaved s16le (a file or standard
// output). A new format is one line here and its header writer.
struct OutputFormat {
  // Both texts are joined into the error for an oversized render, so they must read on from "too
  // long for": the name, a colon, then the advice.
  const char* name;
  const char* instead;  // what to write when it cannot hold the render
  bool (*matches)(const std::string& path);
  std::vector<uint8_t> (*header)(uint64_t dataBytes, int32_t rate);  // the bytes before the frames
  // Counts frame bytes without the header. main tests it twice, against the foreseen size and
  // against the running total; with UINT64_MAX neither test can fail, so raw output has no limit.
  uint64_t mostDataBytes;
};

const OutputFormat kOutputFormats[] = {
    {"a WAVE file (4 GiB of frames at most)", "write .raw instead",
     [](const std::string& path) { return endsWith(path, ".wav"); },
     [](uint64_t dataBytes, int32_t rate) {
       // The narrowing loses nothing as long as callers check the size first: main compares both
       // the foreseen and the written count with kMostWaveBytes, which fits in 32 bits, before it
       // asks for a header.
       return waveHeader(static_cast<uint32_t>(dataBytes), rate);
     },
     kMostWaveBytes},
    {"raw s16le", "", [](const std::string& path) { return path == "-" || endsWith(path, ".raw"); },
     [](uint64_t, int32_t) { return std::vector<uint8_t>{}; }, UINT64_MAX},
};

// The format OUTPUT's name asks for, or null.
const OutputFormat* findOutputFormat(const std::string& path) {
  for (const OutputFormat& format : kOutputFormats)
    if (format.matches(path)) return &format;
  return nullptr;
}

// Precondition: the name has a known format, since the pointer is dereferenced unchecked.
// parseOptions rejects other names, and an --info run, which has no output name, returns from main
// before this is called.
const OutputFormat& outputFormatOf(const std::string& path) { return *findOutputFormat(path); }

std::string usage() { return kUsageHead + listenerOptionsHelp(22) + kUsageTail; }

// The numeric defaults double as "not given" marks, so each must stay outside the range its option
// asks for. That is why passes uses -1, as 0 is a real request to play on, while subsong can use 0
// because its numbers start at 1.
struct Options {
  std::string input, output, records, events;
  ListenerSettings listener;
  int64_t blocks = -1;
  double seconds = -1.0;  // not given
  double start = 0.0;
  int64_t passes = -1;  // not given
  int64_t subsong = 0;  // not given: the subsongs in turn
  bool info = false;
  // Kept optional because 0 to 255 are all valid levels and the default depends on asEntryProgram,
  // which may come later on the command line; main resolves it once parsing is over.
  std::optional<int32_t> globalVolume;  // not given: the default of the way it is heard
  bool asEntryProgram = false;
  bool wholeTicks = false;
  int32_t rate = 44100;
  std::vector<JumpRequest> jumps;
  bool packed = false;
  // Recorded apart from pack, so that packing options without --packed can be refused whichever of
  // the two comes first.
  bool packOptionsGiven = false;
  PackOptions pack;
};

// "1,4,7" to bits 0, 3 and 6.
uint32_t parseChannels(const std::string& arg, const std::string& text) {
  uint32_t mask = 0;
  size_t from = 0;
  for (;;) {
    const size_t comma = text.find(',', from);
    // At the last number comma is npos, and the huge count makes substr run to the end of the
    // text. The bounds 1 and 32 match shifts of 0 to 31, which a 32-bit value allows. "1,4,7"
    // gives 1 | 8 | 64 = 73, and a repeated channel sets the same bit again.
    mask |= uint32_t{1} << (parseInteger(arg, text.substr(from, comma - from), 1, 32) - 1);
    if (comma == std::string::npos) return mask;
    from = comma + 1;
  }
}

// M:SS.mmm
std::string clock(uint64_t ms) {
  char text[32];
  // Minutes are not folded into hours: 83456 ms gives 1:23.456 and 3600000 ms gives 60:00.000.
  std::snprintf(
      text, sizeof text, "%llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 60000),
      static_cast<unsigned long long>(ms / 1000 % 60), static_cast<unsigned long long>(ms % 1000));
  return text;
}

// "C-4" for note 49.
std::string noteName(uint32_t note) {
  static constexpr const char* kNames[] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                           "F#", "G-", "G#", "A-", "A#", "B-"};
  // Numbers outside the eight named octaves are printed as they are, so 97 becomes "97". This also
  // keeps note 0 from wrapping round in the unsigned subtraction below. Note 49 gives index 48 %
  // 12 = 0 and octave 48 / 12 = 4.
  if (note < 1 || note > 96) return std::to_string(note);
  return kNames[(note - 1) % 12] + std::to_string((note - 1) / 12);
}

// One event as a line: its frame, its kind, and the fields that kind carries.
std::string eventLine(const capsule_event& e) {
  const auto kind = static_cast<SongEventKind>(e.kind);
  std::string line = std::to_string(e.frame) + ' ' + eventName(e.kind);
  const auto field = [&](const char* name, const std::string& value) {
    line += ' ';
    line += name;
    line += '=';
    line += value;
  };
  // Kinds left out of this list get no channel field. A new kind that belongs to a channel has to
  // be added here, or its lines will not say which one.
  const bool onChannel = kind == SongEventKind::noteOn || kind == SongEventKind::keyOff ||
                         kind == SongEventKind::noteCut || kind == SongEventKind::loopJump ||
                         kind == SongEventKind::cue;
  // Events count channels from 0; the text counts from 1, as --mute does, so a number read here
  // can be passed to that option unchanged.
  if (onChannel) field("channel", std::to_string(e.channel + 1));
  if (kind == SongEventKind::noteOn) {
    field("note", noteName(e.note));
    field("instrument", std::to_string(e.instrument));
    field("volume", std::to_string(e.volume));
  }
  if (kind == SongEventKind::beat || kind == SongEventKind::passEnd || kind == SongEventKind::cue)
    field("value", std::to_string(e.value));
  // The position fields follow for every kind, so a reader of the file can rely on them whatever
  // came before.
  field("order", std::to_string(e.order));
  field("pattern", std::to_string(e.pattern));
  field("row", std::to_string(e.row));
  field("tick", std::to_string(e.tick));
  line += '\n';
  return line;
}

// Gathers durations, cues and subsongs before printing anything, so a failed scan leaves no
// partial listing. Its return value is the program's exit status. The fixed 44100 rate is only the
// scale for the scan, and --rate has no effect on what is printed.
int printInfo(const Song& song, double tempo) {
  constexpr int32_t kRate = 44100;
  SongDuration d{};
  const auto cues = std::make_unique<EventSink>();
  // kinds is a mask with one bit per event kind; setting the cue bit alone asks the sink for
  // nothing else.
  cues->kinds = 1u << static_cast<uint32_t>(SongEventKind::cue);
  cues->rowsPerBeat = 4;
  SubsongList subsongs;
  if (!songDuration(&song, kRate, d, nullptr, kLongestSeekMs, tempo, cues.get()) ||
      !findSubsongs(&song, kRate, subsongs))
    throw std::bad_alloc();
  const Behaviours& behaviours = behavioursOf(song);
  uint32_t samples = 0;
  // Empty slots and samples of zero length are not counted, so this total can be lower than the
  // number of sample names listed further down.
  for (uint32_t i = 0; i < song.instrumentCount; ++i)
    for (const Sample* s : song.instruments[i].samples) samples += s != nullptr && s->length != 0;
  if (song.names != nullptr) {
    std::printf("title: %s\ntracker: %s\n", song.names->title, song.names->tracker);
  } else {
    std::printf("names: none (a song image keeps no names)\n");
  }
  const FormatLimits& limits = behaviours.limits;
  std::printf("format: %s (up to %u channels, %u orders, %u patterns, %u instruments, %u sample%s "
              "each)\n",
              behaviours.format, limits.channels, limits.orders, limits.patterns, limits.instruments,
              limits.samples, limits.samples == 1 ? "" : "s");
  std::printf(
      "channels: %u\norders: %u\npatterns: %u\ninstruments: %u\nsamples: %u\nfrequencies: %s\n",
      song.channelCount, song.songLength, song.patternCount,
      song.impulse != nullptr ? uint32_t{song.impulse->instrumentCount} : song.instrumentCount, samples,
      song.amigaFrequencies ? "Amiga table" : "linear");
  char atTempo[48] = "";
  if (tempo != 1.0) std::snprintf(atTempo, sizeof atTempo, " at tempo %g", tempo);
  std::printf("duration: %s%s%s\n", clock(d.ms).c_str(), atTempo,
              d.endless ? " (never returns to a row it has played; this is the bound)" : "");
  if (subsongs.count > 1) {
    for (uint32_t i = 0; i < subsongs.count; ++i) {
      const SubsongPass& s = subsongs.list[i];
      std::printf("subsong %u: order %u, %s%s\n", i + 1, s.firstOrder, clock(s.ms).c_str(),
                  s.endless ? " (never returns)" : "");
    }
  }
  // Splits the message at newlines without copying it, using the precision of %.*s to stop each
  // line. A blank line in the middle still prints an empty "message:" line, but a newline at the
  // very end adds none, because the loop then stands on the terminator.
  if (song.impulse != nullptr && song.impulse->message[0] != '\0') {
    const char* line = song.impulse->message;
    while (*line != '\0') {  // each line of the song message on its own
      const char* end = std::strchr(line, '\n');
      const size_t length = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
      std::printf("message: %.*s\n", static_cast<int>(length), line);
      line += length + (end != nullptr ? 1 : 0);
    }
  }
  for (uint32_t i = 0; i < cues->count; ++i) {
    // Cue frames are at kRate, so the same constant must convert them to time: frame 66150 gives
    // 66150 * 1000 / 44100 = 1500 ms, printed as 0:01.500.
    const SongEvent& e = cues->events[i];
    std::printf("cue: %u at %s, order %u row %u tick %u channel %u\n", e.value,
                clock(e.frame * 1000 / kRate).c_str(), e.order, e.row, e.tick, e.channel + 1u);
  }
  if (cues->dropped != 0)
    std::printf("cues: %llu more\n", static_cast<unsigned long long>(cues->dropped));
  // Everything below reads song.names, so a song without names has to stop here.
  if (song.names == nullptr) return 0;
  if (song.impulse != nullptr) {  // IT: the instruments by name, then the samples they play
    const ImpulseSong& it = *song.impulse;
    for (uint32_t i = 0; i < it.instrumentCount && it.instrumentNames != nullptr; ++i)
      std::printf("instrument %u: %s\n", i + 1, it.instrumentNames->instruments[i]);
    for (uint32_t i = 0; i < song.instrumentCount; ++i)
      std::printf("sample %u: %s\n", i + 1, song.names->instruments[i]);
    return 0;
  }
  for (uint32_t i = 0; i < song.instrumentCount; ++i) {
    const Instrument& instrument = song.instruments[i];
    std::printf("instrument %u: %s\n", i + 1, song.names->instruments[i]);
    // Sample names lie in one flat array with kMaxSamplesPerInstrument slots for each instrument,
    // however many it uses. The index therefore steps by that constant and not by sampleCount.
    for (uint32_t s = 0; s < instrument.sampleCount; ++s)
      std::printf("sample %u.%u: %s\n", i + 1, s + 1,
                  song.names->samples[i * kMaxSamplesPerInstrument + s]);
  }
  return 0;
}

// Splits at the first two colons. "5:12:3" has them at 1 and 4, giving block 5, order "12" from
// substr(2, 2) and row 3. With a single colon, second is npos, the order's text runs to the end,
// and row keeps its default.
JumpRequest parseJump(const std::string& arg, const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos)
    throw ToolError{{}, arg + " needs BLOCK:ORDER, not '" + text + "'", kUsageStatus};
  const size_t second = text.find(':', colon + 1);
  JumpRequest jump;
  jump.block = parseInteger(arg, text.substr(0, colon), 0, 100'000'000);
  jump.order =
      static_cast<uint32_t>(parseInteger(arg, text.substr(colon + 1, second - colon - 1), 0, 255));
  if (second != std::string::npos)
    jump.row = static_cast<uint32_t>(parseInteger(arg, text.substr(second + 1), 0, 255));
  return jump;
}

// The callback tries each option in turn and returns false for one that nothing recognises.
// parseListenerOption and parsePackOption do their work inside the condition itself, so their
// place in the chain matters if a name is ever shared. Checks on combinations wait until the whole
// line is read, which makes them independent of option order.
Options parseOptions(int argc, char** argv) {
  Options o;
  const std::vector<std::string> positional = parseCommandLine(
      argc, argv, usage().c_str(), [&](const std::string& arg, const std::function<std::string()>& value) {
        if (arg == "--blocks") {
          o.blocks = parseInteger(arg, value(), 1, 10'000'000);
        } else if (arg == "--seconds") {
          o.seconds = parseNumber(arg, value(), 0.001, 86400);
        } else if (arg == "--passes") {
          o.passes = parseInteger(arg, value(), 0, 1'000'000);
        } else if (arg == "--mute") {
          o.listener.muted = parseChannels(arg, value());
        } else if (arg == "--subsong") {
          o.subsong = parseInteger(arg, value(), 1, kMaxSubsongs);
        } else if (arg == "--info") {
          o.info = true;
        } else if (arg == "--start") {
          o.start = parseNumber(arg, value(), 0, 86400);
        } else if (arg == "--records") {
          o.records = value();
        } else if (arg == "--events") {
          o.events = value();
        } else if (parseListenerOption(arg, value, o.listener)) {
        } else if (arg == "--global-volume") {
          o.globalVolume = static_cast<int32_t>(parseInteger(arg, value(), 0, 255));
        } else if (arg == "--as-entry-program") {
          o.asEntryProgram = true;
        } else if (arg == "--whole-ticks") {
          o.wholeTicks = true;
        } else if (arg == "--jump") {
          o.jumps.push_back(parseJump(arg, value()));
        } else if (arg == "--packed") {
          o.packed = true;
        } else if (parsePackOption(arg, value, o.pack)) {
          o.packOptionsGiven = true;
        } else if (arg == "--rate") {
          o.rate = static_cast<int32_t>(parseInteger(arg, value(), 8000, 192000));
        } else {
          return false;
        }
        return true;
      });
  // Returns before the checks on rendering options, so those checks do not apply to an --info run.
  if (o.info) {
    if (positional.size() != 1)
      throw ToolError{{}, "--info needs INPUT alone (see --help)", kUsageStatus};
    o.input = positional[0];
    return o;
  }
  if (positional.size() != 2)
    throw ToolError{{}, "needs INPUT and OUTPUT (see --help)", kUsageStatus};
  if (o.packOptionsGiven && !o.packed)
    throw ToolError{{}, "capsule-pack's options need --packed", kUsageStatus};
  if (o.start > 0 && !o.jumps.empty())
    throw ToolError{{}, "--jump and --start cannot be combined", kUsageStatus};
  o.input = positional[0];
  o.output = positional[1];
  if (findOutputFormat(o.output) == nullptr)
    throw ToolError{o.output, "OUTPUT must end in .wav or .raw, or be -", kUsageStatus};
  for (const auto& [option, path] : {std::pair{"--records", o.records}, {"--events", o.events}}) {
    if (path.empty()) continue;
    if (sameFile(path, o.input))
      throw ToolError{path, std::string(option) + " would overwrite the input", kInputStatus};
    // "-" is standard output and not a path, so it is compared as text; only real names go to
    // sameFile. The audio and a listing may not share one stream.
    if (path == "-" ? o.output == "-" : sameFile(path, o.output))
      throw ToolError{path, std::string(option) + " would overwrite the audio output",
                      kInputStatus};
  }
  if (!o.records.empty() && !o.events.empty() &&
      (o.records == "-" ? o.events == "-" : sameFile(o.records, o.events)))
    throw ToolError{o.events, "--events and --records name the same file", kUsageStatus};
  return o;
}

// Writes `count` samples as little-endian s16.
void writeLittleEndian(OutputFile& out, const int16_t* pcm, size_t count,
                       std::vector<uint8_t>& scratch) {
  if constexpr (std::endian::native == std::endian::little) {
    out.write(pcm, count * 2);
  } else {
    scratch.resize(count * 2);
    for (size_t i = 0; i < count; ++i) {
      scratch[2 * i] = static_cast<uint8_t>(pcm[i]);
      // The sample goes through uint16_t so that the shift works on its bit pattern: -2 is 0xFFFE,
      // written as FE and then FF.
      scratch[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(pcm[i]) >> 8);
    }
    out.write(scratch.data(), scratch.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options o = parseOptions(argc, argv);
    // songFromFile hands over a raw pointer, and releaseSong is the deleter, so the song is
    // released on each way out, including a throw. A null pack pointer stands for loading without
    // --packed.
    const std::unique_ptr<Song, void (*)(Song*)> song(
        songFromFile(o.input, o.packed ? &o.pack : nullptr), releaseSong);
    if (o.info) return printInfo(*song, o.listener.tempo);
    // Any bit left after shifting out the song's channels names one it lacks: --mute 5 on four
    // channels is 16 >> 4 = 1. Widening to 64 bits keeps the shift defined when the song has 32
    // channels, where shifting a 32-bit value would not be.
    if ((uint64_t{o.listener.muted} >> song->channelCount) != 0)
      throw ToolError{o.input,
                      "--mute: the song has " + std::to_string(song->channelCount) + " channels",
                      kInputStatus};
    for (const JumpRequest& jump : o.jumps) {
      const uint8_t pattern = jump.order < song->songLength ? song->orderTable[jump.order] : 0;
      const uint32_t rows = pattern < song->patternCount ? song->patterns[pattern].rowCount : 64;
      if (jump.order >= song->songLength || jump.row >= rows)
        throw ToolError{o.input,
                        "--jump " + std::to_string(jump.order) + ":" + std::to_string(jump.row) +
                            ": the song has no such order entry and row",
                        kInputStatus};
    }
    RenderRequest request;
    request.rate = o.rate;
    request.rendition = o.asEntryProgram ? kEntryProgramRendition : kTrackersRendition;
    if (o.wholeTicks) {
      request.rendition.exactTicks = false;
      request.rendition.cutTicks = true;
    }
    request.globalVolume =
        o.globalVolume.value_or(o.asEntryProgram ? kEntryProgramGlobalVolume : kDefaultGlobalVolume);
    request.listener = o.listener;
    request.jumps = o.jumps;
    // Adding 0.5 before the cast rounds to the nearest millisecond: 2.0006 s becomes 2001, not
    // 2000.
    request.startMs = static_cast<uint64_t>(o.start * 1000.0 + 0.5);
    int32_t startOrder = kNoSubsong;
    if (o.subsong > 0) {
      SubsongList subsongs;
      if (!findSubsongs(song.get(), o.rate, subsongs)) throw std::bad_alloc();
      if (static_cast<uint64_t>(o.subsong) > subsongs.count)
        throw ToolError{o.input,
                        "--subsong " + std::to_string(o.subsong) + ": the song has " +
                            std::to_string(subsongs.count) +
                            (subsongs.count == 1 ? " subsong" : " subsongs"),
                        kInputStatus};
      request.subsong = static_cast<int32_t>(o.subsong - 1);
      startOrder = static_cast<int32_t>(subsongs.list[request.subsong].firstOrder);
    }
    const bool lengthGiven = o.blocks > 0 || o.seconds > 0;
    // An explicit --passes wins, even 0. Otherwise a given length plays with no pass limit, and no
    // length means one pass, so something always bounds the render.
    request.passes = o.passes >= 0 ? static_cast<uint32_t>(o.passes) : lengthGiven ? 0 : 1;
    if (!lengthGiven && request.passes == 0)
      throw ToolError{{}, "--passes 0 plays for ever: give --seconds or --blocks", kUsageStatus};
    // The song is measured only if the answer is needed: to prove that passes will end when
    // nothing else stops the render, or to compare a start time with the end of the last pass.
    if (!lengthGiven || (request.passes > 0 && request.startMs > 0)) {
      SongDuration d{};
      d.rendition = request.rendition;
      if (!songDuration(song.get(), o.rate, d, nullptr, kLongestSeekMs, o.listener.tempo, nullptr, startOrder))
        throw std::bad_alloc();
      if (d.endless && !lengthGiven)
        throw ToolError{o.input, "never returns to a row it has played: give --seconds or --blocks",
                        kInputStatus};
      // Passes count from the song's start: a start at or past their end leaves nothing.
      const uint64_t endFrame = d.frames * request.passes;
      // With a 60 s pass at 44100 and two passes, endFrame is 5292000; --start 120 lands exactly
      // there and is refused.
      if (!d.endless && request.startMs * static_cast<uint64_t>(o.rate) / 1000 >= endFrame)
        throw ToolError{o.input,
                        "--start " + clock(request.startMs) + " is past the end of " +
                            std::to_string(request.passes) +
                            (request.passes == 1 ? " pass (" : " passes (") +
                            clock(endFrame * 1000 / static_cast<uint64_t>(o.rate)) +
                            "): nothing to render",
                        kInputStatus};
    }
    if (lengthGiven) {
      // If both lengths are given, --blocks decides and --seconds is ignored.
      request.blocks = o.blocks > 0 ? o.blocks : blocksForSeconds(o.seconds, o.rate);
    } else {
      request.blocks = std::numeric_limits<int64_t>::max();  // until the passes have played
    }
    const OutputFormat& format = outputFormatOf(o.output);
    // Streamed: each block is written as soon as it is rendered; a header's sizes are set at
    // the end when they differ from those foreseen.
    const uint64_t dataBytes =
        lengthGiven ? static_cast<uint64_t>(request.blocks) * blockFramesAt(o.rate) * 4 : 0;
    const ToolError tooLong{
        o.output, std::string("too long for ") + format.name + ": " + format.instead, kUsageStatus};
    // Tested before the output is opened. Without a given length dataBytes is 0 and passes here,
    // so the sink has to repeat the test as blocks arrive.
    if (dataBytes > format.mostDataBytes) throw tooLong;
    OutputFile out(o.output);
    std::optional<OutputFile> records, events;
    if (!o.records.empty()) records.emplace(o.records);
    if (!o.events.empty()) {
      events.emplace(o.events);
      request.eventKinds = kAllSongEventKinds;
      // Captures events by reference, so the file must stay open until rendering has returned.
      request.onEvent = [&](const capsule_event& e) {
        const std::string text = eventLine(e);
        events->write(text.data(), text.size());
      };
    }
    std::vector<uint8_t> header = format.header(dataBytes, o.rate);
    out.write(header.data(), header.size());
    std::vector<uint8_t> bytes;
    int64_t block = 0;
    uint64_t written = 0;
    std::string line;
    const BlockSink sink = [&](const int16_t* pcm, int32_t frames, const PositionRecord& r) {
      // A stereo frame takes four bytes. The total is raised and tested before the write, so a
      // block that would cross the limit is not written.
      written += static_cast<uint64_t>(frames) * 4;
      if (written > format.mostDataBytes) throw tooLong;
      writeLittleEndian(out, pcm, static_cast<size_t>(frames) * 2, bytes);
      if (records) {
        line = std::to_string(block) + ' ' + std::to_string(r.order) + ' ' + std::to_string(r.row) +
               ' ' + std::to_string(r.timeMs) + '\n';
        records->write(line.data(), line.size());
      }
      ++block;
    };
    renderSongBlocks(song.get(), request, sink);
    // The sizes differ when no length was given, or when the passes ended early. The new header
    // must be as long as the first, since it is laid over it at offset 0. Raw output has an empty
    // header and is never patched, which matters for standard output.
    if (!header.empty() && written != dataBytes) {
      header = format.header(written, o.rate);
      out.patch(0, header.data(), header.size());
    }
    // Commits come last, after the header is final; an exception anywhere earlier skips all of
    // them.
    out.commit();
    if (records) records->commit();
    if (events) events->commit();
    return 0;
  } catch (const ToolError& e) {
    return reportError("capsule-render", e);
  } catch (const std::bad_alloc&) {
    return reportError("capsule-render", {{}, "out of memory", kInputStatus});
  }
}

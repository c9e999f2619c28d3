// capsule-render: renders a song offline to a WAVE or raw file, exactly as the player plays it.
#include <bit>
#include <cstdio>
#include <cstring>
#include <optional>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capsule/capsule.h"
#include "song/image_check.h"
#include "tools/offline_render.h"
#include "tools/song_input.h"
#include "tools/tool_support.h"

using namespace capsule;
using namespace capsule::tools;

namespace {

constexpr const char* kUsage =
    "usage: capsule-render [options] INPUT OUTPUT\n"
    "  INPUT   a song image, or an .xm module (its samples exact, unless --packed)\n"
    "  OUTPUT  NAME.wav for a 16-bit stereo WAVE file; NAME.raw or - for raw s16le stereo\n"
    "options:\n"
    "  --blocks N          render exactly N blocks, in the order the device plays them\n"
    "  --seconds S         render enough blocks for S seconds (default 60)\n"
    "  --start S           seek S seconds into the song first (exactly as if rendered from 0)\n"
    "  --records FILE      write 'BLOCK ORDER ROW TIMEMS' for every rendered block\n"
    "  --global-volume N   starting global volume, 0 to 255 (default 100)\n"
    "  --rate R            output rate in frames per second, 8000 to 192000 (default 44100)\n"
    "  --jump BLOCK:ORDER[:ROW]\n"
    "                      jump to ORDER (at ROW, default 0) from the first row boundary\n"
    "                      rendered in BLOCK on, as the player's jumpToRow does; repeatable\n"
    "  --packed            an .xm module packed in memory as capsule-pack would embed it; takes\n"
    "                      capsule-pack's --codec, --codec-for, --min-snr, --amplify, --crossfade\n";

struct Options {
  std::string input, output, records;
  int64_t blocks = -1;
  double seconds = 60.0;
  double start = 0.0;
  int32_t globalVolume = 100;
  int32_t rate = 44100;
  std::vector<JumpRequest> jumps;
  bool packed = false;
  bool packOptionsGiven = false;
  PackOptions pack;
};

JumpRequest parseJump(const std::string& arg, const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) throw ToolError{{}, arg + " needs BLOCK:ORDER, not '" + text + "'", kUsageStatus};
  const size_t second = text.find(':', colon + 1);
  JumpRequest jump;
  jump.block = parseInteger(arg, text.substr(0, colon), 0, 100'000'000);
  jump.order = static_cast<uint32_t>(parseInteger(arg, text.substr(colon + 1, second - colon - 1), 0, 255));
  if (second != std::string::npos) jump.row = static_cast<uint32_t>(parseInteger(arg, text.substr(second + 1), 0, 255));
  return jump;
}

Options parseOptions(int argc, char** argv) {
  Options o;
  const std::vector<std::string> positional =
      parseCommandLine(argc, argv, kUsage, [&](const std::string& arg, const std::function<std::string()>& value) {
        if (arg == "--blocks") {
          o.blocks = parseInteger(arg, value(), 1, 10'000'000);
        } else if (arg == "--seconds") {
          o.seconds = parseNumber(arg, value(), 0.001, 86400);
        } else if (arg == "--start") {
          o.start = parseNumber(arg, value(), 0, 86400);
        } else if (arg == "--records") {
          o.records = value();
        } else if (arg == "--global-volume") {
          o.globalVolume = static_cast<int32_t>(parseInteger(arg, value(), 0, 255));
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
  if (positional.size() != 2) throw ToolError{{}, "needs INPUT and OUTPUT (see --help)", kUsageStatus};
  if (o.packOptionsGiven && !o.packed) throw ToolError{{}, "capsule-pack's options need --packed", kUsageStatus};
  if (o.start > 0 && !o.jumps.empty()) throw ToolError{{}, "--jump and --start cannot be combined", kUsageStatus};
  o.input = positional[0];
  o.output = positional[1];
  if (o.output != "-" && !endsWith(o.output, ".wav") && !endsWith(o.output, ".raw"))
    throw ToolError{o.output, "OUTPUT must end in .wav or .raw, or be -", kUsageStatus};
  return o;
}

// Writes `count` samples as little-endian s16.
void writeLittleEndian(OutputFile& out, const int16_t* pcm, size_t count, std::vector<uint8_t>& scratch) {
  if constexpr (std::endian::native == std::endian::little) {
    out.write(pcm, count * 2);
  } else {
    scratch.resize(count * 2);
    for (size_t i = 0; i < count; ++i) {
      scratch[2 * i] = static_cast<uint8_t>(pcm[i]);
      scratch[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(pcm[i]) >> 8);
    }
    out.write(scratch.data(), scratch.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options o = parseOptions(argc, argv);
    const std::unique_ptr<Song, void (*)(Song*)> song(songFromFile(o.input, o.packed ? &o.pack : nullptr), freeSong);
    RenderRequest request;
    request.rate = o.rate;
    request.globalVolume = o.globalVolume;
    request.blocks = o.blocks > 0 ? o.blocks : blocksForSeconds(o.seconds, o.rate);
    request.jumps = o.jumps;
    // Streamed: each block is written as soon as it is rendered.
    const uint64_t dataBytes = static_cast<uint64_t>(request.blocks) * blockFramesAt(o.rate) * 4;
    const bool wave = endsWith(o.output, ".wav");
    if (wave && dataBytes > 0xFFFFFFFFull - 36)
      throw ToolError{o.output, "too long for a WAVE file (4 GiB of frames at most): write .raw instead",
                      kUsageStatus};
    OutputFile out(o.output);
    std::optional<OutputFile> records;
    if (!o.records.empty()) records.emplace(o.records);
    if (wave) {
      const std::vector<uint8_t> header = waveHeader(static_cast<uint32_t>(dataBytes), o.rate);
      out.write(header.data(), header.size());
    }
    std::vector<uint8_t> bytes;
    int64_t block = 0;
    std::string line;
    const BlockSink sink = [&](const int16_t* pcm, int32_t frames, const PositionRecord& r) {
      writeLittleEndian(out, pcm, static_cast<size_t>(frames) * 2, bytes);
      if (records) {
        line = std::to_string(block) + ' ' + std::to_string(r.order) + ' ' + std::to_string(r.row) + ' ' +
               std::to_string(r.timeMs) + '\n';
        records->write(line.data(), line.size());
      }
      ++block;
    };
    if (o.start > 0) {
      renderFromTime(song.get(), request, static_cast<uint64_t>(o.start * 1000.0 + 0.5), sink);
    } else {
      renderSongBlocks(song.get(), request, sink);
    }
    out.commit();
    if (records) records->commit();
    return 0;
  } catch (const ToolError& e) {
    return reportError("capsule-render", e);
  } catch (const std::bad_alloc&) {
    return reportError("capsule-render", {{}, "out of memory", kInputStatus});
  }
}

// capsule-render: renders a song offline to a WAVE or raw file, exactly as the player plays it.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "song/image_check.h"
#include "tools/offline_render.h"
#include "tools/song_input.h"
#include "tools/tool_support.h"

using namespace capsule;
using namespace capsule::tools;

namespace {

constexpr const char* kUsage =
    "usage: capsule-render [options] INPUT OUTPUT\n"
    "  INPUT   a song image, or an .xm module (packed in memory with default options)\n"
    "  OUTPUT  NAME.wav for a 16-bit stereo WAVE file; NAME.raw or - for raw s16le stereo\n"
    "options:\n"
    "  --blocks N          render exactly N blocks, in the order the device plays them\n"
    "  --seconds S         render enough blocks for S seconds (default 60)\n"
    "  --records FILE      write 'BLOCK ORDER ROW TIMEMS' for every rendered block\n"
    "  --global-volume N   starting global volume, 0 to 255 (default 100)\n"
    "  --rate R            output rate in frames per second, 8000 to 192000 (default 44100)\n";

struct Options {
  std::string input, output, records;
  int64_t blocks = -1;
  double seconds = 60.0;
  int32_t globalVolume = 100;
  int32_t rate = 44100;
};

Options parseOptions(int argc, char** argv) {
  Options o;
  const std::vector<std::string> positional =
      parseCommandLine(argc, argv, kUsage, [&](const std::string& arg, const std::function<std::string()>& value) {
        if (arg == "--blocks") {
          o.blocks = parseInteger(arg, value(), 1, 10'000'000);
        } else if (arg == "--seconds") {
          o.seconds = parseNumber(arg, value(), 0.001, 86400);
        } else if (arg == "--records") {
          o.records = value();
        } else if (arg == "--global-volume") {
          o.globalVolume = static_cast<int32_t>(parseInteger(arg, value(), 0, 255));
        } else if (arg == "--rate") {
          o.rate = static_cast<int32_t>(parseInteger(arg, value(), 8000, 192000));
        } else {
          return false;
        }
        return true;
      });
  if (positional.size() != 2) throw ToolError{{}, "needs INPUT and OUTPUT (see --help)", kUsageStatus};
  o.input = positional[0];
  o.output = positional[1];
  if (o.output != "-" && !endsWith(o.output, ".wav") && !endsWith(o.output, ".raw"))
    throw ToolError{o.output, "OUTPUT must end in .wav or .raw, or be -", kUsageStatus};
  return o;
}

std::vector<uint8_t> rawBytes(const std::vector<int16_t>& pcm) {
  std::vector<uint8_t> out(pcm.size() * 2);
  for (size_t i = 0; i < pcm.size(); ++i) {
    out[2 * i] = static_cast<uint8_t>(pcm[i]);
    out[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(pcm[i]) >> 8);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options o = parseOptions(argc, argv);
    const std::vector<uint8_t> image = songImageFromFile(o.input);
    RenderRequest request;
    request.rate = o.rate;
    request.globalVolume = o.globalVolume;
    request.blocks = o.blocks > 0 ? o.blocks : blocksForSeconds(o.seconds, o.rate);
    const RenderedSong song = renderSongImage(image.data(), request);
    writeFileWhole(o.output, endsWith(o.output, ".wav") ? waveFileBytes(song.pcm, o.rate) : rawBytes(song.pcm));
    if (!o.records.empty()) {
      std::string text;
      for (size_t k = 0; k < song.records.size(); ++k) {
        const PositionRecord& r = song.records[k];
        text += std::to_string(k) + ' ' + std::to_string(r.order) + ' ' + std::to_string(r.row) + ' ' +
                std::to_string(r.timeMs) + '\n';
      }
      writeFileWhole(o.records, std::vector<uint8_t>(text.begin(), text.end()));
    }
    return 0;
  } catch (const ToolError& e) {
    return reportError("capsule-render", e);
  } catch (const std::bad_alloc&) {
    return reportError("capsule-render", {{}, "out of memory", kInputStatus});
  }
}

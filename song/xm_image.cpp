#include "song/xm_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "song/codec_formats.h"
#include "song/image_check.h"
#include "song/song_loader.h"
#include "song/song_names.h"

namespace capsule {

namespace {

constexpr uint32_t kEmptyPatternRows = 64;
constexpr uint8_t kSilentALaw = 0xD5;  // decodes to +8, the code nearest 0

ImageSample imageSample(const XmSample& s) {
  ImageSample out;
  if (s.pcm.empty()) {  // no data: a header only, with no loop
    out.header.volume = std::min<uint8_t>(s.volume, 64);
    out.header.finetune = s.finetune;
    out.header.panning = s.panning;
    out.header.relativeNote = s.relativeNote;
    return out;
  }
  out.header.loopStart = s.loopStart;
  out.header.loopEnd = s.loopStart + s.loopLength;
  out.header.volume = std::min<uint8_t>(s.volume, 64);
  out.header.finetune = s.finetune;
  out.header.loopType = s.type & 3u;
  out.header.panning = s.panning;
  out.header.relativeNote = s.relativeNote;
  out.hasData = true;
  out.compressed.assign(s.pcm.size(), kSilentALaw);
  out.data.decodedBytes = static_cast<uint32_t>(s.pcm.size() * 2);
  out.data.codecIndex = kCodecALaw;
  return out;
}

// Envelope data the player cannot follow is refused; a switched-off envelope may hold anything.
bool checkEnvelope(uint32_t number, const char* name, const EnvelopePoint* points, uint8_t count,
                   uint8_t loopStart, uint8_t flags, std::string& error) {
  char text[200];
  if (count > kEnvelopePoints) {
    std::snprintf(text, sizeof text, "instrument %u: %s envelope has %u points, more than %d",
                  number, name, count, kEnvelopePoints);
    error = text;
    return false;
  }
  if (count < 2 || (flags & kEnvelopeOn) == 0) return true;
  for (uint32_t i = 0; i < count; ++i) {
    if (points[i].value > 64 || (i > 0 && points[i].tick < points[i - 1].tick)) {
      std::snprintf(text, sizeof text,
                    "instrument %u: %s envelope point %u is out of order or above 64", number, name,
                    i + 1);
      error = text;
      return false;
    }
  }
  // A sustain point or loop end past the last point is never reached; only the loop start
  // has a limit.
  if ((flags & kEnvelopeLoop) && loopStart >= count) {
    std::snprintf(text, sizeof text, "instrument %u: %s envelope loop start is past its %u points",
                  number, name, count);
    error = text;
    return false;
  }
  return true;
}

bool imageInstrument(const XmInstrument& in, uint32_t number, ImageInstrument& out,
                     std::string& error) {
  if (in.samples.empty()) return true;
  readInstrumentBlock(in.block, out.fields);
  Instrument& f = out.fields;
  // A note mapped to a sample the instrument lacks plays nothing; say so the format's way.
  for (uint8_t& slot : f.keymap)
    if (slot >= in.samples.size()) slot = kMaxSamplesPerInstrument;
  if (f.autoVibratoType > 3) {  // no such waveform: no auto-vibrato
    f.autoVibratoType = 0;
    f.autoVibratoDepth = 0;
  }
  if (!checkEnvelope(number, "volume", f.volumeEnvelope, f.volumePointCount, f.volumeLoopStart,
                     f.volumeEnvelopeFlags, error) ||
      !checkEnvelope(number, "panning", f.panningEnvelope, f.panningPointCount, f.panningLoopStart,
                     f.panningEnvelopeFlags, error))
    return false;
  for (const XmSample& s : in.samples) out.samples.push_back(imageSample(s));
  return true;
}

}  // namespace

bool xmImageContent(const XmModule& module, ImageContent& content, std::string& error) {
  content = ImageContent{};
  SongHeaderRecord& h = content.header;
  // XM's flag bit 0 set: linear periods, the header as it always was; clear: the Amiga table.
  const bool amiga = (module.flags & 1) == 0;
  h.headerSize = amiga ? kSongHeaderWithFlagsBytes : kSongHeaderBytes;
  h.flags = amiga ? kSongFlagAmigaFrequencies : 0;
  // An XM module's image is what it always was; another format's says which, and its channels.
  if (module.format != SongFormat::xm) {
    h.headerSize = kSongHeaderWithLevelsBytes;
    h.format = static_cast<uint8_t>(module.format);
    std::memcpy(h.channelPanning, module.channelPanning, sizeof h.channelPanning);
    h.globalVolume = module.globalVolume;
    h.mixVolume = module.mixVolume;
  }
  h.songLength = static_cast<uint8_t>(module.songLength);
  h.restartPosition =
      module.restartPosition < module.songLength ? static_cast<uint8_t>(module.restartPosition) : 0;
  h.channelCount = static_cast<uint8_t>(module.channelCount);
  h.initialSpeed = static_cast<uint8_t>(std::min<uint16_t>(module.speed, 255));
  if (module.bpm == 0) {
    error = "the initial BPM is 0";
    return false;
  }
  h.initialTempo = static_cast<uint8_t>(std::min<uint16_t>(module.bpm, 255));

  // An IT song's cells are its own (notes to 120, cuts and fades); every other's are XM's.
  const bool ownCells = behavioursOf(module.format).replay == Replay::impulse;
  for (const XmPattern& p : module.patterns) {
    std::vector<PatternCell> cells = p.cells;
    for (PatternCell& c : cells) {
      if (c.note > kKeyOff && !ownCells) c.note = 0;  // beyond key-off: no note
      if (c.instrument > 128) c.instrument = 0;
    }
    content.patterns.push_back(
        {p.rows, packPatternCells(cells.data(), static_cast<uint32_t>(cells.size()))});
  }
  // Order entries naming a pattern the module lacks play an empty pattern of 64 rows.
  std::memcpy(h.orderTable, module.orders, sizeof h.orderTable);
  const size_t patternCount = content.patterns.size();
  // Where the format has order markers, they stay what they are.
  const bool markers = behavioursOf(module.format).orderMarkers;
  const auto missing = [&](uint8_t entry) {
    return entry >= patternCount && !(markers && entry >= kSkipOrder);
  };
  bool needsEmpty = false;
  for (uint32_t i = 0; i < module.songLength; ++i) needsEmpty |= missing(h.orderTable[i]);
  if (needsEmpty) {
    if (patternCount >= 255) {
      error = "order entries name missing patterns and there is no room for an empty one";
      return false;
    }
    content.patterns.push_back({kEmptyPatternRows, {}});
    for (uint32_t i = 0; i < module.songLength; ++i)
      if (missing(h.orderTable[i])) h.orderTable[i] = static_cast<uint8_t>(patternCount);
  }

  content.instruments.resize(module.instruments.size());
  for (size_t i = 0; i < module.instruments.size(); ++i)
    if (!imageInstrument(module.instruments[i], static_cast<uint32_t>(i + 1),
                         content.instruments[i], error))
      return false;
  content.trailer = module.trailer;
  // The samples' exact C-4 speeds, where the module keeps them.
  bool exact = false;
  for (const XmInstrument& in : module.instruments)
    for (const XmSample& s : in.samples) exact |= s.c4Speed != 0;
  if (exact && content.trailer.empty()) {
    h.flags |= kSongFlagExactSpeeds;
    for (const XmInstrument& in : module.instruments)
      for (const XmSample& s : in.samples)
        for (int b = 0; b < 4; ++b) content.trailer.push_back(static_cast<uint8_t>(s.c4Speed >> (8 * b)));
  }
  return true;
}

bool writeCheckedImage(const ImageContent& content, std::vector<uint8_t>& image,
                       ImageLayout* layout, std::string& error) {
  image = writeSongImage(content, layout);
  const ImageCheck check = validateSongImage(image.data(), image.size());
  if (!check.ok) error = "the packed image breaks a limit: " + check.message;
  return check.ok;
}

Song* songFromXm(const XmModule& module, Failure& failure) {
  ImageContent content;
  std::vector<uint8_t> image;
  failure = Failure{Error::data, {}};
  if (!xmImageContent(module, content, failure.reason) ||
      !writeCheckedImage(content, image, nullptr, failure.reason))
    return nullptr;
  std::vector<SamplePcm> pcm;  // the samples with data, in image order
  for (const XmInstrument& in : module.instruments)
    for (const XmSample& s : in.samples)
      if (!s.pcm.empty()) pcm.push_back({s.pcm.data(), static_cast<uint32_t>(s.pcm.size())});
  Song* song = buildSong(image.data(), pcm.data(), static_cast<uint32_t>(pcm.size()));
  if (song != nullptr) song->names = makeSongNames(module);
  if (song == nullptr || song->names == nullptr) {
    releaseSong(song);
    failure = Failure{Error::memory, "out of memory"};
    return nullptr;
  }
  return song;
}

}  // namespace capsule

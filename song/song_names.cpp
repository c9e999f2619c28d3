/*
 * Converts a module's name bytes to trimmed UTF-8 and packs all of them into a single allocation.
 * makeSongNames first gathers the converted texts in a fixed order, then measures them, allocates
 * once and copies them in that same order, so the gathering and the copying must stay in step.
 */
#include "song/song_names.h"

#include <cstring>
#include <vector>

#include "song/memory.h"

namespace capsule {

namespace {

// Code points of the DOS code page's bytes 0x80..0xFF.
constexpr uint16_t kCodePage437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Handles codes up to 0xFFFF, which covers the table above. 0x00C7 becomes C3 87, and 0x2591
// becomes E2 96 91.
void appendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string readableName(const std::string& stored) {
  std::string out;
  for (const char c : stored) {
    // char may be signed; without this cast a byte from 0x80 up could turn negative and miss the
    // table.
    const auto byte = static_cast<uint8_t>(c);
    // Zero padding turns into blanks here, so the trimming below removes both kinds. It also
    // leaves no zero byte inside a name to cut it short as a C string.
    if (byte < 0x20 || byte == 0x7F)
      out += ' ';
    else
      appendUtf8(out, byte < 0x80 ? byte : kCodePage437[byte - 0x80]);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

SongNames* makeSongNames(const XmModule& module) {
  // Every text, then one block: the record, the two pointer tables, the characters.
  const size_t instruments = module.instruments.size();
  const size_t slots = instruments * kMaxSamplesPerInstrument;
  std::vector<std::string> texts{readableName(module.title), readableName(module.tracker)};
  for (const XmInstrument& in : module.instruments) texts.push_back(readableName(in.name));
  // Each instrument gets 16 slots, blank where it has no sample, so sample j of instrument i is at
  // samples[i * 16 + j].
  for (const XmInstrument& in : module.instruments)
    for (size_t j = 0; j < kMaxSamplesPerInstrument; ++j)
      texts.push_back(j < in.samples.size() ? readableName(in.samples[j].name) : std::string());
  size_t bytes = sizeof(SongNames) + (instruments + slots) * sizeof(const char*);
  for (const std::string& t : texts) bytes += t.size() + 1;
  if (bytes > UINT32_MAX) return nullptr;
  void* block = allocZeroed(static_cast<uint32_t>(bytes));
  if (block == nullptr) return nullptr;
  auto* names = static_cast<SongNames*>(block);
  // The pointer table follows the record directly, where it is aligned; the characters need no
  // alignment and go last.
  auto** table = reinterpret_cast<const char**>(names + 1);
  char* chars = reinterpret_cast<char*>(table + instruments + slots);
  const auto place = [&](const std::string& t) {
    std::memcpy(chars, t.c_str(), t.size() + 1);
    const char* at = chars;
    chars += t.size() + 1;
    return at;
  };
  names->title = place(texts[0]);
  names->tracker = place(texts[1]);
  // Entries 0 and 1 of texts are the title and tracker. With 2 instruments, texts 2 and 3 are
  // their names and 4 to 35 the sample slots.
  for (size_t i = 0; i < instruments + slots; ++i) table[i] = place(texts[2 + i]);
  names->instruments = table;
  names->samples = table + instruments;
  return names;
}

}  // namespace capsule

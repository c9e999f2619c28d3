/*
 * Formats the note, instrument, volume and effect of one pattern cell into small buffers of their
 * own, then joins them with single spaces into text of fixed width. Whether the song carries an
 * impulse block decides the note range, the number base of instruments and the volume column's
 * notation. The song's format decides the effect letters and whether XM-style volumes read in
 * decimal. Nothing is kept between calls.
 */
#include "song/cell_text.h"

#include <cstdio>

#include "song/behaviours.h"
#include "song/effects.h"
#include "song/impulse.h"

namespace capsule {

namespace {

bool impulseNotation(const Song& song) { return song.impulse != nullptr; }

constexpr const char* kNoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                        "F#", "G-", "G#", "A-", "A#", "B-"};

// `out` needs room for four bytes. Notes count from 1, so 49 gives 48 % 12 = 0 and 48 / 12 = 4,
// "C-4", and 96 gives "B-7".
void noteText(const Song& song, uint8_t note, char* out) {
  const bool impulse = impulseNotation(song);
  const int highest = impulse ? kImpulseNotes : 96;
  if (note >= 1 && note <= highest) {
    std::snprintf(out, 4, "%s%d", kNoteNames[(note - 1) % 12], (note - 1) / 12);
    return;
  }
  // Stays as dots for 0 and for a value that is neither a note nor one of the marks below.
  const char* mark = "...";
  if (impulse) {
    if (note == kImpulseNoteOff) mark = "===";
    if (note == kImpulseNoteCut) mark = "^^^";
    if (note == kImpulseNoteFade) mark = "~~~";
  } else if (note == kKeyOff) {
    mark = "===";
  }
  std::snprintf(out, 4, "%s", mark);
}

// XM's volume column: a volume in hex (Scream Tracker shows it in decimal), or a command's letter
// and its nibble.
void xmVolumeText(uint8_t v, bool decimal, char* out) {
  if (v >= 0x10 && v <= 0x50) {
    // The volume is 0..64 here, so the remainder changes nothing: 0x50 shows as 64 in decimal and
    // 40 in hex.
    std::snprintf(out, 3, decimal ? "%02d" : "%02X", (v - 0x10) % 100);
    return;
  }
  // Indexed by the high nibble less 6, so 0xC8 takes entry 6 and shows as "P8". Values below 0x10
  // and 0x51..0x5F match neither branch and end as dots.
  constexpr char kCommands[] = "-+DUSVPLRM";  // 0x60 .. 0xF0
  if (v >= 0x60) {
    std::snprintf(out, 3, "%c%X", kCommands[(v >> 4) - 6], v & 0x0F);
    return;
  }
  std::snprintf(out, 3, "..");
}

// Impulse Tracker's, kept one above its byte (0 none): v volume, a-h slides and portamentos, p
// panning, each with its value.
void impulseVolumeText(uint8_t stored, char* out) {
  if (stored == 0) {
    std::snprintf(out, 4, "...");
    return;
  }
  const int v = stored - 1;
  struct Range {
    int first, last;
    char letter;
  };
  // The ranges don't overlap, so their order is free. A stored 65 is byte 64, "v64"; a stored 129
  // is byte 128, "p00". Bytes 125..127 and those above 212 lie in no range and show as dots.
  constexpr Range kRanges[] = {{0, 64, 'v'},    {65, 74, 'a'},   {75, 84, 'b'},   {85, 94, 'c'},
                               {95, 104, 'd'},  {105, 114, 'e'}, {115, 124, 'f'}, {128, 192, 'p'},
                               {193, 202, 'g'}, {203, 212, 'h'}};
  for (const Range& r : kRanges)
    if (v >= r.first && v <= r.last) {
      std::snprintf(out, 4, "%c%02d", r.letter, (v - r.first) % 100);
      return;
    }
  std::snprintf(out, 4, "...");
}

// The command's letter in the family's tracker; '?' for one its tracker has no letter for.
char effectLetter(const Song& song, uint8_t effect, uint8_t param) {
  if (song.format == SongFormat::xm || song.format == SongFormat::mod) {
    if (effect <= 9) return static_cast<char>('0' + effect);
    // Letters carry on from the digits: 10 is 'A', 15 is 'F' and 35 is 'Z'.
    if (effect <= 35) return static_cast<char>('A' + effect - 10);
    return '?';
  }
  switch (effect) {  // Scream Tracker's and Impulse Tracker's letters
    case kArpeggio: case kArpeggioWithMemory: return 'J';
    case kPortaUp: case kPortaUpWithFine: return 'F';
    case kPortaDown: case kPortaDownWithFine: return 'E';
    case kTonePorta: return 'G';
    case kVibrato: return 'H';
    case kTonePortaVolumeSlide: return 'L';
    case kVibratoVolumeSlide: return 'K';
    case kTremolo: return 'R';
    case kSetPanning: return 'X';
    case kSampleOffset: return 'O';
    case kVolumeSlide: case kVolumeSlideWithFine: return 'D';
    case kPositionJump: return 'B';
    case kPatternBreak: return 'C';
    case kExtended: case kImpulseExtended: return 'S';
    // One effect number carries both speed and tempo here, so the parameter picks the letter: 6
    // shows as "A06", 125 as "T7D".
    case kSetSpeed: return param < 32 ? 'A' : 'T';
    case kSetGlobalVolume: return 'V';
    case kGlobalVolumeSlide: return 'W';
    case kPanningSlide: return 'P';
    case kMultiRetrigger: return 'Q';
    case kTremor: return 'I';
    case kFineVibrato: return 'U';
    case kChannelVolume: return 'M';
    case kChannelVolumeSlide: return 'N';
    case kTempoSlide: return 'T';
    case kPanbrello: return 'Y';
    case kMidiMacro: return 'Z';
    case kSetTicks: return 'A';
    default: return '?';
  }
}

}  // namespace

// Three, two, three and three characters with three spaces make 14; XM's volume text is one
// character shorter.
size_t cellTextWidth(const Song& song) { return impulseNotation(song) ? 14 : 13; }

void cellText(const Song& song, const PatternCell& cell, char* text) {
  char note[4], instrument[4], volume[4], command[4];
  noteText(song, cell.note, note);
  if (cell.instrument == 0)
    std::snprintf(instrument, sizeof instrument, "..");
  else if (impulseNotation(song))  // Impulse Tracker counts them in decimal, up to 99
    std::snprintf(instrument, sizeof instrument, "%02u", static_cast<unsigned>(cell.instrument) % 100);
  else  // XM's trackers in hex, up to 80
    std::snprintf(instrument, sizeof instrument, "%02X", static_cast<unsigned>(cell.instrument));
  if (impulseNotation(song))
    impulseVolumeText(cell.volumeCommand, volume);
  else
    xmVolumeText(cell.volumeCommand, song.format != SongFormat::xm && song.format != SongFormat::mod,
                 volume);
  // Both must be 0: effect 0 with a parameter is an arpeggio and shows as "037", and
  // kArpeggioWithMemory with 0 still shows as "J00".
  if (cell.effect == 0 && cell.effectParam == 0)
    std::snprintf(command, sizeof command, "...");  // none: 000 plays nothing in any format
  else
    std::snprintf(command, sizeof command, "%c%02X", effectLetter(song, cell.effect, cell.effectParam),
                  cell.effectParam);
  std::snprintf(text, kCellTextBytes, "%s %s %s %s", note, instrument, volume, command);
}

}  // namespace capsule

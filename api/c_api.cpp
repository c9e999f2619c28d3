// The C interface over modules and players: opaque handles are the C++ records themselves.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "api/c_records.h"
#include "capsule/capsule_c.h"
#include "platform/input_files.h"
#include "player/player.h"
#include "song/cell_text.h"
#include "song/impulse.h"
#include "song/module_loading.h"
#include "song/song_loader.h"

// Turns plain C calls on modules, players and PCM sounds into calls on the engine's own records,
// and answers with int codes. Engine errors pass through codeOf, a plain cast, so the Error values
// and the CAPSULE_ERROR codes must stay equal. Calls that create something clear the caller's
// handle before they work and set it only on success; the caller then holds it until the matching
// free call. Player changes go through withPlayer or withSettings, which refuse a null player
// before the engine sees it. Records for the caller are built whole on the stack, and fillRecord
// copies out no more than the caller's size admits.
static_assert(capsule::kMaxGlobalVolume == CAPSULE_MAX_GLOBAL_VOLUME, "one name per meaning");

namespace capsule {

namespace {

PlayerState* playerOf(capsule_player* player) { return reinterpret_cast<PlayerState*>(player); }
const PlayerState* playerOf(const capsule_player* player) {
  return reinterpret_cast<const PlayerState*>(player);
}

// The render calls take size_t; a player renders at most this many frames a call, so that the
// count fits its own 32-bit interface.
constexpr size_t kMostFramesPerCall = UINT32_MAX / 2;

// Splits one large request into calls the 32-bit `render` can take, and adds up what each made.
// For 5,000,000,000 frames the pieces are 2,147,483,647 twice and then 705,032,706. `Sample` comes
// from the buffer's type, so `render` must write that same type.
template <typename Sample, typename Render>
int renderInPieces(capsule_player* player, Sample* stereo, size_t frames, size_t* rendered,
                   Render render) {
  // Cleared before the checks, so that a refused call also leaves a defined count of 0.
  if (rendered != nullptr) *rendered = 0;
  // A null buffer passes when no frames are asked for: the loop is then skipped and the result is
  // OK with 0 rendered.
  if (player == nullptr || (stereo == nullptr && frames != 0)) return CAPSULE_ERROR_ARGUMENT;
  size_t done = 0;
  while (done < frames) {
    const auto piece = static_cast<uint32_t>(std::min(frames - done, kMostFramesPerCall));
    // A frame is two samples, left and right, so frame `done` starts at sample 2 * done; after
    // 1000 frames the next piece is written from index 2000.
    const uint32_t made = render(*playerOf(player), stereo + 2 * done, piece);
    done += made;
    if (made < piece) break;  // the song has ended
  }
  // A song that ends early is no error: the code is still CAPSULE_OK, and only a count below
  // `frames` tells the caller, who must not play the rest of the buffer as rendered sound.
  if (rendered != nullptr) *rendered = done;
  return CAPSULE_OK;
}

// Both limits are included. The calls here that measure a song or create a player ask this before
// they pass a rate to the engine, and report CAPSULE_ERROR_RATE apart from other bad arguments.
bool isRate(int rate) { return rate >= CAPSULE_MIN_RATE && rate <= CAPSULE_MAX_RATE; }

// Runs `call` on the player, or refuses a null one.
template <typename Call>
int withPlayer(capsule_player* player, Call call) {
  // `call` gets a reference, so it need not check for null itself. It must return an Error; calls
  // whose engine function returns nothing end with Error::none.
  if (player == nullptr) return CAPSULE_ERROR_ARGUMENT;
  return codeOf(call(*playerOf(player)));
}

// Changes the player's listener settings as `change` says, or refuses a null player.
template <typename Change>
int withSettings(capsule_player* player, Change change) {
  // `change` only edits the ListenerSettings it is given and cannot refuse; the verdict on the new
  // values is the Error that changeSettings returns.
  if (player == nullptr) return CAPSULE_ERROR_ARGUMENT;
  return codeOf(changeSettings(*playerOf(player), change));
}

}  // namespace

// The text goes through "%s" because it may hold a file path, whose percent signs must not be read
// as a format. snprintf cuts and still terminates: with a size of 8, "out of memory" becomes "out
// of " and the closing zero.
void copyReason(const char* text, char* error, size_t errorSize) {
  if (error != nullptr && errorSize > 0) std::snprintf(error, errorSize, "%s", text);
}

// Flags become 0 or 1, and the record starts zeroed so that no stack bytes reach the caller. A
// caller's record that ends just before events_dropped is still accepted and gets what lies before
// that field. A null `out` is refused by fillRecord, so callers need no check of their own.
int fillStatus(capsule_status* out, const PlaybackStatus& s) {
  capsule_status c{};
  c.playing = s.playing ? 1 : 0;
  c.paused = s.paused ? 1 : 0;
  c.ended = s.ended ? 1 : 0;
  c.channel_count = s.channelCount;
  c.song_length = s.songLength;
  c.order = s.order;
  c.pattern = s.pattern;
  c.row = s.row;
  c.speed = s.speed;
  c.tempo = s.tempo;
  c.global_volume = s.globalVolume;
  c.voices_sounding = s.voicesSounding;
  c.peak_left = s.peakLeft;
  c.peak_right = s.peakRight;
  c.frame = s.frame;
  c.time_ms = s.timeMs;
  c.samples_clipped = s.samplesClipped;
  c.events_dropped = s.eventsDropped;
  c.device_lost = s.deviceLost ? 1 : 0;
  c.song_index = s.songIndex;
  c.songs_queued = s.songsQueued;
  return fillRecord(out, kFirstStatusSize, c);
}

// The smallest accepted size is the whole record as it stands. A field added at the end would need
// kFirstChannelStatusSize pinned to the present size, as is done for the status record, or callers
// built with the shorter record would be refused.
int fillChannelStatus(capsule_channel_status* out, const ChannelPlaybackStatus& s) {
  capsule_channel_status c{};
  c.note = s.note;
  c.instrument = s.instrument;
  c.volume = s.volume;
  c.panning = s.panning;
  c.level = s.level;
  c.peak = s.peak;
  c.muted = s.muted ? 1 : 0;
  c.solo = s.solo ? 1 : 0;
  c.gain = s.gain;
  return fillRecord(out, kFirstChannelStatusSize, c);
}

}  // namespace capsule

using namespace capsule;

extern "C" {

// Returns string literals for known and unknown codes alike, so the result is never null and must
// not be freed. The rate limits are written out in the text and have to be changed together with
// CAPSULE_MIN_RATE and CAPSULE_MAX_RATE.
const char* capsule_error_message(int error) {
  switch (error) {
    case CAPSULE_OK: return "no error";
    case CAPSULE_ERROR_ARGUMENT:
      return "invalid argument: a null pointer, or a channel, order, row, mode, gain or volume out "
             "of range";
    case CAPSULE_ERROR_DATA: return "not a valid XM module or song image";
    case CAPSULE_ERROR_MEMORY: return "out of memory";
    case CAPSULE_ERROR_DEVICE: return "the audio device cannot be opened or started";
    case CAPSULE_ERROR_STATE: return "the output plays nothing";
    case CAPSULE_ERROR_RATE: return "the rate is outside 8000..192000 frames per second";
    case CAPSULE_ERROR_TOO_FAR: return "the seek target lies past 24 hours of song time";
    case CAPSULE_ERROR_FILE: return "the file cannot be opened or read";
    case CAPSULE_ERROR_BUSY: return "every sound voice plays a sound of a higher priority";
    default: return "unknown error";
  }
}

int capsule_module_load(const void* data, size_t size, capsule_module** module, char* error,
                        size_t errorSize) {
  // Comes before the checks so that a caller who ignores the returned code holds null, not an
  // uninitialized handle.
  if (module != nullptr) *module = nullptr;
  if (data == nullptr || module == nullptr) {
    copyReason(capsule_error_message(CAPSULE_ERROR_ARGUMENT), error, errorSize);
    return CAPSULE_ERROR_ARGUMENT;
  }
  // Carries both halves of a refusal: `error` becomes the returned code and said() the text. On
  // success the caller's error buffer is not written at all.
  Failure failure;
  Song* song = loadModuleFrom(data, size, failure);
  if (song == nullptr) {
    copyReason(failure.said().c_str(), error, errorSize);
    return codeOf(failure.error);
  }
  *module = reinterpret_cast<capsule_module*>(song);
  return CAPSULE_OK;
}

// Reads the file into memory and then loads it as capsule_module_load does. Reasons that arise
// once the path is known start with it, as in "song.xm: out of memory", so that a caller who loads
// many files can tell which one failed.
int capsule_module_load_file(const char* path, capsule_module** module, char* error,
                             size_t errorSize) {
  if (module != nullptr) *module = nullptr;
  if (path == nullptr || module == nullptr) {
    copyReason(capsule_error_message(CAPSULE_ERROR_ARGUMENT), error, errorSize);
    return CAPSULE_ERROR_ARGUMENT;
  }
  std::vector<uint8_t> bytes;
  std::string reason;
  // Keeps a failed read apart from bad contents: CAPSULE_ERROR_FILE or CAPSULE_ERROR_MEMORY come
  // from here, while a file that was read but cannot be loaded gets its code from the loader.
  switch (readWholeFile(path, bytes, reason)) {
    case FileRead::ok: break;
    case FileRead::outOfMemory:
      copyReason((std::string(path) + ": out of memory").c_str(), error, errorSize);
      return CAPSULE_ERROR_MEMORY;
    case FileRead::cannotRead:
      copyReason((std::string(path) + ": " + reason).c_str(), error, errorSize);
      return CAPSULE_ERROR_FILE;
  }
  const uint8_t none = 0;  // an empty file is bytes too: "neither a module nor a song image"
  Failure failure;
  // data() of an empty vector may be null, so an empty file passes the address of `none` with a
  // size of 0; the byte itself is outside the size given.
  Song* song = loadModuleFrom(bytes.empty() ? &none : bytes.data(), bytes.size(), failure);
  if (song == nullptr) {
    copyReason((std::string(path) + ": " + failure.said()).c_str(), error, errorSize);
    return codeOf(failure.error);
  }
  *module = reinterpret_cast<capsule_module*>(song);
  return CAPSULE_OK;
}

void capsule_module_free(capsule_module* module) { releaseSong(songOf(module)); }

int capsule_module_duration(const capsule_module* module, int rate, capsule_duration* duration) {
  return capsule_module_duration_at_tempo(module, rate, 1.0, duration);
}

int capsule_module_duration_at_tempo(const capsule_module* module, int rate, double tempo,
                                     capsule_duration* duration) {
  // The caller must set `size` before the call. It is checked here, although fillRecord checks it
  // again, so that a record that is too small is refused before the song is measured.
  if (module == nullptr || duration == nullptr || duration->size < kFirstDurationSize)
    return CAPSULE_ERROR_ARGUMENT;
  if (!isRate(rate)) return CAPSULE_ERROR_RATE;
  if (!isFactor(tempo)) return CAPSULE_ERROR_ARGUMENT;
  SongDuration measured;
  // Measuring is bounded by kLongestSeekMs. Rate and tempo have been checked by now, and a false
  // result is reported as lack of memory.
  if (!songDuration(songOf(module), rate, measured, nullptr, kLongestSeekMs, tempo))
    return CAPSULE_ERROR_MEMORY;
  capsule_duration c{};
  c.frames = measured.frames;
  c.ms = measured.ms;
  c.endless = measured.endless ? 1 : 0;
  // Copies the whole array whatever the song's length, so order_ms must have room for as many
  // elements as orderMs.
  std::copy(std::begin(measured.orderMs), std::end(measured.orderMs), c.order_ms);
  return fillRecord(duration, kFirstDurationSize, c);
}

// Hands out pointers to the song's own texts, not copies, so they are to be read while the module
// is still held. A null `info` or one that is too small is refused at the end by fillRecord.
int capsule_module_get_info(const capsule_module* module, capsule_module_info* info) {
  if (module == nullptr) return CAPSULE_ERROR_ARGUMENT;
  const Song& song = *songOf(module);
  capsule_module_info c{};
  // A song without names yields "" and never null, here and in the instrument and sample calls.
  // has_names lets the caller tell such a song from one whose title is merely empty.
  c.title = song.names != nullptr ? song.names->title : "";
  c.tracker = song.names != nullptr ? song.names->tracker : "";
  c.channel_count = song.channelCount;
  c.song_length = song.songLength;
  c.pattern_count = song.patternCount;
  c.instrument_count = song.instrumentCount;
  c.amiga_frequencies = song.amigaFrequencies ? 1 : 0;
  c.has_names = song.names != nullptr ? 1 : 0;
  const Behaviours& behaviours = behavioursOf(song);
  // From this field on the record is newer than its first size: a caller whose record ends before
  // `format` is accepted and gets only what lies before it.
  c.format = behaviours.format;
  c.max_channels = behaviours.limits.channels;
  c.max_orders = behaviours.limits.orders;
  c.max_patterns = behaviours.limits.patterns;
  c.max_instruments = behaviours.limits.instruments;
  c.max_samples = behaviours.limits.samples;
  c.message = song.impulse != nullptr ? song.impulse->message : "";
  return fillRecord(info, kFirstModuleInfoSize, c);
}

// Writes at most `capacity` entries but reports the full number found. With 5 subsongs and a
// capacity of 2, two entries are filled and *count is 5. A null list with a capacity of 0
// therefore asks for the number alone, and a second call can bring a list of the right size; each
// call searches the song anew.
int capsule_module_subsongs(const capsule_module* module, int rate, capsule_subsong* subsongs,
                            uint32_t capacity, uint32_t* count) {
  if (module == nullptr || count == nullptr || (subsongs == nullptr && capacity != 0))
    return CAPSULE_ERROR_ARGUMENT;
  if (!isRate(rate)) return CAPSULE_ERROR_RATE;
  SubsongList found;
  if (!findSubsongs(songOf(module), rate, found)) return CAPSULE_ERROR_MEMORY;
  for (uint32_t i = 0; i < found.count && i < capacity; ++i) {
    const SubsongPass& s = found.list[i];
    subsongs[i] = {s.firstOrder, s.frames, s.ms, s.endless ? 1 : 0};
  }
  *count = found.count;
  return CAPSULE_OK;
}

int capsule_module_instrument(const capsule_module* module, uint32_t instrument, const char** name,
                              uint32_t* sample_count) {
  if (module == nullptr) return CAPSULE_ERROR_ARGUMENT;
  const Song& song = *songOf(module);
  // Instruments count from 1 here, and 0 must be refused before the subtraction below, which would
  // wrap in unsigned arithmetic. Instrument 1 is element 0.
  if (instrument < 1 || instrument > song.instrumentCount) return CAPSULE_ERROR_ARGUMENT;
  // Either result pointer may be null when the caller does not want that value.
  if (name != nullptr) *name = song.names != nullptr ? song.names->instruments[instrument - 1] : "";
  if (sample_count != nullptr) *sample_count = song.instruments[instrument - 1].sampleCount;
  return CAPSULE_OK;
}

int capsule_module_sample_name(const capsule_module* module, uint32_t instrument, uint32_t sample,
                               const char** name) {
  if (module == nullptr || name == nullptr) return CAPSULE_ERROR_ARGUMENT;
  const Song& song = *songOf(module);
  // Samples count from 0, unlike instruments. The instrument's range is tested first because the
  // last condition already reads its entry. Names lie in one flat array with
  // kMaxSamplesPerInstrument places per instrument, however many it uses: sample 2 of instrument 3
  // is at 2 * kMaxSamplesPerInstrument + 2.
  if (instrument < 1 || instrument > song.instrumentCount ||
      sample >= song.instruments[instrument - 1].sampleCount)
    return CAPSULE_ERROR_ARGUMENT;
  *name = song.names != nullptr
              ? song.names->samples[(instrument - 1) * kMaxSamplesPerInstrument + sample]
              : "";
  return CAPSULE_OK;
}

// capsule_module_cell passes the notes of a song with `impulse` data through unchanged, so these
// public values must equal the engine's.
static_assert(CAPSULE_NOTE_OFF == kImpulseNoteOff && CAPSULE_NOTE_CUT == kImpulseNoteCut &&
              CAPSULE_NOTE_FADE == kImpulseNoteFade);

namespace {

// The cell at pattern, row and channel, or null for one the song does not have.
const PatternCell* cellAt(const Song& song, uint32_t pattern, uint32_t row, uint32_t channel) {
  // Each test guards the read after it: the pattern index before its slot, then the row count and
  // the cell pointer before the cell.
  if (pattern >= song.patternCount || song.patterns == nullptr || channel >= song.channelCount)
    return nullptr;
  const PatternSlot& slot = song.patterns[pattern];
  if (row >= slot.rowCount || slot.cells == nullptr) return nullptr;
  // Cells lie row by row, one for each channel: with 8 channels, row 3 and channel 2 give 3 * 8 +
  // 2 = 26.
  return &slot.cells[row * song.channelCount + channel];
}

}  // namespace

int capsule_module_pattern_rows(const capsule_module* module, uint32_t pattern, uint32_t* rows) {
  if (module == nullptr || rows == nullptr) return CAPSULE_ERROR_ARGUMENT;
  const Song& song = *songOf(module);
  // Needs only the slot, not its cells, so a pattern whose cells are null still reports its row
  // count while cellAt finds nothing in it.
  if (pattern >= song.patternCount || song.patterns == nullptr) return CAPSULE_ERROR_ARGUMENT;
  *rows = song.patterns[pattern].rowCount;
  return CAPSULE_OK;
}

int capsule_module_cell(const capsule_module* module, uint32_t pattern, uint32_t row,
                        uint32_t channel, capsule_cell* cell) {
  if (module == nullptr) return CAPSULE_ERROR_ARGUMENT;
  const Song& song = *songOf(module);
  const PatternCell* at = cellAt(song, pattern, row, channel);
  if (at == nullptr) return CAPSULE_ERROR_ARGUMENT;
  capsule_cell filled{};
  filled.note = at->note;
  // Brings both kinds of song to one set of note values. Without `impulse` data, kKeyOff becomes
  // CAPSULE_NOTE_OFF, anything above it becomes 0, and lower notes stay as they are.
  if (song.impulse == nullptr && at->note == kKeyOff) filled.note = CAPSULE_NOTE_OFF;
  if (song.impulse == nullptr && at->note > kKeyOff) filled.note = 0;  // read as empty
  filled.instrument = at->instrument;
  filled.volume = at->volumeCommand;
  filled.effect = at->effect;
  filled.parameter = at->effectParam;
  // The text is made from the song's own cell, not from the adjusted note above.
  cellText(song, *at, filled.text);
  // Asks for the whole record as its smallest size, so a caller's shorter one is refused, as is a
  // null one.
  return fillRecord(cell, sizeof(capsule_cell), filled);
}

int capsule_module_row_text(const capsule_module* module, uint32_t pattern, uint32_t row,
                            char* text, size_t textSize) {
  if (module == nullptr || text == nullptr || textSize == 0) return CAPSULE_ERROR_ARGUMENT;
  const Song& song = *songOf(module);
  // One test of channel 0 covers the row: pattern, row and cell pointer are the same for its other
  // channels, and the loop stays below channelCount, so cellAt cannot return null there. A song
  // with no channels is refused here too.
  if (cellAt(song, pattern, row, 0) == nullptr) return CAPSULE_ERROR_ARGUMENT;
  std::string line;
  for (uint32_t c = 0; c < song.channelCount; ++c) {
    char cell[kCellTextBytes];
    cellText(song, *cellAt(song, pattern, row, c), cell);
    // The bar stands between cells only, so 4 channels give 3 bars. A line longer than the
    // caller's buffer is cut by copyReason and the call still returns CAPSULE_OK.
    if (c > 0) line += '|';
    line += cell;
  }
  copyReason(line.c_str(), text, textSize);
  return CAPSULE_OK;
}

const char* capsule_event_name(int kind) { return eventName(static_cast<uint32_t>(kind)); }

int capsule_player_create(const capsule_module* module, int rate, capsule_player** player) {
  return capsule_player_create_with_sounds(module, rate, CAPSULE_SOUND_VOICES, player);
}

int capsule_player_create_with_sounds(const capsule_module* module, int rate,
                                      uint32_t sound_voices, capsule_player** player) {
  if (player != nullptr) *player = nullptr;
  // At least one sound voice is required, and the upper limit is included. These checks come
  // before the player is created, so a refusal leaves nothing to free.
  if (module == nullptr || player == nullptr || sound_voices < 1 ||
      sound_voices > CAPSULE_MAX_SOUND_VOICES)
    return CAPSULE_ERROR_ARGUMENT;
  if (!isRate(rate)) return CAPSULE_ERROR_RATE;
  PlayerState* created = createPlayer(songOf(module), rate);
  if (created == nullptr) return CAPSULE_ERROR_MEMORY;
  created->soundVoices = sound_voices;  // before any other thread can reach it
  *player = reinterpret_cast<capsule_player*>(created);
  return CAPSULE_OK;
}

void capsule_player_free(capsule_player* player) { freePlayer(playerOf(player)); }

int capsule_player_restart(capsule_player* player, int global_volume) {
  return withPlayer(player, [&](PlayerState& p) { return restartPlayer(p, global_volume); });
}

int capsule_player_select_subsong(capsule_player* player, uint32_t index) {
  return withPlayer(player, [&](PlayerState& p) { return selectSubsong(p, index); });
}

int capsule_player_render_s16(capsule_player* player, int16_t* stereo, size_t frames,
                              size_t* rendered) {
  // The buffer's sample type and the engine function passed here must agree; the 32-bit float call
  // differs in just these two.
  return renderInPieces(player, stereo, frames, rendered, renderS16);
}

int capsule_player_render_f32(capsule_player* player, float* stereo, size_t frames,
                              size_t* rendered) {
  return renderInPieces(player, stereo, frames, rendered, renderF32);
}

int capsule_player_seek(capsule_player* player, uint64_t frame) {
  return withPlayer(player, [&](PlayerState& p) { return seekToFrame(p, frame); });
}

int capsule_player_seek_ms(capsule_player* player, uint64_t ms) {
  return withPlayer(player, [&](PlayerState& p) { return seekToTimeMs(p, ms); });
}

int capsule_player_set_passes(capsule_player* player, uint32_t passes) {
  // setPasses returns nothing, so the lambda supplies Error::none; a null player is the one
  // failure this call can report.
  return withPlayer(player, [&](PlayerState& p) {
    setPasses(p, passes);
    return Error::none;
  });
}

int capsule_player_status(const capsule_player* player, capsule_status* status) {
  if (player == nullptr) return CAPSULE_ERROR_ARGUMENT;
  return fillStatus(status, playerStatus(*playerOf(player)));
}

int capsule_player_channel_status(const capsule_player* player, uint32_t channel,
                                  capsule_channel_status* status) {
  if (player == nullptr || status == nullptr) return CAPSULE_ERROR_ARGUMENT;
  // channelStatus returns a plain record with no way to refuse, so the channel has to be tested
  // first.
  if (!hasChannel(*playerOf(player), channel)) return CAPSULE_ERROR_ARGUMENT;
  return fillChannelStatus(status, channelStatus(*playerOf(player), channel));
}

int capsule_player_jump(capsule_player* player, uint32_t order, uint32_t row, int at,
                        uint32_t rows_per_beat) {
  return withPlayer(player, [&](PlayerState& p) {
    // A rows_per_beat of 0 stands for 4; other values pass unchanged. The same default holds for
    // events and scheduled controls.
    return jumpToRow(p, order, row, static_cast<JumpAt>(at),
                     rows_per_beat == 0 ? 4 : rows_per_beat);
  });
}

int capsule_player_change_global_volume(capsule_player* player, int32_t delta) {
  return withPlayer(player, [&](PlayerState& p) {
    changeGlobalVolume(p, delta);
    return Error::none;
  });
}

int capsule_player_fade(capsule_player* player, float gain, uint32_t ms) {
  return withPlayer(player, [&](PlayerState& p) { return fadeTo(p, gain, ms); });
}

int capsule_player_set_gain(capsule_player* player, float db) {
  return withSettings(player, [&](ListenerSettings& s) { s.gainDb = db; });
}

int capsule_player_set_sound_gain(capsule_player* player, float db) {
  return withSettings(player, [&](ListenerSettings& s) { s.soundGainDb = db; });
}

int capsule_player_set_interpolation(capsule_player* player, int interpolation) {
  Interpolation chosen{};
  // Translated before the settings are touched, because the change passed to withSettings has no
  // way to refuse. An unknown number thus leaves the player's settings as they were.
  if (!interpolationOf(interpolation, chosen)) return CAPSULE_ERROR_ARGUMENT;
  return withSettings(player, [&](ListenerSettings& s) { s.interpolation = chosen; });
}

int capsule_player_set_stereo_separation(capsule_player* player, uint32_t percent) {
  return withSettings(player, [&](ListenerSettings& s) { s.separation = percent; });
}

int capsule_player_mute_channel(capsule_player* player, uint32_t channel, int muted) {
  // Any nonzero `muted` counts as true, not just 1.
  return withPlayer(player, [&](PlayerState& p) { return muteChannel(p, channel, muted != 0); });
}

int capsule_player_solo_channel(capsule_player* player, uint32_t channel, int solo) {
  return withPlayer(player, [&](PlayerState& p) { return soloChannel(p, channel, solo != 0); });
}

int capsule_player_set_channel_gain(capsule_player* player, uint32_t channel, float gain) {
  return withPlayer(player, [&](PlayerState& p) { return setChannelGain(p, channel, gain); });
}

int capsule_player_set_tempo(capsule_player* player, double factor) {
  return withSettings(player, [&](ListenerSettings& s) { s.tempo = factor; });
}

int capsule_player_set_pitch(capsule_player* player, double factor) {
  return withSettings(player, [&](ListenerSettings& s) { s.pitch = factor; });
}

int capsule_player_set_events(capsule_player* player, uint32_t kinds, uint32_t rows_per_beat,
                              capsule_event_callback callback, void* user) {
  // With no kinds chosen there is nothing to call back for, so a null callback is accepted then
  // and only then.
  if (kinds != 0 && callback == nullptr) return CAPSULE_ERROR_ARGUMENT;
  return withPlayer(player, [&](PlayerState& p) {
    return setEvents(p, kinds, rows_per_beat == 0 ? 4 : rows_per_beat, callback, user);
  });
}

int capsule_player_play_sound(capsule_player* player, uint32_t instrument, uint32_t note,
                              uint32_t volume, int panning, uint32_t* voice) {
  return capsule_player_play_sound_with_priority(player, instrument, note, volume, panning,
                                                 CAPSULE_DEFAULT_SOUND_PRIORITY, voice);
}

int capsule_player_play_sound_with_priority(capsule_player* player, uint32_t instrument,
                                            uint32_t note, uint32_t volume, int panning,
                                            uint32_t priority, uint32_t* voice) {
  return withPlayer(player, [&](PlayerState& p) {
    return playSound(p, instrument, note, volume, panning, priority, voice);
  });
}

// Checks format and rate here and leaves data, frames, channels and loop to makePcmSound, whose
// Failure gives the code. There is no text buffer, so the caller gets the code alone.
int capsule_sound_create(const void* pcm, size_t frames, int channels, int format, int rate,
                         size_t loopStart, size_t loopEnd, capsule_sound** sound) {
  if (sound == nullptr) return CAPSULE_ERROR_ARGUMENT;
  *sound = nullptr;
  if (format != CAPSULE_PCM_S16 && format != CAPSULE_PCM_F32) return CAPSULE_ERROR_ARGUMENT;
  if (rate < CAPSULE_MIN_RATE || rate > CAPSULE_MAX_RATE) return CAPSULE_ERROR_RATE;
  Failure failure;
  // A negative count becomes 0, since a bare cast would turn -1 into 4,294,967,295 channels.
  PcmSound* made = makePcmSound(pcm, frames, channels < 0 ? 0u : static_cast<uint32_t>(channels),
                                format == CAPSULE_PCM_F32, rate, loopStart, loopEnd, failure);
  if (made == nullptr) return codeOf(failure.error);
  *sound = reinterpret_cast<capsule_sound*>(made);
  return CAPSULE_OK;
}

void capsule_sound_free(capsule_sound* sound) { releasePcmSound(reinterpret_cast<PcmSound*>(sound)); }

int capsule_player_play_pcm(capsule_player* player, const capsule_sound* sound, uint32_t volume,
                            int panning, uint32_t priority, uint32_t* voice) {
  return withPlayer(player, [&](PlayerState& p) {
    return playPcm(p, reinterpret_cast<const PcmSound*>(sound), volume, panning, priority, voice);
  });
}

int capsule_player_release_sound(capsule_player* player, uint32_t voice) {
  return withPlayer(player, [&](PlayerState& p) { return releaseSound(p, voice); });
}

int capsule_player_schedule(capsule_player* player, uint64_t frame, capsule_control* control) {
  ControlRecord c;
  // Copies the caller's record into the engine's form, so the caller's own record is not touched
  // until the control has been accepted.
  if (control == nullptr || !controlOf(*control, c)) return CAPSULE_ERROR_ARGUMENT;
  // kNow is the value that marks an untimed control, so a caller's frame equal to it is moved one
  // frame earlier.
  if (frame == kNow) frame = kNow - 1;  // a frame, however far: never the untimed form
  const int error = withPlayer(player, [&](PlayerState& p) { return giveControl(p, frame, c); });
  // `voice` goes in with the record and comes back through it, but only on success; a refused
  // control leaves the caller's record as it was.
  if (error == CAPSULE_OK) control->voice = c.voice;
  return error;
}

int capsule_player_measure_channel_peaks(capsule_player* player, int measure) {
  return withSettings(player, [&](ListenerSettings& s) { s.measureChannels = measure != 0; });
}

}  // extern "C"

/** @file capsule.hpp
 * @verbatim
 * capsule from C++17: modules, players and outputs as objects that free themselves, over the
 * C interface (capsule_c.h), so it works with the shared library and the static one alike.
 *
 *   #include <capsule/capsule.hpp>
 *
 *   capsule::Result<capsule::Module> module = capsule::Module::load(bytes, size, &why);
 *   if (!module) { std::cerr << why << '\n'; return 1; }
 *   capsule::Result<capsule::Player> player = capsule::Player::create(*module, 48000);
 *   player->render(stereo, frames);                   // in the audio callback
 *
 *   capsule::Result<capsule::Output> output = capsule::Output::create(44100);
 *   output->play(*module, 100);                       // on the sound card, from its own thread
 *   capsule::Status heard = output->status().value(); // the block being heard
 *
 * The words are the C interface's: capsule_player_seek_ms(player, ms) is player.seekMs(ms).
 * Every call that can fail returns an Error, or a Result holding the value or the Error; a
 * value out of range is refused unless the C header says it is clamped. Calls on an empty
 * object (moved from, or default-made) return Error::argument, as the C calls do for null.
 *
 * Threads, as in capsule_c.h:
 *   Module::load, loadFile, Sound::create, the         lifecycle
 *     objects' destructors and moves
 *   Module::duration, durationAtTempo, info,            any thread
 *     instrument, sampleName, subsongs, patternRows,
 *     cell, rowText
 *   Player::render, restart, seek, seekMs, setPasses,   rendering thread
 *     setEvents, selectSubsong
 *   Player::status, channelStatus, jump,                any thread, while another renders
 *     changeGlobalVolume, fade, setGain, setInterpolation,
 *     setStereoSeparation, muteChannel,
 *     soloChannel, setChannelGain, measureChannelPeaks,
 *     setTempo, setPitch, playSound, playPcm, releaseSound,
 *     schedule
 *   every Output call but create                        any thread, also racing each other
 * @endverbatim */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <capsule/capsule_c.h>
#include <capsule/capsule_vocabulary.hpp>

namespace capsule {

inline const char* errorMessage(Error error) {
  return capsule_error_message(static_cast<int>(error));
}

/// A value, or the Error that kept it from being made.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value converts to its result
  Result(Error error) : error_(error) {}         // NOLINT: so does an error
  explicit operator bool() const { return error_ == Error::none; }
  Error error() const { return error_; }
  /// The value; a default-made one when there is an error.
  T& value() & { return value_; }
  const T& value() const& { return value_; }
  T&& value() && { return std::move(value_); }
  T& operator*() & { return value_; }
  const T& operator*() const& { return value_; }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }

 private:
  T value_{};
  Error error_ = Error::none;
};

using Status = capsule_status;
using ChannelStatus = capsule_channel_status;
using Duration = capsule_duration;
using ModuleInfo = capsule_module_info;
using Subsong = capsule_subsong;
using Event = capsule_event;
using Cell = capsule_cell;

enum class EventKind : int {
  row = CAPSULE_EVENT_ROW,
  beat = CAPSULE_EVENT_BEAT,
  pattern = CAPSULE_EVENT_PATTERN,
  noteOn = CAPSULE_EVENT_NOTE_ON,
  keyOff = CAPSULE_EVENT_KEY_OFF,
  noteCut = CAPSULE_EVENT_NOTE_CUT,
  loopJump = CAPSULE_EVENT_LOOP_JUMP,
  passEnd = CAPSULE_EVENT_PASS_END,
  songEnd = CAPSULE_EVENT_SONG_END,
  cue = CAPSULE_EVENT_CUE,
  songStart = CAPSULE_EVENT_SONG_START,
};

/// The set of kinds a player or output hands out: eventBit(EventKind::cue) | ..., or kAllEvents.
constexpr uint32_t eventBit(EventKind kind) { return 1u << static_cast<int>(kind); }
inline constexpr uint32_t kAllEvents = CAPSULE_EVENTS_ALL;
inline EventKind kindOf(const Event& event) { return static_cast<EventKind>(event.kind); }
inline const char* eventName(EventKind kind) { return capsule_event_name(static_cast<int>(kind)); }

/// An instrument as the module names it.
struct InstrumentInfo {
  const char* name;  ///< lives as long as the module
  uint32_t sampleCount;
};

// The shared words (Error, Interpolation, JumpAt, the limits) are the engine's own, and the
// C interface's numbers.
static_assert(static_cast<int>(Error::none) == CAPSULE_OK &&
              static_cast<int>(Error::argument) == CAPSULE_ERROR_ARGUMENT &&
              static_cast<int>(Error::data) == CAPSULE_ERROR_DATA &&
              static_cast<int>(Error::memory) == CAPSULE_ERROR_MEMORY &&
              static_cast<int>(Error::device) == CAPSULE_ERROR_DEVICE &&
              static_cast<int>(Error::state) == CAPSULE_ERROR_STATE &&
              static_cast<int>(Error::rate) == CAPSULE_ERROR_RATE &&
              static_cast<int>(Error::tooFar) == CAPSULE_ERROR_TOO_FAR &&
              static_cast<int>(Error::file) == CAPSULE_ERROR_FILE &&
              static_cast<int>(Error::busy) == CAPSULE_ERROR_BUSY);
static_assert(static_cast<int>(Interpolation::linear) == CAPSULE_INTERPOLATION_LINEAR &&
              static_cast<int>(Interpolation::cubic) == CAPSULE_INTERPOLATION_CUBIC &&
              static_cast<int>(Interpolation::sinc) == CAPSULE_INTERPOLATION_SINC);
static_assert(static_cast<int>(JumpAt::nextRow) == CAPSULE_JUMP_NEXT_ROW &&
              static_cast<int>(JumpAt::nextBeat) == CAPSULE_JUMP_NEXT_BEAT &&
              static_cast<int>(JumpAt::patternEnd) == CAPSULE_JUMP_PATTERN_END &&
              static_cast<int>(JumpAt::songEnd) == CAPSULE_JUMP_SONG_END);
static_assert(kMinRate == CAPSULE_MIN_RATE && kMaxRate == CAPSULE_MAX_RATE &&
              kLongestSeekMs == CAPSULE_LONGEST_SEEK_MS && kNeverReached == CAPSULE_NEVER_REACHED &&
              kDefaultGlobalVolume == CAPSULE_DEFAULT_GLOBAL_VOLUME &&
              kMaxGlobalVolume == CAPSULE_MAX_GLOBAL_VOLUME &&
              kLowestGainDb == CAPSULE_LOWEST_GAIN_DB && kHighestGainDb == CAPSULE_HIGHEST_GAIN_DB &&
              kMinFactor == CAPSULE_MIN_FACTOR && kMaxFactor == CAPSULE_MAX_FACTOR &&
              kSoundVoices == CAPSULE_SOUND_VOICES && kMaxSoundVoices == CAPSULE_MAX_SOUND_VOICES &&
              kSamplePanning == CAPSULE_SAMPLE_PANNING &&
              kDefaultSoundPriority == CAPSULE_DEFAULT_SOUND_PRIORITY &&
              kDefaultLatencyMs == CAPSULE_DEFAULT_LATENCY_MS &&
              kMinLatencyMs == CAPSULE_MIN_LATENCY_MS && kMaxLatencyMs == CAPSULE_MAX_LATENCY_MS);

namespace detail {

inline Error toError(int code) { return static_cast<Error>(code); }

template <typename Record>
Record sized() {
  Record record{};
  record.size = sizeof(Record);
  return record;
}

/// Owns one C handle and frees it with `Free`.
template <typename Handle, void (*Free)(Handle*)>
class Owner {
 public:
  Owner() = default;
  explicit Owner(Handle* handle) : handle_(handle) {}
  Owner(Owner&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Owner& operator=(Owner&& other) noexcept {
    if (this != &other) {
      Free(handle_);
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  ~Owner() { Free(handle_); }
  Handle* get() const { return handle_; }

 private:
  Handle* handle_ = nullptr;
};

}  // namespace detail

/// A song as loaded: read-only, shared by any number of players and outputs on any threads.
class Module {
 public:
  Module() = default;
  /// An XM module or a song image, told apart by content; the bytes can go once it returns. On
  /// failure, the one-line reason goes into `reason` when given.
  static Result<Module> load(const void* bytes, size_t size, std::string* reason = nullptr) {
    char why[256] = "";
    capsule_module* handle = nullptr;
    const int error = capsule_module_load(bytes, size, &handle, why, sizeof why);
    if (error != CAPSULE_OK) {
      if (reason != nullptr) *reason = why;
      return detail::toError(error);
    }
    return Module(handle);
  }
  /// The same from the file at `path` (UTF-8), read once: Error::file when it cannot be opened
  /// or read; the reason names the file.
  static Result<Module> loadFile(const std::string& path, std::string* reason = nullptr) {
    std::vector<char> why(path.size() + 512, '\0');
    capsule_module* handle = nullptr;
    const int error = capsule_module_load_file(path.c_str(), &handle, why.data(), why.size());
    if (error != CAPSULE_OK) {
      if (reason != nullptr) *reason = why.data();
      return detail::toError(error);
    }
    return Module(handle);
  }
  /// The rows of a pattern (below info().pattern_count).
  Result<uint32_t> patternRows(uint32_t pattern) const {
    uint32_t rows = 0;
    const int error = capsule_module_pattern_rows(handle(), pattern, &rows);
    if (error != CAPSULE_OK) return detail::toError(error);
    return rows;
  }
  /// A cell as the song plays it, with its text as a tracker shows it ("C-4 01 40 A0F").
  Result<Cell> cell(uint32_t pattern, uint32_t row, uint32_t channel) const {
    Cell c = detail::sized<Cell>();
    const int error = capsule_module_cell(handle(), pattern, row, channel, &c);
    if (error != CAPSULE_OK) return detail::toError(error);
    return c;
  }
  /// A row's cells as a tracker shows them, between '|'.
  Result<std::string> rowText(uint32_t pattern, uint32_t row) const {
    std::vector<char> text(32 * 16 + 1, '\0');
    const int error = capsule_module_row_text(handle(), pattern, row, text.data(), text.size());
    if (error != CAPSULE_OK) return detail::toError(error);
    return std::string(text.data());
  }
  Result<Duration> duration(int rate) const {
    Duration d = detail::sized<Duration>();
    const int error = capsule_module_duration(handle(), rate, &d);
    if (error != CAPSULE_OK) return detail::toError(error);
    return d;
  }
  /// The songs the order list holds, each with its first order and its pass at `rate`.
  Result<std::vector<Subsong>> subsongs(int rate) const {
    std::vector<Subsong> list(CAPSULE_MAX_SUBSONGS);
    uint32_t count = 0;
    const int error =
        capsule_module_subsongs(handle(), rate, list.data(), CAPSULE_MAX_SUBSONGS, &count);
    if (error != CAPSULE_OK) return detail::toError(error);
    list.resize(count);
    return list;
  }
  Result<Duration> durationAtTempo(int rate, double tempo) const {
    Duration d = detail::sized<Duration>();
    const int error = capsule_module_duration_at_tempo(handle(), rate, tempo, &d);
    if (error != CAPSULE_OK) return detail::toError(error);
    return d;
  }
  /// Title, tracker and counts; a song image's names are all "" (its format keeps none).
  Result<ModuleInfo> info() const {
    ModuleInfo i = detail::sized<ModuleInfo>();
    const int error = capsule_module_get_info(handle(), &i);
    if (error != CAPSULE_OK) return detail::toError(error);
    return i;
  }
  /// `instrument` counts from 1, `sample` from 0, as in the C calls.
  Result<InstrumentInfo> instrument(uint32_t instrument) const {
    InstrumentInfo i{};
    const int error = capsule_module_instrument(handle(), instrument, &i.name, &i.sampleCount);
    if (error != CAPSULE_OK) return detail::toError(error);
    return i;
  }
  Result<const char*> sampleName(uint32_t instrument, uint32_t sample) const {
    const char* name = nullptr;
    const int error = capsule_module_sample_name(handle(), instrument, sample, &name);
    if (error != CAPSULE_OK) return detail::toError(error);
    return name;
  }
  const capsule_module* handle() const { return owner_.get(); }
  explicit operator bool() const { return handle() != nullptr; }

 private:
  explicit Module(capsule_module* handle) : owner_(handle) {}
  detail::Owner<capsule_module, capsule_module_free> owner_;
};

/// A sound from PCM the program gives (16-bit or float, mono or stereo, any rate, a loop or
/// none), played beside the song's instruments. It must outlive the players that play it.
class Sound {
 public:
  Sound() = default;
  static Result<Sound> create(const int16_t* pcm, size_t frames, int channels, int rate,
                              size_t loopStart = 0, size_t loopEnd = 0) {
    return make(pcm, frames, channels, CAPSULE_PCM_S16, rate, loopStart, loopEnd);
  }
  static Result<Sound> create(const float* pcm, size_t frames, int channels, int rate,
                              size_t loopStart = 0, size_t loopEnd = 0) {
    return make(pcm, frames, channels, CAPSULE_PCM_F32, rate, loopStart, loopEnd);
  }
  const capsule_sound* handle() const { return owner_.get(); }
  explicit operator bool() const { return handle() != nullptr; }

 private:
  static Result<Sound> make(const void* pcm, size_t frames, int channels, int format, int rate,
                            size_t loopStart, size_t loopEnd) {
    capsule_sound* handle = nullptr;
    const int error =
        capsule_sound_create(pcm, frames, channels, format, rate, loopStart, loopEnd, &handle);
    if (error != CAPSULE_OK) return detail::toError(error);
    Sound sound;
    sound.owner_ = detail::Owner<capsule_sound, capsule_sound_free>(handle);
    return sound;
  }
  detail::Owner<capsule_sound, capsule_sound_free> owner_;
};

/// A control for a frame of the stream (Player::schedule, Output::schedule): one of those below.
class Control {
 public:
  static Control jump(uint32_t order, uint32_t row = 0, JumpAt at = JumpAt::nextRow,
                      uint32_t rowsPerBeat = 0) {
    Control c(CAPSULE_CONTROL_JUMP);
    c.c_.order = order;
    c.c_.row = row;
    c.c_.at = static_cast<int>(at);
    c.c_.rows_per_beat = rowsPerBeat;
    return c;
  }
  static Control changeGlobalVolume(int32_t delta) {
    Control c(CAPSULE_CONTROL_GLOBAL_VOLUME);
    c.c_.delta = delta;
    return c;
  }
  static Control fade(float gain, uint32_t ms) {
    Control c(CAPSULE_CONTROL_FADE);
    c.c_.gain = gain;
    c.c_.ms = ms;
    return c;
  }
  static Control playSound(uint32_t instrument, uint32_t note, uint32_t volume = 64,
                           int panning = kSamplePanning,
                           uint32_t priority = kDefaultSoundPriority) {
    Control c(CAPSULE_CONTROL_SOUND);
    c.c_.instrument = instrument;
    c.c_.note = note;
    c.c_.volume = volume;
    c.c_.panning = panning;
    c.c_.priority = priority;
    return c;
  }
  static Control playPcm(const Sound& sound, uint32_t volume = 64, int panning = kSamplePanning,
                         uint32_t priority = kDefaultSoundPriority) {
    Control c(CAPSULE_CONTROL_PCM);
    c.c_.sound = sound.handle();
    c.c_.volume = volume;
    c.c_.panning = panning;
    c.c_.priority = priority;
    return c;
  }
  static Control releaseSound(uint32_t voice) {
    Control c(CAPSULE_CONTROL_RELEASE);
    c.c_.voice = voice;
    return c;
  }
  capsule_control* record() { return &c_; }

 private:
  explicit Control(int kind) : c_{} {
    c_.size = sizeof c_;
    c_.kind = kind;
  }
  capsule_control c_;
};

/// A module rendered into the caller's buffer. The module must outlive it.
class Player {
 public:
  Player() = default;
  /// With `soundVoices` voices for sound effects (1..kMaxSoundVoices), fixed for its life.
  static Result<Player> create(const Module& module, int rate,
                               uint32_t soundVoices = kSoundVoices) {
    capsule_player* handle = nullptr;
    const int error = capsule_player_create_with_sounds(module.handle(), rate, soundVoices, &handle);
    if (error != CAPSULE_OK) return detail::toError(error);
    return Player(handle);
  }
  Error restart(int globalVolume) {
    return detail::toError(capsule_player_restart(get(), globalVolume));
  }
  /// Subsong `index` of Module::subsongs from its start; restarts and seeks then begin there.
  Error selectSubsong(uint32_t index) {
    return detail::toError(capsule_player_select_subsong(get(), index));
  }
  /// The frames written: fewer than asked for only once the passes set have played.
  Result<size_t> render(int16_t* stereo, size_t frames) {
    size_t rendered = 0;
    const int error = capsule_player_render_s16(get(), stereo, frames, &rendered);
    if (error != CAPSULE_OK) return detail::toError(error);
    return rendered;
  }
  Result<size_t> render(float* stereo, size_t frames) {
    size_t rendered = 0;
    const int error = capsule_player_render_f32(get(), stereo, frames, &rendered);
    if (error != CAPSULE_OK) return detail::toError(error);
    return rendered;
  }
  Error seek(uint64_t frame) { return detail::toError(capsule_player_seek(get(), frame)); }
  Error seekMs(uint64_t ms) { return detail::toError(capsule_player_seek_ms(get(), ms)); }
  Error setPasses(uint32_t passes) {
    return detail::toError(capsule_player_set_passes(get(), passes));
  }
  Result<Status> status() const {
    Status s = detail::sized<Status>();
    const int error = capsule_player_status(get(), &s);
    if (error != CAPSULE_OK) return detail::toError(error);
    return s;
  }
  Result<ChannelStatus> channelStatus(uint32_t channel) const {
    ChannelStatus s = detail::sized<ChannelStatus>();
    const int error = capsule_player_channel_status(get(), channel, &s);
    if (error != CAPSULE_OK) return detail::toError(error);
    return s;
  }
  Error jump(uint32_t order, uint32_t row = 0, JumpAt at = JumpAt::nextRow,
             uint32_t rowsPerBeat = 0) {
    return detail::toError(
        capsule_player_jump(get(), order, row, static_cast<int>(at), rowsPerBeat));
  }
  Error changeGlobalVolume(int32_t delta) {
    return detail::toError(capsule_player_change_global_volume(get(), delta));
  }
  Error fade(float gain, uint32_t ms) {
    return detail::toError(capsule_player_fade(get(), gain, ms));
  }
  Error setGain(float db) { return detail::toError(capsule_player_set_gain(get(), db)); }
  Error setSoundGain(float db) {
    return detail::toError(capsule_player_set_sound_gain(get(), db));
  }
  Error setInterpolation(Interpolation interpolation) {
    return detail::toError(
        capsule_player_set_interpolation(get(), static_cast<int>(interpolation)));
  }
  Error setStereoSeparation(uint32_t percent) {
    return detail::toError(capsule_player_set_stereo_separation(get(), percent));
  }
  Error muteChannel(uint32_t channel, bool muted) {
    return detail::toError(capsule_player_mute_channel(get(), channel, muted ? 1 : 0));
  }
  Error soloChannel(uint32_t channel, bool solo) {
    return detail::toError(capsule_player_solo_channel(get(), channel, solo ? 1 : 0));
  }
  Error setChannelGain(uint32_t channel, float gain) {
    return detail::toError(capsule_player_set_channel_gain(get(), channel, gain));
  }
  Error measureChannelPeaks(bool measure) {
    return detail::toError(capsule_player_measure_channel_peaks(get(), measure ? 1 : 0));
  }
  Error setTempo(double factor) { return detail::toError(capsule_player_set_tempo(get(), factor)); }
  Error setPitch(double factor) { return detail::toError(capsule_player_set_pitch(get(), factor)); }
  /// The voice it plays on, for releaseSound.
  Result<uint32_t> playSound(uint32_t instrument, uint32_t note, uint32_t volume = 64,
                             int panning = kSamplePanning,
                             uint32_t priority = kDefaultSoundPriority) {
    uint32_t voice = 0;
    const int error = capsule_player_play_sound_with_priority(get(), instrument, note, volume,
                                                            panning, priority, &voice);
    if (error != CAPSULE_OK) return detail::toError(error);
    return voice;
  }
  /// A sound from PCM; a stereo one takes two voices, the first given.
  Result<uint32_t> playPcm(const Sound& sound, uint32_t volume = 64, int panning = kSamplePanning,
                           uint32_t priority = kDefaultSoundPriority) {
    uint32_t voice = 0;
    const int error =
        capsule_player_play_pcm(get(), sound.handle(), volume, panning, priority, &voice);
    if (error != CAPSULE_OK) return detail::toError(error);
    return voice;
  }
  Error releaseSound(uint32_t voice) {
    return detail::toError(capsule_player_release_sound(get(), voice));
  }
  /// `control` at frame `frame` of the stream, exactly; a sound's voice (else 0).
  Result<uint32_t> schedule(uint64_t frame, Control control) {
    const int error = capsule_player_schedule(get(), frame, control.record());
    if (error != CAPSULE_OK) return detail::toError(error);
    return control.record()->voice;
  }
  /// Calls (*handler)(const Event&) on the rendering thread inside render, for each event of the
  /// kinds asked for as its frame is written; `handler` must outlive the player or the next
  /// setEvents. No allocation and no lock on the way: fit for an audio callback.
  template <typename Handler>
  Error setEvents(uint32_t kinds, uint32_t rowsPerBeat, Handler* handler) {
    const capsule_event_callback call = [](void* user, const capsule_event* event) {
      (*static_cast<Handler*>(user))(*event);
    };
    return detail::toError(capsule_player_set_events(get(), kinds, rowsPerBeat,
                                                     handler != nullptr ? call : nullptr, handler));
  }
  Error setEvents(uint32_t kinds, uint32_t rowsPerBeat, capsule_event_callback callback,
                  void* user) {
    return detail::toError(capsule_player_set_events(get(), kinds, rowsPerBeat, callback, user));
  }
  Error stopEvents() {
    return detail::toError(capsule_player_set_events(get(), 0, 0, nullptr, nullptr));
  }
  capsule_player* handle() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }

 private:
  explicit Player(capsule_player* handle) : owner_(handle) {}
  capsule_player* get() const { return owner_.get(); }
  detail::Owner<capsule_player, capsule_player_free> owner_;
};

/// A module played on the sound card from a thread of its own. Destroying it stops the sound.
class Output {
 public:
  Output() = default;
  static Result<Output> create(int rate, uint32_t latencyMs = kDefaultLatencyMs,
                               std::string* reason = nullptr,
                               uint32_t soundVoices = kSoundVoices) {
    char why[256] = "";
    capsule_output* handle = nullptr;
    const int error = capsule_output_create_with_sounds(rate, latencyMs, soundVoices, &handle,
                                                        why, sizeof why);
    if (error != CAPSULE_OK) {
      if (reason != nullptr) *reason = why;
      return detail::toError(error);
    }
    return Output(handle);
  }
  Error play(const Module& module, int globalVolume) {
    return detail::toError(capsule_output_play(get(), module.handle(), globalVolume));
  }
  /// Subsong `index` of Module::subsongs; seeks then count from its start.
  Error playSubsong(const Module& module, uint32_t index, int globalVolume) {
    return detail::toError(
        capsule_output_play_subsong(get(), module.handle(), index, globalVolume));
  }
  Error stop() { return detail::toError(capsule_output_stop(get())); }
  Error pause(bool paused) { return detail::toError(capsule_output_pause(get(), paused ? 1 : 0)); }
  Result<Status> status() const {
    Status s = detail::sized<Status>();
    const int error = capsule_output_status(get(), &s);
    if (error != CAPSULE_OK) return detail::toError(error);
    return s;
  }
  Result<ChannelStatus> channelStatus(uint32_t channel) const {
    ChannelStatus s = detail::sized<ChannelStatus>();
    const int error = capsule_output_channel_status(get(), channel, &s);
    if (error != CAPSULE_OK) return detail::toError(error);
    return s;
  }
  Error seek(uint64_t frame) { return detail::toError(capsule_output_seek(get(), frame)); }
  Error seekMs(uint64_t ms) { return detail::toError(capsule_output_seek_ms(get(), ms)); }
  Error setPasses(uint32_t passes) {
    return detail::toError(capsule_output_set_passes(get(), passes));
  }
  Error jump(uint32_t order, uint32_t row = 0, JumpAt at = JumpAt::nextRow,
             uint32_t rowsPerBeat = 0) {
    return detail::toError(
        capsule_output_jump(get(), order, row, static_cast<int>(at), rowsPerBeat));
  }
  Error changeGlobalVolume(int32_t delta) {
    return detail::toError(capsule_output_change_global_volume(get(), delta));
  }
  Error fade(float gain, uint32_t ms) {
    return detail::toError(capsule_output_fade(get(), gain, ms));
  }
  Error setGain(float db) { return detail::toError(capsule_output_set_gain(get(), db)); }
  Error setSoundGain(float db) {
    return detail::toError(capsule_output_set_sound_gain(get(), db));
  }
  Error setInterpolation(Interpolation interpolation) {
    return detail::toError(
        capsule_output_set_interpolation(get(), static_cast<int>(interpolation)));
  }
  Error setStereoSeparation(uint32_t percent) {
    return detail::toError(capsule_output_set_stereo_separation(get(), percent));
  }
  Error muteChannel(uint32_t channel, bool muted) {
    return detail::toError(capsule_output_mute_channel(get(), channel, muted ? 1 : 0));
  }
  Error soloChannel(uint32_t channel, bool solo) {
    return detail::toError(capsule_output_solo_channel(get(), channel, solo ? 1 : 0));
  }
  Error setChannelGain(uint32_t channel, float gain) {
    return detail::toError(capsule_output_set_channel_gain(get(), channel, gain));
  }
  Error setTempo(double factor) { return detail::toError(capsule_output_set_tempo(get(), factor)); }
  Error setPitch(double factor) { return detail::toError(capsule_output_set_pitch(get(), factor)); }
  Result<uint32_t> playSound(uint32_t instrument, uint32_t note, uint32_t volume = 64,
                             int panning = kSamplePanning,
                             uint32_t priority = kDefaultSoundPriority) {
    uint32_t voice = 0;
    const int error = capsule_output_play_sound_with_priority(get(), instrument, note, volume,
                                                            panning, priority, &voice);
    if (error != CAPSULE_OK) return detail::toError(error);
    return voice;
  }
  /// A sound from PCM; a stereo one takes two voices, the first given.
  Result<uint32_t> playPcm(const Sound& sound, uint32_t volume = 64, int panning = kSamplePanning,
                           uint32_t priority = kDefaultSoundPriority) {
    uint32_t voice = 0;
    const int error =
        capsule_output_play_pcm(get(), sound.handle(), volume, panning, priority, &voice);
    if (error != CAPSULE_OK) return detail::toError(error);
    return voice;
  }
  Error releaseSound(uint32_t voice) {
    return detail::toError(capsule_output_release_sound(get(), voice));
  }
  /// `module` to follow what plays, from `order`, where the song before reaches `at` (also
  /// JumpAt::songEnd), over a crossfade of `crossfadeMs` (0: none); the module must outlive it.
  Error queue(const Module& module, uint32_t order = 0, JumpAt at = JumpAt::nextRow,
              uint32_t rowsPerBeat = 0, uint32_t crossfadeMs = 0) {
    return detail::toError(capsule_output_queue(get(), module.handle(), order,
                                                static_cast<int>(at), rowsPerBeat, crossfadeMs));
  }
  /// `control` at frame `frame` of what plays; a sound's voice (else 0).
  Result<uint32_t> schedule(uint64_t frame, Control control) {
    const int error = capsule_output_schedule(get(), frame, control.record());
    if (error != CAPSULE_OK) return detail::toError(error);
    return control.record()->voice;
  }
  /// Events as heard: keep the kinds asked for, then take those the device has played, each
  /// frame of a display. takeEvents gives how many it wrote into `events`.
  Error setEvents(uint32_t kinds, uint32_t rowsPerBeat = 0) {
    return detail::toError(capsule_output_set_events(get(), kinds, rowsPerBeat));
  }
  Result<size_t> takeEvents(Event* events, size_t capacity) {
    size_t count = 0;
    const int error = capsule_output_take_events(get(), events, capacity, &count);
    if (error != CAPSULE_OK) return detail::toError(error);
    return count;
  }
  capsule_output* handle() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }

 private:
  explicit Output(capsule_output* handle) : owner_(handle) {}
  capsule_output* get() const { return owner_.get(); }
  detail::Owner<capsule_output, capsule_output_free> owner_;
};

}  // namespace capsule

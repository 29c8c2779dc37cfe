// Audio capture through SDL2: device listing and the capture stream behind AudioInput.
#include "audio/audio_input.h"

#include <SDL.h>

#include <cstdint>
#include <span>
#include <utility>

#include "audio/audio_analyzer.h"

namespace kv::audio {
namespace {

// SDL hands back an empty string when no error is set, so that case and null both become "unknown
// error". Call it right after the failing call, before another SDL call can replace the text.
std::string sdl_error() {
  const char* text = SDL_GetError();
  return text != nullptr && *text != '\0' ? text : "unknown error";
}

// Holds the audio service open; the service counts its users, so inputs and listings nest.
class AudioService {
 public:
  // The constructor is private, so an object exists only after a successful init, and its
  // destructor's quit pairs with exactly that one init. A failed init leaves nothing to undo.
  static Result<std::unique_ptr<AudioService>> open() {
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Kavaleon");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return fail(sdl_error());
    return std::unique_ptr<AudioService>(new AudioService());
  }
  ~AudioService() { SDL_QuitSubSystem(SDL_INIT_AUDIO); }
  AudioService(const AudioService&) = delete;
  AudioService& operator=(const AudioService&) = delete;

 private:
  AudioService() = default;
};

// The name of capture device `index` as the audio service reports it; none when it has none.
std::optional<std::string> audio_device_name(int index) {
  // The 1 asks for capture devices rather than playback ones, as in the other device calls here.
  const char* name = SDL_GetAudioDeviceName(index, 1);
  // SDL owns the returned text, so it is copied before a later call can invalidate it.
  if (name == nullptr) return std::nullopt;
  return std::string(name);
}

// A device's name and its own input configuration; no name stands for the system's default.
struct DeviceChoice {
  std::optional<std::string> name;
  SDL_AudioSpec spec{};
};

struct DefaultInput {
  std::optional<std::string> name;
  SDL_AudioSpec spec{};
};

std::optional<DefaultInput> default_input() {
  char* name = nullptr;
  DefaultInput input;
  // Some audio backends can't report their default. That gives no value here, which callers must
  // tell apart from a default that was found but has no name.
  if (SDL_GetDefaultAudioInfo(&name, &input.spec, 1) != 0) return std::nullopt;
  if (name != nullptr) {
    input.name = std::string(name);
    // SDL allocates this name for the caller, so it is freed once copied.
    SDL_free(name);
  }
  return input;
}

// With a name, only an exact match will do, and there is no fall back to the default. Without one,
// the result keeps its name empty, which makes the open call pass null and leave the choice to the
// system.
Result<DeviceChoice> choose_device(const std::optional<std::string>& wanted) {
  if (wanted) {
    // Asking for the count also refreshes SDL's device list, so it comes before any use of an
    // index. A negative count means that the list is unavailable.
    const int count = SDL_GetNumAudioDevices(1);
    if (count < 0) return fail(sdl_error());
    for (int i = 0; i < count; ++i) {
      // Two optionals are compared, so a device without a name never equals the wanted one. If two
      // devices share a name, the lower index wins.
      if (audio_device_name(i) != wanted) continue;
      DeviceChoice choice{*wanted, {}};
      if (SDL_GetAudioDeviceSpec(i, 1, &choice.spec) != 0) return fail("Audio input config: " + sdl_error());
      return choice;
    }
    return fail("Audio input '" + *wanted + "' not found");
  }
  if (std::optional<DefaultInput> input = default_input()) return DeviceChoice{std::nullopt, input->spec};
  // A service that cannot name its default still opens it; the first device's configuration
  // stands in for the default's.
  if (SDL_GetNumAudioDevices(1) < 1) return fail("No audio input device");
  DeviceChoice choice;
  if (SDL_GetAudioDeviceSpec(0, 1, &choice.spec) != 0) return fail("Audio input config: " + sdl_error());
  return choice;
}

enum class SampleFormat : std::uint8_t { F32, I16, U16 };

// Builds the name for the error message: signed 32-bit little-endian gives "S32LSB", while signed
// 8-bit gives just "S8", as a single byte has no order.
std::string format_name(SDL_AudioFormat format) {
  std::string name = SDL_AUDIO_ISFLOAT(format) ? "F" : SDL_AUDIO_ISSIGNED(format) ? "S" : "U";
  name += std::to_string(SDL_AUDIO_BITSIZE(format));
  if (SDL_AUDIO_BITSIZE(format) > 8) name += SDL_AUDIO_ISBIGENDIAN(format) ? "MSB" : "LSB";
  return name;
}

// Floats, 16-bit signed or 16-bit unsigned, in either byte order (the service swaps bytes).
Result<SampleFormat> sample_format(SDL_AudioFormat format) {
  if (format == 0) return SampleFormat::F32;  // the service did not say: it converts to what we ask
  if (SDL_AUDIO_ISFLOAT(format) && SDL_AUDIO_BITSIZE(format) == 32) return SampleFormat::F32;
  if (!SDL_AUDIO_ISFLOAT(format) && SDL_AUDIO_BITSIZE(format) == 16) {
    return SDL_AUDIO_ISSIGNED(format) ? SampleFormat::I16 : SampleFormat::U16;
  }
  return fail("Unsupported audio sample format " + format_name(format));
}

// The callback reads samples as plain C++ numbers, so the stream is requested in this machine's
// byte order even if the device's own is the other one.
SDL_AudioFormat native_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32: return AUDIO_F32SYS;
    case SampleFormat::I16: return AUDIO_S16SYS;
    case SampleFormat::U16: return AUDIO_U16SYS;
  }
  return AUDIO_F32SYS;
}

// What the capture callback owns.
struct CallbackState {
  std::unique_ptr<AudioAnalyzer> analyzer;
  SampleFormat format = SampleFormat::F32;
};

// Runs on SDL's audio thread, so it touches only the state behind `userdata`. The length is in
// bytes and the analyzer takes samples: 4096 bytes are 1024 floats or 2048 16-bit values, counted
// across all channels.
void capture_callback(void* userdata, Uint8* bytes, int length) {
  auto* state = static_cast<CallbackState*>(userdata);
  if (bytes == nullptr || length <= 0) return;
  const std::size_t size = static_cast<std::size_t>(length);
  switch (state->format) {
    case SampleFormat::F32:
      state->analyzer->push_f32({reinterpret_cast<const float*>(bytes), size / sizeof(float)});
      break;
    case SampleFormat::I16:
      state->analyzer->push_i16({reinterpret_cast<const std::int16_t*>(bytes), size / sizeof(std::int16_t)});
      break;
    case SampleFormat::U16:
      state->analyzer->push_u16({reinterpret_cast<const std::uint16_t*>(bytes), size / sizeof(std::uint16_t)});
      break;
  }
}

// Owns all that a running capture needs. The destructor closes the device first; the members then
// go in reverse order, so the state outlives the last callback and the audio service outlives
// both.
class SdlCaptureStream final : public CaptureStream {
 public:
  SdlCaptureStream(std::unique_ptr<AudioService> service, std::unique_ptr<CallbackState> state, SDL_AudioDeviceID device)
      : service_(std::move(service)), state_(std::move(state)), device_(device) {}
  ~SdlCaptureStream() override {
    SDL_CloseAudioDevice(device_);  // waits for the service's thread: the callback is done after this
  }
  std::optional<std::string> failure() override {
    // SDL reports a lost device as stopped, while playing and paused both count as alive.
    if (SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) return std::string("the device went away");
    return std::nullopt;
  }

 private:
  std::unique_ptr<AudioService> service_;  // closed last
  std::unique_ptr<CallbackState> state_;
  SDL_AudioDeviceID device_;
};

}  // namespace

// Opens the service, picks a device and its format, builds the analyzer, and only then opens and
// starts the device. Each step that fails returns a message, and the locals release whatever was
// opened so far.
Result<std::unique_ptr<AudioInput>> start_audio_input(const std::optional<std::string>& device, float gain) {
  Result<std::unique_ptr<AudioService>> service = AudioService::open();
  if (!service) return fail(device ? service.error() : "No audio input device");
  Result<DeviceChoice> choice = choose_device(device);
  if (!choice) return fail(choice.error());
  Result<SampleFormat> format = sample_format(choice->spec.format);
  if (!format) return fail(format.error());

  // Shared ownership lets the analyzer on the audio thread and the returned input on the caller's
  // side use the same levels and stop flag, whichever is dropped first.
  auto levels = std::make_shared<SharedAudioLevels>();
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  SDL_AudioSpec wanted{};
  // A configuration may leave the rate or channel count at zero; 48000 Hz and two channels are
  // then requested. A device reporting 44100 Hz and one channel keeps both values.
  wanted.freq = choice->spec.freq > 0 ? choice->spec.freq : 48000;
  wanted.channels = choice->spec.channels > 0 ? choice->spec.channels : 2;
  wanted.format = native_format(*format);
  wanted.samples = 0;  // the service's default buffer size
  Result<std::unique_ptr<AudioAnalyzer>> analyzer = AudioAnalyzer::create(
      {static_cast<float>(wanted.freq), wanted.channels, gain, levels, stopped});
  if (!analyzer) return fail("Can't open audio input: " + analyzer.error());
  auto state = std::make_unique<CallbackState>(CallbackState{std::move(*analyzer), *format});
  wanted.callback = capture_callback;
  // The callback keeps this raw pointer. Moving `state` into the stream later moves only the
  // owner, not the object, so the address stays valid.
  wanted.userdata = state.get();

  SDL_AudioSpec obtained{};
  const SDL_AudioDeviceID id =
      SDL_OpenAudioDevice(choice->name ? choice->name->c_str() : nullptr, 1, &wanted, &obtained, 0);
  if (id == 0) return fail("Can't open audio input: " + sdl_error());
  auto stream = std::make_unique<SdlCaptureStream>(std::move(*service), std::move(state), id);
  // SDL opens devices paused, so no callback runs until this line, when the stream already owns
  // everything. If the start fails, dropping the stream closes the device.
  SDL_PauseAudioDevice(id, 0);
  if (SDL_GetAudioDeviceStatus(id) != SDL_AUDIO_PLAYING) return fail("Can't start audio input: " + sdl_error());
  return std::make_unique<AudioInput>(std::move(levels), std::move(stopped), std::move(stream));
}

std::vector<std::string> list_audio_inputs() {
  Result<std::unique_ptr<AudioService>> service = AudioService::open();
  if (!service) return {};
  std::vector<std::string> names;
  std::optional<DefaultInput> input = default_input();
  // The default goes first and is skipped in the loop below: with devices A, B and C and B as the
  // default, the list is B, A, C.
  if (input && input->name) names.push_back(*input->name);
  const int count = SDL_GetNumAudioDevices(1);
  // A failed count is negative, so the loop does not run and the list holds at most the default.
  for (int i = 0; i < count; ++i) {
    std::optional<std::string> name = audio_device_name(i);
    if (!name || (input && input->name == name)) continue;
    names.push_back(std::move(*name));
  }
  return names;
}

}  // namespace kv::audio

// The audio input's part of the frame: capture follows the settings, and the smoothed levels
// drive the audio bindings.
#include "app/app.h"
#include "control/apply.h"

namespace kv {

void App::step_audio() {
  if (audio_input && !audio_config.enabled) audio_input.reset();
  if (!audio_input && audio_config.enabled) {
    Result<std::unique_ptr<audio::AudioInput>> started =
        audio_starter_ ? audio_starter_(audio_config.device, audio_config.gain)
                       : Result<std::unique_ptr<audio::AudioInput>>(fail("no audio capture service in this program"));
    if (!started) {
      // Switched off, so that the start is not tried again every frame.
      audio_error = started.error();
      audio_config.enabled = false;
      return;
    }
    audio_input = std::move(*started);
    audio_error.reset();
  }
  if (!audio_input) return;
  if (std::optional<std::string> error = audio_input->error()) audio_error = std::move(error);
  control::apply_audio_bindings(control_map, audio_input->smoothed_levels(), composition,
                                [this](const control::Target& target) { fire_control_trigger(target); });
}

audio::BandLevels App::audio_levels() const { return audio_input ? audio_input->smoothed_levels() : audio::BandLevels{}; }

void App::restart_audio_input() {
  audio_input.reset();
  audio_error.reset();
}

}  // namespace kv

// The audio input's part of the frame: capture follows the settings, and the smoothed levels
// drive the audio bindings.
#include <variant>

#include "app/app.h"
#include "control/apply.h"

namespace kv {
namespace {

// A trigger target fired by a band crossing the middle, through the grid's own play rules.
void fire_trigger(App& app, const control::Target& target) {
  using control::TargetKind;
  Composition& composition = app.composition;
  Layer* layer = target.layer < composition.layers.size() ? &composition.layers[target.layer] : nullptr;
  switch (target.kind) {
    case TargetKind::Tap:
      app.clock.tap();
      break;
    case TargetKind::Resync:
      app.clock.resync();
      break;
    case TargetKind::StopAll:
      app.stop_all();
      break;
    case TargetKind::TriggerColumn:
      app.trigger_column(target.col);
      break;
    case TargetKind::TriggerClip:
      app.trigger_clip(GridCell{static_cast<std::size_t>(target.layer), target.col});
      break;
    case TargetKind::LayerBypass:
      if (layer != nullptr) layer->bypass = !layer->bypass;
      break;
    case TargetKind::LayerSolo:
      if (layer != nullptr) layer->solo = !layer->solo;
      break;
    case TargetKind::LayerStop:
      app.stop_layer(static_cast<std::size_t>(target.layer));
      break;
    default:
      break;
  }
}

}  // namespace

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
                                [this](const control::Target& target) { fire_trigger(*this, target); });
}

audio::BandLevels App::audio_levels() const { return audio_input ? audio_input->smoothed_levels() : audio::BandLevels{}; }

void App::restart_audio_input() {
  audio_input.reset();
  audio_error.reset();
}

}  // namespace kv

// The live controls' part of the frame: MIDI events complete a learn or drive the control map,
// and trigger targets act through the grid's own play edits.
#include <bitset>

#include "app/app.h"
#include "control/apply.h"

namespace kv {
namespace {

// One bit per MIDI control a parsed event can carry: type, channel 0..15, number 0..127.
using ControlSet = std::bitset<2 * 16 * 128>;

std::size_t control_bit(const control::MidiKind& kind) {
  return (static_cast<std::size_t>(kind.type) * 16 + (kind.channel & 0x0F)) * 128 + (kind.number & 0x7F);
}

}  // namespace

void App::fire_control_trigger(const control::Target& target) {
  using control::TargetKind;
  Layer* layer = target.layer < composition.layers.size() ? &composition.layers[target.layer] : nullptr;
  switch (target.kind) {
    case TargetKind::Tap:
      clock.tap();
      break;
    case TargetKind::Resync:
      clock.resync();
      break;
    case TargetKind::StopAll:
      stop_all();
      break;
    case TargetKind::TriggerColumn:
      trigger_column(target.col);
      break;
    case TargetKind::TriggerClip:
      trigger_clip(GridCell{static_cast<std::size_t>(target.layer), target.col});
      break;
    case TargetKind::LayerBypass:
      if (layer != nullptr) layer->bypass = !layer->bypass;
      break;
    case TargetKind::LayerSolo:
      if (layer != nullptr) layer->solo = !layer->solo;
      break;
    case TargetKind::LayerStop:
      stop_layer(static_cast<std::size_t>(target.layer));
      break;
    case TargetKind::MasterOpacity:
    case TargetKind::MasterEffectAmount:
    case TargetKind::Crossfader:
    case TargetKind::LayerOpacity:
    case TargetKind::ClipParamA:
    case TargetKind::ClipParamB:
    case TargetKind::ClipSpeed:
      control::apply_control_value(target, 1.0f, composition);
      break;
  }
}

void App::step_midi() {
  if (!midi_inputs) return;
  // Only what arrived before this step: a storm that keeps coming waits for the next frame.
  std::vector<control::MidiEvent> events = midi_inputs->take_events();
  if (events.empty()) return;
  // Only the first event can complete a learn (it clears it); it is never dispatched.
  const std::size_t learning = midi_learn ? 1 : 0;
  std::vector<bool> superseded(events.size(), false);
  ControlSet later;
  for (std::size_t i = events.size(); i-- > learning;) {
    const std::size_t bit = control_bit(events[i].kind);
    superseded[i] = later.test(bit);
    later.set(bit);
  }
  const control::FireTrigger fire = [this](const control::Target& target) { fire_control_trigger(target); };
  for (std::size_t i = 0; i < events.size(); ++i) {
    last_midi = events[i];
    last_midi_time = clock.now();
    if (std::optional<control::Target> target = std::exchange(midi_learn, std::nullopt)) {
      control::learn_midi_binding(control_map, events[i].kind, *target);
      status = control::midi_control_text(events[i].kind) + " is now " + control::target_label(*target);
      continue;
    }
    control::dispatch_midi_event(control_map, events[i], composition, fire,
                                 superseded[i] ? control::Superseded::Yes : control::Superseded::No);
  }
}

}  // namespace kv

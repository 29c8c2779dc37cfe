/*
 * Answers questions about control targets: which payload a kind carries, whether it fires or
 * follows a value, how it is named, and which targets can be offered. Equality rests on the
 * payload checks, and the list for audio is the learnable list with some kinds filtered out, so a
 * change to the learnable list reaches both. Nothing here keeps state.
 */
#include "control/target.h"

#include "control/source.h"

#include <algorithm>

namespace kv::control {

bool Target::has_layer() const {
  // The comparison relies on the enum's order: every kind from LayerOpacity on must be a per-layer
  // one. A kind without a layer added after it would wrongly compare layers.
  return kind == TargetKind::TriggerClip || kind >= TargetKind::LayerOpacity;
}

bool Target::has_col() const {
  return kind == TargetKind::TriggerColumn || kind == TargetKind::TriggerClip;
}

bool Target::operator==(const Target& other) const {
  // Payload that the kind does not carry is ignored, so two Tap targets with layers 0 and 3 are
  // equal.
  return kind == other.kind && (!has_layer() || layer == other.layer) &&
         (!has_col() || col == other.col);
}

}  // namespace kv::control

namespace kv::control {
namespace {

constexpr std::size_t kMaxOffered = 16;

// Turns a position into the number shown to the user: index 0 becomes "1".
std::string numbered(const char* before, std::uint64_t index, const char* after = "") {
  return before + std::to_string(index + 1) + after;
}

}  // namespace

std::string midi_control_text(const MidiKind& kind) {
  return (kind.type == MidiKind::Type::Cc ? "CC " : "Note ") + std::to_string(kind.number) + " ch " +
         std::to_string(kind.channel + 1);
}

bool is_trigger(TargetKind kind) {
  switch (kind) {
    case TargetKind::Tap:
    case TargetKind::Resync:
    case TargetKind::StopAll:
    case TargetKind::TriggerColumn:
    case TargetKind::TriggerClip:
    case TargetKind::LayerBypass:
    case TargetKind::LayerSolo:
    case TargetKind::LayerStop:
      return true;
    // A new kind counts as following its value until it is listed above.
    default:
      return false;
  }
}

std::string target_label(const Target& target) {
  switch (target.kind) {
    case TargetKind::MasterOpacity: return "Master opacity";
    case TargetKind::MasterEffectAmount: return "Master effect amount";
    case TargetKind::Crossfader: return "A/B crossfader";
    case TargetKind::Tap: return "Tap tempo";
    case TargetKind::Resync: return "Resync beat";
    case TargetKind::StopAll: return "Stop all clips";
    case TargetKind::TriggerColumn: return numbered("Trigger column ", target.col);
    // The inner call builds " clip 3" for col 2. Its temporary string lives until the outer call
    // has returned, so the pointer from c_str() stays valid while it is read.
    case TargetKind::TriggerClip: return numbered("Trigger layer ", target.layer, numbered(" clip ", target.col).c_str());
    case TargetKind::LayerOpacity: return numbered("Layer ", target.layer, " opacity");
    case TargetKind::LayerBypass: return numbered("Layer ", target.layer, " bypass");
    case TargetKind::LayerSolo: return numbered("Layer ", target.layer, " solo");
    case TargetKind::LayerStop: return numbered("Layer ", target.layer, " stop");
    case TargetKind::ClipParamA: return numbered("Layer ", target.layer, " clip knob A");
    case TargetKind::ClipParamB: return numbered("Layer ", target.layer, " clip knob B");
    case TargetKind::ClipSpeed: return numbered("Layer ", target.layer, " clip speed");
  }
  // Reached only when the kind holds a value outside the enum, which then gets an empty label.
  return {};
}

std::vector<Target> learnable_targets(std::size_t layers, std::size_t columns) {
  std::vector<Target> targets;
  for (TargetKind kind : {TargetKind::MasterOpacity, TargetKind::MasterEffectAmount, TargetKind::Crossfader,
                          TargetKind::Tap, TargetKind::Resync, TargetKind::StopAll}) {
    targets.push_back(Target::unit(kind));
  }
  // Capped once here because the count serves both the column triggers and each layer's cells.
  columns = std::min(columns, kMaxOffered);
  for (std::size_t c = 0; c < columns; ++c) targets.push_back(Target::trigger_column(c));
  for (std::size_t layer = 0; layer < std::min(layers, kMaxOffered); ++layer) {
    for (TargetKind kind : {TargetKind::LayerOpacity, TargetKind::LayerBypass, TargetKind::LayerSolo,
                            TargetKind::LayerStop, TargetKind::ClipParamA, TargetKind::ClipParamB,
                            TargetKind::ClipSpeed}) {
      targets.push_back(Target::of_layer(kind, layer));
    }
    for (std::size_t c = 0; c < columns; ++c) targets.push_back(Target::trigger_clip(layer, c));
  }
  return targets;
}

std::vector<Target> audio_targets(std::size_t layers, std::size_t columns) {
  std::vector<Target> targets = learnable_targets(layers, columns);
  // Erasing keeps the order of what remains. The switch lists what audio may not drive, so a new
  // learnable kind is offered to audio unless it is added here.
  std::erase_if(targets, [](const Target& target) {
    switch (target.kind) {
      case TargetKind::Resync:
      case TargetKind::StopAll:
      case TargetKind::TriggerClip:
      case TargetKind::LayerBypass:
      case TargetKind::LayerSolo:
      case TargetKind::LayerStop:
        return true;
      default:
        return false;
    }
  });
  return targets;
}

}  // namespace kv::control

#pragma once
// What a control binding drives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv::control {

enum class TargetKind : std::uint8_t {
  MasterOpacity,
  MasterEffectAmount,
  Crossfader,
  Tap,
  Resync,
  StopAll,
  TriggerColumn,  // col
  TriggerClip,    // layer, col
  LayerOpacity,   // layer (this and the rest)
  LayerBypass,
  LayerSolo,
  LayerStop,
  ClipParamA,
  ClipParamB,
  ClipSpeed,
};

inline constexpr int kTargetKindCount = 15;

// A target with its payload. Layer and column numbers are positions (from 0) in the
// composition's layer list and in a layer's cells, not layer ids.
struct Target {
  TargetKind kind = TargetKind::MasterOpacity;
  std::uint64_t layer = 0;  // TriggerClip and the per-layer kinds
  std::uint64_t col = 0;    // TriggerColumn and TriggerClip

  static constexpr Target unit(TargetKind kind) { return {kind, 0, 0}; }
  static constexpr Target trigger_column(std::uint64_t col) {
    return {TargetKind::TriggerColumn, 0, col};
  }
  static constexpr Target trigger_clip(std::uint64_t layer, std::uint64_t col) {
    return {TargetKind::TriggerClip, layer, col};
  }
  // One of LayerOpacity .. ClipSpeed.
  static constexpr Target of_layer(TargetKind kind, std::uint64_t layer) { return {kind, layer, 0}; }

  bool has_layer() const;
  bool has_col() const;
  // Equal when the kind and the payload that kind carries are equal.
  bool operator==(const Target& other) const;
};

// Tap, Resync, StopAll, the two triggers, LayerBypass, LayerSolo and LayerStop fire once per
// rise of their input; the others follow its value.
bool is_trigger(TargetKind kind);

// "Master opacity", "Trigger column 3", "Layer 2 clip knob A", ...: numbers shown from 1.
std::string target_label(const Target& target);

// The targets the control windows offer: the six unit targets, a trigger per column, then per
// layer its seven controls and a trigger per cell; at most 16 columns and 16 layers.
std::vector<Target> learnable_targets(std::size_t layers, std::size_t columns);

// The targets an audio band may drive: the learnable ones without Resync, StopAll, the cell
// triggers and the layer bypass, solo and stop.
std::vector<Target> audio_targets(std::size_t layers, std::size_t columns);

}  // namespace kv::control

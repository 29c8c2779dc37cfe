#include "control/target.h"

namespace kv::control {

bool Target::has_layer() const {
  return kind == TargetKind::TriggerClip || kind >= TargetKind::LayerOpacity;
}

bool Target::has_col() const {
  return kind == TargetKind::TriggerColumn || kind == TargetKind::TriggerClip;
}

bool Target::operator==(const Target& other) const {
  return kind == other.kind && (!has_layer() || layer == other.layer) &&
         (!has_col() || col == other.col);
}

}  // namespace kv::control

#pragma once
// The control map: live inputs tied to targets of the show.
#include <vector>

#include "control/source.h"
#include "control/target.h"

namespace kv::control {

struct Binding {
  Source source;
  Target target;
  // Runtime only, never stored: set while the source's last value was at or above 0.5, so
  // that a trigger target fires once per rise.
  bool held = false;

  bool operator==(const Binding&) const = default;
};

struct ControlMap {
  std::vector<Binding> bindings;  // in the order the map applies and lists them

  bool operator==(const ControlMap&) const = default;
};

}  // namespace kv::control

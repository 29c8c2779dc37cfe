#pragma once
// Settings-text form of the control map.
#include <string>
#include <string_view>

#include "control/control_map.h"
#include "platform/result.h"

namespace kv::settings {

// Reads one whole control map (nothing but blanks and comments may follow); every binding
// comes back with `held` cleared.
Result<control::ControlMap> decode_control_map(std::string_view text);
Result<std::string> encode_control_map(const control::ControlMap& map);

}  // namespace kv::settings

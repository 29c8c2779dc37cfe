#pragma once
// The audio input's settings, kept between runs.
#include <optional>
#include <string>

namespace kv::audio {

struct AudioConfig {
  bool enabled = false;               // the input runs while set
  std::optional<std::string> device;  // capture device name; none = the system's default input
  float gain = 1.0f;                  // applied to the mono mix before analysis

  bool operator==(const AudioConfig&) const;
};

}  // namespace kv::audio

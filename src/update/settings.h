#pragma once
// The update check's settings, kept between runs.
#include <cstdint>
#include <optional>
#include <string>

namespace kv::update {

// A newer release found by the update check.
struct Available {
  std::string version;    // the feed's version
  std::string published;  // the date part of the feed's publication time; may be empty

  bool operator==(const Available&) const;
};

struct Settings {
  bool enabled = true;                // the daily check runs
  std::uint64_t last_checked = 0;     // seconds since the Unix epoch of the last check; 0 = never
  std::optional<Available> latest;    // the release found by that check

  bool operator==(const Settings&) const;
};

}  // namespace kv::update

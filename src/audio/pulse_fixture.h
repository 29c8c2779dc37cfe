#pragma once
// For tests: a private PulseAudio server with a null sink and a capture source fed by that
// sink's monitor, so that what a test plays into the sink is what the program captures. The
// process's environment points the audio clients at it while it runs.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"

namespace kv::audio::testing {

class PulseServer {
 public:
  // The capture device's name as the audio service lists it.
  static constexpr const char* kCaptureName = "Remapped Monitor of Null Output";

  // Starts the server in a runtime folder of its own; none, with `why`, when PulseAudio cannot
  // run on this machine.
  static std::unique_ptr<PulseServer> start(const std::string& name, std::string* why);
  // Stops the players and the server, gives the environment back and removes the folder.
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  // A 16-bit mono WAV file of 48 kHz in the server's folder, made by sox from `effects`
  // (for example {"synth", "5", "sine", "1000"}). The server holds at most about 80 s of one.
  Result<std::filesystem::path> make_sound(const std::string& file, const std::vector<std::string>& effects) const;
  // A kick drum at 120 BPM: a fading 60 Hz burst of 100 ms on each of `beats` beats.
  Result<std::filesystem::path> make_kick(const std::string& file, int beats) const;
  // Plays a file into the null sink until it ends or `stop_playing` silences all that plays.
  Status play(const std::filesystem::path& file);
  void stop_playing();
  // Unloads the capture source: the device goes away under a running capture.
  Status remove_capture_source() const;

 private:
  PulseServer() = default;

  std::filesystem::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  std::optional<platform::ChildProcess> server_;
  int sounds_ = 0;  // the sounds uploaded to the server's cache
};

// The rises of a level seen again and again: each time it goes above `high` after it was below
// `low`. A level sampled on a loaded machine may miss a beat now and then; asking how many rises
// fell in the last stretch of time, again as samples come, finds a stretch that saw them all.
class LevelRises {
 public:
  using Clock = std::chrono::steady_clock;
  LevelRises(float high, float low) : high_(high), low_(low) {}

  void see(float level, Clock::time_point now = Clock::now()) {
    if (!up_ && level > high_) {
      up_ = true;
      times_.push_back(now);
    } else if (up_ && level < low_) {
      up_ = false;
    }
  }
  // The rises of the last `span` up to `now`.
  std::size_t within(Clock::duration span, Clock::time_point now = Clock::now()) const {
    return static_cast<std::size_t>(
        std::count_if(times_.begin(), times_.end(), [&](Clock::time_point t) { return now - t <= span; }));
  }
  std::size_t total() const { return times_.size(); }

 private:
  float high_;
  float low_;
  bool up_ = true;  // a level that starts high rises first after it fell
  std::vector<Clock::time_point> times_;
};

}  // namespace kv::audio::testing

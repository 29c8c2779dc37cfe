#pragma once
// For tests: a private PulseAudio server with a null sink and a capture source fed by that
// sink's monitor, so that what a test plays into the sink is what the program captures. The
// process's environment points the audio clients at it while it runs.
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
  // A 16-bit stereo WAV file of 48 kHz in the server's folder, made by sox from `effects`
  // (for example {"synth", "5", "sine", "1000"}).
  Result<std::filesystem::path> make_sound(const std::string& file, const std::vector<std::string>& effects) const;
  // A kick drum at 120 BPM: a fading 60 Hz burst of 100 ms on each of `beats` beats.
  Result<std::filesystem::path> make_kick(const std::string& file, int beats) const;
  // Plays a file into the null sink until it ends or `stop_playing`.
  Status play(const std::filesystem::path& file);
  void stop_playing();
  // Unloads the capture source: the device goes away under a running capture.
  Status remove_capture_source() const;

 private:
  PulseServer() = default;

  std::filesystem::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  std::optional<platform::ChildProcess> server_;
  std::vector<platform::ChildProcess> players_;
};

}  // namespace kv::audio::testing

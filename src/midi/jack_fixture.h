#pragma once
// For tests and benchmarks: a private JACK server with its dummy backend, under a server name
// of its own so that runs side by side do not meet, and MIDI controllers made of virtual
// output ports on it. The process's environment points JACK clients at the server while the
// fixture lives.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"

class RtMidiOut;

namespace kv::midi::testing {

class JackServer {
 public:
  // Starts jackd and waits until it answers; none, with `why`, when it cannot run here.
  static std::unique_ptr<JackServer> start(const std::string& name, std::string* why);
  // Stops the server and gives the environment back.
  ~JackServer();
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  // Stops the server as a user who quits it would: its clients lose it. The environment still
  // names it, so clients look for it again and restart brings it back under the same name.
  void stop();
  // Starts the stopped server again and waits until it answers. Nothing on the way opens a JACK
  // client in this process: once a server has gone, the next client that opens makes the JACK
  // library clean up the clients of the old one, and closing those afterwards crashes.
  Status restart();
  bool running() const { return server_.has_value(); }

  const std::string& server_name() const { return server_name_; }

 private:
  JackServer() = default;
  Status launch();

  std::string server_name_;
  std::filesystem::path log_;
  std::optional<std::string> saved_server_;
  std::optional<platform::ChildProcess> server_;  // the shell that runs jackd
};

// A controller: one MIDI output port of a JACK client of its own. Its port is listed to
// inputs as "<client>:<port>".
class VirtualController {
 public:
  static Result<std::unique_ptr<VirtualController>> open(const std::string& client, const std::string& port);
  ~VirtualController();

  // The name MIDI inputs list the port under.
  const std::string& port_name() const { return port_name_; }
  Status send(const std::vector<std::uint8_t>& bytes);
  // Sends `bytes` again every 20 ms until `arrived` holds (at most kv::testing::kPatience): JACK routes a new
  // connection from a later cycle on, so the first messages after it is made can be lost.
  // Only for messages that may be repeated, such as a control change.
  Status send_until(const std::vector<std::uint8_t>& bytes, const std::function<bool()>& arrived);

 private:
  VirtualController() = default;
  std::unique_ptr<RtMidiOut> out_;
  std::string port_name_;
};

}  // namespace kv::midi::testing

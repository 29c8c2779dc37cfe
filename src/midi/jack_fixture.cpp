#include "midi/jack_fixture.h"

#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace kv::midi::testing {
using namespace std::chrono_literals;

std::unique_ptr<JackServer> JackServer::start(const std::string& name, std::string* why) {
  if (!platform::find_on_path("jackd")) {
    *why = "jackd is not installed (./dev setup installs jackd2)";
    return nullptr;
  }
  std::unique_ptr<JackServer> server(new JackServer());
  server->server_name_ = "kv_" + name + "_" + std::to_string(::getpid());
  if (const char* old = std::getenv("JACK_DEFAULT_SERVER")) server->saved_server_ = old;
  ::setenv("JACK_DEFAULT_SERVER", server->server_name_.c_str(), 1);
  ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);

  platform::ProcessOptions quiet;
  quiet.pipe_stdout = false;
  quiet.pipe_stderr = false;
  Result<platform::ChildProcess> spawned =
      platform::ChildProcess::spawn({"jackd", "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256"}, quiet);
  if (!spawned) {
    *why = "jackd cannot be started: " + spawned.error();
    return nullptr;
  }
  server->server_ = std::move(*spawned);
  if (Status ready = server->wait_until_ready(); !ready) {
    *why = ready.error();
    return nullptr;
  }
  return server;
}

Status JackServer::wait_until_ready() {
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::optional<int> code = server_->try_wait()) {
      return fail("jackd exited with code " + std::to_string(*code));
    }
    Result<platform::ProcessOutput> listed = platform::run_process({"jack_lsp"}, 5s);
    if (listed && listed->exit_code == 0 && listed->stdout_text.find("system:") != std::string::npos) return {};
    std::this_thread::sleep_for(50ms);
  }
  return fail("jackd did not answer within 15 s");
}

JackServer::~JackServer() {
  server_.reset();  // killed and reaped
  if (saved_server_) {
    ::setenv("JACK_DEFAULT_SERVER", saved_server_->c_str(), 1);
  } else {
    ::unsetenv("JACK_DEFAULT_SERVER");
  }
}

Result<std::unique_ptr<VirtualController>> VirtualController::open(const std::string& client, const std::string& port) {
  std::unique_ptr<VirtualController> controller(new VirtualController());
  try {
    controller->out_ = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, client);
    controller->out_->openVirtualPort(port);
  } catch (const RtMidiError& error) {
    return fail("the controller's port did not open: " + error.getMessage());
  }
  controller->port_name_ = client + ":" + port;
  return controller;
}

VirtualController::~VirtualController() = default;

Status VirtualController::send(const std::vector<std::uint8_t>& bytes) {
  std::vector<unsigned char> message(bytes.begin(), bytes.end());
  try {
    out_->sendMessage(&message);
  } catch (const RtMidiError& error) {
    return fail(error.getMessage());
  }
  return {};
}

Status VirtualController::send_until(const std::vector<std::uint8_t>& bytes, const std::function<bool()>& arrived) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Status sent = send(bytes); !sent) return sent;
    const auto resend = std::chrono::steady_clock::now() + 20ms;
    while (std::chrono::steady_clock::now() < resend) {
      if (arrived()) return {};
      std::this_thread::sleep_for(1ms);
    }
  }
  return fail("the message did not arrive within 10 s");
}

}  // namespace kv::midi::testing

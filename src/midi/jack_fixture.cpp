#include "midi/jack_fixture.h"

#include <rtmidi/RtMidi.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/test_server.h"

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

  // Temporary: the server ends by itself once its last client has gone, so a test that dies
  // leaves no server behind (the fixture's own client keeps it up meanwhile). Its output goes
  // to a file, for the message when it does not start.
  server->log_ = std::filesystem::temp_directory_path() / (server->server_name_ + ".log");
  const kv::testing::TestServer jackd{
      "jackd",
      {"sh", "-c", "exec jackd --no-realtime --temporary -d dummy -r 48000 -p 256 >\"$0\" 2>&1", server->log_.string()},
      [&] { return server->connect_keeper(); },
      [&] {
        std::string output = platform::read_file(server->log_).value_or("");
        return output.size() > 600 ? output.substr(output.size() - 600) : output;
      }};
  if (Status ready = kv::testing::start_test_server(jackd, server->server_); !ready) {
    *why = ready.error();
    return nullptr;
  }
  return server;
}

bool JackServer::connect_keeper() {
  std::optional<std::string> error;
  try {
    auto keeper = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "kv-test-server");
    keeper->setErrorCallback(
        [](RtMidiError::Type, const std::string& text, void* data) {
          *static_cast<std::optional<std::string>*>(data) = text;
        },
        &error);
    keeper->getPortCount();
    if (error) return false;
    keeper->setErrorCallback();
    keeper_ = std::move(keeper);
    return true;
  } catch (const RtMidiError&) {
    return false;
  }
}

JackServer::~JackServer() {
  // A killed server leaves its entry in JACK's shared registry, which holds only eight servers,
  // so it is let go gently: without its last client a temporary server ends by itself, and
  // one that does not is asked to stop, with time for a loaded machine, before it is killed.
  keeper_.reset();
  auto wait_for_exit = [&](std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!server_->try_wait() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return server_->try_wait().has_value();
  };
  if (server_ && !wait_for_exit(3s)) {
    ::kill(server_->pid(), SIGTERM);
    wait_for_exit(20s);
  }
  server_.reset();  // killed, if it still runs, and reaped
  std::error_code removed;
  std::filesystem::remove(log_, removed);
  // A client that outlives its server leaves a semaphore named after the server behind.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("jack_sem.") && name.find("_" + server_name_ + "_") != std::string::npos) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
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

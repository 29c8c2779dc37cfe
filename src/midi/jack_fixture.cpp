#include "midi/jack_fixture.h"

#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/test_server.h"

namespace kv::midi::testing {
using namespace std::chrono_literals;

namespace {

// jackd runs under a shell that stops it when the shell's standard input closes. That input is a
// pipe the fixture holds, so a test that dies, however it dies, leaves no server behind: a
// server killed outright would keep its entry in JACK's shared registry, which holds only
// eight. The shell ends with jackd. Its clients may take up to 10 s to answer it (-t), where
// JACK's own limit is half a second, which a loaded machine's clients miss.
constexpr const char* kServerScript =
    "exec 3<&0\n"
    "jackd --no-realtime -t 10000 -d dummy -r 48000 -p 256 </dev/null 3<&- >\"$0\" 2>&1 &\n"
    "server=$!\n"
    "(read -r _ <&3; kill \"$server\") </dev/null &\n"
    "wait \"$server\"\n";

}  // namespace

std::unique_ptr<JackServer> JackServer::start(const std::string& name, std::string* why) {
  for (const char* program : {"jackd", "jack_wait"}) {
    if (!platform::find_on_path(program)) {
      *why = std::string(program) + " is not installed (./dev setup installs jackd2)";
      return nullptr;
    }
  }
  std::unique_ptr<JackServer> server(new JackServer());
  server->server_name_ = "kv_" + name + "_" + std::to_string(::getpid());
  if (const char* old = std::getenv("JACK_DEFAULT_SERVER")) server->saved_server_ = old;
  ::setenv("JACK_DEFAULT_SERVER", server->server_name_.c_str(), 1);
  ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  server->log_ = std::filesystem::temp_directory_path() / (server->server_name_ + ".log");
  if (Status ready = server->launch(); !ready) {
    *why = ready.error();
    return nullptr;
  }
  return server;
}

Status JackServer::launch() {
  // The server is asked from another process, so that no client of this one touches it.
  auto answers = [&] {
    Result<platform::ProcessOutput> check = platform::run_process({"jack_wait", "-c", "-s", server_name_}, 30s);
    return check && !check->timed_out && check->stdout_text.starts_with("running");
  };
  kv::testing::TestServer jackd{"jackd", {"sh", "-c", kServerScript, log_.string()}, answers, [&] {
                                  std::string output = platform::read_file(log_).value_or("");
                                  return output.size() > 600 ? output.substr(output.size() - 600) : output;
                                }};
  jackd.stdin_pipe = true;
  Status ready = kv::testing::start_test_server(jackd, server_, kv::testing::kPatience);
  if (!ready) stop();
  return ready;
}

Status JackServer::restart() {
  if (server_) return fail("the JACK server " + server_name_ + " still runs");
  return launch();
}

void JackServer::stop() {
  if (!server_) return;
  server_->close_stdin();  // the shell stops jackd, which lets its clients go, and ends
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!server_->try_wait() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  server_.reset();  // killed, if it still runs, and reaped
  // A client that outlives its server leaves a semaphore named after the server behind.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("jack_sem.") && name.find("_" + server_name_ + "_") != std::string::npos) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
}

JackServer::~JackServer() {
  stop();
  std::error_code removed;
  std::filesystem::remove(log_, removed);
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
  const auto deadline = std::chrono::steady_clock::now() + kv::testing::kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Status sent = send(bytes); !sent) return sent;
    const auto resend = std::chrono::steady_clock::now() + 20ms;
    while (std::chrono::steady_clock::now() < resend) {
      if (arrived()) return {};
      std::this_thread::sleep_for(1ms);
    }
  }
  return fail("the message did not arrive within " + std::to_string(kv::testing::kPatience.count()) + " s");
}

}  // namespace kv::midi::testing

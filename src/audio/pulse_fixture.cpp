#include "audio/pulse_fixture.h"
#include "platform/atomic_file.h"
#include "platform/test_dir.h"
#include "platform/test_server.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace kv::audio::testing {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The server's log, for the message when it does not start.
std::string server_log(const fs::path& path) { return platform::read_file(path).value_or(""); }

}  // namespace

std::unique_ptr<PulseServer> PulseServer::start(const std::string& name, std::string* why) {
  if (!platform::find_on_path("pulseaudio")) {
    *why = "pulseaudio is not installed (./dev setup installs it)";
    return nullptr;
  }
  std::unique_ptr<PulseServer> server(new PulseServer());
  server->dir_ = kv::testing::fresh_test_dir("kv_pulse", name);
  fs::create_directories(server->dir_ / "state");
  fs::permissions(server->dir_, fs::perms::owner_all, fs::perm_options::replace);

  const std::string dir = server->dir_.string();
  const std::vector<std::pair<std::string, std::string>> env = {
      {"XDG_RUNTIME_DIR", dir},
      {"PULSE_SERVER", "unix:" + dir + "/pulse/native"},
      {"PULSE_STATE_PATH", dir + "/state"},
      {"PULSE_COOKIE", dir + "/cookie"},
      {"SDL_AUDIODRIVER", "pulseaudio"},  // not another sound server the machine may run
  };
  for (const auto& [key, value] : env) {
    const char* old = std::getenv(key.c_str());
    server->saved_env_.emplace_back(key, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(key.c_str(), value.c_str(), 1);
  }

  const kv::testing::TestServer pulseaudio{
      "pulseaudio",
      {"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no", "--disallow-exit",
       "--log-target=file:" + dir + "/server.log", "--load=module-native-protocol-unix auth-anonymous=1",
       "--load=module-null-sink sink_name=kvnull", "--load=module-remap-source master=kvnull.monitor source_name=kvmic"},
      [] {
        Result<platform::ProcessOutput> info = platform::run_process({"pactl", "info"}, 5s);
        return info && info->exit_code == 0;
      },
      [&] { return server_log(server->dir_ / "server.log"); }};
  if (Status ready = kv::testing::start_test_server(pulseaudio, server->server_); !ready) {
    *why = ready.error();
    return nullptr;
  }
  return server;
}

PulseServer::~PulseServer() {
  players_.clear();  // each player is killed and reaped
  server_.reset();
  for (const auto& [key, value] : saved_env_) {
    if (value) {
      ::setenv(key.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(key.c_str());
    }
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

Result<fs::path> PulseServer::make_sound(const std::string& file, const std::vector<std::string>& effects) const {
  const fs::path path = dir_ / file;
  std::vector<std::string> argv = {"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", path.string()};
  argv.insert(argv.end(), effects.begin(), effects.end());
  Result<platform::ProcessOutput> made = platform::run_process(argv, 60s);
  if (!made) return fail("sox: " + made.error());
  if (made->exit_code != 0) return fail("sox failed: " + made->stderr_text);
  return path;
}

Result<fs::path> PulseServer::make_kick(const std::string& file, int beats) const {
  return make_sound(file, {"synth", "0.1", "sine", "60", "fade", "h", "0", "0.1", "0.08", "vol", "0.8", "pad", "0", "0.4",
                           "repeat", std::to_string(std::max(beats, 1) - 1)});
}

Status PulseServer::play(const fs::path& file) {
  platform::ProcessOptions quiet;
  quiet.pipe_stdout = false;
  quiet.pipe_stderr = false;
  Result<platform::ChildProcess> player = platform::ChildProcess::spawn({"paplay", "--device=kvnull", file.string()}, quiet);
  if (!player) return fail("paplay: " + player.error());
  players_.push_back(std::move(*player));
  return {};
}

void PulseServer::stop_playing() { players_.clear(); }

Status PulseServer::remove_capture_source() const {
  Result<platform::ProcessOutput> done = platform::run_process({"pactl", "unload-module", "module-remap-source"}, 10s);
  if (!done) return fail(done.error());
  if (done->exit_code != 0) return fail("pactl unload-module failed: " + done->stderr_text);
  return {};
}

}  // namespace kv::audio::testing

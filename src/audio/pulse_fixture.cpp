/*
 * Runs a private PulseAudio server for tests and drives it with the pactl and sox programs.
 * Starting it redirects the process's environment to a fresh folder, so that pactl and the audio
 * clients in this process reach this server and no other. Sounds are written into that folder,
 * uploaded to the server and played into its null sink, whose monitor feeds the capture source.
 * Destruction undoes this in order: the server, the environment, then the folder. The environment
 * belongs to the whole process, so two of these must not overlap.
 */
#include "audio/pulse_fixture.h"
#include "platform/atomic_file.h"
#include "platform/test_dir.h"
#include "platform/test_server.h"
#include "platform/test_wait.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace kv::audio::testing {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The server's log, for the message when it does not start.
std::string server_log(const fs::path& path) { return platform::read_file(path).value_or(""); }

// Runs pactl with `args`; its output when it succeeds.
Result<std::string> pactl(std::vector<std::string> args) {
  // Once the program name is in front, args[1] is the subcommand that the messages quote, so
  // callers must pass at least one argument.
  args.insert(args.begin(), "pactl");
  Result<platform::ProcessOutput> done = platform::run_process(args, kv::testing::kPatience);
  if (!done) return fail("pactl " + args[1] + ": " + done.error());
  if (done->exit_code != 0) return fail("pactl " + args[1] + " failed: " + done->stderr_text);
  return done->stdout_text;
}

}  // namespace

std::unique_ptr<PulseServer> PulseServer::start(const std::string& name, std::string* why) {
  if (!platform::find_on_path("pulseaudio")) {
    *why = "pulseaudio is not installed (./dev setup installs it)";
    return nullptr;
  }
  std::unique_ptr<PulseServer> server(new PulseServer());
  server->dir_ = kv::testing::fresh_test_dir("kv_pulse", name);
  fs::create_directories(server->dir_ / "state");
  // Replacing the permissions leaves the folder open to its owner alone, whatever the umask
  // allowed.
  fs::permissions(server->dir_, fs::perms::owner_all, fs::perm_options::replace);

  const std::string dir = server->dir_.string();
  // The socket path in PULSE_SERVER must match the place where the server creates it, which is
  // pulse/native below XDG_RUNTIME_DIR.
  const std::vector<std::pair<std::string, std::string>> env = {
      {"XDG_RUNTIME_DIR", dir},
      {"PULSE_SERVER", "unix:" + dir + "/pulse/native"},
      {"PULSE_STATE_PATH", dir + "/state"},
      {"PULSE_COOKIE", dir + "/cookie"},
      {"SDL_AUDIODRIVER", "pulseaudio"},  // not another sound server the machine may run
  };
  for (const auto& [key, value] : env) {
    const char* old = std::getenv(key.c_str());
    // The old value is saved before it is overwritten, and no value records that the variable was
    // unset, which differs from empty. From here on, any early return destroys `server` and so
    // restores the environment.
    server->saved_env_.emplace_back(key, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(key.c_str(), value.c_str(), 1);
  }

  // The -n option skips the default startup script, so only the modules named here are loaded.
  // Their order matters: the remap source takes kvnull.monitor as its master, which exists only
  // once the null sink does. The negative idle time keeps the server up while no client is
  // connected.
  const kv::testing::TestServer pulseaudio{
      "pulseaudio",
      {"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no", "--disallow-exit",
       "--log-target=file:" + dir + "/server.log", "--load=module-native-protocol-unix auth-anonymous=1",
       "--load=module-null-sink sink_name=kvnull", "--load=module-remap-source master=kvnull.monitor source_name=kvmic"},
      [] {
        // The server counts as ready once a client gets an answer, which relies on the environment
        // set above.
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
  // The server goes first, since its log and socket are in the folder that is removed below.
  server_.reset();
  for (const auto& [key, value] : saved_env_) {
    if (value) {
      ::setenv(key.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(key.c_str());
    }
  }
  // With an error code the removal does not throw on a file system error, which a destructor must
  // not let out.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

Result<fs::path> PulseServer::make_sound(const std::string& file, const std::vector<std::string>& effects) const {
  const fs::path path = dir_ / file;
  // The first -n stands for an empty input, so the rate, channel and bit options describe the
  // output file, and the effects must follow its path.
  std::vector<std::string> argv = {"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", path.string()};
  argv.insert(argv.end(), effects.begin(), effects.end());
  Result<platform::ProcessOutput> made = platform::run_process(argv, kv::testing::kPatience);
  if (!made) return fail("sox: " + made.error());
  if (made->exit_code != 0) return fail("sox failed: " + made->stderr_text);
  return path;
}

Result<fs::path> PulseServer::make_kick(const std::string& file, int beats) const {
  // A burst of 0.1 s and 0.4 s of silence make one beat of 0.5 s. The repeat count excludes the
  // first pass, so 80 beats give "repeat 79" and 40 s of sound; zero or fewer beats still give
  // one.
  return make_sound(file, {"synth", "0.1", "sine", "60", "fade", "h", "0", "0.1", "0.08", "vol", "0.8", "pad", "0", "0.4",
                           "repeat", std::to_string(std::max(beats, 1) - 1)});
}

// The server plays the sound from its own sample cache. A player program would feed the sink
// as it gets the processor: on a loaded machine it falls behind, and the gaps it leaves are
// clicks across the whole spectrum. From the cache the sound arrives whole, however late anything runs.
Status PulseServer::play(const fs::path& file) {
  // Each call takes a new name, kv_sound_1, then kv_sound_2, so an upload never replaces a sample
  // that is still playing.
  const std::string name = "kv_sound_" + std::to_string(++sounds_);
  if (Result<std::string> uploaded = pactl({"upload-sample", file.string(), name}); !uploaded) return fail(uploaded.error());
  if (Result<std::string> played = pactl({"play-sample", name, "kvnull"}); !played) return fail(played.error());
  return {};
}

void PulseServer::stop_playing() {
  Result<std::string> inputs = pactl({"list", "short", "sink-inputs"});
  if (!inputs) return;
  std::istringstream lines(*inputs);
  for (std::string line; std::getline(lines, line);) {
    // The id is the first tab-separated column; a line without a tab is taken whole.
    const std::string id = line.substr(0, line.find('\t'));
    // A failed mute is ignored, as the sound may have ended since it was listed.
    if (!id.empty()) static_cast<void>(pactl({"set-sink-input-mute", id, "1"}));  // it plays on unheard
  }
}

Status PulseServer::remove_capture_source() const {
  // Unloading by name removes the one remap source loaded at the start. The null sink stays, so
  // sounds can still be played.
  Result<std::string> done = pactl({"unload-module", "module-remap-source"});
  if (!done) return fail(done.error());
  return {};
}

}  // namespace kv::audio::testing

#pragma once
// For tests: a server process of a test's own (a sound or MIDI service), started with its output
// discarded and waited for until it answers.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"
#include "platform/test_wait.h"

namespace kv::testing {

struct TestServer {
  std::string name;                  // the program, for the messages: "pulseaudio"
  std::vector<std::string> argv;
  std::function<bool()> answers;     // asked again and again until the server answers
  std::function<std::string()> log;  // the server's own output, for the messages
  // The server's standard input is a pipe that `process` holds: a server that ends when its
  // input closes then cannot outlive the test, however the test ends.
  bool stdin_pipe = false;
};

// Spawns the server into `process` and asks `answers` every 50 ms until it holds; fails with the
// server's log when the server exits first or does not answer within `limit`. A server that was
// spawned stays in `process` either way, for the caller to stop in its own manner.
inline Status start_test_server(const TestServer& server, std::optional<platform::ChildProcess>& process,
                                std::chrono::seconds limit = kPatience) {
  platform::ProcessOptions quiet;
  quiet.pipe_stdout = false;
  quiet.pipe_stderr = false;
  quiet.pipe_stdin = server.stdin_pipe;
  Result<platform::ChildProcess> spawned = platform::ChildProcess::spawn(server.argv, quiet);
  if (!spawned) return fail(server.name + " cannot be started: " + spawned.error());
  process = std::move(*spawned);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::optional<platform::ProcessEnd> end = process->try_wait()) {
      return fail(server.name + " ended (" + platform::describe_process_end(*end) + "): " + server.log());
    }
    if (server.answers()) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string output = server.log();
  return fail(server.name + " did not answer within " + std::to_string(limit.count()) + " s" +
              (output.empty() ? "" : ": " + output));
}

}  // namespace kv::testing

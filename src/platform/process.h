#pragma once
// Child processes started from an argument vector (never through a shell), with piped
// standard streams. The child is killed and reaped when its owner goes away.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace kv::platform {

struct ProcessOptions {
  bool pipe_stdin = false;   // else the child reads /dev/null
  bool pipe_stdout = true;   // else /dev/null
  bool pipe_stderr = true;   // else /dev/null
  std::optional<std::filesystem::path> working_dir;
};

class ChildProcess {
 public:
  // argv[0] is the program: a path, or a bare name looked up on PATH.
  static Result<ChildProcess> spawn(const std::vector<std::string>& argv,
                                    const ProcessOptions& options = {});

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // kills a child that still runs, closes the pipes, reaps it

  int pid() const { return pid_; }
  // Pipe ends owned by this object; -1 when not piped or already closed.
  int stdin_fd() const { return stdin_fd_; }
  int stdout_fd() const { return stdout_fd_; }
  int stderr_fd() const { return stderr_fd_; }
  void close_stdin();

  // Blocks until the child exits; returns its exit code (128 + signal when killed).
  int wait();
  // The exit code if the child has exited, without blocking.
  std::optional<int> try_wait();
  void kill();

 private:
  ChildProcess() = default;
  void reset();

  int pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::optional<int> exit_code_;
};

struct ProcessOutput {
  int exit_code = 0;
  std::string stdout_text;
  std::string stderr_text;
  bool timed_out = false;
};

// Runs a program to completion, collecting both output streams. A child that runs past
// `timeout` is killed and reported with timed_out set.
Result<ProcessOutput> run_process(const std::vector<std::string>& argv,
                                  std::chrono::milliseconds timeout = std::chrono::minutes(1));

// Finds a bare program name on PATH (a name with a slash is returned as it is, if it exists).
std::optional<std::filesystem::path> find_on_path(const std::string& name);

}  // namespace kv::platform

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
  // The child leads a process group of its own, and the group goes with it: kill() ends every
  // process in it, and so does the child's end, so that helpers it started (which hold its
  // pipes open) never outlive it.
  bool own_process_group = false;
};

// How a child ended: the code it exited with, or the signal that ended it.
struct ProcessEnd {
  int exit_code = -1;  // -1 when a signal ended it
  int signal = 0;      // 0 when it exited
  bool succeeded() const { return signal == 0 && exit_code == 0; }
  friend bool operator==(const ProcessEnd&, const ProcessEnd&) = default;
};

// "exit code: 3", or "signal: 9" for a child that a signal ended.
std::string describe_process_end(const ProcessEnd& end);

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

  // Blocks until the child has ended and tells how (exit code -1 when it cannot be waited for).
  ProcessEnd wait();
  // How the child ended, once it has, without blocking.
  std::optional<ProcessEnd> try_wait();
  // Sends SIGKILL to the child (to its whole group with own_process_group); wait() reaps it.
  void kill();

 private:
  ChildProcess() = default;
  void reset();
  // How the child ended once it has (waiting for that when `block`); reaps it, and with
  // own_process_group kills what is left of its group first.
  std::optional<ProcessEnd> await_end(bool block);

  int pid_ = -1;
  bool own_group_ = false;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::optional<ProcessEnd> end_;
};

struct ProcessOutput : ProcessEnd {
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

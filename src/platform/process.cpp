/*
 * Starts a program with posix_spawn, hands its pid and pipe ends to a ChildProcess, and reaps the
 * child when that object goes. wait() and try_wait() both go through await_end(), which stores the
 * outcome in end_; from then on the pid may belong to another process, so kill() and reset() look
 * at end_ before they signal. run_process() builds on this: it spawns, drains stdout and stderr
 * together until both close or time runs out, and then waits.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace kv::platform {
namespace fs = std::filesystem;

namespace {

// Sets the descriptor to -1, so a second call does nothing and cannot close a number that has
// since been reused.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
};

bool make_pipe(Pipe& pipe) {
  int fds[2];
  // Close-on-exec keeps these descriptors out of started programs; the copies that dup2 makes on
  // 0, 1 or 2 do not carry the flag and survive.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe.read = fds[0];
  pipe.write = fds[1];
  return true;
}

}  // namespace

std::string describe_process_end(const ProcessEnd& end) {
  if (end.signal != 0) return "signal: " + std::to_string(end.signal);
  return "exit code: " + std::to_string(end.exit_code);
}

std::optional<fs::path> find_on_path(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return fs::path(name);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / name;
    std::error_code ec;
    // access() also accepts a directory that may be searched, so the candidate must be a regular
    // file as well. With PATH "/a::/b", "tool" is tried as /a/tool and then /b/tool.
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

Result<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv,
                                         const ProcessOptions& options) {
  if (argv.empty() || argv[0].empty()) return fail("no program to start");
  Pipe in, out, err;
  if ((options.pipe_stdin && !make_pipe(in)) || (options.pipe_stdout && !make_pipe(out)) ||
      (options.pipe_stderr && !make_pipe(err))) {
    return fail(std::string("could not create a pipe: ") + std::strerror(errno));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  auto wire = [&](const Pipe& pipe, bool piped, int target, bool child_reads) {
    if (piped) {
      posix_spawn_file_actions_adddup2(&actions, child_reads ? pipe.read : pipe.write, target);
    } else {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", child_reads ? O_RDONLY : O_WRONLY, 0);
    }
  };
  wire(in, options.pipe_stdin, STDIN_FILENO, true);
  wire(out, options.pipe_stdout, STDOUT_FILENO, false);
  wire(err, options.pipe_stderr, STDERR_FILENO, false);
  if (options.working_dir) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());
  }

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default in the
  // child even when this process ignores it.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (options.own_process_group) {
    posix_spawnattr_setpgroup(&attributes, 0);  // a new group, named by the child's pid
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  // The error comes back as the return value, not in errno.
  int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return fail("could not start " + argv[0] + ": " + std::strerror(rc));

  ChildProcess child;
  child.pid_ = pid;
  child.own_group_ = options.own_process_group;
  // The swap leaves -1 in the Pipe, whose destructor then closes just the child's end. If this
  // process kept the write end of stdout open, reading would never reach end of file.
  if (options.pipe_stdin) std::swap(child.stdin_fd_, in.write);
  if (options.pipe_stdout) std::swap(child.stdout_fd_, out.read);
  if (options.pipe_stderr) std::swap(child.stderr_fd_, err.read);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

// A child already held is killed and reaped first. The source is left with pid -1, so its
// destructor has nothing to kill.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    reset();
    pid_ = std::exchange(other.pid_, -1);
    own_group_ = std::exchange(other.own_group_, false);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
    end_ = std::exchange(other.end_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() { reset(); }

void ChildProcess::reset() {
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
  if (pid_ > 0 && !end_) {
    kill();
    wait();
  }
  pid_ = -1;
  own_group_ = false;
  end_.reset();
}

void ChildProcess::close_stdin() { close_fd(stdin_fd_); }

std::optional<ProcessEnd> ChildProcess::await_end(bool block) {
  // A stored outcome is returned again without touching the pid; without a child the result is
  // empty, which wait() turns into exit code -1.
  if (end_ || pid_ <= 0) return end_;
  // The child is looked at without being reaped: until it is, its pid still names its group, so
  // what it left behind in the group can be killed without hitting a stranger.
  siginfo_t info{};
  const int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, flags) != 0) {
    if (errno == EINTR) continue;
    end_ = ProcessEnd{};  // it cannot be waited for: asking again would not help
    return end_;
  }
  // With WNOHANG, waitid() also returns 0 when nothing has ended; info was zeroed, so si_pid is
  // still 0 then.
  if (info.si_pid == 0) return std::nullopt;  // still running
  ProcessEnd end;
  if (info.si_code == CLD_EXITED) {
    end.exit_code = info.si_status;
  } else {
    end.signal = info.si_status;  // killed, or dumped core
  }
  // The child has already ended, so this signal cannot change the outcome read above.
  if (own_group_) ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  end_ = end;
  return end_;
}

ProcessEnd ChildProcess::wait() {
  return await_end(true).value_or(ProcessEnd{});
}

std::optional<ProcessEnd> ChildProcess::try_wait() { return await_end(false); }

void ChildProcess::kill() {
  if (pid_ > 0 && !end_) ::kill(own_group_ ? -pid_ : pid_, SIGKILL);
}

Result<ProcessOutput> run_process(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  auto spawned = ChildProcess::spawn(argv);
  if (!spawned) return fail(spawned.error());
  ChildProcess child = std::move(*spawned);
  ProcessOutput output;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int fds[2] = {child.stdout_fd(), child.stderr_fd()};
  std::string* sinks[2] = {&output.stdout_text, &output.stderr_text};
  bool open[2] = {true, true};
  char buffer[8192];
  while (open[0] || open[1]) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      output.timed_out = true;
      child.kill();
      break;
    }
    pollfd polls[2];
    int count = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (!open[i]) continue;
      // which[] maps poll slots back to streams: with stdout closed, slot 0 holds stderr, which[0]
      // is 1 and the text goes to sinks[1].
      polls[count] = {fds[i], POLLIN, 0};
      which[count++] = i;
    }
    int ready = ::poll(polls, static_cast<nfds_t>(count), static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    for (int k = 0; k < count; ++k) {
      // A hang-up can arrive with data still in the pipe, so the stream counts as closed only when
      // read() returns 0 or fails.
      if (!(polls[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(polls[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[which[k]]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        open[which[k]] = false;
      }
    }
  }
  // Assigns just the ProcessEnd part, keeping the collected text and timed_out.
  static_cast<ProcessEnd&>(output) = child.wait();
  return output;
}

}  // namespace kv::platform

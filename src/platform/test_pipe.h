#pragma once
// For tests of readers that must never wait on a named pipe: a pipe under a file name of the
// test's choosing, and a bounded run of the reading code. A reader that does wait in open() is
// freed again (the test opens the pipe for writing and closes it), so a failing test ends with
// its failure instead of hanging.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace kv::testing {

class TrapPipe {
 public:
  explicit TrapPipe(std::filesystem::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0644) != 0) ADD_FAILURE() << "mkfifo " << path_ << " failed";
  }
  ~TrapPipe() {
    release_readers();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  TrapPipe(const TrapPipe&) = delete;
  TrapPipe& operator=(const TrapPipe&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Frees readers waiting in open(): with a writer opened and closed again they read end of
  // file. False when no reader had the pipe open.
  bool release_readers() const {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

 private:
  std::filesystem::path path_;
};

// Runs `work` on a thread of its own and returns its result. When it has not finished within
// `limit` (a bound far above what the work needs), the test fails and the pipes' readers are
// freed until it does.
template <class Work, class... Pipes>
auto finishes_without_waiting_on(std::chrono::seconds limit, Work&& work, const Pipes&... pipes) {
  auto result = std::async(std::launch::async, std::forward<Work>(work));
  if (result.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the work waited on a pipe (not done within " << limit.count() << " s)";
    while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      (pipes.release_readers(), ...);
    }
  }
  return result.get();
}

}  // namespace kv::testing

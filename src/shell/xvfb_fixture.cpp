/*
 * Runs a throwaway X server as a child process and captures its screen. Starting it blocks until
 * the server has written its display number to a pipe, after which DISPLAY in this process's
 * environment names that server. The returned object carries the ownership of DISPLAY, and the
 * captures pass the stored display name explicitly instead of reading the environment.
 */
#include "shell/xvfb_fixture.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/test_wait.h"

namespace kv::shell::testing {

std::optional<Xvfb> Xvfb::start(int width, int height, std::string* why) {
  if (!platform::find_on_path("Xvfb")) {
    *why = "Xvfb is not installed";
    return std::nullopt;
  }
  // -displayfd makes the server pick a free display and write its number to our pipe.
  int fds[2];
  if (::pipe(fds) != 0) {
    *why = "no pipe";
    return std::nullopt;
  }
  std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // The server inherits the write end under its own number; fds are not close-on-exec here.
  auto server = platform::ChildProcess::spawn(
      {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", geometry, "-nolisten", "tcp", "-noreset"},
      {.pipe_stdin = false, .pipe_stdout = false, .pipe_stderr = false, .working_dir = std::nullopt});
  ::close(fds[1]);
  if (!server) {
    ::close(fds[0]);
    *why = server.error();
    return std::nullopt;
  }
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + kv::testing::kPatience;
  // Each poll waits at most 100 ms, so the deadline is rechecked while the server is silent. If
  // the server exits early, read sees end of file, which works only because our own copy of the
  // write end is already closed.
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd poll_fd{fds[0], POLLIN, 0};
    if (::poll(&poll_fd, 1, 100) <= 0) continue;
    char ch = 0;
    if (::read(fds[0], &ch, 1) != 1) break;
    if (ch == '\n') break;
    number += ch;
  }
  ::close(fds[0]);
  if (number.empty()) {
    *why = "Xvfb did not report a display";
    return std::nullopt;
  }
  Xvfb xvfb;
  xvfb.server_ = std::move(*server);
  xvfb.display_ = ":" + number;
  xvfb.width_ = width;
  xvfb.height_ = height;
  xvfb.owns_display_ = true;
  ::setenv("DISPLAY", xvfb.display_.c_str(), 1);
  return xvfb;
}

// Clearing the source's flag leaves one owner of DISPLAY; otherwise destroying a moved-from object
// would unset it while the server is still in use.
Xvfb::Xvfb(Xvfb&& other) noexcept
    : server_(std::move(other.server_)),
      owns_display_(std::exchange(other.owns_display_, false)),
      display_(std::move(other.display_)),
      width_(other.width_),
      height_(other.height_) {}

Xvfb::~Xvfb() {
  if (owns_display_) ::unsetenv("DISPLAY");
}

std::optional<std::vector<uint8_t>> Xvfb::screenshot_rgb() const {
  auto output = platform::run_process({"import", "-display", display_, "-window", "root", "-depth", "8", "rgb:-"},
                                      kv::testing::kPatience);
  if (!output || output->exit_code != 0) return std::nullopt;
  std::vector<uint8_t> bytes(output->stdout_text.begin(), output->stdout_text.end());
  // Raw RGB has no header, so the length is what reveals a short or mis-sized capture: 640 x 480
  // must give 921600 bytes.
  if (bytes.size() != static_cast<size_t>(width_) * static_cast<size_t>(height_) * 3) return std::nullopt;
  return bytes;
}

bool Xvfb::screenshot_png(const std::string& path) const {
  auto output = platform::run_process({"import", "-display", display_, "-window", "root", path}, kv::testing::kPatience);
  return output && output->exit_code == 0;
}

}  // namespace kv::shell::testing

#include "platform/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kv::platform {
namespace fs = std::filesystem;

namespace {

std::string os_error(int error) { return std::strerror(error); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

void sync_folder(const fs::path& folder) {
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace

Status write_file_atomic(const fs::path& target, std::string_view bytes, const fs::path& temp) {
  Fd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.get() < 0) return fail(os_error(errno));
  auto cleanup_failure = [&](std::string message) -> Status {
    ::close(file.release());
    ::unlink(temp.c_str());
    return fail(std::move(message));
  };
  if (auto written = write_all(file.get(), bytes); !written) return cleanup_failure(written.error());
  if (::fsync(file.get()) != 0) return cleanup_failure(os_error(errno));
  if (::close(file.release()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return fail(os_error(error));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return fail(os_error(error));
  }
  sync_folder(target.parent_path());
  return {};
}

Status write_file_atomic(const fs::path& target, std::string_view bytes) {
  fs::path temp = target;
  temp += ".tmp";
  return write_file_atomic(target, bytes, temp);
}

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(os_error(errno));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return fail(os_error(errno));
  return buffer.str();
}

}  // namespace kv::platform

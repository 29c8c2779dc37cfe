/*
 * Writes files by replacing them whole and reads them back, with or without a size limit. A write
 * goes to a temporary file, is synced, and only then renamed over the target, so readers of the
 * target see the old content or the new. The limited reads share one opening step that checks the
 * file's type and size on the descriptor itself. Failures come back as message texts, mostly from
 * errno.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kv::platform {
namespace fs = std::filesystem;

namespace {

std::string os_error(int error) { return std::strerror(error); }

// Owns one descriptor and closes it on destruction; -1 means it owns none. Moving empties the
// source, so a descriptor is not closed twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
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

// A write may take only part of the bytes, so the loop drops what was written and goes on with the
// rest. An interrupted call is repeated.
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

// Syncs the folder so that the rename itself survives a crash. Errors are ignored, since the new
// file is already in place. A bare file name has an empty parent path, hence ".".
void sync_folder(const fs::path& folder) {
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace

// `temp` must be on the same file system as `target`, or the rename fails. Anything already in
// `temp` is overwritten.
Status write_file_atomic(const fs::path& target, std::string_view bytes, const fs::path& temp) {
  Fd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.get() < 0) return fail(os_error(errno));
  // Callers build the message before this body runs, so close and unlink cannot change the errno
  // it reports.
  auto cleanup_failure = [&](std::string message) -> Status {
    ::close(file.release());
    ::unlink(temp.c_str());
    return fail(std::move(message));
  };
  if (auto written = write_all(file.get(), bytes); !written) return cleanup_failure(written.error());
  // Must come before the rename, or a crash could leave the target's name on incomplete data.
  if (::fsync(file.get()) != 0) return cleanup_failure(os_error(errno));
  if (::close(file.release()) != 0) {
    // Saved first because unlink may overwrite errno.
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

// Uses the largest unit that divides the size evenly, so nothing is rounded: 2048 gives "2 KiB",
// but 1536 stays "1536 bytes".
std::string byte_size_text(std::uintmax_t bytes) {
  constexpr std::uintmax_t kKiB = 1024;
  constexpr std::uintmax_t kMiB = kKiB * 1024;
  constexpr std::uintmax_t kGiB = kMiB * 1024;
  if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

namespace {

std::string too_large_text(std::uintmax_t max_bytes) {
  return "it is larger than " + byte_size_text(max_bytes) + ", the most this program reads";
}

// Opens `path` for reading and checks what the descriptor is. Non-blocking, so that opening a
// pipe without a writer returns at once; the file type is then checked on the open descriptor
// itself, not on a name that could change in between.
Result<Fd> open_regular_file(const fs::path& path, std::uintmax_t max_bytes, struct stat& info) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return fail(os_error(errno));
  if (::fstat(fd.get(), &info) != 0) return fail(os_error(errno));
  if (S_ISDIR(info.st_mode)) return fail("it is a folder, not a file");
  if (S_ISFIFO(info.st_mode)) return fail("it is a pipe, not a file");
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return fail("it is a device, not a file");
  if (S_ISSOCK(info.st_mode)) return fail("it is a socket, not a file");
  if (!S_ISREG(info.st_mode)) return fail("it is not a regular file");
  // A file of exactly max_bytes is accepted.
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return fail(too_large_text(max_bytes));
  return fd;
}

}  // namespace

// The descriptor closes on return, so the answer holds for that moment; read_regular_file checks
// again on its own.
Status check_regular_file(const fs::path& path, std::uintmax_t max_bytes) {
  struct stat info {};
  Result<Fd> fd = open_regular_file(path, max_bytes, info);
  if (!fd) return fail(fd.error());
  return {};
}

Result<std::string> read_regular_file(const fs::path& path, std::uintmax_t max_bytes) {
  struct stat info {};
  Result<Fd> fd = open_regular_file(path, max_bytes, info);
  if (!fd) return fail(fd.error());
  const std::string too_large = too_large_text(max_bytes);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  // The file may grow while it is read: the limit holds for what is read, not for what was stat'ed.
  char chunk[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd->get(), chunk, sizeof(chunk));
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (got == 0) break;
    // Checked before appending, so bytes never exceeds the limit.
    if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) return fail(too_large);
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return bytes;
}

}  // namespace kv::platform

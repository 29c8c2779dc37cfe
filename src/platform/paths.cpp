/*
 * Works out the program's folders from environment variables, with the current folder as the last
 * resort, and makes timestamps for file names. The environment is read anew on each call, so a
 * changed variable takes effect at the next one. data_dir() also creates folders, while
 * config_dir() only names one.
 */
#include "platform/paths.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <system_error>

namespace kv::platform {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  // An unset and an empty variable both count as missing, so the caller moves on to its next
  // choice.
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;  // XDG says relative values are to be ignored
  return path;
}

}  // namespace

std::optional<fs::path> home_dir() { return env_path("HOME"); }

fs::path data_dir() {
  fs::path base;
  if (auto xdg = env_path("XDG_DATA_HOME")) {
    base = *xdg / "Kavaleon" / "data";
  } else if (auto home = home_dir()) {
    base = *home / ".local" / "share" / "Kavaleon" / "data";
  } else {
    // Here the subfolders go straight into the current folder, without "Kavaleon/data".
    base = fs::current_path();
  }
  std::error_code ignored;
  for (const char* sub : {"models", "sd", "generated", "library", "ffmpeg"}) {
    fs::create_directories(base / sub, ignored);
  }
  return base;
}

fs::path config_dir() {
  if (auto xdg = env_path("XDG_CONFIG_HOME")) return *xdg / "Kavaleon";
  if (auto home = home_dir()) return *home / ".config" / "Kavaleon";
  return fs::current_path();
}

std::optional<fs::path> executable_dir() {
  std::array<char, 4096> buffer{};
  // readlink() adds no terminating zero, so the path is built from the returned length.
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return std::nullopt;
  return fs::path(std::string(buffer.data(), static_cast<size_t>(length))).parent_path();
}

std::string file_name_timestamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  // localtime_r() fills the caller's own struct, so threads don't share a result.
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return buf;
}

}  // namespace kv::platform

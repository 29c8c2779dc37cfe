#pragma once
// For tests: an empty folder of their own under the system's temporary folder, removed again.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kv::testing {

// "<prefix>_<name>_<process id>" in the temporary folder, emptied and created anew. The process
// id keeps test binaries that run at the same time apart.
inline std::filesystem::path fresh_test_dir(std::string_view prefix, std::string_view name) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              (std::string(prefix) + "_" + std::string(name) + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// A fresh_test_dir that is removed with all it holds when the object goes: at the end of the
// test, and also when an assertion ended the test early. Folders a test made read-only are
// opened up first, so they go as well.
class ScratchDir {
 public:
  ScratchDir(std::string_view prefix, std::string_view name) : path_(fresh_test_dir(prefix, name)) {}
  ~ScratchDir() { remove_all_of(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  operator const std::filesystem::path&() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
  std::string string() const { return path_.string(); }
  const char* c_str() const { return path_.c_str(); }

  // Removes `path` and everything below it, whatever the permissions; errors are ignored.
  static void remove_all_of(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(path, error))) {
      fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
      for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        remove_all_of(it->path());
      }
    }
    fs::remove_all(path, error);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace kv::testing

#pragma once
// For tests: an empty folder of their own under the system's temporary folder.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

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

}  // namespace kv::testing

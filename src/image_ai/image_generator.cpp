/*
 * Finds the picture generator by trying fixed places in order and returning the first regular file
 * that the user may execute.
 */
#include "image_ai/image_generator.h"

#include <unistd.h>

#include <vector>

#include "platform/paths.h"

namespace kv {
namespace fs = std::filesystem;

const char* image_generator_executable_name() { return "sd-cli"; }

std::optional<fs::path> find_image_generator_in(const fs::path& data_dir, const std::optional<fs::path>& program_dir) {
  std::vector<fs::path> candidates{data_dir / "sd" / image_generator_executable_name()};
  // With no program folder known, only the data folder is searched.
  if (program_dir) {
    candidates.push_back(*program_dir / "sd" / image_generator_executable_name());
    candidates.push_back(*program_dir / ".." / "Resources" / "sd" / image_generator_executable_name());
  }
  for (const fs::path& candidate : candidates) {
    // Takes the error of a missing or unreadable path, which then counts as no match instead of
    // throwing.
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> find_image_generator() {
  return find_image_generator_in(platform::data_dir(), platform::executable_dir());
}

}  // namespace kv

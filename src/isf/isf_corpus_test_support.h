#pragma once
// Tests: the shared collection of real ISF files, read in place, and what is known of it: how
// many files each unsupported feature keeps out, and how many are supported. The collection is
// fixed, so a change in these counts is a change in the parser, not in the files.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kv::isf_corpus {

inline std::filesystem::path folder() { return std::filesystem::path(KAVALEON_CORPUS_DIR) / "isf"; }

// The ".fs" files of the collection, sorted by path.
inline std::vector<std::filesystem::path> files() {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder(), ec)) {
    if (entry.path().extension() == ".fs") found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

inline constexpr int kFiles = 321;
inline constexpr int kSupported = 219;

// The unsupported feature recorded for the other files, and how many files record it.
inline const std::map<std::string, int>& unsupported() {
  static const std::map<std::string, int> counts = {
      {"audio inputs aren't supported yet", 2},
      {"audioFFT inputs aren't supported yet", 5},
      {"imported images aren't supported yet", 4},
      {"more than 32 input values", 2},
      {"multi-pass shaders aren't supported yet", 69},
      {"shaders with their own vertex shader (.vs) aren't supported yet", 20},
  };
  return counts;
}

}  // namespace kv::isf_corpus

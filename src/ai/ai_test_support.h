#pragma once
// Golden files of the AI tests: under src/ai/testdata, rewritten when KAVALEON_UPDATE_GOLDEN is set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ai/fake_messages_api.h"

namespace kv::ai::testing {

inline std::filesystem::path golden_path(const std::string& name) {
  return std::filesystem::path(KAVALEON_SOURCE_DIR) / "src" / "ai" / "testdata" / name;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void expect_golden(const std::string& name, const std::string& text) {
  const std::filesystem::path path = golden_path(name);
  if (std::getenv("KAVALEON_UPDATE_GOLDEN") != nullptr) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  EXPECT_EQ(text, read_text(path)) << "golden " << path;
}

// The request as a golden text: the method and path, the headers (one "name: value" line each,
// in the server's order) and a blank line, then the body as it came.
inline std::string request_text(const ReceivedRequest& request) {
  std::string text = request.method + " " + request.path + "\n";
  for (const auto& [name, value] : request.headers) text += name + ": " + value + "\n";
  return text + "\n" + request.body + "\n";
}

}  // namespace kv::ai::testing

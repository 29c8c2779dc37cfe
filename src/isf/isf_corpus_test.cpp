// Reads the shared collection of real ISF files in place: every file parses or fails with one of
// the known texts, and every supported shader compiles to SPIR-V.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "isf/isf.h"

namespace fs = std::filesystem;

namespace {

fs::path corpus_dir() { return fs::path(KAVALEON_CORPUS_DIR) / "isf"; }

std::vector<fs::path> corpus_files() {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(corpus_dir(), ec)) {
    if (entry.path().extension() == ".fs") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool is_known_parse_error(const std::string& error) {
  return error.starts_with("Can't read ") || error == "Not an ISF file: no /*{ ... }*/ header" ||
         error == "Unterminated ISF header comment" || error.starts_with("ISF header is not valid JSON: ");
}

bool is_known_unsupported(const std::string& error) {
  return error.ends_with(" inputs aren't supported yet") || error == "more than 32 input values" ||
         error == "multi-pass shaders aren't supported yet" || error == "imported images aren't supported yet" ||
         error == "shaders with their own vertex shader (.vs) aren't supported yet";
}

// A compile failure's kind: the first report after the location ("ERROR: 0:12: ").
std::string failure_reason(const std::string& error) {
  std::string reason = error;
  if (const auto at = reason.find("ERROR: "); at != std::string::npos) {
    reason.erase(0, at + 7);
    if (const auto colon = reason.find(": ", reason.find(':') + 1); colon != std::string::npos) reason.erase(0, colon + 2);
    if (const auto next = reason.find(" ERROR: "); next != std::string::npos) reason.erase(next);
  }
  return reason.substr(0, 120);
}

void print_counts(const std::string& title, const std::map<std::string, int>& counts) {
  std::cout << title << "\n";
  for (const auto& [reason, count] : counts) std::cout << "  " << count << "  " << reason << "\n";
}

}  // namespace

TEST(IsfCorpus, EveryFileParsesOrFailsWithAKnownText) {
  const std::vector<fs::path> files = corpus_files();
  if (files.empty()) GTEST_SKIP() << "no ISF corpus at " << corpus_dir();
  int supported = 0;
  std::map<std::string, int> unsupported;
  std::map<std::string, int> failed;
  for (const fs::path& file : files) {
    auto result = kv::parse_isf(file);
    if (!result) {
      EXPECT_TRUE(is_known_parse_error(result.error())) << file << ": " << result.error();
      ++failed[result.error().substr(0, result.error().find(':', 30))];
      continue;
    }
    const kv::IsfShader& shader = **result;
    EXPECT_EQ(shader.name, file.stem().string());
    EXPECT_LE(kv::pack_isf_values(shader).size(), kv::kIsfMaxValues);
    if (shader.error) {
      EXPECT_TRUE(is_known_unsupported(*shader.error)) << file << ": " << *shader.error;
      ++unsupported[*shader.error];
    } else {
      ++supported;
    }
  }
  std::cout << files.size() << " ISF files: " << supported << " supported\n";
  print_counts("unsupported:", unsupported);
  print_counts("not parsed:", failed);
}

TEST(IsfCorpus, EverySupportedShaderCompilesToSpirv) {
  const std::vector<fs::path> files = corpus_files();
  if (files.empty()) GTEST_SKIP() << "no ISF corpus at " << corpus_dir();
  int compiled = 0;
  std::map<std::string, int> reasons;
  std::vector<std::string> failures;
  for (const fs::path& file : files) {
    auto result = kv::parse_isf(file);
    if (!result || (*result)->error) continue;
    auto words = kv::isf_to_spirv(**result);
    if (words) {
      ++compiled;
      continue;
    }
    ++reasons[failure_reason(words.error())];
    failures.push_back(words.error().substr(0, 400));
  }
  std::cout << compiled << " compiled, " << failures.size() << " failed\n";
  print_counts("failures by reason:", reasons);
  for (const std::string& failure : failures) std::cout << "  " << failure << "\n";
  // Every single-pass shader of the collection compiles today; a failure is a regression.
  EXPECT_TRUE(failures.empty());
}

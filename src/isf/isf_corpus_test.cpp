// Reads the shared collection of real ISF files in place: every file parses, the unsupported ones
// record their known texts in the known numbers, and every supported shader compiles to SPIR-V.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "isf/isf.h"
#include "isf/isf_corpus_test_support.h"

namespace fs = std::filesystem;

namespace {

// Texts with a fixed wording are compared whole; the two that go on with a path or the JSON
// reader's message are matched by their start.
bool is_known_parse_error(const std::string& error) {
  return error.starts_with("Can't read ") || error == "Not an ISF file: no /*{ ... }*/ header" ||
         error == "Unterminated ISF header comment" || error.starts_with("ISF header is not valid JSON: ");
}

// Input types are matched by the ending because the header's own TYPE text comes first, as in
// "audio inputs aren't supported yet".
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
    // The inner find steps over the colon inside "0:12", so the outer one stops at the ": " after
    // the line number: "0:12: 'x' : undeclared" becomes "'x' : undeclared". Without it, a location
    // with a space after its first colon would be cut too early.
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
  const std::vector<fs::path> files = kv::isf_corpus::files();
  // files() swallows a directory error and returns an empty list, so a missing folder has to stop
  // the test here.
  ASSERT_FALSE(files.empty()) << "no ISF corpus at " << kv::isf_corpus::folder();
  int supported = 0;
  std::map<std::string, int> unsupported;
  std::map<std::string, int> failed;
  for (const fs::path& file : files) {
    auto result = kv::parse_isf(file);
    if (!result) {
      EXPECT_TRUE(is_known_parse_error(result.error())) << file << ": " << result.error();
      // The search starts at 30 to pass the colon at index 28 of "ISF header is not valid JSON: ",
      // which keeps part of the reader's message in the key. With no later colon, find gives npos
      // and the whole text is the key.
      ++failed[result.error().substr(0, result.error().find(':', 30))];
      continue;
    }
    const kv::IsfShader& shader = **result;
    EXPECT_EQ(shader.name, file.stem().string());
    // Checked for unsupported shaders too, so files with more than 32 values exercise the clamp in
    // pack_isf_values.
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
  EXPECT_EQ(int(files.size()), kv::isf_corpus::kFiles);
  EXPECT_EQ(supported, kv::isf_corpus::kSupported);
  // Each file counts once, under the first feature recorded, so reordering the checks in the
  // parser can shift these numbers even when the supported total stays the same.
  EXPECT_EQ(unsupported, kv::isf_corpus::unsupported());
  EXPECT_TRUE(failed.empty());
}

TEST(IsfCorpus, EverySupportedShaderCompilesToSpirv) {
  const std::vector<fs::path> files = kv::isf_corpus::files();
  ASSERT_FALSE(files.empty()) << "no ISF corpus at " << kv::isf_corpus::folder();
  int compiled = 0;
  std::map<std::string, int> reasons;
  std::vector<std::string> failures;
  for (const fs::path& file : files) {
    auto result = kv::parse_isf(file);
    // Files skipped here are judged by the test above; the final count still notices if too many
    // are skipped.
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
  // An empty failure list alone would also pass if the parser began to reject good files, so the
  // number compiled is checked as well.
  EXPECT_EQ(compiled, kv::isf_corpus::kSupported);
}

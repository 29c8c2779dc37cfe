/*
 * Checks the search order by adding a runnable file to one place after another, from the last
 * place searched to the first.
 */
#include "image_ai/image_generator.h"
#include "platform/test_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace kv {
namespace {
namespace fs = std::filesystem;

void make_executable(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  ::chmod(path.c_str(), 0755);
}

TEST(ImageGenerator, SearchOrderDataFolderThenBesideProgram) {
  const kv::testing::ScratchDir root("kv_sd", "search");
  fs::path data = root / "data";
  fs::path program = root / "bin";
  EXPECT_FALSE(find_image_generator_in(data, program));

  // The expected path keeps its "..", because the search returns the candidate as it was built.
  make_executable(program / ".." / "Resources" / "sd" / "sd-cli");
  EXPECT_EQ(find_image_generator_in(data, program), program / ".." / "Resources" / "sd" / "sd-cli");
  // The earlier files stay in place, so each new one has to win by order alone.
  make_executable(program / "sd" / "sd-cli");
  EXPECT_EQ(find_image_generator_in(data, program), program / "sd" / "sd-cli");
  make_executable(data / "sd" / "sd-cli");
  EXPECT_EQ(find_image_generator_in(data, program), data / "sd" / "sd-cli");

  // A file that cannot be run is not the generator.
  ::chmod((data / "sd" / "sd-cli").c_str(), 0644);
  // With its execute bits gone the data folder's file is passed over, and the search moves on to
  // the next place.
  EXPECT_EQ(find_image_generator_in(data, program), program / "sd" / "sd-cli");
}

}  // namespace
}  // namespace kv

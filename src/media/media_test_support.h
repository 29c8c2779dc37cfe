#pragma once
// Shared set-up of the media tests: a private data folder and clips made with ffmpeg's test source.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "platform/process.h"
#include "platform/test_dir.h"

namespace kv::testing {

class MediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_dir("kv_media", ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_ / "data");
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);  // no installed ffmpeg of the user's
  }
  // Decoder threads of dropped players may still be ending for a moment, and one that looks for
  // ffmpeg makes the data folder again: remove the folder until it stays gone.
  void TearDown() override {
    int quiet = 0;
    for (int attempt = 0; attempt < 200 && quiet < 5; ++attempt) {
      std::error_code ec;
      const bool existed = std::filesystem::exists(dir_, ec);
      std::filesystem::remove_all(dir_, ec);
      quiet = (!existed && !ec) ? quiet + 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // A clip of ffmpeg's moving test pattern: `seconds` long, 25 frames per second.
  std::filesystem::path make_clip(const std::string& name, double seconds, int width = 64, int height = 48) {
    std::filesystem::path path = dir_ / name;
    auto made = platform::run_process({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                       "testsrc=duration=" + std::to_string(seconds) + ":size=" +
                                           std::to_string(width) + "x" + std::to_string(height) + ":rate=25",
                                       "-pix_fmt", "yuv420p", "-y", path.native()});
    EXPECT_TRUE(made && made->exit_code == 0) << (made ? made->stderr_text : made.error());
    return path;
  }

  std::filesystem::path dir_;
};

}  // namespace kv::testing

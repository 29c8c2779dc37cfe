#pragma once
// Starts a private Xvfb server for tests that need real windows, and points DISPLAY at it.
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace kv::shell::testing {

class Xvfb {
 public:
  // Starts Xvfb with a screen of `width` x `height`; nullopt (with `why`) when it cannot run.
  static std::optional<Xvfb> start(int width, int height, std::string* why);
  Xvfb(Xvfb&& other) noexcept;
  Xvfb& operator=(Xvfb&&) = delete;
  ~Xvfb();

  const std::string& display() const { return display_; }
  // The whole screen as RGB bytes (width * height * 3), through ImageMagick's import.
  std::optional<std::vector<uint8_t>> screenshot_rgb() const;
  // Also writes a PNG copy of the screen to `path` (for people to look at).
  bool screenshot_png(const std::string& path) const;
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  Xvfb() = default;
  std::optional<platform::ChildProcess> server_;
  bool owns_display_ = false;  // false once moved from
  std::string display_;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace kv::shell::testing

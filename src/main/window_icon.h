#pragma once
// The window icon: a PNG built into the program, read at start without the image codec (whose
// libraries would cost the start more than the whole window).
#include <cstdint>
#include <span>
#include <vector>

#include "platform/result.h"

namespace kv {

struct IconPixels {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // straight alpha, rows top to bottom
};

// A non-interlaced 8-bit PNG (grey, grey and alpha, RGB or RGBA) of at most 1024 x 1024 pixels as
// RGBA; anything else, or a damaged file, is an error.
Result<IconPixels> read_icon_png(std::span<const uint8_t> png);

}  // namespace kv

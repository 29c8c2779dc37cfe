// Every built-in shader body compiles with the compositor module and, in the shader test render,
// draws a picture that is neither black nor flat, moves between the two moments, and changes
// visibly when either knob goes from 0.2 to 0.8.
#include "library/library_shaders.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "engine/test_render.h"
#include "gpu/gpu_test_support.h"

namespace kv {
namespace {

// Mean absolute difference of two RGBA pictures over the colour channels, 0..1.
float mean_difference(const uint8_t* x, const uint8_t* y, size_t bytes) {
  double sum = 0.0;
  for (size_t i = 0; i < bytes; ++i) {
    if (i % 4 != 3) sum += std::abs(int(x[i]) - int(y[i]));
  }
  return float(sum / (255.0 * double(bytes) * 0.75));
}

float max_luma(const uint8_t* px, size_t bytes) {
  float best = 0.0f;
  for (size_t i = 0; i + 3 < bytes; i += 4) {
    best = std::max(best, (0.299f * px[i] + 0.587f * px[i + 1] + 0.114f * px[i + 2]) / 255.0f);
  }
  return best;
}

float luma_spread(const uint8_t* px, size_t bytes) {
  double sum = 0.0, square = 0.0;
  const double n = double(bytes / 4);
  for (size_t i = 0; i + 3 < bytes; i += 4) {
    const double l = (0.299 * px[i] + 0.587 * px[i + 1] + 0.114 * px[i + 2]) / 255.0;
    sum += l;
    square += l * l;
  }
  const double mean = sum / n;
  return float(std::sqrt(std::max(0.0, square / n - mean * mean)));
}

class LibraryShaders : public gpu::testing::SharedDeviceTest<::testing::Test> {};

TEST_F(LibraryShaders, EveryBodyDrawsMovesAndAnswersBothKnobs) {
  ASSERT_NE(gpu_, nullptr);
  const auto [width, height] = test_render_size();
  const size_t frame = size_t{width} * height * 4;
  for (const LibraryShaderSource& source : library_shader_sources()) {
    SCOPED_TRACE(std::string(source.file));
    EXPECT_NE(source.code.find("fn shade("), std::string_view::npos);
    EXPECT_FALSE(source.knob_a.empty() || source.knob_b.empty());
    EXPECT_TRUE(source.param_a >= 0.2f && source.param_a <= 0.6f) << source.param_a;
    EXPECT_TRUE(source.param_b >= 0.0f && source.param_b <= 0.8f) << source.param_b;
    // Knob pairs: the starting values, then a low and high, then b low and high.
    const float a0 = source.param_a, b0 = source.param_b;
    const std::array<std::array<float, 2>, 5> knobs{{{a0, b0}, {0.2f, b0}, {0.8f, b0}, {a0, 0.2f}, {a0, 0.8f}}};
    auto frames = render_shader_frames(*gpu_, ShaderKind::Generator, source.code, knobs);
    ASSERT_TRUE(frames) << frames.error();
    ASSERT_EQ(frames->size(), knobs.size() * 2 * frame);
    const uint8_t* px = frames->data();
    auto pair = [&](size_t k) { return px + k * 2 * frame; };
    EXPECT_GT(max_luma(px, frame), 0.08f) << "black";
    EXPECT_GT(luma_spread(px, frame), 0.02f) << "flat";
    EXPECT_GT(mean_difference(px, px + frame, frame), 0.004f) << "does not move";
    EXPECT_GT(mean_difference(pair(1), pair(2), frame), 0.01f) << "knob a changes nothing";
    EXPECT_GT(mean_difference(pair(3), pair(4), frame), 0.01f) << "knob b changes nothing";
  }
}

}  // namespace
}  // namespace kv

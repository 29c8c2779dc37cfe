// The shader test render on llvmpipe: measurements of known shaders, compile errors passed on,
// the PNG dumps, and an endless loop that times out in its child process while a live engine on
// another device keeps drawing.
#include "engine/test_render.h"

#include <gtest/gtest.h>
#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "gpu/gpu_test_support.h"
#include "platform/test_dir.h"
#include "platform/test_wait.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Everything between a test function's name and its body. The two wrappers below add the name in
// front and the closing brace behind, so a test's body is only WGSL statements that may use these
// parameters and must return a vec4<f32>.
constexpr std::string_view kParameters =
    "(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {\n";
std::string generator(std::string_view body) { return "fn shade" + std::string(kParameters) + std::string(body) + "\n}\n"; }
std::string effect(std::string_view body) { return "fn effect" + std::string(kParameters) + std::string(body) + "\n}\n"; }

// llvmpipe ends any loop after 65,535 rounds, so the body is made heavy enough to keep the loop
// running for tens of seconds there; on other GPUs it never ends.
const std::string kEndlessLoop = generator(
    "  var x = uv.x;\n"
    "  loop {\n"
    "    for (var j = 0; j < 32; j++) { x = sin(x * 1.7 + t) + cos(x * 0.3); }\n"
    "    if (x == 7.0 + t) { break; }\n"
    "  }\n"
    "  return vec4<f32>(x, x, x, 1.0);");

// The largest luma of the effects' input picture, from its definition.
float input_picture_max_luma(uint32_t w, uint32_t h) {
  float best = 0.0f;
  for (uint32_t i = 0; i < h; ++i) {
    for (uint32_t j = 0; j < w; ++j) {
      // Samples at the pixel's left and top edge, not its centre, so x stays below 1: with w = 64
      // the last column is 63 / 64 = 0.984.
      float x = float(j) / float(w), y = float(i) / float(h);
      // Scaling x by w / h makes the bright disc round in pixels: at 64 x 36 its radius is 0.22 *
      // 36 = 7.9 pixels both ways.
      float d = std::hypot((x - 0.5f) * float(w) / float(h), y - 0.5f) < 0.22f ? 0.5f : 0.0f;
      // Sums inside the disc can pass 1 (red does near its right edge), hence the clamp. The cast
      // then truncates, so 0.5 becomes 127, not 128. The identity case compares within 1e-6, so
      // these bytes must match the real picture's exactly.
      auto byte = [](float v) { return float(uint8_t(std::clamp(255.0f * std::min(v, 1.0f), 0.0f, 255.0f))); };
      float luma = (0.299f * byte(0.6f * x + 0.15f + d) + 0.587f * byte(0.5f * y + 0.1f + d) +
                    0.114f * byte(0.3f * (1.0f - x) + 0.2f + d)) / 255.0f;
      best = std::max(best, luma);
    }
  }
  return best;
}

class TestRender : public gpu::testing::SharedDeviceTest<::testing::Test> {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can dereference gpu_
  // without checking it.
  void SetUp() override { ASSERT_NE(gpu_, nullptr); }
};

// One row of the measurement table: a shader and the range each figure must fall in. Equal ends
// such as {0, 0} ask for that exact value, give or take the slack in check().
struct Expected {
  const char* name;
  ShaderKind kind;
  std::string code;
  // Each bound is checked when set: {min, max}.
  std::pair<float, float> max_luma;
  std::pair<float, float> luma_spread;
  std::pair<float, float> frame_change;
  std::pair<float, float> input_difference;
};

TEST_F(TestRender, MeasuresKnownShaders) {
  // Must be the size that test_render_size() gives without a dump folder, because the brightest
  // pixel depends on where the grid samples the picture.
  const float input_max = input_picture_max_luma(64, 36);
  // The ranges follow from the two fixed times, 1.3 and 3.9. The flashing shader is black in the
  // first frame and white in the second, so its spread is 0 while its maximum and change are 1. An
  // even ramp from 0 to 1 has a standard deviation of 1 / sqrt(12) = 0.289, inside 0.25 to 0.32.
  const std::vector<Expected> cases = {
      {"constant black", ShaderKind::Generator, generator("  return vec4<f32>(0.0, 0.0, 0.0, 1.0);"), {0, 0}, {0, 0},
       {0, 0}, {0, 0}},
      {"static gradient", ShaderKind::Generator, generator("  return vec4<f32>(uv.x, uv.x, uv.x, 1.0);"),
       {0.95f, 1.0f}, {0.25f, 0.32f}, {0, 0}, {0, 0}},
      {"flashing white", ShaderKind::Generator,
       generator("  let v = select(0.0, 1.0, t > 2.0);\n  return vec4<f32>(v, v, v, 1.0);"), {1, 1}, {0, 0}, {1, 1},
       {0, 0}},
      {"identity effect", ShaderKind::Effect, effect("  return sample0(uv);"), {input_max, input_max}, {0.05f, 1},
       {0, 0}, {0, 0}},
      {"inverting effect", ShaderKind::Effect, effect("  let c = sample0(uv);\n  return vec4<f32>(1.0 - c.rgb, 1.0);"),
       {0.3f, 1}, {0.05f, 1}, {0, 0}, {0.1f, 1}},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.name);
    auto eval = test_render_shader(*gpu_, c.kind, c.code);
    ASSERT_TRUE(eval) << eval.error();
    EXPECT_EQ(eval->kind, c.kind);
    auto check = [](const char* what, float value, std::pair<float, float> range) {
      EXPECT_GE(value, range.first - 1e-6f) << what;
      EXPECT_LE(value, range.second + 1e-6f) << what;
    };
    check("max_luma", eval->max_luma, c.max_luma);
    check("luma_spread", eval->luma_spread, c.luma_spread);
    check("frame_change", eval->frame_change, c.frame_change);
    check("input_difference", eval->input_difference, c.input_difference);
  }
}

TEST_F(TestRender, CompileErrorsArePassedOnUnchanged) {
  const std::string broken = generator("  return colr;");
  // The expected text comes from building the same pipeline directly, so the test does not depend
  // on the shader compiler's wording.
  CompositorLayouts layouts = create_compositor_layouts(*gpu_);
  auto direct = build_custom_pipeline(*gpu_, layouts.pipeline_layout.get(), ShaderKind::Generator, broken);
  ASSERT_FALSE(direct);
  auto eval = test_render_shader(*gpu_, ShaderKind::Generator, broken);
  ASSERT_FALSE(eval);
  EXPECT_EQ(eval.error(), direct.error());
  // The prefix is how a caller tells a failed render from a compile error, so a compile message
  // must not carry it.
  EXPECT_FALSE(eval.error().starts_with("Test render"));
  // The worker's form gives the same text through its child process.
  auto isolated = test_render_shader(ShaderKind::Generator, broken);
  ASSERT_FALSE(isolated);
  EXPECT_EQ(isolated.error(), direct.error());
}

TEST_F(TestRender, ChildProcessGivesTheSameMeasurements) {
  // Varies with both uv.x and t, so spread and change are not zero and the comparison below has
  // real figures to work on.
  const std::string wave =
      generator("  let v = 0.5 + 0.5 * sin(uv.x * 9.0 + t);\n  return vec4<f32>(v, uv.y, 0.2, 1.0);");
  auto here = test_render_shader(*gpu_, ShaderKind::Generator, wave);
  auto there = test_render_shader(ShaderKind::Generator, wave);
  ASSERT_TRUE(here) << here.error();
  ASSERT_TRUE(there) << there.error();
  // Exact equality on purpose: both devices must draw the same pixels, and the child's answer must
  // carry the floats without losing digits.
  EXPECT_EQ(there->max_luma, here->max_luma);
  EXPECT_EQ(there->luma_spread, here->luma_spread);
  EXPECT_EQ(there->frame_change, here->frame_change);
  EXPECT_EQ(there->input_difference, here->input_difference);
  EXPECT_EQ(there->kind, ShaderKind::Generator);
  EXPECT_GT(here->frame_change, 0.0f);
}

TEST_F(TestRender, KnobsReachTheShaderHereAndInTheChild) {
  const std::string knobs = generator("  return vec4<f32>(a, b, 0.0, 1.0);");
  // Neither set uses the default 0.5, which would give a luma of 0.443 and miss both expected
  // values, so knobs that get lost on the way are noticed.
  TestRenderOptions low, high;
  low.param_a = 0.2f;
  low.param_b = 0.2f;
  high.param_a = 0.8f;
  high.param_b = 0.8f;
  auto here_low = test_render_shader(*gpu_, ShaderKind::Generator, knobs, low);
  auto here_high = test_render_shader(*gpu_, ShaderKind::Generator, knobs, high);
  auto there_high = test_render_shader(ShaderKind::Generator, knobs, high);
  ASSERT_TRUE(here_low && here_high && there_high);
  // luma of (a, b, 0) = 0.299 a + 0.587 b, within a byte's rounding
  EXPECT_NEAR(here_low->max_luma, 0.886f * 0.2f, 0.01f);
  EXPECT_NEAR(here_high->max_luma, 0.886f * 0.8f, 0.01f);
  EXPECT_EQ(there_high->max_luma, here_high->max_luma);
}

// Sets KAVALEON_EVAL_DUMP for the scope of one test.
class DumpFolder {
 public:
  explicit DumpFolder(const std::filesystem::path& folder) { ::setenv("KAVALEON_EVAL_DUMP", folder.c_str(), 1); }
  // Removes the variable instead of restoring an earlier value, so tests that run later in this
  // process render at the small size.
  ~DumpFolder() { ::unsetenv("KAVALEON_EVAL_DUMP"); }
};

TEST_F(TestRender, DumpWritesBothFramesAtTheLargerSize) {
  const kv::testing::ScratchDir folder("kv_eval_dump", "frames");
  const std::string code = generator("  return vec4<f32>(uv.x, 0.5, 0.0, 1.0);");
  {
    DumpFolder dump(folder);
    EXPECT_EQ(test_render_size(), (std::pair<uint32_t, uint32_t>{512, 288}));
    auto eval = test_render_shader(*gpu_, ShaderKind::Generator, code);
    ASSERT_TRUE(eval) << eval.error();
  }
  std::vector<std::filesystem::path> written;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) written.push_back(entry.path());
  // Directory order is unspecified. The two names differ only in the frame digit at the end, so
  // sorting puts frame 0 at index 0, as the loop below expects.
  std::sort(written.begin(), written.end());
  ASSERT_EQ(written.size(), 2u);
  // The form that takes a context draws in this process, so the names carry this process's id.
  const std::string stem = "eval-" + std::to_string(::getpid()) + "-";
  for (size_t f = 0; f < 2; ++f) {
    std::string name = written[f].filename().string();
    EXPECT_TRUE(name.starts_with(stem) && name.ends_with("-" + std::to_string(f) + ".png")) << name;
    auto in = OIIO::ImageInput::open(written[f].string());
    ASSERT_TRUE(in) << name;
    EXPECT_EQ(in->spec().width, 512);
    EXPECT_EQ(in->spec().height, 288);
    EXPECT_EQ(in->spec().nchannels, 4);
  }
  // Also takes away the parent of the "missing" folder used next.
  std::filesystem::remove_all(folder);

  // A dump folder that does not exist only loses the pictures.
  DumpFolder missing(folder / "missing");
  auto eval = test_render_shader(*gpu_, ShaderKind::Generator, code);
  ASSERT_TRUE(eval) << eval.error();
  EXPECT_GT(eval->luma_spread, 0.0f);
  EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

// A generator pass of the engine's plasma at time t into "output", read back at one pixel.
std::array<uint8_t, 4> live_pixel(Engine& engine, float t, Clock::duration& took) {
  Pass pass;
  pass.kind = PassKind::Generator;
  pass.target = TextureRef::Output();
  pass.uniforms.a = {t, 0.0f, 1.0f, 1.0f};  // mode 1: plasma
  pass.uniforms.b = {64.0f, 36.0f, 1.0f, 1.0f};
  pass.uniforms.p = {0.5f, 0.5f, 1.0f, 0.0f};
  pass.uniforms.color = {1.0f, 1.0f, 1.0f, 1.0f};
  pass.uniforms.xf = {0.0f, 0.0f, 1.0f, 0.0f};
  pass.uniforms.xf2 = {1.0f, 1.0f, 0.0f, 0.0f};
  std::vector<Pass> passes{pass};
  auto start = Clock::now();
  engine.run_passes(passes);
  // The readback waits for the GPU, so the measured time covers the drawing as well as the
  // submission.
  auto pixels = gpu::read_texture_rgba8(engine.gpu, engine.output.texture.get(), kv::testing::kPatience);
  took = Clock::now() - start;
  if (!pixels) {
    // The ASSERT macros need a function returning void; this one records the failure and returns a
    // zero pixel.
    ADD_FAILURE() << pixels.error();
    return {};
  }
  // Column 20 of row 18 in rows of 64 pixels: (18 * 64 + 20) * 4 = byte 4688. This holds only for
  // an engine made 64 pixels wide.
  size_t i = (size_t{18} * 64 + 20) * 4;
  return {(*pixels)[i], (*pixels)[i + 1], (*pixels)[i + 2], (*pixels)[i + 3]};
}

TEST_F(TestRender, EndlessLoopTimesOutWhileTheLiveOutputKeepsDrawing) {
  auto made = Engine::create(*gpu_, nullptr, 64, 36);
  ASSERT_TRUE(made) << made.error();
  Engine& engine = **made;

  TestRenderOptions short_waits;
  short_waits.device_wait = 1s;
  short_waits.map_wait = 500ms;
  auto start = Clock::now();
  // Without the async policy the call could be deferred until get(), and the loop below would not
  // see it become ready. The future is declared after short_waits, so on an early return its
  // destructor waits for the task before the captured options go away.
  auto worker = std::async(std::launch::async,
                           [&] { return test_render_shader(ShaderKind::Generator, kEndlessLoop, short_waits); });

  // The UI thread goes on rendering frames of its own while the test render runs. The child is
  // killed once the waits are over, so the answer is the timed-out text, not the loop's own end.
  int frames = 0, changes = 0;
  std::array<uint8_t, 4> last{};
  float t = 0.0f;
  auto render_one = [&] {
    Clock::duration took{};
    auto now = live_pixel(engine, t += 0.37f, took);
    // The first frame has no predecessor, so it is counted but not compared.
    if (frames++ > 0 && now != last) ++changes;
    last = now;
  };
  while (worker.wait_for(0s) != std::future_status::ready && Clock::now() - start < 60s) render_one();
  // The drawing loop gives up after 60 s; this second limit fails the test instead of letting
  // get() block.
  ASSERT_EQ(worker.wait_for(60s), std::future_status::ready);
  auto eval = worker.get();
  ASSERT_FALSE(eval);
  EXPECT_EQ(eval.error(), kTestRenderTimedOut);
  // Drawing must also go on after the child has been killed.
  for (int i = 0; i < 5; ++i) render_one();
  // Five of these come from the loop just above, so at least five were drawn while the test render
  // ran.
  EXPECT_GE(frames, 10);
  // A stalled output would repeat one pixel and leave this near 0. Asking for half leaves room for
  // neighbouring times that round to the same bytes.
  EXPECT_GE(changes, frames / 2);
}

}  // namespace
}  // namespace kv

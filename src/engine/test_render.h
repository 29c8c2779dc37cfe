#pragma once
// The offscreen test render of an AI-written shader: the shader is compiled with the compositor
// module, drawn twice at a small size (at two moments), read back and measured, so the AI agent
// can tell a black, flat or static picture, or an effect that leaves its input alone.
//
// Threads: the test render runs on the AI worker's thread and never on the engine's device. A
// shader with an endless loop can keep a GPU (and, on a software rasteriser, the submitting
// thread) busy for as long as it runs, so its work must not queue in front of the live output,
// and the worker must get its answer in bounded time: the worker's form runs it in a child
// process with a device of its own. ISF shaders pass the same check before they go live.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "gpu/gpu.h"
#include "platform/result.h"

namespace kv {

// The measurements of one test render.
struct ShaderEval {
  float max_luma = 0.0f;          // the largest luma of either frame, never below 0
  float luma_spread = 0.0f;       // standard deviation of the first frame's luma
  float frame_change = 0.0f;      // mean absolute luma difference between the two frames
  float input_difference = 0.0f;  // effects: the larger mean difference from the input; else 0
  ShaderKind kind = ShaderKind::Generator;
};

inline constexpr std::string_view kTestRenderFailedPrefix = "Test render failed: ";
inline constexpr std::string_view kTestRenderTimedOut =
    "Test render timed out: the shader is too slow (avoid long or endless loops).";


// The render size: 64 x 36, or 512 x 288 when KAVALEON_EVAL_DUMP names a dump folder.
std::pair<uint32_t, uint32_t> test_render_size();

struct TestRenderOptions {
  std::chrono::milliseconds device_wait{10'000};  // for the submitted frames
  std::chrono::milliseconds map_wait{1'000};      // then for the readback
  std::function<void()> on_compiled;              // called once the pipeline is built
  // Child forms: asked every 50 ms while the child runs; true kills it and gives
  // "Test render failed: cancelled" (a compile pool that stops does not wait for the child).
  std::function<bool()> cancelled;
  // The knobs a and b the shader is drawn with.
  float param_a = 0.5f;
  float param_b = 0.5f;
};

// The largest side of an ISF check's picture.
inline constexpr uint32_t kMaxIsfCheckSide = 8192;

// Compiles `code` as a custom shader of `kind`, renders two frames (time 1.3 / beat 0.1 and
// time 3.9 / beat 2.6) on `gpu` and measures them. Errors: the compile message unchanged, or a
// text beginning "Test render" (kTestRenderFailedPrefix, kTestRenderTimedOut). With
// KAVALEON_EVAL_DUMP set, both frames are also written there as "eval-{pid}-{n}-{frame}.png".
// Uses only the device and queue of `gpu`, from the thread that owns that context. A driver
// that runs the draws inside the submission (llvmpipe's GL) holds this thread for as long as the
// shader runs, whatever the waits: callers that must not hang use the form below.
Result<ShaderEval> test_render_shader(const gpu::GpuContext& gpu, ShaderKind kind, std::string_view code,
                                      const TestRenderOptions& options = {});

// The two frames of the test render above for each pair of knob values (a, b), one compile for
// all: RGBA bytes of test_render_size() each, first frame then second, pair after pair;
// unmeasured, for tests that compare pictures. The options' own knob values are not used.
Result<std::vector<uint8_t>> render_shader_frames(const gpu::GpuContext& gpu, ShaderKind kind, std::string_view code,
                                                  std::span<const std::array<float, 2>> knobs,
                                                  const TestRenderOptions& options = {});

// What the AI worker calls: the test render in a child process of the running executable (main()
// must have passed through run_test_render_child_if_asked), on a GPU device of the child's own, so
// a slow or endless shader neither queues in front of the live output nor holds the caller, and
// no second GL device runs in this process: after the child has reported the compile, it gets
// device_wait + map_wait (plus a second of slack) and is then killed, giving kTestRenderTimedOut;
// a child that dies gives "Test render failed: ...", and so does a program that does not start
// children. Blocks the calling thread; on_compiled is not used.
Result<ShaderEval> test_render_shader(ShaderKind kind, std::string_view code, const TestRenderOptions& options = {});

// The check an ISF shader passes before it goes live: its fragment stage (SPIR-V, as translated)
// drawn once at width x height (each side clamped to 1..kMaxIsfCheckSide) with `values` as its
// inputs and the transparent picture as its textures, in a child process bounded like the form
// above. Errors: the module's or pipeline's text (as build_isf_pipeline gives it),
// kTestRenderTimedOut for a shader that does not finish, or "Test render failed: ...".
Status test_render_isf(std::span<const uint32_t> spirv, const std::vector<float>& values, uint32_t width,
                       uint32_t height, const TestRenderOptions& options = {});

// Call first thing in main(). When argv[1] is kTestRenderChildArgument, this process is a test
// render child: it reads the kind and the waits from argv and the code from standard input,
// answers on standard output and returns the exit code for main to return. Otherwise it returns
// nothing and lets test_render_shader(kind, code) start children of this executable.
inline constexpr std::string_view kTestRenderChildArgument = "--shader-test-render";
std::optional<int> run_test_render_child_if_asked(int argc, char** argv);

}  // namespace kv

#pragma once
// The offscreen test render of an AI-written shader: the shader is compiled with the compositor
// module, drawn twice at a small size (at two moments), read back and measured, so the AI agent
// can tell a black, flat or static picture, or an effect that leaves its input alone.
//
// Threads: the test render runs on the AI worker's thread and never on the engine's device. A
// shader with an endless loop can keep a GPU (and, on a software rasteriser, the submitting
// thread) busy for as long as it runs, so its work must not queue in front of the live output,
// and the worker must get its answer in bounded time: the worker's form runs it in a child
// process with a device of its own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
};

// Compiles `code` as a custom shader of `kind`, renders two frames (time 1.3 / beat 0.1 and
// time 3.9 / beat 2.6) on `gpu` and measures them. Errors: the compile message unchanged, or a
// text beginning "Test render" (kTestRenderFailedPrefix, kTestRenderTimedOut). With
// KAVALEON_EVAL_DUMP set, both frames are also written there as "eval-{pid}-{n}-{frame}.png".
// Uses only the device and queue of `gpu`, from the thread that owns that context. A driver
// that runs the draws inside the submission (llvmpipe's GL) holds this thread for as long as the
// shader runs, whatever the waits: callers that must not hang use the form below.
Result<ShaderEval> test_render_shader(const gpu::GpuContext& gpu, ShaderKind kind, std::string_view code,
                                      const TestRenderOptions& options = {});

// What the AI worker calls. When main() has passed through run_test_render_child_if_asked, the
// test render runs in a child process of the running executable, on a GPU device of the child's
// own, so a slow or endless shader neither queues in front of the live output nor holds the
// caller: after the child has reported the compile, it gets device_wait + map_wait (plus a
// second of slack) and is then killed, giving kTestRenderTimedOut; a child that dies gives
// "Test render failed: ...". Otherwise it runs on a device of the calling thread's own (made on
// the thread's first test render, kept until the thread ends), where a driver that draws inside
// the submission can hold the thread longer. Blocks the calling thread; on_compiled is not used.
Result<ShaderEval> test_render_shader(ShaderKind kind, std::string_view code, const TestRenderOptions& options = {});

// Call first thing in main(). When argv[1] is kTestRenderChildArgument, this process is a test
// render child: it reads the kind and the waits from argv and the code from standard input,
// answers on standard output and returns the exit code for main to return. Otherwise it returns
// nothing and lets test_render_shader(kind, code) start children of this executable.
inline constexpr std::string_view kTestRenderChildArgument = "--shader-test-render";
std::optional<int> run_test_render_child_if_asked(int argc, char** argv);

}  // namespace kv

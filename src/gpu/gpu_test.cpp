/*
 * Exercises the WebGPU wrapper against real devices: shader compilation, rendering, texture upload
 * and readback, error reporting, threading and reference counting. Fixture tests share one device
 * and route its uncaptured errors into a per-test list, so a test can demand either silence or one
 * particular error. Rendering tests draw into an offscreen texture, submit, read the bytes back
 * and compare them with values computed on the CPU. Tests that destroy a device, count references
 * or run a device on a worker thread create their own, so they cannot disturb the shared one.
 * Creation errors are caught by error scopes pushed before the call and popped after it on the
 * same thread.
 */
#include "gpu/gpu.h"
#include "gpu/gpu_test_support.h"
#include "platform/test_wait.h"

#include <gtest/gtest.h>

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace kv::gpu {
namespace {

using namespace std::chrono_literals;

// Side of the square render targets. The formula shaders and expect_formula divide by a literal
// 64.0, and the quad test names pixel coordinates such as 31 and 32, so a new size means changing
// those too.
constexpr uint32_t kSize = 64;

// A fullscreen triangle whose fragment colour is a formula of the pixel position; the blue channel
// comes from a uniform slot chosen by a dynamic offset.
constexpr std::string_view kFormulaWgsl = R"(
struct U { tint: vec4f }
@group(0) @binding(0) var<uniform> u: U;

@vertex fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
  let p = vec2f(f32((i << 1u) & 2u), f32(i & 2u));
  return vec4f(p * 2.0 - 1.0, 0.0, 1.0);
}

@fragment fn fs_main(@builtin(position) pos: vec4f) -> @location(0) vec4f {
  return vec4f(pos.x / 64.0, pos.y / 64.0, u.tint.b, 1.0);
}
)";

// The same fragment stage in GLSL 450, compiled to SPIR-V with glslang.
constexpr const char* kFormulaGlsl = R"(#version 450
layout(std140, set = 0, binding = 0) uniform U { vec4 tint; } u;
layout(location = 0) out vec4 color;
void main() { color = vec4(gl_FragCoord.x / 64.0, gl_FragCoord.y / 64.0, u.tint.b, 1.0); }
)";

// Returns an empty vector when parsing or linking fails, after recording the glslang log as a test
// failure. The caller has to check for empty words before it builds a module from them.
std::vector<uint32_t> glsl_fragment_to_spirv(const char* source) {
  glslang::InitializeProcess();
  std::vector<uint32_t> words;
  {
    // The inner scope ends the shader's life before FinalizeProcess tears down glslang's
    // process-wide state. The program below sits in a deeper scope for a similar reason: glslang
    // needs a program to be destroyed before the shaders added to it.
    glslang::TShader shader(EShLangFragment);
    shader.setStrings(&source, 1);
    // Vulkan semantics are what make the `set = 0` qualifier in the source legal. The binding then
    // matches @group(0) @binding(0) in the WGSL version, so both fragment stages fit one pipeline
    // layout.
    shader.setEnvInput(glslang::EShSourceGlsl, EShLangFragment, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    if (!shader.parse(GetDefaultResources(), 450, false, EShMsgDefault)) {
      ADD_FAILURE() << shader.getInfoLog();
    } else {
      glslang::TProgram program;
      program.addShader(&shader);
      if (!program.link(EShMsgDefault))
        ADD_FAILURE() << program.getInfoLog();
      else
        glslang::GlslangToSpv(*program.getIntermediate(EShLangFragment), words);
    }
  }
  glslang::FinalizeProcess();
  return words;
}

// Describes a buffer that fails validation without harming the device. The tests look for the
// label in the error text, which proves that the error they see is the one they provoked.
WGPUBufferDescriptor invalid_buffer() {
  WGPUBufferDescriptor descriptor{};
  descriptor.label = to_string_view("deliberately invalid");
  descriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_Uniform;  // MapRead needs CopyDst only
  descriptor.size = 64;
  return descriptor;
}

// Converts a value in 0 to 1 the way an RGBA8Unorm target stores it: 0.25 gives 63.75, which
// rounds to 64. There is no clamping, so a value outside that range would wrap or be cut off in
// the cast.
uint8_t unorm8(float value) { return static_cast<uint8_t>(std::lround(value * 255.0f)); }

// Gives each test the shared device plus a fresh record of the errors that no scope caught.
// Because the device outlives the fixture object, the handler has to be attached and detached
// around each test.
class GpuTest : public testing::SharedDeviceTest<> {
 protected:
  void SetUp() override {
    ASSERT_NE(gpu_, nullptr);
    uncaptured_.clear();
    // The message is only a view, so it is copied into a string before the callback returns. The
    // second, empty handler means that these tests do not listen for a device loss.
    gpu_->errors->install({[this](WGPUErrorType type, std::string_view message) {
                             uncaptured_.push_back({type, std::string(message)});
                           },
                           {}});
  }
  // GoogleTest runs TearDown even after a fatal failure in SetUp, so gpu_ may be null here.
  // Uninstalling matters because the handler holds `this`, which is about to be destroyed while
  // the sink lives on.
  void TearDown() override {
    if (gpu_) gpu_->errors->uninstall();
  }

  const GpuContext& gpu() { return *gpu_; }

  // Renders the formula into a 64x64 RGBA8 texture with `fragment` (entry `fragment_entry`) and
  // reads it back.
  std::vector<uint8_t> render_formula(WGPUShaderModule vertex, WGPUShaderModule fragment,
                                      std::string_view fragment_entry) {
    WGPUBindGroupLayoutEntry uniform_entry{};
    uniform_entry.binding = 0;
    uniform_entry.visibility = WGPUShaderStage_Fragment;
    uniform_entry.buffer.type = WGPUBufferBindingType_Uniform;
    // Moves the choice of uniform slot from the bind group to the draw: SetBindGroup must then
    // pass exactly one offset for this binding.
    uniform_entry.buffer.hasDynamicOffset = 1;
    // One vec4f, the whole of the shader's U struct. The bind group entry below binds the same 16
    // bytes.
    uniform_entry.buffer.minBindingSize = 16;
    WGPUBindGroupLayoutDescriptor layout_descriptor{};
    layout_descriptor.label = to_string_view("formula bgl");
    layout_descriptor.entryCount = 1;
    layout_descriptor.entries = &uniform_entry;
    auto bind_layout = Ref<WGPUBindGroupLayout>::adopt(
        wgpuDeviceCreateBindGroupLayout(gpu().device.get(), &layout_descriptor));
    const WGPUBindGroupLayout layouts[] = {bind_layout.get()};
    WGPUPipelineLayoutDescriptor pipeline_layout_descriptor{};
    pipeline_layout_descriptor.bindGroupLayoutCount = 1;
    pipeline_layout_descriptor.bindGroupLayouts = layouts;
    auto pipeline_layout = Ref<WGPUPipelineLayout>::adopt(
        wgpuDeviceCreatePipelineLayout(gpu().device.get(), &pipeline_layout_descriptor));

    WGPUColorTargetState target{};
    target.format = WGPUTextureFormat_RGBA8Unorm;
    WGPUFragmentState fragment_state{};
    fragment_state.module = fragment;
    fragment_state.entryPoint = to_string_view(fragment_entry);
    fragment_state.targetCount = 1;
    fragment_state.targets = &target;
    WGPURenderPipelineDescriptor pipeline_descriptor{};
    pipeline_descriptor.label = to_string_view("formula pipeline");
    pipeline_descriptor.layout = pipeline_layout.get();
    pipeline_descriptor.vertex.module = vertex;
    pipeline_descriptor.vertex.entryPoint = to_string_view("vs_main");
    pipeline_descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    pipeline_descriptor.fragment = &fragment_state;
    // Scopes turn a pipeline validation error into a Status with a message at this spot. Without
    // them the error would go to the uncaptured list and the draw would fail later with less to go
    // on.
    push_error_scopes(gpu().device.get());
    auto pipeline = Ref<WGPURenderPipeline>::adopt(
        wgpuDeviceCreateRenderPipeline(gpu().device.get(), &pipeline_descriptor));
    const Status built = pop_error_scopes(gpu());
    EXPECT_TRUE(built) << built.error();

    // Two uniform slots; the draw uses the second one through its dynamic offset.
    const uint32_t slot = std::max<uint32_t>(256, gpu().limits.minUniformBufferOffsetAlignment);
    WGPUBufferDescriptor buffer_descriptor{};
    buffer_descriptor.label = to_string_view("formula uniforms");
    buffer_descriptor.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
    // With an alignment of 256 or less the slots start at bytes 0 and 256 of a 512-byte buffer. A
    // larger device alignment widens the slot, since a dynamic offset must be a multiple of it.
    buffer_descriptor.size = 2 * slot;
    auto uniforms =
        Ref<WGPUBuffer>::adopt(wgpuDeviceCreateBuffer(gpu().device.get(), &buffer_descriptor));
    // Only the blue component matters to the shader. The first slot is a decoy: if the dynamic
    // offset were ignored, blue would come from 0.9 and land near 230 instead of the expected 64.
    const float first_slot[4] = {0.0f, 0.0f, 0.9f, 0.0f};
    const float second_slot[4] = {0.0f, 0.0f, 0.25f, 0.0f};
    wgpuQueueWriteBuffer(gpu().queue.get(), uniforms.get(), 0, first_slot, sizeof first_slot);
    wgpuQueueWriteBuffer(gpu().queue.get(), uniforms.get(), slot, second_slot, sizeof second_slot);
    WGPUBindGroupEntry bind_entry{};
    bind_entry.binding = 0;
    bind_entry.buffer = uniforms.get();
    // The binding covers 16 bytes, not the whole buffer, because the dynamic offset slides this
    // window along. At offset 256 it reads bytes 256 to 271; a window of the full buffer size
    // would run past the end.
    bind_entry.size = 16;
    WGPUBindGroupDescriptor bind_descriptor{};
    bind_descriptor.layout = bind_layout.get();
    bind_descriptor.entryCount = 1;
    bind_descriptor.entries = &bind_entry;
    auto bind_group =
        Ref<WGPUBindGroup>::adopt(wgpuDeviceCreateBindGroup(gpu().device.get(), &bind_descriptor));

    auto target_texture =
        create_texture(gpu(), kSize, kSize, WGPUTextureFormat_RGBA8Unorm,
                       WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, "formula target");
    auto target_view = create_view(target_texture.get());
    auto encoder = create_encoder(gpu(), "formula");
    // Magenta cannot pass for a formula pixel, whose blue is 64 and not 255, so a spot the
    // triangle fails to cover shows up as wrong.
    auto pass = begin_color_pass(encoder.get(), target_view.get(), WGPUColor{1.0, 0.0, 1.0, 1.0});
    wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline.get());
    const uint32_t offsets[] = {slot};
    wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, bind_group.get(), 1, offsets);
    // No vertex buffer is bound: the shader derives positions from the index. Indices 0, 1 and 2
    // give (-1,-1), (3,-1) and (-1,3), a triangle that contains the whole clip square.
    wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
    wgpuRenderPassEncoderEnd(pass.get());
    submit(gpu(), encoder.get());

    auto pixels = read_texture_rgba8(gpu(), target_texture.get(), kv::testing::kPatience);
    EXPECT_TRUE(pixels) << pixels.error();
    // An empty vector stands for a failed readback. expect_formula then stops at its size check
    // instead of indexing into missing pixels.
    return pixels ? *pixels : std::vector<uint8_t>{};
  }

  // Takes tightly packed RGBA rows, top row first. The ASSERT leaves only this helper, so the
  // calling test carries on after a size mismatch.
  static void expect_formula(const std::vector<uint8_t>& pixels) {
    ASSERT_EQ(pixels.size(), size_t{kSize} * kSize * 4);
    int wrong = 0;
    for (uint32_t y = 0; y < kSize; ++y) {
      for (uint32_t x = 0; x < kSize; ++x) {
        const uint8_t* p = &pixels[(size_t{y} * kSize + x) * 4];
        // gl_FragCoord and @builtin(position) sit at pixel centres, hence the added half. Column 0
        // gives 0.5/64, stored as 2, and column 63 gives 63.5/64, stored as 253.
        const uint8_t expected[4] = {unorm8((x + 0.5f) / 64.0f), unorm8((y + 0.5f) / 64.0f),
                                     unorm8(0.25f), 255};
        // The short circuit raises `wrong` only on a mismatch. The first three are printed in
        // detail and the rest are merely counted, so a fully wrong image does not flood the log
        // with 4096 messages.
        if (std::memcmp(p, expected, 4) != 0 && ++wrong <= 3)
          ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << int(p[0]) << "," << int(p[1])
                        << "," << int(p[2]) << "," << int(p[3]) << ", expected "
                        << int(expected[0]) << "," << int(expected[1]) << "," << int(expected[2])
                        << ",255";
      }
    }
    EXPECT_EQ(wrong, 0);
  }

  struct Uncaptured {
    WGPUErrorType type;
    std::string message;
  };
  // Filled by the handler from SetUp, in the order the errors arrive. An error caught by a scope
  // does not show up here.
  std::vector<Uncaptured> uncaptured_;
};

TEST_F(GpuTest, HeadlessDeviceDescribesItself) {
  EXPECT_FALSE(gpu().adapter_name.empty());
  // The description has to contain the adapter name, so a log line that prints only the
  // description still identifies the adapter.
  EXPECT_NE(gpu().adapter_description.find(gpu().adapter_name), std::string::npos);
  EXPECT_NE(gpu().backend, WGPUBackendType_Undefined);
  EXPECT_GE(gpu().limits.maxTextureDimension2D, 2048u);
  EXPECT_GE(gpu().limits.maxBindGroups, 4u);
  // The undefined marker is the largest 32-bit value. Had the limits not been filled in,
  // render_formula would take it as the slot size and doubling it would overflow.
  EXPECT_NE(gpu().limits.minUniformBufferOffsetAlignment, WGPU_LIMIT_U32_UNDEFINED);
}

// One module serves both stages, each picked by its entry point name. The streamed front() below
// is evaluated only when the expectation fails, so it does not touch an empty list.
TEST_F(GpuTest, WgslRenderMatchesFormulaExactly) {
  auto module = create_wgsl_module(gpu(), kFormulaWgsl, "formula");
  ASSERT_TRUE(module) << module.error();
  expect_formula(render_formula(module->get(), module->get(), "fs_main"));
  EXPECT_TRUE(uncaptured_.empty()) << uncaptured_.front().message;
}

// Only the fragment stage is swapped; the vertex stage stays WGSL. This shows that modules from
// the two languages can be mixed in one pipeline and read the same uniform binding.
TEST_F(GpuTest, SpirvTwinRendersTheSamePixels) {
  const std::vector<uint32_t> words = glsl_fragment_to_spirv(kFormulaGlsl);
  ASSERT_FALSE(words.empty());
  auto vertex = create_wgsl_module(gpu(), kFormulaWgsl, "formula vertex");
  ASSERT_TRUE(vertex) << vertex.error();
  auto fragment = create_spirv_module(gpu(), words, "formula spirv");
  ASSERT_TRUE(fragment) << fragment.error();
  // The entry point differs by language: the GLSL source defines `main`, the WGSL one `fs_main`. A
  // wrong name would fail pipeline creation inside render_formula.
  const std::vector<uint8_t> from_spirv = render_formula(vertex->get(), fragment->get(), "main");
  expect_formula(from_spirv);
  // Both paths are compared byte for byte as well as with the formula, so any rounding difference
  // between the two compilers would fail the test.
  EXPECT_EQ(from_spirv, render_formula(vertex->get(), vertex->get(), "fs_main"));
}

// Checks two routes to the same diagnostic: the structured message from compile_wgsl and the text
// that create_wgsl_module puts in its error.
TEST_F(GpuTest, BrokenWgslReportsTheLineOfTheError) {
  constexpr std::string_view broken =
      "@fragment\n"
      "fn fs_main() -> @location(0) vec4f {\n"
      "  return vec4f(colr, 1.0);\n"
      "}\n";
  const CompiledShader shader = compile_wgsl(gpu(), broken, "broken");
  const CompilationMessage* error = shader.first_error();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->line, 3u);
  // Columns count from 1. In the third line two spaces, `return ` and `vec4f(` take up 15
  // characters, so the unknown name `colr` starts at 16.
  EXPECT_EQ(error->column, 16u);
  EXPECT_NE(error->text.find("colr"), std::string::npos) << error->text;

  auto module = create_wgsl_module(gpu(), broken, "broken");
  ASSERT_FALSE(module);
  // rfind with a start position of 0 can match only at the beginning, so this is a prefix test:
  // the location has to come before the compiler's own text.
  EXPECT_EQ(module.error().rfind("line 3, column 16: error: ", 0), 0u) << module.error();
  // The scopes caught it: nothing reached the device's uncaptured-error handler.
  EXPECT_TRUE(uncaptured_.empty());
}

// Bad words must come back as a failed result with a readable message. The empty uncaptured list
// shows that the error was caught on the way and not also reported to the device's handler.
TEST_F(GpuTest, InvalidSpirvIsAnErrorNotACrash) {
  const std::vector<uint32_t> garbage = {0x07230203, 0x00010000, 0, 1, 0, 0xdeadbeef};
  auto module = create_spirv_module(gpu(), garbage, "garbage");
  ASSERT_FALSE(module);
  EXPECT_FALSE(module.error().empty());
  EXPECT_TRUE(uncaptured_.empty());
}

// No scope is open here, so the validation error has nowhere to go but the sink.
TEST_F(GpuTest, UncapturedValidationErrorReachesTheSink) {
  const WGPUBufferDescriptor descriptor = invalid_buffer();
  auto buffer = Ref<WGPUBuffer>::adopt(wgpuDeviceCreateBuffer(gpu().device.get(), &descriptor));
  // The error may be delivered by a callback some time after the create call. Waiting for the
  // queue and then processing events gives it the chance to arrive before the list is counted.
  ASSERT_TRUE(wait_for_submitted_work(gpu(), kv::testing::kPatience));
  process_events(gpu());
  ASSERT_EQ(uncaptured_.size(), 1u);
  EXPECT_EQ(uncaptured_[0].type, WGPUErrorType_Validation);
  EXPECT_NE(uncaptured_[0].message.find("deliberately invalid"), std::string::npos)
      << uncaptured_[0].message;
}

// The counterpart of the test above: the same invalid buffer, but made between push and pop. The
// error must appear in the popped Status and nowhere else.
TEST_F(GpuTest, ErrorScopesCatchTheErrorInsteadOfTheSink) {
  push_error_scopes(gpu().device.get());
  const WGPUBufferDescriptor descriptor = invalid_buffer();
  auto buffer = Ref<WGPUBuffer>::adopt(wgpuDeviceCreateBuffer(gpu().device.get(), &descriptor));
  const Status popped = pop_error_scopes(gpu());
  ASSERT_FALSE(popped);
  EXPECT_NE(popped.error().find("deliberately invalid"), std::string::npos) << popped.error();
  EXPECT_TRUE(uncaptured_.empty());
  // Balanced: the next pair of push/pop sees no error.
  push_error_scopes(gpu().device.get());
  EXPECT_TRUE(pop_error_scopes(gpu()));
}

// Checks the rule as a plain truth table, without a device: sharing needs thread_safe, and a GL or
// GLES backend rules it out even then. The contexts are built by hand with just the two fields
// that the table varies.
TEST(GpuThreads, OnlyLockedDevicesOffTheGlBackendsAreSharedWithWorkers) {
  struct Case {
    WGPUBackendType backend;
    bool thread_safe;
    bool shared;
  };
  const Case cases[] = {
      {WGPUBackendType_Vulkan, true, true},      {WGPUBackendType_Vulkan, false, false},
      {WGPUBackendType_OpenGLES, true, false},   {WGPUBackendType_OpenGL, true, false},
      {WGPUBackendType_OpenGLES, false, false},
  };
  for (const Case& c : cases) {
    GpuContext gpu;
    gpu.backend = c.backend;
    gpu.thread_safe = c.thread_safe;
    EXPECT_EQ(shared_with_workers(gpu), c.shared) << backend_name(c.backend) << " " << c.thread_safe;
  }
}

// The scopes are opened on the main thread and the invalid buffer is made on the worker. The pop
// must therefore find nothing, and the one error must reach the uncaptured list.
TEST_F(GpuTest, ErrorScopesBelongToTheThreadThatOpenedThem) {
  if (!shared_with_workers(gpu())) GTEST_SKIP() << "this device is used by its own thread only";
  // A worker opens scopes on the shared device; an error made meanwhile on this thread must not
  // land in them, and the worker's own error must not reach the sink.
  push_error_scopes(gpu().device.get());
  std::thread worker([&] {
    const WGPUBufferDescriptor descriptor = invalid_buffer();
    auto buffer = Ref<WGPUBuffer>::adopt(wgpuDeviceCreateBuffer(gpu().device.get(), &descriptor));
  });
  // Joining before the pop guarantees that the error was made while this thread's scopes were
  // still open. It also orders the worker's actions before the reads of uncaptured_ below.
  worker.join();
  const Status popped = pop_error_scopes(gpu());
  EXPECT_TRUE(popped) << popped.error();
  ASSERT_EQ(uncaptured_.size(), 1u);
  EXPECT_NE(uncaptured_[0].message.find("deliberately invalid"), std::string::npos);
}

// Runs compilation, including failing compilation with its error scopes, against uploads and
// readbacks on the same device. Any mix-up between threads would show as a wrong count, wrong
// pixels or a stray uncaptured error.
TEST_F(GpuTest, WorkerCompilesOnTheSharedDeviceWhileThisThreadReadsBack) {
  if (!shared_with_workers(gpu())) GTEST_SKIP() << "this device is used by its own thread only";
  const GpuContext shared = gpu();  // the worker's own references to the same device
  // Plain ints are enough: the worker alone writes them, and this thread reads them only after the
  // join.
  int compiled = 0, failed = 0;
  std::thread worker([&] {
    for (int i = 0; i < 20; ++i) {
      if (create_wgsl_module(shared, kFormulaWgsl, "worker formula")) ++compiled;
      if (!create_wgsl_module(shared, "fn broken( {", "worker broken")) ++failed;
    }
  });
  std::vector<uint8_t> pixels(8 * 8 * 4, 0x42);
  auto texture = create_texture(gpu(), 8, 8, WGPUTextureFormat_RGBA8Unorm,
                                WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc, "main thread");
  for (int i = 0; i < 20; ++i) {
    // Changing one byte each round makes a stale result visible. If a readback returned the
    // previous round's data, its first byte would be one too low.
    pixels[0] = uint8_t(i);
    ASSERT_TRUE(write_texture_rgba8(gpu(), texture.get(), pixels, 8, 8, 32));
    auto read = read_texture_rgba8(gpu(), texture.get(), kv::testing::kPatience);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, pixels);
  }
  worker.join();
  EXPECT_EQ(compiled, 20);
  EXPECT_EQ(failed, 20);
  EXPECT_TRUE(uncaptured_.empty()) << uncaptured_.front().message;
}

// Rows of 37 pixels take 148 bytes, which is not a multiple of the 256 that WebGPU demands for
// rows copied from a texture to a buffer. Readback therefore has to remove padding, while upload
// has to skip the source's own 12 bytes per row.
TEST_F(GpuTest, UploadThenReadbackRoundTripsAnUnalignedWidth) {
  constexpr uint32_t width = 37, height = 5, pitch = width * 4 + 12;
  // The padding bytes keep 0xEE. If upload took the data as tightly packed, they would slip into
  // the image and shift the later rows.
  std::vector<uint8_t> pixels(size_t{pitch} * height, 0xEE);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width * 4; ++x) pixels[y * pitch + x] = uint8_t(x * 7 + y * 31);
  auto texture = create_texture(gpu(), width, height, WGPUTextureFormat_RGBA8Unorm,
                                WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc, "round trip");
  ASSERT_TRUE(write_texture_rgba8(gpu(), texture.get(), pixels, width, height, pitch));
  auto read = read_texture_rgba8(gpu(), texture.get(), kv::testing::kPatience);
  ASSERT_TRUE(read) << read.error();
  // The source holds 160 * 5 = 800 bytes, but the result must be tight: 37 * 5 * 4 = 740. The
  // comparison below therefore steps through the two buffers with different row lengths.
  ASSERT_EQ(read->size(), size_t{width} * height * 4);
  for (uint32_t y = 0; y < height; ++y)
    EXPECT_EQ(0, std::memcmp(read->data() + y * width * 4, pixels.data() + y * pitch, width * 4))
        << "row " << y;
}

// The pass draws nothing, so the load operation alone decides what the texture holds afterwards:
// no clear colour must keep the contents, a colour must replace them.
TEST_F(GpuTest, ColorPassLoadsOrClearsItsTarget) {
  std::vector<uint8_t> pixels(4 * 4 * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 3);
  auto texture = create_texture(
      gpu(), 4, 4, WGPUTextureFormat_RGBA8Unorm,
      WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc | WGPUTextureUsage_RenderAttachment,
      "pass target");
  auto view = create_view(texture.get());
  ASSERT_TRUE(write_texture_rgba8(gpu(), texture.get(), pixels, 4, 4, 16));
  auto run_pass = [&](std::optional<WGPUColor> clear) {
    auto encoder = create_encoder(gpu(), "pass");
    auto pass = begin_color_pass(encoder.get(), view.get(), clear, "empty pass");
    wgpuRenderPassEncoderEnd(pass.get());
    submit(gpu(), encoder.get());
    auto read = read_texture_rgba8(gpu(), texture.get(), kv::testing::kPatience);
    EXPECT_TRUE(read) << read.error();
    return read ? *read : std::vector<uint8_t>{};
  };
  // The load case has to run first, because the clear that follows overwrites the uploaded pixels
  // it compares against.
  EXPECT_EQ(run_pass(std::nullopt), pixels);
  std::vector<uint8_t> cleared(4 * 4 * 4);
  // Each step of 4 is one pixel. Setting bytes 1 and 3 gives 0, 255, 0, 255, which is the opaque
  // green passed as the clear colour.
  for (size_t i = 0; i < cleared.size(); i += 4) cleared[i + 1] = cleared[i + 3] = 255;
  EXPECT_EQ(run_pass(WGPUColor{0.0, 1.0, 0.0, 1.0}), cleared);
}

// Each case breaks one requirement of an otherwise valid 8x8 upload, so the message shows which
// check fired. The good values are a pitch of 8 * 4 = 32 and 32 * 8 = 256 bytes of data.
TEST_F(GpuTest, UploadRejectsBadInputWithoutUploading) {
  auto texture = create_texture(gpu(), 8, 8, WGPUTextureFormat_RGBA8Unorm,
                                WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc, "upload checks");
  auto read_only = create_texture(gpu(), 8, 8, WGPUTextureFormat_RGBA8Unorm,
                                  WGPUTextureUsage_CopySrc, "no uploads");
  // A half-float RGBA texel takes 8 bytes, so the 4-byte rows would not fit it. CopyDst is granted
  // here so that the format is the only thing wrong.
  auto wide = create_texture(gpu(), 8, 8, WGPUTextureFormat_RGBA16Float,
                             WGPUTextureUsage_CopyDst, "half float");
  const std::vector<uint8_t> full(8 * 8 * 4, 0x55);
  // The `outside` case starts at x = 1 with a width of 8 and so would end at column 9 of 8. The
  // null texture comes last and must yield an error, not a crash.
  struct Case {
    const char* name;
    WGPUTexture target;
    size_t bytes;
    uint32_t width, height, pitch;
    WGPUOrigin3D origin;
    const char* message;
  } cases[] = {
      {"short data", texture.get(), full.size() - 1, 8, 8, 32, {}, "shorter than the image"},
      {"short pitch", texture.get(), full.size(), 8, 8, 31, {}, "shorter than a row"},
      {"outside", texture.get(), full.size(), 8, 8, 32, {1, 0, 0}, "does not fit the texture"},
      {"no CopyDst", read_only.get(), full.size(), 8, 8, 32, {}, "CopyDst"},
      {"not 4 bytes", wide.get(), full.size(), 8, 8, 32, {}, "RGBA8 or BGRA8"},
      {"no texture", nullptr, full.size(), 8, 8, 32, {}, "no texture"},
  };
  for (const Case& c : cases) {
    // first() narrows the view without copying: the short-data case passes 255 of the 256 bytes.
    // For the other cases it is the full span.
    const Status status = write_texture_rgba8(gpu(), c.target, std::span(full).first(c.bytes),
                                              c.width, c.height, c.pitch, c.origin);
    ASSERT_FALSE(status) << c.name;
    EXPECT_NE(status.error().find(c.message), std::string::npos) << c.name << ": " << status.error();
  }
  // The texture still holds its zero-initialised contents.
  auto read = read_texture_rgba8(gpu(), texture.get(), kv::testing::kPatience);
  ASSERT_TRUE(read) << read.error();
  // WebGPU zero-initialises textures, while the rejected data is all 0x55, so even a partial
  // upload would leave a visible trace.
  EXPECT_EQ(*read, std::vector<uint8_t>(8 * 8 * 4, 0));
  EXPECT_TRUE(uncaptured_.empty());
}

// A short timeout must still leave room for a readback to finish when the GPU has nothing else to
// do.
TEST_F(GpuTest, ReadbackWithShortTimeoutOnIdleDeviceReturnsData) {
  std::vector<uint8_t> pixels(16 * 16 * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i);
  auto texture = create_texture(gpu(), 16, 16, WGPUTextureFormat_RGBA8Unorm,
                                WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc, "short wait");
  ASSERT_TRUE(write_texture_rgba8(gpu(), texture.get(), pixels, 16, 16, 64));
  // The upload is finished first with a generous limit, so the 50 ms below has to cover the
  // readback alone.
  ASSERT_TRUE(wait_for_submitted_work(gpu(), kv::testing::kPatience));
  // A loaded machine may hold the thread past so short a wait now and then: one of a few tries
  // returns the data.
  std::vector<uint8_t> read;
  std::string why;
  const bool returned = kv::testing::wait_until(
      [&] {
        Result<std::vector<uint8_t>> tried = read_texture_rgba8(gpu(), texture.get(), 50ms);
        // Keeps the latest reason, so that if no try succeeds the final assertion can say why.
        if (!tried) why = tried.error();
        if (tried) read = std::move(*tried);
        return tried.has_value();
      },
      kv::testing::kPatience, 0ms);
  ASSERT_TRUE(returned) << why;
  EXPECT_EQ(read, pixels);
}

// Either outcome of the first readback is accepted, since a fast device may finish at once. What
// must hold is that the call returns, that data is right if given, and that a timeout carries the
// exact message.
TEST_F(GpuTest, ZeroTimeoutNeverHangsAndLeavesTheDeviceUsable) {
  std::vector<uint8_t> pixels(32 * 32 * 4, 0x3C);
  auto texture = create_texture(gpu(), 32, 32, WGPUTextureFormat_RGBA8Unorm,
                                WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc, "zero wait");
  ASSERT_TRUE(write_texture_rgba8(gpu(), texture.get(), pixels, 32, 32, 128));
  auto first = read_texture_rgba8(gpu(), texture.get(), 0ns);
  if (first)
    EXPECT_EQ(*first, pixels);
  else
    EXPECT_EQ(first.error(), "Timed out after 0 ms waiting for the GPU to read back a 32x32 texture.");
  // Whatever happened to the abandoned map, the next readback works.
  auto second = read_texture_rgba8(gpu(), texture.get(), kv::testing::kPatience);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, pixels);
}

// The texture lacks CopySrc. The refusal must name that usage in the returned error, and the empty
// uncaptured list shows that it does not surface as a device validation error.
TEST_F(GpuTest, ReadbackRefusesTexturesItCannotCopy) {
  auto texture = create_texture(gpu(), 4, 4, WGPUTextureFormat_RGBA8Unorm,
                                WGPUTextureUsage_CopyDst, "no copies out");
  auto read = read_texture_rgba8(gpu(), texture.get(), 1s);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("CopySrc"), std::string::npos) << read.error();
  EXPECT_TRUE(uncaptured_.empty());
}

// What the UI renderer does: indexed, textured, vertex-coloured triangles with alpha blending,
// a sampler, a scissor rectangle and a viewport.
constexpr std::string_view kQuadWgsl = R"(
struct VertexOut { @builtin(position) pos: vec4f, @location(0) uv: vec2f, @location(1) color: vec4f }
@group(0) @binding(0) var picture: texture_2d<f32>;
@group(0) @binding(1) var picture_sampler: sampler;

@vertex fn vs_main(@location(0) pos: vec2f, @location(1) uv: vec2f, @location(2) color: vec4f) -> VertexOut {
  return VertexOut(vec4f(pos, 0.0, 1.0), uv, color);
}

@fragment fn fs_main(v: VertexOut) -> @location(0) vec4f {
  return textureSample(picture, picture_sampler, v.uv) * v.color;
}
)";

TEST_F(GpuTest, IndexedTexturedBlendedDrawHonoursScissor) {
  auto module = create_wgsl_module(gpu(), kQuadWgsl, "quad");
  ASSERT_TRUE(module) << module.error();
  const WGPUDevice device = gpu().device.get();

  // 2x2 picture: red, green / blue, white.
  const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  auto picture = create_texture(gpu(), 2, 2, WGPUTextureFormat_RGBA8Unorm,
                                WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst, "picture");
  ASSERT_TRUE(write_texture_rgba8(gpu(), picture.get(), texels, 2, 2, 8));
  auto picture_view = create_view(picture.get());
  WGPUSamplerDescriptor sampler_descriptor{};
  sampler_descriptor.addressModeU = WGPUAddressMode_ClampToEdge;
  sampler_descriptor.addressModeV = WGPUAddressMode_ClampToEdge;
  // Nearest filtering keeps the four texels distinct. Pixel (5,5) samples at about 0.09 in both
  // directions and so gets pure red, with no blend of its neighbours.
  sampler_descriptor.magFilter = WGPUFilterMode_Nearest;
  sampler_descriptor.minFilter = WGPUFilterMode_Nearest;
  auto sampler = Ref<WGPUSampler>::adopt(wgpuDeviceCreateSampler(device, &sampler_descriptor));

  WGPUBindGroupLayoutEntry entries[2]{};
  entries[0].binding = 0;
  entries[0].visibility = WGPUShaderStage_Fragment;
  entries[0].texture.sampleType = WGPUTextureSampleType_Float;
  entries[0].texture.viewDimension = WGPUTextureViewDimension_2D;
  entries[1].binding = 1;
  entries[1].visibility = WGPUShaderStage_Fragment;
  entries[1].sampler.type = WGPUSamplerBindingType_Filtering;
  WGPUBindGroupLayoutDescriptor layout_descriptor{};
  layout_descriptor.entryCount = 2;
  layout_descriptor.entries = entries;
  auto bind_layout =
      Ref<WGPUBindGroupLayout>::adopt(wgpuDeviceCreateBindGroupLayout(device, &layout_descriptor));
  WGPUBindGroupEntry bind_entries[2]{};
  bind_entries[0].binding = 0;
  bind_entries[0].textureView = picture_view.get();
  bind_entries[1].binding = 1;
  bind_entries[1].sampler = sampler.get();
  WGPUBindGroupDescriptor bind_descriptor{};
  bind_descriptor.layout = bind_layout.get();
  bind_descriptor.entryCount = 2;
  bind_descriptor.entries = bind_entries;
  auto bind_group = Ref<WGPUBindGroup>::adopt(wgpuDeviceCreateBindGroup(device, &bind_descriptor));
  const WGPUBindGroupLayout layouts[] = {bind_layout.get()};
  WGPUPipelineLayoutDescriptor pipeline_layout_descriptor{};
  pipeline_layout_descriptor.bindGroupLayoutCount = 1;
  pipeline_layout_descriptor.bindGroupLayouts = layouts;
  auto pipeline_layout =
      Ref<WGPUPipelineLayout>::adopt(wgpuDeviceCreatePipelineLayout(device, &pipeline_layout_descriptor));

  // The GPU reads this layout directly through the offsets and stride below: 8 bytes of position,
  // 8 of texture coordinates and 4 of colour make 20 without padding. WebGPU requires the stride
  // to be a multiple of 4.
  struct Vertex {
    float pos[2];
    float uv[2];
    uint8_t color[4];
  };
  // Clip space has y pointing up while texture v runs down, so y = 1 is paired with v = 0. That
  // puts the picture's first row at the top of the target.
  const Vertex vertices[4] = {{{-1, 1}, {0, 0}, {255, 255, 255, 128}},
                              {{1, 1}, {1, 0}, {255, 255, 255, 128}},
                              {{1, -1}, {1, 1}, {255, 255, 255, 128}},
                              {{-1, -1}, {0, 1}, {255, 255, 255, 128}}};
  const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
  WGPUBufferDescriptor vertex_descriptor{};
  vertex_descriptor.usage = WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst;
  vertex_descriptor.size = sizeof vertices;
  auto vertex_buffer = Ref<WGPUBuffer>::adopt(wgpuDeviceCreateBuffer(device, &vertex_descriptor));
  wgpuQueueWriteBuffer(gpu().queue.get(), vertex_buffer.get(), 0, vertices, sizeof vertices);
  WGPUBufferDescriptor index_descriptor{};
  index_descriptor.usage = WGPUBufferUsage_Index | WGPUBufferUsage_CopyDst;
  index_descriptor.size = 16;
  auto index_buffer = Ref<WGPUBuffer>::adopt(wgpuDeviceCreateBuffer(device, &index_descriptor));
  // Six 16-bit indices take 12 bytes, a multiple of 4 as queue writes require. The 4 bytes left
  // over in the buffer are outside the range bound for the draw.
  wgpuQueueWriteBuffer(gpu().queue.get(), index_buffer.get(), 0, indices, 12);

  WGPUVertexAttribute attributes[3]{};
  attributes[0] = {nullptr, WGPUVertexFormat_Float32x2, offsetof(Vertex, pos), 0};
  attributes[1] = {nullptr, WGPUVertexFormat_Float32x2, offsetof(Vertex, uv), 1};
  // Unorm8x4 hands the shader floats, so an alpha byte of 128 arrives as 128/255, about 0.502.
  attributes[2] = {nullptr, WGPUVertexFormat_Unorm8x4, offsetof(Vertex, color), 2};
  WGPUVertexBufferLayout vertex_layout{};
  vertex_layout.stepMode = WGPUVertexStepMode_Vertex;
  vertex_layout.arrayStride = sizeof(Vertex);
  vertex_layout.attributeCount = 3;
  vertex_layout.attributes = attributes;
  WGPUBlendState blend{};
  // Colour is source times alpha plus target times one minus alpha. Full red at alpha 0.502 over
  // black gives 0.502, stored as 128.
  blend.color = {WGPUBlendOperation_Add, WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha};
  // Alpha uses a source factor of One so that an opaque target stays opaque: 0.502 + 1 * (1 -
  // 0.502) = 1. With SrcAlpha here, the result would drop to about 0.75.
  blend.alpha = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha};
  WGPUColorTargetState target{};
  target.format = WGPUTextureFormat_RGBA8Unorm;
  target.blend = &blend;
  WGPUFragmentState fragment{};
  fragment.module = module->get();
  fragment.entryPoint = to_string_view("fs_main");
  fragment.targetCount = 1;
  fragment.targets = &target;
  WGPURenderPipelineDescriptor pipeline_descriptor{};
  pipeline_descriptor.layout = pipeline_layout.get();
  pipeline_descriptor.vertex.module = module->get();
  pipeline_descriptor.vertex.entryPoint = to_string_view("vs_main");
  pipeline_descriptor.vertex.bufferCount = 1;
  pipeline_descriptor.vertex.buffers = &vertex_layout;
  pipeline_descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  pipeline_descriptor.primitive.cullMode = WGPUCullMode_None;
  pipeline_descriptor.fragment = &fragment;
  auto pipeline =
      Ref<WGPURenderPipeline>::adopt(wgpuDeviceCreateRenderPipeline(device, &pipeline_descriptor));

  auto target_texture = create_texture(gpu(), kSize, kSize, WGPUTextureFormat_RGBA8Unorm,
                                       WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc,
                                       "quad target");
  auto target_view = create_view(target_texture.get());
  auto encoder = create_encoder(gpu(), "quad");
  auto pass = begin_color_pass(encoder.get(), target_view.get(), WGPUColor{0.0, 0.0, 0.0, 1.0});
  wgpuRenderPassEncoderSetViewport(pass.get(), 0, 0, kSize, kSize, 0, 1);
  // Lets through columns 0 to 31 only. The viewport still spans all 64 columns, so the quad is cut
  // off and not squeezed into the left half.
  wgpuRenderPassEncoderSetScissorRect(pass.get(), 0, 0, kSize / 2, kSize);
  wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline.get());
  wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, bind_group.get(), 0, nullptr);
  wgpuRenderPassEncoderSetVertexBuffer(pass.get(), 0, vertex_buffer.get(), 0, sizeof vertices);
  wgpuRenderPassEncoderSetIndexBuffer(pass.get(), index_buffer.get(), WGPUIndexFormat_Uint16, 0, 12);
  wgpuRenderPassEncoderDrawIndexed(pass.get(), 6, 1, 0, 0, 0);
  wgpuRenderPassEncoderEnd(pass.get());
  submit(gpu(), encoder.get());
  auto pixels = read_texture_rgba8(gpu(), target_texture.get(), kv::testing::kPatience);
  ASSERT_TRUE(pixels) << pixels.error();
  // No error scopes were opened in this test, so a mistake in any of the descriptors above would
  // show up in this list. Checking it first gives a clearer failure than wrong pixels would.
  ASSERT_TRUE(uncaptured_.empty()) << uncaptured_.front().message;

  auto expect_pixel = [&](uint32_t x, uint32_t y, std::array<int, 4> expected) {
    const uint8_t* p = &(*pixels)[(size_t{y} * kSize + x) * 4];
    // Allows a difference of one step per channel, because GPUs may round the blended value
    // differently.
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(p[c], expected[c], 1) << "pixel (" << x << "," << y << ") channel " << c;
  };
  // Half-transparent picture over black: colour times 128/255, alpha stays opaque.
  expect_pixel(5, 5, {128, 0, 0, 255});     // top left: red
  expect_pixel(5, 60, {0, 0, 128, 255});    // bottom left: blue
  expect_pixel(31, 20, {128, 0, 0, 255});   // last column inside the scissor
  // Column 32 samples the green texel, so without the scissor it would be half green. Likewise
  // pixel (60,60) would be grey from the white texel.
  expect_pixel(32, 20, {0, 0, 0, 255});     // first column outside it keeps the clear colour
  expect_pixel(60, 60, {0, 0, 0, 255});
}

TEST(GpuThreads, WorkerOwnsItsOwnDevice) {
  // Starts out as a failure, so the test cannot pass unless the worker gets to the end and
  // replaces it.
  Status outcome = fail("worker did not run");
  // A GoogleTest ASSERT inside the lambda would leave only the lambda. The worker therefore
  // records its result in `outcome`, and the main thread judges it after the join.
  std::thread worker([&] {
    auto gpu = create_device();
    if (!gpu) {
      outcome = fail(gpu.error());
      return;
    }
    const std::vector<uint8_t> pixels(4 * 4 * 4, 0x7F);
    auto texture = create_texture(*gpu, 4, 4, WGPUTextureFormat_RGBA8Unorm,
                                  WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc, "worker");
    if (Status written = write_texture_rgba8(*gpu, texture.get(), pixels, 4, 4, 16); !written) {
      outcome = written;
      return;
    }
    auto read = read_texture_rgba8(*gpu, texture.get(), kv::testing::kPatience);
    // A failed readback keeps its own message, matching pixels give a success Status, and anything
    // else is reported as a difference.
    outcome = !read ? fail(read.error()) : *read == pixels ? Status{} : fail("pixels differ");
  });
  worker.join();
  EXPECT_TRUE(outcome) << outcome.error();
}

// Uses a device of its own, because destroying the shared one would break the fixture tests that
// come after it.
TEST(GpuDevice, DestroyedDeviceReportsItsLossOnce) {
  auto gpu = create_device();
  ASSERT_TRUE(gpu) << gpu.error();
  std::vector<std::string> losses;
  // Only the loss handler is set; the first, empty one is for uncaptured errors. The lambda refers
  // to the local `losses`, so it must be detached before that vector goes away.
  gpu->errors->install({{}, [&](WGPUDeviceLostReason reason, std::string_view message) {
                          losses.push_back(std::string(device_lost_reason_name(reason)) + ": " +
                                           std::string(message));
                        }});
  wgpuDeviceDestroy(gpu->device.get());
  static_cast<void>(wait_for_submitted_work(*gpu, 1s));  // fails on a lost device; only lets the loss land
  process_events(*gpu);
  ASSERT_EQ(losses.size(), 1u);
  EXPECT_EQ(losses[0].rfind("Destroyed: ", 0), 0u) << losses[0];
  // Work on a lost device fails cleanly instead of hanging.
  auto texture = create_texture(*gpu, 4, 4, WGPUTextureFormat_RGBA8Unorm,
                                WGPUTextureUsage_CopySrc, "after loss");
  // Finite waits bound the test: the readback has to come back with an error, not block on work
  // that a destroyed device will not complete.
  auto read = read_texture_rgba8(*gpu, texture.get(), 1s);
  EXPECT_FALSE(read);
  gpu->errors->uninstall();
  gpu->device.reset();  // the last reference: no second report
  EXPECT_EQ(losses.size(), 1u);
}

// Drives the sink directly, with no device, through its three states: not yet installed, installed
// and uninstalled.
TEST(GpuErrorSink, HoldsErrorsUntilInstalledAndNeverDropsADeviceLoss) {
  ErrorSink sink;
  // There must be at least kHeldErrorLimit reports here to show the cap. If the limit ever exceeds
  // 25, this count has to grow or the size check below fails.
  for (int i = 0; i < 25; ++i) sink.report_uncaptured_error(WGPUErrorType_Validation, "early");
  sink.report_device_lost(WGPUDeviceLostReason_Unknown, "gone");
  std::vector<std::string> seen;
  sink.install({[&](WGPUErrorType, std::string_view message) { seen.emplace_back(message); },
                [&](WGPUDeviceLostReason reason, std::string_view message) {
                  seen.push_back(std::string(device_lost_reason_name(reason)) + ": " +
                                 std::string(message));
                }});
  // The held reports are delivered during install, so the list is complete as soon as it returns.
  // It holds the capped errors plus the loss, which got through although the cap had been reached.
  ASSERT_EQ(seen.size(), ErrorSink::kHeldErrorLimit + 1);
  EXPECT_EQ(seen.back(), "Unknown: gone");
  // Once installed, everything passes straight through; capping is the handler's business.
  for (int i = 0; i < 30; ++i) sink.report_uncaptured_error(WGPUErrorType_Internal, "late");
  // The limit and the loss make kHeldErrorLimit + 1, and the 30 late reports bring it to + 31. The
  // same total after uninstall shows that the old handler is no longer called.
  EXPECT_EQ(seen.size(), ErrorSink::kHeldErrorLimit + 31);
  sink.uninstall();
  sink.report_uncaptured_error(WGPUErrorType_Internal, "after");
  EXPECT_EQ(seen.size(), ErrorSink::kHeldErrorLimit + 31);
}

// Follows one texture's reference count: 1 on creation, 2 after the copy, still 2 after the move,
// and 1 after the reset.
TEST(GpuRef, CopiesAddReferencesAndEachReleasesOnce) {
  auto gpu = create_device();
  ASSERT_TRUE(gpu) << gpu.error();
  auto texture = create_texture(*gpu, 2, 2, WGPUTextureFormat_RGBA8Unorm,
                                WGPUTextureUsage_CopySrc, "shared");
  Ref<WGPUTexture> copy = texture;
  Ref<WGPUTexture> moved = std::move(texture);
  // A move hands over the reference, so the source must be empty. Otherwise both would release it
  // and the count would fall too far.
  EXPECT_FALSE(texture);
  EXPECT_EQ(copy, moved);
  moved.reset();
  // The copy still holds a live texture.
  EXPECT_EQ(wgpuTextureGetWidth(copy.get()), 2u);
  // retain takes a raw handle that someone else owns and adds a reference of its own. That is what
  // keeps the texture alive when `copy` gives up its reference on the next line.
  Ref<WGPUTexture> retained = Ref<WGPUTexture>::retain(copy.get());
  copy = Ref<WGPUTexture>();
  EXPECT_EQ(wgpuTextureGetWidth(retained.get()), 2u);
}

}  // namespace
}  // namespace kv::gpu

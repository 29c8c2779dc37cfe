// The shader test render: two small offscreen frames of a custom shader, read back and measured.
#include "engine/test_render.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/image_codec.h"
#include "engine/isf_pipeline.h"
#include "platform/process.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// Four bytes per pixel in R, G, B, A order. The luma sums, the row sizes of width * 4 and the PNG
// writer depend on this layout.
constexpr WGPUTextureFormat kFormat = WGPUTextureFormat_RGBA8Unorm;
// Shared by both textures: the target is drawn to and copied from, while the input is written from
// the CPU and sampled.
constexpr WGPUTextureUsage kTargetUsage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst |
                                          WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment;
// One {time, beat} pair per frame. Both values differ between the frames, so a shader that moves
// with either one can show up in frame_change. The ISF check uses just the first pair.
constexpr std::array<std::array<float, 2>, 2> kFrameTimes = {{{1.3f, 0.1f}, {3.9f, 2.6f}}};
constexpr auto kScopeWait = 1s;

std::optional<std::filesystem::path> dump_folder() {
  const char* value = std::getenv("KAVALEON_EVAL_DUMP");
  if (!value) return std::nullopt;
  return std::filesystem::path(value);
}

// The uniform slot of one frame.
Uniforms frame_uniforms(float time, float beat, uint32_t width, uint32_t height, float param_a = 0.5f,
                        float param_b = 0.5f) {
  Uniforms u;
  u.a = {time, beat, 1.0f, 0.0f};
  u.b = {float(width), float(height), 1.0f, 1.0f};
  u.p = {param_a, param_b, 1.0f, 0.0f};
  u.color = {1.0f, 1.0f, 1.0f, 1.0f};
  u.xf = {0.0f, 0.0f, 1.0f, 0.0f};
  u.xf2 = {1.0f, 1.0f, 0.0f, 0.0f};
  return u;
}

// The clamp comes before the cast because converting an out-of-range float to uint8_t is
// undefined. The cast drops the fraction: 0.15 gives 38.25, stored as 38.
uint8_t channel_byte(float value) { return uint8_t(std::clamp(255.0f * value, 0.0f, 255.0f)); }

// What an effect is given: a colour gradient with a brighter disc (radius 0.22 of the height)
// in the middle. A generator gets one transparent black pixel.
RgbaImage input_picture(ShaderKind kind, uint32_t width, uint32_t height) {
  // The size arguments are ignored here, so a generator's input does not match its frame in size.
  // measure() must therefore not compare the two.
  if (kind == ShaderKind::Generator) return RgbaImage{1, 1, {0, 0, 0, 0}};
  RgbaImage image{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  for (uint32_t i = 0; i < height; ++i) {
    for (uint32_t j = 0; j < width; ++j) {
      float x = float(j) / float(width);
      float y = float(i) / float(height);
      // Scaling by the aspect ratio measures dx in units of the height, which keeps the disc round
      // in pixels. At 64 x 36 the radius is 0.22 * 36, about 7.9 pixels in both directions.
      float dx = (x - 0.5f) * float(width) / float(height);
      float dy = y - 0.5f;
      // This is the brightness added inside the disc, not a distance. At the centre (x = 0.5) red
      // becomes 0.3 + 0.15 + 0.5 = 0.95, stored as 242.
      float d = std::sqrt(dx * dx + dy * dy) < 0.22f ? 0.5f : 0.0f;
      uint8_t* px = &image.bytes[(size_t{i} * width + j) * 4];
      px[0] = channel_byte(std::min(0.6f * x + 0.15f + d, 1.0f));
      px[1] = channel_byte(std::min(0.5f * y + 0.1f + d, 1.0f));
      px[2] = channel_byte(std::min(0.3f * (1.0f - x) + 0.2f + d, 1.0f));
      px[3] = 255;
    }
  }
  return image;
}

// Gives one brightness per pixel from 0 to 1. The weights add up to 1, so white gives 1. Alpha is
// left out, so a transparent pixel counts by its colour alone.
std::vector<float> lumas(std::span<const uint8_t> rgba) {
  std::vector<float> out(rgba.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = (0.299f * float(rgba[i * 4]) + 0.587f * float(rgba[i * 4 + 1]) + 0.114f * float(rgba[i * 4 + 2])) /
             255.0f;
  }
  return out;
}

// `b` must have at least as many entries as `a`, since the index runs over `a` alone, and `a` must
// not be empty because the sum is divided by its size.
float mean_abs_difference(const std::vector<float>& a, const std::vector<float>& b) {
  float sum = 0.0f;
  for (size_t i = 0; i < a.size(); ++i) sum += std::fabs(a[i] - b[i]);
  return sum / float(a.size());
}

// Writes one frame as an 8-bit RGBA PNG; failures only lose the picture.
void write_png(const std::filesystem::path& path, std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
  auto codec = image_codec();
  if (!codec) return;
  ImageCodecCall call;
  (*codec)->write_png(path.c_str(), rgba.data(), width, height, call.output());
}

// Expects two tightly packed frames back to back, as render_shader_frames returns them for a
// single knob pair.
void dump_frames(const std::filesystem::path& folder, std::span<const uint8_t> frames, uint32_t width,
                 uint32_t height) {
  static std::atomic<uint64_t> counter{0};
  // The process id separates files of different processes and the counter separates renders within
  // one process, so parallel renders do not overwrite each other's pictures.
  uint64_t n = counter.fetch_add(1);
  size_t frame_bytes = size_t{width} * height * 4;
  for (size_t f = 0; f < 2; ++f) {
    std::string name =
        "eval-" + std::to_string(::getpid()) + "-" + std::to_string(n) + "-" + std::to_string(f) + ".png";
    write_png(folder / name, frames.subspan(f * frame_bytes, frame_bytes), width, height);
  }
}

// The outcome of one asynchronous call, owned jointly by the waiter and the callback (which can
// run after the waiter has given up).
struct MapOutcome {
  // Starts as a failure, so an outcome whose callback has not run cannot be mistaken for a
  // successful map.
  WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
};
struct ScopeOutcome {
  WGPUPopErrorScopeStatus status = WGPUPopErrorScopeStatus_Error;
  WGPUErrorType type = WGPUErrorType_NoError;
  std::string message;
};

// Closes one validation scope: its error message, or nothing.
std::optional<std::string> pop_validation_scope(const gpu::GpuContext& gpu) {
  auto outcome = std::make_shared<ScopeOutcome>();
  WGPUPopErrorScopeCallbackInfo callback{};
  // In this mode the callback is delivered through a wait on the returned future, so the wait_for
  // below is what lets the outcome be filled in.
  callback.mode = WGPUCallbackMode_WaitAnyOnly;
  callback.callback = [](WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message, void* userdata1,
                         void*) {
    auto state = gpu::take_callback_state<ScopeOutcome>(userdata1);
    state->status = status;
    state->type = type;
    state->message = gpu::to_string(message);
  };
  // The callback gets its own share of the outcome. A plain pointer to a local would dangle if
  // this function returned on a timeout before the callback ran.
  callback.userdata1 = gpu::hold_callback_state(outcome);
  WGPUFuture future = wgpuDevicePopErrorScope(gpu.device.get(), callback);
  // A timeout gives the same result as a scope without errors, so the caller goes on, and the
  // bounded wait for the readback then decides whether the render worked.
  if (!gpu::wait_for(gpu.instance.get(), future, kScopeWait, "the GPU error scope")) return std::nullopt;
  if (outcome->status != WGPUPopErrorScopeStatus_Success || outcome->type == WGPUErrorType_NoError) {
    return std::nullopt;
  }
  if (!outcome->message.empty()) return outcome->message;
  // An error with an empty message still has to be reported as an error, so its type name stands
  // in for the text.
  return std::string(gpu::error_type_name(outcome->type)) + " error.";
}

}  // namespace

std::pair<uint32_t, uint32_t> test_render_size() {
  // The size depends on the environment alone, so separate calls agree as long as the variable
  // stays the same. Both sizes are 16:9, and their rows of 2048 and 256 bytes need no padding for
  // the readback.
  return dump_folder() ? std::pair<uint32_t, uint32_t>{512, 288} : std::pair<uint32_t, uint32_t>{64, 36};
}

namespace {

// Draws `pipeline` once per uniform slot into a width x height target cleared to opaque black,
// with `input` bound as t0 and t1, and reads the frames back one after the other (width * 4 bytes
// a row). Errors begin with "Test render".
Result<std::vector<uint8_t>> render_frames(const gpu::GpuContext& gpu, WGPUBindGroupLayout bind_layout,
                                           WGPURenderPipeline pipeline, const RgbaImage& input,
                                           std::span<const Uniforms> slots, uint32_t width, uint32_t height,
                                           const TestRenderOptions& options) {
  WGPUDevice device = gpu.device.get();
  auto target = gpu::create_texture(gpu, width, height, kFormat, kTargetUsage, "shader-eval");
  auto target_view = gpu::create_view(target.get());

  auto input_texture = gpu::create_texture(gpu, input.width, input.height, kFormat, kTargetUsage, "eval-input");
  auto input_view = gpu::create_view(input_texture.get());
  if (auto written = gpu::write_texture_rgba8(gpu, input_texture.get(), input.bytes, input.width, input.height,
                                              input.width * 4);
      !written) {
    return fail(std::string(kTestRenderFailedPrefix) + written.error());
  }

  WGPUSamplerDescriptor sampler_desc{};
  sampler_desc.addressModeU = sampler_desc.addressModeV = sampler_desc.addressModeW = WGPUAddressMode_ClampToEdge;
  sampler_desc.magFilter = sampler_desc.minFilter = WGPUFilterMode_Nearest;
  sampler_desc.mipmapFilter = WGPUMipmapFilterMode_Nearest;
  sampler_desc.lodMinClamp = 0.0f;
  sampler_desc.lodMaxClamp = 32.0f;
  sampler_desc.maxAnisotropy = 1;
  auto sampler = gpu::Ref<WGPUSampler>::adopt(wgpuDeviceCreateSampler(device, &sampler_desc));

  // Rows of the readback are padded to the 256 bytes a texture-to-buffer copy needs.
  const uint32_t row_bytes = width * 4;
  // Rounds up to the next multiple of 256. A width of 100 has 400 bytes a row: (400 + 255) / 256
  // is 2 in whole numbers, so the padded row is 512 bytes. A row of exactly 256 stays 256.
  const uint32_t padded_row = (row_bytes + 255u) / 256u * 256u;
  const uint64_t frame_bytes = uint64_t{padded_row} * height;
  WGPUBufferDescriptor uniform_desc{};
  uniform_desc.label = gpu::to_string_view("eval uniforms");
  uniform_desc.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
  // The slots are uploaded below as one block but addressed in steps of kUniformSlotSize, so
  // sizeof(Uniforms) has to equal that constant. Otherwise the second frame would read from the
  // wrong place.
  uniform_desc.size = slots.size() * kUniformSlotSize;
  auto uniform_buffer = gpu::Ref<WGPUBuffer>::adopt(wgpuDeviceCreateBuffer(device, &uniform_desc));
  WGPUBufferDescriptor readback_desc{};
  readback_desc.label = gpu::to_string_view("eval readback");
  readback_desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  readback_desc.size = slots.size() * frame_bytes;
  auto readback = gpu::Ref<WGPUBuffer>::adopt(wgpuDeviceCreateBuffer(device, &readback_desc));

  // Queue writes take effect before command buffers submitted later, so the draws see these values
  // without any further waiting.
  wgpuQueueWriteBuffer(gpu.queue.get(), uniform_buffer.get(), 0, slots.data(), slots.size_bytes());

  std::array<WGPUBindGroupEntry, 4> group_entries{};
  for (uint32_t i = 0; i < group_entries.size(); ++i) group_entries[i].binding = i;
  group_entries[0].buffer = uniform_buffer.get();
  // The binding covers a single slot. The dynamic offset given at draw time moves this window to
  // the slot of the current frame.
  group_entries[0].size = kUniformSlotSize;
  group_entries[1].textureView = input_view.get();
  group_entries[2].textureView = input_view.get();
  group_entries[3].sampler = sampler.get();
  WGPUBindGroupDescriptor group_desc{};
  group_desc.layout = bind_layout;
  group_desc.entryCount = group_entries.size();
  group_desc.entries = group_entries.data();
  auto bind_group = gpu::Ref<WGPUBindGroup>::adopt(wgpuDeviceCreateBindGroup(device, &group_desc));

  // Catches validation errors from the encoding and submission below. It must be matched by one
  // pop, which pop_validation_scope does right after the submit; an early return in between would
  // leave the scope open on the device.
  wgpuDevicePushErrorScope(device, WGPUErrorFilter_Validation);
  auto encoder = gpu::create_encoder(gpu, "shader-eval");
  // The frames share one target. That works because each pass clears it and its copy to the
  // readback buffer is recorded before the next pass begins.
  for (uint32_t f = 0; f < slots.size(); ++f) {
    auto pass = gpu::begin_color_pass(encoder.get(), target_view.get(), WGPUColor{0.0, 0.0, 0.0, 1.0});
    wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline);
    uint32_t offset = f * kUniformSlotSize;
    wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, bind_group.get(), 1, &offset);
    // No vertex buffer is bound, so the vertex stage has to derive the three positions from the
    // vertex index.
    wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
    // The pass must be ended before the encoder accepts the copy command that follows.
    wgpuRenderPassEncoderEnd(pass.get());

    WGPUTexelCopyTextureInfo source{};
    source.texture = target.get();
    source.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferInfo destination{};
    destination.buffer = readback.get();
    // The frames lie one after the other in the buffer. At 64 x 36 a frame takes 256 * 36 = 9216
    // bytes, so the second one starts at offset 9216.
    destination.layout.offset = f * frame_bytes;
    destination.layout.bytesPerRow = padded_row;
    destination.layout.rowsPerImage = height;
    const WGPUExtent3D size{width, height, 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &size);
  }
  gpu::submit(gpu, encoder.get());
  // Checked before mapping, so that a rejected draw is reported with its own message instead of as
  // a failed or late readback.
  if (auto error = pop_validation_scope(gpu)) return fail(std::string(kTestRenderFailedPrefix) + *error);

  auto mapped = std::make_shared<MapOutcome>();
  WGPUBufferMapCallbackInfo map_callback{};
  map_callback.mode = WGPUCallbackMode_WaitAnyOnly;
  map_callback.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* userdata1, void*) {
    gpu::take_callback_state<MapOutcome>(userdata1)->status = status;
  };
  map_callback.userdata1 = gpu::hold_callback_state(mapped);
  const size_t readback_size = size_t(slots.size() * frame_bytes);
  // The map completes once the GPU is done with the submitted copies that use this buffer, so it
  // can be requested right away.
  WGPUFuture map_future = wgpuBufferMapAsync(readback.get(), WGPUMapMode_Read, 0, readback_size, map_callback);
  (void)gpu::wait_for_submitted_work(gpu, options.device_wait);  // only bounds the wait; the map decides
  // A wait that runs out and a map that fails are reported alike, as a timeout.
  if (!gpu::wait_for(gpu.instance.get(), map_future, options.map_wait, "the test render's readback") ||
      mapped->status != WGPUMapAsyncStatus_Success) {
    return fail(std::string(kTestRenderTimedOut));
  }
  const auto* bytes = static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(readback.get(), 0, readback_size));
  if (!bytes) {
    wgpuBufferUnmap(readback.get());
    return fail(std::string(kTestRenderTimedOut));
  }
  std::vector<uint8_t> frames;
  frames.reserve(size_t{row_bytes} * height * slots.size());
  // The padded frames are contiguous, so one row counter runs through them all. At 64 x 36, row 36
  // is the first row of the second frame. Copying just row_bytes drops the padding.
  for (size_t row = 0; row < size_t{height} * slots.size(); ++row) {
    const uint8_t* from = bytes + row * padded_row;
    frames.insert(frames.end(), from, from + row_bytes);
  }
  // The mapped pointer becomes invalid here, which is why the pixels were copied into `frames`
  // first.
  wgpuBufferUnmap(readback.get());
  return frames;
}

ShaderEval measure(ShaderKind kind, std::span<const uint8_t> frames, const RgbaImage& input, size_t frame_bytes) {
  const std::vector<float> l0 = lumas(frames.first(frame_bytes));
  // With a single frame the second set of lumas is a copy of the first, so frame_change comes out
  // as 0 rather than reading past the end.
  const std::vector<float> l1 = frames.size() > frame_bytes ? lumas(frames.subspan(frame_bytes, frame_bytes)) : l0;
  const float n = float(l0.size());

  ShaderEval eval;
  eval.kind = kind;
  // The peak covers both frames, so a shader that is dark at the first time but lit at the second
  // still counts as visible. The spread below looks at the first frame alone.
  for (size_t i = 0; i < l0.size(); ++i) eval.max_luma = std::max({eval.max_luma, l0[i], l1[i]});
  float mean = 0.0f;
  for (float l : l0) mean += l;
  mean /= n;
  float variance = 0.0f;
  for (float l : l0) variance += (l - mean) * (l - mean);
  // This is the standard deviation: a flat frame gives 0, and a frame that is half black and half
  // white gives a mean of 0.5 and a spread of 0.5.
  eval.luma_spread = std::sqrt(variance / n);
  eval.frame_change = mean_abs_difference(l0, l1);
  // Restricted to effects because their input has the same size as the frame. A generator's
  // single-pixel input would be read out of bounds by mean_abs_difference.
  if (kind == ShaderKind::Effect) {
    const std::vector<float> lin = lumas(input.bytes);
    // The larger of the two differences counts, so an effect that leaves the picture untouched at
    // one of the two times is not taken for one that does nothing.
    eval.input_difference = std::max(mean_abs_difference(l0, lin), mean_abs_difference(l1, lin));
  }
  return eval;
}

// One frame of an ISF fragment stage (SPIR-V) with its input values, on the compositor's layout
// and vs_main, with the transparent 1 x 1 picture as both textures (as the engine binds them).
Result<ShaderEval> test_render_isf_here(const gpu::GpuContext& gpu, std::span<const uint32_t> spirv,
                                        const std::vector<float>& values, uint32_t width, uint32_t height,
                                        const TestRenderOptions& options) {
  auto compositor = gpu::create_wgsl_module(gpu, compositor_module_text(), "kavaleon shaders");
  if (!compositor) return fail(std::string(kTestRenderFailedPrefix) + compositor.error());
  CompositorLayouts layouts = create_compositor_layouts(gpu);
  auto pipeline = build_isf_pipeline(gpu, layouts.pipeline_layout.get(), compositor->get(), spirv);
  if (!pipeline) return std::unexpected(pipeline.error());
  // Called once the pipeline exists and before anything is drawn. In a child process this sends
  // the line that moves the parent from its compile limit to the shorter render limit.
  if (options.on_compiled) options.on_compiled();
  Uniforms slot = frame_uniforms(kFrameTimes[0][0], kFrameTimes[0][1], width, height);
  // Packs the values four to a vector, so value 5 lands in isf[1][1]. The slot takes 32 values;
  // further ones are ignored here.
  for (size_t i = 0; i < values.size() && i < 32; ++i) slot.isf[i / 4][i % 4] = values[i];
  const RgbaImage input = input_picture(ShaderKind::Generator, width, height);
  auto frames = render_frames(gpu, layouts.bind_layout.get(), pipeline->get(), input, std::span(&slot, 1), width,
                              height, options);
  if (!frames) return std::unexpected(frames.error());
  // The frame size passed is the whole buffer, which tells measure() that there is just one frame.
  return measure(ShaderKind::Generator, *frames, input, frames->size());
}

}  // namespace

Result<std::vector<uint8_t>> render_shader_frames(const gpu::GpuContext& gpu, ShaderKind kind, std::string_view code,
                                                  std::span<const std::array<float, 2>> knobs,
                                                  const TestRenderOptions& options) {
  const auto [width, height] = test_render_size();
  CompositorLayouts layouts = create_compositor_layouts(gpu);
  auto pipeline = build_custom_pipeline(gpu, layouts.pipeline_layout.get(), kind, code);
  if (!pipeline) return std::unexpected(pipeline.error());
  if (options.on_compiled) options.on_compiled();

  const RgbaImage input = input_picture(kind, width, height);
  std::vector<uint8_t> all;
  // Appends two frames per knob pair, in the order of `knobs`, so frame f of pair k starts at (2 *
  // k + f) * width * height * 4. The pipeline is built once and reused, and a failure in any pair
  // discards the frames gathered so far.
  for (const auto& [param_a, param_b] : knobs) {
    std::array<Uniforms, 2> slots;
    for (size_t f = 0; f < 2; ++f) {
      slots[f] = frame_uniforms(kFrameTimes[f][0], kFrameTimes[f][1], width, height, param_a, param_b);
    }
    auto frames = render_frames(gpu, layouts.bind_layout.get(), pipeline->get(), input, slots, width, height, options);
    if (!frames) return std::unexpected(frames.error());
    all.insert(all.end(), frames->begin(), frames->end());
  }
  return all;
}

Result<ShaderEval> test_render_shader(const gpu::GpuContext& gpu, ShaderKind kind, std::string_view code,
                                      const TestRenderOptions& options) {
  const std::optional<std::filesystem::path> dump = dump_folder();
  const auto [width, height] = test_render_size();
  const std::array<float, 2> knobs{options.param_a, options.param_b};
  auto frames = render_shader_frames(gpu, kind, code, std::span(&knobs, 1), options);
  if (!frames) return std::unexpected(frames.error());
  if (dump) dump_frames(*dump, *frames, width, height);
  // input_picture depends on nothing but its arguments, so building it again gives the same pixels
  // the effect was drawn with.
  return measure(kind, *frames, input_picture(kind, width, height), size_t{width} * height * 4);
}

// ---- In a child process --------------------------------------------------------------------------
//
// The parent starts the running executable with kTestRenderChildArgument, the kind and the two
// waits, and writes the code on its standard input. The child answers on standard output:
//   "compiled\n"                                  once the pipeline is built, then
//   "eval {max_luma} {luma_spread} {frame_change} {input_difference}\n" (hexadecimal floats)
// or, at any point, "error\n" followed by the error text up to the end of the stream.

namespace {

constexpr std::string_view kCompiledLine = "compiled\n";
constexpr std::string_view kEvalLine = "eval ";
constexpr std::string_view kErrorLine = "error\n";
// The kind argument of an ISF check (the others are the ShaderKind names).
constexpr std::string_view kIsfChildKind = "Isf";
constexpr const char* kNoChildren = "this program does not start test render processes";
// Time the child may take to start, make its device and compile before it reports the compile.
constexpr auto kCompileLimit = 30s;
// Slack after the two waits, for the error scope and the child's own exit.
constexpr auto kChildSlack = 1s;

using SteadyClock = std::chrono::steady_clock;

// Must accept the text that variant_name gives for each kind, since that is what the parent passes
// on the command line.
std::optional<ShaderKind> parse_kind(std::string_view text) {
  if (text == "Generator") return ShaderKind::Generator;
  if (text == "Effect") return ShaderKind::Effect;
  return std::nullopt;
}

// The whole text must be a non-negative number: "250" passes, while "250ms", "-5" and an empty
// text give none. Besides the waits, it also parses the ISF sides and the count of values.
std::optional<long> parse_millis(std::string_view text) {
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// A pipe can take less than it is offered, so the rest is offered again. On a write error the
// remainder is dropped without notice, and the reader sees a cut-off answer.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(size_t(n));
  }
}

// Hexadecimal keeps the exact bits of a float, so it reads back unchanged in the other process.
// There is no 0x prefix, which parse_hex_float does not accept either: 0.5 is written as "1p-1".
std::string hex_float(float value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::hex);
  return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::optional<float> parse_hex_float(std::string_view text) {
  float value = 0.0f;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::hex);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The child's answer, from everything it wrote; none when it wrote no complete answer.
std::optional<Result<ShaderEval>> read_answer(std::string_view output, ShaderKind kind) {
  // The line is optional because an error can come before the pipeline is built.
  if (output.starts_with(kCompiledLine)) output.remove_prefix(kCompiledLine.size());
  if (output.starts_with(kErrorLine)) return fail(std::string(output.substr(kErrorLine.size())));
  // The final newline marks the answer as complete. Without this check a last number cut short in
  // the pipe could still parse and pass as a wrong value.
  if (output.starts_with(kEvalLine) && output.ends_with('\n')) {
    std::string_view fields = output.substr(kEvalLine.size(), output.size() - kEvalLine.size() - 1);
    std::array<float, 4> values{};
    size_t found = 0;
    while (found < values.size() && !fields.empty()) {
      size_t space = fields.find(' ');
      auto value = parse_hex_float(fields.substr(0, space));
      if (!value) break;
      values[found++] = *value;
      fields = space == std::string_view::npos ? std::string_view() : fields.substr(space + 1);
    }
    // Needs exactly four numbers: a missing or malformed one leaves `found` short, and a fifth
    // leaves text in `fields`.
    if (found == values.size() && fields.empty()) {
      // The values are placed by position, so this order must follow the members of ShaderEval and
      // the order in which the child writes them. The kind is not sent back; the caller already
      // knows it.
      return ShaderEval{values[0], values[1], values[2], values[3], kind};
    }
  }
  return std::nullopt;
}

// Writes `text` to a pipe without letting a child that has gone raise SIGPIPE in this process,
// giving up at `deadline` or once `cancelled` says so. False when not everything was written.
bool write_to_child(int fd, std::string_view text, SteadyClock::time_point deadline,
                    const std::function<bool()>& cancelled) {
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // SIGPIPE from a write goes to the writing thread, so blocking it here is enough and leaves the
  // other threads' masks alone. The write then fails with EPIPE.
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  bool complete = true;
  while (!text.empty()) {
    if (cancelled && cancelled()) {
      complete = false;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    pollfd poll_fd{fd, POLLOUT, 0};
    const long slice = cancelled ? std::min<long>(left, 50) : left;  // how often cancelling is seen
    // Once the deadline has passed, poll is skipped and -1 takes the failure path. errno is stale
    // in that case, which is why `left` is tested before EINTR below.
    const int ready = left > 0 ? ::poll(&poll_fd, 1, int(slice)) : -1;
    if (ready == 0) continue;
    if (ready < 0) {
      if (left > 0 && errno == EINTR) continue;
      complete = false;
      break;
    }
    ssize_t n = ::write(fd, text.data(), text.size());
    // The descriptor is non-blocking, so a full pipe gives EAGAIN instead of holding this thread
    // past the deadline. The loop then returns to poll.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      complete = false;
      break;
    }
    text.remove_prefix(size_t(n));
  }
  // A SIGPIPE raised by the writes above is pending on this thread: take it before unblocking.
  timespec zero{0, 0};
  // With a zero timeout this returns at once, and it fails when no signal is pending, which ends
  // the loop.
  while (sigtimedwait(&pipe_signal, nullptr, &zero) == SIGPIPE) {
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return complete;
}

// Set once main() has shown that it hands kTestRenderChildArgument to the child's side.
std::atomic<bool> children_supported{false};

// Runs this executable as a test render child with `arguments` after kTestRenderChildArgument and
// `input` on its standard input, and reads its answer.
Result<ShaderEval> run_in_child(const std::vector<std::string>& arguments, std::string_view input, ShaderKind kind,
                                const TestRenderOptions& options) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(std::string(kTestRenderFailedPrefix) + "the running program cannot be found: " + ec.message());
  platform::ProcessOptions process_options;
  process_options.pipe_stdin = true;
  process_options.pipe_stderr = false;
  std::vector<std::string> argv{self.string(), std::string(kTestRenderChildArgument)};
  // In the child, argv[1] is the marker and argv[2] the first of `arguments`;
  // run_test_render_child reads them by these positions.
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto spawned = platform::ChildProcess::spawn(argv, process_options);
  if (!spawned) return fail(std::string(kTestRenderFailedPrefix) + spawned.error());
  platform::ChildProcess child = std::move(*spawned);

  // One limit covers both handing over the input and the child's start and compile; it is not
  // restarted after the write.
  auto deadline = SteadyClock::now() + kCompileLimit;
  bool written = write_to_child(child.stdin_fd(), input, deadline, options.cancelled);
  // The child reads its input until the end of the stream, so it would wait forever if this end
  // stayed open.
  child.close_stdin();
  if (!written) {
    child.kill();
    if (options.cancelled && options.cancelled()) return fail(std::string(kTestRenderFailedPrefix) + "cancelled");
    return fail(std::string(kTestRenderFailedPrefix) + "the test render process did not take the shader");
  }

  std::string output;
  bool compiled = false;
  char buffer[4096];
  for (;;) {
    // Tested on everything received so far, so the line is recognised even when it arrives in
    // pieces. The flag makes the deadline move once: with waits of 2 s and 3 s, the child gets 6 s
    // from this moment.
    if (!compiled && std::string_view(output).starts_with(kCompiledLine)) {
      compiled = true;
      deadline = SteadyClock::now() + options.device_wait + options.map_wait + kChildSlack;
    }
    if (options.cancelled && options.cancelled()) {
      child.kill();
      child.wait();
      return fail(std::string(kTestRenderFailedPrefix) + "cancelled");
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    pollfd poll_fd{child.stdout_fd(), POLLIN, 0};
    const long slice = options.cancelled ? std::min<long>(left, 50) : left;  // how often cancelling is seen
    int ready = left > 0 ? ::poll(&poll_fd, 1, int(slice)) : 0;
    // Tells the end of a slice from the end of the deadline. With 200 ms left and a slice of 50,
    // the loop goes round again; with 40 ms left the slice is also 40, and a quiet poll falls
    // through to the timeout.
    if (ready == 0 && left > slice) continue;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      child.kill();
      child.wait();
      if (compiled) return fail(std::string(kTestRenderTimedOut));
      return fail(std::string(kTestRenderFailedPrefix) + "the shader did not compile within " +
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kCompileLimit).count()) + " s");
    }
    // poll also wakes when the child closes its end, and read then returns 0, which leaves the
    // loop.
    ssize_t n = ::read(child.stdout_fd(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the child closed its output: it is done
    output.append(buffer, size_t(n));
  }
  // The child closes its answer before it ends, so a complete answer is taken even when the
  // child's exit hangs on a busy GPU.
  if (auto answer = read_answer(output, kind)) {
    child.kill();
    child.wait();
    return *answer;
  }
  // Reached when the output ended without a complete answer, as when the child crashes. A child
  // killed by signal 11 is reported as "was killed by signal 11 without an answer".
  const platform::ProcessEnd end = child.wait();
  std::string how = end.signal != 0 ? "was killed by signal " + std::to_string(end.signal)
                                    : "exited with status " + std::to_string(end.exit_code);
  return fail(std::string(kTestRenderFailedPrefix) + "the test render process " + how + " without an answer");
}

// The order must match the indexes 3 to 6 that run_test_render_child reads: the two waits in
// milliseconds, then the two knobs.
Result<ShaderEval> test_render_in_child(ShaderKind kind, std::string_view code, const TestRenderOptions& options) {
  return run_in_child({std::string(variant_name(kind)), std::to_string(options.device_wait.count()),
                       std::to_string(options.map_wait.count()), hex_float(options.param_a),
                       hex_float(options.param_b)},
                      code, kind, options);
}

// The standard input of an ISF test render child: "{n} {value}...\n" (hexadecimal floats), then
// the SPIR-V words as bytes.
std::string isf_child_input(std::span<const uint32_t> spirv, const std::vector<float>& values) {
  // The values {0.5, 2} give the line "2 1p-1 1p+1". The count comes first so that the reader can
  // tell a missing or extra value.
  std::string text = std::to_string(values.size());
  for (float value : values) text += " " + hex_float(value);
  text += '\n';
  // The words go out in the machine's own byte order, which suits a reader that is the same
  // program on the same machine.
  text.append(reinterpret_cast<const char*>(spirv.data()), spirv.size_bytes());
  return text;
}

bool parse_isf_child_input(std::string_view input, std::vector<float>& values, std::vector<uint32_t>& spirv) {
  const size_t line_end = input.find('\n');
  // The first newline ends the text line. Later bytes equal to a newline belong to the SPIR-V
  // words and must not be searched.
  if (line_end == std::string_view::npos) return false;
  std::string_view line = input.substr(0, line_end);
  std::string_view words = input.substr(line_end + 1);
  size_t space = line.find(' ');
  auto count = parse_millis(line.substr(0, space));
  // The limit matches the 32 values that fit into the uniform slot. A longer list is refused here,
  // before anything is rendered.
  if (!count || *count > 32) return false;
  line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  for (long i = 0; i < *count; ++i) {
    space = line.find(' ');
    auto value = parse_hex_float(line.substr(0, space));
    if (!value) return false;
    values.push_back(*value);
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  }
  // Text left over means the count was too small, and a word part that is empty or not a multiple
  // of four bytes cannot be SPIR-V.
  if (!line.empty() || words.empty() || words.size() % 4 != 0) return false;
  spirv.resize(words.size() / 4);
  // Copied rather than cast, because the words start after a line of arbitrary length and may not
  // be aligned for uint32_t.
  std::memcpy(spirv.data(), words.data(), words.size());
  return true;
}

// argv[2] is the kind, and argv[3] and argv[4] are the waits. argv[5] and argv[6] are width and
// height for an ISF check, but the two knobs for the other kinds.
int run_test_render_child(int argc, char** argv) {
  // Only the answer goes to the real standard output; whatever the libraries print goes to the
  // standard error stream.
  int answer = ::dup(STDOUT_FILENO);
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  // Standard output now points at the error stream, so closing `answer` is what shows the parent
  // the end of the stream. The status is 0 even for an error, as the text carries the result.
  auto reply_error = [answer](std::string_view text) {
    write_all(answer, kErrorLine);
    write_all(answer, text);
    ::close(answer);
    return 0;
  };

  const bool isf = argc > 2 && std::string_view(argv[2]) == kIsfChildKind;
  const std::optional<ShaderKind> kind = isf ? ShaderKind::Generator : argc > 2 ? parse_kind(argv[2]) : std::nullopt;
  // A missing or malformed number becomes -1, which the range checks below refuse.
  auto number = [&](int index) { return argc > index ? parse_millis(argv[index]).value_or(-1) : -1; };
  const long device_wait = number(3), map_wait = number(4);
  // Other kinds take their size from test_render_size(); the 1 merely passes the range check.
  const long width = isf ? number(5) : 1, height = isf ? number(6) : 1;
  const auto in_range = [](long side) { return side >= 1 && side <= long(kMaxIsfCheckSide); };
  if (!kind || device_wait < 0 || map_wait < 0 || !in_range(width) || !in_range(height)) {
    return reply_error(std::string(kTestRenderFailedPrefix) + "the test render process was started wrongly");
  }
  std::string code;
  char buffer[4096];
  for (;;) {
    // The input is read to its end before the device is made, so the parent's write does not have
    // to wait for the GPU to start.
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    code.append(buffer, size_t(n));
  }

  auto device = gpu::create_device();
  if (!device) return reply_error(std::string(kTestRenderFailedPrefix) + device.error());

  TestRenderOptions options;
  options.device_wait = std::chrono::milliseconds(device_wait);
  options.map_wait = std::chrono::milliseconds(map_wait);
  // Written straight to the descriptor without buffering, so the parent can switch its deadline
  // while the render is still running.
  options.on_compiled = [answer] { write_all(answer, kCompiledLine); };
  if (!isf) {
    auto knob = [&](int index) { return argc > index ? parse_hex_float(argv[index]) : std::nullopt; };
    options.param_a = knob(5).value_or(options.param_a);
    options.param_b = knob(6).value_or(options.param_b);
  }
  // This error remains in place when the ISF input cannot be parsed, because nothing is then
  // assigned over it.
  Result<ShaderEval> eval = fail(std::string(kTestRenderFailedPrefix) + "the test render process was started wrongly");
  if (isf) {
    std::vector<float> values;
    std::vector<uint32_t> spirv;
    if (parse_isf_child_input(code, values, spirv)) {
      eval = test_render_isf_here(*device, spirv, values, uint32_t(width), uint32_t(height), options);
    }
  } else {
    // The overload that takes a device renders in this process. The one without a device would try
    // to start another child.
    eval = test_render_shader(*device, *kind, code, options);
  }
  if (!eval) return reply_error(eval.error());
  write_all(answer, std::string(kEvalLine) + hex_float(eval->max_luma) + " " + hex_float(eval->luma_spread) + " " +
                        hex_float(eval->frame_change) + " " + hex_float(eval->input_difference) + "\n");
  ::close(answer);
  return 0;
}

}  // namespace

Result<ShaderEval> test_render_shader(ShaderKind kind, std::string_view code, const TestRenderOptions& options) {
  // A program whose main() ignores the marker argument would simply run itself again as the child,
  // so nothing is started until the flag is set. The child's own process leaves it unset and
  // cannot start children in turn.
  if (!children_supported.load()) return fail(std::string(kTestRenderFailedPrefix) + kNoChildren);
  return test_render_in_child(kind, code, options);
}

Status test_render_isf(std::span<const uint32_t> spirv, const std::vector<float>& values, uint32_t width,
                       uint32_t height, const TestRenderOptions& options) {
  if (!children_supported.load()) return fail(std::string(kTestRenderFailedPrefix) + kNoChildren);
  // Brings the sides into the range the child accepts, which would otherwise refuse to render: a
  // side of 0 becomes 1.
  width = std::clamp<uint32_t>(width, 1, kMaxIsfCheckSide);
  height = std::clamp<uint32_t>(height, 1, kMaxIsfCheckSide);
  auto eval = run_in_child({std::string(kIsfChildKind), std::to_string(options.device_wait.count()),
                            std::to_string(options.map_wait.count()), std::to_string(width), std::to_string(height)},
                           isf_child_input(spirv, values), ShaderKind::Generator, options);
  if (!eval) return std::unexpected(eval.error());
  // The measurements are dropped; what counts is that the shader compiled and its frame came back.
  return {};
}

// Must be called before the first test render that uses a child. A returned number is the exit
// code of a finished child run, and the caller should end with it; nothing means this is a normal
// start.
std::optional<int> run_test_render_child_if_asked(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == kTestRenderChildArgument) return run_test_render_child(argc, argv);
  children_supported.store(true);
  return std::nullopt;
}

}  // namespace kv

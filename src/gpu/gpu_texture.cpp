// Texture creation, upload through the queue and readback through a mapped buffer.
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"

namespace kv::gpu {

namespace {

// Rows copied into a buffer must start at multiples of this many bytes.
constexpr uint32_t kCopyRowAlignment = 256;

// Gate for both transfers below, which size a row as width * 4 bytes. The bytes are moved as
// stored, with no channel swap and no sRGB conversion, so a BGRA texture takes and gives blue
// first.
bool is_four_byte_format(WGPUTextureFormat format) {
  switch (format) {
    case WGPUTextureFormat_RGBA8Unorm:
    case WGPUTextureFormat_RGBA8UnormSrgb:
    case WGPUTextureFormat_BGRA8Unorm:
    case WGPUTextureFormat_BGRA8UnormSrgb: return true;
    default: return false;
  }
}

// Carries the outcome of the map request from the callback to read_texture_rgba8. A
// value-initialised status is 0, which is no enumerator, so a request that was never answered
// cannot pass for a success.
struct MapAnswer {
  bool called = false;
  WGPUMapAsyncStatus status{};
  std::string message;
};

}  // namespace

Ref<WGPUTexture> create_texture(const GpuContext& gpu, uint32_t width, uint32_t height,
                                WGPUTextureFormat format, WGPUTextureUsage usage,
                                std::string_view label) {
  WGPUTextureDescriptor descriptor{};
  descriptor.label = to_string_view(label);
  descriptor.usage = usage;
  // One layer. The mip and sample counts keep the descriptor's defaults of 1, so the result is a
  // plain 2D texture.
  descriptor.size = {width, height, 1};
  descriptor.format = format;
  return Ref<WGPUTexture>::adopt(wgpuDeviceCreateTexture(gpu.device.get(), &descriptor));
}

Ref<WGPUTextureView> create_view(WGPUTexture texture, std::string_view label) {
  WGPUTextureViewDescriptor descriptor{};
  descriptor.label = to_string_view(label);
  return Ref<WGPUTextureView>::adopt(wgpuTextureCreateView(texture, &descriptor));
}

Ref<WGPUCommandEncoder> create_encoder(const GpuContext& gpu, std::string_view label) {
  WGPUCommandEncoderDescriptor descriptor{};
  descriptor.label = to_string_view(label);
  return Ref<WGPUCommandEncoder>::adopt(wgpuDeviceCreateCommandEncoder(gpu.device.get(), &descriptor));
}

// Starts a pass with one colour target. Without a clear colour the old contents are loaded, so a
// later pass can draw over an earlier one. The caller must end the pass before the encoder is
// finished.
Ref<WGPURenderPassEncoder> begin_color_pass(WGPUCommandEncoder encoder, WGPUTextureView target,
                                            std::optional<WGPUColor> clear, std::string_view label) {
  WGPURenderPassColorAttachment attachment{};
  attachment.view = target;
  attachment.loadOp = clear ? WGPULoadOp_Clear : WGPULoadOp_Load;
  attachment.storeOp = WGPUStoreOp_Store;
  if (clear) attachment.clearValue = *clear;
  WGPURenderPassDescriptor descriptor{};
  descriptor.label = to_string_view(label);
  descriptor.colorAttachmentCount = 1;
  descriptor.colorAttachments = &attachment;
  return Ref<WGPURenderPassEncoder>::adopt(wgpuCommandEncoderBeginRenderPass(encoder, &descriptor));
}

// Finishes the encoder and queues its commands without waiting for the GPU. A finished encoder can
// record nothing more, so each submission needs a new one.
void submit(const GpuContext& gpu, WGPUCommandEncoder encoder) {
  auto commands = Ref<WGPUCommandBuffer>::adopt(wgpuCommandEncoderFinish(encoder, nullptr));
  const WGPUCommandBuffer submitted = commands.get();
  wgpuQueueSubmit(gpu.queue.get(), 1, &submitted);
}

Status write_texture_rgba8(const GpuContext& gpu, WGPUTexture texture,
                           std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                           uint32_t row_pitch, WGPUOrigin3D origin) {
  if (!texture) return fail("There is no texture to upload into.");
  // An empty region counts as success. Returning here also keeps height - 1 below from wrapping
  // around at zero.
  if (width == 0 || height == 0) return {};
  if (!is_four_byte_format(wgpuTextureGetFormat(texture)))
    return fail("Texture upload needs an RGBA8 or BGRA8 texture.");
  if (!(wgpuTextureGetUsage(texture) & WGPUTextureUsage_CopyDst))
    return fail("The texture does not accept uploads (no CopyDst usage).");
  const uint64_t texture_width = wgpuTextureGetWidth(texture);
  const uint64_t texture_height = wgpuTextureGetHeight(texture);
  // The sums are widened to 64 bits first: in 32 bits an origin of 4294967295 plus a width of 1
  // would wrap to 0 and appear to fit.
  if (uint64_t{origin.x} + width > texture_width || uint64_t{origin.y} + height > texture_height)
    return fail(detail::cat("Upload region (", width, "x", height, " at ", origin.x, ",", origin.y,
                            ") does not fit the texture (", texture_width, "x", texture_height, ")."));
  const uint64_t row_bytes = uint64_t{width} * 4;
  if (row_pitch < row_bytes)
    return fail(detail::cat("Row pitch (", row_pitch, " bytes) is shorter than a row (", row_bytes,
                            " bytes)."));
  // The last row needs no padding after it. A 3x2 image with a pitch of 16 needs 16 * 1 + 12 = 28
  // bytes, not 32.
  const uint64_t needed = uint64_t{row_pitch} * (height - 1) + row_bytes;
  if (pixels.size() < needed)
    return fail(detail::cat("Pixel data (", pixels.size(), " bytes) is shorter than the image (", needed,
                            " bytes)."));

  WGPUTexelCopyTextureInfo destination{};
  destination.texture = texture;
  destination.origin = origin;
  destination.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferLayout layout{};
  // Queue writes are free of the 256-byte row rule that binds encoder copies, so the caller's
  // pitch goes through unchanged.
  layout.bytesPerRow = row_pitch;
  layout.rowsPerImage = height;
  const WGPUExtent3D size{width, height, 1};
  // Passes the bytes the image needs rather than the whole span, which may be longer. The queue
  // takes its copy during the call, so the caller may reuse the pixels afterwards.
  wgpuQueueWriteTexture(gpu.queue.get(), &destination, pixels.data(), needed, &layout, &size);
  return {};
}

// Copies the texture into a temporary buffer, maps that buffer, waits up to the timeout and
// returns tightly packed rows, top row first.
Result<std::vector<uint8_t>> read_texture_rgba8(const GpuContext& gpu, WGPUTexture texture,
                                                std::chrono::nanoseconds timeout) {
  if (!texture) return fail("There is no texture to read back.");
  if (!is_four_byte_format(wgpuTextureGetFormat(texture)))
    return fail("Texture readback needs an RGBA8 or BGRA8 texture.");
  if (!(wgpuTextureGetUsage(texture) & WGPUTextureUsage_CopySrc))
    return fail("The texture cannot be read back (no CopySrc usage).");
  const uint32_t width = wgpuTextureGetWidth(texture);
  const uint32_t height = wgpuTextureGetHeight(texture);
  const uint32_t row_bytes = width * 4;
  // Rounds up to the next multiple of 256: a width of 100 gives 400 bytes and a padded row of 512,
  // while a width of 64 gives exactly 256 and stays.
  const uint32_t padded_row =
      (row_bytes + kCopyRowAlignment - 1) / kCopyRowAlignment * kCopyRowAlignment;
  const uint64_t buffer_size = uint64_t{padded_row} * height;

  WGPUBufferDescriptor buffer_descriptor{};
  buffer_descriptor.label = to_string_view("texture readback");
  // WebGPU lets MapRead be combined with CopyDst alone, so the texture cannot be rendered or bound
  // straight into this buffer.
  buffer_descriptor.usage = WGPUBufferUsage_CopyDst | WGPUBufferUsage_MapRead;
  buffer_descriptor.size = buffer_size;
  auto buffer = Ref<WGPUBuffer>::adopt(wgpuDeviceCreateBuffer(gpu.device.get(), &buffer_descriptor));
  if (!buffer) return fail("The readback buffer could not be created.");

  auto encoder = create_encoder(gpu, "texture readback");
  WGPUTexelCopyTextureInfo source{};
  source.texture = texture;
  source.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferInfo destination{};
  destination.buffer = buffer.get();
  destination.layout.bytesPerRow = padded_row;
  destination.layout.rowsPerImage = height;
  const WGPUExtent3D size{width, height, 1};
  wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &size);
  // The copy has to be submitted before the map request: the mapping then completes after the
  // copy, and a buffer with a pending map may not be used in a submission.
  submit(gpu, encoder.get());

  auto answer = std::make_shared<MapAnswer>();
  WGPUBufferMapCallbackInfo callback{};
  // With this mode the callback runs only inside a wait on the returned future, so nothing touches
  // the answer while the code below reads it.
  callback.mode = WGPUCallbackMode_WaitAnyOnly;
  callback.callback = [](WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1,
                         void*) {
    auto state = take_callback_state<MapAnswer>(userdata1);
    state->called = true;
    state->status = status;
    // The message belongs to the library and is valid only during the callback, so its text is
    // copied.
    state->message = to_string(message);
  };
  callback.userdata1 = hold_callback_state(answer);
  const WGPUFuture future =
      wgpuBufferMapAsync(buffer.get(), WGPUMapMode_Read, 0, static_cast<size_t>(buffer_size), callback);
  if (Status waited = wait_for(gpu.instance.get(), future, timeout,
                               detail::cat("the GPU to read back a ", width, "x", height, " texture"));
      !waited)
    return fail(waited.error());
  if (answer->status != WGPUMapAsyncStatus_Success)
    return fail(detail::cat("Reading back the texture failed: ",
                            answer->message.empty() ? "the buffer could not be mapped"
                                                    : answer->message));

  const auto* mapped = static_cast<const uint8_t*>(
      wgpuBufferGetConstMappedRange(buffer.get(), 0, static_cast<size_t>(buffer_size)));
  if (!mapped) {
    wgpuBufferUnmap(buffer.get());
    return fail("Reading back the texture failed: the mapped buffer has no memory.");
  }
  std::vector<uint8_t> pixels(size_t{row_bytes} * height);
  // Drops the padding row by row: at a width of 100, row 1 is read from byte 512 and written to
  // byte 400.
  for (uint32_t row = 0; row < height; ++row)
    std::memcpy(pixels.data() + size_t{row} * row_bytes, mapped + size_t{row} * padded_row,
                row_bytes);
  // Unmapping invalidates the mapped pointer, so it has to follow the last copy.
  wgpuBufferUnmap(buffer.get());
  return pixels;
}

}  // namespace kv::gpu

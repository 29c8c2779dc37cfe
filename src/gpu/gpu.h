#pragma once
// The GPU layer: a thin C++ face over Dawn's WebGPU C API (declared in gpu/wgpu_api.h).
//
// What it gives:
//   - Ref<T>: the one owner type of every WebGPU handle (copy adds a reference, destruction
//     releases it; nobody calls wgpu*Release by hand).
//   - create_device(): instance, adapter (Vulkan, then GL ES, then desktop GL) and device in one
//     GpuContext, with uncaptured errors and device loss routed to a thread-safe ErrorSink.
//   - Bounded waits: every wait goes through wgpuInstanceWaitAny with a timeout and returns an
//     error on timeout; nothing here can hang.
//   - Error scopes, WGSL / SPIR-V shader modules with compilation messages, RGBA8 texture upload
//     and readback, surfaces for X11 and Wayland windows.
//
// Threads: a GpuContext is used by the thread that made it (the engine's: the UI thread). On the
// GL backends that is the only thread that may touch the device at all: GL contexts belong to one
// thread, and calls from a second thread (even ones that look device-free, like creating a shader
// module or closing an error scope, which can make the context current there) race in the GL
// dispatch layer and can abort the process. Only where shared_with_workers() is true (Dawn locks
// the device inside every call and the backend is not GL) may a worker take a copy of the context
// and create modules and pipelines on the same device, with its own error scopes: scopes belong
// to the thread that pushed them. Keep queue work (submits, uploads, readbacks) on the owning
// thread. Ref copies (AddRef/Release) of objects that are not released last there, and the
// ErrorSink, are safe from any thread; the ErrorSink's handlers run on whatever thread made the
// error.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gpu/wgpu_api.h"
#include "platform/result.h"

namespace kv::gpu {

// ---- Ownership ---------------------------------------------------------------------------------

// add_ref / release for one handle type; specialised below for every handle we hold.
template <class Handle>
struct RefTraits;

#define KV_GPU_REF_TRAITS(Handle, Name)                            \
  template <>                                                      \
  struct RefTraits<Handle> {                                       \
    static void add_ref(Handle handle) { wgpu##Name##AddRef(handle); } \
    static void release(Handle handle) { wgpu##Name##Release(handle); } \
  }
KV_GPU_REF_TRAITS(WGPUAdapter, Adapter);
KV_GPU_REF_TRAITS(WGPUBindGroup, BindGroup);
KV_GPU_REF_TRAITS(WGPUBindGroupLayout, BindGroupLayout);
KV_GPU_REF_TRAITS(WGPUBuffer, Buffer);
KV_GPU_REF_TRAITS(WGPUCommandBuffer, CommandBuffer);
KV_GPU_REF_TRAITS(WGPUCommandEncoder, CommandEncoder);
KV_GPU_REF_TRAITS(WGPUDevice, Device);
KV_GPU_REF_TRAITS(WGPUInstance, Instance);
KV_GPU_REF_TRAITS(WGPUPipelineLayout, PipelineLayout);
KV_GPU_REF_TRAITS(WGPUQueue, Queue);
KV_GPU_REF_TRAITS(WGPURenderPassEncoder, RenderPassEncoder);
KV_GPU_REF_TRAITS(WGPURenderPipeline, RenderPipeline);
KV_GPU_REF_TRAITS(WGPUSampler, Sampler);
KV_GPU_REF_TRAITS(WGPUShaderModule, ShaderModule);
KV_GPU_REF_TRAITS(WGPUSurface, Surface);
KV_GPU_REF_TRAITS(WGPUTexture, Texture);
KV_GPU_REF_TRAITS(WGPUTextureView, TextureView);
#undef KV_GPU_REF_TRAITS

// Holds one reference to a WebGPU handle (or nothing).
//   Ref<WGPUTexture> output = Ref<WGPUTexture>::adopt(wgpuDeviceCreateTexture(device, &desc));
//   Ref<WGPUTexture> preview = output;   // a second reference; each Ref releases its own
// There is deliberately no implicit conversion to the raw handle: use get(), so a temporary Ref
// cannot hand out a handle that dies at the end of the statement.
template <class Handle>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller owns (the result of every wgpu*Create* call).
  static Ref adopt(Handle handle) { return Ref(handle); }
  // Adds a reference of its own to a handle borrowed from elsewhere.
  static Ref retain(Handle handle) {
    if (handle) RefTraits<Handle>::add_ref(handle);
    return Ref(handle);
  }

  Ref(const Ref& other) : handle_(other.handle_) {
    if (handle_) RefTraits<Handle>::add_ref(handle_);
  }
  Ref(Ref&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Ref& operator=(const Ref& other) {
    if (this != &other) *this = Ref(other);
    return *this;
  }
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~Ref() { reset(); }

  Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset() {
    if (Handle handle = std::exchange(handle_, nullptr)) RefTraits<Handle>::release(handle);
  }
  friend bool operator==(const Ref& a, const Ref& b) { return a.handle_ == b.handle_; }

 private:
  explicit Ref(Handle handle) : handle_(handle) {}
  Handle handle_ = nullptr;
};

// ---- Strings and names -------------------------------------------------------------------------

// A view of `text` for a descriptor or call; `text` must outlive that use.
inline WGPUStringView to_string_view(std::string_view text) { return {text.data(), text.size()}; }
// Copies a library string (a null view or WGPU_STRLEN length means NUL-terminated or empty).
std::string to_string(WGPUStringView view);

// "Vulkan", "Dx12", "Dx11", "Metal", "Gl" (desktop GL and GL ES), "BrowserWebGpu", "Noop".
std::string_view backend_name(WGPUBackendType backend);
// "Unknown", "Destroyed", "CallbackCancelled", "FailedCreation".
std::string_view device_lost_reason_name(WGPUDeviceLostReason reason);
// "Validation", "OutOfMemory", "Internal", "Unknown", "NoError".
std::string_view error_type_name(WGPUErrorType type);

// ---- Errors reported by the device ---------------------------------------------------------------

// What the device reports outside any error scope. Called with the sink's lock held, so calls are
// serialised; a handler must be quick and must not call back into the sink.
struct ErrorHandlers {
  std::function<void(WGPUErrorType type, std::string_view message)> on_uncaptured_gpu_error;
  std::function<void(WGPUDeviceLostReason reason, std::string_view message)> on_device_lost;
};

// Receives the device's uncaptured errors and its loss, from whatever thread Dawn reports them on,
// and passes them to the installed handlers. Capping is the handler's business: a device loss is
// always passed on. Until handlers are installed, the sink keeps up to kHeldErrorLimit errors
// (later ones are dropped) and every device loss, and delivers them at install().
//
// The device also reports its loss when it is destroyed (reason Destroyed), which happens when its
// last Ref goes away: whoever owns what the handlers capture must call uninstall() before that
// owner is destroyed. Losses with reason CallbackCancelled (instance gone) or FailedCreation
// (create_device reports those itself) are not passed on.
class ErrorSink {
 public:
  static constexpr size_t kHeldErrorLimit = 20;

  void install(ErrorHandlers handlers);
  void uninstall();  // back to holding; call before what the handlers capture goes away

  void report_uncaptured_error(WGPUErrorType type, std::string_view message);
  void report_device_lost(WGPUDeviceLostReason reason, std::string_view message);

 private:
  struct Held {
    bool device_lost = false;
    uint32_t kind = 0;  // WGPUErrorType or WGPUDeviceLostReason
    std::string message;
  };
  std::mutex mutex_;
  // Guarded by mutex_.
  ErrorHandlers handlers_;
  std::vector<Held> held_;
  size_t held_errors_ = 0;
};

// ---- Instance and device -------------------------------------------------------------------------

// The text create_device's error starts with when no backend offered an adapter.
inline constexpr std::string_view kNoAdapterError = "No GPU adapter found";

struct GpuContext {
  std::shared_ptr<ErrorSink> errors;  // first member: outlives the device below
  Ref<WGPUInstance> instance;
  Ref<WGPUAdapter> adapter;
  Ref<WGPUDevice> device;
  Ref<WGPUQueue> queue;
  WGPUBackendType backend = WGPUBackendType_Undefined;
  WGPUAdapterType adapter_type = WGPUAdapterType_Unknown;
  std::string adapter_name;         // the device name, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)"
  std::string adapter_description;  // one line for logs and the self-check: name, driver, backend
  WGPULimits limits{};              // the device's limits (nextInChain is null)
  bool compatibility_mode = false;  // the device was made at the Compatibility feature level
  bool thread_safe = false;         // the device locks itself (ImplicitDeviceSynchronization)
};

// True when threads other than the owner may create modules and pipelines on the device: it locks
// itself and is not a GL device. False for desktop GL and GL ES, whatever Dawn's lock says.
bool shared_with_workers(const GpuContext& gpu);

struct DeviceOptions {
  Ref<WGPUInstance> instance;             // empty: create_device makes one with create_instance()
  WGPUSurface compatible_surface = nullptr;  // the window the device must present to, if any
  // Tried in order; Vulkan at the Core feature level, GL ES and desktop GL at Compatibility.
  // GL ES comes before desktop GL because, with Mesa here, a desktop-GL device renders but
  // presents nothing to an X11 window (no error either), while GL ES presents. Headless and
  // windowed devices use the same order so offscreen test renders match what the window shows.
  std::vector<WGPUBackendType> backends{WGPUBackendType_Vulkan, WGPUBackendType_OpenGLES,
                                        WGPUBackendType_OpenGL};
  WGPUPowerPreference power_preference = WGPUPowerPreference_HighPerformance;
  std::string label = "kavaleon device";
  std::chrono::nanoseconds timeout = std::chrono::seconds(10);  // per adapter and device request
};

// An instance able to wait with timeouts. When neither DISPLAY nor WAYLAND_DISPLAY is set (and
// EGL_PLATFORM is not set either), it first sets EGL_PLATFORM=surfaceless so Mesa's EGL can run
// headless; that decision is taken once per process. Any thread.
Result<Ref<WGPUInstance>> create_instance();

// Instance (unless given), adapter and device. The device asks for the adapter's full limits and
// for ImplicitDeviceSynchronization when the adapter has it. Its uncaptured errors and loss go to
// GpuContext::errors. Errors: "No GPU adapter found (...)." listing each backend's answer, or the
// device request's failure. Any thread; the result belongs to the calling thread.
Result<GpuContext> create_device(const DeviceOptions& options = {});

// Runs callbacks that wait for event processing; cheap. UI thread, once per frame.
void process_events(const GpuContext& gpu);

// ---- Callback state ----------------------------------------------------------------------------

// State that a WebGPU callback fills in. The callback's userdata owns one reference, so the state
// stays valid even when the waiter has given up (a callback can run after a timed-out wait, at the
// latest when the instance goes away).
template <class State>
void* hold_callback_state(const std::shared_ptr<State>& state) {
  return new std::shared_ptr<State>(state);
}

template <class State>
std::shared_ptr<State> take_callback_state(void* userdata) {
  auto* holder = static_cast<std::shared_ptr<State>*>(userdata);
  std::shared_ptr<State> state = std::move(*holder);
  delete holder;
  return state;
}

// ---- Waiting -----------------------------------------------------------------------------------

// Waits for one future with wgpuInstanceWaitAny. On timeout: "Timed out after {ms} ms waiting
// for {what}." The future's callback may still run later (userdata must be heap-owned).
Status wait_for(WGPUInstance instance, WGPUFuture future, std::chrono::nanoseconds timeout,
                std::string_view what);

// Waits until the GPU has finished everything submitted to the queue so far.
Status wait_for_submitted_work(const GpuContext& gpu, std::chrono::nanoseconds timeout);

// ---- Error scopes ------------------------------------------------------------------------------

// Opens three scopes in this order: validation, internal, out-of-memory.
void push_error_scopes(WGPUDevice device);

// Closes the three scopes in reverse order (out-of-memory, internal, validation), waiting for each.
// The first closed scope that caught an error decides the result: its message. Scopes belong to
// the calling thread: push and pop on the same thread; other threads' errors do not land in them.
Status pop_error_scopes(const GpuContext& gpu,
                        std::chrono::nanoseconds timeout = std::chrono::seconds(5));

// ---- Shader modules ----------------------------------------------------------------------------

struct CompilationMessage {
  WGPUCompilationMessageType type = WGPUCompilationMessageType_Error;
  uint32_t line = 0;    // 1-based; 0 when the message has no source position
  uint32_t column = 0;  // 1-based; 0 when the message has no source position
  std::string text;
};

// "line 3, column 17: error: unresolved value 'colr'" (without position: "error: ...").
std::string format_compilation_message(const CompilationMessage& message);

struct CompiledShader {
  Ref<WGPUShaderModule> module;  // always set; an invalid module when compilation failed
  std::vector<CompilationMessage> messages;
  const CompilationMessage* first_error() const;
};

// Create a module inside error scopes (so a broken shader does not reach the ErrorSink) and
// collect its compilation messages. When the scopes caught an error that no message describes,
// it is added as an error message without position. SPIR-V is counted in 32-bit words.
CompiledShader compile_wgsl(const GpuContext& gpu, std::string_view code, std::string_view label);
CompiledShader compile_spirv(const GpuContext& gpu, std::span<const uint32_t> words,
                             std::string_view label);

// The same, as a Result whose error is format_compilation_message of the first error.
Result<Ref<WGPUShaderModule>> create_wgsl_module(const GpuContext& gpu, std::string_view code,
                                                 std::string_view label);
Result<Ref<WGPUShaderModule>> create_spirv_module(const GpuContext& gpu,
                                                  std::span<const uint32_t> words,
                                                  std::string_view label);

// ---- Commands ----------------------------------------------------------------------------------

Ref<WGPUCommandEncoder> create_encoder(const GpuContext& gpu, std::string_view label);

// Begins a render pass into one colour target, cleared to `clear` when given, else loaded and
// drawn over. End it with wgpuRenderPassEncoderEnd before finishing the encoder.
Ref<WGPURenderPassEncoder> begin_color_pass(WGPUCommandEncoder encoder, WGPUTextureView target,
                                            std::optional<WGPUColor> clear,
                                            std::string_view label = {});

// Finishes the encoder and submits its commands to the queue.
void submit(const GpuContext& gpu, WGPUCommandEncoder encoder);

// ---- Textures ----------------------------------------------------------------------------------

// A 2D texture with one mip level and one sample. Check the ErrorSink for creation errors.
Ref<WGPUTexture> create_texture(const GpuContext& gpu, uint32_t width, uint32_t height,
                                WGPUTextureFormat format, WGPUTextureUsage usage,
                                std::string_view label);
// The default view of a texture (all of it, in its own format).
Ref<WGPUTextureView> create_view(WGPUTexture texture, std::string_view label = {});

// Uploads width x height pixels of 4 bytes each into the texture at `origin` through the queue.
// `row_pitch` is the distance in bytes between rows in `pixels` (at least width * 4, any
// alignment). The texture must be 4 bytes per pixel (RGBA8 / BGRA8) with CopyDst usage, and the
// region must fit. Checked here, so bad input gives a message and uploads nothing.
Status write_texture_rgba8(const GpuContext& gpu, WGPUTexture texture,
                           std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                           uint32_t row_pitch, WGPUOrigin3D origin = {});

// Copies a whole 4-byte-per-pixel texture (with CopySrc usage) into a mapped buffer and returns
// its pixels tightly packed, row after row from the top (width * 4 bytes per row, in the
// texture's own channel order: RGBA for RGBA8, BGRA for BGRA8). Submits its own
// commands and waits at most `timeout`; on timeout it returns an error and the device stays usable.
Result<std::vector<uint8_t>> read_texture_rgba8(const GpuContext& gpu, WGPUTexture texture,
                                                std::chrono::nanoseconds timeout);

// ---- Surfaces ----------------------------------------------------------------------------------

// A surface for an X11 window (Display*, Window) or a Wayland surface (wl_display*, wl_surface*).
// Create it before create_device and pass it as DeviceOptions::compatible_surface, with the same
// instance in DeviceOptions::instance.
Result<Ref<WGPUSurface>> create_xlib_surface(WGPUInstance instance, void* display, uint64_t window);
Result<Ref<WGPUSurface>> create_wayland_surface(WGPUInstance instance, void* display,
                                                void* surface);

}  // namespace kv::gpu

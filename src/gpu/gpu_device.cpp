// Instance, adapter and device creation, error routing, waiting and error scopes.
#include <cstdlib>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"

namespace kv::gpu {

using detail::cat;

// A null data pointer yields an empty string, whatever the length. WGPU_STRLEN is a sentinel for
// NUL-terminated text, so it has to be tested before length is used as a byte count. The result is
// a copy, which lets callbacks keep messages after the view they were given expires.
std::string to_string(WGPUStringView view) {
  if (!view.data) return {};
  if (view.length == WGPU_STRLEN) return std::string(view.data);
  return std::string(view.data, view.length);
}

// Desktop GL and GLES share one name here, so code that must tell them apart needs api_name
// instead. Unlisted backends fall through to "Noop".
std::string_view backend_name(WGPUBackendType backend) {
  switch (backend) {
    case WGPUBackendType_Vulkan: return "Vulkan";
    case WGPUBackendType_D3D12: return "Dx12";
    case WGPUBackendType_D3D11: return "Dx11";
    case WGPUBackendType_Metal: return "Metal";
    case WGPUBackendType_OpenGL:
    case WGPUBackendType_OpenGLES: return "Gl";
    case WGPUBackendType_WebGPU: return "BrowserWebGpu";
    default: return "Noop";
  }
}

std::string_view device_lost_reason_name(WGPUDeviceLostReason reason) {
  switch (reason) {
    case WGPUDeviceLostReason_Destroyed: return "Destroyed";
    case WGPUDeviceLostReason_CallbackCancelled: return "CallbackCancelled";
    case WGPUDeviceLostReason_FailedCreation: return "FailedCreation";
    default: return "Unknown";
  }
}

// pop_error_scopes builds its fallback text from this name when a captured error has no message,
// for example "Validation error.".
std::string_view error_type_name(WGPUErrorType type) {
  switch (type) {
    case WGPUErrorType_NoError: return "NoError";
    case WGPUErrorType_Validation: return "Validation";
    case WGPUErrorType_OutOfMemory: return "OutOfMemory";
    case WGPUErrorType_Internal: return "Internal";
    default: return "Unknown";
  }
}

namespace {

std::string_view api_name(WGPUBackendType backend) {
  switch (backend) {
    case WGPUBackendType_Vulkan: return "Vulkan";
    case WGPUBackendType_OpenGL: return "OpenGL";
    case WGPUBackendType_OpenGLES: return "OpenGL ES";
    case WGPUBackendType_D3D12: return "Direct3D 12";
    case WGPUBackendType_D3D11: return "Direct3D 11";
    case WGPUBackendType_Metal: return "Metal";
    default: return "no backend";
  }
}

std::string_view adapter_type_name(WGPUAdapterType type) {
  switch (type) {
    case WGPUAdapterType_DiscreteGPU: return "discrete GPU";
    case WGPUAdapterType_IntegratedGPU: return "integrated GPU";
    case WGPUAdapterType_CPU: return "CPU";
    default: return "unknown type";
  }
}

// Truncates toward zero, so 1,500,000 ns is reported as 1 ms and anything under a millisecond as 0
// ms.
long long whole_ms(std::chrono::nanoseconds duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace

// ---- ErrorSink ---------------------------------------------------------------------------------

void ErrorSink::install(ErrorHandlers handlers) {
  std::lock_guard lock(mutex_);
  handlers_ = std::move(handlers);
  // The queue is emptied and its counter reset together; otherwise a later period without handlers
  // would start with part of kHeldErrorLimit already used up.
  std::vector<Held> held = std::move(held_);
  held_.clear();
  held_errors_ = 0;
  for (const Held& event : held) {
    if (event.device_lost) {
      if (handlers_.on_device_lost)
        handlers_.on_device_lost(static_cast<WGPUDeviceLostReason>(event.kind), event.message);
    } else if (handlers_.on_uncaptured_gpu_error) {
      handlers_.on_uncaptured_gpu_error(static_cast<WGPUErrorType>(event.kind), event.message);
    }
  }
}

// Handlers run under the same mutex, so once this returns no handler is still running on another
// thread and the objects they captured can go away. Later events are held again until the next
// install.
void ErrorSink::uninstall() {
  std::lock_guard lock(mutex_);
  handlers_ = {};
}

void ErrorSink::report_uncaptured_error(WGPUErrorType type, std::string_view message) {
  std::lock_guard lock(mutex_);
  // The handler runs with mutex_ held, so a slow one delays every other thread that reports to
  // this sink. Without a handler the error is queued, and those past kHeldErrorLimit are dropped,
  // which keeps the earliest ones.
  if (handlers_.on_uncaptured_gpu_error) {
    handlers_.on_uncaptured_gpu_error(type, message);
  } else if (held_errors_ < kHeldErrorLimit) {
    held_.push_back({false, type, std::string(message)});
    ++held_errors_;
  }
}

void ErrorSink::report_device_lost(WGPUDeviceLostReason reason, std::string_view message) {
  std::lock_guard lock(mutex_);
  if (handlers_.on_device_lost) {
    handlers_.on_device_lost(reason, message);
  } else {
    // Not counted in held_errors_, so a device loss is kept even when the error quota is full.
    held_.push_back({true, reason, std::string(message)});
  }
}

// ---- Waiting -----------------------------------------------------------------------------------

Status wait_for(WGPUInstance instance, WGPUFuture future, std::chrono::nanoseconds timeout,
                std::string_view what) {
  // Turns one future into a Status. The callbacks here that use WaitAnyOnly mode run inside
  // wgpuInstanceWaitAny, on the calling thread, so their results can be read as soon as this
  // returns success.
  WGPUFutureWaitInfo info{future, 0};
  // A negative duration cast to unsigned would become an enormous wait. Zero and below become 0,
  // which polls once without blocking.
  const uint64_t timeout_ns = timeout.count() > 0 ? static_cast<uint64_t>(timeout.count()) : 0;
  const WGPUWaitStatus status = wgpuInstanceWaitAny(instance, 1, &info, timeout_ns);
  if (status == WGPUWaitStatus_Success && info.completed) return {};
  // Success without a completed future is reported like a timeout, because the callback has not
  // delivered a result either way.
  if (status == WGPUWaitStatus_TimedOut || status == WGPUWaitStatus_Success)
    return fail(cat("Timed out after ", whole_ms(timeout), " ms waiting for ", what, "."));
  return fail(cat("Waiting for ", what, " failed (the GPU instance refused the wait)."));
}

Status wait_for_submitted_work(const GpuContext& gpu, std::chrono::nanoseconds timeout) {
  struct Done {
    WGPUQueueWorkDoneStatus status{};
  };
  // Shared with the callback instead of living on the stack: a timed-out wait returns from this
  // function while the callback is still pending, and it must not write into a dead frame.
  auto done = std::make_shared<Done>();
  WGPUQueueWorkDoneCallbackInfo callback{};
  callback.mode = WGPUCallbackMode_WaitAnyOnly;
  callback.callback = [](WGPUQueueWorkDoneStatus status, WGPUStringView, void* userdata1, void*) {
    take_callback_state<Done>(userdata1)->status = status;
  };
  callback.userdata1 = hold_callback_state(done);
  const WGPUFuture future = wgpuQueueOnSubmittedWorkDone(gpu.queue.get(), callback);
  if (Status waited = wait_for(gpu.instance.get(), future, timeout, "the GPU to finish its work");
      !waited)
    return waited;
  // A completed wait only means that the callback ran. Its status tells whether the work really
  // finished.
  if (done->status != WGPUQueueWorkDoneStatus_Success)
    return fail("The GPU queue stopped before finishing its work (the device may be lost).");
  return {};
}

// Runs callbacks that are ready and allow being called from event processing. WaitAnyOnly
// callbacks are not among them; those need wait_for.
void process_events(const GpuContext& gpu) {
  if (gpu.instance) wgpuInstanceProcessEvents(gpu.instance.get());
}

// ---- Error scopes ------------------------------------------------------------------------------

void push_error_scopes(WGPUDevice device) {
  // A scope catches a single error kind, so three are nested to cover them all. Each call must be
  // matched by one pop_error_scopes, which pops exactly three.
  wgpuDevicePushErrorScope(device, WGPUErrorFilter_Validation);
  wgpuDevicePushErrorScope(device, WGPUErrorFilter_Internal);
  wgpuDevicePushErrorScope(device, WGPUErrorFilter_OutOfMemory);
}

Status pop_error_scopes(const GpuContext& gpu, std::chrono::nanoseconds timeout) {
  struct Popped {
    WGPUPopErrorScopeStatus status{};
    WGPUErrorType type = WGPUErrorType_NoError;
    std::string message;
  };
  // All three pops are issued before any wait, so the scope stack stays balanced even when a
  // wait times out.
  std::shared_ptr<Popped> popped[3];
  WGPUFuture futures[3];
  for (int scope = 0; scope < 3; ++scope) {
    popped[scope] = std::make_shared<Popped>();
    WGPUPopErrorScopeCallbackInfo callback{};
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = [](WGPUPopErrorScopeStatus status, WGPUErrorType type,
                           WGPUStringView message, void* userdata1, void*) {
      auto state = take_callback_state<Popped>(userdata1);
      state->status = status;
      state->type = type;
      state->message = to_string(message);
    };
    callback.userdata1 = hold_callback_state(popped[scope]);
    futures[scope] = wgpuDevicePopErrorScope(gpu.device.get(), callback);
  }
  // One deadline covers all three waits, so the total stays within timeout. With 5 s allowed and 2
  // s spent on the first scope, the second gets at most 3 s.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (int scope = 0; scope < 3; ++scope) {
    // Clamped at zero once the deadline has passed. The wait then becomes a poll, which still
    // succeeds for a scope that has already been resolved.
    const auto left = std::max<std::chrono::nanoseconds>(
        deadline - std::chrono::steady_clock::now(), std::chrono::nanoseconds::zero());
    if (Status waited = wait_for(gpu.instance.get(), futures[scope], left, "the GPU error scopes");
        !waited)
      return waited;
  }
  for (const auto& scope : popped) {
    // This status means the pop itself failed, for instance on an empty stack, and says nothing
    // about the GPU calls in between. A captured error arrives as a successful pop with a type
    // other than NoError.
    if (scope->status == WGPUPopErrorScopeStatus_Error)
      return fail(scope->message.empty() ? "The GPU error scopes are unbalanced." : scope->message);
    if (scope->status == WGPUPopErrorScopeStatus_Success && scope->type != WGPUErrorType_NoError)
      return fail(scope->message.empty() ? cat(error_type_name(scope->type), " error.")
                                         : scope->message);
  }
  return {};
}

// ---- Instance ----------------------------------------------------------------------------------

namespace {

// A variable that exists but is empty counts as not set.
bool env_set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// Mesa's EGL picks its platform from EGL_PLATFORM; without a display server only "surfaceless"
// initialises. With a display it must stay unset (x11 is refused by Dawn's GL backend here).
void prepare_gl_environment() {
  // The environment belongs to the whole process, so it is changed at most once, even when several
  // threads create instances.
  static std::once_flag once;
  std::call_once(once, [] {
    if (!env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY") && !env_set("EGL_PLATFORM"))
      setenv("EGL_PLATFORM", "surfaceless", 0);
  });
}

struct AdapterAnswer {
  bool called = false;
  WGPURequestAdapterStatus status{};
  Ref<WGPUAdapter> adapter;
  std::string message;
};

struct DeviceAnswer {
  bool called = false;
  WGPURequestDeviceStatus status{};
  Ref<WGPUDevice> device;
  std::string message;
};

// Asks for one adapter on one backend and blocks until the answer or options.timeout. Every
// failure comes back as text, which create_device collects per backend.
Result<Ref<WGPUAdapter>> request_adapter(WGPUInstance instance, WGPUBackendType backend,
                                         const DeviceOptions& options) {
  WGPURequestAdapterOptions request{};
  request.backendType = backend;
  // Backends other than Vulkan are asked for the reduced compatibility feature level.
  // create_device sets compatibility_mode by the same test, so the two conditions must change
  // together.
  request.featureLevel =
      backend == WGPUBackendType_Vulkan ? WGPUFeatureLevel_Core : WGPUFeatureLevel_Compatibility;
  request.powerPreference = options.power_preference;
  // When set, only an adapter able to present to this surface qualifies. The surface must come
  // from the same instance as the request.
  request.compatibleSurface = options.compatible_surface;

  auto answer = std::make_shared<AdapterAnswer>();
  WGPURequestAdapterCallbackInfo callback{};
  callback.mode = WGPUCallbackMode_WaitAnyOnly;
  callback.callback = [](WGPURequestAdapterStatus status, WGPUAdapter adapter,
                         WGPUStringView message, void* userdata1, void*) {
    auto state = take_callback_state<AdapterAnswer>(userdata1);
    state->called = true;
    state->status = status;
    // The callback receives an owned reference; adopting it takes that over without adding
    // another, so the adapter is released with the answer even if nobody collects it.
    state->adapter = Ref<WGPUAdapter>::adopt(adapter);
    state->message = to_string(message);
  };
  callback.userdata1 = hold_callback_state(answer);
  const WGPUFuture future = wgpuInstanceRequestAdapter(instance, &request, callback);
  if (Status waited = wait_for(instance, future, options.timeout, "a GPU adapter"); !waited)
    return fail(waited.error());
  if (answer->status != WGPURequestAdapterStatus_Success || !answer->adapter)
    return fail(answer->message.empty() ? "no adapter" : answer->message);
  return std::move(answer->adapter);
}

// The device's callbacks share one heap reference to the sink; the device-lost callback, which
// Dawn calls exactly once (at the latest when the device is destroyed), frees it.
void on_device_lost(const WGPUDevice*, WGPUDeviceLostReason reason, WGPUStringView message,
                    void* userdata1, void*) {
  auto* holder = static_cast<std::shared_ptr<ErrorSink>*>(userdata1);
  // A failed creation already reaches the caller as the error from request_device, so passing it
  // to the sink would report it twice.
  if (reason != WGPUDeviceLostReason_CallbackCancelled &&
      reason != WGPUDeviceLostReason_FailedCreation)
    (*holder)->report_device_lost(reason, to_string(message));
  // Must stay last: the sink is reached through holder, and the uncaptured-error callback uses the
  // same pointer until the device is lost.
  delete holder;
}

void on_uncaptured_gpu_error(const WGPUDevice*, WGPUErrorType type, WGPUStringView message,
                             void* userdata1, void*) {
  // Only borrowed here. Deleting it would leave the next error, and the device-lost callback, with
  // a dangling pointer.
  auto* holder = static_cast<std::shared_ptr<ErrorSink>*>(userdata1);
  (*holder)->report_uncaptured_error(type, to_string(message));
}

// Name "Card A", vendor "acme" and description "drv 1" on a discrete Vulkan adapter give "Card A
// (acme, drv 1), Vulkan discrete GPU". Empty parts vanish together with their comma or
// parentheses.
std::string describe_adapter(const WGPUAdapterInfo& info, std::string_view name) {
  std::string line(name);
  const std::string vendor = to_string(info.vendor);
  const std::string description = to_string(info.description);
  std::string details;
  if (!vendor.empty()) details = vendor;
  // create_device uses the description as the name when the device string is empty; this check
  // keeps it from appearing twice.
  if (!description.empty() && description != name)
    details += (details.empty() ? "" : ", ") + description;
  if (!details.empty()) line += " (" + details + ")";
  line += cat(", ", api_name(info.backendType), " ", adapter_type_name(info.adapterType));
  return line;
}

// Expects instance, adapter and errors to be set already, and fills in device, queue, limits and
// thread_safe. The context is taken by value, so a failure drops this copy and the caller never
// gets a half-built one.
Result<GpuContext> request_device(GpuContext gpu, const DeviceOptions& options) {
  WGPULimits adapter_limits{};
  if (wgpuAdapterGetLimits(gpu.adapter.get(), &adapter_limits) != WGPUStatus_Success)
    return fail("The GPU adapter did not report its limits.");
  // The struct goes back in as requiredLimits below, where a leftover chain pointer would be read
  // as an extension of the request.
  adapter_limits.nextInChain = nullptr;

  // Asking for a feature the adapter lacks makes device creation fail, so this one is requested
  // only where it is offered.
  std::vector<WGPUFeatureName> features;
  if (wgpuAdapterHasFeature(gpu.adapter.get(), WGPUFeatureName_ImplicitDeviceSynchronization))
    features.push_back(WGPUFeatureName_ImplicitDeviceSynchronization);

  WGPUDeviceDescriptor descriptor{};
  descriptor.label = to_string_view(options.label);
  descriptor.requiredFeatureCount = features.size();
  descriptor.requiredFeatures = features.data();
  // Requests everything the adapter can do; without it the device would get the lower WebGPU
  // default limits.
  descriptor.requiredLimits = &adapter_limits;
  // A heap copy of the shared_ptr keeps the sink alive for as long as the device can call back,
  // even after every GpuContext is gone.
  auto* sink_holder = new std::shared_ptr<ErrorSink>(gpu.errors);
  // Spontaneous mode lets the loss arrive at any time and on any thread, which is one reason
  // ErrorSink locks.
  descriptor.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
  descriptor.deviceLostCallbackInfo.callback = on_device_lost;
  descriptor.deviceLostCallbackInfo.userdata1 = sink_holder;
  descriptor.uncapturedErrorCallbackInfo.callback = on_uncaptured_gpu_error;
  descriptor.uncapturedErrorCallbackInfo.userdata1 = sink_holder;

  auto answer = std::make_shared<DeviceAnswer>();
  WGPURequestDeviceCallbackInfo callback{};
  callback.mode = WGPUCallbackMode_WaitAnyOnly;
  callback.callback = [](WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message,
                         void* userdata1, void*) {
    auto state = take_callback_state<DeviceAnswer>(userdata1);
    state->called = true;
    state->status = status;
    state->device = Ref<WGPUDevice>::adopt(device);
    state->message = to_string(message);
  };
  callback.userdata1 = hold_callback_state(answer);
  const WGPUFuture future = wgpuAdapterRequestDevice(gpu.adapter.get(), &descriptor, callback);
  if (Status waited = wait_for(gpu.instance.get(), future, options.timeout, "the GPU device");
      !waited)
    return fail(waited.error());
  if (answer->status != WGPURequestDeviceStatus_Success || !answer->device)
    return fail(cat("The GPU device could not be created: ",
                            answer->message.empty() ? "no reason given" : answer->message));

  gpu.device = std::move(answer->device);
  gpu.queue = Ref<WGPUQueue>::adopt(wgpuDeviceGetQueue(gpu.device.get()));
  // The fallback is sound because adapter_limits is exactly what the device was created with.
  if (wgpuDeviceGetLimits(gpu.device.get(), &gpu.limits) != WGPUStatus_Success)
    gpu.limits = adapter_limits;
  gpu.limits.nextInChain = nullptr;
  // Read from the device rather than the adapter, so it reflects what was enabled and not merely
  // what was available.
  gpu.thread_safe =
      wgpuDeviceHasFeature(gpu.device.get(), WGPUFeatureName_ImplicitDeviceSynchronization) != 0;
  return gpu;
}

}  // namespace

Result<Ref<WGPUInstance>> create_instance() {
  // Has to come before wgpuCreateInstance, since EGL reads the variable when it initialises. A
  // caller who passes an instance to create_device bypasses this step.
  prepare_gl_environment();
  WGPUInstanceDescriptor descriptor{};
  // Waits with a non-zero timeout are refused without this capability, and nearly every wait_for
  // call passes one. An instance supplied through DeviceOptions needs it as well.
  descriptor.capabilities.timedWaitAnyEnable = 1;
  auto instance = Ref<WGPUInstance>::adopt(wgpuCreateInstance(&descriptor));
  if (!instance) return fail("The GPU instance could not be created.");
  return instance;
}

// GL is excluded even when the device synchronises itself, because a GL context can be current on
// only one thread at a time.
bool shared_with_workers(const GpuContext& gpu) {
  const bool gl = gpu.backend == WGPUBackendType_OpenGL || gpu.backend == WGPUBackendType_OpenGLES;
  return gpu.thread_safe && !gl;
}

Result<GpuContext> create_device(const DeviceOptions& options) {
  GpuContext gpu;
  // Created before the device, so errors raised before the caller installs handlers are held
  // instead of lost.
  gpu.errors = std::make_shared<ErrorSink>();
  if (options.instance) {
    gpu.instance = options.instance;
  } else {
    auto instance = create_instance();
    if (!instance) return fail(instance.error());
    gpu.instance = std::move(*instance);
  }

  std::string refusals;
  // The order of options.backends is the order of preference: the first backend with an adapter
  // wins and the rest are not tried. Two misses read "Vulkan: no adapter; OpenGL ES: no adapter"
  // in the final error. An empty list also ends in that error.
  for (WGPUBackendType backend : options.backends) {
    auto adapter = request_adapter(gpu.instance.get(), backend, options);
    if (!adapter) {
      refusals += cat(refusals.empty() ? "" : "; ", api_name(backend), ": ",
                              adapter.error());
      continue;
    }
    gpu.adapter = std::move(*adapter);
    gpu.compatibility_mode = backend != WGPUBackendType_Vulkan;
    break;
  }
  if (!gpu.adapter) return fail(cat(kNoAdapterError, " (", refusals, ")."));

  WGPUAdapterInfo info{};
  // Failing to read the info is not fatal; the descriptive fields then keep their defaults and
  // device creation goes on.
  if (wgpuAdapterGetInfo(gpu.adapter.get(), &info) == WGPUStatus_Success) {
    gpu.backend = info.backendType;
    gpu.adapter_type = info.adapterType;
    gpu.adapter_name = to_string(info.device);
    if (gpu.adapter_name.empty()) gpu.adapter_name = to_string(info.description);
    if (gpu.adapter_name.empty()) gpu.adapter_name = "unnamed adapter";
    gpu.adapter_description = describe_adapter(info, gpu.adapter_name);
    // The strings in info belong to the library, so they are freed only after to_string and
    // describe_adapter have copied them.
    wgpuAdapterInfoFreeMembers(info);
  }
  return request_device(std::move(gpu), options);
}

// ---- Surfaces ----------------------------------------------------------------------------------

namespace {

// The source struct sits on the caller's stack and is linked by pointer, so it must stay alive
// until wgpuInstanceCreateSurface returns. The kind serves as both the label and the wording of
// the error.
Result<Ref<WGPUSurface>> create_surface(WGPUInstance instance, WGPUChainedStruct* source,
                                        std::string_view kind) {
  WGPUSurfaceDescriptor descriptor{};
  descriptor.nextInChain = source;
  descriptor.label = to_string_view(kind);
  auto surface = Ref<WGPUSurface>::adopt(wgpuInstanceCreateSurface(instance, &descriptor));
  if (!surface) return fail(cat("The GPU could not draw into the ", kind, "."));
  return surface;
}

}  // namespace

Result<Ref<WGPUSurface>> create_xlib_surface(WGPUInstance instance, void* display, uint64_t window) {
  // Window id 0 is None in X11 and never names a real window.
  if (!display || !window) return fail("The X11 window has no display or window id.");
  WGPUSurfaceSourceXlibWindow source{};
  source.display = display;
  source.window = window;
  return create_surface(instance, &source.chain, "X11 window");
}

Result<Ref<WGPUSurface>> create_wayland_surface(WGPUInstance instance, void* display,
                                                void* surface) {
  if (!display || !surface) return fail("The Wayland window has no display or surface.");
  WGPUSurfaceSourceWaylandSurface source{};
  source.display = display;
  source.surface = surface;
  return create_surface(instance, &source.chain, "Wayland window");
}

}  // namespace kv::gpu

// The floors start_bench measures the program against:
//   start_bench_baseline window   a bare SDL window of the main window's size with a Dawn
//                                 device on its surface, one cleared frame presented;
//   start_bench_baseline device   a Dawn device made without a window, and nothing else.
#include <SDL.h>

#include <cstdio>
#include <string_view>

#include "gpu/gpu.h"
#include "shell/native_window.h"

namespace {

// Returns 1, which callers pass straight on as the process's exit code, so a failed step ends the
// run in one statement.
int fail_with(const char* what, const std::string& why) {
  std::fprintf(stderr, "start_bench_baseline: %s: %s\n", what, why.c_str());
  return 1;
}

// start_bench times this mode up to the process's exit, without the preload that cuts the window
// mode short at its present.
int device_only() {
  auto gpu = kv::gpu::create_device();
  return gpu ? 0 : fail_with("device", gpu.error());
}

int bare_window() {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0) return fail_with("SDL", SDL_GetError());
  SDL_Window* window = SDL_CreateWindow("Kavaleon", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1480, 900,
                                        SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (window == nullptr) return fail_with("window", SDL_GetError());
  auto instance = kv::gpu::create_instance();
  if (!instance) return fail_with("instance", instance.error());
  const kv::shell::NativeWindowHandles handles = kv::shell::native_window_handles(window);
  // The surface below is made from Xlib handles, so a window from another SDL video driver ends
  // the run here.
  if (handles.kind != kv::shell::NativeWindowHandles::Kind::X11) return fail_with("surface", "not an X11 window");
  auto surface = kv::gpu::create_xlib_surface(instance->get(), handles.display, handles.x11_window);
  if (!surface) return fail_with("surface", surface.error());
  kv::gpu::DeviceOptions options;
  options.instance = *instance;
  // The surface has to exist before the device, so that the adapter picked is one that can present
  // to it; both come from the same instance.
  options.compatible_surface = surface->get();
  auto gpu = kv::gpu::create_device(options);
  if (!gpu) return fail_with("device", gpu.error());

  int width = 0, height = 0;
  // The surface is sized in pixels, which can differ from the 1480 x 900 asked for, because the
  // window allows high DPI.
  SDL_GetWindowSizeInPixels(window, &width, &height);
  WGPUSurfaceConfiguration config{};
  config.device = gpu->device.get();
  WGPUSurfaceCapabilities caps{};
  // Stays in force when the capabilities query fails or lists no format; otherwise the surface's
  // first format replaces it.
  config.format = WGPUTextureFormat_BGRA8Unorm;
  if (wgpuSurfaceGetCapabilities(surface->get(), gpu->adapter.get(), &caps) == WGPUStatus_Success &&
      caps.formatCount > 0) {
    config.format = caps.formats[0];
    // Frees the array that caps.formats points to, so the format is copied out first.
    wgpuSurfaceCapabilitiesFreeMembers(caps);
  }
  config.usage = WGPUTextureUsage_RenderAttachment;
  config.width = static_cast<uint32_t>(width);
  config.height = static_cast<uint32_t>(height);
  config.alphaMode = WGPUCompositeAlphaMode_Auto;
  config.presentMode = WGPUPresentMode_Fifo;
  wgpuSurfaceConfigure(surface->get(), &config);
  WGPUSurfaceTexture current{};
  wgpuSurfaceGetCurrentTexture(surface->get(), &current);
  // A failed acquire shows up as a null texture, caught here before a view is made of it.
  auto texture = kv::gpu::Ref<WGPUTexture>::adopt(current.texture);
  if (!texture) return fail_with("surface", "no texture to draw into");
  auto view = kv::gpu::create_view(texture.get());
  auto encoder = kv::gpu::Ref<WGPUCommandEncoder>::adopt(wgpuDeviceCreateCommandEncoder(gpu->device.get(), nullptr));
  auto pass = kv::gpu::begin_color_pass(encoder.get(), view.get(), WGPUColor{0.06, 0.06, 0.07, 1.0});
  // The pass draws nothing beyond its clear, and has to end before the encoder's commands can be
  // submitted.
  wgpuRenderPassEncoderEnd(pass.get());
  kv::gpu::submit(*gpu, encoder.get());
  wgpuSurfacePresent(surface->get());  // start_bench's preload ends the process here
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Without an argument the mode is empty and falls through to the usage text, with exit code 2
  // against 1 for a failed step.
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "device") return device_only();
  if (mode == "window") return bare_window();
  std::fprintf(stderr, "usage: start_bench_baseline window | device\n");
  return 2;
}

// The window shell on SDL2: one SDL window and one WebGPU surface per viewport, one ImGui
// context per viewport (sharing one font atlas), and one renderer for all of them.
#include <SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_sdl.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string_view>
#include <utility>

#include "platform/store_saver.h"
#include "shell/imgui_renderer_wgpu.h"
#include "shell/native_window.h"
#include "shell/shell.h"

namespace kv::shell {
namespace {

constexpr const char* kGuiMemoryKey = "gui_memory";

// Turns an SDL window's native handles into a WebGPU surface, or passes on the reason there are
// none. The surface refers to the native window, so destroy_viewport() and shutdown() release it
// before they destroy the window.
Result<gpu::Ref<WGPUSurface>> make_surface(WGPUInstance instance, SDL_Window* window) {
  NativeWindowHandles handles = native_window_handles(window);
  switch (handles.kind) {
    case NativeWindowHandles::Kind::X11:
      return gpu::create_xlib_surface(instance, handles.display, handles.x11_window);
    case NativeWindowHandles::Kind::Wayland:
      return gpu::create_wayland_surface(instance, handles.display, handles.wayland_surface);
    case NativeWindowHandles::Kind::Unsupported:
      break;
  }
  return fail(handles.error);
}

// One native window with its GPU surface.
struct WindowSurface {
  SDL_Window* window = nullptr;
  gpu::Ref<WGPUSurface> surface;
  // Must be set before the first present(): pick_format() gives it for the main window, and extra
  // windows copy it from there.
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  int width = 0;
  int height = 0;

  // Matches the surface to the window's drawable size; false while the window has no area.
  bool configure(const gpu::GpuContext& gpu) {
    int w = 0;
    int h = 0;
    // Pixels, not window points: at a display scale of 2, a window of 640x480 points can need a
    // surface of 1280x960.
    SDL_GetWindowSizeInPixels(window, &w, &h);
    if (w <= 0 || h <= 0) return false;
    if (w == width && h == height) return true;
    WGPUSurfaceConfiguration config{};
    config.device = gpu.device.get();
    config.format = format;
    config.usage = WGPUTextureUsage_RenderAttachment;
    config.width = static_cast<uint32_t>(w);
    config.height = static_cast<uint32_t>(h);
    config.alphaMode = WGPUCompositeAlphaMode_Auto;
    config.presentMode = WGPUPresentMode_Fifo;
    wgpuSurfaceConfigure(surface.get(), &config);
    width = w;
    height = h;
    return true;
  }

  // Renders one frame of ImGui draw data and presents it.
  void present(const gpu::GpuContext& gpu, ImGuiRendererWgpu& renderer, ImDrawData* draw_data) {
    if (!configure(gpu)) return;
    WGPUSurfaceTexture current{};
    wgpuSurfaceGetCurrentTexture(surface.get(), &current);
    auto texture = gpu::Ref<WGPUTexture>::adopt(current.texture);
    // A suboptimal texture can still be drawn to, so it is shown. With another status the frame is
    // skipped and the size zeroed, as configure() would otherwise find the size unchanged and
    // return early.
    if (current.status != WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal &&
        current.status != WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal) {
      width = height = 0;  // reconfigure next frame
      return;
    }
    auto view = gpu::create_view(texture.get(), "window surface view");
    renderer.render(draw_data, view.get(), static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    wgpuSurfacePresent(surface.get());
  }
};

// Takes the first listed 8-bit format without sRGB encoding, so ImGui's colours are stored as they
// are: from RGBA8UnormSrgb, BGRA8Unorm it takes the second. When neither candidate is listed, the
// surface's own first format stands.
WGPUTextureFormat pick_format(const gpu::GpuContext& gpu, WGPUSurface surface) {
  WGPUSurfaceCapabilities caps{};
  if (wgpuSurfaceGetCapabilities(surface, gpu.adapter.get(), &caps) != WGPUStatus_Success || caps.formatCount == 0) {
    return WGPUTextureFormat_BGRA8Unorm;
  }
  WGPUTextureFormat chosen = caps.formats[0];
  for (size_t i = 0; i < caps.formatCount; ++i) {
    if (caps.formats[i] == WGPUTextureFormat_BGRA8Unorm || caps.formats[i] == WGPUTextureFormat_RGBA8Unorm) {
      chosen = caps.formats[i];
      break;
    }
  }
  wgpuSurfaceCapabilitiesFreeMembers(caps);
  return chosen;
}

// Gives 0 for events tied to no window, such as SDL_QUIT. SDL's window ids start at 1, so
// route_event() can tell these apart and sends them down the main window's path.
uint32_t event_window_id(const SDL_Event& event) {
  switch (event.type) {
    case SDL_WINDOWEVENT: return event.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return event.key.windowID;
    case SDL_TEXTINPUT: return event.text.windowID;
    case SDL_TEXTEDITING: return event.edit.windowID;
    case SDL_MOUSEMOTION: return event.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return event.button.windowID;
    case SDL_MOUSEWHEEL: return event.wheel.windowID;
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPBEGIN:
    case SDL_DROPCOMPLETE: return event.drop.windowID;
    default: return 0;
  }
}

// An extra window with its own ImGui context.
struct Viewport {
  WindowSurface surface;
  ImGuiContext* gui = nullptr;
  bool shown_this_frame = false;
  bool close_requested = false;
  bool fullscreen = false;
  std::optional<size_t> screen;
};

// start() must succeed before run() is called, since run() uses the device, the renderer and the
// main ImGui context without checking for them. The main context is the current one between calls:
// code that switches to a viewport's context switches back before it returns.
class SdlShell final : public Frame {
 public:
  SdlShell(const ShellOptions& options) : options_(options) {}
  ~SdlShell() override { shutdown(); }

  Status start();
  Status run(const AppCreator& creator);

  // Frame
  std::vector<MonitorInfo> monitors() override;
  std::optional<size_t> main_window_screen() override;
  const std::vector<DroppedFile>& dropped_files() override { return dropped_; }
  ViewportResult show_viewport(const ViewportSpec& spec, const std::function<void()>& draw) override;
  void request_repaint() override { repaint_ = true; }
  void close() override { quit_ = true; }

 private:
  void process_events();
  void route_event(const SDL_Event& event);
  Viewport* viewport_for_window(uint32_t window_id);
  void close_unshown_viewports();
  void destroy_viewport(Viewport& viewport);
  void apply_fullscreen(Viewport& viewport, const ViewportSpec& spec);
  void save(Application& app);
  void shutdown();

  ShellOptions options_;
  bool sdl_started_ = false;
  WindowSurface main_;
  ImGuiContext* main_gui_ = nullptr;
  ImFontAtlas* fonts_ = nullptr;
  std::optional<gpu::GpuContext> gpu_;
  std::shared_ptr<ImGuiRendererWgpu> renderer_;
  std::unique_ptr<platform::FileKvStore> file_store_;
  platform::KvStore* store_ = nullptr;  // the file store, or the test's
  std::unique_ptr<platform::StoreSaver> saver_;  // none: saves are written on the UI thread
  std::map<std::string, Viewport> viewports_;
  std::vector<DroppedFile> dropped_;
  bool quit_ = false;
  bool repaint_ = true;
};

Status SdlShell::start() {
  // The font work goes on beside the window and the device, which take longest.
  fonts_ = IM_NEW(ImFontAtlas)();
  std::function<void()> fonts_loaded;
  if (options_.load_fonts) fonts_loaded = options_.load_fonts(*fonts_);
  // Waits for the font loader however start() ends. After a failed start shutdown() deletes the
  // atlas, and a loader still at work would write into freed memory. It refers to fonts_loaded
  // itself, so emptying that after the normal wait prevents a second call.
  struct WaitForFonts {
    std::function<void()>& wait;
    ~WaitForFonts() {
      if (wait) wait();
    }
  } wait_for_fonts{fonts_loaded};  // also on the way out of a failed start
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0) {
    return fail(std::string("The window system cannot start: ") + SDL_GetError());
  }
  sdl_started_ = true;
  std::string_view driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if (driver == "offscreen" || driver == "dummy") {
    return fail("There is no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set).");
  }
  const WindowOptions& window = options_.window;
  main_.window = SDL_CreateWindow(window.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, window.width,
                                  window.height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (main_.window == nullptr) return fail(std::string("The main window cannot be created: ") + SDL_GetError());
  SDL_SetWindowMinimumSize(main_.window, window.min_width, window.min_height);
  if (!window.icon_rgba.empty() && window.icon_width > 0 && window.icon_height > 0) {
    // SDL uses the pixels in place, four bytes each: a 64x64 icon has rows of 256 bytes and needs
    // 16384 in all. On a little-endian machine ABGR8888 means the byte order R, G, B, A.
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(window.icon_rgba.data()), window.icon_width,
                                                           window.icon_height, 32, window.icon_width * 4,
                                                           SDL_PIXELFORMAT_ABGR8888);
    if (icon != nullptr) {
      SDL_SetWindowIcon(main_.window, icon);
      SDL_FreeSurface(icon);
    }
  }

  auto instance = gpu::create_instance();
  if (!instance) return fail(instance.error());
  auto surface = make_surface(instance->get(), main_.window);
  if (!surface) return fail(surface.error());
  main_.surface = *surface;
  gpu::DeviceOptions device_options;
  device_options.instance = *instance;
  device_options.compatible_surface = main_.surface.get();
  auto gpu = gpu::create_device(device_options);
  if (!gpu) return fail(gpu.error());
  gpu_ = std::move(*gpu);
  main_.format = pick_format(*gpu_, main_.surface.get());

  IMGUI_CHECKVERSION();
  if (fonts_loaded) std::exchange(fonts_loaded, nullptr)();
  main_gui_ = ImGui::CreateContext(fonts_);
  ImGui::SetCurrentContext(main_gui_);
  ImGui::GetIO().IniFilename = nullptr;  // kept in the store instead
  // The Vulkan variant only connects input and window state; drawing goes through
  // ImGuiRendererWgpu.
  ImGui_ImplSDL2_InitForVulkan(main_.window);
  auto renderer = ImGuiRendererWgpu::create(*gpu_, main_.format);
  if (!renderer) return fail(renderer.error());
  renderer_ = std::move(*renderer);
  return {};
}

// Entries keep SDL's display order, so an index from SDL_GetWindowDisplayIndex() fits this list. A
// display whose bounds cannot be read stays in with an empty rectangle, as leaving it out would
// shift the later indexes. A nameless display at index 1 becomes "Display 2".
std::vector<MonitorInfo> SdlShell::monitors() {
  std::vector<MonitorInfo> list;
  int count = SDL_GetNumVideoDisplays();
  for (int i = 0; i < count; ++i) {
    SDL_Rect rect{};
    SDL_GetDisplayBounds(i, &rect);
    const char* name = SDL_GetDisplayName(i);
    list.push_back({name ? name : ("Display " + std::to_string(i + 1)),
                    {static_cast<float>(rect.x), static_cast<float>(rect.y), static_cast<float>(rect.w),
                     static_cast<float>(rect.h)}});
  }
  return list;
}

std::optional<size_t> SdlShell::main_window_screen() {
  int index = SDL_GetWindowDisplayIndex(main_.window);
  if (index < 0) return std::nullopt;
  return static_cast<size_t>(index);
}

Viewport* SdlShell::viewport_for_window(uint32_t window_id) {
  for (auto& [id, viewport] : viewports_) {
    if (SDL_GetWindowID(viewport.surface.window) == window_id) return &viewport;
  }
  return nullptr;
}

void SdlShell::route_event(const SDL_Event& event) {
  uint32_t window_id = event_window_id(event);
  Viewport* viewport = window_id != 0 && window_id != SDL_GetWindowID(main_.window) ? viewport_for_window(window_id) : nullptr;
  if (viewport != nullptr) {
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) viewport->close_requested = true;
    // The SDL backend feeds whichever context is current, so the viewport's is selected for this
    // call and the main one put back.
    ImGui::SetCurrentContext(viewport->gui);
    ImGui_ImplSDL2_ProcessEvent(&event);
    ImGui::SetCurrentContext(main_gui_);
    return;
  }
  if (event.type == SDL_QUIT) quit_ = true;
  if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) quit_ = true;
  if (event.type == SDL_DROPFILE && event.drop.file != nullptr) {
    int x = 0;
    int y = 0;
    SDL_GetMouseState(&x, &y);
    // The path copies the text, which process_events() frees right after.
    dropped_.push_back({std::filesystem::path(event.drop.file), static_cast<float>(x), static_cast<float>(y)});
    return;
  }
  ImGui_ImplSDL2_ProcessEvent(&event);
}

void SdlShell::process_events() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    route_event(event);
    // A drop's text belongs to whoever polls the event, whichever window it was dropped on.
    if ((event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT) && event.drop.file != nullptr) {
      SDL_free(event.drop.file);
    }
  }
}

void SdlShell::apply_fullscreen(Viewport& viewport, const ViewportSpec& spec) {
  // Nothing happens while the request is unchanged, so a window the user moves or resizes is left
  // alone. A new viewport starts as windowed with no screen, so a first spec asking for just that
  // keeps the place the window was created at.
  if (viewport.fullscreen == spec.fullscreen && viewport.screen == spec.screen) return;
  SDL_Window* window = viewport.surface.window;
  // Asked before the window is changed, while it still lies on the screen it should return to.
  const int holding = SDL_GetWindowDisplayIndex(window);
  const std::optional<Placement> placement =
      plan_placement(spec, monitors(), holding >= 0 ? std::optional<size_t>(static_cast<size_t>(holding)) : std::nullopt);
  // Fullscreen is left first even when only the screen changes, because SDL does not move or
  // resize a window while it is fullscreen.
  SDL_SetWindowFullscreen(window, 0);
  if (spec.fullscreen) {
    // Without a window manager (bare X servers) the fullscreen request alone changes nothing,
    // so the window is also made borderless and laid over the screen's rectangle.
    if (placement) {
      SDL_SetWindowBordered(window, SDL_FALSE);
      SDL_SetWindowPosition(window, static_cast<int>(placement->rect.x), static_cast<int>(placement->rect.y));
      SDL_SetWindowSize(window, static_cast<int>(placement->rect.width), static_cast<int>(placement->rect.height));
    }
    // Desktop fullscreen takes the screen the window lies on, so this must follow the move: for a
    // screen that starts at x 3200, the window is first put at x 3200.
    SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
  } else {
    SDL_SetWindowBordered(window, SDL_TRUE);
    // The placement was worked out for this size: 960x540 on a 1920x1080 screen at 0,0 goes to
    // 480,270.
    SDL_SetWindowSize(window, spec.width, spec.height);
    // Back on the screen that held the fullscreen picture, never on the first screen.
    if (placement) {
      SDL_SetWindowPosition(window, static_cast<int>(placement->rect.x), static_cast<int>(placement->rect.y));
    } else {
      SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
  }
  viewport.fullscreen = spec.fullscreen;
  viewport.screen = spec.screen;
}

// Creates the window on the first call for an id and reuses it afterwards. A failed creation
// leaves nothing in viewports_, so the next call tries again.
ViewportResult SdlShell::show_viewport(const ViewportSpec& spec, const std::function<void()>& draw) {
  auto found = viewports_.find(spec.id);
  if (found == viewports_.end()) {
    Viewport viewport;
    viewport.surface.window = SDL_CreateWindow(spec.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, spec.width,
                                               spec.height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (viewport.surface.window == nullptr) return {};
    auto surface = make_surface(gpu_->instance.get(), viewport.surface.window);
    if (!surface) {
      SDL_DestroyWindow(viewport.surface.window);
      return {};
    }
    viewport.surface.surface = *surface;
    // The one renderer was made for the main window's format and draws here too, so this surface
    // must use the same format.
    viewport.surface.format = main_.format;
    viewport.gui = ImGui::CreateContext(fonts_);
    ImGui::SetCurrentContext(viewport.gui);
    ImGui::GetIO().IniFilename = nullptr;
    ImGuiRendererWgpu::declare_capabilities(ImGui::GetIO());
    ImGui::StyleColorsDark();
    ImGui_ImplSDL2_InitForVulkan(viewport.surface.window);
    ImGui::SetCurrentContext(main_gui_);
    found = viewports_.emplace(spec.id, std::move(viewport)).first;
  }
  Viewport& viewport = found->second;
  viewport.shown_this_frame = true;
  apply_fullscreen(viewport, spec);
  // A close request is reported once and then cleared. The window itself stays until the
  // application stops showing it.
  ViewportResult result{std::exchange(viewport.close_requested, false), true};

  // This runs in the middle of the main window's frame, between its NewFrame and Render. The
  // separate context keeps the two frames apart, and the main one must be current again before the
  // application goes on drawing.
  ImGui::SetCurrentContext(viewport.gui);
  ImGui_ImplSDL2_NewFrame();
  ImGui::NewFrame();
  draw();
  ImGui::Render();
  viewport.surface.present(*gpu_, *renderer_, ImGui::GetDrawData());
  ImGui::SetCurrentContext(main_gui_);
  return result;
}

// The backend shuts down on the current context, so the viewport's is selected first. The shared
// font atlas outlives the context, which does not own it. Pointers are cleared, so a second call
// does nothing.
void SdlShell::destroy_viewport(Viewport& viewport) {
  if (viewport.gui != nullptr) {
    ImGui::SetCurrentContext(viewport.gui);
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(viewport.gui);
    ImGui::SetCurrentContext(main_gui_);
    viewport.gui = nullptr;
  }
  viewport.surface.surface.reset();
  if (viewport.surface.window != nullptr) SDL_DestroyWindow(viewport.surface.window);
  viewport.surface.window = nullptr;
}

void SdlShell::close_unshown_viewports() {
  for (auto it = viewports_.begin(); it != viewports_.end();) {
    if (!it->second.shown_this_frame) {
      destroy_viewport(it->second);
      it = viewports_.erase(it);
    } else {
      // Cleared for the next frame, in which the application has to show the viewport again to
      // keep it.
      it->second.shown_this_frame = false;
      ++it;
    }
  }
}

void SdlShell::save(Application& app) {
  if (store_ == nullptr) return;
  size_t size = 0;
  const char* memory = ImGui::SaveIniSettingsToMemory(&size);
  std::optional<std::string> gui_memory;
  // Copied because ImGui owns the buffer and reuses it at the next save, while this job may still
  // be waiting on the worker.
  if (memory != nullptr) gui_memory = std::string(memory, size);
  // The toolkit's memory first, so the application's job writes both with one flush.
  platform::StoreSaver::Job write = [gui_memory = std::move(gui_memory), job = app.save_job(*store_)](platform::KvStore& store) {
    if (gui_memory) store.set(kGuiMemoryKey, *gui_memory);
    if (job) job(store);
    if (auto flushed = store.flush(); !flushed) {
      std::fprintf(stderr, "[shell] Settings were not saved: %s\n", flushed.error().c_str());
    }
  };
  if (saver_) {
    saver_->submit(std::move(write));
  } else {
    write(*store_);
  }
}

Status SdlShell::run(const AppCreator& creator) {
  if (options_.store != nullptr) {
    store_ = options_.store;
  } else {
    file_store_ = platform::FileKvStore::open(options_.store_path.value_or(platform::FileKvStore::default_path()));
    store_ = file_store_.get();
  }
  if (store_ != nullptr) {
    // Loaded before the first frame, so that windows find their saved place when they first
    // appear.
    if (auto memory = store_->get(kGuiMemoryKey)) ImGui::LoadIniSettingsFromMemory(memory->data(), memory->size());
  }
  CreationContext context;
  context.gui = main_gui_;
  context.store = store_;
  context.gpu = &*gpu_;
  context.textures = renderer_;
  if (file_store_) context.store_notice = file_store_->notice();
  std::unique_ptr<Application> app = creator(context);
  // The application may have given the shared atlas its fonts.
  if (auto fonts = renderer_->upload_fonts(); !fonts) return fonts;

  // From here on the store belongs to the settings-save worker.
  if (store_ != nullptr) {
    auto saver = platform::StoreSaver::start(*store_);
    if (saver) {
      saver_ = std::move(*saver);
    } else {
      std::fprintf(stderr, "[shell] %s; settings are saved on the UI thread.\n", saver.error().c_str());
    }
  }

  auto last_save = std::chrono::steady_clock::now();
  uint64_t frames = 0;
  while (!quit_) {
    // Cleared before the events are read, so each drop is seen by exactly one update().
    dropped_.clear();
    process_events();
    // Leaves before a new ImGui frame is begun, so none is left without its Render; the save after
    // the loop still runs.
    if (quit_) break;
    gpu::process_events(*gpu_);
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    // Reset before update(), so that a request made during this frame is still there at the end of
    // the loop.
    repaint_ = false;
    app->update(*this);
    ImGui::Render();
    main_.present(*gpu_, *renderer_, ImGui::GetDrawData());
    close_unshown_viewports();
    if (std::chrono::steady_clock::now() - last_save >= options_.autosave_interval) {
      save(*app);
      last_save = std::chrono::steady_clock::now();
    }
    if (options_.max_frames != 0 && ++frames >= options_.max_frames) break;
    // With no repaint asked for, the loop sleeps until an event comes or 100 ms pass, so an idle
    // application still draws about ten times a second. The null argument leaves the event in the
    // queue for process_events().
    if (!repaint_) SDL_WaitEventTimeout(nullptr, 100);
  }
  // Needs both the application and the main ImGui context, so it comes before either is destroyed.
  save(*app);
  if (saver_) saver_->finish();  // the last save is on disk before the program ends
  saver_.reset();
  // The application goes while the renderer and the device still exist, as it may hold textures
  // made with them.
  app.reset();
  return {};
}

// Also runs after a start() that failed halfway, so the steps check what exists. Viewports go
// first, as destroy_viewport() switches back to the main context, which must still be there. The
// atlas goes after the contexts that share it, the surface before its window, and SDL last.
void SdlShell::shutdown() {
  for (auto& [id, viewport] : viewports_) destroy_viewport(viewport);
  viewports_.clear();
  renderer_.reset();
  if (main_gui_ != nullptr) {
    ImGui::SetCurrentContext(main_gui_);
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(main_gui_);
    main_gui_ = nullptr;
  }
  if (fonts_ != nullptr) {
    IM_DELETE(fonts_);
    fonts_ = nullptr;
  }
  main_.surface.reset();
  gpu_.reset();
  if (main_.window != nullptr) SDL_DestroyWindow(main_.window);
  main_.window = nullptr;
  if (sdl_started_) SDL_Quit();
  sdl_started_ = false;
}

}  // namespace

Status run_native(const ShellOptions& options, const AppCreator& creator) {
  SdlShell shell(options);
  if (auto started = shell.start(); !started) return started;
  return shell.run(creator);
}

}  // namespace kv::shell

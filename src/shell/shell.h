#pragma once
// The native window shell: the main window, its run loop, extra windows ("viewports"), the
// persisted key/value store and the GPU render state, on SDL2 + Dear ImGui + WebGPU.
//
// The application is a function of state drawn with ImGui every frame; the shell owns the
// windows, their GPU surfaces and the ImGui contexts. UI thread only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/gui_textures.h"
#include "gpu/gpu.h"
#include "platform/kv_store.h"
#include "platform/result.h"

struct ImGuiContext;
struct ImFontAtlas;

namespace kv::shell {

struct WindowOptions {
  std::string title;
  int width = 1480;
  int height = 900;
  int min_width = 960;
  int min_height = 600;
  // Straight RGBA pixels, row after row; empty for no icon.
  std::vector<uint8_t> icon_rgba;
  int icon_width = 0;
  int icon_height = 0;
};

struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  bool contains(float px, float py) const { return px >= x && py >= y && px <= x + width && py <= y + height; }
};

// One screen as the desktop names it. Screens are told apart by their index in the shell's list
// (the platform's order): two screens can carry the same name.
struct MonitorInfo {
  std::string name;
  Rect bounds;  // in desktop pixels
};

// A file dropped on the main window this frame, with the pointer position in window points.
struct DroppedFile {
  std::filesystem::path path;
  float x = 0, y = 0;
};

// What an extra window should look like this frame.
struct ViewportSpec {
  std::string id;     // stable identity, e.g. "kavaleon_output"
  std::string title;  // window title
  int width = 960;
  int height = 540;
  bool fullscreen = false;
  // The screen to go fullscreen on, as an index into Frame::monitors(); none: the one holding
  // the window.
  std::optional<size_t> screen;
};

struct ViewportResult {
  bool close_requested = false;  // the user closed the window this frame
  bool exists = false;           // the window could be created
};

// The shell's services during one frame of the application.
class Frame {
 public:
  virtual ~Frame() = default;
  virtual std::vector<MonitorInfo> monitors() = 0;
  // The index in monitors() of the screen that holds the main window, if known.
  virtual std::optional<size_t> main_window_screen() = 0;
  // Files dropped since the last frame.
  virtual const std::vector<DroppedFile>& dropped_files() = 0;
  // Shows an extra window for this frame and draws its content with `draw` inside its own
  // ImGui frame. A viewport that is not shown in a frame is closed.
  virtual ViewportResult show_viewport(const ViewportSpec& spec, const std::function<void()>& draw) = 0;
  virtual void request_repaint() = 0;
  // Ends the run loop after this frame.
  virtual void close() = 0;
};

struct CreationContext {
  ImGuiContext* gui = nullptr;
  platform::KvStore* store = nullptr;       // none when the store could not be opened
  const gpu::GpuContext* gpu = nullptr;     // none when there is no GPU
  std::shared_ptr<GuiTextures> textures;    // registration of GPU textures for ImGui
  std::optional<std::string> store_notice;  // why the store file was set aside, if it was
};

// A save as the application hands it to the shell: it writes the values taken at the save into
// the store. It runs on the shell's "settings-save" thread, one at a time.
using SaveJob = std::function<void(platform::KvStore& store)>;

class Application {
 public:
  virtual ~Application() = default;
  virtual void update(Frame& frame) = 0;
  // The UI thread's part of a save, every 30 s and at exit: takes a copy of the values to write
  // (in memory, no waiting) and gives the job that writes them into `store`.
  virtual SaveJob save_job(platform::KvStore& store) = 0;
};

// Where an extra window goes when it enters or leaves fullscreen, in desktop pixels.
struct Placement {
  bool fullscreen = false;
  Rect rect;  // fullscreen: the whole screen; otherwise the window's size, centred on the screen
};

// The placement for `spec`: fullscreen on spec.screen when that is listed, else on the screen
// that holds the window (`holding`, an index into `screens`), else on the first; leaving
// fullscreen centres the window on the screen that holds it. None when no screen is listed.
std::optional<Placement> plan_placement(const ViewportSpec& spec, const std::vector<MonitorInfo>& screens,
                                        std::optional<size_t> holding);

using AppCreator = std::function<std::unique_ptr<Application>(CreationContext&)>;

struct ShellOptions {
  std::string app_name = "Kavaleon";
  WindowOptions window;
  std::chrono::seconds autosave_interval{30};
  // Tests: where the store lives (default: the user's config folder), or a store of their own
  // instead of the file, and a frame budget after which the loop ends by itself (0: run until the
  // window closes).
  std::optional<std::filesystem::path> store_path;
  platform::KvStore* store = nullptr;
  uint64_t max_frames = 0;
  // Starts loading the UI font into the windows' shared atlas as soon as the atlas exists, before
  // the window and the device are made, and gives the call that waits for it; the shell makes that
  // call before the atlas is first used. None: the toolkit's own font, or what the creator loads.
  std::function<std::function<void()>(ImFontAtlas& atlas)> load_fonts;
};

// Opens the main window and runs until it closes. Saves go to a worker thread, so a slow disk or
// credential store never holds a frame; the last save is written before this returns. Errors:
// the window or its GPU surface could not be made.
Status run_native(const ShellOptions& options, const AppCreator& creator);

}  // namespace kv::shell

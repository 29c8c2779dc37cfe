#pragma once
// A toolkit context without a renderer, and a window shell frame that records what the UI asks
// of it, for testing the panels' logic headless.
#include <imgui.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace kv::testing_support {

// One toolkit context with its font atlas built; frames are begun and rendered without drawing.
class HeadlessGui {
 public:
  explicit HeadlessGui(ImVec2 display = ImVec2(1480, 900)) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    if (previous != nullptr) ImGui::SetCurrentContext(previous);
  }
  ~HeadlessGui() { ImGui::DestroyContext(context_); }
  HeadlessGui(const HeadlessGui&) = delete;
  HeadlessGui& operator=(const HeadlessGui&) = delete;

  // One frame around `body`, with the context current.
  void frame(const std::function<void()>& body) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context_);
    ImGui::NewFrame();
    body();
    ImGui::Render();
    if (previous != nullptr) ImGui::SetCurrentContext(previous);
  }
  ImGuiContext* context() const { return context_; }

 private:
  ImGuiContext* context_;
};

// A shell frame with settable monitors and dropped files. Viewports are drawn into a headless
// context of their own.
class FakeFrame final : public shell::Frame {
 public:
  std::vector<shell::MonitorInfo> monitor_list;
  std::optional<size_t> main_screen;
  std::vector<shell::DroppedFile> dropped;
  std::vector<shell::ViewportSpec> shown;  // the viewports shown in the last frame
  bool close_next = false;                 // the next shown viewport reports a close request
  bool repaint = false;
  bool closed = false;
  int monitor_queries = 0;

  std::vector<shell::MonitorInfo> monitors() override {
    ++monitor_queries;
    return monitor_list;
  }
  std::optional<size_t> main_window_screen() override { return main_screen; }
  const std::vector<shell::DroppedFile>& dropped_files() override { return dropped; }
  shell::ViewportResult show_viewport(const shell::ViewportSpec& spec, const std::function<void()>& draw) override {
    shown.push_back(spec);
    ImGuiContext* main = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(viewport_.context());
    ImGui::NewFrame();
    draw();
    ImGui::Render();
    ImGui::SetCurrentContext(main);
    return {std::exchange(close_next, false), true};
  }
  void request_repaint() override { repaint = true; }
  void close() override { closed = true; }

  // The toolkit context the viewports are drawn into.
  HeadlessGui& viewport_gui() { return viewport_; }

  // Starts a new frame's records.
  void next_frame() {
    shown.clear();
    repaint = false;
  }

 private:
  HeadlessGui viewport_{ImVec2(960, 540)};
};

inline shell::MonitorInfo monitor(std::string name, float width, float height, float x = 0) {
  return {std::move(name), {x, 0, width, height}};
}

}  // namespace kv::testing_support

#include "app/ui_output.h"

#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "app/ui_common.h"
#include "engine/engine.h"
#include "shell/shell.h"

namespace kv::ui {
namespace {

std::optional<size_t> screen_index(const App& app, std::string_view name) {
  for (size_t i = 0; i < app.screens.size(); ++i) {
    if (app.screens[i].name == name) return i;
  }
  return std::nullopt;
}

void set_off(App& app) {
  app.output_open = false;
  app.output_fullscreen = false;
  app.output_screen.reset();
}

void set_window(App& app) {
  app.output_open = true;
  app.output_fullscreen = false;
  app.output_screen.reset();
}

ScreenInfo to_screen(const shell::MonitorInfo& monitor, const std::optional<std::string>& primary) {
  ScreenInfo screen;
  screen.name = monitor.name;
  screen.width = static_cast<uint32_t>(std::max(0.0f, monitor.bounds.width));
  screen.height = static_cast<uint32_t>(std::max(0.0f, monitor.bounds.height));
  screen.primary = primary && monitor.name == *primary;
  return screen;
}

}  // namespace

OutputState output_state(const App& app) {
  if (!app.output_open) return OutputState::Off;
  if (!app.output_fullscreen) return OutputState::Window;
  return app.output_screen ? OutputState::FullscreenOnScreen : OutputState::FullscreenHere;
}

void open_output_on_screen(App& app, std::string_view name) {
  if (!screen_index(app, name)) return;
  app.output_open = true;
  app.output_fullscreen = true;
  app.output_screen = std::string(name);
}

void refresh_screens(App& app, shell::Frame& frame, double now) {
  if (now - app.last_screen_scan < kScreenScanInterval) return;
  app.last_screen_scan = now;
  std::vector<shell::MonitorInfo> monitors = frame.monitors();
  // SDL lists the primary display first.
  std::optional<std::string> primary;
  if (!monitors.empty()) primary = monitors.front().name;
  app.control_screen = frame.main_window_monitor();
  app.screens.clear();
  for (const shell::MonitorInfo& monitor : monitors) app.screens.push_back(to_screen(monitor, primary));

  if (app.restore_output) {
    app.restore_output = false;
    if (app.output_screen && screen_index(app, *app.output_screen)) {
      std::string name = *app.output_screen;
      open_output_on_screen(app, name);
    } else {
      app.output_screen.reset();
    }
    return;
  }
  if (app.output_open && app.output_fullscreen && app.output_screen && !screen_index(app, *app.output_screen)) {
    app.status = "Screen \"" + *app.output_screen + "\" was disconnected; output moved to a window.";
    set_window(app);
  }
}

std::string screen_entry_label(const ScreenInfo& screen, size_t number, const std::optional<std::string>& control_screen) {
  std::string label = std::to_string(number) + ": " + screen.name + " (" + std::to_string(screen.width) + "\u00d7" +
                      std::to_string(screen.height) + ")";
  if (screen.primary) label += " \u00b7 primary";
  if (control_screen && screen.name == *control_screen) label += " \u00b7 control screen";
  return label;
}

void output_menu(App& app) {
  ImGui::TextUnformatted("Send output to");
  if (ImGui::Selectable("Off", !app.output_open)) set_off(app);
  if (ImGui::Selectable("Window (drag anywhere)    F", output_state(app) == OutputState::Window)) set_window(app);
  ImGui::Separator();
  ImGui::TextUnformatted("Fullscreen on screen");
  const std::vector<ScreenInfo> screens = app.screens;  // the entries may change the list's owner
  if (screens.empty()) ImGui::TextUnformatted("No screens detected");
  for (size_t i = 0; i < screens.size(); ++i) {
    const ScreenInfo& screen = screens[i];
    const bool selected = app.output_open && app.output_fullscreen && app.output_screen == screen.name;
    ImGui::PushID(static_cast<int>(i));
    const bool clicked = ImGui::Selectable(screen_entry_label(screen, i + 1, app.control_screen).c_str(), selected);
    if (app.control_screen && screen.name == *app.control_screen && ImGui::IsItemHovered()) {
      ImGui::SetTooltip(
          "This is the screen Kavaleon's controls are on. Fullscreen output here will cover them (Esc to exit).");
    }
    ImGui::PopID();
    if (clicked) open_output_on_screen(app, screen.name);
  }
  ImGui::Separator();
  ImGui::TextUnformatted("Tip: double-click the output to toggle fullscreen, Esc to exit.");
}

PictureRect letterbox(ImVec2 origin, ImVec2 size, uint32_t width, uint32_t height) {
  const float w = static_cast<float>(std::max<uint32_t>(width, 1));
  const float h = static_cast<float>(std::max<uint32_t>(height, 1));
  const float sx = size.x / w;
  const float sy = size.y / h;
  const float s = std::isnan(sy) ? sx : std::min(sx, sy);
  const ImVec2 picture(w * s, h * s);
  const ImVec2 centre(origin.x + size.x * 0.5f, origin.y + size.y * 0.5f);
  return {ImVec2(centre.x - picture.x * 0.5f, centre.y - picture.y * 0.5f),
          ImVec2(centre.x + picture.x * 0.5f, centre.y + picture.y * 0.5f)};
}

namespace {

// The viewport's content: the output picture on black; true when it was double-clicked.
bool output_viewport(const Engine& engine) {
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 255));
  bool toggle = false;
  if (ImGui::Begin("output", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                       ImGuiWindowFlags_NoBringToFrontOnFocus)) {
    const ImVec2 origin = ImGui::GetWindowPos();
    const PictureRect picture = letterbox(origin, io.DisplaySize, engine.width, engine.height);
    ImGui::GetWindowDrawList()->AddImage(texture_id(engine.output_texture), picture.min, picture.max, ImVec2(0, 0),
                                         ImVec2(1, 1), IM_COL32_WHITE);
    const ImVec2 picture_size(picture.max.x - picture.min.x, picture.max.y - picture.min.y);
    if (picture_size.x >= 1.0f && picture_size.y >= 1.0f) {
      ImGui::SetCursorScreenPos(picture.min);
      ImGui::InvisibleButton("output_picture", picture_size);
      toggle = ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    }
  }
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
  return toggle;
}

bool escape_pressed(const std::vector<KeyPress>& presses) {
  return std::any_of(presses.begin(), presses.end(), [](const KeyPress& press) { return press.key == Key::Escape; });
}

}  // namespace

void show_output_window(App& app, UiState& ui, shell::Frame& frame) {
  std::vector<KeyPress> presses = std::move(ui.output_keys);
  ui.output_keys.clear();
  if (!app.output_open || !app.engine) return;
  shell::ViewportSpec spec;
  spec.id = kOutputViewportId;
  spec.title = kOutputTitle;
  spec.width = kOutputWidth;
  spec.height = kOutputHeight;
  spec.fullscreen = app.output_fullscreen;
  if (app.output_fullscreen && app.output_screen && screen_index(app, *app.output_screen)) spec.monitor = app.output_screen;

  bool toggle = false;
  const Engine& engine = *app.engine;
  shell::ViewportResult shown = frame.show_viewport(spec, [&] {
    toggle = output_viewport(engine);
    const bool escape = escape_pressed(presses) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    if (escape && app.output_fullscreen) toggle = true;
  });
  if (toggle && app.output_fullscreen) {
    set_window(app);
  } else if (toggle) {
    app.output_fullscreen = true;
    app.output_screen.reset();
  }
  if (shown.close_requested) set_off(app);
}

}  // namespace kv::ui

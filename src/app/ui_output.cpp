/*
 * Keeps one small routing state in App (open, fullscreen, screen name, screen index) and turns it
 * into what the shell shows each frame. The menu and the screen refresh write that state,
 * output_viewport_spec reads it, and show_output_window draws the picture and then applies the
 * double-click, Escape or close it saw. The name identifies the screen across changes of the
 * monitor list, while the index is what the shell is given, so the helpers here set or clear the
 * two together. Screen indexes refer to App.screens as last refreshed, so they are checked or
 * looked up again before use.
 */
#include "app/ui_output.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/app.h"
#include "app/ui_common.h"
#include "engine/engine.h"
#include "shell/shell.h"

namespace kv::ui {
namespace {

// The first match wins, so of two screens with the same name the later one can only be reached by
// its index.
std::optional<size_t> screen_index(const App& app, std::string_view name) {
  for (size_t i = 0; i < app.screens.size(); ++i) {
    if (app.screens[i].name == name) return i;
  }
  return std::nullopt;
}

// Clears the screen along with the flags; a name left behind would make a later fullscreen count
// as FullscreenOnScreen.
void set_off(App& app) {
  app.output_open = false;
  app.output_fullscreen = false;
  app.output_screen.reset();
  app.output_screen_index.reset();
}

void set_window(App& app) {
  app.output_open = true;
  app.output_fullscreen = false;
  app.output_screen.reset();
  app.output_screen_index.reset();
}

// The index of the output's screen in a fresh list: the same place when the same name is still
// there, else the first screen of that name (the list may have shifted).
std::optional<size_t> follow_output_screen(const App& app) {
  // No name means the output is not tied to a screen, so there is nothing to follow.
  if (!app.output_screen) return std::nullopt;
  // A missing index becomes the list's size, which fails the range check below and falls through
  // to the search by name.
  const size_t index = app.output_screen_index.value_or(app.screens.size());
  // With screens [A, B] and the output on B at 1, unplugging A gives [B]: index 1 is out of range
  // and the name search finds 0. With [A, A] and index 1 the output stays on the second A.
  if (index < app.screens.size() && app.screens[index].name == *app.output_screen) return index;
  return screen_index(app, *app.output_screen);
}

bool on_screen(const App& app, size_t index) {
  // An empty optional equals no index, so no entry is marked while the output has no screen.
  return app.output_open && app.output_fullscreen && app.output_screen_index == index;
}

ScreenInfo to_screen(const shell::MonitorInfo& monitor, bool primary) {
  ScreenInfo screen;
  screen.name = monitor.name;
  // Negative sizes become 0 before the cast, because converting a negative float to an unsigned
  // integer is undefined.
  screen.width = static_cast<uint32_t>(std::max(0.0f, monitor.bounds.width));
  screen.height = static_cast<uint32_t>(std::max(0.0f, monitor.bounds.height));
  screen.primary = primary;
  return screen;
}

}  // namespace

OutputState output_state(const App& app) {
  if (!app.output_open) return OutputState::Off;
  if (!app.output_fullscreen) return OutputState::Window;
  return app.output_screen ? OutputState::FullscreenOnScreen : OutputState::FullscreenHere;
}

// Every field is set here, so it works from any earlier state; a stale index leaves the current
// routing untouched.
void open_output_on_screen(App& app, size_t index) {
  if (index >= app.screens.size()) return;
  app.output_open = true;
  app.output_fullscreen = true;
  app.output_screen = app.screens[index].name;
  app.output_screen_index = index;
}

void open_output_on_screen(App& app, std::string_view name) {
  if (std::optional<size_t> index = screen_index(app, name)) open_output_on_screen(app, *index);
}

void refresh_screens(App& app, shell::Frame& frame, double now) {
  // Runs every frame but queries the monitors only once the interval has passed; up to then the
  // list and the indexes stay as they were.
  if (now - app.last_screen_scan < kScreenScanInterval) return;
  app.last_screen_scan = now;
  std::vector<shell::MonitorInfo> monitors = frame.monitors();
  // SDL lists the primary display first.
  app.screens.clear();
  // The emptiness test is evaluated before the push, so only the first monitor is flagged as
  // primary.
  for (const shell::MonitorInfo& monitor : monitors) app.screens.push_back(to_screen(monitor, app.screens.empty()));
  app.control_screen = frame.main_window_screen();
  // The window's screen is asked for separately from the list, so an index beyond the list is
  // dropped.
  if (app.control_screen && *app.control_screen >= app.screens.size()) app.control_screen.reset();

  if (app.restore_output) {
    // Cleared before the attempt, so the restore is tried once even if the screen is absent.
    app.restore_output = false;
    // The saved name comes back on the first screen of that name, or is forgotten.
    if (std::optional<std::string> saved = std::exchange(app.output_screen, std::nullopt)) {
      // The name was moved into a local first: opening assigns app.output_screen, and the view
      // must not point into the string being replaced.
      open_output_on_screen(app, std::string_view(*saved));
    }
    return;
  }
  if (!app.output_open || !app.output_fullscreen || !app.output_screen) return;
  if (std::optional<size_t> index = follow_output_screen(app)) {
    app.output_screen_index = index;
  } else {
    app.status = "Screen \"" + *app.output_screen + "\" was disconnected; output moved to a window.";
    // Comes after the status text, which still needs the name that this clears.
    set_window(app);
  }
}

std::string screen_entry_label(const ScreenInfo& screen, size_t number, bool control_screen) {
  std::string label = std::to_string(number) + ": " + screen.name + " (" + std::to_string(screen.width) + "\u00d7" +
                      std::to_string(screen.height) + ")";
  if (screen.primary) label += " \u00b7 primary";
  if (control_screen) label += " \u00b7 control screen";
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
    const bool control = app.control_screen == i;
    ImGui::PushID(static_cast<int>(i));
    // The click is kept and applied after PopID, since the hover test below refers to the last
    // item drawn and must directly follow the entry.
    const bool clicked = ImGui::Selectable(screen_entry_label(screen, i + 1, control).c_str(), on_screen(app, i));
    if (control && ImGui::IsItemHovered()) {
      ImGui::SetTooltip(
          "This is the screen Kavaleon's controls are on. Fullscreen output here will cover them (Esc to exit).");
    }
    ImGui::PopID();
    if (clicked) open_output_on_screen(app, i);
  }
  ImGui::Separator();
  ImGui::TextUnformatted("Tip: double-click the output to toggle fullscreen, Esc to exit.");
}

// Uses the smaller of the two scales so that the whole picture fits. A 1000 x 1000 picture in a
// 1920 x 1080 area at (0, 0) has scales 1.92 and 1.08, takes 1.08, and spans (420, 0) to (1500,
// 1080).
PictureRect letterbox(ImVec2 origin, ImVec2 size, uint32_t width, uint32_t height) {
  // A zero dimension counts as 1, which keeps the divisions below finite.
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
    // ImGui asserts on an invisible button of zero size, so a collapsed picture gets no click
    // area.
    if (picture_size.x >= 1.0f && picture_size.y >= 1.0f) {
      ImGui::SetCursorScreenPos(picture.min);
      // AddImage only draws; this button is the item that can be hovered. It covers the picture
      // alone, so a double-click on the black bars does nothing.
      ImGui::InvisibleButton("output_picture", picture_size);
      toggle = ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    }
  }
  // End and both pops run whatever Begin returned, as ImGui requires; the counts must match the
  // pushes above.
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
  return toggle;
}

bool escape_pressed(const std::vector<KeyPress>& presses) {
  return std::any_of(presses.begin(), presses.end(), [](const KeyPress& press) { return press.key == Key::Escape; });
}

}  // namespace

shell::ViewportSpec output_viewport_spec(const App& app) {
  shell::ViewportSpec spec;
  spec.id = kOutputViewportId;
  spec.title = kOutputTitle;
  spec.width = kOutputWidth;
  spec.height = kOutputHeight;
  spec.fullscreen = app.output_fullscreen;
  // The index is passed on only while it fits the current list; otherwise the spec keeps its
  // default screen.
  if (app.output_fullscreen && app.output_screen_index && *app.output_screen_index < app.screens.size()) {
    spec.screen = app.output_screen_index;
  }
  return spec;
}

void show_output_window(App& app, UiState& ui, shell::Frame& frame) {
  // The keys are taken before the early return, so an Escape queued while the output is closed
  // cannot act when it opens later.
  std::vector<KeyPress> presses = std::move(ui.output_keys);
  ui.output_keys.clear();
  if (!app.output_open || !app.engine) return;
  const shell::ViewportSpec spec = output_viewport_spec(app);

  bool toggle = false;
  const Engine& engine = *app.engine;
  shell::ViewportResult shown = frame.show_viewport(spec, [&] {
    toggle = output_viewport(engine);
    const bool escape = escape_pressed(presses) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    // Sets the flag rather than flipping it, so Escape and a double-click in the same frame still
    // leave fullscreen once. In a window Escape does nothing.
    if (escape && app.output_fullscreen) toggle = true;
  });
  // The state changes only after the viewport is drawn, so the new mode reaches the shell with the
  // next frame's spec.
  if (toggle && app.output_fullscreen) {
    set_window(app);
  } else if (toggle) {
    app.output_fullscreen = true;
    // A double-click goes fullscreen without naming a screen, which output_state reports as
    // FullscreenHere.
    app.output_screen.reset();
    app.output_screen_index.reset();
  }
  // Applied last, so a close request wins over a toggle in the same frame.
  if (shown.close_requested) set_off(app);
}

}  // namespace kv::ui

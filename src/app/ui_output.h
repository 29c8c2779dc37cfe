#pragma once
// The output window ("Kavaleon Output") and its routing: off, a free window, or fullscreen on a
// chosen screen. The screens are the shell's monitors, named as the desktop names them and told
// apart by their index in that list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "app/ui_state.h"

namespace kv {
class App;
struct ScreenInfo;
namespace shell {
class Frame;
struct ViewportSpec;
}
}  // namespace kv

namespace kv::ui {

inline constexpr const char* kOutputViewportId = "kavaleon_output";
inline constexpr const char* kOutputTitle = "Kavaleon Output";
inline constexpr int kOutputWidth = 960;
inline constexpr int kOutputHeight = 540;
// How often the screen list is refreshed, in seconds.
inline constexpr double kScreenScanInterval = 2.0;

enum class OutputState : std::uint8_t { Off, Window, FullscreenOnScreen, FullscreenHere };
OutputState output_state(const App& app);

// Sends the output fullscreen to the screen with that index in App.screens; nothing when there
// is none.
void open_output_on_screen(App& app, size_t index);
// The same for the first screen of App.screens with that name; nothing when none is.
void open_output_on_screen(App& app, std::string_view name);

// The frame update's screen step: every 2 s, the screen list, the control screen, the restore of
// the saved output screen at the first refresh, and the move to a window when the screen went.
void refresh_screens(App& app, shell::Frame& frame, double now);

// The content of the "Output" menu and of the status strip's output button.
void output_menu(App& app);
// The text of one screen's menu entry, numbered from 1.
std::string screen_entry_label(const ScreenInfo& screen, size_t number, bool control_screen);

// The picture of an output of w x h pixels fitted into the area at `origin` of `size`, centred.
struct PictureRect {
  ImVec2 min;
  ImVec2 max;
};
PictureRect letterbox(ImVec2 origin, ImVec2 size, uint32_t width, uint32_t height);

// How the output viewport is described this frame (its id, title, size and fullscreen request).
shell::ViewportSpec output_viewport_spec(const App& app);

// The frame update's output step: shows the output viewport while it is open and an engine
// exists, and applies its double-click, Escape and close requests.
void show_output_window(App& app, UiState& ui, shell::Frame& frame);

}  // namespace kv::ui

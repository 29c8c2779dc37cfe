#pragma once
// The status line (the "status" panel's row) and the status strip (the right end of the
// transport bar).
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace kv {
class App;
class Engine;
}  // namespace kv

namespace kv::ui {

// The first line of a notice that is not blank (line feeds end lines, a carriage return before
// one is dropped); empty when every line is blank.
std::string first_visible_line(std::string_view text);

// The status line: the newest engine notice with "dismiss", the status text, and the file path
// or "unsaved" at the right end.
void status_line(Engine* engine, const std::optional<std::filesystem::path>& file_path, const std::string& status);

// "Output: Off", "Output: Window" or "Output: {screen}".
std::string output_button_text(const App& app);

// "{:.1} ms".
std::string frame_time_text(float frame_ms);

// The MIDI indicator's colour: amber while a learn waits, green for 0.25 s after a message.
ImU32 midi_indicator_colour(const App& app, double now);

// The DMX indicator while Art-Net is enabled: its colour and hover text.
struct Indicator {
  ImU32 colour = 0;
  std::string hover;
};
// Grey without a receiver; red with the receiver's error; green while the last packet is
// younger than 2 whole seconds.
Indicator dmx_indicator(const App& app, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The strip's items: output button, DMX, MIDI, meters and frame time, hugging the right edge of
// the row that `right_edge` (screen x) ends.
void status_strip(App& app, float right_edge);

}  // namespace kv::ui

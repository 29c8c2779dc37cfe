#pragma once
// Widgets of the inspector's two-column grids: text fields on std::string, label cells that cut
// long texts with an ellipsis, sliders and number fields that keep their value inside their
// range, and the probe through which window tests find widgets on screen. UI thread only.
#include <imgui.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kv::ui {

// Single-line and multi-line text fields on a string; true when the text changed.
bool input_string(const char* id, std::string& text, ImGuiInputTextFlags flags = 0);
bool input_string_hint(const char* id, const char* hint, std::string& text, ImGuiInputTextFlags flags = 0);
bool input_multiline(const char* id, std::string& text, ImVec2 size, ImGuiInputTextFlags flags = 0);

// A two-column property grid (label, control) with 8 points across and 6 down between cells.
bool begin_property_grid(const char* id, float width = 0.0f);
void end_property_grid();
// Starts a row: the label in the first cell (cut with an ellipsis when too long, whole on hover),
// then moves to the second cell, whose controls fill its width unless they set their own.
void property_row(std::string_view label);
// Starts a row whose label cell shows `label` with its own hover text (empty: none).
void property_row(std::string_view label, std::string_view hover);

// One line of text cut to the available width with an ellipsis; `hover` shows on hover when it
// is not empty (always, not only when cut). A width above 0 replaces the available width.
void elided_text(std::string_view text, std::string_view hover = {}, bool weak = false, float width = 0.0f);
// Text in the strong (emphasised) style.
void strong_text(std::string_view text);
// Weak text wrapped to the available width; small draws it smaller.
void weak_wrapped(std::string_view text, bool small = false);

// A horizontal slider that first brings the value into its range (NaN to the low end).
bool range_slider(const char* id, float& value, float low, float high, const char* format = "%.3f",
                  ImGuiSliderFlags flags = 0);
// A number field on a whole number, kept inside its range, changing by `speed` per point dragged.
bool whole_number_field(const char* id, std::uint32_t& value, std::uint32_t low, std::uint32_t high, float speed,
                        const char* format = "%d");
// A number field on a float, kept inside its range.
bool number_field(const char* id, float& value, float low, float high, float speed, const char* format);

// The hover text of the last item (also while it is disabled, with `when_disabled`).
void hover_text(std::string_view text, bool when_disabled = false);
// A small turning arc, one frame high, where a job is running.
void spinner();

// Where window tests find widgets: while the toolkit context's user data points at an ItemProbe,
// probe_item records the last item's rectangle under a name.
struct ItemProbe {
  struct Rect {
    ImVec2 min;
    ImVec2 max;
    ImVec2 centre() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
  };
  std::map<std::string, Rect, std::less<>> items;
};
void probe_item(std::string_view name);

}  // namespace kv::ui

#pragma once
// Widgets of the inspector's two-column grids: text fields on std::string, label cells that cut
// long texts with an ellipsis, sliders and number fields that keep their value inside their
// range, and the probe through which window tests find widgets on screen. UI thread only.
#include <imgui.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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

// A text made to fit a width: the whole text when it fits, else the longest start of it that fits
// with an ellipsis after it. Wherever a text is cut, its hover text shows it whole.
struct FittedText {
  std::string shown;
  bool cut = false;
};
// Measured in the current font at `font_size` (0: the current size).
FittedText fit_text(std::string_view text, float width, float font_size = 0.0f);
// The last item's hover text: `hover` when it is not empty, else the whole text when it was cut.
void fitted_hover(const FittedText& fitted, std::string_view whole, std::string_view hover = {});

// One line of text cut to the available width with an ellipsis; `hover` shows on hover when it
// is not empty (always, not only when cut), else the whole text when it was cut. A width above 0
// replaces the available width.
void elided_text(std::string_view text, std::string_view hover = {}, bool weak = false, float width = 0.0f);
// Text in `colour` wrapped to the available width.
void wrapped_text(ImU32 colour, std::string_view text);
// A drop-down whose closed face shows `preview` cut to the face's width (its hover text then shows
// it whole, followed by `hover`); `hover` alone when it fits. As ImGui::BeginCombo otherwise.
bool begin_fitted_combo(const char* id, std::string_view preview, std::string_view hover = {},
                        ImGuiComboFlags flags = 0);
// A checkbox whose label is cut to end at `right` (a screen x), with the hover text as for
// begin_fitted_combo. The label's id part (after "##") keeps the box's identity when the cut changes.
bool fitted_checkbox(const char* id, std::string_view label, bool& value, float right, std::string_view hover = {});
// Text in the strong (emphasised) style.
void strong_text(std::string_view text);
// Text in the atlas's monospace face when it has one (else the current face), `size` points high
// (0: the current size), in `colour` (0: the text colour).
void monospace_text(std::string_view text, float size = 0.0f, ImU32 colour = 0);
// Weak text wrapped to the available width; small draws it smaller.
void weak_wrapped(std::string_view text, bool small = false);

// A horizontal slider that first brings the value into its range (NaN to the low end). Its value
// (`format`; empty: none) stands on the side of the grab with more room, never under the grab.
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
// Texts drawn by the helpers above are recorded too, by their whole text, and hover texts as
// they are shown.
struct ItemProbe {
  struct Rect {
    ImVec2 min;
    ImVec2 max;
    ImVec2 centre() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
  };
  // What shows of a text, where, and the part of the screen in which it can be seen.
  struct ShownText {
    std::string shown;
    bool cut = false;
    Rect rect;
    Rect visible;
  };
  std::map<std::string, Rect, std::less<>> items;
  std::map<std::string, ShownText, std::less<>> texts;
  std::vector<std::string> hovers;
};
void probe_item(std::string_view name);
void probe_text(std::string_view whole, const FittedText& fitted, ImVec2 min, ImVec2 max, ImVec2 visible_min,
                ImVec2 visible_max);

}  // namespace kv::ui

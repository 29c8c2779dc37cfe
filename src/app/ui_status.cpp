/*
 * Draws two rows of status: a text line with the newest notice and the file path, and a strip of
 * indicators that ends at a given right edge. Both measure before they draw, so the widths that
 * are added up have to match what the drawing helpers lay out. Colours and texts come from small
 * functions that read App, and clicks on the indicators set flags on App that ask for a window.
 * The Art-Net state is shared with the receiver and is read under its mutex.
 */
#include "app/ui_status.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "app/app.h"
#include "app/ui_common.h"
#include "app/ui_output.h"
#include "engine/engine.h"

namespace kv::ui {
namespace {

constexpr float kMeterWidth = 36.0f;
constexpr float kMeterHeight = 14.0f;
constexpr float kMeterGap = 6.0f;
constexpr float kIndicatorGap = 10.0f;
constexpr float kIndicatorDot = 4.0f;
constexpr double kMidiFlashSecs = 0.25;

// An empty line counts as blank, because all_of over nothing is true. The line feed is not in the
// set, since first_visible_line cuts the text there.
bool is_blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; });
}

size_t midi_connections(const App& app) { return app.midi_inputs ? app.midi_inputs->connection_count() : 0; }

// A waiting learn shows the indicator even without a device, so its amber colour can be seen.
bool midi_indicator_shown(const App& app) { return midi_connections(app) > 0 || app.midi_learn.has_value(); }

// A label that senses clicks, in a colour, with a dot 8 points right of it; true when clicked.
bool indicator(const char* label, ImU32 colour, const std::string& hover) {
  ImGui::Dummy(ImVec2(kIndicatorGap, 0.0f));
  ImGui::SameLine(0.0f, 0.0f);
  coloured_text(colour, label);
  // The rectangle and the hover state belong to the item submitted last, so they are read before
  // the Dummy below takes that place.
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  const bool hovered = ImGui::IsItemHovered();
  const bool clicked = hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  if (hovered) ImGui::SetTooltip("%s", hover.c_str());
  // The draw list reserves no space. The dot, 4 in radius and centred 8 past the text, covers 4 to
  // 12 of the 16 points that the Dummy below reserves.
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(max.x + 8.0f, (min.y + max.y) * 0.5f), kIndicatorDot, colour);
  ImGui::SameLine(0.0f, 0.0f);
  ImGui::Dummy(ImVec2(kIndicatorGap + 6.0f, 0.0f));  // room for the dot
  return clicked;
}

// Has to mirror the layout in indicator(): 10 before the text and 16 after it, so a label 24 wide
// gives 50. If the two differ, the strip no longer ends at the right edge.
float indicator_width(const char* label) { return kIndicatorGap + ImGui::CalcTextSize(label).x + kIndicatorGap + 6.0f; }

void audio_meters(App& app) {
  const audio::BandLevels bands = app.audio_levels();  // zeros while no input runs
  // Band 0 is not shown.
  const std::array<float, 3> levels{bands[1], bands[2], bands[3]};  // bass, mid, high
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // The button reserves the area and senses the mouse; the meter is then painted over it.
  ImGui::InvisibleButton("audio_meters", ImVec2(kMeterWidth, kMeterHeight));
  const ImVec2 max = ImGui::GetItemRectMax();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(min, max, kMeterBackground, 2.0f);
  const ImU32 bar = app.audio_error ? kAlertRed : kAccentGreen;
  for (size_t i = 0; i < levels.size(); ++i) {
    // Three bars 9 wide at a step of 11 start at 2, 13 and 24, and the last ends at 33 of the 36
    // points.
    const float left = min.x + 2.0f + 11.0f * static_cast<float>(i);
    const float bottom = max.y - 2.0f;
    // Clamped so that a level above 1 cannot draw outside the box. The full height is 14 - 4 = 10,
    // so 0.5 gives a bar 5 high, growing up from the bottom.
    const float level = std::clamp(levels[i], 0.0f, 1.0f);
    draw->AddRectFilled(ImVec2(left, bottom - level * (kMeterHeight - 4.0f)), ImVec2(left + 9.0f, bottom), bar, 0.0f);
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", app.audio_error ? app.audio_error->c_str() : "Audio input: bass / mid / high");
  if (ImGui::IsItemClicked()) app.show_audio = true;
  ImGui::SameLine(0.0f, 0.0f);
  ImGui::Dummy(ImVec2(kMeterGap, 0.0f));
}

}  // namespace

// Returns the line with its leading blanks kept. For "\n  \r\nError\n" the pieces are an empty
// line, two spaces once the "\r" is dropped, and then "Error", which is returned.
std::string first_visible_line(std::string_view text) {
  size_t start = 0;
  // At start == size the last piece is empty; end then becomes size, start moves past it and the
  // loop ends. This also covers an empty text.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_blank(line)) return std::string(line);
    start = end + 1;
  }
  return {};
}

void status_line(Engine* engine, const std::optional<std::filesystem::path>& file_path, const std::string& status) {
  if (engine != nullptr && !engine->notices.empty()) {
    const std::string& newest = engine->notices.back();
    coloured_text(kAlertRed, first_visible_line(newest));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", newest.c_str());
    ImGui::SameLine();
    // Clears the whole list, not just the notice on show. `newest` refers into that list, so
    // nothing after this may use it.
    if (ImGui::SmallButton("dismiss")) engine->notices.clear();
    ImGui::SameLine();
    row_separator();
    ImGui::SameLine();
  }
  weak_text(status);
  const std::string where = file_path ? display_path(*file_path) : std::string("unsaved");
  const float width = ImGui::CalcTextSize(where.c_str()).x;
  ImGui::SameLine();
  const float right = ImGui::GetWindowContentRegionMax().x;
  // Right-aligns the path without covering the status text: with the edge at 500 and a path 120
  // wide it starts at 380, or where the status ends if that is further right.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - width));
  weak_text(where);
}

std::string output_button_text(const App& app) {
  if (!app.output_open) return "Output: Off";
  // Fullscreen without a chosen screen falls through to "Window".
  if (app.output_fullscreen && app.output_screen) return "Output: " + *app.output_screen;
  return "Output: Window";
}

std::string frame_time_text(float frame_ms) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f ms", static_cast<double>(frame_ms));
  return text;
}

// A waiting learn wins over the flash. `now` has to be on the same clock as last_midi_time;
// status_strip passes app.clock.now().
ImU32 midi_indicator_colour(const App& app, double now) {
  if (app.midi_learn) return kLearnAmber;
  if (now - app.last_midi_time < kMidiFlashSecs) return kAccentGreen;
  return kIdleGrey;
}

Indicator dmx_indicator(const App& app, std::chrono::steady_clock::time_point now) {
  if (!app.artnet_rx) return {kIdleGrey, "Art-Net enabled, no data"};
  bool receiving = false;
  std::optional<std::string> error;
  {
    // The lock covers just the copying. The error is copied out because a reference to it would be
    // unprotected once the block ends.
    const artnet::ArtNetShared& shared = app.artnet_rx->shared();
    std::lock_guard lock(shared.mutex);
    receiving = shared.last_packet && artnet::whole_seconds_between(*shared.last_packet, now) < 2;
    error = shared.error;
  }
  // An error wins even if a packet has just arrived.
  if (error) return {kAlertRed, *error};
  if (receiving) return {kAccentGreen, "Receiving Art-Net"};
  return {kIdleGrey, "Art-Net enabled, no data"};
}

void status_strip(App& app, float right_edge) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const std::string output = output_button_text(app);
  const std::string frame_time = frame_time_text(app.frame_ms);
  const bool meters = app.audio_config.enabled;
  const bool midi = midi_indicator_shown(app);
  const bool dmx = app.artnet_config.enabled;

  // Laid out left to right so that the last item (the frame time) ends at the right edge.
  float width = button_width(output) + style.ItemSpacing.x + ImGui::CalcTextSize(frame_time.c_str()).x;
  // Each optional item adds the width it will take; the zero-spacing SameLine calls below add
  // nothing. The one ItemSpacing.x above belongs to the SameLine after the button. A button of 90,
  // spacing 8, meters 42 and time text 50 make 190, so an edge at 1000 gives a start of 810.
  if (dmx) width += indicator_width("DMX");
  if (midi) width += indicator_width("MIDI");
  if (meters) width += kMeterWidth + kMeterGap;
  const float start = right_edge - width;
  // The cursor is moved to the right only; when there is too little room, the strip starts where
  // it is and runs past the edge.
  if (start > ImGui::GetCursorScreenPos().x) ImGui::SetCursorScreenPos(ImVec2(start, ImGui::GetCursorScreenPos().y));

  if (ImGui::Button(output.c_str())) ImGui::OpenPopup("output_button_menu");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Choose which screen the show goes to");
  // Asked each frame, as the popup stays open after the click; EndPopup is due just when this
  // returns true.
  if (ImGui::BeginPopup("output_button_menu")) {
    output_menu(app);
    ImGui::EndPopup();
  }
  ImGui::SameLine();
  if (dmx) {
    const Indicator light = dmx_indicator(app);
    if (indicator("DMX", light.colour, light.hover)) app.show_artnet = true;
    ImGui::SameLine(0.0f, 0.0f);
  }
  if (midi) {
    const std::string hover = std::to_string(midi_connections(app)) + " MIDI device(s) connected";
    if (indicator("MIDI", midi_indicator_colour(app, app.clock.now()), hover)) app.show_midi = true;
    ImGui::SameLine(0.0f, 0.0f);
  }
  if (meters) {
    audio_meters(app);
    ImGui::SameLine(0.0f, 0.0f);
  }
  coloured_text(kFrameTimeGrey, frame_time);
}

}  // namespace kv::ui

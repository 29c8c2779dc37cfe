/*
 * Draws the inspector rows for one ISF clip and writes edits straight into the clip's flat vector
 * of floats. On each call the editor gets the shader from the clip's path, stops at a parse error,
 * but carries on past a shader that only reports it can't render. Defaults are filled in before
 * the rows are drawn, because a row appears only if its floats fit in the vector. That check is
 * what lets the widgets index from the input's offset without bounds tests of their own.
 */
#include "app/ui_isf_inputs.h"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "app/inspector_edits.h"
#include "app/ui_common.h"
#include "app/ui_widgets.h"
#include "isf/isf.h"

namespace kv::ui {
namespace {

constexpr ImU32 kParseErrorRed = IM_COL32(255, 120, 120, 255);
constexpr ImU32 kUnsupportedOrange = IM_COL32(255, 180, 90, 255);
constexpr std::size_t kShortLabel = 15;  // labels shorter than this (in characters) are shown whole
constexpr float kPointSliderWidth = 70.0f;
// A lower limit, not a fixed width: with 80 left in the column a long label is still cut at 110,
// with 150 left it is cut at 150.
constexpr float kLongLabelWidth = 110.0f;

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so "é", stored as C3 A9,
// counts as one. A combining mark counts separately.
std::size_t character_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Opens the table row and leaves the cursor in column 1, so the input's widget must be drawn next.
// An empty label falls back to the name.
void input_label_cell(const IsfInput& input) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::AlignTextToFramePadding();
  const std::string& label = input.label.empty() ? input.name : input.label;
  if (character_count(label) < kShortLabel) {
    ImGui::TextUnformatted(label.c_str());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", input.name.c_str());
  } else {
    // A long label does not widen the label column: it is cut to what the column holds already.
    elided_text(label, label == input.name ? label : label + "\n" + input.name, false,
                std::max(ImGui::GetContentRegionAvail().x, kLongLabelWidth));
  }
  ImGui::TableSetColumnIndex(1);
  // A tiny negative width stretches the next item to the right edge. It holds for one item only.
  ImGui::SetNextItemWidth(-FLT_MIN);
}

void long_widget(const IsfInput& input, const IsfInputKind::Long& kind, float& stored) {
  const std::int64_t current = isf_long_value(stored);
  std::string shown = std::to_string(current);
  const auto found = std::find(kind.values.begin(), kind.values.end(), current);
  // The label list may be shorter than the value list: with values 0, 1, 2 and two labels, value 2
  // shows as "2". A stored value that isn't in the list also shows as its number.
  if (found != kind.values.end()) {
    const auto index = static_cast<std::size_t>(found - kind.values.begin());
    if (index < kind.labels.size()) shown = kind.labels[index];
  }
  if (kind.values.empty()) ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x * 0.5f);
  if (begin_fitted_combo(("##isf_long" + input.name).c_str(), shown)) {
    for (std::size_t i = 0; i < kind.values.size(); ++i) {
      const std::string text = i < kind.labels.size() ? kind.labels[i] : std::to_string(kind.values[i]);
      // The index as id keeps entries with equal labels apart.
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(text.c_str(), kind.values[i] == current)) stored = static_cast<float>(kind.values[i]);
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (kind.values.empty()) {
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-FLT_MIN);
    // Equal bounds of 0 and 0 mean no limits in ImGui, so the value can be dragged freely.
    ImGui::DragFloat("##isf_long_drag", &stored, 1.0f, 0.0f, 0.0f, "%.0f");
  }
}

// Call only after has_row has accepted the input: `v` points into `values` unchecked, and resizing
// the vector would leave it dangling.
void input_widget(const IsfInput& input, std::vector<float>& values) {
  float* v = values.data() + input.offset;
  if (const auto* range = input.kind.get_if<IsfInputKind::Float>()) {
    range_slider("##isf_float", *v, range->min, range->max);
  } else if (input.kind.is<IsfInputKind::Bool>()) {
    // The value is rewritten only on a click, so a stored 0.7 shows as ticked and stays 0.7 until
    // then.
    bool on = *v >= 0.5f;
    if (ImGui::Checkbox("##isf_bool", &on)) *v = on ? 1.0f : 0.0f;
  } else if (input.kind.is<IsfInputKind::Event>()) {
    ImGui::Button("Fire");
    *v = ImGui::IsItemActive() ? 1.0f : 0.0f;
  } else if (const auto* choices = input.kind.get_if<IsfInputKind::Long>()) {
    long_widget(input, *choices, *v);
  } else if (input.kind.is<IsfInputKind::Color>()) {
    // The picker works on a copy, and the four channels are written back together only when it
    // reports a change.
    float rgba[4] = {v[0], v[1], v[2], v[3]};
    if (ImGui::ColorEdit4("##isf_color", rgba, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_AlphaPreviewHalf)) {
      write_isf_run(values, input.offset, {rgba[0], rgba[1], rgba[2], rgba[3]});
    }
  } else if (const auto* point = input.kind.get_if<IsfInputKind::Point2D>()) {
    ImGui::SetNextItemWidth(kPointSliderWidth);
    range_slider("##isf_x", v[0], point->min[0], point->max[0], "");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(kPointSliderWidth);
    range_slider("##isf_y", v[1], point->min[1], point->max[1], "");
    ImGui::SameLine();
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f, %.2f", static_cast<double>(v[0]), static_cast<double>(v[1]));
    weak_text(text);
  } else if (input.kind.is<IsfInputKind::Image>()) {
    weak_text("Image input (reads as black)");
  } else if (const auto* other = input.kind.get_if<IsfInputKind::Unsupported>()) {
    weak_text(other->type + " input isn't supported yet");
  }
}

// The two-step test keeps the unsigned subtraction from wrapping. With 6 values, offset 4 and
// count 4 the row is dropped because 4 > 2; offset 8 already fails the first test.
bool has_row(const IsfInput& input, std::size_t value_count) {
  const std::size_t count = input.kind.value_count();
  // An input without values still gets its row, except "inputImage", which the filter notice in
  // isf_input_editor covers.
  if (count == 0) return !(input.kind.is<IsfInputKind::Image>() && input.name == "inputImage");
  return input.offset <= value_count && count <= value_count - input.offset;
}

void about_row(const IsfShader& shader) {
  if (shader.description.empty() && shader.credit.empty() && shader.categories.empty()) return;
  property_row("About");
  ImGui::BeginGroup();
  if (!shader.description.empty()) weak_wrapped(shader.description);
  std::vector<std::string> parts;
  if (!shader.credit.empty()) parts.push_back("Credit: " + shader.credit);
  if (!shader.categories.empty()) {
    std::string joined;
    for (const std::string& category : shader.categories) joined += (joined.empty() ? "" : ", ") + category;
    parts.push_back(joined);
  }
  if (!parts.empty()) {
    // Starting from the first part puts the separator only between parts.
    std::string line = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) line += "  \u00b7  " + parts[i];
    weak_wrapped(line, true);
  }
  ImGui::EndGroup();
}

}  // namespace

void isf_input_editor(IsfClip& clip) {
  IsfParseResult parsed = parse_isf(clip.path);
  if (!parsed) {
    property_row("ISF");
    ImGui::PushStyleColor(ImGuiCol_Text, kParseErrorRed);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(parsed.error().c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    return;
  }
  const IsfShader& shader = **parsed;
  if (shader.error) {
    property_row("ISF");
    ImGui::PushStyleColor(ImGuiCol_Text, kUnsupportedOrange);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(("Can't render this file: " + *shader.error).c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
  }
  if (std::find(shader.image_inputs.begin(), shader.image_inputs.end(), "inputImage") != shader.image_inputs.end()) {
    property_row("ISF", shader.name);
    weak_wrapped("This is a filter: it expects an input image, which Kavaleon doesn't feed yet, so it runs over black.");
  }
  about_row(shader);

  // Has to come before the loop, since has_row measures clip.values. The callback ignores its path
  // because the defaults are already packed from this shader.
  const std::vector<float> defaults = pack_isf_values(shader);
  clip.fill_defaults([&defaults](const std::filesystem::path&) { return std::optional<std::vector<float>>(defaults); });

  for (std::size_t i = 0; i < shader.inputs.size(); ++i) {
    const IsfInput& input = shader.inputs[i];
    if (!has_row(input, clip.values.size())) continue;
    // The widget ids, such as "##isf_float", repeat from row to row; the index keeps them
    // distinct.
    ImGui::PushID(static_cast<int>(i));
    input_label_cell(input);
    input_widget(input, clip.values);
    ImGui::PopID();
  }
  if (!shader.inputs.empty()) {
    property_row("");
    if (ImGui::Button("Reset inputs")) clip.values = defaults;
  }
}

}  // namespace kv::ui

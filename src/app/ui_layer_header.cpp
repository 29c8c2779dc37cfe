#include "app/ui_layer_header.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <string>

#include "app/cell_actions.h"
#include "app/ui_common.h"
#include "app/ui_midi_learn.h"
#include "engine/engine.h"

namespace kv::ui {
namespace {

constexpr float kPreviewWidth = 96.0f;
constexpr float kPreviewHeight = 54.0f;
constexpr float kPreviewRounding = 3.0f;
constexpr float kPreviewTextSize = 10.0f;
constexpr float kMixWidth = 80.0f;
constexpr float kSpacing = 4.0f;
constexpr ImU32 kSelectedFill = IM_COL32(45, 45, 45, 255);
constexpr ImU32 kIdleFill = IM_COL32(32, 32, 32, 255);
constexpr ImU32 kPreviewFill = IM_COL32(18, 18, 18, 255);
constexpr ImU32 kPreviewText = IM_COL32(90, 90, 90, 255);
constexpr ImU32 kPreviewBorder = IM_COL32(55, 55, 55, 255);
constexpr ImU32 kStrongText = IM_COL32(255, 255, 255, 255);

// A button that shows as selected while `on`.
bool toggle_button(const char* label, bool on, bool small) {
  if (on) {
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushStyleColor(ImGuiCol_Button, style.Colors[ImGuiCol_ButtonActive]);
    ImGui::PushStyleColor(ImGuiCol_Text, style.Colors[ImGuiCol_Text]);
  }
  const bool clicked = small ? ImGui::SmallButton(label) : ImGui::Button(label);
  if (on) ImGui::PopStyleColor(2);
  return clicked;
}

void tooltip(const char* text) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

float small_button_width(const char* label) {
  return ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

const char* side_label(std::optional<Side> side) {
  if (!side) return "\u2013";
  return *side == Side::A ? "A" : "B";
}

void preview_box(App& app, const Layer& layer, bool selected, ImVec2 min) {
  const ImVec2 max(min.x + kPreviewWidth, min.y + kPreviewHeight);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  std::optional<GuiTextureId> preview;
  if (app.engine) preview = app.engine->layer_preview(layer.id);
  if (preview) {
    draw->AddImage(texture_id(*preview), min, max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
  } else {
    draw->AddRectFilled(min, max, kPreviewFill, kPreviewRounding);
    const char* text = layer.bypass ? "bypassed" : "no clip";
    ImFont* font = ImGui::GetFont();
    const ImVec2 size = font->CalcTextSizeA(kPreviewTextSize, FLT_MAX, 0.0f, text);
    draw->AddText(font, kPreviewTextSize,
                  ImVec2(min.x + (kPreviewWidth - size.x) * 0.5f, min.y + (kPreviewHeight - size.y) * 0.5f), kPreviewText,
                  text);
  }
  draw->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f),
                selected ? kAccentGreen : kPreviewBorder, kPreviewRounding, 0, 1.0f);
}

void layer_menu(App& app, std::size_t index, GridAction& action) {
  if (ImGui::MenuItem("Delete layer")) action.delete_layer = index;
  ImGui::Separator();
  for (control::TargetKind kind : {control::TargetKind::LayerOpacity, control::TargetKind::LayerBypass,
                                   control::TargetKind::LayerSolo, control::TargetKind::LayerStop}) {
    midi_learn_menu_item(app, control::Target::of_layer(kind, index));
  }
}

}  // namespace

void blend_mode_names(BlendMode& blend) {
  for (BlendMode mode : kAllBlendModes) {
    const std::string name(display_name(mode));
    if (ImGui::Selectable(name.c_str(), mode == blend)) blend = mode;
  }
}

void layer_header(App& app, std::size_t index, bool selected, GridAction& action) {
  Layer& layer = app.composition.layers[index];
  const ImGuiStyle& style = ImGui::GetStyle();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 frame_min = ImGui::GetCursorScreenPos();
  const ImVec2 frame_max(frame_min.x + kLayerHeaderWidth, frame_min.y + kLayerHeaderHeight);
  draw->AddRectFilled(frame_min, frame_max, selected ? kSelectedFill : kIdleFill, style.FrameRounding);
  draw->AddRect(ImVec2(frame_min.x + 0.5f, frame_min.y + 0.5f), ImVec2(frame_max.x - 0.5f, frame_max.y - 0.5f),
                ImGui::GetColorU32(ImGuiCol_Border), style.FrameRounding, 0, kLayerHeaderStroke);
  const float inset = kLayerHeaderStroke + kLayerHeaderMargin;
  const ImVec2 content(frame_min.x + inset, frame_min.y + inset);
  bool select = false;

  // The preview box.
  ImGui::SetCursorScreenPos(content);
  ImGui::InvisibleButton("preview", ImVec2(kPreviewWidth, kPreviewHeight));
  select |= ImGui::IsItemClicked(ImGuiMouseButton_Left);
  tooltip("Click to edit this layer");
  preview_box(app, layer, selected, content);

  // First row: the name, and the buttons from the right end leftwards.
  const float column_x = content.x + kPreviewWidth + kSpacing;
  const float right = content.x + kLayerHeaderContentWidth;
  const float row_height = ImGui::GetFrameHeight();
  ImGui::SetCursorScreenPos(ImVec2(column_x, content.y + (row_height - ImGui::GetTextLineHeight()) * 0.5f));
  ImGui::PushStyleColor(ImGuiCol_Text, kStrongText);
  ImGui::TextUnformatted(layer.name.c_str());
  ImGui::PopStyleColor();
  select |= ImGui::IsItemClicked(ImGuiMouseButton_Left);

  const char* side = side_label(layer.ab);
  const std::array<float, 4> widths = {small_button_width("\u23f9"), small_button_width("S"), small_button_width("B"),
                                       small_button_width(side)};
  float x = right;
  std::array<float, 4> lefts{};
  for (size_t i = 0; i < widths.size(); ++i) {
    x -= widths[i];
    lefts[i] = x;
    x -= kSpacing;
  }
  const float button_y = content.y + (row_height - (ImGui::GetFontSize())) * 0.5f;
  ImGui::SetCursorScreenPos(ImVec2(lefts[3], button_y));
  if (toggle_button((std::string(side) + "##side").c_str(), layer.ab.has_value(), true)) layer.ab = next_side(layer.ab);
  tooltip("Crossfader side (A / B / none)");
  ImGui::SetCursorScreenPos(ImVec2(lefts[2], button_y));
  if (toggle_button("B##bypass", layer.bypass, true)) layer.bypass = !layer.bypass;
  tooltip("Bypass");
  ImGui::SetCursorScreenPos(ImVec2(lefts[1], button_y));
  if (toggle_button("S##solo", layer.solo, true)) layer.solo = !layer.solo;
  tooltip("Solo");
  ImGui::SetCursorScreenPos(ImVec2(lefts[0], button_y));
  if (ImGui::SmallButton("\u23f9##stop")) layer.stop();
  tooltip("Stop clip");

  // Second row: opacity and blend.
  ImGui::SetCursorScreenPos(ImVec2(column_x, content.y + row_height + kSpacing));
  layer.opacity = std::clamp(layer.opacity, 0.0f, 1.0f);
  ImGui::SetNextItemWidth(kMixWidth);
  ImGui::SliderFloat("##opacity", &layer.opacity, 0.0f, 1.0f, "");
  const std::array<control::Target, 4> slider_targets = {
      control::Target::of_layer(control::TargetKind::LayerOpacity, index),
      control::Target::of_layer(control::TargetKind::ClipParamA, index),
      control::Target::of_layer(control::TargetKind::ClipParamB, index),
      control::Target::of_layer(control::TargetKind::ClipSpeed, index)};
  midi_learn_context_menu(app, "opacity_learn", slider_targets);
  ImGui::SameLine(0.0f, kSpacing);
  ImGui::SetNextItemWidth(kMixWidth);
  const std::string blend_name(display_name(layer.blend));
  if (ImGui::BeginCombo(("##blend" + std::to_string(layer.id)).c_str(), blend_name.c_str())) {
    blend_mode_names(layer.blend);
    ImGui::EndCombo();
  }

  // Clicks on the header where no control takes them.
  const bool on_header = ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(frame_min, frame_max) &&
                         !ImGui::IsAnyItemHovered() && !ImGui::IsAnyItemActive();
  select |= on_header && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  if (on_header && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) ImGui::OpenPopup("layer_menu");
  if (ImGui::BeginPopup("layer_menu")) {
    layer_menu(app, index, action);
    ImGui::EndPopup();
  }
  if (select) select_layer(app, index);

  // The row goes on after the frame.
  ImGui::SetCursorScreenPos(frame_min);
  ImGui::Dummy(ImVec2(kLayerHeaderWidth, kLayerHeaderHeight));
}

}  // namespace kv::ui

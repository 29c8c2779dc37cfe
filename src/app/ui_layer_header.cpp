/*
 * Draws the strip at the start of a grid row and applies its edits directly to the layer, except
 * for deletion, which is only recorded in the action. All rectangles are computed first, and each
 * control is then placed by moving the cursor to its rectangle rather than by ImGui's own flow.
 * Clicks on the bare header are tested after the controls, because the test depends on none of
 * them being hovered or active. At the end the cursor returns to the corner and one dummy item
 * claims the whole frame.
 */
#include "app/ui_layer_header.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <string>

#include "app/cell_actions.h"
#include "app/ui_common.h"
#include "app/ui_icons.h"
#include "app/ui_midi_learn.h"
#include "app/ui_widgets.h"
#include "engine/engine.h"

namespace kv::ui {
namespace {

// 96 x 54 is 16:9, and the height equals kLayerHeaderContentHeight, so the preview fills the
// content from top to bottom.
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
  // The count matches the two pushes above. `on` is a copy, so it still has the same value here as
  // when the colours were pushed.
  if (on) ImGui::PopStyleColor(2);
  return clicked;
}

// Only paints; the clicks belong to the invisible button that layer_header puts at the same place.
// Without an engine, or when the engine has no preview, it falls back to a filled box with a
// caption.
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
  // The half-pixel inset centres the one-pixel stroke on whole pixels, so it stays sharp and
  // inside the box.
  draw->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f),
                selected ? kAccentGreen : kPreviewBorder, kPreviewRounding, 0, 1.0f);
}

void layer_menu(App& app, std::size_t index, GridAction& action) {
  // The layer is not erased here, because layer_header still holds a reference to it and uses the
  // index afterwards.
  if (ImGui::MenuItem("Delete layer")) action.delete_layer = index;
  ImGui::Separator();
  for (control::TargetKind kind : {control::TargetKind::LayerOpacity, control::TargetKind::LayerBypass,
                                   control::TargetKind::LayerSolo, control::TargetKind::LayerStop}) {
    // The targets name the row index, not the layer's id.
    midi_learn_menu_item(app, control::Target::of_layer(kind, index));
  }
}

}  // namespace

// Expects an open combo or popup around it, and writes `blend` only when an entry is chosen.
void blend_mode_names(BlendMode& blend) {
  for (BlendMode mode : kAllBlendModes) {
    const std::string name(display_name(mode));
    if (ImGui::Selectable(name.c_str(), mode == blend)) blend = mode;
  }
}

// Returns string literals, so the pointer stays valid without an owner.
const char* side_label(std::optional<Side> side) {
  if (!side) return "\u2013";
  return *side == Side::A ? "A" : "B";
}

// Computes positions only and draws nothing. It measures with the current font and style, so the
// same ones must be active when the parts are drawn. For a frame at (0, 0) the inset is 5: the
// preview spans x 5 to 101, the column starts at 105 and the right end is 325.
LayerHeaderLayout layer_header_layout(ImVec2 frame_min, std::optional<Side> side) {
  LayerHeaderLayout layout;
  layout.frame = ImRect(frame_min, ImVec2(frame_min.x + kLayerHeaderWidth, frame_min.y + kLayerHeaderHeight));
  const float inset = kLayerHeaderStroke + kLayerHeaderMargin;
  const ImVec2 content(frame_min.x + inset, frame_min.y + inset);
  layout.preview = ImRect(content, ImVec2(content.x + kPreviewWidth, content.y + kPreviewHeight));

  const float column_x = content.x + kPreviewWidth + kSpacing;
  const float right = content.x + kLayerHeaderContentWidth;
  const float row_height = ImGui::GetFrameHeight();
  const float text_h = ImGui::GetTextLineHeight();
  // A small button has no vertical padding, so it is as tall as the font. With a 13-point font and
  // a vertical frame padding of 3 the row is 19 high and the button starts 3 below its top.
  const float button_h = ImGui::GetFontSize();
  const float button_y = content.y + (row_height - button_h) * 0.5f;
  const float padding = ImGui::GetStyle().FramePadding.x * 2.0f;
  // From the right end leftwards: stop, solo, bypass, side.
  float x = right;
  // `x` is the right edge for the next button, so the order of the calls is the order on screen.
  // From 325, a width of 20 gives 305 to 325 and leaves `x` at 301.
  auto place = [&](float width) {
    x -= width;
    ImRect rect(ImVec2(x, button_y), ImVec2(x + width, button_y + button_h));
    x -= kSpacing;
    return rect;
  };
  layout.stop = place(symbol_button_width(kStopGlyph, {}));
  layout.solo = place(ImGui::CalcTextSize("S").x + padding);
  layout.bypass = place(ImGui::CalcTextSize("B").x + padding);
  // The width depends on which of two controls layer_buttons will draw: a text button for A or B,
  // a symbol button for none.
  layout.side = place(side ? ImGui::CalcTextSize(side_label(side)).x + padding : symbol_button_width(kEnDash, {}));
  const float name_y = content.y + (row_height - text_h) * 0.5f;
  // `x` already lies one spacing left of the side button, so the name ends there. The max keeps
  // the box from getting a negative width when the buttons need the whole row.
  layout.name = ImRect(ImVec2(column_x, name_y), ImVec2(std::max(column_x, x), name_y + text_h));

  const float mix_y = content.y + row_height + kSpacing;
  layout.opacity = ImRect(ImVec2(column_x, mix_y), ImVec2(column_x + kMixWidth, mix_y + row_height));
  const float blend_x = column_x + kMixWidth + kSpacing;
  // In the same example the opacity slider spans 105 to 185 and the blend box 189 to 269.
  layout.blend = ImRect(ImVec2(blend_x, mix_y), ImVec2(blend_x + kMixWidth, mix_y + row_height));
  return layout;
}

namespace {

// Stop, solo, bypass and the crossfader side, from the right end of the first row leftwards.
void layer_buttons(Layer& layer, const LayerHeaderLayout& layout) {
  // The layout was computed from the side before this click, so a change of side gets its new
  // button width on the next frame.
  ImGui::SetCursorScreenPos(layout.side.Min);
  if (layer.ab) {
    if (toggle_button((std::string(side_label(layer.ab)) + "##side").c_str(), true, true)) layer.ab = next_side(layer.ab);
  } else if (symbol_button("##side", kEnDash, {}, layout.side.GetSize(), true)) {
    layer.ab = next_side(layer.ab);
  }
  hover_text("Crossfader side (A / B / none)");
  ImGui::SetCursorScreenPos(layout.bypass.Min);
  if (toggle_button("B##bypass", layer.bypass, true)) layer.bypass = !layer.bypass;
  hover_text("Bypass");
  ImGui::SetCursorScreenPos(layout.solo.Min);
  if (toggle_button("S##solo", layer.solo, true)) layer.solo = !layer.solo;
  hover_text("Solo");
  ImGui::SetCursorScreenPos(layout.stop.Min);
  if (symbol_button("##stop", kStopGlyph, {}, layout.stop.GetSize(), true)) layer.stop();
  hover_text("Stop clip");
}

// The first row: the name, then the buttons. True when the name was clicked.
bool layer_name_row(Layer& layer, const LayerHeaderLayout& layout) {
  // The name is cut at its box by the text's own clipping rather than a clip rectangle of the draw
  // list, which would start new draw commands in every row of the grid.
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 clip_min = draw->GetClipRectMin();
  const ImVec2 clip_max = draw->GetClipRectMax();
  // The bottom limit is the frame rather than the name box, so parts of letters that hang below
  // the line are kept.
  const ImVec4 cut(std::max(layout.name.Min.x, clip_min.x), std::max(layout.name.Min.y, clip_min.y),
                   std::min(layout.name.Max.x, clip_max.x), std::min(layout.frame.Max.y, clip_max.y));
  draw->AddText(ImGui::GetFont(), ImGui::GetFontSize(), layout.name.Min, kStrongText, layer.name.c_str(), nullptr, 0.0f,
                &cut);
  ImGui::SetCursorScreenPos(layout.name.Min);
  const ImVec2 name_size = ImGui::CalcTextSize(layer.name.c_str());
  // Text added to the draw list is not an item, so this dummy gives the name something to click. A
  // 200-wide name in a 120-wide box gets 120, and an empty name gets 1.
  ImGui::Dummy(ImVec2(std::max(std::min(name_size.x, layout.name.Max.x - layout.name.Min.x), 1.0f), name_size.y));
  // Must be read before layer_buttons, whose items would replace the dummy as the last item.
  const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
  layer_buttons(layer, layout);
  return clicked;
}

// The second row: opacity (its right click learns MIDI) and blend.
void layer_mix_row(App& app, Layer& layer, std::size_t index, const LayerHeaderLayout& layout) {
  ImGui::SetCursorScreenPos(layout.opacity.Min);
  // The slider limits only what the user drags, so a stored 1.2 is pulled back to 1 here, even if
  // nobody touches it.
  layer.opacity = std::clamp(layer.opacity, 0.0f, 1.0f);
  ImGui::SetNextItemWidth(kMixWidth);
  ImGui::SliderFloat("##opacity", &layer.opacity, 0.0f, 1.0f, "");
  // Besides opacity, the menu offers the clip's A, B and speed targets for this row, which have no
  // control in the header.
  const std::array<control::Target, 4> slider_targets = {
      control::Target::of_layer(control::TargetKind::LayerOpacity, index),
      control::Target::of_layer(control::TargetKind::ClipParamA, index),
      control::Target::of_layer(control::TargetKind::ClipParamB, index),
      control::Target::of_layer(control::TargetKind::ClipSpeed, index)};
  midi_learn_context_menu(app, "opacity_learn", slider_targets);
  ImGui::SetCursorScreenPos(layout.blend.Min);
  ImGui::SetNextItemWidth(kMixWidth);
  if (begin_fitted_combo(("##blend" + std::to_string(layer.id)).c_str(), display_name(layer.blend))) {
    blend_mode_names(layer.blend);
    // EndCombo may only be called when the combo was open.
    ImGui::EndCombo();
  }
}

}  // namespace

void layer_header(App& app, std::size_t index, bool selected, GridAction& action) {
  // `index` is not checked and must name an existing layer.
  Layer& layer = app.composition.layers[index];
  const ImGuiStyle& style = ImGui::GetStyle();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 frame_min = ImGui::GetCursorScreenPos();
  const LayerHeaderLayout layout = layer_header_layout(frame_min, layer.ab);
  const ImVec2 frame_max = layout.frame.Max;
  draw->AddRectFilled(frame_min, frame_max, selected ? kSelectedFill : kIdleFill, style.FrameRounding);
  draw->AddRect(ImVec2(frame_min.x + 0.5f, frame_min.y + 0.5f), ImVec2(frame_max.x - 0.5f, frame_max.y - 0.5f),
                ImGui::GetColorU32(ImGuiCol_Border), style.FrameRounding, 0, kLayerHeaderStroke);
  // Collects clicks from the preview, the name and the bare header. The selection changes only
  // after drawing, so the whole header uses one `selected` state.
  bool select = false;

  // The preview box.
  ImGui::SetCursorScreenPos(layout.preview.Min);
  ImGui::InvisibleButton("preview", layout.preview.GetSize());
  select |= ImGui::IsItemClicked(ImGuiMouseButton_Left);
  hover_text("Click to edit this layer");
  preview_box(app, layer, selected, layout.preview.Min);

  select |= layer_name_row(layer, layout);
  layer_mix_row(app, layer, index, layout);

  // Clicks on the header where no control takes them.
  const bool on_header = ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(frame_min, frame_max) &&
                         !ImGui::IsAnyItemHovered() && !ImGui::IsAnyItemActive();
  // Pressing the slider or a button never selects the layer through this path, because that item
  // is hovered at the time.
  select |= on_header && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  // Over the opacity slider the hovered item blocks this popup, which leaves the right click to
  // MIDI learn.
  if (on_header && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) ImGui::OpenPopup("layer_menu");
  if (ImGui::BeginPopup("layer_menu")) {
    layer_menu(app, index, action);
    ImGui::EndPopup();
  }
  if (select) select_layer(app, index);

  // The row goes on after the frame.
  ImGui::SetCursorScreenPos(frame_min);
  // The controls have moved the cursor about. The dummy, 330 x 64, makes the strip a single item
  // for whatever the caller places next.
  ImGui::Dummy(ImVec2(kLayerHeaderWidth, kLayerHeaderHeight));
}

}  // namespace kv::ui

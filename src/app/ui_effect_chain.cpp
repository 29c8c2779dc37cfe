/*
 * Draws an editable list of effects and returns the AI request, if any, that the user made in this
 * frame. Each row writes checkbox, beat and slider changes straight into its Effect, but puts
 * moves, removals and requests into a RowSlots shared by all rows. effect_chain_editor applies the
 * collected edits once the last row is drawn, then offers the menu that appends an effect. The
 * order matters: rows work on references into the vector, which must not be reordered or resized
 * while they are drawn.
 */
#include "app/ui_effect_chain.h"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "app/app.h"
#include "app/ui_common.h"
#include "app/ui_icons.h"
#include "app/ui_midi_learn.h"
#include "app/ui_widgets.h"

namespace kv::ui {
namespace {

constexpr float kFrameMargin = 6.0f;
constexpr ImU32 kAiGreen = IM_COL32(64, 200, 140, 255);
constexpr const char* kAiBadge = "\u2728";

// What the rows of one frame collect for after the last row.
struct RowSlots {
  // A move is a (from, to) pair of row indices; a removal is one index. Both refer to the chain as
  // it was drawn.
  ChainEdits edits;
  std::optional<EffectChainRequest> request;
};

// An empty text is blank too, since the search then finds nothing.
bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

std::string effect_name(const Effect& effect) {
  return effect.custom ? effect.custom->name : std::string(display_name(effect.kind));
}

// SmallButton drops only the vertical frame padding, so the horizontal padding still counts on
// both sides.
float small_button_width(const char* label) {
  return ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

// effect_row_buttons picks these by position, and row_buttons_width sums the same array, so the
// reserved width follows the labels.
constexpr const char* kRowButtonLabels[] = {"\u266a", "\u23f6", "\u23f7", kCancelSign};

// The width of ♪ ⏶ ⏷ 🗙 with the spacing between them.
float row_buttons_width() {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Starts one gap below zero because the loop adds a gap after the last button too: four buttons
  // of 20 with spacing 8 give -8 + 4 * 28 = 104, that is 80 plus three gaps.
  float width = -spacing;
  for (const char* label : kRowButtonLabels) width += small_button_width(label) + spacing;
  return width;
}

// ♪ ⏶ ⏷ 🗙 at the right end of the header line.
void effect_row_buttons(Effect& effect, std::size_t index, std::size_t length, float right_edge, RowSlots& slots) {
  const float width = row_buttons_width();
  ImGui::SameLine();
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  // Right-aligned, but never moved left of the cursor: in a narrow panel the buttons run past the
  // edge instead of covering the name.
  ImGui::SetCursorScreenPos(ImVec2(std::max(cursor.x, right_edge - width), cursor.y));

  if (effect.beat_sync) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
  const bool flip = ImGui::SmallButton(kRowButtonLabels[0]);
  if (effect.beat_sync) ImGui::PopStyleColor();
  // Flipped only after the pop, so that push and pop test the same value and the style stack stays
  // balanced.
  if (flip) effect.beat_sync = !effect.beat_sync;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Pulse with the beat");

  ImGui::SameLine();
  ImGui::BeginDisabled(index == 0);
  // Row 2 asks for (2, 1). The first row's button is disabled, so index - 1 is not stored for
  // index 0, where it would wrap around.
  if (ImGui::SmallButton(kRowButtonLabels[1])) slots.edits.move = std::make_pair(index, index - 1);
  ImGui::EndDisabled();
  ImGui::SameLine();
  // With three effects, row 2 is the last: 2 + 1 >= 3 disables the button.
  ImGui::BeginDisabled(index + 1 >= length);
  if (ImGui::SmallButton(kRowButtonLabels[2])) slots.edits.move = std::make_pair(index, index + 1);
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::SmallButton(kRowButtonLabels[3])) slots.edits.remove = index;
  probe_item("effect_remove");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Remove");
}

void effect_row_header(Effect& effect, std::size_t index, std::size_t length, float right_edge, RowSlots& slots) {
  ImGui::AlignTextToFramePadding();
  // A long name is cut before the badge and the buttons, which keep their places.
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  float name_right = right_edge - row_buttons_width() - spacing;
  if (effect.custom) name_right -= ImGui::CalcTextSize(kAiBadge).x + spacing;
  const std::string hover = effect.custom ? "AI effect: " + effect.custom->prompt : std::string();
  fitted_checkbox("enabled", effect_name(effect), effect.enabled, name_right, hover);
  if (effect.custom) {
    ImGui::SameLine();
    coloured_text(kAiGreen, kAiBadge);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Written by the AI");
  }
  effect_row_buttons(effect, index, length, right_edge, slots);
}

// `learn`: the app, when the amount slider carries a MIDI learn entry (the master chain's first
// effect, the one the "Master effect amount" target drives).
void effect_params_grid(App* learn, Effect& effect, const char* chain_id, std::size_t index, float width) {
  const std::string amount_label = effect.custom ? effect.custom->param_a : std::string(knob_labels(effect.kind).a);
  const std::string param_label = effect.custom ? effect.custom->param_b : std::string(knob_labels(effect.kind).b);
  const std::string id = std::string(chain_id) + "_params_" + std::to_string(index);
  // The grid is ended only when it was begun, so this early return skips end_property_grid.
  if (!begin_property_grid(id.c_str(), width)) return;
  property_row(amount_label);
  range_slider("##amount", effect.amount, 0.0f, 1.0f);
  probe_item("effect_amount");
  if (learn != nullptr) {
    const control::Target target = control::Target::unit(control::TargetKind::MasterEffectAmount);
    midi_learn_context_menu(*learn, "master_effect_learn", std::span<const control::Target>(&target, 1));
  }
  // A label of "-" marks an effect without a second knob; its row is left out.
  if (param_label != "-") {
    property_row(param_label);
    range_slider("##param", effect.param, 0.0f, 1.0f);
  }
  end_property_grid();
}

// Revert, the refine text and "Refine"; the revert is applied after the line is drawn.
void effect_refine_box(UiState& ui, Effect& effect, const char* chain_id, std::size_t index, bool ai_allowed,
                       RowSlots& slots) {
  // The caller must have checked that the effect is custom. This reference points into the effect,
  // which is why the revert waits until the request has been built.
  const CustomShader& shader = *effect.custom;
  bool revert = false;
  if (shader.previous) {
    revert = ImGui::SmallButton("Revert");
    probe_item("effect_revert");
    if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip("Back to the version before the last change:\n%s", shader.previous->prompt.c_str());
    }
    ImGui::SameLine();
  }
  // The draft lives in the UI state between frames. Its key hashes the current ID stack with the
  // chain and row index, so it belongs to a row position rather than to an effect.
  std::string& text = ui.refine_texts[ImGui::GetID(("refine" + std::string(chain_id) + std::to_string(index)).c_str())];
  // Leaves 70 for the button beside it but keeps at least 100: 300 available gives 230, 150 gives
  // 100.
  ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 70.0f, 100.0f));
  ImGui::BeginDisabled(!ai_allowed);
  const bool entered = input_string_hint("##refine", "Refine: e.g. stronger, slower, only on the beat", text,
                                         ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::EndDisabled();
  ImGui::SameLine();
  // Tested after the input field, so it sees what was typed in this frame. Enter does not pass
  // through the button's disabled state and needs this check as well.
  const bool can_submit = ai_allowed && !is_blank(text);
  ImGui::BeginDisabled(!can_submit);
  const bool clicked = ImGui::Button("Refine");
  ImGui::EndDisabled();
  if ((clicked || entered) && can_submit) {
    slots.request = EffectChainRequest::refine(shader, text);
    text.clear();
  }
  if (revert) revert_effect(effect);
}

void effect_row(App* learn, UiState& ui, Effect& effect, std::size_t index, std::size_t length,
                const char* chain_id, bool ai_allowed, RowSlots& slots) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float outer_width = ImGui::GetContentRegionAvail().x;
  // The margin is taken off both sides, 300 becoming 288; the floor of 1 keeps the width positive
  // in a very narrow panel.
  const float inner_width = std::max(1.0f, outer_width - 2.0f * kFrameMargin);
  ImGui::SetCursorScreenPos(ImVec2(start.x + kFrameMargin, start.y + kFrameMargin));
  ImGui::BeginGroup();
  ImGui::PushItemWidth(inner_width);
  effect_row_header(effect, index, length, start.x + kFrameMargin + inner_width, slots);
  effect_params_grid(learn, effect, chain_id, index, inner_width);
  if (effect.custom) effect_refine_box(ui, effect, chain_id, index, ai_allowed, slots);
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  // The row's height is known only once the group is closed, so the border is drawn after the
  // contents.
  const float bottom = ImGui::GetItemRectMax().y + kFrameMargin;
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::GetWindowDrawList()->AddRect(start, ImVec2(start.x + outer_width, bottom), ImGui::GetColorU32(ImGuiCol_Border),
                                      style.FrameRounding, 0, std::max(1.0f, style.FrameBorderSize));
  ImGui::SetCursorScreenPos(ImVec2(start.x, bottom));
  // An empty item of full width makes ImGui count the moved cursor and the frame's margin as part
  // of the layout.
  ImGui::Dummy(ImVec2(outer_width, 0.0f));
}

void effect_kind_menu(std::vector<Effect>& chain, RowSlots& slots) {
  ImGui::PushStyleColor(ImGuiCol_Text, kAiGreen);
  const bool write = ImGui::MenuItem("\u2728 Write one with AI...");
  ImGui::PopStyleColor();
  if (write) slots.request = EffectChainRequest::write_with_ai();
  ImGui::Separator();
  for (const EffectKindInfo& info : EFFECT_KIND_TABLE) {
    const std::string label(info.display);
    // Appending right away is fine here: the rows are done and no reference into the vector is in
    // use.
    if (ImGui::MenuItem(label.c_str())) chain.push_back(Effect::of_kind(info.kind));
    probe_item("add_effect/" + label);
  }
}

}  // namespace

std::optional<EffectChainRequest> effect_chain_editor(App& app, UiState& ui, const EffectChainRef& ref,
                                                      std::vector<Effect>& chain, const char* chain_id,
                                                      bool ai_allowed) {
  ImGui::PushID(chain_id);
  RowSlots slots;
  const std::size_t length = chain.size();
  for (std::size_t i = 0; i < length; ++i) {
    // Rows reuse the same widget labels; the index keeps their IDs apart.
    ImGui::PushID(static_cast<int>(i));
    App* learn = ref.target == EffectTarget::MasterOutput && i == 0 ? &app : nullptr;
    effect_row(learn, ui, chain[i], i, length, chain_id, ai_allowed, slots);
    ImGui::PopID();
  }
  if (!slots.edits.empty()) apply_chain_edits(chain, slots.edits);
  // OpenPopup and BeginPopup must run at the same ID level, here inside the chain's ID and outside
  // any row's.
  if (ImGui::Button("+ Add effect")) ImGui::OpenPopup("effect_kind_menu");
  probe_item(std::string(chain_id) + "/add_effect");
  if (ImGui::BeginPopup("effect_kind_menu")) {
    effect_kind_menu(chain, slots);
    ImGui::EndPopup();
  }
  ImGui::PopID();
  // A member of a local is not moved implicitly on return, so the move is spelled out.
  return std::move(slots.request);
}

}  // namespace kv::ui

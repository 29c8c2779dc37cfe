/*
 * Draws the inspector for the selected clip, its layer or the whole composition, and writes most
 * edits straight into the composition while the widgets are drawn. inspector_body picks one tab
 * function per frame from the tab that inspector_tabs sets. The clip and layer tabs first check
 * the selection, then take references into the composition for their property grid and effect
 * chain. Edits with wider effects, such as a refine, a chain request or a layer move, are only
 * recorded while drawing and applied at the end of the tab, when those references are no longer
 * used.
 */
#include "app/ui_inspector.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/inspector_edits.h"
#include "app/ui_common.h"
#include "app/ui_effect_chain.h"
#include "app/ui_isf_inputs.h"
#include "app/ui_text_clip.h"
#include "app/ui_widgets.h"
#include "engine/engine.h"

namespace kv::ui {
namespace {

constexpr float kSectionGap = 8.0f;
constexpr float kInOutSliderWidth = 70.0f;
constexpr float kLoopComboWidth = 130.0f;
constexpr float kPositionBarWidth = 200.0f;

// ImGui adds the item spacing after the dummy, so it is taken off first: with a spacing of 4,
// gap(8) makes a dummy 4 high and the cursor moves down 8.
void gap(float height) { ImGui::Dummy(ImVec2(0.0f, height - ImGui::GetStyle().ItemSpacing.y)); }

// The reader is made on first use and kept in `ui`, so later frames get the same one.
FontListReader& font_reader(UiState& ui) {
  if (!ui.fonts) ui.fonts = std::make_shared<FontListReader>();
  return *ui.fonts;
}

// ---- Clip tab ----------------------------------------------------------------------------------

void source_row(const ClipSource& source) {
  property_row("Source");
  const SourceLine line = source_line(source);
  if (line.elided) {
    elided_text(line.text, line.hover);
  } else {
    ImGui::TextUnformatted(line.text.c_str());
  }
}

void knob_row(std::string_view label, float& value, const char* id) {
  // A source marks a knob it does not use with the label "-"; the row is left out and the stored
  // value stays as it was.
  if (label == "-") return;
  property_row(label);
  range_slider(id, value, 0.0f, 1.0f);
  probe_item(id + 2);  // without the "##"
}

// The refine line: the refine text and "Refine"; a submit records the refine outcome.
void clip_refine_line(App& app, const CustomShader& shader, bool allowed, ClipBoxOutcome& outcome) {
  // Keeps 70 for the button beside the field, but never goes below 120: 300 available gives 230,
  // while 150 gives 120.
  ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 70.0f, 120.0f));
  ImGui::BeginDisabled(!allowed);
  const bool entered = input_string_hint("##clip_refine", "e.g. slower, more purple, strobe on the beat",
                                         app.refine_text, ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::EndDisabled();
  ImGui::SameLine();
  // Text made only of whitespace does not count. The submit below tests this again because Enter
  // in the field does not pass through the disabled button.
  const bool can_submit = allowed && app.refine_text.find_first_not_of(" \t\r\n\f\v") != std::string::npos;
  ImGui::BeginDisabled(!can_submit);
  const bool clicked = ImGui::Button("Refine##clip");
  ImGui::EndDisabled();
  if ((clicked || entered) && can_submit) outcome.refine = shader;
}

// The revert line: "Revert" (when there is an earlier version) and "Edit prompt in AI bar".
void clip_revert_line(const CustomShader& shader, ClipBoxOutcome& outcome) {
  if (shader.previous) {
    if (ImGui::SmallButton("Revert##clip")) outcome.revert = *shader.previous;
    probe_item("clip_revert");
    if (ImGui::IsItemHovered()) {
      // The prompt goes through "%s", so a percent sign in it is shown as typed and not read as a
      // format.
      ImGui::SetTooltip("Back to the version before the last change:\n%s", shader.previous->prompt.c_str());
    }
    ImGui::SameLine();
  }
  if (ImGui::SmallButton("Edit prompt in AI bar")) outcome.edit = shader.prompt;
  probe_item("clip_edit_prompt");
  hover_text("Start over from the original description");
}

// The shader's code, read-only, at least 4 rows high.
void shader_code_view(const CustomShader& shader) {
  std::string code = shader.code;  // a copy: the view is read-only
  input_multiline("##shader_code", code,
                  ImVec2(-FLT_MIN, std::max(ImGui::GetTextLineHeight() * 4.0f + ImGui::GetStyle().FramePadding.y * 2.0f,
                                            ImGui::GetTextLineHeight() * 16.0f)),
                  ImGuiInputTextFlags_ReadOnly);
}

// Steps 1 to 6 of the AI clip box; the revert is applied here, the rest returned.
ClipBoxOutcome ai_clip_box(App& app, Clip& clip, bool allowed) {
  ClipBoxOutcome outcome;
  const CustomShader& shader = std::get<CustomShader>(clip.source);
  gap(4.0f);
  strong_text("Refine with AI");
  clip_refine_line(app, shader, allowed, outcome);
  // Held back while app.ai_job is set, so a refine that is blocked during a job is not put down to
  // a missing model.
  if (!allowed && !app.ai_job) weak_text("Needs a shader model: pick one in the AI bar.");
  clip_revert_line(shader, outcome);
  // Each cell keeps its own open state, so the code starts closed for every clip.
  if (ImGui::CollapsingHeader("Shader code")) shader_code_view(shader);
  // Done after the last widget that reads `shader`, because that reference points into
  // clip.source, which the revert may replace. The reset leaves nothing in the outcome for the
  // caller to revert a second time.
  if (outcome.revert) {
    revert_clip_shader(clip, std::move(*outcome.revert));
    outcome.revert.reset();
  }
  return outcome;
}

void clip_tab(App& app, UiState& ui) {
  if (!app.selection) {
    weak_text("Select a clip slot.");
    return;
  }
  const GridCell cell = *app.selection;
  const bool allowed = ai_allowed(app);
  Composition& composition = app.composition;
  std::optional<float> video_position;
  // The selection can name a layer that does not exist, and this lookup runs before
  // cell_holds_clip, so it needs its own bounds check.
  if (app.engine && cell.layer < composition.layers.size()) {
    video_position = app.engine->video_progress(composition.layers[cell.layer].id);
  }
  // Guards the indexing and the dereference of the optional clip below; neither checks anything
  // itself.
  if (!app.cell_holds_clip(cell)) {
    weak_wrapped("Empty slot. Drag a source here, or right-click it for a generator, a text / lyrics clip or media.");
    return;
  }
  Layer& layer = composition.layers[cell.layer];
  Clip& clip = *layer.clips[static_cast<std::size_t>(cell.column)];
  if (begin_property_grid("clip_props")) {
    const bool typing = clip_properties_panel(clip, video_position, ui);
    end_property_grid();
    // Called in every frame in which the clip's name or its text is being typed.
    if (typing) app.hold_undo_step();
  }
  // Stays empty for sources other than shaders, so the apply call at the end can run for every
  // clip.
  ClipBoxOutcome box;
  if (clip.source.kind() == ClipSource::Kind::Shader) {
    // Scopes the box's widget IDs to one cell. The layer's id is used rather than its index, so
    // the state is not tied to the layer's place in the list. Each push needs its own pop before
    // the effect chain is drawn.
    ImGui::PushID(static_cast<int>(layer.id));
    ImGui::PushID(static_cast<int>(cell.column));
    box = ai_clip_box(app, clip, allowed);
    ImGui::PopID();
    ImGui::PopID();
  }
  gap(kSectionGap);
  const EffectChainRef ref{EffectTarget::SelectedClip, layer.id, cell.column};
  std::optional<EffectChainRequest> request = effect_chain_editor(app, ui, ref, clip.effects, "clip_fx", allowed);
  // Both outcomes wait until here because the chain editor above still works on `clip.effects`
  // through the reference taken earlier.
  apply_clip_box_outcome(app, cell, std::move(box));
  apply_chain_request(app, ref, request);
}

// ---- Layer tab ---------------------------------------------------------------------------------

void crop_fields(Transform& transform) {
  struct Field {
    const char* id;
    const char* format;
    float* value;
  };
  const Field fields[] = {{"##crop_left", "L %.2f", &transform.crop_left},
                          {"##crop_right", "R %.2f", &transform.crop_right},
                          {"##crop_top", "T %.2f", &transform.crop_top},
                          {"##crop_bottom", "B %.2f", &transform.crop_bottom}};
  // Four fields share the row with three gaps between them: 320 available with a spacing of 8
  // gives (320 - 24) / 4 = 74 each.
  const float width = (ImGui::GetContentRegionAvail().x - 3.0f * ImGui::GetStyle().ItemSpacing.x) / 4.0f;
  // The group makes the four fields one item, so the hover text after EndGroup covers them all and
  // not just the last.
  ImGui::BeginGroup();
  for (const Field& field : fields) {
    // The first field is recognised by its address; the others continue on its line.
    if (field.value != &transform.crop_left) ImGui::SameLine();
    ImGui::SetNextItemWidth(std::max(width, 30.0f));
    number_field(field.id, *field.value, 0.0f, 0.95f, 0.005f, field.format);
  }
  ImGui::EndGroup();
  hover_text("Fraction cut from the left, right, top and bottom of the content. The crop moves, scales and rotates "
             "with the layer.");
}

void layer_side_selector(std::optional<Side>& side) {
  const std::pair<const char*, std::optional<Side>> choices[] = {{"None", std::nullopt}, {"A", Side::A}, {"B", Side::B}};
  bool first = true;
  for (const auto& [label, value] : choices) {
    if (!first) ImGui::SameLine();
    first = false;
    // Two empty optionals compare equal, so "None" is highlighted when no side is set. The size is
    // that of the label, because a selectable would otherwise take the rest of the row.
    if (ImGui::Selectable(label, side == value, 0, ImGui::CalcTextSize(label))) side = value;
  }
}

void layer_properties_panel(Layer& layer) {
  property_row("Name");
  input_string("##layer_name", layer.name);
  property_row("Opacity");
  range_slider("##opacity", layer.opacity, 0.0f, 1.0f);
  property_row("Blend");
  if (begin_fitted_combo("##layer_blend_inspector", display_name(layer.blend))) {
    for (BlendMode mode : kAllBlendModes) {
      if (ImGui::Selectable(std::string(display_name(mode)).c_str(), layer.blend == mode)) layer.blend = mode;
    }
    ImGui::EndCombo();
  }
  Transform& t = layer.transform;
  property_row("Position X");
  range_slider("##x", t.x, -1.0f, 1.0f);
  property_row("Position Y");
  range_slider("##y", t.y, -1.0f, 1.0f);
  property_row("Scale");
  // The logarithmic scale gives small values more travel: the middle of the slider is the
  // geometric mean, about 0.45, where a linear one would give about 2.
  range_slider("##scale", t.scale, 0.05f, 4.0f, "%.3f", ImGuiSliderFlags_Logarithmic);
  property_row("Rotation");
  range_slider("##rotation", t.rotation, -180.0f, 180.0f, "%.1f\u00b0");
  property_row("Width");
  range_slider("##width", t.width, 0.1f, 4.0f, "%.3f", ImGuiSliderFlags_Logarithmic);
  hover_text("Horizontal stretch on top of Scale");
  property_row("Height");
  range_slider("##height", t.height, 0.1f, 4.0f, "%.3f", ImGuiSliderFlags_Logarithmic);
  hover_text("Vertical stretch on top of Scale");
  property_row("Crop");
  crop_fields(t);
  property_row("Transition");
  range_slider("##transition", layer.transition_secs, 0.0f, 5.0f, "%.2f s");
  hover_text("Crossfade when a new clip is triggered on this layer (0 = cut)");
  property_row("Crossfader");
  layer_side_selector(layer.ab);
}

// Resetting the transform happens at once, but moving and deleting are only recorded, because they
// change the list of layers while the caller still holds a reference into it.
LayerMenuOutcome layer_menu_buttons(Transform& transform, std::size_t index, std::size_t count) {
  LayerMenuOutcome outcome;
  if (ImGui::Button("Reset transform")) transform = identity_transform();
  ImGui::SameLine();
  // "Up" means a higher index. With 3 layers, index 2 cannot go up (3 >= 3) and index 0 cannot go
  // down; a single layer can do neither. Adding to `index` avoids subtracting from an unsigned
  // count.
  ImGui::BeginDisabled(index + 1 >= count);
  if (ImGui::Button("Move up")) outcome.move = 1;
  probe_item("layer_move_up");
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::BeginDisabled(index == 0);
  if (ImGui::Button("Move down")) outcome.move = -1;
  probe_item("layer_move_down");
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::Button("Delete")) outcome.remove = true;
  return outcome;
}

void layer_tab(App& app, UiState& ui) {
  if (!app.selection || app.selection->layer >= app.composition.layers.size()) {
    weak_text("Select a layer.");
    return;
  }
  const std::size_t index = app.selection->layer;
  const bool allowed = ai_allowed(app);
  Layer& layer = app.composition.layers[index];
  if (begin_property_grid("layer_props")) {
    layer_properties_panel(layer);
    end_property_grid();
  }
  const LayerMenuOutcome menu = layer_menu_buttons(layer.transform, index, app.composition.layers.size());
  gap(kSectionGap);
  const EffectChainRef ref{EffectTarget::SelectedLayer, layer.id, 0};
  std::optional<EffectChainRequest> request = effect_chain_editor(app, ui, ref, layer.effects, "layer_fx", allowed);
  // The chain request goes first: a move or delete from the menu can change which layer sits at
  // `index` and leave `layer` dangling.
  apply_chain_request(app, ref, request);
  apply_layer_menu(app, index, menu);
}

// ---- Composition tab ---------------------------------------------------------------------------

// The resolution drop-down's entries.
void resolution_preset_combo(std::uint32_t& width, std::uint32_t& height) {
  for (const auto& [w, h] : RESOLUTION_PRESETS) {
    const std::string label = size_label(w, h);
    // Both dimensions must match, so a custom size that equals no preset leaves every entry
    // unselected.
    if (ImGui::Selectable(label.c_str(), width == w && height == h)) {
      width = w;
      height = h;
    }
    probe_item("res_preset/" + label);
  }
}

void resolution_preset_field(std::uint32_t& width, std::uint32_t& height) {
  // ImGui wants EndCombo only after a begin that returned true, so a closed drop-down returns
  // here.
  if (!begin_fitted_combo("##res_preset", size_label(width, height))) return;
  resolution_preset_combo(width, height);
  ImGui::EndCombo();
}

void custom_size_fields(std::uint32_t& width, std::uint32_t& height) {
  // The two fields share what is left after the sign and its two gaps: 226 available, a sign 10
  // wide and a spacing of 8 give 100 each. Below 50 they stop shrinking.
  const float field = std::max(50.0f, (ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize("\u00d7").x -
                                       2.0f * ImGui::GetStyle().ItemSpacing.x) / 2.0f);
  ImGui::SetNextItemWidth(field);
  whole_number_field("##comp_width", width, 16, 7680, 0.25f);
  ImGui::SameLine();
  ImGui::TextUnformatted("\u00d7");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(field);
  whole_number_field("##comp_height", height, 16, 4320, 0.25f);
}

// The rows of the composition grid: name, resolution, custom size and master opacity.
void composition_properties_panel(Composition& composition) {
  property_row("Name");
  input_string("##comp_name", composition.name);
  property_row("Resolution");
  resolution_preset_field(composition.width, composition.height);
  probe_item("res_preset");
  property_row("Custom");
  custom_size_fields(composition.width, composition.height);
  property_row("Master");
  range_slider("##master_opacity", composition.master_opacity, 0.0f, 1.0f);
}

void composition_tab(App& app, UiState& ui) {
  const bool allowed = ai_allowed(app);
  Composition& composition = app.composition;
  if (begin_property_grid("comp_props")) {
    composition_properties_panel(composition);
    end_property_grid();
  }
  gap(kSectionGap);
  strong_text("Master effects");
  // The master chain belongs to no layer or column, so both are passed as 0.
  const EffectChainRef ref{EffectTarget::MasterOutput, 0, 0};
  std::optional<EffectChainRequest> request =
      effect_chain_editor(app, ui, ref, composition.master_effects, "master_fx", allowed);
  apply_chain_request(app, ref, request);
}

// ---- Clip properties ---------------------------------------------------------------------------

// The loop mode drop-down's entries.
void loop_mode_items(const std::vector<LoopMode>& choices, LoopMode& mode) {
  for (std::size_t i = 0; i < choices.size(); ++i) {
    // The position serves as the ID, so entries whose labels read the same would still be told
    // apart.
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::Selectable(loop_mode_choice_label(choices[i]).c_str(), choices[i] == mode)) mode = choices[i];
    ImGui::PopID();
  }
}

}  // namespace

// ---- Public pieces -----------------------------------------------------------------------------

void inspector_tabs(InspectorTab& tab) {
  // The order must follow the values of InspectorTab, since the loop index is cast to and from it.
  static constexpr const char* kNames[] = {"Clip", "Layer", "Composition"};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) ImGui::SameLine();
    if (ImGui::Selectable(kNames[i], static_cast<int>(tab) == i, 0, ImGui::CalcTextSize(kNames[i]))) {
      tab = static_cast<InspectorTab>(i);
    }
    probe_item(std::string("tab/") + kNames[i]);
  }
}

void inspector_body(App& app, UiState& ui) {
  switch (app.inspector_tab) {
    case InspectorTab::Clip: clip_tab(app, ui); break;
    case InspectorTab::Layer: layer_tab(app, ui); break;
    case InspectorTab::Composition: composition_tab(app, ui); break;
  }
}

void in_out_controls(Playback& playback) {
  ImGui::SetNextItemWidth(kInOutSliderWidth);
  range_slider("##in_point", playback.in_point, 0.0f, 1.0f, "");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(kInOutSliderWidth);
  range_slider("##out_point", playback.out_point, 0.0f, 1.0f, "");
  ImGui::SameLine();
  // Runs after both sliders and before the label, so the percentages show the points as they stand
  // after the adjustment.
  keep_in_out(playback);
  // Rounds to the nearest percent, so 0.256 reads 26% where a plain cast would give 25%.
  weak_text(std::to_string(static_cast<int>(std::lround(playback.in_point * 100.0f))) + "% - " +
            std::to_string(static_cast<int>(std::lround(playback.out_point * 100.0f))) + "%");
}

void loop_mode_controls(Playback& playback, bool is_video) {
  const std::vector<LoopMode> choices = loop_mode_choices(playback.mode, is_video);
  ImGui::SetNextItemWidth(kLoopComboWidth);
  if (begin_fitted_combo("##loop_mode", playback.mode.label())) {
    loop_mode_items(choices, playback.mode);
    ImGui::EndCombo();
  }
  // Tested after the drop-down, so picking a beats mode shows its field in the same frame.
  if (playback.mode.kind == LoopMode::Kind::Beats) {
    ImGui::SameLine();
    // A video keeps 80 free for the "Reverse" box: 240 available gives a field of 160, and any
    // other source uses the full 240. The floor is 60.
    ImGui::SetNextItemWidth(std::max(60.0f, ImGui::GetContentRegionAvail().x - (is_video ? 80.0f : 0.0f)));
    whole_number_field("##loop_beats", playback.mode.beats, 1, 64, 0.25f, "%d beats");
  }
  if (is_video) {
    ImGui::SameLine();
    ImGui::Checkbox("Reverse", &playback.reverse);
  }
}

bool clip_properties_panel(Clip& clip, std::optional<float> video_position, UiState& ui) {
  property_row("Name");
  input_string("##clip_name", clip.name);
  // IsItemActive refers to the last item drawn, so this must directly follow the name field.
  bool typing = ImGui::IsItemActive();
  source_row(clip.source);
  property_row("Speed");
  range_slider("##speed", clip.speed, 0.0f, 4.0f);
  probe_item("speed");
  const bool is_video = clip.source.kind() == ClipSource::Kind::Video;
  property_row("Play");
  loop_mode_controls(clip.playback, is_video);
  if (is_video) {
    property_row("In / Out");
    in_out_controls(clip.playback);
    // Without an engine, or when it reports no progress for the layer, the row is left out.
    if (video_position) {
      property_row("Position");
      ImGui::ProgressBar(std::clamp(*video_position, 0.0f, 1.0f), ImVec2(kPositionBarWidth, 0.0f), "");
    }
  }
  const KnobLabels knobs = knob_labels(clip.source);
  knob_row(knobs.a, clip.param_a, "##knob_a");
  knob_row(knobs.b, clip.param_b, "##knob_b");
  if (auto* isf = std::get_if<IsfClip>(&clip.source)) isf_input_editor(*isf);
  // The editor call stands before `|| typing` on purpose: the other way round, the short circuit
  // would skip drawing the editor while the name is being typed.
  if (auto* text = std::get_if<TextClip>(&clip.source)) typing = text_clip_editor(*text, font_reader(ui)) || typing;
  property_row(color_label(clip.source));
  ImGui::ColorEdit3("##clip_color", clip.color.data(), ImGuiColorEditFlags_NoInputs);
  return typing;
}

}  // namespace kv::ui

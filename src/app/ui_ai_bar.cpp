/*
 * Draws the AI bar: one row with the mode, the provider, the prompt and its buttons, and a status
 * line below. Nothing is kept here between frames. Each widget reads the App's fields and writes
 * the user's choice straight back, so controls drawn later in the row already follow a mode picked
 * earlier in the same frame. Generating, cancelling and taking over the tempo are left to
 * functions declared elsewhere. The labels and hints come from a table indexed by the mode.
 */
#include "app/ui_ai_bar.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/ai_services.h"
#include "app/ai_setup.h"
#include "app/ui_common.h"
#include "app/ui_widgets.h"
#include "image_ai/image_models.h"
#include "local_ai/local_models.h"
#include "model/text_utf8.h"

namespace kv::ui {
namespace {

// The order here is the order of the buttons from left to right.
constexpr AiMode kModes[] = {AiMode::Shader, AiMode::Scene, AiMode::Image, AiMode::Effect};
constexpr ImU32 kSetupAmber = IM_COL32(240, 190, 80, 255);

// A text that acts as a link: drawn in `colour`, underlined while hovered; true when clicked.
bool link(const char* text, ImU32 colour) {
  coloured_text(colour, text);
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    // Runs from the bottom left to the bottom right corner of the text just drawn.
    ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y), max, colour);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  return hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
}

// A key of nothing but spaces counts as missing.
bool key_blank(const std::string& key) { return utf8::trim_white_space(key).empty(); }

void mode_buttons(App& app) {
  for (AiMode mode : kModes) {
    ImGui::SameLine();
    const std::string_view text = ai_mode_text(mode);
    // Selectable given a width of 0 stretches over the rest of the row, so the text's own width is
    // passed to let the next button fit beside it. The height of 0 keeps the default line height.
    const ImVec2 size(ImGui::CalcTextSize(text.data(), text.data() + text.size()).x, 0.0f);
    if (ImGui::Selectable(std::string(text).c_str(), app.ai_mode == mode, 0, size)) app.ai_mode = mode;
    probe_item("ai_mode/" + std::string(text));
    hover_text(ai_mode_hover(mode));
  }
}

void provider_controls(App& app) {
  const bool image = app.ai_mode == AiMode::Image;
  ImGui::SameLine();
  if (image) {
    ImGui::SetNextItemWidth(230.0f);
    if (begin_fitted_combo("##image_provider", image_provider_label(app.image_provider))) {
      image_provider_combo(app.image_provider);
      // ImGui wants EndCombo only when the combo was opened, so it stays inside the if, while the
      // probe below runs for a closed combo as well.
      ImGui::EndCombo();
    }
    probe_item(kImageProviderId);
  } else {
    ImGui::SetNextItemWidth(170.0f);
    if (begin_fitted_combo("##ai_provider", ai_provider_label(app.ai_provider))) {
      ai_provider_combo(app.ai_provider, app.ai_installed);
      ImGui::EndCombo();
    }
    probe_item(kAiProviderId);
  }
  ImGui::SameLine();
  if (ImGui::Button("Models...")) app.show_ai_models = true;
  probe_item("ai_models");
  hover_text(image ? "Install the image generator and its models, or set up the cloud API"
                   : "Download AI models that run on this computer");
  // The image link appears when the chosen provider cannot be used now, and its words depend on
  // the choice: "cloud" lacks its key, anything else is not installed. Both lead to the same
  // Models window. In the other modes only Claude without a key gets a link.
  if (image && !current_image_provider(app)) {
    ImGui::SameLine();
    const char* text = app.image_provider == "cloud" ? "Set up API key..." : "Not installed - open Models...";
    if (link(text, kSetupAmber)) app.show_ai_models = true;
    probe_item("ai_setup_link");
  } else if (!image && app.ai_provider == "claude" && key_blank(app.claude_key)) {
    ImGui::SameLine();
    if (link("Set up API key...", ImGui::GetColorU32(ImGuiCol_ButtonHovered))) app.show_ai_models = true;
    probe_item("ai_setup_link");
  }
  // Only an effect has to be attached to something, so the other modes do not show the target.
  if (app.ai_mode == AiMode::Effect) {
    ImGui::SameLine();
    ImGui::SetNextItemWidth(130.0f);
    if (begin_fitted_combo("##ai_effect_target", effect_target_text(app.ai_effect_target),
                           "Which effect chain the new effect is added to")) {
      effect_target_combo(app.ai_effect_target);
      ImGui::EndCombo();
    }
    probe_item(kAiEffectTargetId);
  }
}

}  // namespace

namespace {

// Each mode's button text, hover text and description hint, in the order of AiMode.
struct AiModeTexts {
  std::string_view text, hover, hint;
};
constexpr AiModeTexts kModeTexts[] = {
    {"Shader", "Abstract, generative, beat-reactive visuals",
     "Describe a visual or name a song, e.g. \"Teardrop - Massive Attack\""},
    {"Scene",
     "A drawn character or object that moves: the model lists the shapes, the app animates them. Works "
     "well on local models.",
     "Name a thing and what it does, e.g. \"a dog moonwalking on stage\" or \"floating red hearts\""},
    {"Image", "Pictures of things: animals, scenes, objects, people",
     "Describe a picture, e.g. \"a wolf howling at a neon moon, cinematic\""},
    {"Effect", "A video effect written to order, added to a clip, layer or the master output",
     "Describe an effect, e.g. \"VHS tracking glitch that hits on the beat\""},
};

const AiModeTexts& mode_texts(AiMode mode) {
  const auto index = static_cast<std::size_t>(mode);
  // A value outside the table falls back to the last entry: with four entries, index 7 reads index
  // 3, "Effect". A new mode therefore needs its own row here, in the enum's place, or it will show
  // the wrong texts.
  return kModeTexts[index < std::size(kModeTexts) ? index : std::size(kModeTexts) - 1];
}

}  // namespace

std::string_view ai_mode_text(AiMode mode) { return mode_texts(mode).text; }
std::string_view ai_mode_hover(AiMode mode) { return mode_texts(mode).hover; }
std::string_view ai_mode_hint(AiMode mode) { return mode_texts(mode).hint; }

std::string set_bpm_text(float bpm) {
  // Rounds to the nearest whole number, halves away from zero: 127.4 gives "Set BPM 127" and 127.5
  // gives "Set BPM 128".
  return "Set BPM " + std::to_string(static_cast<long long>(std::lround(static_cast<double>(bpm))));
}

void ai_provider_combo(std::string& provider, const AiInstalled& installed) {
  if (ImGui::Selectable("Claude (cloud)", provider == "claude")) provider = "claude";
  for (const LocalModelInfo& model : LOCAL_MODELS) {
    // Models that are not installed are left out, so a provider whose model has gone matches no
    // entry until the user picks another.
    if (!installed.local_model(model.id)) continue;
    const std::string text = std::string(model.name) + " (local)";
    // The id is stored, not the label, so the shown name can change without losing the choice.
    if (ImGui::Selectable(text.c_str(), provider == model.id)) provider = std::string(model.id);
  }
}

void image_provider_combo(std::string& provider) {
  // Only the first model of the table is offered, so the table must not be empty. It is listed
  // whether installed or not; the link beside the combo tells the user when it is missing.
  const ImageModelInfo& model = IMAGE_MODELS.front();
  const std::string text = std::string(model.name) + " (local)";
  if (ImGui::Selectable(text.c_str(), provider == model.id)) provider = std::string(model.id);
  probe_item(std::string(kImageProviderId) + "/" + std::string(model.id));
  if (ImGui::Selectable("Image API (cloud)", provider == "cloud")) provider = "cloud";
  probe_item(std::string(kImageProviderId) + "/cloud");
}

void effect_target_combo(EffectTarget& target) {
  for (EffectTarget each : {EffectTarget::SelectedClip, EffectTarget::SelectedLayer, EffectTarget::MasterOutput}) {
    if (ImGui::Selectable(std::string(effect_target_text(each)).c_str(), target == each)) target = each;
  }
}

float ai_bar_height() {
  // Must match what ai_bar draws: a row of framed widgets, the gap, and the status line. With a
  // frame height of 19, a spacing of 4 and a text line of 13 that is 36 pixels.
  return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.y + ImGui::GetTextLineHeight();
}

void ai_bar(App& app) {
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, kAccentGreen);
  ImGui::TextUnformatted("\u2728 AI");
  ImGui::PopStyleColor();
  hover_text(
      "Shader: motion graphics written as a live GPU generator.\n"
      "Image: a picture of a thing (a dog, a city, a shadow) that you can then animate with effects.");
  mode_buttons(app);
  ImGui::SameLine();
  row_separator();
  provider_controls(app);

  // Read once and used for the whole frame, so a job started by the button below gets its spinner
  // and Cancel button from the next frame on.
  const bool running = app.ai_job.has_value();
  ImGui::SameLine();
  if (app.focus_ai_prompt) {
    // ImGui gives the focus to the next widget, so this must come right before the prompt. The
    // flag is cleared at once, or the prompt would take the focus back every frame.
    ImGui::SetKeyboardFocusHere();
    app.focus_ai_prompt = false;
  }
  // Keeps 260 pixels free for the buttons that follow, but never shrinks below 160: with 1000 left
  // the prompt gets 740, with 300 it gets 160.
  ImGui::SetNextItemWidth(std::max(160.0f, ImGui::GetContentRegionAvail().x - 260.0f));
  ImGui::BeginDisabled(running);
  const std::string hint(ai_mode_hint(app.ai_mode));
  input_string_hint(kAiPromptId, hint.c_str(), app.ai_description);
  // Leaving the field by a click elsewhere or by Tab deactivates it too, so the Enter key is
  // checked as well. The test refers to the last item drawn and must therefore follow the prompt
  // directly.
  const bool entered = ImGui::IsItemDeactivated() && (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
                                                    ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter)));
  ImGui::EndDisabled();
  probe_item("ai_prompt");

  // Asked after the prompt, so that text typed in this frame already counts.
  const bool enabled = generate_enabled(app);
  ImGui::SameLine();
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button("Generate");
  ImGui::EndDisabled();
  probe_item("ai_generate");
  // Enter does not pass through the button, so disabling the button would not stop it. That is why
  // enabled is tested again here.
  if (enabled && (clicked || entered)) generate(app);

  if (running) {
    ImGui::SameLine();
    spinner();
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) cancel_ai_job(app);
    probe_item("ai_cancel");
  }
  // The button exists only while there is an estimate, so the value is never read when empty.
  if (app.ai_bpm) {
    ImGui::SameLine();
    if (ImGui::Button(set_bpm_text(*app.ai_bpm).c_str())) apply_ai_bpm(app);
    probe_item("ai_set_bpm");
    hover_text("The song's tempo, as estimated by the AI");
  }
  // The status gets a line of its own: at the end of the row a failure's reason would not fit.
  elided_text(app.ai_status, {}, true);
}

}  // namespace kv::ui

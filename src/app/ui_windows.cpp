#include "app/ui_windows.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <optional>

#include "app/ai_setup.h"
#include "app/ui_ai_models.h"
#include "app/ui_artnet.h"
#include "app/ui_audio.h"
#include "app/ui_common.h"
#include "app/ui_midi.h"
#include "app/ui_shortcuts.h"

namespace kv::ui {
namespace {

constexpr const char* kConfirmDiscardId = "confirm_discard";

// Where and how a floating window first appears; sizes and places only apply the first time,
// but for a height of 0, which follows the content.
struct WindowLook {
  ImVec2 size;
  float min_height = 0.0f;  // above 0: the least height
  float max_height = 0.0f;  // above 0: the most height
  std::optional<ImVec2> first_pos = std::nullopt;  // none: where the toolkit puts new windows
  bool opaque = false;              // the grid does not show through
};

// A window whose close control clears `open`.
template <class Body>
void floating_window(const char* title, bool& open, const WindowLook& look, Body body, ImGuiWindowFlags flags = 0) {
  if (!open) return;
  const ImGuiWindow* shown = ImGui::FindWindowByName(title);
  if (look.size.x > 0.0f && look.size.y == 0.0f) {
    // Without a first height the window follows its content's, which grows once input arrives,
    // down to the screen's bottom edge; the width stays as the user leaves it.
    ImGui::SetNextWindowSize(ImVec2(shown != nullptr ? shown->SizeFull.x : look.size.x, 0.0f), ImGuiCond_Always);
    if (shown != nullptr) {
      const ImGuiViewport* viewport = ImGui::GetMainViewport();
      ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, viewport->Pos.y + viewport->Size.y - shown->Pos.y));
    }
  } else {
    ImGui::SetNextWindowSize(look.size, ImGuiCond_FirstUseEver);
  }
  if (look.first_pos) ImGui::SetNextWindowPos(*look.first_pos, ImGuiCond_FirstUseEver);
  if (look.max_height > 0.0f || look.min_height > 0.0f) {
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, look.min_height),
                                        ImVec2(FLT_MAX, look.max_height > 0.0f ? look.max_height : FLT_MAX));
  }
  if (look.opaque) ImGui::SetNextWindowBgAlpha(1.0f);
  if (ImGui::Begin(title, &open, flags)) body();
  ImGui::End();
}

// The control input windows (Art-Net, MIDI, audio: `slot` 0, 1, 2) first open side by side where
// the screen is wide enough, else in a cascade, each below the menu and transport rows and, with
// a first height, high enough to show it whole.
ImVec2 input_window_first_pos(int slot, float first_height = 0.0f) {
  constexpr float kWidth = 560.0f;
  constexpr float kMargin = 40.0f;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float step = std::clamp((viewport->Size.x - kWidth - 2.0f * kMargin) / 2.0f, 40.0f, kWidth + 20.0f);
  const float top = ImGui::GetFrameHeight() * 3.0f + kMargin + 30.0f * static_cast<float>(slot);
  const float lowest = std::max(0.0f, viewport->Size.y - first_height - 10.0f);
  return ImVec2(viewport->Pos.x + kMargin + step * static_cast<float>(slot), viewport->Pos.y + std::min(top, lowest));
}

}  // namespace

std::optional<UnsavedChoice> unsaved_changes_dialog(bool has_file_path) {
  std::optional<UnsavedChoice> choice;
  ImGui::TextUnformatted("Unsaved changes");
  ImGui::TextUnformatted("This set has changes that haven't been saved to a file.");
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  if (has_file_path) {
    if (ImGui::Button("Save and continue")) choice = UnsavedChoice::SaveAndContinue;
    ImGui::SameLine();
  }
  if (ImGui::Button("Discard changes")) choice = UnsavedChoice::Discard;
  ImGui::SameLine();
  if (ImGui::Button("Cancel")) choice = UnsavedChoice::Cancel;
  return choice;
}

void floating_windows_first(App& app) {
  const float h = ImGui::GetMainViewport()->Size.y;
  const float models_height = std::max(0.0f, std::min(760.0f, h - 80.0f));
  if (app.show_ai_models && !app.ai_models_was_open) look_for_ai_installed(app);  // opening it looks again
  app.ai_models_was_open = app.show_ai_models;
  floating_window("AI Models", app.show_ai_models,
                  {.size = ImVec2(600.0f, models_height),
                   .min_height = models_height,
                   .max_height = std::max(models_height, h - 60.0f)},
                  [&] { ai_models_window(app); }, ImGuiWindowFlags_NoCollapse);
  floating_window("Keyboard shortcuts", app.show_shortcuts, {.size = ImVec2(0, 0)}, shortcuts_window);

  if (app.confirm_discard && !ImGui::IsPopupOpen(kConfirmDiscardId)) ImGui::OpenPopup(kConfirmDiscardId);
  std::optional<UnsavedChoice> choice;
  // No close control and no way out but the buttons: Escape and clicks beside it do nothing.
  if (ImGui::BeginPopupModal(kConfirmDiscardId, nullptr,
                             ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings)) {
    if (app.confirm_discard) {
      choice = unsaved_changes_dialog(app.file_path.has_value());
    } else {
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  if (choice) app.resolve_unsaved_changes(*choice);
}

void floating_windows_second(App& app) {
  const float h = ImGui::GetMainViewport()->Size.y;
  if (app.show_artnet && app.net_interfaces.empty()) app.net_interfaces = artnet::list_ipv4_interfaces();
  floating_window("Art-Net / DMX input", app.show_artnet,
                  {.size = ImVec2(560.0f, 0.0f), .first_pos = input_window_first_pos(0), .opaque = true},
                  [&] { artnet_window(app); }, ImGuiWindowFlags_NoCollapse);
  if (!app.show_artnet) app.net_interfaces.clear();
  const bool midi_was_open = app.show_midi;
  const float midi_height = std::max(0.0f, std::min(h - 80.0f, 640.0f));
  floating_window("MIDI controllers", app.show_midi,
                  {.size = ImVec2(560.0f, midi_height),
                   .min_height = midi_height,
                   .max_height = std::max(midi_height, h - 60.0f),
                   .first_pos = input_window_first_pos(1, midi_height),
                   .opaque = true},
                  [&] { midi_window(app); }, ImGuiWindowFlags_NoCollapse);
  if (midi_was_open && !app.show_midi) app.midi_learn.reset();
  // Listed once per opening (and by the window's rescan button): a listing costs milliseconds,
  // too much to repeat every frame on a machine without any capture device.
  if (app.show_audio && !app.audio_devices_listed) {
    app.audio_devices = audio::list_audio_inputs();
    app.audio_devices_listed = true;
  }
  floating_window("Audio input", app.show_audio,
                  {.size = ImVec2(560.0f, 0.0f), .first_pos = input_window_first_pos(2), .opaque = true},
                  [&] { audio_window(app); }, ImGuiWindowFlags_NoCollapse);
  if (!app.show_audio) {
    app.audio_devices.clear();
    app.audio_devices_listed = false;
  }
}

}  // namespace kv::ui

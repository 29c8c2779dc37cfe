#include "app/ui_windows.h"

#include <imgui.h>

#include <algorithm>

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

// A window whose close control clears `open`; sizes only apply the first time it appears. Heights
// above 0 bound the window's height from above or below.
template <class Body>
void floating_window(const char* title, bool& open, ImVec2 default_size, float max_height, Body body,
                     ImGuiWindowFlags flags = 0, float min_height = 0.0f) {
  if (!open) return;
  ImGui::SetNextWindowSize(default_size, ImGuiCond_FirstUseEver);
  if (max_height > 0.0f || min_height > 0.0f) {
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, min_height), ImVec2(FLT_MAX, max_height > 0.0f ? max_height : FLT_MAX));
  }
  if (ImGui::Begin(title, &open, flags)) body();
  ImGui::End();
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
  floating_window("AI Models", app.show_ai_models, ImVec2(600.0f, models_height), std::max(models_height, h - 60.0f),
                  [&] { ai_models_window(app); }, ImGuiWindowFlags_NoCollapse, models_height);
  floating_window("Keyboard shortcuts", app.show_shortcuts, ImVec2(0, 0), 0.0f, shortcuts_window);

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
  floating_window("Art-Net / DMX input", app.show_artnet, ImVec2(560.0f, 0.0f), 0.0f, [&] { artnet_window(app); },
                  ImGuiWindowFlags_NoCollapse);
  if (!app.show_artnet) app.net_interfaces.clear();
  const bool midi_was_open = app.show_midi;
  floating_window("MIDI controllers", app.show_midi, ImVec2(560.0f, std::min(h - 80.0f, 640.0f)), h - 60.0f,
                  [&] { midi_window(app); }, ImGuiWindowFlags_NoCollapse);
  if (midi_was_open && !app.show_midi) app.midi_learn.reset();
  // Listed once per opening (and by the window's rescan button): a listing costs milliseconds,
  // too much to repeat every frame on a machine without any capture device.
  if (app.show_audio && !app.audio_devices_listed) {
    app.audio_devices = audio::list_audio_inputs();
    app.audio_devices_listed = true;
  }
  floating_window("Audio input", app.show_audio, ImVec2(560.0f, 0.0f), 0.0f, [&] { audio_window(app); },
                  ImGuiWindowFlags_NoCollapse);
  if (!app.show_audio) {
    app.audio_devices.clear();
    app.audio_devices_listed = false;
  }
}

}  // namespace kv::ui

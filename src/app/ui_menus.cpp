/*
 * Draws the menu bar in ImGui's immediate mode: a menu's body function runs only while that menu
 * is open. A click is handled in the same call that draws its entry, by calling App, setting one
 * of its show flags or closing the frame. Nothing is kept here between frames; what is greyed out
 * is read anew from App each time.
 */
#include "app/ui_menus.h"

#include <SDL.h>
#include <imgui.h>

#include <cstdlib>

#include "app/app.h"
#include "app/cell_actions.h"
#include "app/ui_common.h"
#include "app/ui_output.h"
#include "platform/utf8.h"
#include "shell/shell.h"
#include "update/update_check.h"

namespace kv::ui {
// The optional doubles as the busy flag: while App holds a value in it the entry stays greyed, so
// App must empty it before another download can start from here.
bool ffmpeg_download_enabled(const App& app) { return !app.ffmpeg_download.has_value(); }

bool update_check_now_enabled(const App& app) { return !app.update_rx.has_value(); }

void open_download_page(const App& app) { SDL_OpenURL(app.update_site.download_page().c_str()); }

std::optional<DialogRequest> import_request(App& app) {
  if (app.composition.layers.empty() && !app.add_layer_within_limits()) return std::nullopt;
  size_t layer = 0;
  uint64_t column = 0;
  if (app.selection) {
    // The selection may point past the last layer, so the index is held to it: with 3 layers, a
    // selected layer 5 becomes 2. The subtraction cannot wrap, because the early return above
    // leaves at least one layer. The column is passed on unclamped.
    layer = std::min(app.selection->layer, app.composition.layers.size() - 1);
    column = app.selection->column;
  }
  return DialogRequest::import_media(app.composition.layers[layer].id, column);
}

void add_text_clip(App& app) {
  app.put_in_selected_slot(Clip::text(default_text_clip()), false);
  app.inspector_tab = InspectorTab::Clip;
}

void file_menu(App& app, shell::Frame& frame) {
  if (ImGui::MenuItem("New")) app.confirm_new_or_open(PendingAction::New);
  if (ImGui::MenuItem("Open...    Ctrl+O")) app.confirm_new_or_open(PendingAction::Open);
  if (ImGui::MenuItem("Save       Ctrl+S")) app.save_composition(false);
  if (ImGui::MenuItem("Save As...")) app.run_file_dialog(DialogRequest::save_composition());
  ImGui::Separator();
  if (ImGui::MenuItem("Quit")) frame.close();
}

void media_menu(App& app) {
  if (ImGui::MenuItem("Import files to selected cell...")) {
    if (std::optional<DialogRequest> request = import_request(app)) app.run_file_dialog(*request);
  }
  ImGui::Separator();
  // A disabled MenuItem never returns true, so no second download starts while one is held.
  if (ImGui::MenuItem("Download FFmpeg (for video)", nullptr, false, ffmpeg_download_enabled(app))) {
    app.start_ffmpeg_download();
  }
}

void control_menu(App& app) {
  if (ImGui::MenuItem("MIDI controllers...")) app.show_midi = true;
  if (ImGui::MenuItem("Audio input...")) app.show_audio = true;
  if (ImGui::MenuItem("Art-Net / DMX input...")) app.show_artnet = true;
}

void composition_menu(App& app) {
  if (ImGui::MenuItem("Add layer")) app.add_layer_within_limits();
  if (ImGui::MenuItem("Add column")) app.add_column_within_limits();
  ImGui::Separator();
  // IsItemHovered asks about the last item drawn, so the tooltip has to follow the entry directly.
  // The click is kept and acted on afterwards.
  const bool add_text = ImGui::MenuItem("Add text / lyrics clip");
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip(
        "Words on screen in the selected slot: a title, or lyrics line by line. Also under right-click on any cell, "
        "and first in the library's Basic category.");
  }
  if (add_text) add_text_clip(app);
}

void help_menu(App& app, const UiState& ui) {
  if (ImGui::MenuItem("Keyboard shortcuts...    ?")) app.show_shortcuts = true;
  ImGui::Separator();
  if (std::optional<update::Available> newer = update::is_newer_version(app.update_settings)) {
    if (ImGui::MenuItem(("Download Kavaleon " + newer->version).c_str())) open_download_page(app);
  }
  if (update::update_checks_switched_off()) {
    weak_text("Update checks are off (KAVALEON_NO_UPDATE_CHECK)");
  } else {
    // Button and Checkbox, unlike MenuItem, leave the menu open when clicked, so the status line
    // below stays in view. EndDisabled must run whatever the click changes in App.
    ImGui::BeginDisabled(!update_check_now_enabled(app));
    if (ImGui::Button("Check for updates now")) app.start_update_check();
    ImGui::EndDisabled();
    ImGui::Checkbox("Check for updates daily", &app.update_settings.enabled);
    if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip("Asks %s once a day whether a newer version is out. Nothing is installed automatically.",
                        app.update_site.host().c_str());
    }
  }
  if (!app.update_status.empty()) weak_text(app.update_status);
  ImGui::Separator();
  weak_text("Kavaleon " + std::string(kVersion) + " (" + ui.build_date + ")");
}

// ImGui allows EndMenu only after a BeginMenu that returned true, so each pair sits inside its own
// if.
void menu_bar(App& app, const UiState& ui, shell::Frame& frame) {
  if (ImGui::BeginMenu("File")) {
    file_menu(app, frame);
    ImGui::EndMenu();
  }
  if (ImGui::BeginMenu("Media")) {
    media_menu(app);
    ImGui::EndMenu();
  }
  if (ImGui::BeginMenu("Output")) {
    output_menu(app);
    ImGui::EndMenu();
  }
  if (ImGui::BeginMenu("Control")) {
    control_menu(app);
    ImGui::EndMenu();
  }
  if (ImGui::BeginMenu("Composition")) {
    composition_menu(app);
    ImGui::EndMenu();
  }
  if (ImGui::BeginMenu("Help")) {
    help_menu(app, ui);
    ImGui::EndMenu();
  }
}

}  // namespace kv::ui

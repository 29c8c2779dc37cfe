#pragma once
// The menu bar: "File", "Media", "Output", "Control", "Composition", "Help".
#include <string_view>

#include "app/file_dialogs.h"
#include "app/ui_state.h"
#include "platform/version.h"

namespace kv {
class App;
namespace shell {
class Frame;
}
}  // namespace kv

namespace kv::ui {

void menu_bar(App& app, const UiState& ui, shell::Frame& frame);
void file_menu(App& app, shell::Frame& frame);
void media_menu(App& app);
void control_menu(App& app);
void composition_menu(App& app);
void help_menu(App& app, const UiState& ui);

// "Download FFmpeg (for video)" is offered while no download runs.
bool ffmpeg_download_enabled(const App& app);
// "Check for updates now" is offered while no check runs.
bool update_check_now_enabled(const App& app);
// Opens the maker's download page in the browser.
void open_download_page(const App& app);

// "Import files to selected cell...": the dialog request for the selected cell's layer (by id)
// and column, adding a layer first when there is none; none when no layer can be added.
std::optional<DialogRequest> import_request(App& app);

// "Add text / lyrics clip": the default text clip into the selected cell, then the Clip tab.
void add_text_clip(App& app);

}  // namespace kv::ui

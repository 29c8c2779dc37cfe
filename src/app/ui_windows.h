#pragma once
// The floating windows the frame update shows while their flags are set, and the
// unsaved-changes modal.
#include <optional>

#include "app/app.h"

namespace kv::ui {

// The body of the "confirm_discard" modal; the button pressed this frame, if any.
std::optional<UnsavedChoice> unsaved_changes_dialog(bool has_file_path);

// "AI Models", "Keyboard shortcuts" and the unsaved-changes modal, in this order. Opening AI
// Models looks up again what is installed.
void floating_windows_first(App& app);
// "Art-Net / DMX input", "MIDI controllers" and "Audio input".
void floating_windows_second(App& app);

}  // namespace kv::ui

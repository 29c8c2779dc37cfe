#pragma once
// The main window's keyboard shortcuts and the "Keyboard shortcuts" window that lists them.
#include <string>
#include <vector>

#include "app/ui_state.h"

namespace kv {
class App;
}

namespace kv::ui {

// Handles this frame's presses in order; each sees the state the ones before it left. The
// caller skips this while a text field has the keyboard.
void handle_shortcuts(App& app, UiState& ui, const std::vector<KeyPress>& presses);

// One row of the shortcuts list: a group header (key text only) or a key and what it does.
struct ShortcutRow {
  bool header = false;
  std::string key;
  std::string description;
};
std::vector<ShortcutRow> shortcut_rows();

// The body of the "Keyboard shortcuts" window.
void shortcuts_window();

}  // namespace kv::ui

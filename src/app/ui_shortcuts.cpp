/*
 * Turns the frame's key presses into calls on App and changes to its fields, and supplies the help
 * list that describes those keys. handle_shortcuts passes presses one at a time to handle_press, a
 * single switch that sends arrows to move_selection, edits of the selected cell through
 * on_selection, and the rest straight to App or into a UI flag. The list from shortcut_rows is
 * plain text for shortcuts_window to draw; nothing ties it to the switch, so a changed key has to
 * be changed in both places.
 */
#include "app/ui_shortcuts.h"

#include <imgui.h>

#include <algorithm>

#include "app/app.h"
#include "app/ui_common.h"

namespace kv::ui {
namespace {

// The modifier's name as the key texts write it.
constexpr const char* kCtrl = "Ctrl";

// move_selection needs both halves: with no layers or no columns, its unsigned "size - 1" would
// wrap round to the largest value.
bool has_grid(const App& app) { return !app.composition.layers.empty() && app.composition.columns >= 1; }

// Layer indices grow upwards, so Up adds one and Down subtracts one, and the edges stop the move
// rather than wrap. Without a selection, the first arrow press picks the top layer's first column
// whatever its direction: with 4 layers that is layer 3, column 0, and a following Down gives
// layer 2.
void move_selection(App& app, Key key) {
  if (!has_grid(app)) return;
  const size_t layers = app.composition.layers.size();
  const uint64_t columns = app.composition.columns;
  if (!app.selection) {
    app.selection = GridCell{layers - 1, 0};
  } else {
    GridCell& cell = *app.selection;
    switch (key) {
      case Key::Up: cell.layer = std::min(cell.layer + 1, layers - 1); break;
      // The indices are unsigned, so zero is tested before subtracting.
      case Key::Down: cell.layer = cell.layer > 0 ? cell.layer - 1 : 0; break;
      case Key::Left: cell.column = cell.column > 0 ? cell.column - 1 : 0; break;
      case Key::Right: cell.column = std::min(cell.column + 1, columns - 1); break;
      default: break;
    }
  }
  // Reached even when an edge kept the cell where it was; just the empty grid returns earlier and
  // leaves the tab alone.
  app.inspector_tab = InspectorTab::Clip;
}

// Runs an edit on the selected cell; without a selection nothing happens.
template <typename Edit>
void on_selection(App& app, Edit edit) {
  if (app.selection) (app.*edit)(*app.selection);
}

void save(App& app) {
  if (app.file_path) {
    // A copy stays valid even if the call changes app.file_path.
    std::filesystem::path path = *app.file_path;
    app.save_composition_to(path);
  } else {
    app.run_file_dialog(DialogRequest::save_composition());
  }
}

// Modifiers count just in the cases that test them, so Ctrl+T taps the tempo as T does.
void handle_press(App& app, UiState& ui, const KeyPress& press) {
  switch (press.key) {
    case Key::Up:
    case Key::Down:
    case Key::Left:
    case Key::Right: move_selection(app, press.key); break;
    case Key::Enter: on_selection(app, &App::trigger_clip); break;
    case Key::Space: on_selection(app, &App::toggle_clip); break;
    case Key::Delete:
    case Key::Backspace: on_selection(app, &App::clear_cell); break;
    case Key::Digit1:
    case Key::Digit2:
    case Key::Digit3: {
      // Relies on Digit1 to Digit9 being consecutive in Key: Digit3 gives 2, the third column or,
      // with Ctrl, the InspectorTab whose value is 2. That enum's order therefore has to match the
      // "Clip, Layer or Composition" row of the list.
      const int index = static_cast<int>(press.key) - static_cast<int>(Key::Digit1);
      if (press.ctrl) {
        app.inspector_tab = static_cast<InspectorTab>(index);
      } else {
        app.trigger_column(static_cast<uint64_t>(index));
      }
      break;
    }
    case Key::Digit4:
    case Key::Digit5:
    case Key::Digit6:
    case Key::Digit7:
    case Key::Digit8:
    case Key::Digit9:
      // The same offset without a Ctrl branch, as the tabs end at 3: Digit9 gives column index 8.
      app.trigger_column(static_cast<uint64_t>(static_cast<int>(press.key) - static_cast<int>(Key::Digit1)));
      break;
    case Key::Slash:
      if (press.shift) app.show_shortcuts = true;
      break;
    case Key::Question: app.show_shortcuts = true; break;
    case Key::F:
      if (press.ctrl) {
        ui.focus_library_search = true;
      } else {
        // Sets rather than toggles, so a second F does not close the output.
        app.output_open = true;
      }
      break;
    case Key::O:
      if (press.ctrl) app.confirm_new_or_open(PendingAction::Open);
      break;
    case Key::S:
      if (press.ctrl) save(app);
      break;
    case Key::T: app.clock.tap(); break;
    case Key::Y:
      if (press.ctrl) app.redo();
      break;
    case Key::Z:
      // Shift is tested first, because Ctrl+Shift+Z also satisfies the plain Ctrl test and would
      // undo instead of redo.
      if (press.ctrl && press.shift) {
        app.redo();
      } else if (press.ctrl) {
        app.undo();
      }
      break;
    // Spelled out instead of a default, so a compiler that warns about unhandled enumerators
    // points here when Key grows.
    case Key::Digit0:
    case Key::Escape:
    case Key::Other: break;
  }
}

}  // namespace

void handle_shortcuts(App& app, UiState& ui, const std::vector<KeyPress>& presses) {
  for (const KeyPress& press : presses) handle_press(app, ui, press);
}

std::vector<ShortcutRow> shortcut_rows() {
  // A std::string, since two character pointers cannot be joined with +.
  const std::string ctrl = kCtrl;
  return {
      {true, "Grid", ""},
      {false, "Arrow keys", "Move the selection"},
      {false, "Enter", "Play the selected clip"},
      {false, "Space", "Play or stop the selected clip"},
      {false, "1 to 9", "Play a whole column"},
      {false, "Delete / Backspace", "Clear the selected slot"},
      {false, ctrl + "+Z / " + ctrl + "+Shift+Z", "Undo / redo a clip, layer or column change"},
      {true, "Show", ""},
      {false, "T", "Tap tempo"},
      {false, "F", "Open the output window (Esc leaves fullscreen)"},
      {true, "Panels", ""},
      {false, ctrl + "+F", "Search the library (Esc clears)"},
      {false, ctrl + "+1 / 2 / 3", "Clip, Layer or Composition tab"},
      {true, "File", ""},
      {false, ctrl + "+S", "Save"},
      {false, ctrl + "+O", "Open"},
      {false, "?", "This list"},
  };
}

void shortcuts_window() {
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(12.0f, 2.0f));  // 24 x 4 between cells
  // EndTable may run only when BeginTable returned true, while the style pushed above is popped in
  // either case; that is why PopStyleVar stands outside the block.
  if (ImGui::BeginTable("shortcuts", 2, ImGuiTableFlags_SizingFixedFit)) {
    for (const ShortcutRow& row : shortcut_rows()) {
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      if (row.header) {
        coloured_text(kAccentGreen, row.key);
        ImGui::TableSetColumnIndex(1);
      } else {
        ImGui::TextUnformatted(row.key.c_str());
        ImGui::TableSetColumnIndex(1);
        ImGui::TextUnformatted(row.description.c_str());
      }
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  ImGui::TextUnformatted(
      "Shortcuts work when no text field has the focus. MIDI and Art-Net can trigger the same actions: see Control.");
}

}  // namespace kv::ui

/*
 * Draws the items of a cell's popup and carries out the one clicked. cell_menu asks
 * cell_menu_entries which entries suit the cell, then turns each into an ImGui item whose click
 * calls an action on the app within the same frame. Both menu functions only submit items, so the
 * caller must have the popup or submenu open. Remixing takes its callable from clip_remixer, which
 * also decides whether that item is enabled.
 */
#include "app/ui_cell_menu.h"

#include <imgui.h>

#include <string>

#include "app/ui_midi_learn.h"

namespace kv::ui {

const ClipRemixer& clip_remixer() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const ClipRemixer remix = [](Clip clip, std::uint64_t& state) { return remix_clip(clip, state); };
  return remix;
}

void generator_menu(App& app, std::size_t layer, std::uint64_t column) {
  for (Generator generator : kAllGenerators) {
    const std::string name(display_name(generator));
    if (ImGui::MenuItem(name.c_str())) fill_with_generator(app, GridCell{layer, column}, generator);
  }
}

void cell_menu(App& app, std::size_t layer, std::uint64_t column) {
  const GridCell cell{layer, column};
  for (CellMenuEntry entry : cell_menu_entries(app, cell)) {
    switch (entry) {
      case CellMenuEntry::Generator:
        if (ImGui::BeginMenu("Generator")) {
          generator_menu(app, layer, column);
          ImGui::EndMenu();
        }
        break;
      case CellMenuEntry::TextLyrics: {
        const bool chosen = ImGui::MenuItem("Text / lyrics");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Words on screen: a title, or lyrics line by line");
        if (chosen) fill_with_text(app, cell);
        break;
      }
      case CellMenuEntry::ImportMedia:
        if (ImGui::MenuItem("Import media...")) import_into_cell(app, cell);
        break;
      case CellMenuEntry::LearnTriggerClip: midi_learn_menu_item(app, control::Target::trigger_clip(layer, column)); break;
      case CellMenuEntry::LearnTriggerColumn: midi_learn_menu_item(app, control::Target::trigger_column(column)); break;
      case CellMenuEntry::Remix: {
        const ClipRemixer& remix = clip_remixer();
        const bool chosen = ImGui::MenuItem("Remix into next column", nullptr, false, static_cast<bool>(remix));
        // ImGui does not report a disabled item as hovered by default; the flag keeps the tooltip
        // for an empty remixer.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
          ImGui::SetTooltip("A variation of this clip: new knobs, colour, speed and effects");
        }
        // The seed is taken from the clock at the click, not when the menu opened.
        if (chosen) remix_into_next_column(app, cell, remix, remix_seed(std::chrono::system_clock::now()));
        break;
      }
      case CellMenuEntry::Duplicate:
        if (ImGui::MenuItem("Duplicate to next column")) duplicate_to_next_column(app, cell);
        break;
      case CellMenuEntry::Remove:
        if (ImGui::MenuItem("Remove")) remove_clip(app, cell);
        break;
    }
  }
}

}  // namespace kv::ui

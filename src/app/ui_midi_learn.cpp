/*
 * Builds the right-click entries that start a MIDI learn. The context menu draws one item per
 * target, and a click only stores that target as pending, replacing an earlier one, and shows the
 * window.
 */
#include "app/ui_midi_learn.h"

#include <imgui.h>

#include "app/app.h"
#include "control/control_map.h"

namespace kv::ui {

std::string midi_learn_label(const App& app, const control::Target& target) {
  std::string label = "MIDI learn: " + control::target_label(target);
  if (std::optional<control::MidiKind> bound = control::midi_source_of(app.control_map, target)) {
    label += " (" + control::midi_control_text(*bound) + ")";
  }
  return label;
}

void midi_learn_menu_item(App& app, const control::Target& target) {
  if (ImGui::MenuItem(midi_learn_label(app, target).c_str())) {
    app.midi_learn = target;
    app.show_midi = true;
  }
}

void midi_learn_context_menu(App& app, const char* id, std::span<const control::Target> targets) {
  // EndPopup may only follow a BeginPopupContextItem that returned true.
  if (!ImGui::BeginPopupContextItem(id)) return;
  for (const control::Target& target : targets) midi_learn_menu_item(app, target);
  ImGui::EndPopup();
}

}  // namespace kv::ui

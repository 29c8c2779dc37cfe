/*
 * Draws the MIDI controllers window and carries out what its buttons ask for. The row and grid
 * functions take App as const and only note clicks in a shared MidiWindowRequests; midi_window
 * passes that to apply_midi_window_requests once everything is drawn. The binding list and the
 * pending learn therefore stay unchanged while the grids walk over them.
 */
#include "app/ui_midi.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <variant>

#include "app/ui_common.h"
#include "app/ui_widgets.h"
#include "control/apply.h"

namespace kv::ui {
namespace {

constexpr float kTargetsMaxHeight = 260.0f;

// ImGui puts the cell padding on both sides of a cell, so half the wanted gap is pushed: a spacing
// of 12 gives 6 left and 6 right. When the table does not open, the style is popped here, because
// end_grid may only be called after a true result.
bool begin_grid(const char* id, ImVec2 spacing) {
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(spacing.x / 2.0f, spacing.y / 2.0f));
  const bool open = ImGui::BeginTable(id, 3, ImGuiTableFlags_SizingFixedFit);
  if (!open) ImGui::PopStyleVar();
  return open;
}

void end_grid() {
  ImGui::EndTable();
  ImGui::PopStyleVar();
}

void device_row(const App& app, MidiWindowRequests& requests) {
  // A missing MIDI service gives an empty list and so the same text as a service without
  // connections.
  const std::vector<std::string> names = app.midi_inputs ? app.midi_inputs->connection_names() : std::vector<std::string>{};
  if (names.empty()) {
    weak_text("No MIDI devices connected.");
  } else {
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
    ImGui::TextUnformatted(("Connected: " + joined).c_str());
  }
  ImGui::SameLine();
  if (ImGui::Button("Rescan")) requests.rescan = true;
}

void learn_row(const App& app, MidiWindowRequests& requests) {
  if (!app.midi_learn) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(
        "Right-click any slider, button or clip in the main window and choose MIDI learn, or pick a target below, "
        "then move the control on your device.");
    ImGui::PopTextWrapPos();
    return;
  }
  coloured_text(kLearnAmber, "Move a knob or press a pad for: " + control::target_label(*app.midi_learn));
  ImGui::SameLine();
  if (ImGui::Button("Cancel")) requests.cancel_learn = true;
}

void mappings(const App& app, MidiWindowRequests& requests) {
  bool any = false;
  if (begin_grid("midi_bindings", ImVec2(12.0f, 4.0f))) {
    for (std::size_t i = 0; i < app.control_map.bindings.size(); ++i) {
      const control::Binding& binding = app.control_map.bindings[i];
      // Bindings from other sources, such as audio, are skipped, but i still counts them. With
      // MIDI, audio, MIDI in the list, the second row drawn asks to remove index 2, which is what
      // the erase expects.
      const auto* midi = std::get_if<control::MidiKind>(&binding.source);
      if (midi == nullptr) continue;
      any = true;
      // The Remove buttons share one label, so the index keeps their ImGui IDs apart.
      ImGui::PushID(static_cast<int>(i));
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      monospace_text(control::midi_control_text(*midi));
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(control::target_label(binding.target).c_str());
      ImGui::TableNextColumn();
      if (ImGui::SmallButton("Remove")) requests.remove = i;
      ImGui::PopID();
    }
    end_grid();
  }
  if (!any) weak_text("No MIDI mappings yet.");
}

void target_grid(const App& app, MidiWindowRequests& requests) {
  const std::vector<control::Target> targets =
      control::learnable_targets(app.composition.layers.size(), static_cast<std::size_t>(app.composition.columns));
  const float row = ImGui::GetFrameHeight() + 2.0f;
  // The list is as tall as its rows until the cap, then it scrolls. With a frame height of 20 a
  // row counts 22, so 5 targets take 118 and 12 targets, at 272, are cut to 260.
  const float height = std::min(kTargetsMaxHeight, row * static_cast<float>(targets.size()) + 8.0f);
  if (ImGui::BeginChild("midi_targets", ImVec2(0.0f, height), false)) {
    if (begin_grid("midi_targets_grid", ImVec2(12.0f, 2.0f))) {
      for (std::size_t i = 0; i < targets.size(); ++i) {
        const control::Target& target = targets[i];
        ImGui::PushID(static_cast<int>(i));
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(control::target_label(target).c_str());
        ImGui::TableNextColumn();
        if (std::optional<control::MidiKind> bound = control::midi_source_of(app.control_map, target)) {
          monospace_text(control::midi_control_text(*bound));
        } else {
          weak_text("-");
        }
        ImGui::TableNextColumn();
        // An empty optional equals no target, so without a pending learn each row shows "Learn".
        const bool waiting = app.midi_learn == target;
        if (waiting) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
        if (ImGui::SmallButton(waiting ? "Waiting..." : "Learn")) {
          if (waiting) {
            requests.cancel_learn = true;
          } else {
            requests.learn = target;
          }
        }
        if (waiting) ImGui::PopStyleColor();
        ImGui::PopID();
      }
      end_grid();
    }
  }
  // EndChild is due even when BeginChild returned false, unlike the end of a table.
  ImGui::EndChild();
}

}  // namespace

std::string last_midi_text(const control::MidiEvent& event) {
  char value[32];
  // Two decimals are kept: 64 / 127 is shown as 0.50.
  std::snprintf(value, sizeof value, "%.2f", static_cast<double>(event.value));
  return "Last message: " + control::midi_control_text(event.kind) + " = " + value + " from " + event.port;
}

void midi_window(App& app) {
  MidiWindowRequests requests;
  device_row(app, requests);
  if (app.midi_inputs && app.midi_inputs->error()) wrapped_text(kAlertRed, *app.midi_inputs->error());
  if (app.last_midi) ImGui::TextUnformatted(last_midi_text(*app.last_midi).c_str());
  ImGui::Separator();
  learn_row(app, requests);
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  strong_text("Mappings");
  mappings(app, requests);
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  strong_text("Learn a target");
  target_grid(app, requests);
  apply_midi_window_requests(app, requests);
}

// The cancel comes before the new learn, so a request holding both ends with the new target
// pending. A rescan without a MIDI service and an index past the end of the list are ignored.
void apply_midi_window_requests(App& app, const MidiWindowRequests& requests) {
  if (requests.rescan && app.midi_inputs) app.midi_inputs->rescan();
  if (requests.cancel_learn) app.midi_learn.reset();
  if (requests.learn) app.midi_learn = requests.learn;
  if (requests.remove && *requests.remove < app.control_map.bindings.size()) {
    app.control_map.bindings.erase(app.control_map.bindings.begin() + static_cast<std::ptrdiff_t>(*requests.remove));
  }
}

}  // namespace kv::ui

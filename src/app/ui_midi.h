#pragma once
// The "MIDI controllers" window: the open ports, the last message, the MIDI mappings and every
// learnable target with its control and a "Learn" button. UI thread only. The learn entries of
// the right-click menus are in ui_midi_learn.h.
#include <cstddef>
#include <optional>
#include <string>

#include "app/app.h"
#include "control/midi_event.h"

namespace kv::ui {

// "Last message: CC 7 ch 1 = 0.50 from X".
std::string last_midi_text(const control::MidiEvent& event);

// What the window's buttons ask for, carried out after it is drawn.
struct MidiWindowRequests {
  bool rescan = false;                 // "Rescan"
  bool cancel_learn = false;           // "Cancel", or "Waiting..." on the pending target
  std::optional<std::size_t> remove;   // "Remove": a binding, by its index in the whole list
  std::optional<control::Target> learn;  // "Learn": the new pending target
};

// The body of the "MIDI controllers" window; applies its own requests.
void midi_window(App& app);

void apply_midi_window_requests(App& app, const MidiWindowRequests& requests);

}  // namespace kv::ui

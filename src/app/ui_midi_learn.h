#pragma once
// MIDI learn entries for right-click menus: choosing one makes the next MIDI control that moves
// drive the target, and opens the MIDI controllers window.
#include <span>
#include <string>

#include "control/target.h"

namespace kv {
class App;
}

namespace kv::ui {

// "MIDI learn: {target}", with the bound control in brackets when there is one.
std::string midi_learn_label(const App& app, const control::Target& target);

// One menu entry; a click sets the pending learn and opens the MIDI controllers window.
void midi_learn_menu_item(App& app, const control::Target& target);

// A right-click menu on the last item with one learn entry per target, in list order.
void midi_learn_context_menu(App& app, const char* id, std::span<const control::Target> targets);

}  // namespace kv::ui

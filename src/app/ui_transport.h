#pragma once
// The transport bar: product label, tempo controls, beat indicator, master, crossfader, Stop all,
// and the status strip at its right end.
#include <array>

#include <imgui.h>

namespace kv {
class App;
}

namespace kv::ui {

// The four dots of the beat indicator at this beat count: the lit dot (beat mod 4) in accent
// green scaled by 0.4 + 0.6 x (1 - fraction), the others dot grey.
std::array<ImU32, 4> beat_dot_colours(double beat);

// The tempo the "½" and "×2" buttons ask for.
float halved_bpm(float bpm);
float doubled_bpm(float bpm);

// Re-anchors the clock to a tempo clamped to 20..400 (only when it differs).
void change_tempo(App& app, float bpm);

// True when some layer is on a crossfader side (the crossfader is shown).
bool crossfader_shown(const App& app);

void transport_bar(App& app);

}  // namespace kv::ui

#pragma once
// The application's frame: once per displayed frame of the main window, on the UI thread, the
// results of background work come in, the keys act, the engine renders, and the panels, the
// floating windows and the output window are laid out. It never waits.
#include "app/ui_state.h"

namespace kv {
class App;
namespace shell {
class Frame;
}

// The longest time step one frame hands the engine, in seconds.
inline constexpr double kMaxFrameStep = 0.25;

// Runs every step of one frame. The toolkit's frame is begun and ended by the shell.
void update_frame(App& app, ui::UiState& ui, shell::Frame& frame);

// The frame's first step: the clamped time step since the previous frame, with the smoothed
// frame time updated.
double advance_frame_time(App& app);


// Clears a selection whose layer or column no longer exists.
void check_selection(App& app);

}  // namespace kv

#pragma once
// The main window's six panels ("menu", "transport", "status", "inspector", "library" and the
// central clip grid), laid out as fixed windows over the main viewport every frame.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <imgui.h>

#include "app/app.h"
#include "app/grid_actions.h"
#include "app/ui_state.h"

namespace kv {
namespace shell {
class Frame;
}
}  // namespace kv

namespace kv::ui {

// The output picture's size in the preview: as wide as `available_width` at the output's aspect
// ratio, but never taller than `max_height` (a tall or narrow output then gets a narrower
// picture), so the inspector below it always keeps its room.
ImVec2 preview_size(float available_width, float max_height, std::uint32_t output_width, std::uint32_t output_height);

// Lays out the six panels in their order; the grid's requests are applied at the end.
void draw_panels(App& app, UiState& ui, shell::Frame& frame);

// The central panel's body: the clip grid in an area that scrolls both ways, then its requests.
void central_panel(App& app);

// The heights of the fixed top and bottom panels in the current style.
float menu_panel_height();
float transport_panel_height();
float status_panel_height();

}  // namespace kv::ui

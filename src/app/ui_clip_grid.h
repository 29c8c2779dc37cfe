#pragma once
// The clip grid of the central panel: a row of column triggers, one row per layer from the top
// layer down (its header, then one cell per column), and "+ Add layer". Cells select, trigger,
// drag and take drops, and open the cell menu; triggers, drops and layer deletion are collected
// in a GridAction that the central panel applies after drawing.
#include <cstdint>

#include <imgui.h>

#include "app/app.h"
#include "app/grid_actions.h"

namespace kv::ui {

inline constexpr float kCellWidth = 112.0f;
inline constexpr float kCellHeight = 64.0f;
inline constexpr float kGridSpacing = 4.0f;

// Drag and drop payload types of the toolkit: a grid cell, a media file path, a built-in library
// entry's index.
inline constexpr const char* kCellPayloadType = "kv_cell";
inline constexpr const char* kFilePayloadType = "kv_file";
inline constexpr const char* kLibraryPayloadType = "kv_library";

// Draws the grid into the current window and fills `action`; appends every cell's rectangle to
// App::cell_rects.
void clip_grid(App& app, GridAction& action);

// The fill of a cell: (24,24,24) when empty, else its source kind's colour; lightened by 1.4
// while hovered.
ImU32 cell_fill(const std::optional<Clip>& clip, bool hovered);
// The colour strip of a clip: its colour at 80 %, alpha 204.
ImU32 colour_strip(const Color& color);
// The kind tag: "GEN", "AI", "IMG", "VID", "ISF", "TEXT".
const char* kind_tag(ClipSource::Kind kind);

}  // namespace kv::ui

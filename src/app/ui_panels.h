#pragma once
// The main window's six panels ("menu", "transport", "status", "inspector", "library" and the
// central clip grid), laid out as fixed windows over the main viewport every frame, and the
// requests the clip grid collects during a frame.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <imgui.h>

#include "app/app.h"
#include "app/ui_state.h"

namespace kv {
namespace shell {
class Frame;
}
}  // namespace kv

namespace kv::ui {

// What can be dragged onto a grid cell.
struct DragPayload {
  enum class Kind : std::uint8_t { Library, File, Cell };
  Kind kind = Kind::Cell;
  std::size_t library_index = 0;  // Library: an index into the built-in library
  std::filesystem::path path;     // File: a media file
  GridCell cell;                  // Cell: another grid cell

  static DragPayload library(std::size_t index) { return {Kind::Library, index, {}, {}}; }
  static DragPayload file(std::filesystem::path path) { return {Kind::File, 0, std::move(path), {}}; }
  static DragPayload from_cell(GridCell cell) { return {Kind::Cell, 0, {}, cell}; }
};

struct GridDrop {
  DragPayload payload;
  GridCell target;
};

// The clip grid's requests of one frame, applied after the grid is drawn.
struct GridAction {
  std::optional<std::uint64_t> trigger_column;
  std::optional<GridCell> trigger_cell;
  std::vector<GridDrop> drops;  // in the order they happened
  std::optional<std::size_t> delete_layer;
};

// The clip of a built-in library entry; none when the index names no entry.
using LibraryClips = std::function<std::optional<Clip>(std::size_t index)>;

// Applies the requests in order: column trigger, cell trigger, drops, layer deletion.
void apply_grid_action(App& app, const GridAction& action, const LibraryClips& library = {});

// The output preview's size for an available width: as wide, at the output's aspect ratio.
ImVec2 preview_size(float available_width, std::uint32_t output_width, std::uint32_t output_height);

// Lays out the six panels in their order; the grid's requests are applied at the end.
void draw_panels(App& app, UiState& ui, shell::Frame& frame);

// The heights of the fixed top and bottom panels in the current style.
float menu_panel_height();
float transport_panel_height();
float status_panel_height();

}  // namespace kv::ui

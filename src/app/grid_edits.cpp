// The play and cell edits of the clip grid.
#include "app/app.h"

namespace kv {

namespace {

// Indexes without a check: callers test the cell with cell_exists or cell_holds_clip first. The
// reference is valid until the layers or their clips are resized.
std::optional<Clip>& cell_of(Composition& composition, GridCell cell) {
  return composition.layers[cell.layer].clips[static_cast<std::size_t>(cell.column)];
}

}  // namespace

// The layer is tested first, since its clips can be looked at only if it exists.
bool App::cell_exists(GridCell cell) const {
  return cell.layer < composition.layers.size() && cell.column < composition.layers[cell.layer].clips.size();
}

bool App::cell_holds_clip(GridCell cell) const {
  return cell_exists(cell) && composition.layers[cell.layer].clips[static_cast<std::size_t>(cell.column)].has_value();
}

void App::trigger_column(std::uint64_t column) {
  if (column >= composition.columns) return;
  composition.trigger_column(column);
}

void App::trigger_clip(GridCell cell) {
  if (!cell_holds_clip(cell)) return;
  composition.layers[cell.layer].trigger(cell.column);
}

// A cell that is not playing goes through trigger_clip, which ignores it when empty.
void App::toggle_clip(GridCell cell) {
  if (!cell_exists(cell)) return;
  Layer& layer = composition.layers[cell.layer];
  if (layer.playing == cell.column) {
    layer.stop();
  } else {
    trigger_clip(cell);
  }
}

void App::stop_layer(std::size_t layer) {
  if (layer < composition.layers.size()) composition.layers[layer].stop();
}

void App::stop_all() {
  for (Layer& layer : composition.layers) layer.stop();
}

// Leaves `playing` alone, so a clip put into the playing cell plays on without a trigger.
void App::put_clip(GridCell cell, Clip clip) {
  if (cell_exists(cell)) cell_of(composition, cell) = std::move(clip);
}

void App::clear_cell(GridCell cell) {
  if (!cell_exists(cell)) return;
  cell_of(composition, cell).reset();
  Layer& layer = composition.layers[cell.layer];
  if (layer.playing == cell.column) layer.stop();
}

void App::move_clip(GridCell from, GridCell to) {
  // Without the test for equal cells, dropping a playing clip on itself would stop its layer.
  if (from == to || !cell_holds_clip(from) || !cell_exists(to)) return;
  std::optional<Clip> moved = std::move(cell_of(composition, from));
  // A moved-from optional still counts as filled, so it has to be emptied explicitly.
  cell_of(composition, from).reset();
  Layer& source = composition.layers[from.layer];
  if (source.playing == from.column) source.stop();
  cell_of(composition, to) = std::move(moved);
}

void App::delete_layer(std::size_t layer) {
  if (layer >= composition.layers.size()) return;
  composition.layers.erase(composition.layers.begin() + static_cast<std::ptrdiff_t>(layer));
  selection.reset();
  // Must come before the renumbering; otherwise the rectangles of the next layer would take this
  // index and be erased too.
  std::erase_if(cell_rects, [&](const CellRect& rect) { return rect.cell.layer == layer; });
  for (CellRect& rect : cell_rects) {
    if (rect.cell.layer > layer) --rect.cell.layer;
  }
}

}  // namespace kv

#pragma once
// The clip grid's requests of one frame and how they are applied, and the key under which the
// engine caches a clip's thumbnail. No GUI toolkit here: the grid fills a GridAction while it
// draws, and the central panel applies it right after.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "app/app.h"
#include "library/library.h"
#include "model/composition.h"

namespace kv {

// What can be dragged onto a grid cell.
struct DragPayload {
  enum class Kind : std::uint8_t { LibraryItem, File, Cell };
  Kind kind = Kind::Cell;
  std::size_t library_index = 0;  // LibraryItem: an index into the built-in library
  std::filesystem::path path;     // File: a media file
  GridCell cell;                  // Cell: the grid cell the drag started on

  static DragPayload library_item(std::size_t index) { return {Kind::LibraryItem, index, {}, {}}; }
  static DragPayload file(std::filesystem::path path) { return {Kind::File, 0, std::move(path), {}}; }
  static DragPayload from_cell(GridCell cell) { return {Kind::Cell, 0, {}, cell}; }
  friend bool operator==(const DragPayload&, const DragPayload&) = default;
};

// A payload released on a cell.
struct GridDrop {
  DragPayload payload;
  GridCell target;
  friend bool operator==(const GridDrop&, const GridDrop&) = default;
};

// The grid's requests of one frame. Each optional member keeps the last request of its kind;
// `drops` keeps all of them, in the order of release.
struct GridAction {
  std::optional<std::uint64_t> trigger_column;
  std::optional<GridCell> trigger_cell;
  std::vector<GridDrop> drops;
  std::optional<std::size_t> delete_layer;
};

// The clip of a built-in library entry; none when the index names no entry.
using LibraryClips = std::function<std::optional<Clip>(std::size_t index)>;

// Applies the requests in this order: the column trigger, the cell trigger, the drops one by one
// (each selects its target cell), then the layer deletion. A library index out of range (or an
// entry that gives no clip) empties the target cell; a file drop of an unsupported type and a
// move from a cell empty by now leave it as it was. `library` gives the built-in library's
// clips; without it library drops change no cell.
void apply_grid_action(App& app, const GridAction& action, const LibraryClips& library = {});

// The 64-bit key of a clip's thumbnail: SipHash-1-3 (zero keys) over the source kind, the
// source's identifying data, the knobs and the colour (quantised to 1/16), with bit 63 set.
// Speed, playback, effects and the name are not part of it.
std::uint64_t clip_thumbnail_key(const Clip& clip);

// The 32-bit integer nearest to value x 16: halves away from zero, not-a-number as 0, values
// beyond the 32-bit range saturated. The quantiser of the thumbnail key.
std::int32_t sixteenths(float value);

}  // namespace kv

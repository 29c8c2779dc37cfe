#pragma once
// What the entries of a grid cell's right-click menu do, without the GUI toolkit: filling a cell
// with a generator, a text clip or imported media, varying or copying a clip into the next
// column, and removing it. Each acts at once on the App's composition.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "library/library.h"
#include "remix/remix.h"
#include "model/composition.h"

namespace kv {

// The entries of the cell menu, top to bottom.
enum class CellMenuEntry : std::uint8_t {
  Generator,          // the "Generator" submenu
  TextLyrics,         // "Text / lyrics"
  ImportMedia,        // "Import media..."
  LearnTriggerClip,   // MIDI learn: trigger this cell
  LearnTriggerColumn, // MIDI learn: trigger this column
  Remix,              // "Remix into next column" (only for a cell with a clip)
  Duplicate,          // "Duplicate to next column" (only for a cell with a clip)
  Remove,             // "Remove" (only for a cell with a clip)
};

// The entries shown for a cell: the first five always, the last three only while it holds a clip.
std::vector<CellMenuEntry> cell_menu_entries(const App& app, GridCell cell);

// Varies a clip with a random state that it advances as it draws its numbers.
using ClipRemixer = std::function<Clip(Clip clip, std::uint64_t& state)>;

// The new clip of the Generator submenu: named after the generator, speed 1, knobs 0.5 and 0.0,
// white, no effects, looping over the whole source.
Clip generator_clip(Generator generator);


// The generator clip into the cell, which becomes the selection. Playing and the inspector tab
// are left alone.
void fill_with_generator(App& app, GridCell cell, Generator generator);
// The default text clip into the cell, which becomes the selection, and the Clip tab.
void fill_with_text(App& app, GridCell cell);
// Selects the cell and asks for the media import dialog for its layer (by id) and column.
void import_into_cell(App& app, GridCell cell);
// A copy of the cell's clip into the next cell of its layer, replacing what was there; a column
// is added first when the cell is in the last one. False when the cell holds no clip or the grid
// cannot grow (the status says so).
bool duplicate_to_next_column(App& app, GridCell cell);
// The same with a variation of the clip made by `remix` from `seed`; the engine is asked to
// compile what the variation needs.
bool remix_into_next_column(App& app, GridCell cell, const ClipRemixer& remix, std::uint64_t seed);
// Empties the cell; its layer stops when it played it. The selection stays.
void remove_clip(App& app, GridCell cell);

// A click on a layer's header: selects (that layer, the selected column or 0) and shows the
// Layer tab.
void select_layer(App& app, std::size_t layer);

// The layer header's side button: none, then A, then B, then none again.
std::optional<Side> next_side(std::optional<Side> side);

}  // namespace kv

#pragma once
// The right-click menu of a grid cell: fill it with a generator, a text clip or imported media,
// MIDI learn for the cell and its column, and for a cell with a clip: remix or copy it into the
// next column, or remove it. Drawn while the menu is open; every entry acts at once.
#include <cstddef>
#include <cstdint>

#include "app/app.h"
#include "app/cell_actions.h"

namespace kv::ui {

// The body of the cell's open context menu.
void cell_menu(App& app, std::size_t layer, std::uint64_t column);

// The entries of the "Generator" submenu, one per generator by display name.
void generator_menu(App& app, std::size_t layer, std::uint64_t column);

// The variation that "Remix into next column" makes; none until the remix service is there,
// and the entry is then shown disabled.
const ClipRemixer& clip_remixer();

}  // namespace kv::ui

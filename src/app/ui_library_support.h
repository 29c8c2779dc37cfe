#pragma once
// Small pieces the library panel's files share: buttons with a drawn symbol, and the thumbnail
// of a tile from the engine's cache. UI thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <imgui.h>

#include "engine/engine.h"
#include "model/composition.h"

namespace kv::ui {

// Symbols the UI font may lack (they lie beyond its 16-bit range), drawn as shapes.
enum class Shape : std::uint8_t { Dice, Cross };

// A button whose face is the drawn symbol, then `text`.
bool shape_button(const char* id, Shape shape, std::string_view text, bool small = false);
float shape_button_width(Shape shape, std::string_view text, bool small = false);

// Whether a tile placed at the cursor would be seen (the scroll area cuts the rest).
bool tile_in_view();

// The texture cached under `key` (its last use refreshed); on a miss the clip that `make` gives
// is handed to the engine, which makes the thumbnail in the background.
std::optional<ThumbnailImage> cached_thumbnail(Engine& engine, std::uint64_t key,
                                             const std::function<std::optional<Clip>()>& make);

}  // namespace kv::ui

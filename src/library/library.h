#pragma once
// The built-in library: 128 ready-made clips by fixed index (one text clip, the eight generators
// and 119 WGSL shaders), their categories, and the clip made from an entry. The table is static
// data; the shader bodies are linked in from the files under shaders/ (library_shaders.h).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/composition.h"
#include "text/unicode_case.h"

namespace kv {

// The number of entries; a drag payload index below it names a built-in entry.
inline constexpr std::size_t kBuiltinLibrarySize = 128;

// What an entry makes.
struct LibraryEntryKind {
  enum class Tag : std::uint8_t { Generator, Shader, Text };
  Tag tag = Tag::Text;
  Generator generator = Generator::Solid;  // Generator only
  std::string_view code;                   // Shader only: one `shade` function and what it calls
  std::string_view knob_a, knob_b;         // Shader only: the knobs' labels
};

struct LibraryEntry {
  LibraryEntryKind kind;
  std::string_view name;      // the tile's caption and the clip's name
  std::string_view category;  // one of kLibraryCategories
  float param_a = 0.5f;
  float param_b = 0.0f;
  float speed = 1.0f;
  Color color = {1.0f, 1.0f, 1.0f};
};

// The categories in the order of the library header's selectors.
inline constexpr std::array<std::string_view, 9> kLibraryCategories = {
    "Basic", "Tunnels", "Geometric", "Organic", "Beat", "Retro", "Scenes", "Particles", "Backgrounds"};

// The table, by fixed index: 0 is the text clip, 1 to 8 the generators in Generator order, 9 to
// 127 the shaders. A shader whose body file is missing has empty code.
extern const std::array<LibraryEntry, kBuiltinLibrarySize> BUILTIN_LIBRARY;

// The index of the body file that serves a shader entry: three entries share the body of an
// earlier one (they differ only in name, knob labels and starting values).
std::size_t library_body_index(std::size_t index);

// The entry's key in the engine's thumbnail cache: 7 x 2^44 plus the index.
inline constexpr std::uint64_t library_thumbnail_key(std::size_t index) {
  return (std::uint64_t{7} << 44) + static_cast<std::uint64_t>(index);
}

// The text clip of the library's text entry and of the grid's "Text / lyrics": "YOUR TEXT",
// built-in font, 0.16 high, centred, bold, shadowed, fading in, all lines at once.
TextClip default_text_clip();

// A new clip of the entry: its source by kind, then the entry's name, knobs, speed and colour.
Clip library_entry_clip(const LibraryEntry& entry);

// The placeholder colour of a built-in tile without a thumbnail, RGB.
std::array<std::uint8_t, 3> category_colour(std::string_view category);

// Whether the library grid shows the entry: in the category when one is given (exact text), and
// with the lower-cased name containing `lowered_search` when that is not empty.
bool library_entry_shown(const LibraryEntry& entry, std::optional<std::string_view> category,
                         std::string_view lowered_search);

// The indices the library grid shows, in table order.
std::vector<std::size_t> library_grid_indices(std::optional<std::string_view> category,
                                              std::string_view lowered_search);

}  // namespace kv

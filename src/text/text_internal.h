#pragma once
// Shared inside src/text only.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/system_fonts.h"
#include "text/text.h"

namespace kv::text {

bool equal_ascii_case(std::string_view a, std::string_view b);

// The lines of `text`, cut at line feeds; a carriage return before a line feed is dropped.
std::vector<std::string_view> split_lines(std::string_view text);

// The bytes of one parsed font. The built-in font's bytes live in the binary; a system font's
// bytes are owned here. Immutable once made, so any number of render threads may share one.
struct FontData {
  std::vector<uint8_t> owned;
  std::span<const uint8_t> bytes;
  bool builtin = false;
};

// The built-in font, parsed once; stops the program if it does not parse.
std::shared_ptr<const FontData> builtin_font();

// Resolves `name` against `fonts` (ignoring ASCII case), reads and parses the file; the built-in
// font when the name is empty, not listed, or the file cannot be read or parsed. Uncached.
std::shared_ptr<const FontData> load_font(std::string_view name, const std::vector<SystemFont>& fonts);

// load_font over the system font list, through the process-wide cache by name.
std::shared_ptr<const FontData> cached_font(std::string_view name);

// Rasterises `text` in `font` onto a transparent width x height page (both at least 1).
RgbaImage render_page(std::string_view text, const FontData& font, const TextStyle& style, uint32_t width,
                      uint32_t height);

}  // namespace kv::text

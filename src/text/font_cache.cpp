#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/atomic_file.h"
#include "platform/embed.h"
#include "text/text_internal.h"

KV_EMBEDDED(builtin_font)

namespace kv::text {

namespace {

// Whether FreeType opens face 0 of `bytes` as a scalable font.
bool parses(std::span<const uint8_t> bytes) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return false;
  FT_Face face = nullptr;
  bool ok = FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) == 0;
  if (ok) {
    ok = FT_IS_SCALABLE(face) && face->units_per_EM > 0;
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return ok;
}

// Only a regular file of a font's size: a pipe named like a font would hold the text thread.
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& out) {
  Result<std::string> bytes = platform::read_regular_file(path, kMaxFontFileBytes);
  if (!bytes) return false;
  out.assign(bytes->begin(), bytes->end());
  return true;
}

}  // namespace

std::span<const uint8_t> builtin_font_bytes() { return embedded_builtin_font(); }

std::shared_ptr<const FontData> builtin_font() {
  static const std::shared_ptr<const FontData> font = [] {
    auto data = std::make_shared<FontData>();
    data->bytes = builtin_font_bytes();
    data->builtin = true;
    if (!parses(data->bytes)) {
      std::fputs("The built-in font does not parse; the program cannot draw text.\n", stderr);
      std::abort();
    }
    return data;
  }();
  return font;
}

std::shared_ptr<const FontData> load_font(std::string_view name, const std::vector<SystemFont>& fonts) {
  if (name.empty()) return builtin_font();
  const SystemFont* found = find_font(fonts, name);
  if (!found) return builtin_font();
  auto data = std::make_shared<FontData>();
  if (!read_file(found->path, data->owned)) return builtin_font();
  data->bytes = data->owned;
  if (!parses(data->bytes)) return builtin_font();
  return data;
}

std::shared_ptr<const FontData> cached_font(std::string_view name) {
  // Parsed fonts by the name a clip gives, for the life of the process. The lock is not held while
  // a font is read and parsed, so two threads may both load a new name; the later store wins.
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const FontData>, std::less<>> cache;
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(name); it != cache.end()) return it->second;
  }
  auto font = name.empty() ? builtin_font() : load_font(name, system_fonts());
  std::lock_guard lock(mutex);
  cache.insert_or_assign(std::string(name), font);
  return font;
}

}  // namespace kv::text

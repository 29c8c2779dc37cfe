// The UI font against the signs of the program's own texts: every one of them is drawn by a
// glyph of its own, never by the replacement sign.
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/look.h"
#include "app/ui_icons.h"
#include "platform/utf8.h"
#include "text/system_fonts.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

std::string code_name(char32_t c) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
  return name;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
unsigned hex_value(char c) {
  return static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
}
bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The bytes of the string literal whose body starts at `pos` (after the opening quote), with its
// escapes resolved; `pos` ends after the closing quote.
std::string read_literal(std::string_view source, std::size_t& pos) {
  std::string bytes;
  while (pos < source.size() && source[pos] != '"') {
    if (source[pos] != '\\' || pos + 1 >= source.size()) {
      bytes += source[pos++];
      continue;
    }
    const char kind = source[pos + 1];
    pos += 2;
    if (kind == 'x') {
      unsigned value = 0;
      while (pos < source.size() && is_hex(source[pos])) value = value * 16 + hex_value(source[pos++]);
      bytes += static_cast<char>(value & 0xFF);
    } else if (kind == 'u' || kind == 'U') {
      char32_t value = 0;
      for (int i = 0; i < (kind == 'u' ? 4 : 8) && pos < source.size(); ++i) value = value * 16 + hex_value(source[pos++]);
      append_utf8(bytes, value);
    } else if (kind >= '0' && kind <= '7') {
      unsigned value = static_cast<unsigned>(kind - '0');
      for (int i = 0; i < 2 && pos < source.size() && source[pos] >= '0' && source[pos] <= '7'; ++i) {
        value = value * 8 + static_cast<unsigned>(source[pos++] - '0');
      }
      bytes += static_cast<char>(value & 0xFF);
    } else {
      bytes += '?';  // a plain escape (\n, \", \\ ...): ASCII, not a sign
    }
  }
  ++pos;
  return bytes;
}

// The string literals of a C++ source, each with its line; comments and character literals are
// passed over.
std::vector<std::pair<int, std::string>> string_literals(std::string_view source) {
  std::vector<std::pair<int, std::string>> literals;
  int line = 1;
  for (std::size_t pos = 0; pos < source.size();) {
    const char c = source[pos];
    if (c == '\n') {
      ++line;
      ++pos;
    } else if (source.substr(pos, 2) == "//") {
      pos = source.find('\n', pos);
      if (pos == std::string_view::npos) break;
    } else if (source.substr(pos, 2) == "/*") {
      const std::size_t end = source.find("*/", pos + 2);
      const std::size_t stop = end == std::string_view::npos ? source.size() : end + 2;
      for (; pos < stop; ++pos) line += source[pos] == '\n';
    } else if (c == 'R' && pos + 1 < source.size() && source[pos + 1] == '"' &&
               (pos == 0 || !is_word(source[pos - 1]) || std::string_view("8uUL").find(source[pos - 1]) != std::string_view::npos)) {
      const std::size_t open = source.find('(', pos);
      const std::string close = ")" + std::string(source.substr(pos + 2, open - pos - 2)) + "\"";
      const std::size_t end = source.find(close, open);
      const std::size_t stop = end == std::string_view::npos ? source.size() : end + close.size();
      literals.emplace_back(line, std::string(source.substr(open + 1, end - open - 1)));
      for (; pos < stop; ++pos) line += source[pos] == '\n';
    } else if (c == '"') {
      ++pos;
      literals.emplace_back(line, read_literal(source, pos));
    } else if (c == '\'' && (pos == 0 || !is_word(source[pos - 1]))) {  // not a digit separator
      for (++pos; pos < source.size() && source[pos] != '\''; ++pos) pos += source[pos] == '\\';
      ++pos;
    } else {
      ++pos;
    }
  }
  return literals;
}

// Every character beyond ASCII that the program's own sources write in a text, with where each
// stands. Tests and test helpers are left out: their texts are the users'. A literal that is
// not UTF-8 holds bytes (a file signature), not text.
std::map<char32_t, std::string> signs_of_the_sources(const fs::path& root) {
  std::map<char32_t, std::string> signs;  // each sign's places, separated by spaces
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const fs::path& path = entry.path();
    const std::string name = path.filename().string();
    if (path.extension() != ".cpp" && path.extension() != ".h") continue;
    if (name.find("test") != std::string::npos || path.string().find("/fuzz/") != std::string::npos) continue;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    for (const auto& [line, bytes] : string_literals(source)) {
      if (!platform::is_valid_utf8(bytes)) continue;
      for (std::size_t pos = 0; pos < bytes.size();) {
        char32_t code = 0;
        std::size_t length = 1;
        platform::decode_utf8(bytes, pos, code, length);
        const std::string place = " " + fs::relative(path, root).string() + ":" + std::to_string(line);
        if (code >= 0x80 && !signs[code].ends_with(place)) signs[code] += place;
        pos += length;
      }
    }
  }
  return signs;
}

// The signs the UI draws by code point, and those its texts quote, written here as they are
// shown: · ½ × − ≤ ° é – … → ≈ ⏶ ⏷ ⏹ ▶ ♪ ✔ ✨ ⟳ ⬇, and 🗙 through its stand-in. (The library's
// 🎲 is drawn as a die.)
constexpr char32_t kQuotedSigns[] = {ui::kPlayGlyph, ui::kStopGlyph, ui::kEnDash, 0x00B7, 0x00BD, 0x00D7, 0x2212,
                                     0x2264, 0x00B0, 0x00E9, 0x2013, 0x2026, 0x2192, 0x2248, 0x23F6, 0x23F7,
                                     0x23F9, 0x25B6, 0x266A, 0x2714, 0x2728, 0x27F3, 0x2B07, 0x1F5D9};

bool is_blank(char32_t c) { return c == 0x00A0 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000; }

// The glyph's coverage in the atlas, row by row.
std::vector<unsigned char> glyph_pixels(const ImFontAtlas& atlas, const ImFontGlyph& glyph) {
  const int x0 = static_cast<int>(std::lround(glyph.U0 * static_cast<float>(atlas.TexWidth)));
  const int x1 = static_cast<int>(std::lround(glyph.U1 * static_cast<float>(atlas.TexWidth)));
  const int y0 = static_cast<int>(std::lround(glyph.V0 * static_cast<float>(atlas.TexHeight)));
  const int y1 = static_cast<int>(std::lround(glyph.V1 * static_cast<float>(atlas.TexHeight)));
  std::vector<unsigned char> pixels;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) pixels.push_back(atlas.TexPixelsAlpha8[y * atlas.TexWidth + x]);
  }
  return pixels;
}

// Whether `code` is drawn by a glyph of its own: the font has one, it has ink, and it is not the
// replacement sign's. `c` is the sign it stands for.
::testing::AssertionResult has_own_glyph(const ImFontAtlas& atlas, ImWchar code, char32_t c) {
  const ImFont& font = *atlas.Fonts[0];
  const ImFontGlyph* glyph = font.FindGlyphNoFallback(code);
  if (glyph == nullptr) return ::testing::AssertionFailure() << "no font has " << code_name(c);
  if (is_blank(c)) return ::testing::AssertionSuccess();
  const std::vector<unsigned char> pixels = glyph_pixels(atlas, *glyph);
  if (!glyph->Visible || std::all_of(pixels.begin(), pixels.end(), [](unsigned char a) { return a == 0; })) {
    return ::testing::AssertionFailure() << code_name(c) << " has an empty glyph";
  }
  if (c != 0xFFFD && (glyph == font.FallbackGlyph || pixels == glyph_pixels(atlas, *font.FallbackGlyph))) {
    return ::testing::AssertionFailure() << code_name(c) << " is drawn as the replacement sign";
  }
  return ::testing::AssertionSuccess();
}

// A sign written into a text: the toolkit decodes what lies beyond its 16-bit characters as the
// replacement sign, so those must be written as their stand-ins.
::testing::AssertionResult written_sign_is_drawn(const ImFontAtlas& atlas, char32_t c) {
  if (c > 0xFFFF) {
    return ::testing::AssertionFailure() << code_name(c)
                                         << " lies beyond the toolkit's 16-bit characters: write its stand-in";
  }
  return has_own_glyph(atlas, static_cast<ImWchar>(c), c);
}

// A sign the UI shows, beyond the 16-bit characters through its stand-in.
::testing::AssertionResult shown_sign_is_drawn(const ImFontAtlas& atlas, char32_t c) {
  if (c <= 0xFFFF) return has_own_glyph(atlas, static_cast<ImWchar>(c), c);
  for (const ui::WideSign& wide : ui::kWideSigns) {
    if (wide.sign == c) return has_own_glyph(atlas, wide.stand_in, c);
  }
  return ::testing::AssertionFailure() << code_name(c) << " lies beyond the toolkit's 16-bit characters and has no stand-in";
}

TEST(AppLook, EverySignOfTheProgramsTextsIsDrawnAsItself) {
  ASSERT_NE(text::find_font(text::system_fonts(), "Symbola_hint"), nullptr) << "fonts-symbola is missing";
  ImFontAtlas atlas;
  load_ui_fonts(atlas, text::system_fonts());
  ASSERT_TRUE(atlas.IsBuilt());
  ASSERT_NE(atlas.TexPixelsAlpha8, nullptr);

  const std::map<char32_t, std::string> found = signs_of_the_sources(fs::path(KAVALEON_SOURCE_DIR) / "src");
  EXPECT_TRUE(found.contains(0x00B7) && found.contains(0x00D7)) << "the sources' texts were not read";
  for (const auto& [sign, where] : found) EXPECT_TRUE(written_sign_is_drawn(atlas, sign)) << "written at" << where;
  for (char32_t sign : kQuotedSigns) EXPECT_TRUE(shown_sign_is_drawn(atlas, sign));

  // The effect rows' move up, move down and remove signs tell apart.
  const ImFont& font = *atlas.Fonts[0];
  const ImWchar row_signs[] = {0x23F6, 0x23F7, ui::kWideSigns[0].stand_in};
  for (ImWchar a : row_signs) {
    for (ImWchar b : row_signs) {
      if (a == b) continue;
      EXPECT_NE(glyph_pixels(atlas, *font.FindGlyphNoFallback(a)), glyph_pixels(atlas, *font.FindGlyphNoFallback(b)))
          << code_name(a) << " looks like " << code_name(b);
    }
  }
  // The glyphs placed by hand sit on the line like the letters around them: within the height of
  // a capital.
  const ImFontGlyph* capital = font.FindGlyphNoFallback('H');
  for (ImWchar placed : {ui::kWideSigns[0].stand_in, ui::kSparklesGlyph}) {
    const ImFontGlyph* glyph = font.FindGlyphNoFallback(placed);
    ASSERT_NE(glyph, nullptr);
    EXPECT_GE(glyph->Y0, capital->Y0 - 2.0f) << code_name(placed);
    EXPECT_LE(glyph->Y1, capital->Y1 + 2.0f) << code_name(placed);
    EXPECT_GT(glyph->AdvanceX, glyph->X1 - glyph->X0 - 1.0f) << code_name(placed);
  }
}

}  // namespace
}  // namespace kv

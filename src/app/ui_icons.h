#pragma once
// Labels with the play and stop symbols. When the current font has no glyph for a symbol, the
// symbol is drawn as a shape in its place, so a button never shows a replacement character.
#include <imgui.h>

#include <string>
#include <string_view>

namespace kv::ui {

inline constexpr ImWchar kPlayGlyph = 0x25B6;  // ▶
inline constexpr ImWchar kStopGlyph = 0x23F9;  // ⏹
inline constexpr ImWchar kEnDash = 0x2013;     // –
inline constexpr ImWchar kSparklesGlyph = 0x2728;  // ✨, drawn into the UI font (load_ui_fonts)

// Signs beyond the toolkit's 16-bit characters have a private-use stand-in: the UI font holds
// the sign's glyph under it (load_ui_fonts), and the program's texts write the stand-in.
struct WideSign {
  char32_t sign;
  ImWchar stand_in;
};
inline constexpr WideSign kWideSigns[] = {
    {0x1F5D9, 0xE000},  // 🗙, the cancel and remove sign
};
inline constexpr const char kCancelSign[] = "\uE000";  // 🗙

// Whether the current font draws the character itself.
bool font_has_glyph(ImWchar c);

// A button whose face reads `symbol` then `text` ("▶ 3", "⏹"), with the symbol drawn as a shape
// when the font lacks it. `size` as for ImGui::Button; `small` uses the small-button padding.
bool symbol_button(const char* id, ImWchar symbol, std::string_view text, ImVec2 size, bool small);

// The width of such a button's face in the current font (small padding when `small`).
float symbol_button_width(ImWchar symbol, std::string_view text);

}  // namespace kv::ui

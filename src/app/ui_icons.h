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

// Whether the current font draws the character itself.
bool font_has_glyph(ImWchar c);

// A button whose face reads `symbol` then `text` ("▶ 3", "⏹"), with the symbol drawn as a shape
// when the font lacks it. `size` as for ImGui::Button; `small` uses the small-button padding.
bool symbol_button(const char* id, ImWchar symbol, std::string_view text, ImVec2 size, bool small);

// The width of such a button's face in the current font (small padding when `small`).
float symbol_button_width(ImWchar symbol, std::string_view text);

}  // namespace kv::ui

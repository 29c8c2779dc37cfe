/*
 * Draws buttons whose face is a symbol followed by text, even in a font that lacks the symbol. An
 * ordinary ImGui button takes the click, then the face is painted over its rectangle. Measuring
 * and painting both ask font_has_glyph about the same symbol, so the width set aside fits
 * whichever form is drawn. The results depend on the current font and style, so the calls belong
 * inside an ImGui frame.
 */
#include "app/ui_icons.h"

#include <imgui_internal.h>

namespace kv::ui {
namespace {

std::string utf8_of(ImWchar c) {
  char buffer[8] = {};
  ImTextCharToUtf8(buffer, static_cast<unsigned int>(c));
  return buffer;
}

// The symbol's width: its glyph's, or a square of the font's size.
float symbol_width(ImWchar symbol) {
  if (font_has_glyph(symbol)) return ImGui::CalcTextSize(utf8_of(symbol).c_str()).x;
  // The same 0.7 as in draw_symbol_shape: at font size 20 a shape is at most 14 wide, so the text
  // after it does not overlap.
  return ImGui::GetFontSize() * 0.7f;
}

void draw_symbol_shape(ImDrawList* draw, ImWchar symbol, ImVec2 min, float size, ImU32 colour) {
  const float h = size * 0.7f;
  const ImVec2 top(min.x, min.y + (size - h) * 0.5f);
  switch (symbol) {
    case kPlayGlyph:
      draw->AddTriangleFilled(top, ImVec2(top.x, top.y + h), ImVec2(top.x + h * 0.85f, top.y + h * 0.5f), colour);
      break;
    case kStopGlyph: draw->AddRectFilled(top, ImVec2(top.x + h, top.y + h), colour); break;
    default:  // a dash
      draw->AddRectFilled(ImVec2(top.x, top.y + h * 0.45f), ImVec2(top.x + h, top.y + h * 0.6f), colour);
      break;
  }
}

}  // namespace

bool font_has_glyph(ImWchar c) { return ImGui::GetFont()->FindGlyphNoFallback(c) != nullptr; }

float symbol_button_width(ImWchar symbol, std::string_view text) {
  const float text_w = text.empty() ? 0.0f : ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
  return symbol_width(symbol) + text_w + ImGui::GetStyle().FramePadding.x * 2.0f;
}

bool symbol_button(const char* id, ImWchar symbol, std::string_view text, ImVec2 size, bool small) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float padding_y = small ? 0.0f : style.FramePadding.y;
  if (size.x <= 0.0f) size.x = symbol_button_width(symbol, text);
  if (size.y <= 0.0f) size.y = ImGui::GetFontSize() + padding_y * 2.0f;
  if (small) ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.x, 0.0f));
  // `id` is also the button's label, so it needs a leading "##" to stay off the face.
  const bool clicked = ImGui::Button(id, size);
  if (small) ImGui::PopStyleVar();
  // The face, centred: the symbol (glyph or shape), then the text.
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  const float text_w = text.empty() ? 0.0f : ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
  const float face_w = symbol_width(symbol) + text_w;
  const float font = ImGui::GetFontSize();
  // Spare room is split evenly: a face 40 wide in a button 100 wide starts 30 in.
  ImVec2 pos(min.x + ((max.x - min.x) - face_w) * 0.5f, min.y + ((max.y - min.y) - font) * 0.5f);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
  if (font_has_glyph(symbol)) {
    draw->AddText(pos, colour, utf8_of(symbol).c_str());
  } else {
    draw_symbol_shape(draw, symbol, pos, font, colour);
  }
  pos.x += symbol_width(symbol);
  if (!text.empty()) draw->AddText(pos, colour, text.data(), text.data() + text.size());
  return clicked;
}

}  // namespace kv::ui

/*
 * Paints symbol buttons on top of plain ImGui buttons and decides when a library tile needs a
 * thumbnail. The button's width comes from shape_button_width both for callers planning a row and
 * for shape_button itself, so layout and drawing agree. The thumbnail lookup tries the engine's
 * cache first and builds a clip only on a miss.
 */
#include "app/ui_library_support.h"

#include <algorithm>

#include "app/ui_common.h"
#include "app/ui_library.h"

namespace kv::ui {
namespace {

float symbol_size(bool small) { return ImGui::GetFontSize() * (small ? 0.6f : 0.75f); }

// Coordinates are fractions or insets of a square of `size` with its corner at `min`, so the shape
// scales with the font.
void draw_shape(ImDrawList* draw, Shape shape, ImVec2 min, float size, ImU32 colour) {
  const ImVec2 max(min.x + size, min.y + size);
  switch (shape) {
    case Shape::Dice: {
      draw->AddRect(min, max, colour, size * 0.2f, 0, 1.2f);
      const float r = std::max(1.0f, size * 0.09f);
      auto pip = [&](float x, float y) { draw->AddCircleFilled(ImVec2(min.x + size * x, min.y + size * y), r, colour); };
      pip(0.28f, 0.28f);
      pip(0.5f, 0.5f);
      pip(0.72f, 0.72f);
      break;
    }
    case Shape::Cross:
      draw->AddLine(ImVec2(min.x + 1, min.y + 1), ImVec2(max.x - 1, max.y - 1), colour, 1.5f);
      draw->AddLine(ImVec2(max.x - 1, min.y + 1), ImVec2(min.x + 1, max.y - 1), colour, 1.5f);
      break;
  }
}

}  // namespace

float shape_button_width(Shape, std::string_view text, bool small) {
  // Without text the gap goes too, leaving the symbol and the side padding.
  const float gap = text.empty() ? 0.0f : ImGui::GetStyle().ItemInnerSpacing.x;
  const float text_w = text.empty() ? 0.0f : ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
  return symbol_size(small) + gap + text_w + ImGui::GetStyle().FramePadding.x * 2.0f;
}

bool shape_button(const char* id, Shape shape, std::string_view text, bool small) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float padding_y = small ? 0.0f : style.FramePadding.y;
  const ImVec2 size(shape_button_width(shape, text, small), ImGui::GetFontSize() + padding_y * 2.0f);
  // ImGui draws the frame and handles the click; the face is painted over it afterwards. The id
  // should start with "##", or its own label would show beneath.
  const bool clicked = ImGui::Button(id, size);
  const ImVec2 min = ImGui::GetItemRectMin();
  const float symbol = symbol_size(small);
  const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float x = min.x + style.FramePadding.x;
  // Centred vertically: with a 16 px font a small symbol is 9.6 px, so it starts 3.2 px down.
  draw_shape(draw, shape, ImVec2(x, min.y + (size.y - symbol) * 0.5f), symbol, colour);
  if (!text.empty()) {
    draw->AddText(ImVec2(x + symbol + style.ItemInnerSpacing.x, min.y + padding_y), colour, text.data(),
                  text.data() + text.size());
  }
  return clicked;
}

bool tile_in_view() {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // Tests against the current clip rectangle, so call it inside the scroll area with the cursor at
  // the tile's corner.
  return ImGui::IsRectVisible(min, ImVec2(min.x + kTileWidth, min.y + kTileHeight));
}

std::optional<ThumbnailImage> cached_thumbnail(Engine& engine, std::uint64_t key,
                                             const std::function<std::optional<Clip>()>& make) {
  if (std::optional<ThumbnailImage> cached = engine.cached_thumbnail(key)) return cached;
  // Runs again on each call until the cache holds the key. An empty clip requests nothing.
  std::optional<Clip> clip = make();
  if (!clip) return std::nullopt;
  return engine.thumbnail(key, *clip);
}

}  // namespace kv::ui

#include "app/ui_clip_grid.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "app/ui_cell_menu.h"
#include "app/ui_common.h"
#include "app/ui_icons.h"
#include "app/ui_midi_learn.h"
#include "app/ui_layer_header.h"
#include "engine/engine.h"

namespace kv::ui {
namespace {

constexpr float kCellRounding = 4.0f;
constexpr float kColumnButtonHeight = 22.0f;
constexpr float kTagSize = 9.0f;
constexpr float kNameSize = 12.0f;
constexpr ImU32 kEmptyFill = IM_COL32(24, 24, 24, 255);
constexpr ImU32 kDropBorder = IM_COL32(255, 255, 0, 255);
constexpr ImU32 kSelectedBorder = IM_COL32(255, 255, 255, 255);
constexpr ImU32 kThumbTint = IM_COL32(200, 200, 200, 255);
constexpr ImU32 kThumbBand = IM_COL32(0, 0, 0, 150);
constexpr ImU32 kTagBadge = IM_COL32(0, 0, 0, 170);
constexpr ImU32 kTagOnThumb = IM_COL32(220, 220, 220, 255);
constexpr ImU32 kTagPlain = IM_COL32(150, 150, 150, 255);
constexpr ImU32 kNamePlaying = IM_COL32(255, 255, 255, 255);
constexpr ImU32 kName = IM_COL32(225, 225, 225, 255);

struct KindLook {
  ImU32 fill;
  const char* tag;
};
// By source kind: Generator, Shader, Image, Video, Isf, Text.
constexpr std::array<KindLook, 6> kKindLooks = {{
    {IM_COL32(40, 44, 72, 255), "GEN"},
    {IM_COL32(64, 36, 78, 255), "AI"},
    {IM_COL32(60, 48, 30, 255), "IMG"},
    {IM_COL32(30, 58, 52, 255), "VID"},
    {IM_COL32(72, 52, 28, 255), "ISF"},
    {IM_COL32(34, 62, 70, 255), "TEXT"},
}};

ImU32 lighten(ImU32 colour) {
  auto channel = [&](int shift) {
    const unsigned c = (colour >> shift) & 0xFF;
    return static_cast<ImU32>(std::min(255.0, static_cast<double>(c) * 1.4 + 0.5));
  };
  return IM_COL32(channel(IM_COL32_R_SHIFT), channel(IM_COL32_G_SHIFT), channel(IM_COL32_B_SHIFT),
                  (colour >> IM_COL32_A_SHIFT) & 0xFF);
}

void grid_header(App& app, GridAction& action) {
  ImGui::Dummy(ImVec2(kLayerHeaderWidth, kColumnButtonHeight));
  const float height = std::max(kColumnButtonHeight, ImGui::GetFrameHeight());
  for (std::uint64_t column = 0; column < app.composition.columns; ++column) {
    ImGui::SameLine();
    const std::string id = "##column" + std::to_string(column);
    const std::string text = " " + std::to_string(column + 1);
    if (symbol_button(id.c_str(), kPlayGlyph, text, ImVec2(kCellWidth, height), false)) action.trigger_column = column;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Trigger column");
    const control::Target target = control::Target::trigger_column(column);
    midi_learn_context_menu(app, (id + "_learn").c_str(), std::span<const control::Target>(&target, 1));
  }
  ImGui::SameLine();
  if (ImGui::Button("+", ImVec2(0.0f, height))) app.add_column_within_limits();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Add column");
}

// Takes a payload released on (or dragged over) the last item; true while one is over it.
bool cell_drop_target(GridAction& action, GridCell cell) {
  if (!ImGui::BeginDragDropTarget()) return false;
  constexpr ImGuiDragDropFlags kPeek = ImGuiDragDropFlags_AcceptBeforeDelivery | ImGuiDragDropFlags_AcceptNoDrawDefaultRect;
  bool over = false;
  if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kCellPayloadType, kPeek)) {
    over = true;
    if (payload->IsDelivery() && payload->DataSize == sizeof(GridCell)) {
      GridCell source;
      std::memcpy(&source, payload->Data, sizeof(source));
      action.drops.push_back({DragPayload::from_cell(source), cell});
    }
  } else if (const ImGuiPayload* file = ImGui::AcceptDragDropPayload(kFilePayloadType, kPeek)) {
    over = true;
    if (file->IsDelivery()) {
      std::string text(static_cast<const char*>(file->Data), static_cast<size_t>(file->DataSize));
      action.drops.push_back({DragPayload::file(std::filesystem::path(text)), cell});
    }
  } else if (const ImGuiPayload* entry = ImGui::AcceptDragDropPayload(kLibraryPayloadType, kPeek)) {
    over = true;
    if (entry->IsDelivery() && entry->DataSize == sizeof(std::size_t)) {
      std::size_t index = 0;
      std::memcpy(&index, entry->Data, sizeof(index));
      action.drops.push_back({DragPayload::library_item(index), cell});
    }
  }
  ImGui::EndDragDropTarget();
  return over;
}

// The grid's drawing goes into three layers of the window's draw list: the cell fills (with every
// widget), the thumbnails, and what lies over them. Fills and overlays of all cells then draw in
// one batch each, instead of three draw calls per cell.
struct GridDrawing {
  enum Channel { kBelow = 0, kThumbnails = 1, kAbove = 2 };
  ImDrawList* draw = nullptr;
  ImDrawListSplitter splitter;
  void use(Channel channel) { splitter.SetCurrentChannel(draw, channel); }
};

void draw_cell(App& app, GridDrawing& layers, const Layer& layer, GridCell cell, ImVec2 min, ImVec2 max, bool hovered,
               bool drag_over) {
  const std::optional<Clip>& clip = layer.clips[static_cast<std::size_t>(cell.column)];
  const bool playing = layer.playing == cell.column;
  // Only the cells in view are drawn and ask for their thumbnails, so that a large grid does not
  // queue thumbnails nobody sees ahead of those on screen.
  if (!ImGui::IsRectVisible(min, max)) return;
  std::optional<ThumbnailImage> thumbnail;
  if (clip && app.engine) thumbnail = app.engine->thumbnail(clip_thumbnail_key(*clip), *clip);
  ImDrawList* draw = layers.draw;
  // A text clip's picture is its text, centred: the middle half of it goes into the upper half of
  // the cell, so that the name on the band below does not cover the text.
  const bool upper_half = thumbnail && clip->source.kind() == ClipSource::Kind::Text;
  if (thumbnail && !upper_half) {
    // The opaque thumbnail covers all of the fill but its outermost point: only that ring is
    // drawn, which spares the rasteriser a cell of overdraw.
    draw->AddRect(min, max, cell_fill(clip, hovered), kCellRounding, 0, 1.0f);
  } else {
    draw->AddRectFilled(min, max, cell_fill(clip, hovered), kCellRounding);
  }
  if (thumbnail) {
    layers.use(GridDrawing::kThumbnails);
    ImVec2 uv0(thumbnail->uv0[0], thumbnail->uv0[1]);
    ImVec2 uv1(thumbnail->uv1[0], thumbnail->uv1[1]);
    ImVec2 bottom_right(max.x - 1, max.y - 1);
    if (upper_half) {
      const float v = uv1.y - uv0.y;
      uv0.y += v * 0.25f;
      uv1.y -= v * 0.25f;
      bottom_right.y = (min.y + max.y) * 0.5f;
    }
    // Every thumbnail is a tile of one texture, so the toolkit draws them all in one command.
    draw->AddImage(texture_id(thumbnail->texture), ImVec2(min.x + 1, min.y + 1), bottom_right, uv0, uv1,
                   hovered ? IM_COL32_WHITE : kThumbTint);
  }
  layers.use(GridDrawing::kAbove);
  if (thumbnail) {
    draw->AddRectFilled(ImVec2(min.x + 1, (min.y + max.y) * 0.5f), ImVec2(max.x - 1, max.y - 1), kThumbBand,
                        kCellRounding, ImDrawFlags_RoundCornersBottom);
  }

  const ImVec2 inner_min(min.x + 1, min.y + 1);
  const ImVec2 inner_max(max.x - 1, max.y - 1);
  if (drag_over) {
    draw->AddRect(inner_min, inner_max, kDropBorder, kCellRounding, 0, 2.0f);
  } else if (playing) {
    draw->AddRect(inner_min, inner_max, kAccentGreen, kCellRounding, 0, 2.0f);
  } else if (app.selection == cell) {
    draw->AddRect(inner_min, inner_max, kSelectedBorder, kCellRounding, 0, 1.5f);
  }

  if (clip) {
    draw->AddRectFilled(ImVec2(min.x + 6, max.y - 10), ImVec2(max.x - 6, max.y - 7), colour_strip(clip->color), 1.0f);
    ImFont* font = ImGui::GetFont();
    if (thumbnail) draw->AddRectFilled(ImVec2(min.x + 4, min.y + 4), ImVec2(min.x + 30, min.y + 17), kTagBadge, 3.0f);
    draw->AddText(font, kTagSize, ImVec2(min.x + 6, min.y + 5), thumbnail ? kTagOnThumb : kTagPlain,
                  kind_tag(clip->source.kind()));
    if (!clip->name.empty()) {
      // The name is cut off at the cell's edge (and at the scroll area's).
      const ImVec2 clip_min = draw->GetClipRectMin();
      const ImVec2 clip_max = draw->GetClipRectMax();
      const ImVec4 cut(std::max(min.x, clip_min.x), std::max(min.y, clip_min.y), std::min(max.x, clip_max.x),
                       std::min(max.y, clip_max.y));
      const float top = thumbnail ? max.y - 14 - kNameSize : min.y + 20;
      draw->AddText(font, kNameSize, ImVec2(min.x + 6, top), playing ? kNamePlaying : kName, clip->name.c_str(),
                    nullptr, 0.0f, &cut);
    }
  }
  layers.use(GridDrawing::kBelow);
}

// The cell a drag from the grid started at, while one is on.
std::optional<GridCell> dragged_cell() {
  const ImGuiPayload* payload = ImGui::GetDragDropPayload();
  if (payload == nullptr || !payload->IsDataType(kCellPayloadType) || payload->DataSize != sizeof(GridCell)) {
    return std::nullopt;
  }
  GridCell source;
  std::memcpy(&source, payload->Data, sizeof(source));
  return source;
}

// Space out of view is laid out and nothing else: a large grid then costs the frame only what
// is on screen, and a hidden cell leaves no rectangle that a file dropped on the panel over it
// could land in. The cell a drag started from stays, since the drag lives on its source.
bool skipped_out_of_view(ImVec2 size, bool holds_drag_source) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  if (holds_drag_source || ImGui::IsRectVisible(min, ImVec2(min.x + size.x, min.y + size.y))) return false;
  ImGui::Dummy(size);
  return true;
}

void grid_cell(App& app, GridDrawing& layers, GridAction& action, std::size_t row, std::uint64_t column,
               std::optional<GridCell> drag_source) {
  const Layer& layer = app.composition.layers[row];
  const GridCell cell{row, column};
  if (skipped_out_of_view(ImVec2(kCellWidth, kCellHeight), drag_source == cell)) return;
  const bool has_clip = layer.clips[static_cast<std::size_t>(column)].has_value();
  ImGui::PushID(static_cast<int>(column));
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + kCellWidth, min.y + kCellHeight);
  const bool clicked = ImGui::InvisibleButton("cell", ImVec2(kCellWidth, kCellHeight));
  const bool hovered = ImGui::IsItemHovered();
  // A drag released where it started is a drop, not a click.
  if (clicked && ImGui::GetDragDropPayload() == nullptr) {
    app.selection = cell;
    if (has_clip) {
      action.trigger_cell = cell;
      app.inspector_tab = InspectorTab::Clip;
    }
  }
  if (has_clip && ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
    ImGui::SetDragDropPayload(kCellPayloadType, &cell, sizeof(cell));
    ImGui::EndDragDropSource();
  }
  bool drag_over = cell_drop_target(action, cell);
  // The toolkit offers no drop onto the item a drag started from: a cell released on itself is
  // still a drop (it selects the cell and moves nothing).
  if (dragged_cell() == cell && ImGui::IsMouseHoveringRect(min, max) &&
      ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) {
    drag_over = true;
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) action.drops.push_back({DragPayload::from_cell(cell), cell});
  }
  if (ImGui::BeginPopupContextItem("cell_menu")) {
    cell_menu(app, row, column);
    ImGui::EndPopup();
  }
  draw_cell(app, layers, app.composition.layers[row], cell, min, max, hovered, drag_over);
  app.cell_rects.push_back(CellRect{min.x, min.y, max.x, max.y, cell});
  ImGui::PopID();
}

void layer_row(App& app, GridDrawing& layers, GridAction& action, std::size_t row,
               std::optional<GridCell> drag_source) {
  ImGui::PushID(static_cast<int>(app.composition.layers[row].id));
  const bool selected = app.selection && app.selection->layer == row;
  layer_header(app, row, selected, action);
  // The cell menu may add a column while the row is drawn; cells follow the count of this frame.
  const std::uint64_t columns = app.composition.columns;
  for (std::uint64_t column = 0; column < columns && row < app.composition.layers.size() &&
                                 column < app.composition.layers[row].clips.size();
       ++column) {
    ImGui::SameLine();
    grid_cell(app, layers, action, row, column, drag_source);
  }
  ImGui::PopID();
}

}  // namespace

ImU32 cell_fill(const std::optional<Clip>& clip, bool hovered) {
  const ImU32 fill = clip ? kKindLooks[static_cast<std::size_t>(clip->source.kind())].fill : kEmptyFill;
  return hovered ? lighten(fill) : fill;
}

ImU32 colour_strip(const Color& color) {
  auto channel = [](float value) {
    const float byte = std::isnan(value) ? 0.0f : std::clamp(value * 255.0f, 0.0f, 255.0f);
    const float scaled = std::clamp(std::floor(byte) * 0.8f + 0.5f, 0.0f, 255.0f);
    return static_cast<ImU32>(scaled);
  };
  return IM_COL32(channel(color[0]), channel(color[1]), channel(color[2]), 204);
}

const char* kind_tag(ClipSource::Kind kind) { return kKindLooks[static_cast<std::size_t>(kind)].tag; }

void clip_grid(App& app, GridAction& action) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kGridSpacing, kGridSpacing));
  GridDrawing layers;
  layers.draw = ImGui::GetWindowDrawList();
  layers.splitter.Split(layers.draw, 3);
  layers.use(GridDrawing::kBelow);
  grid_header(app, action);
  const float row_width =
      kLayerHeaderWidth + static_cast<float>(app.composition.columns) * (kGridSpacing + kCellWidth);
  const std::optional<GridCell> drag_source = dragged_cell();
  for (std::size_t row = app.composition.layers.size(); row-- > 0;) {
    const bool holds_drag_source = drag_source && drag_source->layer == row;
    if (skipped_out_of_view(ImVec2(row_width, std::max(kLayerHeaderHeight, kCellHeight)), holds_drag_source)) continue;
    layer_row(app, layers, action, row, drag_source);
  }
  if (ImGui::Button("+ Add layer")) app.add_layer_within_limits();
  layers.splitter.Merge(layers.draw);
  ImGui::PopStyleVar();
}

}  // namespace kv::ui

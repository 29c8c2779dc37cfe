// The library panel's header, body dispatch, built-in grid and tile.
#include "app/ui_library.h"

#include <imgui_internal.h>

#include <algorithm>
#include <utility>

#include "app/ui_clip_grid.h"
#include "app/ui_common.h"
#include "app/ui_icons.h"
#include "app/ui_library_support.h"
#include "app/ui_menus.h"
#include "app/ui_stock.h"
#include "app/ui_widgets.h"
#include "engine/engine.h"
#include "library/library.h"
#include "remix/remix.h"

namespace kv::ui {
namespace {

constexpr float kBadgeSize = 9.0f;
constexpr float kCaptionSize = 11.5f;
constexpr float kTileRounding = 4.0f;
constexpr ImU32 kTileBadgeText = IM_COL32(170, 170, 170, 255);
constexpr ImU32 kCaption = IM_COL32(215, 215, 215, 255);
constexpr ImU32 kIdleOutline = IM_COL32(50, 50, 50, 255);
constexpr const char* kRemixTooltip =
    "A fresh variation of a random library clip in the selected slot: new knobs, colour, speed and a beat-synced "
    "effect. Instant, no AI.";
constexpr const char* kOnlineTooltip = "Search free stock loops and pictures and download them into My Media";

// Draws one entry of the view list and switches the panel to `view` on a click. The measured size
// is passed on explicitly, because a selectable without one would stretch over the rest of the
// row.
void view_selector(const char* label, bool selected, LibraryView view, App& app, bool& first, const char* tooltip = nullptr) {
  const ImVec2 size = ImGui::CalcTextSize(label, nullptr, true);
  next_in_row(first, size.x, ImGui::GetStyle().ItemSpacing.x);
  first = false;
  if (ImGui::Selectable(label, selected, 0, size)) app.library_view = std::move(view);
  if (tooltip != nullptr && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tooltip);
}

// Draws a separator that wraps like any other entry, reserving a width of 2 for it.
void row_gap(bool& first) {
  next_in_row(first, 2.0f, ImGui::GetStyle().ItemSpacing.x);
  first = false;
  row_separator();
}

}  // namespace

// Call right after the previous item and before the next one, since it measures from the last
// item's right edge. With the limit at 400, an item ending at 300 and a spacing of 8, a width of
// 90 fits (398) while 100 does not (408). In that case it does nothing, and ImGui's normal flow
// starts a new line.
void next_in_row(bool first, float width, float spacing) {
  if (first) return;
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  if (ImGui::GetItemRectMax().x + spacing + width <= right) ImGui::SameLine(0.0f, spacing);
}

// Every tile uses the same item id, so the caller must push an id of its own around each call.
TileResponse media_tile(std::optional<ThumbnailImage> thumbnail, std::string_view caption, std::string_view badge,
                        ImU32 badge_colour) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const bool released = ImGui::InvisibleButton("tile", ImVec2(kTileWidth, kTileHeight));
  TileResponse response;
  response.hovered = ImGui::IsItemHovered();
  // A drag released where it started is not a click.
  response.clicked = released && ImGui::GetDragDropPayload() == nullptr;
  // This fires on the second press, whereas `clicked` fires on a release. The two therefore arrive
  // in different frames, and the first click of a double-click is reported as a plain click.
  response.double_clicked = response.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  // The button has already taken up its space, so a tile scrolled out of view keeps the scroll
  // height right and skips only the painting.
  if (!ImGui::IsItemVisible()) return response;

  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 thumb_max(min.x + kTileWidth, min.y + kTileThumbHeight);
  if (thumbnail) {
    draw->AddImage(texture_id(thumbnail->texture), min, thumb_max, ImVec2(thumbnail->uv0[0], thumbnail->uv0[1]),
                   ImVec2(thumbnail->uv1[0], thumbnail->uv1[1]), IM_COL32_WHITE);
  } else {
    draw->AddRectFilled(min, thumb_max, badge_colour, kTileRounding);
    // The badge is a view that need not end in a null, hence the explicit end pointer.
    draw->AddText(ImGui::GetFont(), kBadgeSize, ImVec2(min.x + 6.0f, min.y + 5.0f), kTileBadgeText, badge.data(),
                  badge.data() + badge.size());
  }
  if (response.hovered) {
    draw->AddRect(min, thumb_max, kAccentGreen, kTileRounding, 0, 2.0f);
  } else {
    draw->AddRect(min, thumb_max, kIdleOutline, kTileRounding, 0, 1.0f);
  }
  const std::string shown = fit_text(caption, kTileWidth, kCaptionSize).shown;
  draw->AddText(ImGui::GetFont(), kCaptionSize, ImVec2(min.x + 2.0f, min.y + 75.0f), kCaption, shown.c_str());
  return response;
}

// Lays the controls out as a row that wraps in a narrow panel. Each `place` call must come just
// before its item and be given that item's real width, or the wrapping goes wrong.
void library_header(App& app, UiState& ui) {
  bool first = true;
  auto place = [&](float width) {
    next_in_row(first, width, ImGui::GetStyle().ItemSpacing.x);
    first = false;
  };
  const char* title = "Library";
  place(ImGui::CalcTextSize(title).x);
  strong_text(title);

  place(shape_button_width(Shape::Dice, "Remix"));
  if (shape_button("##library_remix", Shape::Dice, "Remix")) {
    std::uint64_t state = remix_seed();
    // Each click takes a new seed. The false puts the clip in the slot without playing it, the
    // same flag that library_body fills from `pick->play`.
    app.put_in_selected_slot(remix_random_library_entry(state), false);
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kRemixTooltip);
  row_gap(first);

  // A reference, not a copy: after a click, the selectors further along the row already compare
  // against the new view in the same frame.
  const LibraryView& view = app.library_view;
  view_selector("All", view.kind == LibraryView::Kind::All, LibraryView{}, app, first);
  for (std::string_view category : kLibraryCategories) {
    const std::string label(category);
    const bool selected = view.kind == LibraryView::Kind::Category && view.category == category;
    view_selector(label.c_str(), selected, LibraryView{LibraryView::Kind::Category, label}, app, first);
  }
  // The width is measured anew from this text on each frame, so the row adapts when the count
  // grows from 9 to 10.
  const std::string my_media = "My Media (" + std::to_string(app.media_items.size()) + ")";
  view_selector(my_media.c_str(), view.kind == LibraryView::Kind::MyMedia, LibraryView{LibraryView::Kind::MyMedia, {}},
                app, first);
  view_selector("Online", view.kind == LibraryView::Kind::Online, LibraryView{LibraryView::Kind::Online, {}}, app, first,
                kOnlineTooltip);
  row_gap(first);

  place(kSearchWidth);
  ImGui::SetNextItemWidth(kSearchWidth);
  // The exchange uses up the request, so the field takes focus once instead of grabbing it on
  // every frame. The focus call applies to the next widget and must stay ahead of the input.
  if (std::exchange(ui.focus_library_search, false)) ImGui::SetKeyboardFocusHere();
  const std::string id = std::string("##") + kLibrarySearchId;
  input_string_hint(id.c_str(), "Search...  (Ctrl+F)", app.library_search);
  // Escape leaves the field (the toolkit's own handling) and clears the search.
  if ((ImGui::IsItemActive() || ImGui::IsItemDeactivated()) && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
    // The field may give up focus in the very frame Escape is pressed, which is why the condition
    // also accepts an item that was just deactivated.
    app.library_search.clear();
  }
  if (!app.library_search.empty()) {
    place(shape_button_width(Shape::Cross, ""));
    if (shape_button("##library_search_clear", Shape::Cross, "")) app.library_search.clear();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Clear the search");
  }
  row_gap(first);

  const char* import = "Import media...";
  place(button_width(import));
  if (ImGui::Button(import)) {
    // An empty request means there is no dialog to run.
    if (std::optional<DialogRequest> request = import_request(app)) app.run_file_dialog(*request);
  }
}

// Draws the view chosen in the header. `lowered_search` must already be in lower case, as it is
// handed on unchanged.
void library_body(App& app, UiState& ui, const std::string& lowered_search) {
  switch (app.library_view.kind) {
    case LibraryView::Kind::All:
    case LibraryView::Kind::Category:
      if (std::optional<LibraryPick> pick = library_grid(app, app.library_view, lowered_search)) {
        // The grid only reports the pick; the slot changes here, once the grid has finished
        // drawing.
        app.put_in_selected_slot(library_entry_clip(BUILTIN_LIBRARY[pick->index]), pick->play);
      }
      break;
    case LibraryView::Kind::MyMedia: my_media_view(app, ui, lowered_search); break;
    case LibraryView::Kind::Online: stock_online_view(app); break;
  }
}

// Draws the tiles that match the category and the search, and returns at most one pick per frame.
// The indices refer to BUILTIN_LIBRARY, not to positions in the filtered list, so ids, thumbnail
// keys and drag payloads keep their meaning while the search changes.
std::optional<LibraryPick> library_grid(App& app, const LibraryView& view, const std::string& lowered_search) {
  std::optional<LibraryPick> pick;
  // Gives wrapped rows the same gap as neighbouring tiles. The loop must not return early, or the
  // matching pop would be missed.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kTileSpacing, kTileSpacing));
  std::optional<std::string_view> category;
  // This view points into `view.category`, so `view` must stay unchanged while the grid is drawn.
  if (view.kind == LibraryView::Kind::Category) category = view.category;
  bool first = true;
  for (std::size_t index : library_grid_indices(category, lowered_search)) {
    const LibraryEntry& entry = BUILTIN_LIBRARY[index];
    next_in_row(first, kTileWidth, kTileSpacing);
    first = false;
    ImGui::PushID(static_cast<int>(index));
    std::optional<ThumbnailImage> thumbnail;
    // A shader row whose body is missing has nothing to draw: it keeps its placeholder.
    const bool drawable = entry.kind.tag != LibraryEntryKind::Tag::Shader || !entry.kind.code.empty();
    // Thumbnails are requested only for tiles in view, so a long library does not ask for all of
    // them at once.
    if (app.engine && drawable && tile_in_view()) {
      thumbnail = cached_thumbnail(*app.engine, library_thumbnail_key(index),
                                   [&] { return std::optional<Clip>(library_entry_clip(entry)); });
    }
    const auto [r, g, b] = category_colour(entry.category);
    const TileResponse tile = media_tile(thumbnail, entry.name, entry.category, IM_COL32(r, g, b, 255));
    // Acts on the last item, so nothing may be drawn between media_tile and this call.
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
      // ImGui copies the bytes, so the address of a loop variable is fine. The receiver has to
      // read them back as a std::size_t.
      ImGui::SetDragDropPayload(kLibraryPayloadType, &index, sizeof(index));
      ImGui::TextUnformatted(entry.name.data(), entry.name.data() + entry.name.size());
      ImGui::EndDragDropSource();
    }
    // While something is being dragged, the drag's own preview takes the tooltip's place.
    if (tile.hovered && ImGui::GetDragDropPayload() == nullptr) {
      const std::string tip = std::string(entry.name) + " \u00b7 " + std::string(entry.category) +
                              "\nDrag onto a slot, click to put it in the selected slot, double-click to also play it.";
      ImGui::SetTooltip("%s", tip.c_str());
    }
    // A double-click replaces an earlier pick, while a plain click counts only if there is none
    // yet.
    if (tile.double_clicked) {
      pick = LibraryPick{index, true};
    } else if (tile.clicked && !pick) {
      pick = LibraryPick{index, false};
    }
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
  return pick;
}

}  // namespace kv::ui

/*
 * Lays out the main window from the edges inwards: the menu, transport and status bars take their
 * heights first, the inspector takes a width on the right, the library takes a height above the
 * status bar, and the clip grid gets the remainder. Each panel's position is computed from the
 * sizes of those before it, so the order in draw_panels matters. Sizes known only after drawing
 * (the inspector's width, the library's header and content heights) are kept in UiState and used
 * for the next frame's layout.
 */
#include "app/ui_panels.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "app/ui_ai_bar.h"
#include "app/ui_clip_grid.h"
#include "app/ui_common.h"
#include "app/ui_inspector.h"
#include "app/ui_library.h"
#include "app/ui_menus.h"
#include "app/ui_status.h"
#include "app/ui_stock.h"
#include "app/ui_transport.h"
#include "engine/engine.h"
#include "library/library.h"
#include "shell/shell.h"

namespace kv::ui {
namespace {

constexpr float kMinPanelHeight = 20.0f;
constexpr float kInspectorDefaultWidth = 380.0f;
// Serves twice: as the inspector's least width and as the width kept free to its left.
constexpr float kInspectorMinWidth = 96.0f;
constexpr float kLibraryScrollMax = 230.0f;
// The share of the inspector's height that the output preview may take at most.
constexpr float kPreviewMaxShare = 0.5f;

// NoSavedSettings keeps these panels out of ImGui's settings, since their place is computed every
// frame. The inspector does not use this set, because it must be resizable and its width
// remembered.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

// The caller must call ImGui::End whatever this returns.
bool begin_panel(const char* id, ImVec2 pos, ImVec2 size, ImGuiWindowFlags flags = kPanelFlags) {
  ImGui::SetNextWindowPos(pos);
  // ImGui takes a size of 0 as a request to fit the content, so each side is at least 1.
  ImGui::SetNextWindowSize(ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
  return ImGui::Begin(id, nullptr, flags);
}

// ---- Panel contents --------------------------------------------------------------------------

void output_preview(App& app) {
  if (!app.engine) {
    coloured_text(kPureRed, "GPU renderer unavailable");
    return;
  }
  const Engine& engine = *app.engine;
  const ImVec2 available = ImGui::GetContentRegionAvail();
  const ImVec2 picture = preview_size(available.x, available.y * kPreviewMaxShare, engine.width, engine.height);
  // Also keeps a zero height away from InvisibleButton, which asserts on it.
  if (picture.x < 1.0f || picture.y < 1.0f) return;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // As wide as the panel rather than the picture, so the black bars beside a narrow picture react
  // to the mouse too.
  ImGui::InvisibleButton("output_preview", ImVec2(available.x, picture.y));
  const ImVec2 max = ImGui::GetItemRectMax();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(min, max, IM_COL32(0, 0, 0, 255));
  const float left = min.x + (available.x - picture.x) * 0.5f;
  draw->AddImage(texture_id(engine.output_texture), ImVec2(left, min.y), ImVec2(left + picture.x, max.y), ImVec2(0, 0),
                 ImVec2(1, 1), IM_COL32_WHITE);
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("Double-click to open the output window");
    // Only opens the output; the fullscreen fields are left as they are.
    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) app.output_open = true;
  }
}

// The "inspector" panel's body: the output preview, then the tab strip and the current tab in an
// area of its own that scrolls.
void inspector_panel(App& app, UiState& ui) {
  ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, 4.0f));
  output_preview(app);
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  inspector_tabs(app.inspector_tab);
  ImGui::Separator();
  // A size of (0, 0) takes all the room left under the tabs, so only this area scrolls and the
  // preview stays in view.
  if (ImGui::BeginChild("inspector_body", ImVec2(0, 0), false)) inspector_body(app, ui);
  ImGui::EndChild();
}

// The "library" panel's body: the header row, the library in its scrolling area `scroll_height`
// high, then the AI bar. Keeps the header's and the content's heights for the next layout.
void library_panel(App& app, UiState& ui, float scroll_height) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // ImGui adds the item spacing after each item, so it is subtracted here: with a spacing of 3 the
  // dummy is 1 high and the cursor moves 4.
  ImGui::Dummy(ImVec2(0.0f, 4.0f - style.ItemSpacing.y));
  const float header_top = ImGui::GetCursorPosY();
  library_header(app, ui);
  // The cursor already stands one spacing below the last row; taking that off leaves the height of
  // the rows alone.
  ui.library_header_height = ImGui::GetCursorPosY() - style.ItemSpacing.y - header_top;
  if (ImGui::BeginChild(kLibraryScrollId, ImVec2(0, scroll_height), false)) {
    library_body(app, ui, unicode_lower(app.library_search));
    // The cursor position counts from the top of the scrolled content, so this is the full height
    // even when part of it is scrolled away. If the child is not drawn, the last height stays.
    ui.library_content_height = ImGui::GetCursorPosY() - style.ItemSpacing.y;
  }
  ImGui::EndChild();
  ImGui::Separator();
  ai_bar(app);
  ImGui::Dummy(ImVec2(0.0f, 4.0f - style.ItemSpacing.y));
}

// ---- Layout ----------------------------------------------------------------------------------

float inspector_width(UiState& ui, float viewport_width) {
  // Zero or less means no width has been chosen in this run, so the saved one is looked up only
  // then.
  if (ui.inspector_width <= 0.0f) {
    ui.inspector_width = kInspectorDefaultWidth;
    // The width the user left it at in an earlier run, from the toolkit's own memory.
    if (ImGuiWindowSettings* settings = ImGui::FindWindowSettings(ImHashStr("inspector"))) {
      if (settings->Size.x > 0) ui.inspector_width = settings->Size.x;
    }
  }
  // The upper bound never falls below the lower one, as std::clamp requires. A viewport 1600 wide
  // allows 96 to 1504; one 150 wide would give 54, so both bounds become 96.
  const float widest = std::max(kInspectorMinWidth, viewport_width - kInspectorMinWidth);
  ui.inspector_width = std::clamp(ui.inspector_width, kInspectorMinWidth, widest);
  return ui.inspector_width;
}

}  // namespace

void central_panel(App& app) {
  app.cell_rects.clear();
  // Filled while the grid is drawn and applied after EndChild, so the clips do not change under
  // the drawing loop.
  GridAction action;
  if (ImGui::BeginChild("grid_scroll", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar)) {
    clip_grid(app, action);
  }
  ImGui::EndChild();
  apply_grid_action(app, action, [](std::size_t index) -> std::optional<Clip> {
    // An index beyond the built-in library yields no clip instead of reading past its end.
    if (index >= BUILTIN_LIBRARY.size()) return std::nullopt;
    return library_entry_clip(BUILTIN_LIBRARY[index]);
  });
}

ImVec2 preview_size(float available_width, float max_height, uint32_t output_width, uint32_t output_height) {
  // Rejects the zero sizes that would otherwise be divided by below.
  if (output_width == 0 || output_height == 0 || available_width <= 0.0f || max_height <= 0.0f) return ImVec2(0, 0);
  const float aspect = static_cast<float>(output_height) / static_cast<float>(output_width);
  const float height = available_width * aspect;
  if (height <= max_height) return ImVec2(available_width, height);
  // Too tall at full width, so the height decides. For 1920 x 1080 in a width of 380 the height is
  // 213.75; with a limit of 100 the picture becomes about 177.8 x 100.
  return ImVec2(max_height / aspect, max_height);
}

float menu_panel_height() { return std::max(kMinPanelHeight, ImGui::GetFrameHeight()); }
float transport_panel_height() {
  // With a frame height of 20 and a vertical padding of 8 this is 2 + 20 + 2 + 16 = 40.
  return std::max(kMinPanelHeight, 2.0f + ImGui::GetFrameHeight() + 2.0f + ImGui::GetStyle().WindowPadding.y * 2.0f);
}
float status_panel_height() {
  return std::max(kMinPanelHeight, ImGui::GetFrameHeight() + ImGui::GetStyle().WindowPadding.y * 2.0f);
}

void draw_panels(App& app, UiState& ui, shell::Frame& frame) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 origin = viewport->Pos;
  const ImVec2 size = viewport->Size;
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 row_padding(style.WindowPadding.x, 4.0f);

  // 1. "menu"
  const float menu_h = menu_panel_height();
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // The style's minimum window size could otherwise stretch this thin bar over the panel below it.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
  if (begin_panel("menu", origin, ImVec2(size.x, menu_h), kPanelFlags | ImGuiWindowFlags_MenuBar)) {
    if (ImGui::BeginMenuBar()) {
      menu_bar(app, ui, frame);
      ImGui::EndMenuBar();
    }
  }
  ImGui::End();
  ImGui::PopStyleVar(2);

  // 2. "transport"
  const float transport_h = transport_panel_height();
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(style.WindowPadding.x, style.WindowPadding.y));
  if (begin_panel("transport", ImVec2(origin.x, origin.y + menu_h), ImVec2(size.x, transport_h),
                  kPanelFlags | ImGuiWindowFlags_NoScrollbar)) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 2.0f - style.WindowPadding.y * 0.0f);
    transport_bar(app);
  }
  ImGui::End();
  ImGui::PopStyleVar();

  // 3. "status"
  const float status_h = status_panel_height();
  if (begin_panel("status", ImVec2(origin.x, origin.y + size.y - status_h), ImVec2(size.x, status_h),
                  kPanelFlags | ImGuiWindowFlags_NoScrollbar)) {
    // The engine pointer is null when there is no renderer.
    status_line(app.engine.get(), app.file_path, app.status);
  }
  ImGui::End();

  // 4. "inspector": the user drags its left edge; the toolkit keeps its width.
  const float top = origin.y + menu_h + transport_h;
  const float bottom = origin.y + size.y - status_h;
  const float side_h = std::max(1.0f, bottom - top);
  float inspector_w = inspector_width(ui, size.x);
  ImGui::SetNextWindowPos(ImVec2(origin.x + size.x - inspector_w, top));
  ImGui::SetNextWindowSize(ImVec2(inspector_w, side_h));
  // Equal least and greatest heights lock the height, so a drag can change only the width.
  ImGui::SetNextWindowSizeConstraints(ImVec2(kInspectorMinWidth, side_h), ImVec2(size.x, side_h));
  if (ImGui::Begin("inspector", nullptr,
                   ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                       ImGuiWindowFlags_NoBringToFrontOnFocus)) {
    inspector_panel(app, ui);
  }
  // Must be read before End, while the inspector is still the current window; this is how a drag
  // reaches the next frame.
  ui.inspector_width = ImGui::GetWindowWidth();
  ImGui::End();
  // The inspector was placed using the old width. On a 1600 viewport a drag from 380 to 360 gives
  // the left side 1240 at once, while a drag to 400 leaves it at 1220 for this frame.
  inspector_w = std::min(inspector_w, ui.inspector_width);

  // 5. "library", above the status panel and left of the inspector.
  const float left_w = std::max(1.0f, size.x - inspector_w);
  // Uses the height measured in the last frame: a short library shrinks the panel, a long one
  // stops at the maximum and scrolls.
  const float scroll_h = std::clamp(ui.library_content_height, 1.0f, kLibraryScrollMax);
  // The header row wraps on a narrow window: its height is the last frame's.
  const float header_h = std::max(ImGui::GetFrameHeight(), ui.library_header_height);
  // Has to match what library_panel draws, row by row. With a header of 20, a spacing of 4, a
  // scroll height of 230 and an AI bar of 24 it is 8 + 4 + 20 + 16 + 230 + 1 + 24 + 4 = 307.
  const float library_h = std::max(kMinPanelHeight, row_padding.y * 2.0f + 4.0f + header_h +
                                                        style.ItemSpacing.y * 4.0f + scroll_h + 1.0f +
                                                        ai_bar_height() + 4.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, row_padding);
  if (begin_panel("library", ImVec2(origin.x, bottom - library_h), ImVec2(left_w, library_h),
                  kPanelFlags | ImGuiWindowFlags_NoScrollbar)) {
    library_panel(app, ui, scroll_h);
  }
  ImGui::End();
  ImGui::PopStyleVar();

  // 6. The central panel with the clip grid.
  if (begin_panel("central", ImVec2(origin.x, top), ImVec2(left_w, std::max(1.0f, bottom - library_h - top)))) {
    central_panel(app);
  }
  ImGui::End();
}

}  // namespace kv::ui

/*
 * Draws the online search row and result tiles and turns clicks on the tiles into downloads,
 * cancels and placements. stock_online_view runs one pass: search row, status text, tiles, then
 * the requests. Tiles just record what was clicked in a StockAction, and apply_stock_action
 * carries it out after the loop, so the App containers the tiles point into are not changed by
 * those requests while they are drawn. The search row instead edits App at once and may start a
 * search before the tiles are drawn. An item's key links a result to its thumbnail, its download
 * job and its local file.
 */
#include "app/ui_stock.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "app/ui_clip_grid.h"
#include "app/ui_common.h"
#include "app/ui_icons.h"
#include "app/ui_library.h"
#include "app/ui_widgets.h"
#include "stock/stock_item.h"

namespace kv::ui {
namespace {

constexpr float kActionHeight = 18.0f;
constexpr ImU32 kStockBadgeColour = IM_COL32(40, 40, 40, 255);

// A text field of the given width over a std::string.
bool text_field(const char* id, const char* hint, std::string& text, float width, ImGuiInputTextFlags flags = 0) {
  // Applies to the next item only, so nothing may be submitted between this and the input.
  ImGui::SetNextItemWidth(width);
  return input_string_hint(id, hint, text, flags);
}

// Places a downloaded file's clip into the selected cell, as the library's tiles do.
void place_file(App& app, const std::filesystem::path& path, bool play) {
  std::optional<Clip> clip = app.media_clip(path);
  if (!clip) return;  // a file the grid does not take is ignored
  app.put_in_selected_slot(std::move(*clip), play);
}

// Shows one of three states: progress with a cancel button, a note that the file is local, or the
// download button. A job is tested first, so it wins over a local file.
void stock_download_button(App& app, const std::string& key, std::size_t index, const DownloadJob* job, bool local,
                           StockAction& action) {
  ImGui::PushID("stock_action");
  const ImVec2 start = ImGui::GetCursorPos();
  if (job != nullptr) {
    ImGui::ProgressBar(download_fraction(job->progress->done, job->progress->total), ImVec2(100.0f, 12.0f), "");
    ImGui::SameLine(0.0f, 4.0f);
    if (ImGui::SmallButton(kCancelSign)) action.cancel = key;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Cancel");
  } else if (local) {
    coloured_text(kAccentGreen, "\u2714 In My Media");
  } else {
    if (ImGui::SmallButton("\u2b07 Download")) action.download = index;
    probe_item("stock_download/" + key);
  }
  (void)app;
  // Going back to the start and laying one fixed-size Dummy over the area gives each state the
  // same size. Tiles thus keep their height when a button turns into a progress bar.
  ImGui::SetCursorPos(start);
  ImGui::Dummy(ImVec2(kTileWidth, kActionHeight));
  ImGui::PopID();
}

void stock_result_tile(App& app, std::size_t index, StockAction& action) {
  const stock::StockItem& item = app.stock_results[index];
  const std::string key = stock::stock_item_key(item);
  const auto local = app.stock_downloaded.find(key);
  const bool has_local = local != app.stock_downloaded.end();
  // Points into app.stock_downloads, so it holds only while that container is unchanged; it stays
  // null when no job has this key.
  const DownloadJob* job = nullptr;
  for (const DownloadJob& j : app.stock_downloads) {
    if (j.label == key) {
      job = &j;
      break;
    }
  }
  std::optional<ThumbnailImage> texture;  // a stock thumbnail is a texture of its own
  if (auto found = app.thumb_textures.find(key); found != app.thumb_textures.end()) {
    // The corners (0, 0) and (1, 1) show the whole texture. Without an entry the optional stays
    // empty and media_tile gets no image.
    texture = ThumbnailImage{found->second.id(), {0.0f, 0.0f}, {1.0f, 1.0f}};
  }

  // Labels such as "Download" repeat on each tile; the key in the ID stack keeps their widgets
  // apart.
  ImGui::PushID(key.c_str());
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2.0f, 2.0f));
  // The group makes the tile and its action area one item, so the SameLine in stock_result_tiles
  // puts the next tile beside both.
  ImGui::BeginGroup();
  const TileResponse tile = media_tile(texture, item.title, stock::badge(item.kind), kStockBadgeColour);
  if (tile.hovered) {
    const std::string hover = item.title + "\n" + item.credit + "\n" + item.page_url + "\n" +
                              std::string(stock::licence_line(item.source)) + "\n" +
                              (has_local ? "In My Media: drag it into the grid or click to place it."
                                         : "Download to use it.");
    ImGui::SetTooltip("%s", hover.c_str());
  }
  if (has_local) {
    // Attaches to the item submitted last, so no other widget may come between media_tile and
    // this.
    if (ImGui::BeginDragDropSource()) {
      const std::string text = local->second.native();
      // ImGui copies the bytes, so `text` may go out of scope. The size leaves out the terminating
      // zero, so a reader has to use the payload's size.
      ImGui::SetDragDropPayload(kFilePayloadType, text.data(), text.size());
      ImGui::TextUnformatted(item.title.c_str());
      ImGui::EndDragDropSource();
    }
    if (tile.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // A click is a press and release on the tile: a drag that ends on the grid places nothing here.
    if (tile.double_clicked) {
      // Tested before the single click, so a frame that reports both plays the clip.
      action.place = std::make_pair(local->second, true);
    } else if (tile.clicked) {
      action.place = std::make_pair(local->second, false);
    }
  }
  stock_download_button(app, key, index, job, has_local, action);
  ImGui::EndGroup();
  ImGui::PopStyleVar();
  ImGui::PopID();
}

}  // namespace

// Any source but Pexels gets the Pixabay text; stock_browser asks for it only after ruling out
// Commons. Another service with a key needs a branch here and where stock_browser picks the key
// string.
std::string stock_key_hint(const App& app) {
  return app.stock_source == stock::StockSource::Pexels ? "Free key from https://www.pexels.com/api/"
                                                        : "Free key from https://pixabay.com/api/docs/";
}

// Draws just the entries, so the caller must have the combo open. A choice sets the source and
// starts no search.
void stock_source_combo(App& app) {
  for (stock::StockSource source : stock::kStockSources) {
    const std::string name(stock::display_name(source));
    if (ImGui::Selectable(name.c_str(), app.stock_source == source)) app.stock_source = source;
  }
}

void stock_browser(App& app) {
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  // Each widget goes on the same row while it fits; the row wraps when the panel is narrow.
  auto next = [&](float width) {
    // SameLine comes first to find where the widget would start. At x = 300 with the edge at 500,
    // a field 220 wide would end at 520, so NewLine moves it down. Each call therefore needs the
    // width of the widget that follows.
    ImGui::SameLine();
    if (ImGui::GetCursorScreenPos().x + width > right) ImGui::NewLine();
  };
  ImGui::SetNextItemWidth(160.0f);
  if (begin_fitted_combo("##stock_source", stock::display_name(app.stock_source))) {
    stock_source_combo(app);
    ImGui::EndCombo();
  }
  next(ImGui::CalcTextSize("Loops").x);
  // The explicit size keeps the Selectable as wide as its text; by default it would fill the rest
  // of the row.
  if (ImGui::Selectable("Loops", app.stock_kind == stock::StockKind::Loops, 0, ImGui::CalcTextSize("Loops"))) {
    app.stock_kind = stock::StockKind::Loops;
  }
  next(ImGui::CalcTextSize("Pictures").x);
  if (ImGui::Selectable("Pictures", app.stock_kind == stock::StockKind::Pictures, 0, ImGui::CalcTextSize("Pictures"))) {
    app.stock_kind = stock::StockKind::Pictures;
  }
  next(220.0f);
  // With this flag the field returns true on Enter, not on each edit.
  const bool entered = text_field("##stock_query", "e.g. abstract neon loop, smoke, city night", app.stock_query, 220.0f,
                                  ImGuiInputTextFlags_EnterReturnsTrue);
  next(button_width("Search"));
  const bool allowed = app.stock_search_allowed();
  ImGui::BeginDisabled(!allowed);
  const bool clicked = ImGui::Button("Search");
  ImGui::EndDisabled();
  probe_item("stock_search");
  // Enter in the query field gets here even while the button is disabled, so `allowed` has to hold
  // for both ways in.
  if ((clicked || entered) && allowed) app.start_stock_search();
  if (app.stock_search_rx) {
    ImGui::SameLine();
    spinner();
  }
  if (app.stock_source != stock::StockSource::Commons) {
    next(ImGui::CalcTextSize("API key").x);
    ImGui::TextUnformatted("API key");
    next(150.0f);
    // A reference, so typing edits the chosen service's key in App directly, and the other
    // service's key is kept.
    std::string& key = app.stock_source == stock::StockSource::Pexels ? app.pexels_key : app.pixabay_key;
    const std::string hint = stock_key_hint(app);
    text_field("##stock_key", hint.c_str(), key, 150.0f, ImGuiInputTextFlags_Password);
  }
}

void stock_result_tiles(App& app, StockAction& action) {
  // 6 points between tiles; each tile pushes its own tighter spacing of 2 inside.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6.0f, 6.0f));
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  for (std::size_t i = 0; i < app.stock_results.size(); ++i) {
    // The first tile has nothing to share a row with; a SameLine there would put it beside
    // whatever was drawn before the tiles.
    if (i > 0) {
      ImGui::SameLine();
      if (ImGui::GetCursorScreenPos().x + kTileWidth > right) ImGui::NewLine();
    }
    stock_result_tile(app, i, action);
  }
  ImGui::PopStyleVar();
}

void apply_stock_action(App& app, const StockAction& action) {
  // An index into app.stock_results as drawn this frame, so it goes first, before the list can
  // change. The other two parts hold copies of a key and a path.
  if (action.download) app.start_stock_download_of(*action.download);
  if (action.cancel) app.cancel_stock_download(*action.cancel);
  if (action.place) place_file(app, action.place->first, action.place->second);
}

void stock_online_view(App& app) {
  stock_browser(app);
  if (!app.stock_status.empty()) weak_text(app.stock_status);
  StockAction action;
  if (!app.stock_results.empty()) {
    // The introduction below shows only when there are neither results nor a status text.
    stock_result_tiles(app, action);
  } else if (app.stock_status.empty()) {
    // Zero wraps at the right edge of the window's content.
    ImGui::PushTextWrapPos(0.0f);
    weak_text(
        "Free stock loops and pictures. Pexels and Pixabay need a free API key (one minute to get); Wikimedia Commons "
        "needs none. Downloads land in My Media.");
    ImGui::PopTextWrapPos();
  }
  // With nothing clicked all three parts are empty and this does nothing.
  apply_stock_action(app, action);
}

}  // namespace kv::ui

#pragma once
// The library panel: its header row (views, search, Remix, Import media), its body (the built-in
// tiles, My Media or the stock browser) and the 128 x 90 tile the lists share. UI thread only.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "app/app.h"
#include "app/ui_state.h"
#include "engine/gui_textures.h"
#include "engine/thumbnail_atlas.h"

namespace kv::ui {

inline constexpr float kTileWidth = 128.0f;
inline constexpr float kTileHeight = 90.0f;
inline constexpr float kTileThumbHeight = 72.0f;
inline constexpr float kTileSpacing = 6.0f;
inline constexpr float kSearchWidth = 140.0f;

// The toolkit ids of the header's search field and of the body's scroll area.
inline constexpr const char* kLibrarySearchId = "library_search";
inline constexpr const char* kLibraryScrollId = "library_scroll";

// What a tile saw this frame.
struct TileResponse {
  bool hovered = false;
  bool clicked = false;         // released on the tile without a drag
  bool double_clicked = false;
};

// One library tile at the cursor: exactly 128 x 90, the top 128 x 72 the thumbnail (or the badge
// colour with the badge text), an outline that turns green while hovered, and the caption cut
// with an ellipsis. It is the last item afterwards, so the caller can start a drag from it.
TileResponse media_tile(std::optional<ThumbnailImage> thumbnail, std::string_view caption, std::string_view badge,
                        ImU32 badge_colour);

// A pick in a list: the built-in entry or the file, and whether it was a double-click.
struct LibraryPick {
  std::size_t index = 0;
  bool play = false;
};
struct MediaPick {
  std::filesystem::path path;
  bool play = false;
};

// The header row: title, Remix, the view selectors, the search field, Import media.
void library_header(App& app, UiState& ui);
// The view `app.library_view` chooses, for the lower-cased search text.
void library_body(App& app, UiState& ui, const std::string& lowered_search);
// The built-in tiles of `view` (All or Category) that match the search.
std::optional<LibraryPick> library_grid(App& app, const LibraryView& view, const std::string& lowered_search);

// ---- My Media (ui_library_media.cpp) -----------------------------------------------------------
// The folder list, the tiles of the media files (or the help text without folders).
void my_media_view(App& app, UiState& ui, const std::string& lowered_search);
struct FolderSectionResult {
  std::optional<std::size_t> remove;
  bool rescan = false;
};
FolderSectionResult media_folders_section(App& app);
// One folder's chip; true when its remove button was clicked.
bool media_folder_row(const std::filesystem::path& folder, std::size_t index);
std::optional<MediaPick> media_item_list(App& app, UiState& ui, const std::string& lowered_search);

// Lays the next tile of a wrapping row: beside the last item when it still fits, else below.
void next_in_row(bool first, float width, float spacing);

}  // namespace kv::ui

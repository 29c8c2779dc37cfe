// The library's My Media view: the folder chips with their buttons and the tiles of the files the
// last walk found.
#include <string>

#include "app/ui_clip_grid.h"
#include "app/ui_common.h"
#include "app/ui_library.h"
#include "app/ui_library_support.h"
#include "app/grid_actions.h"
#include "app/ui_widgets.h"
#include "library/library.h"
#include "platform/utf8.h"

namespace kv::ui {
namespace {

constexpr float kChipMargin = 6.0f;
// Shown by my_media_view in place of the tiles while no folder has been added.
constexpr const char* kHelpText =
    "Add the folders where you keep your loops and visuals. Their videos and images show up here to drag into the "
    "grid.";

// A folder's last name; its full path when it has none (a drive root).
std::string folder_label(const std::filesystem::path& folder) {
  // filename() is empty for a path that ends in a separator, so "/a/Loops/" falls back to its
  // parent "/a/Loops" and still gives "Loops". A bare root has no relative part, skips that step
  // and is shown whole.
  std::filesystem::path name = folder.filename();
  if (name.empty() && folder.has_relative_path()) name = folder.parent_path().filename();
  return display_path(name.empty() ? folder : name);
}

// Rebuilds both caption lists when the generation or the number of items differs, so a frame
// without changes returns at once. Both lists stay parallel to `media_items`, since
// media_item_list reads them with the same index. New items in the same number are noticed only
// through `media_generation`.
void update_captions(App& app, MediaCaptions& captions) {
  if (captions.generation == app.media_generation && captions.shown.size() == app.media_items.size()) return;
  captions.generation = app.media_generation;
  captions.shown.clear();
  captions.lowered.clear();
  for (const std::filesystem::path& path : app.media_items) {
    captions.shown.push_back(platform::utf8_lossy(path.filename().native()));
    captions.lowered.push_back(unicode_lower(captions.shown.back()));
  }
}

ImU32 colour_of(std::array<std::uint8_t, 3> rgb) { return IM_COL32(rgb[0], rgb[1], rgb[2], 255); }

}  // namespace

bool media_folder_row(const std::filesystem::path& folder, std::size_t index) {
  ImGui::PushID(static_cast<int>(index));
  const std::string label = folder_label(folder);
  const ImVec2 text = ImGui::CalcTextSize(label.c_str());
  const float button_w = shape_button_width(Shape::Cross, "", true);
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // A 50 px label, 8 px spacing and a 20 px button give a chip of 12 + 50 + 8 + 20 = 90 px. The
  // small button has no vertical padding, so label and button share one font height between the
  // margins.
  const ImVec2 size(kChipMargin * 2.0f + text.x + spacing + button_w, kChipMargin * 2.0f + ImGui::GetFontSize());
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // Filled before the label and the button, because the draw list paints in order and a later fill
  // would cover them.
  ImGui::GetWindowDrawList()->AddRectFilled(min, ImVec2(min.x + size.x, min.y + size.y),
                                            ImGui::GetColorU32(ImGuiCol_FrameBg), 4.0f);
  ImGui::BeginGroup();
  ImGui::SetCursorScreenPos(ImVec2(min.x + kChipMargin, min.y + kChipMargin));
  ImGui::TextUnformatted(label.c_str());
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", display_path(folder).c_str());
  ImGui::SameLine(0.0f, spacing);
  const bool remove = shape_button("##remove_folder", Shape::Cross, "", true);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Remove folder from the library");
  // The dummy spans the whole chip, margins included, so the group ends up with the chip's size
  // and the next item is laid out from its edge, not from the button's. The tooltips come earlier
  // because IsItemHovered asks about the last item.
  ImGui::SetCursorScreenPos(min);
  ImGui::Dummy(size);
  ImGui::EndGroup();
  ImGui::PopID();
  return remove;
}

FolderSectionResult media_folders_section(App& app) {
  FolderSectionResult result;
  const char* add = "+ Add folder...";
  if (ImGui::Button(add)) app.run_file_dialog(DialogRequest::add_media_folder());
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  for (std::size_t i = 0; i < app.media_folders.size(); ++i) {
    // This width only decides whether the row wraps; media_folder_row measures the chip it draws.
    const float width = ImGui::CalcTextSize(folder_label(app.media_folders[i]).c_str()).x + 40.0f;
    next_in_row(false, width, spacing);
    // Only noted here, because erasing a folder now would shift the list under the loop.
    // my_media_view acts on it afterwards.
    if (media_folder_row(app.media_folders[i], i)) result.remove = i;
  }
  if (!app.media_folders.empty()) {
    next_in_row(false, button_width("Rescan"), spacing);
    result.rescan = ImGui::Button("Rescan");
    if (app.media_scan_running()) {
      next_in_row(false, ImGui::CalcTextSize("Scanning...").x, spacing);
      weak_text("Scanning...");
    }
  }
  return result;
}

std::optional<MediaPick> media_item_list(App& app, UiState& ui, const std::string& lowered_search) {
  update_captions(app, ui.media_captions);
  const MediaCaptions& captions = ui.media_captions;
  std::optional<MediaPick> pick;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kTileSpacing, kTileSpacing));
  // Tracks the first tile drawn, not index 0: when the search skips items 0 to 2, item 3 still
  // starts the row.
  bool first = true;
  for (std::size_t i = 0; i < app.media_items.size(); ++i) {
    if (!lowered_search.empty() && captions.lowered[i].find(lowered_search) == std::string::npos) continue;
    const std::filesystem::path& path = app.media_items[i];
    // Tags and clips are bounds-checked on their own, as either list may be shorter than the
    // items. An item without a tag counts as an image.
    const MediaTag tag = i < app.media_tags.size() ? app.media_tags[i] : MediaTag::Image;
    // Must come before tile_in_view, which tests the cursor position set here.
    next_in_row(first, kTileWidth, kTileSpacing);
    first = false;
    // The index keeps files with the same name in different folders apart.
    ImGui::PushID(static_cast<int>(i));
    std::optional<ThumbnailImage> thumbnail;
    // Videos always show their placeholder.
    if (app.engine && tag != MediaTag::Video && tile_in_view()) {
      // The clip that placing the file makes: an ISF file's with its default input values, which
      // draw its picture (all zero often draw nothing), under the key the grid's clip has too.
      if (i < app.media_clips.size() && app.media_clips[i]) {
        const Clip& clip = *app.media_clips[i];
        thumbnail = app.engine->thumbnail(clip_thumbnail_key(clip), clip);
      }
    }
    const TileResponse tile = media_tile(thumbnail, captions.shown[i], media_tag_text(tag), colour_of(media_tag_colour(tag)));
    probe_item("media_tile/" + captions.shown[i]);
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
      const std::string& bytes = path.native();
      // The payload is the raw path without a terminating zero, so a receiver has to use its size.
      // ImGui copies the bytes.
      ImGui::SetDragDropPayload(kFilePayloadType, bytes.data(), bytes.size());
      ImGui::TextUnformatted(captions.shown[i].c_str());
      ImGui::EndDragDropSource();
    }
    if (tile.hovered && ImGui::GetDragDropPayload() == nullptr) ImGui::SetTooltip("%s", display_path(path).c_str());
    // A double-click replaces a pick already made this frame, while a single click only fills an
    // empty one.
    if (tile.double_clicked) {
      pick = MediaPick{path, true};
    } else if (tile.clicked && !pick) {
      pick = MediaPick{path, false};
    }
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
  return pick;
}

void my_media_view(App& app, UiState& ui, const std::string& lowered_search) {
  const FolderSectionResult folders = media_folders_section(app);
  // Removal wins over a rescan if both are reported. It runs before the check below, so removing
  // the last folder brings up the help text in the same frame.
  if (folders.remove) {
    app.remove_media_folder(*folders.remove);
  } else if (folders.rescan) {
    app.rescan_media();
  }
  if (app.media_folders.empty()) {
    weak_text(kHelpText);
    return;
  }
  if (std::optional<MediaPick> pick = media_item_list(app, ui, lowered_search)) {
    // A file that yields no clip leaves the selected slot as it was.
    if (std::optional<Clip> clip = app.media_clip(pick->path)) app.put_in_selected_slot(std::move(*clip), pick->play);
  }
}

}  // namespace kv::ui

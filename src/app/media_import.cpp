// Clips that come into the grid from outside it: imported and dropped media files, finished job
// clips, and the FFmpeg download that video clips need.
#include <algorithm>

#include "app/app.h"
#include "engine/engine.h"
#include "media/ffmpeg.h"
#include "platform/thread.h"
#include "platform/utf8.h"

namespace kv {
namespace fs = std::filesystem;

namespace {

// The first empty cell of a layer, searching from column 0.
std::optional<std::uint64_t> first_empty_cell(const Layer& layer) {
  // Searches from the left so that gaps are filled before the grid grows; nullopt means the layer
  // is full, and free_slot and place_job_clip then add a column.
  for (std::size_t column = 0; column < layer.clips.size(); ++column) {
    if (!layer.clips[column]) return column;
  }
  return std::nullopt;
}

// The body of the "download" thread of Download FFmpeg: runs the download and sends its outcome
// once (to nobody when the application is gone).
void download_ffmpeg_job(const FfmpegDownloader& download, OneShot<Status>::Sender& result) {
  result.send(download());
}

}  // namespace

std::string App::grid_full_message(bool columns) {
  return columns ? "The grid is full: a composition has at most " + std::to_string(kMaxColumns) + " columns."
                 : "The grid is full: a composition has at most " + std::to_string(kMaxLayers) + " layers.";
}

// A refusal leaves the composition alone and puts the reason in `status`; import_files and
// free_slot return on false without a text of their own.
bool App::add_layer_within_limits() {
  if (composition.layers.size() >= kMaxLayers) {
    status = grid_full_message(false);
    return false;
  }
  add_layer(composition);
  return true;
}

bool App::add_column_within_limits() {
  if (composition.columns >= kMaxColumns) {
    status = grid_full_message(true);
    return false;
  }
  composition.add_column();
  return true;
}

// Puts each accepted file in the next column of one layer, replacing what is there. Refused files
// use up no column: a.mp4, notes.txt and b.png from column 6 land in 6 and 7. The selection stays
// as it was.
void App::import_files(const std::vector<fs::path>& paths, std::size_t layer_index, std::uint64_t column) {
  // Must come before the clamp below: with no layers, `size() - 1` would wrap round to a huge
  // index.
  if (composition.layers.empty() && !add_layer_within_limits()) return;
  std::size_t layer = std::min(layer_index, composition.layers.size() - 1);
  std::uint64_t next = column;
  std::size_t imported = 0;
  for (const fs::path& path : paths) {
    // A name that is not Unicode could never be saved (files and settings hold text).
    if (!platform::is_valid_utf8(path.native())) {
      status = "Skipped " + display_path(path) + ": the file name is not valid Unicode.";
      continue;
    }
    std::optional<Clip> clip = Clip::from_path(path, isf_defaults_);
    if (!clip) {
      status = "Unsupported file: " + display_path(path);
      continue;
    }
    // Adds as many columns as it takes for `next` to exist: with 8 columns and `next` 9, two are
    // added.
    bool room = true;
    while (room && next >= composition.columns) room = add_column_within_limits();
    if (!room) {
      // The refused column has just written its reason into `status`, so it is copied before the
      // count goes in front of it. Clips already placed stay; the remaining files are not tried.
      std::string full = status;
      status = imported > 0 ? "Imported " + std::to_string(imported) + " clip(s). " + full : full;
      return;
    }
    composition.layers[layer].clips[static_cast<std::size_t>(next)] = std::move(*clip);
    ++imported;
    ++next;
  }
  // Replaces the text of any file refused in the loop, so a refusal shows only when nothing was
  // imported.
  if (imported > 0) status = "Imported " + std::to_string(imported) + " clip(s)";
}

std::optional<Clip> App::media_clip(const fs::path& path) const { return Clip::from_path(path, isf_defaults_); }

// The target is the cell under the pointer, else the selection, else the first cell. A drop of
// nothing but empty paths returns before `status` is touched.
void App::import_dropped_files(const std::vector<fs::path>& dropped, std::optional<std::pair<float, float>> pointer) {
  std::vector<fs::path> paths;
  for (const fs::path& path : dropped) {
    if (!path.empty()) paths.push_back(path);
  }
  if (paths.empty()) return;
  GridCell target{0, 0};
  const CellRect* hit = nullptr;
  if (pointer) {
    auto found = std::find_if(cell_rects.begin(), cell_rects.end(),
                              [&](const CellRect& rect) { return rect.contains(pointer->first, pointer->second); });
    if (found != cell_rects.end()) hit = &*found;
  }
  // A pointer outside the drawn cells falls back to the selection, just as no pointer does.
  if (hit != nullptr) {
    target = hit->cell;
  } else if (selection) {
    target = *selection;
  }
  import_files(paths, target.layer, target.column);
}

// Finds a cell to fill, growing the grid if it must: the selected cell, then the first gap in its
// layer, then a new column. With three layers of 8 columns, the last one full, selection {9, 20}
// is clamped to layer 2 and gives {2, 8}. On nullopt the reason is in `status`.
std::optional<GridCell> App::free_slot() {
  if (composition.layers.empty() && !add_layer_within_limits()) return std::nullopt;
  GridCell cell{0, 0};
  if (selection) cell = {std::min(selection->layer, composition.layers.size() - 1), selection->column};
  const Layer& layer = composition.layers[cell.layer];
  if (cell.column < layer.clips.size() && !layer.clips[static_cast<std::size_t>(cell.column)]) return cell;
  if (std::optional<std::uint64_t> empty = first_empty_cell(layer)) return GridCell{cell.layer, *empty};
  // Read before growing: the old column count is the index of the new column.
  std::uint64_t added = composition.columns;
  if (!add_column_within_limits()) return std::nullopt;
  return GridCell{cell.layer, added};
}

// A job's result counts only if its layer still exists and the edit counter equals the one handed
// in with the job. The layer is looked up by id because its index can shift when layers are added
// or removed.
std::optional<std::size_t> App::job_layer_index(std::uint64_t layer_id, std::uint64_t job_edit_counter,
                                                std::string_view name) {
  const Layer* layer = composition.find_layer(layer_id);
  if (layer == nullptr || job_edit_counter != edit_counter) {
    ai_status = "\"" + std::string(name) + "\" was discarded: the set changed while it was being made.";
    return std::nullopt;
  }
  // The distance from the first layer is the index; this needs find_layer to point into
  // `composition.layers` itself.
  return static_cast<std::size_t>(layer - composition.layers.data());
}

// Prefers the column asked for, but unlike import_files never replaces a clip: a taken cell sends
// it to the layer's first gap, then to a new column. When it is discarded, the selection and
// inspector tab stay as they were.
void App::place_job_clip(std::uint64_t layer_id, std::uint64_t column, std::uint64_t job_edit_counter, Clip clip) {
  const std::optional<std::size_t> layer_index = job_layer_index(layer_id, job_edit_counter, clip.name);
  if (!layer_index) return;
  const Layer& layer = composition.layers[*layer_index];
  std::optional<std::uint64_t> target;
  if (column < layer.clips.size() && !layer.clips[static_cast<std::size_t>(column)]) {
    target = column;
  } else {
    target = first_empty_cell(layer);
  }
  if (!target) {
    std::uint64_t added = composition.columns;
    if (!add_column_within_limits()) {
      ai_status = "\"" + clip.name + "\" was discarded: " + grid_full_message(true);
      return;
    }
    target = added;
  }
  // Takes the name before the next statement moves the clip away.
  ai_status = "Created \"" + clip.name + "\" - click it to play";
  composition.layers[*layer_index].clips[static_cast<std::size_t>(*target)] = std::move(clip);
  sync_engine();
  selection = GridCell{*layer_index, *target};
  inspector_tab = InspectorTab::Clip;
}

void App::start_ffmpeg_download() {
  auto [sender, receiver] = OneShot<Status>::make();
  // A Sender can't be copied, so a shared pointer holds it and the lambda stays copyable. When the
  // last owner goes, the Sender's destructor marks the channel closed, which poll_ffmpeg_download
  // reports as a failure.
  auto shared_sender = std::make_shared<OneShot<Status>::Sender>(std::move(sender));
  // The thread gets its own downloader and the sender, not the App, so it never touches UI state.
  FfmpegDownloader downloader =
      ffmpeg_downloader_ ? ffmpeg_downloader_ : FfmpegDownloader([] { return media::download_ffmpeg(media::default_ffmpeg_archive()); });
  Status started = platform::spawn_named_thread(
      "download", [downloader = std::move(downloader), shared_sender] { download_ffmpeg_job(downloader, *shared_sender); },
      "failed to spawn ffmpeg download thread");
  if (!started) {
    status = "FFmpeg download failed: " + started.error();
    return;
  }
  // Stored only once the thread runs; a set `ffmpeg_download` means that an outcome is still to be
  // polled.
  ffmpeg_download = std::move(receiver);
  status = "Downloading FFmpeg...";
}

void App::poll_ffmpeg_download() {
  if (!ffmpeg_download) return;
  std::optional<Status> outcome;
  switch (ffmpeg_download->try_receive(outcome)) {
    case OneShot<Status>::Receiver::Poll::Pending:
      return;
    case OneShot<Status>::Receiver::Poll::Ready:
      // `*outcome` is the Status inside the optional, so this tests whether the download
      // succeeded, not whether a value arrived.
      status = *outcome ? std::string("FFmpeg ready.") : "FFmpeg download failed: " + outcome->error();
      break;
    case OneShot<Status>::Receiver::Poll::Closed:
      // A download thread that ended without an outcome must not keep the menu item disabled.
      status = "FFmpeg download failed: the download stopped unexpectedly.";
      break;
  }
  // Needed after Ready too: the value has been taken out, so another poll would find the channel
  // closed and replace "FFmpeg ready." with a failure.
  ffmpeg_download.reset();
}

}  // namespace kv

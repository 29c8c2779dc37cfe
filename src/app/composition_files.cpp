// New, open and save of composition files, and the installing of a new composition.
#include <algorithm>
#include <vector>

#include "app/app.h"
#include "app/change_detection.h"
#include "engine/engine.h"
#include "platform/atomic_file.h"

namespace kv {
namespace fs = std::filesystem;

fs::path temp_save_path(const fs::path& target) {
  fs::path temp = target;
  temp.replace_extension("kavaleon.tmp");
  return temp;
}

void App::confirm_new_or_open(PendingAction action) {
  if (!has_unsaved_changes()) {
    new_or_open(action);
    return;
  }
  confirm_discard = action;
}

void App::new_or_open(PendingAction action) {
  switch (action) {
    case PendingAction::Open:
      run_file_dialog(DialogRequest::open_composition());
      break;
    case PendingAction::New:
      set_composition(default_composition(), std::nullopt);
      status = "New composition";
      break;
  }
}

void App::resolve_unsaved_changes(UnsavedChoice choice) {
  if (!confirm_discard) return;
  PendingAction pending = *confirm_discard;
  switch (choice) {
    case UnsavedChoice::SaveAndContinue:
      if (!file_path) return;  // the button is only offered with a file path
      save_composition_to(fs::path(*file_path));
      if (has_unsaved_changes()) return;  // the save failed: the dialog stays with its error
      confirm_discard.reset();
      new_or_open(pending);
      break;
    case UnsavedChoice::Discard:
      confirm_discard.reset();
      new_or_open(pending);
      break;
    case UnsavedChoice::Cancel:
      confirm_discard.reset();
      break;
  }
}

void App::save_composition(bool save_as) {
  if (save_as || !file_path) {
    run_file_dialog(DialogRequest::save_composition());
    return;
  }
  save_composition_to(fs::path(*file_path));
}

void App::save_composition_to(const fs::path& path) {
  auto report_failure = [&](const std::string& error) {
    status = "Could not save " + display_path(path) + ": " + error;
  };
  Result<std::string> text = composition.to_json_pretty();
  if (!text) {
    report_failure(text.error());
    return;
  }
  // Written beside the target, flushed to disk and renamed over it: a crash or a full disk
  // leaves the previous file whole.
  if (Status written = platform::write_file_atomic(path, *text, temp_save_path(path)); !written) {
    report_failure(written.error());
    return;
  }
  status = "Saved " + display_path(path);
  saved_json = composition_json(composition);
  file_path = path;
}

std::optional<std::string> limits_cut_text(const Composition& c) {
  const std::uint64_t columns_kept = std::clamp<std::uint64_t>(c.columns, 1, kMaxColumns);
  const std::size_t layers_kept = std::min(c.layers.size(), kMaxLayers);
  std::uint64_t clips_left_out = 0;
  for (std::size_t i = 0; i < c.layers.size(); ++i) {
    const auto& cells = c.layers[i].clips;
    for (std::size_t column = 0; column < cells.size(); ++column) {
      if (cells[column] && (i >= layers_kept || column >= columns_kept)) ++clips_left_out;
    }
  }
  std::vector<std::string> kept;
  if (c.columns > columns_kept) {
    kept.push_back(std::to_string(columns_kept) + " of " + std::to_string(c.columns) + " columns");
  }
  if (c.layers.size() > layers_kept) {
    kept.push_back(std::to_string(layers_kept) + " of " + std::to_string(c.layers.size()) + " layers");
  }
  std::string text;
  if (!kept.empty()) text = kept.size() == 2 ? kept[0] + " and " + kept[1] + " kept" : kept[0] + " kept";
  if (clips_left_out > 0) {
    text += (text.empty() ? "" : ", ") + std::to_string(clips_left_out) + (clips_left_out == 1 ? " clip" : " clips") +
            " left out";
  }
  if (text.empty()) return std::nullopt;
  return text;
}

Result<std::string> read_composition_file(const fs::path& path) {
  return platform::read_regular_file(path, kMaxCompositionFileBytes);
}

void App::open_composition_from(const fs::path& path) { open_composition_read(path, read_composition_file(path)); }

void App::open_composition_read(const fs::path& path, const Result<std::string>& bytes) {
  auto report_failure = [&](const std::string& error) {
    status = "Could not open " + display_path(path) + ": " + error;
  };
  if (!bytes) {
    report_failure(bytes.error());
    return;
  }
  Result<Composition> parsed = parse_composition_json(*bytes);
  if (!parsed) {
    report_failure(parsed.error());
    return;
  }
  // The grid limits stay, but the user hears what did not fit before a save writes it away.
  const std::optional<std::string> cut = limits_cut_text(*parsed);
  sanitize_composition(*parsed, isf_defaults_);
  set_composition(std::move(*parsed), path);
  status = "Opened " + display_path(path);
  if (cut) status += ", cut to fit: " + *cut + "; a save writes only what was kept.";
}

void App::set_composition(Composition replacement, std::optional<fs::path> path) {
  clock.set_bpm(clamp_bpm(replacement.bpm));
  composition = std::move(replacement);
  saved_json = composition_json(composition);
  ++edit_counter;
  selection = GridCell{0, 0};
  file_path = std::move(path);
  // A replaced show starts a history of its own: an undo must never bring the previous show
  // back under the new file's name. This frame's snapshot (if taken already) belongs to the old
  // show too.
  undo_stack.clear();
  redo_stack.clear();
  undo_candidate.reset();
  held_undo.reset();
  undo_held_this_frame = false;
  sync_engine();
}

}  // namespace kv

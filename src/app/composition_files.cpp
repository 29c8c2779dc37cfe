// New, open and save of composition files, and the installing of a new composition.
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
  sanitize_composition(*parsed, isf_defaults_);
  set_composition(std::move(*parsed), path);
  status = "Opened " + display_path(path);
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
  sync_engine();
}

}  // namespace kv

// Undo and redo: whole snapshots of the composition, one per frame whose grid structure changed.
#include "app/app.h"
#include "app/change_detection.h"
#include "engine/engine.h"

namespace kv {
namespace {

// Snapshots the frame update keeps; the oldest is dropped beyond this.
constexpr std::size_t kMaxUndoSnapshots = 40;

}  // namespace

void App::take_undo_snapshot() { undo_candidate = UndoCandidate{structure_hash(composition), composition}; }

void App::push_undo_snapshot() {
  std::optional<UndoCandidate> candidate = std::move(undo_candidate);
  undo_candidate.reset();
  if (skip_undo) {
    skip_undo = false;
    return;
  }
  if (!candidate || structure_hash(composition) == candidate->hash) return;
  if (undo_stack.size() >= kMaxUndoSnapshots) {
    undo_stack.erase(undo_stack.begin(), undo_stack.begin() + (undo_stack.size() - kMaxUndoSnapshots + 1));
  }
  undo_stack.push_back(std::move(candidate->copy));
  redo_stack.clear();
}

void App::undo() {
  if (undo_stack.empty()) {
    status = "Nothing to undo";
    return;
  }
  Composition restored = std::move(undo_stack.back());
  undo_stack.pop_back();
  redo_stack.push_back(std::exchange(composition, std::move(restored)));
  after_undo_redo("Undo");
}

void App::redo() {
  if (redo_stack.empty()) {
    status = "Nothing to redo";
    return;
  }
  Composition restored = std::move(redo_stack.back());
  redo_stack.pop_back();
  undo_stack.push_back(std::exchange(composition, std::move(restored)));
  after_undo_redo("Redo");
}

void App::after_undo_redo(std::string_view word) {
  skip_undo = true;
  ++edit_counter;
  // The clock only re-anchors when the tempo differs, so the beat count carries on.
  clock.set_bpm(clamp_bpm(composition.bpm));
  sync_engine();
  status = std::string(word);
}

bool App::has_unsaved_changes() const { return composition_json(composition) != saved_json; }

}  // namespace kv

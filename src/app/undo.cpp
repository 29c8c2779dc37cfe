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

void App::hold_undo_step() {
  if (!held_undo && undo_candidate) held_undo = undo_candidate;
  undo_held_this_frame = held_undo.has_value();
}

void App::push_undo_snapshot() {
  std::optional<UndoCandidate> candidate = std::move(undo_candidate);
  undo_candidate.reset();
  if (skip_undo) {
    skip_undo = false;
    held_undo.reset();  // an undo, a redo or a new show ends the held edit without a step
    undo_held_this_frame = false;
    return;
  }
  if (held_undo) {
    if (std::exchange(undo_held_this_frame, false)) return;
    candidate = std::move(held_undo);
    held_undo.reset();
  }
  if (!candidate || structure_hash(composition) == candidate->hash) return;
  if (undo_stack.size() >= kMaxUndoSnapshots) {
    undo_stack.erase(undo_stack.begin(), undo_stack.begin() + (undo_stack.size() - kMaxUndoSnapshots + 1));
  }
  undo_stack.push_back(std::move(candidate->copy));
  redo_stack.clear();
}

// Moves the composition onto `to` and installs the last snapshot of `from`.
void App::step_history(std::vector<Composition>& from, std::vector<Composition>& to, std::string_view word,
                       std::string_view nothing) {
  if (from.empty()) {
    status = std::string(nothing);
    return;
  }
  Composition restored = std::move(from.back());
  from.pop_back();
  to.push_back(std::exchange(composition, std::move(restored)));
  after_undo_redo(word);
}

void App::undo() { step_history(undo_stack, redo_stack, "Undo", "Nothing to undo"); }

// The undo stack takes no limit here: it cannot outgrow the steps that undo took from it.
void App::redo() { step_history(redo_stack, undo_stack, "Redo", "Nothing to redo"); }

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

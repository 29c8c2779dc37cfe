// The cell menu's entries on the App.
#include "app/cell_actions.h"

#include "engine/engine.h"

namespace kv {
namespace {

// The next cell of the same layer, adding a column when `cell` is in the last one.
std::optional<GridCell> next_cell(App& app, GridCell cell) {
  // The grid grows only when needed: with 8 columns, column 6 goes to 7 at once, while column 7
  // first needs a ninth column. If that is refused there is no next cell.
  if (cell.column + 1 >= app.composition.columns && !app.add_column_within_limits()) return std::nullopt;
  return GridCell{cell.layer, cell.column + 1};
}

}  // namespace

std::vector<CellMenuEntry> cell_menu_entries(const App& app, GridCell cell) {
  std::vector<CellMenuEntry> entries = {CellMenuEntry::Generator, CellMenuEntry::TextLyrics,
                                        CellMenuEntry::ImportMedia, CellMenuEntry::LearnTriggerClip,
                                        CellMenuEntry::LearnTriggerColumn};
  if (app.cell_holds_clip(cell)) {
    entries.insert(entries.end(), {CellMenuEntry::Remix, CellMenuEntry::Duplicate, CellMenuEntry::Remove});
  }
  return entries;
}

Clip generator_clip(Generator generator) {
  Clip clip;
  clip.name = std::string(display_name(generator));
  clip.source = generator;
  clip.speed = 1.0f;
  clip.param_a = 0.5f;
  clip.param_b = 0.0f;
  clip.color = {1.0f, 1.0f, 1.0f};
  clip.playback = Playback{LoopMode::loop(), 0.0f, 1.0f, false};
  return clip;
}

void fill_with_generator(App& app, GridCell cell, Generator generator) {
  if (!app.cell_exists(cell)) return;
  app.put_clip(cell, generator_clip(generator));
  app.selection = cell;
}

void fill_with_text(App& app, GridCell cell) {
  if (!app.cell_exists(cell)) return;
  app.put_clip(cell, Clip::text(default_text_clip()));
  app.selection = cell;
  app.inspector_tab = InspectorTab::Clip;
}

void import_into_cell(App& app, GridCell cell) {
  if (!app.cell_exists(cell)) return;
  app.selection = cell;
  // The layer goes in by id, not by index: the dialog's answer comes later, when the index could
  // stand for another layer.
  app.run_file_dialog(DialogRequest::import_media(app.composition.layers[cell.layer].id, cell.column));
}

bool duplicate_to_next_column(App& app, GridCell cell) {
  if (!app.cell_holds_clip(cell)) return false;
  // A copy, not a reference: adding a column can reallocate the layer's cells, which would leave a
  // reference dangling.
  Clip copy = *app.composition.layers[cell.layer].clips[static_cast<std::size_t>(cell.column)];
  std::optional<GridCell> next = next_cell(app, cell);
  if (!next) return false;
  app.put_clip(*next, std::move(copy));
  return true;
}

bool remix_into_next_column(App& app, GridCell cell, const ClipRemixer& remix, std::uint64_t seed) {
  // Calling an empty std::function throws, so a missing remixer is turned away here, before
  // anything changes.
  if (!remix || !app.cell_holds_clip(cell)) return false;
  // The remixer advances this local state, so the caller's seed stays as it was and the same seed
  // starts from the same state again.
  std::uint64_t state = seed;
  // Made before next_cell may add a column, while the source cell is certainly in place. When the
  // grid cannot grow, the variation is dropped and no clip is replaced.
  Clip variation = remix(*app.composition.layers[cell.layer].clips[static_cast<std::size_t>(cell.column)], state);
  std::optional<GridCell> next = next_cell(app, cell);
  if (!next) return false;
  app.put_clip(*next, std::move(variation));
  // Runs after put_clip, so the composition handed over already contains the variation. An App
  // without an engine skips this.
  if (app.engine) app.engine->sync_composition(app.composition);
  return true;
}

void remove_clip(App& app, GridCell cell) { app.clear_cell(cell); }

void select_layer(App& app, std::size_t layer) {
  // The index may be out of date or out of range; then neither the selection nor the tab changes.
  if (layer >= app.composition.layers.size()) return;
  app.selection = GridCell{layer, app.selection ? app.selection->column : 0};
  app.inspector_tab = InspectorTab::Layer;
}

std::optional<Side> next_side(std::optional<Side> side) {
  if (!side) return Side::A;
  if (*side == Side::A) return Side::B;
  return std::nullopt;
}

}  // namespace kv

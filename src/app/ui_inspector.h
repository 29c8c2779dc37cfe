#pragma once
// The inspector: the tab strip and the body of the Clip, Layer and Composition tabs with their
// property grids, effect chains, ISF inputs, text clip rows and the AI clip box. UI thread only.
#include <optional>

#include "app/app.h"
#include "app/ui_state.h"

namespace kv::ui {

// "Clip", "Layer", "Composition" as selectable labels in one row.
void inspector_tabs(InspectorTab& tab);

// The current tab's content; the frame's outcomes are applied before it returns.
void inspector_body(App& app, UiState& ui);

// The clip tab's property rows (inside the grid "clip_props"); true while a field that is part of
// the grid's structure (the name, a text clip's text) is being typed in, which makes the whole
// typing edit one undo step.
bool clip_properties_panel(Clip& clip, std::optional<float> video_position, UiState& ui);
// The "In / Out" row's content.
void in_out_controls(Playback& playback);
// The "Play" row's content.
void loop_mode_controls(Playback& playback, bool is_video);

}  // namespace kv::ui

#pragma once
// The mixer strip at the start of each grid row: the layer's live preview, its name, the Stop,
// Solo, Bypass and crossfader-side buttons, the opacity slider and the blend drop-down, with the
// layer menu ("Delete layer", MIDI learn) on a right click.
#include <cstddef>
#include <optional>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.h"
#include "app/grid_actions.h"

namespace kv::ui {

// The header's outer size: 320 x 54 of content, a margin of 4 and a stroke of 1 on every side.
inline constexpr float kLayerHeaderStroke = 1.0f;
inline constexpr float kLayerHeaderMargin = 4.0f;
inline constexpr float kLayerHeaderContentWidth = 320.0f;
inline constexpr float kLayerHeaderContentHeight = 54.0f;
inline constexpr float kLayerHeaderWidth = kLayerHeaderContentWidth + 2 * (kLayerHeaderMargin + kLayerHeaderStroke);
inline constexpr float kLayerHeaderHeight = kLayerHeaderContentHeight + 2 * (kLayerHeaderMargin + kLayerHeaderStroke);

// Where the header's parts sit for a frame whose top-left corner is `frame_min`, in the current
// style and font (screen points).
struct LayerHeaderLayout {
  ImRect frame, preview, name, stop, solo, bypass, side, opacity, blend;
};
LayerHeaderLayout layer_header_layout(ImVec2 frame_min, std::optional<Side> side);

// The crossfader side as the side button shows it: "A", "B", or an en dash for none.
const char* side_label(std::optional<Side> side);

// Draws the header of layer `index`; "Delete layer" goes to `action`.
void layer_header(App& app, std::size_t index, bool selected, GridAction& action);

// The entries of a blend drop-down: the eight modes by name, the current one selected.
void blend_mode_names(BlendMode& blend);

}  // namespace kv::ui

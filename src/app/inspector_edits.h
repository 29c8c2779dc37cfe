#pragma once
// The inspector's edits that need more than the value under a widget, as plain functions over the
// application and the model: the effect chains' deferred edits and requests, the In / Out range,
// the loop mode choices, the clip's source line, the layer menu, the output size presets, the AI
// clip box's outcomes and the line advance of text clips. The widgets (ui_inspector.cpp and its
// neighbours) only collect what was asked and call these. UI thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ai_services.h"
#include "model/composition.h"

namespace kv {

class App;
struct GridCell;

// ---- Effect chains ------------------------------------------------------------------------------

// What an effect chain editor asks its host for in one frame.
struct EffectChainRequest {
  enum class Kind : std::uint8_t { WriteWithAi, Refine };
  Kind kind = Kind::WriteWithAi;
  CustomShader shader;  // Refine: the AI effect's current shader, with its earlier versions
  std::string text;     // Refine: the instruction as typed

  static EffectChainRequest write_with_ai() { return {}; }
  static EffectChainRequest refine(CustomShader shader, std::string text) {
    return {Kind::Refine, std::move(shader), std::move(text)};
  }
};

// The removal and the move an editor collects while it draws the rows, applied after the last.
struct ChainEdits {
  std::optional<std::size_t> remove;
  std::optional<std::pair<std::size_t, std::size_t>> move;  // the two entries swap places
  bool empty() const { return !remove && !move; }
};

// Applies the removal, then the move (ignored unless both indices are inside the chain).
void apply_chain_edits(std::vector<Effect>& effects, const ChainEdits& edits);

// The host's part: "Write one with AI" switches the AI bar to this chain, a refine asks the AI.
void apply_chain_request(App& app, const EffectChainRef& chain, const std::optional<EffectChainRequest>& request);

// Replaces an AI effect's shader by its previous version (one step back; the values stay).
void revert_effect(Effect& effect);

// ---- Clip properties ---------------------------------------------------------------------------

// Keeps in and out points finite, inside 0..1 and at least 0.01 apart, and a Beats count in 1..256.
void keep_in_out(Playback& playback);

// The loop mode drop-down's entries: Loop; Bounce and Once for videos; Beats with the current
// count, or 4.
std::vector<LoopMode> loop_mode_choices(const LoopMode& current, bool is_video);
// An entry's text: the mode's label, "Beat loop" for the Beats entry.
std::string loop_mode_choice_label(const LoopMode& choice);

// Lines of a text: pieces between line feeds, "\r\n" counting as one break, a final break
// starting no line; an empty text has none.
std::size_t text_line_count(std::string_view text);

// The clip tab's "Source" row.
struct SourceLine {
  std::string text;
  bool elided = false;  // one line cut with an ellipsis
  std::string hover;    // empty: no hover text
};
SourceLine source_line(const ClipSource& source);

// ---- AI clip box -------------------------------------------------------------------------------

// What the AI clip box asked for in one frame.
struct ClipBoxOutcome {
  std::optional<CustomShader> refine;  // the clip's current shader
  std::optional<CustomShader> revert;  // the previous version
  std::optional<std::string> edit;     // the current shader's prompt
};

// The clip becomes the previous version: its name and shader, the knob values staying.
void revert_clip_shader(Clip& clip, CustomShader previous);
// After the clip's effect chain: the AI bar gets the prompt, then a refine starts from
// App.refine_text (emptied) with `cell` selected.
void apply_clip_box_outcome(App& app, GridCell cell, ClipBoxOutcome outcome);

// ---- Layer and composition ---------------------------------------------------------------------

// The layer menu's requests of one frame: a move by +1 (up) or -1 (down), then a deletion.
struct LayerMenuOutcome {
  int move = 0;
  bool remove = false;
};
void apply_layer_menu(App& app, std::size_t index, const LayerMenuOutcome& outcome);

// The transform's identity (positions 0, scale and stretch 1, no rotation, no crop).
inline Transform identity_transform() { return Transform{}; }

inline constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 6> RESOLUTION_PRESETS = {{
    {1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}, {1080, 1920}, {1024, 768}}};
// "1920×1080".
std::string size_label(std::uint32_t width, std::uint32_t height);

// ---- Text clips --------------------------------------------------------------------------------

// The value a click on a "Lines" entry stores: the current count or seconds when the kind stays,
// else Beats 4 or Seconds 3.
LineAdvance line_advance_choice(const LineAdvance& current, LineAdvance::Kind kind);

// ---- ISF inputs --------------------------------------------------------------------------------

// A long input's integer from its stored float: nearest, halves away from zero, NaN 0, clamped
// to the 64-bit range.
std::int64_t isf_long_value(float stored);

// Writes an input's run into `values` from its offset; false (and nothing written) when the run
// does not lie inside the list.
bool write_isf_run(std::vector<float>& values, std::size_t offset, const std::vector<float>& run);

}  // namespace kv

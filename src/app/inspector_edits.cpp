/*
 * Applies to the model and the App what the inspector's widgets collected in a frame. Requests
 * arrive as optional fields and run in a fixed order: an effect chain loses an entry before two
 * others swap, the clip box fills the AI prompt before it starts a refine, and the layer menu
 * moves before it deletes. Requests for the AI end either in refine_with_ai or in the App fields
 * that set up the AI bar. The remaining functions clamp, label or convert single values and share
 * no state.
 */
#include "app/inspector_edits.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/app.h"

namespace kv {

// ---- Effect chains ------------------------------------------------------------------------------

void apply_chain_edits(std::vector<Effect>& effects, const ChainEdits& edits) {
  if (edits.remove && *edits.remove < effects.size()) {
    effects.erase(effects.begin() + static_cast<std::ptrdiff_t>(*edits.remove));
  }
  if (edits.move) {
    const auto [a, b] = *edits.move;
    // Both indices are checked against the size left after the removal: with four effects,
    // removing 1 drops a swap of 2 and 3.
    if (a < effects.size() && b < effects.size() && a != b) std::swap(effects[a], effects[b]);
  }
}

void apply_chain_request(App& app, const EffectChainRef& chain, const std::optional<EffectChainRequest>& request) {
  if (!request) return;
  switch (request->kind) {
    case EffectChainRequest::Kind::WriteWithAi:
      app.ai_mode = AiMode::Effect;
      app.ai_effect_target = chain.target;
      app.focus_ai_prompt = true;
      break;
    case EffectChainRequest::Kind::Refine:
      refine_with_ai(app, true, request->shader, request->text, AiTarget::change_effect(chain.target, request->shader.name));
      break;
  }
}

void revert_effect(Effect& effect) {
  if (!effect.custom || !effect.custom->previous) return;
  // The previous version is held by effect.custom, so it is copied out before the assignment
  // replaces its holder.
  CustomShader previous = *effect.custom->previous;
  effect.custom = std::move(previous);
}

// ---- Clip properties ---------------------------------------------------------------------------

void keep_in_out(Playback& playback) {
  // NaN and both infinities become 1, at either end, before clamp sees them.
  auto limit = [](float& point) { point = std::isfinite(point) ? std::clamp(point, 0.0f, 1.0f) : 1.0f; };
  limit(playback.in_point);
  limit(playback.out_point);
  if (playback.out_point - playback.in_point < 0.01f) {
    // This is already the new out point: 0.9 and 0.2 give 0.55 - 0.005 + 0.01 = 0.555, and the in
    // point follows at 0.545. The max keeps the in point from falling below 0, and the min on the
    // next line catches a pair near 1.
    const float middle = std::max((playback.in_point + playback.out_point) / 2.0f - 0.005f, 0.0f) + 0.01f;
    playback.out_point = std::min(middle, 1.0f);
    playback.in_point = playback.out_point - 0.01f;
  }
  if (playback.mode.kind == LoopMode::Kind::Beats) {
    playback.mode.beats = playback.mode.beats == 0 ? 1 : std::min<std::uint32_t>(playback.mode.beats, 256);
  }
}

std::vector<LoopMode> loop_mode_choices(const LoopMode& current, bool is_video) {
  std::vector<LoopMode> choices = {LoopMode::loop()};
  if (is_video) {
    choices.push_back(LoopMode::bounce());
    choices.push_back(LoopMode::once());
  }
  // Carrying the current count lets a second choice of Beats keep it.
  choices.push_back(LoopMode::every_beats(current.kind == LoopMode::Kind::Beats ? current.beats : 4));
  return choices;
}

std::string loop_mode_choice_label(const LoopMode& choice) {
  // label() would put the count into the entry, as in "Every 4 beats".
  return choice.kind == LoopMode::Kind::Beats ? std::string("Beat loop") : choice.label();
}

std::size_t text_line_count(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (text.back() != '\n') ++lines;  // the last line has no break of its own
  return lines;
}

SourceLine source_line(const ClipSource& source) {
  // A path that ends in a slash has no file name, so the name comes out empty while the hover text
  // still shows the path.
  auto file_name = [](const std::filesystem::path& path) { return display_path(path.filename()); };
  switch (source.kind()) {
    case ClipSource::Kind::Generator:
      return {"Generator: " + std::string(display_name(std::get<Generator>(source))), false, {}};
    case ClipSource::Kind::Shader: {
      const CustomShader& shader = std::get<CustomShader>(source);
      return {"AI: " + shader.prompt, true, shader.prompt};
    }
    case ClipSource::Kind::Image: {
      const auto& path = std::get<ImageFile>(source).path;
      return {file_name(path), true, display_path(path)};
    }
    case ClipSource::Kind::Video: {
      const auto& path = std::get<VideoFile>(source).path;
      return {file_name(path), true, display_path(path)};
    }
    case ClipSource::Kind::Isf: {
      const auto& path = std::get<IsfClip>(source).path;
      return {"ISF: " + file_name(path), true, display_path(path)};
    }
    case ClipSource::Kind::Text: break;
  }
  const std::size_t lines = text_line_count(std::get<TextClip>(source).text);
  return {"Text, " + std::to_string(lines) + " line" + (lines == 1 ? "" : "s"), false, {}};
}

// ---- AI clip box -------------------------------------------------------------------------------

void revert_clip_shader(Clip& clip, CustomShader previous) {
  // The name is copied first, because the next line moves out of previous.
  clip.name = previous.name;
  clip.source = std::move(previous);
}

void apply_clip_box_outcome(App& app, GridCell cell, ClipBoxOutcome outcome) {
  if (outcome.edit) {
    app.ai_description = std::move(*outcome.edit);
    app.ai_mode = AiMode::Shader;
    app.focus_ai_prompt = true;
  }
  if (outcome.refine) {
    // The exchange empties the field at once, so the text is gone even when the refine does not
    // start.
    const std::string text = std::exchange(app.refine_text, std::string());
    // change_clip() takes no cell, so the selection is set before the refine begins.
    app.selection = cell;
    refine_with_ai(app, false, *outcome.refine, text, AiTarget::change_clip());
  }
}

// ---- Layer and composition ---------------------------------------------------------------------

void apply_layer_menu(App& app, std::size_t index, const LayerMenuOutcome& outcome) {
  if (outcome.move != 0) {
    app.move_layer(index, outcome.move);
    index = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(index) + outcome.move);
  }
  if (outcome.remove) app.delete_layer(index);
}

void App::move_layer(std::size_t layer, int step) {
  if (step != 1 && step != -1) return;
  // Signed arithmetic turns layer 0 with step -1 into -1, which the check below rejects, rather
  // than into a huge unsigned index.
  const std::ptrdiff_t other = static_cast<std::ptrdiff_t>(layer) + step;
  if (layer >= composition.layers.size() || other < 0 || static_cast<std::size_t>(other) >= composition.layers.size()) {
    return;
  }
  std::swap(composition.layers[layer], composition.layers[static_cast<std::size_t>(other)]);
  if (selection && selection->layer == layer) selection->layer = static_cast<std::size_t>(other);
}

std::string size_label(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + "\u00d7" + std::to_string(height);
}

// ---- Text clips --------------------------------------------------------------------------------

LineAdvance line_advance_choice(const LineAdvance& current, LineAdvance::Kind kind) {
  switch (kind) {
    case LineAdvance::Kind::All: return LineAdvance::all();
    case LineAdvance::Kind::Trigger: return LineAdvance::trigger();
    case LineAdvance::Kind::Beats:
      return current.kind == kind ? current : LineAdvance::every_beats(4);
    case LineAdvance::Kind::Seconds: break;
  }
  // Seconds is answered here: 9.5 seconds stay 9.5, while a Beats value becomes 3 seconds.
  return current.kind == kind ? current : LineAdvance::every_seconds(3.0f);
}

// ---- ISF inputs --------------------------------------------------------------------------------

std::int64_t isf_long_value(float stored) {
  // NaN would fail both range comparisons below and reach the cast, which is undefined for it.
  if (std::isnan(stored)) return 0;
  const double rounded = std::round(static_cast<double>(stored));  // halves away from zero
  if (rounded <= static_cast<double>(std::numeric_limits<std::int64_t>::min())) {
    return std::numeric_limits<std::int64_t>::min();
  }
  // The maximum rounds up to 2^63 as a double, one past the range, so equality has to be caught
  // here too and must not reach the cast.
  if (rounded >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(rounded);
}

bool write_isf_run(std::vector<float>& values, std::size_t offset, const std::vector<float>& run) {
  // Subtracting avoids an overflow in offset + run.size(), and the first test keeps the
  // subtraction from wrapping.
  if (offset > values.size() || run.size() > values.size() - offset) return false;
  std::copy(run.begin(), run.end(), values.begin() + static_cast<std::ptrdiff_t>(offset));
  return true;
}

}  // namespace kv

#pragma once
// The AI content generation as the application uses it: which shader model can be used, starting
// shader and scene jobs (the AI bar's Generate, the inspector's refine boxes), where a job's
// result goes (its target and the cell chosen at its start) and how a finished result lands.
// UI thread; the job itself runs on its worker (ai/ai_jobs.h).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_jobs.h"
#include "ai/image_job.h"
#include "model/composition.h"

namespace kv {

class App;
enum class InspectorTab : std::uint8_t;

// The effect chains the AI bar can write into; the order is the AI bar's combo order.
enum class EffectTarget : std::uint8_t { SelectedClip, SelectedLayer, MasterOutput };
// "Selected clip", "Selected layer", "Master output".
std::string_view effect_target_text(EffectTarget target);

// One effect chain of the composition: a clip's (layer id and column), a layer's or the master's.
struct EffectChainRef {
  EffectTarget target = EffectTarget::MasterOutput;
  std::uint64_t layer_id = 0;  // SelectedClip and SelectedLayer
  std::uint64_t column = 0;    // SelectedClip
  friend bool operator==(const EffectChainRef&, const EffectChainRef&) = default;
};

// The chain, or none when its layer, cell or clip is gone.
std::vector<Effect>* find_chain(Composition& composition, const EffectChainRef& chain);

// Where a job's result goes.
struct AiTarget {
  enum class Kind : std::uint8_t {
    NewClip,       // a new clip in the job's cell, or the next free cell of its layer
    ChangeClip,    // the AI clip in the job's cell, updated in place
    NewEffect,     // a new effect at the end of the chain `effect_target` resolves to
    ChangeEffect,  // the first AI effect of that chain whose shader has `name`, updated in place
  };
  Kind kind = Kind::NewClip;
  EffectTarget effect_target = EffectTarget::SelectedClip;
  // ChangeEffect: the name of the effect's shader when the change was asked for. The result goes
  // to the first effect that still has it, wherever it moved in its chain, or else a new effect.
  std::string name;

  static AiTarget new_clip() { return {}; }
  static AiTarget change_clip() { return {Kind::ChangeClip, EffectTarget::SelectedClip, {}}; }
  static AiTarget new_effect(EffectTarget target) { return {Kind::NewEffect, target, {}}; }
  static AiTarget change_effect(EffectTarget target, std::string name) {
    return {Kind::ChangeEffect, target, std::move(name)};
  }
};

// The one running AI job.
struct AiJob {
  AiTarget target;
  std::uint64_t layer_id = 0;      // the layer of the job's cell, by id
  std::uint64_t column = 0;        // the job's column
  std::uint64_t edit_counter = 0;  // App::edit_counter at the start: a result after a change is dropped
  std::optional<ai::AiJobHandle> handle;  // none only in tests that land results by hand
};

// The usable writer for App::ai_provider: "claude" with a key that is not blank, or a local model
// that App::ai_installed holds; none otherwise.
std::optional<ai::AiProvider> current_ai_provider(const App& app);

// No AI job runs and a provider is usable: the refine controls are enabled.
bool ai_allowed(const App& app);

inline constexpr std::string_view kPickShaderModel =
    "Pick a shader model in the AI bar first (Claude needs an API key under Models...).";

// Asks the AI to rewrite `current` (an effect when `is_effect`, else a generator) from `text`.
// Does nothing for a text that is empty once trimmed or while a job runs; without an engine or
// a provider it says so in the AI bar's status. The job's cell is the selected cell.
void refine_with_ai(App& app, bool is_effect, const CustomShader& current, std::string_view text, AiTarget target);

// The AI bar's Generate (the Image mode goes to generate_picture). In the Shader, Scene and Effect modes: starts the job for the trimmed
// description with the current provider, aimed at a new clip (Shader, Scene) or a new effect in
// App::ai_effect_target's chain. Nothing happens without an engine, a provider or a description,
// or while a job runs. False when nothing was started.
bool generate_with_ai(App& app);

// Records a started job: its cell (a free one for a new clip, else the selected one), no tempo
// suggestion, the status "Starting...". A job already held is dropped.
void record_ai_job(App& app, ai::AiJobHandle handle, const AiTarget& target);

// The picture maker's display text: "Image API (cloud)" for "cloud", "{name} (local)" for a
// catalogue model's id, any other id itself.
std::string image_provider_label(std::string_view id);

// Where a picture would be made now by App::image_provider: the catalogue model when
// App::ai_installed holds the generator and the model's folder, the cloud endpoint when its key is
// not blank (every text trimmed); none when the chosen maker is not ready.
std::optional<ImageProvider> current_image_provider(const App& app);

// The AI bar's Generate in the Image mode: a picture job for the trimmed description with the
// current picture maker, aimed at a new clip. Nothing happens without a description or a ready
// maker, or while a job runs. False when nothing was started.
bool generate_picture(App& app);

// Cancel: the job leaves the application at once ("Cancelled"); its worker stops at its next look
// at the flag.
void cancel_ai_job(App& app);

// The chain an effect result goes to, the inspector tab that shows it and the status text's words
// for it; moves the selection to the clip or layer (not for the master output). `layer` is an
// index, which must exist.
struct ResolvedChain {
  std::vector<Effect>* chain = nullptr;
  InspectorTab tab;
  std::string description;
};
ResolvedChain resolve_effect_target(App& app, EffectTarget target, std::size_t layer, std::uint64_t column);

}  // namespace kv

#pragma once
// What the inspector asks of the AI content generation: whether a shader model can be used, the
// refine request, and where a refined shader goes back to. Until the shader agent is built into
// the application no provider is usable, so a refine only explains why it cannot start.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/composition.h"

namespace kv {

class App;

// The effect chains the AI bar can write into; the order is the AI bar's combo order.
enum class EffectTarget : std::uint8_t { SelectedClip, SelectedLayer, MasterOutput };

// One effect chain of the composition: a clip's (layer id and column), a layer's or the master's.
struct EffectChainRef {
  EffectTarget target = EffectTarget::MasterOutput;
  std::uint64_t layer_id = 0;  // SelectedClip and SelectedLayer
  std::uint64_t column = 0;    // SelectedClip
  friend bool operator==(const EffectChainRef&, const EffectChainRef&) = default;
};

// The chain, or none when its layer, cell or clip is gone.
std::vector<Effect>* find_chain(Composition& composition, const EffectChainRef& chain);

// What an AI job changes when it finishes.
struct AiTarget {
  enum class Kind : std::uint8_t { ClipGenerator, Effect };
  Kind kind = Kind::ClipGenerator;
  // Effect: the chain, the code the effect had at the request, and the effect's place in the
  // chain, which follows the chain's moves and is cleared when the effect is removed.
  EffectChainRef chain;
  std::string code;
  std::optional<std::size_t> index;

  static AiTarget clip_generator() { return {}; }
  static AiTarget effect(EffectChainRef chain, std::string code, std::size_t index) {
    return {Kind::Effect, chain, std::move(code), index};
  }
};

// A shader model the AI can be asked with.
struct AiProvider {
  enum class Kind : std::uint8_t { Cloud, Local };
  Kind kind = Kind::Cloud;
  std::string api_key;              // Cloud
  std::filesystem::path model_file; // Local
};

// A running AI job as the application keeps it.
struct AiJob {
  AiTarget target;
  std::uint64_t layer_id = 0;
  std::uint64_t column = 0;
  std::uint64_t edit_counter = 0;
};

// The provider the AI bar's choice names, when it can be used. This build has no shader agent
// yet, so there is none.
std::optional<AiProvider> current_ai_provider(const App& app);

// No AI job runs and a provider is usable: the refine controls are enabled.
bool ai_allowed(const App& app);

inline constexpr std::string_view kPickShaderModel =
    "Pick a shader model in the AI bar first (Claude needs an API key under Models...).";

// Asks the AI to rewrite `current` (an effect when `is_effect`, else a generator) from `text`.
// Does nothing for a text that is empty once trimmed or while a job runs; without an engine or
// a provider it says so in the AI bar's status.
void refine_with_ai(App& app, bool is_effect, const CustomShader& current, std::string_view text, AiTarget target);

// Puts a refined effect shader into its chain: into the effect the request came from when it is
// still in its place with the code it had, the replaced version kept as its `previous`;
// otherwise (the effect was removed, reverted or changed meanwhile) as a new effect at the end.
// Nothing happens when the chain itself is gone.
void install_refined_effect(App& app, const AiTarget& target, CustomShader shader);

}  // namespace kv

#include "app/ai_services.h"

#include "app/app.h"

namespace kv {
namespace {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

std::string chain_label(const Composition& composition, const EffectChainRef& chain) {
  switch (chain.target) {
    case EffectTarget::SelectedClip:
      if (const Layer* layer = composition.find_layer(chain.layer_id);
          layer && chain.column < layer->clips.size() && layer->clips[chain.column]) {
        return "\"" + layer->clips[chain.column]->name + "\"";
      }
      return "the clip";
    case EffectTarget::SelectedLayer:
      if (const Layer* layer = composition.find_layer(chain.layer_id)) return "\"" + layer->name + "\"";
      return "the layer";
    case EffectTarget::MasterOutput: break;
  }
  return "the master output";
}

}  // namespace

std::vector<Effect>* find_chain(Composition& composition, const EffectChainRef& chain) {
  switch (chain.target) {
    case EffectTarget::SelectedClip: {
      Layer* layer = composition.find_layer(chain.layer_id);
      if (!layer || chain.column >= layer->clips.size() || !layer->clips[chain.column]) return nullptr;
      return &layer->clips[chain.column]->effects;
    }
    case EffectTarget::SelectedLayer: {
      Layer* layer = composition.find_layer(chain.layer_id);
      return layer ? &layer->effects : nullptr;
    }
    case EffectTarget::MasterOutput: break;
  }
  return &composition.master_effects;
}

std::optional<AiProvider> current_ai_provider(const App&) { return std::nullopt; }

bool ai_allowed(const App& app) { return !app.ai_job && current_ai_provider(app).has_value(); }

void refine_with_ai(App& app, bool, const CustomShader&, std::string_view text, AiTarget) {
  if (trimmed(text).empty() || app.ai_job) return;
  if (!app.engine || !current_ai_provider(app)) {
    app.ai_status = std::string(kPickShaderModel);
    return;
  }
  // A provider exists only once the shader agent is part of the application; it starts the job.
}

void install_refined_effect(App& app, const AiTarget& target, CustomShader shader) {
  std::vector<Effect>* chain = find_chain(app.composition, target.chain);
  if (!chain) return;
  const std::string name = shader.name;
  if (target.index && *target.index < chain->size()) {
    Effect& effect = (*chain)[*target.index];
    if (effect.custom && effect.custom->code == target.code) {
      effect.custom = CustomShader::replace_keeping_previous(std::move(shader), std::move(*effect.custom));
      app.status = "Updated effect \"" + name + "\"";
      return;
    }
  }
  Effect added;
  added.kind = EffectKind::HueShift;
  added.amount = 0.5f;
  added.param = 0.5f;
  added.custom = std::move(shader);
  chain->push_back(std::move(added));
  app.status = "Added effect \"" + name + "\" to " + chain_label(app.composition, target.chain);
}

}  // namespace kv

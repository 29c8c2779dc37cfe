#pragma once
// The effect chain editor shared by the clip, layer and master chains: one framed row per effect
// (switch, name, beat sync, move, remove, knobs; AI effects also get a badge and a refine line),
// then "+ Add effect". UI thread only.
#include <optional>
#include <vector>

#include "app/inspector_edits.h"
#include "app/ui_state.h"
#include "model/composition.h"

namespace kv {
class App;
}

namespace kv::ui {

// Draws and edits `chain`; removals and moves are applied after the last row. `chain_id`
// ("clip_fx", "layer_fx", "master_fx") keys the rows' grids and refine texts. Returns what the
// host must do beyond the chain, when anything was asked.
std::optional<EffectChainRequest> effect_chain_editor(App& app, UiState& ui, const EffectChainRef& ref,
                                                      std::vector<Effect>& chain, const char* chain_id,
                                                      bool ai_allowed);

}  // namespace kv::ui

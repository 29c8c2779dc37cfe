/*
 * Turns a prompt into a worker job and puts its result into the composition. A start checks the
 * prompt, the provider and that no job runs, then picks a grid cell, spawns the worker and stores
 * the handle with that cell in App::ai_job. Each frame App::step_ai_job drains the worker's
 * events, and the final one goes to App::land_ai_result, which looks the layer up again by id.
 * That lookup also takes the edit counter stored at the start, so the cell must be chosen and
 * recorded before the user can edit again. Providers are built from the App::ai_installed
 * snapshot, not from the disk.
 */
#include "app/ai_services.h"

#include <algorithm>

#include "app/ai_setup.h"
#include "app/app.h"
#include "engine/engine.h"
#include "model/text_utf8.h"

namespace kv {
namespace {

std::string trimmed(std::string_view text) { return std::string(utf8::trim_white_space(text)); }

// The selected cell for a job that changes or adds to what is there: the selected layer (clamped
// to the last) and column, or the first layer's first column; a layer is added when there is none.
std::optional<GridCell> selected_job_cell(App& app) {
  if (app.composition.layers.empty() && !app.add_layer_within_limits()) return std::nullopt;
  if (!app.selection) return GridCell{0, 0};
  // Only the layer is clamped: with 3 layers and a selection on layer 5, min(5, 2) gives layer 2.
  // The column is kept as it is, even past the end of the layer's clips, and clip_at treats such a
  // cell as empty.
  return GridCell{std::min(app.selection->layer, app.composition.layers.size() - 1), app.selection->column};
}

// An AI effect is recognised by `custom` being set, not by its kind; land_ai_result searches a
// chain that way. The amount and the parameter start at 0.5.
Effect ai_effect(CustomShader shader) {
  Effect effect;
  effect.kind = EffectKind::HueShift;
  effect.enabled = true;
  effect.amount = 0.5f;
  effect.param = 0.5f;
  effect.beat_sync = false;
  effect.custom = std::move(shader);
  return effect;
}

// `layer` must be a valid index, as it is not checked here. The column is compared at its full 64
// bits before it is narrowed to an index.
Clip* clip_at(Composition& composition, std::size_t layer, std::uint64_t column) {
  std::vector<std::optional<Clip>>& clips = composition.layers[layer].clips;
  if (column >= clips.size() || !clips[static_cast<std::size_t>(column)]) return nullptr;
  return &*clips[static_cast<std::size_t>(column)];
}

}  // namespace

std::string_view effect_target_text(EffectTarget target) {
  switch (target) {
    case EffectTarget::SelectedClip: return "Selected clip";
    case EffectTarget::SelectedLayer: return "Selected layer";
    case EffectTarget::MasterOutput: break;
  }
  return "Master output";
}

// The pointer leads into the composition itself, so adding or removing layers or clips can leave
// it dangling; look it up again instead of keeping it. The layer is found by id, so the reference
// still holds after layers change places.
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

// A local model counts only when the last disk lookup found it, so the answer can lag behind the
// disk until the next look lands.
std::optional<ai::AiProvider> current_ai_provider(const App& app) {
  if (app.ai_provider == "claude") {
    std::string key = trimmed(app.claude_key);
    if (key.empty()) return std::nullopt;
    return ai::AiProvider::claude(std::move(key));
  }
  if (const InstalledLocalModel* model = app.ai_installed.local_model(app.ai_provider)) {
    return ai::AiProvider::local(model->file);
  }
  return std::nullopt;
}

bool ai_allowed(const App& app) { return !app.ai_job && current_ai_provider(app).has_value(); }

namespace {

// The job's cell, chosen at its start: a free one for a new clip (adding a column when the layer
// is full), else the selected one. None, with the grid's message, when the grid cannot grow.
std::optional<GridCell> choose_job_cell(App& app, const AiTarget& target) {
  std::optional<GridCell> cell = target.kind == AiTarget::Kind::NewClip ? app.free_slot() : selected_job_cell(app);
  if (!cell) app.ai_status = app.status;
  return cell;
}

void record_ai_job_at(App& app, ai::AiJobHandle handle, const AiTarget& target, GridCell cell) {
  AiJob job;
  job.target = target;
  // The id is stored rather than the index, because layers can move or go while the worker runs.
  job.layer_id = app.composition.layers[cell.layer].id;
  job.column = cell.column;
  // Read after the cell was chosen, so an edit counted while making room for the job does not make
  // its own result look outdated.
  job.edit_counter = app.edit_counter;
  job.handle = std::move(handle);
  app.ai_bpm.reset();
  app.ai_job = std::move(job);
  app.ai_status = "Starting...";
}

// Chooses the cell, then starts the job with `spawn` and records it there.
template <class Spawn>
void start_job(App& app, const AiTarget& target, Spawn spawn) {
  // The cell comes before the worker: when the grid cannot grow, no job is spawned whose result
  // would have nowhere to go.
  std::optional<GridCell> cell = choose_job_cell(app, target);
  if (!cell) return;
  // `spawn` may be called just once, since the callers' lambdas move their captured prompt and
  // provider into the job.
  Result<ai::AiJobHandle> handle = spawn();
  if (!handle) {
    app.ai_status = handle.error();
    return;
  }
  record_ai_job_at(app, std::move(*handle), target, *cell);
  // The job looks for its model or generator itself; the bar and the window catch up with it.
  look_for_ai_installed(app);
}

}  // namespace

void record_ai_job(App& app, ai::AiJobHandle handle, const AiTarget& target) {
  if (std::optional<GridCell> cell = choose_job_cell(app, target)) {
    record_ai_job_at(app, std::move(handle), target, *cell);
  } else {
    // Without a cell nobody will read the events, so the worker is told to stop instead of running
    // on unheard.
    handle.cancel.set();
  }
}

namespace {

void start_shader_job(App& app, ai::AiProvider provider, ai::AiShaderJob job, const AiTarget& target) {
  // Capturing by reference is fine because start_job calls the lambda before it returns and does
  // not keep it.
  start_job(app, target, [&] { return ai::spawn_shader_job(std::move(provider), std::move(job), app.ai_agents); });
}

}  // namespace

void refine_with_ai(App& app, bool is_effect, const CustomShader& current, std::string_view text, AiTarget target) {
  std::string change = trimmed(text);
  // Checked before the provider, so an empty text or a running job leaves the status text
  // untouched.
  if (change.empty() || app.ai_job) return;
  std::optional<ai::AiProvider> provider = current_ai_provider(app);
  if (!app.engine || !provider) {
    app.ai_status = std::string(kPickShaderModel);
    return;
  }
  start_shader_job(app, std::move(*provider),
                   ai::AiShaderJob{std::move(change), current, is_effect ? ShaderKind::Effect : ShaderKind::Generator},
                   target);
}

std::string image_provider_label(std::string_view id) {
  if (id == "cloud") return "Image API (cloud)";
  if (const ImageModelInfo* model = find_image_model(id)) return std::string(model->name) + " (local)";
  return std::string(id);
}

std::optional<ImageProvider> current_image_provider(const App& app) {
  if (app.image_provider == "cloud") {
    std::string key = trimmed(app.image_api_key);
    // Only the key is required; the base address, the model and the size are passed on trimmed
    // even when they are empty.
    if (key.empty()) return std::nullopt;
    return CloudImageProvider{trimmed(app.image_api_base), std::move(key), trimmed(app.image_api_model),
                              trimmed(app.image_api_size)};
  }
  // A local maker needs three things: a catalogue entry for the id, the generator and a folder
  // with the model's files. With any of them absent there is no provider.
  const ImageModelInfo* model = find_image_model(app.image_provider);
  if (!model || !app.ai_installed.image_generator) return std::nullopt;
  const std::filesystem::path* folder = app.ai_installed.image_model(model->id);
  if (!folder) return std::nullopt;
  return LocalImageProvider{model, *folder};
}

bool generate_picture(App& app) {
  std::string prompt = trimmed(app.ai_description);
  if (app.ai_job || prompt.empty()) return false;
  // Settled before start_job, because choosing the cell may already add a column to the grid.
  std::optional<ImageProvider> provider = current_image_provider(app);
  if (!provider) return false;
  start_job(app, AiTarget::new_clip(), [&] {
    return ai::spawn_image_job(ai::AiImageJob{std::move(prompt), std::move(*provider)}, app.image_job_services);
  });
  // start_job returns nothing, but no job was held at the check above, so a job held now is the
  // one just started.
  return app.ai_job.has_value();
}

bool generate_with_ai(App& app) {
  // Comes before the other checks because a picture needs neither the engine nor a shader model.
  if (app.ai_mode == AiMode::Image) return generate_picture(app);
  std::string description = trimmed(app.ai_description);
  if (app.ai_job || description.empty() || !app.engine) return false;
  std::optional<ai::AiProvider> provider = current_ai_provider(app);
  if (!provider) return false;
  switch (app.ai_mode) {
    case AiMode::Shader:
      start_shader_job(app, std::move(*provider), ai::AiShaderJob{std::move(description), std::nullopt, ShaderKind::Generator},
                       AiTarget::new_clip());
      break;
    case AiMode::Effect:
      start_shader_job(app, std::move(*provider), ai::AiShaderJob{std::move(description), std::nullopt, ShaderKind::Effect},
                       AiTarget::new_effect(app.ai_effect_target));
      break;
    case AiMode::Scene:
      start_job(app, AiTarget::new_clip(),
                [&] { return ai::spawn_scene_job(std::move(*provider), std::move(description), app.ai_agents); });
      break;
    // Image mode has already returned at the top.
    case AiMode::Image: return false;
  }
  return app.ai_job.has_value();
}

void cancel_ai_job(App& app) {
  if (!app.ai_job) return;
  // The flag is set before the reset, which destroys the handle and with it the way to reach the
  // worker. A job without a handle is simply dropped.
  if (app.ai_job->handle) app.ai_job->handle->cancel.set();
  app.ai_job.reset();
  app.ai_status = std::string(ai::kCancelledText);
}

ResolvedChain resolve_effect_target(App& app, EffectTarget target, std::size_t layer, std::uint64_t column) {
  Composition& composition = app.composition;
  if (target == EffectTarget::MasterOutput) {
    return {&composition.master_effects, InspectorTab::Composition, "the master output"};
  }
  // A reference by index, so the caller must have checked that the layer exists; the master output
  // returns before this.
  Layer& found = composition.layers[layer];
  if (target == EffectTarget::SelectedClip) {
    // When the clip is gone, control drops out of this block and the effect goes to the layer's
    // chain instead, with the Layer tab and the layer's name in the description.
    if (Clip* clip = clip_at(composition, layer, column)) {
      app.selection = GridCell{layer, column};
      return {&clip->effects, InspectorTab::Clip, "clip \"" + clip->name + "\""};
    }
  }
  app.selection = GridCell{layer, column};
  return {&found.effects, InspectorTab::Layer, "layer \"" + found.name + "\""};
}

void App::step_ai_job() {
  // Takes all waiting events in one frame: with two status texts and a result queued, the second
  // text replaces the first and the result lands in the same call.
  while (ai_job) {
    if (!ai_job->handle) return;
    ai::AiEventChannel::Receiver::Empty empty = ai::AiEventChannel::Receiver::Empty::Open;
    std::optional<ai::AiEvent> event = ai_job->handle->events.try_receive(&empty);
    if (!event) {
      // Closed with nothing left to read means the worker ended without a final event. An open but
      // empty channel just means waiting for the next frame.
      if (empty == ai::AiEventChannel::Receiver::Empty::Closed) {
        ai_job.reset();
        ai_status = "The AI job stopped unexpectedly.";
      }
      return;
    }
    if (auto* status_event = std::get_if<ai::AiEvent::Status>(&event->value)) {
      ai_status = std::move(status_event->text);
      continue;
    }
    // The job is moved out and App::ai_job emptied before landing, so the application counts as
    // free again while `job` keeps the target and cell alive for the call.
    AiJob job = std::move(*ai_job);
    ai_job.reset();
    land_ai_result(job, std::move(*event));
    return;
  }
}

void App::land_ai_result(const AiJob& job, ai::AiEvent event) {
  if (auto* failed = std::get_if<ai::AiEvent::Failed>(&event.value)) {
    ai_status = std::move(failed->text);
    return;
  }
  if (auto* made = std::get_if<ai::AiEvent::NewClip>(&event.value)) {
    ai_bpm = made->bpm;
    place_job_clip(job.layer_id, job.column, job.edit_counter, std::move(made->clip));
    return;
  }
  auto* made = std::get_if<ai::AiEvent::NewShader>(&event.value);
  if (made == nullptr) return;
  // Set before the layer is looked up, so the tempo suggestion stays even when the shader itself
  // finds no place.
  ai_bpm = made->bpm;
  CustomShader shader = std::move(made->shader);
  // Copied because the shader is moved away below, while the status texts still need its name.
  const std::string name = shader.name;
  const std::optional<std::size_t> layer = job_layer_index(job.layer_id, job.edit_counter, name);
  if (!layer) return;

  const AiTarget& target = job.target;
  Clip* changed = target.kind == AiTarget::Kind::ChangeClip ? clip_at(composition, *layer, job.column) : nullptr;
  // The cell may hold another kind of clip by now. Treating it as gone sends the result to a new
  // clip and keeps the std::get below from throwing.
  if (changed && changed->source.kind() != ClipSource::Kind::Shader) changed = nullptr;
  if (target.kind == AiTarget::Kind::NewClip || (target.kind == AiTarget::Kind::ChangeClip && !changed)) {
    place_job_clip(job.layer_id, job.column, job.edit_counter, ai::shader_clip(std::move(shader)));
    return;
  }
  if (target.kind == AiTarget::Kind::ChangeClip) {
    Clip& clip = *changed;
    clip.name = name;
    // The old shader is handed over along with the new one, so the replacement can keep it as its
    // previous version.
    clip.source = CustomShader::replace_keeping_previous(std::move(shader), std::get<CustomShader>(std::move(clip.source)));
    ai_status = "Updated \"" + name + "\"";
    selection = GridCell{*layer, job.column};
    inspector_tab = InspectorTab::Clip;
    sync_engine();
    return;
  }

  ResolvedChain resolved = resolve_effect_target(*this, target.effect_target, *layer, job.column);
  inspector_tab = resolved.tab;
  if (target.kind == AiTarget::Kind::ChangeEffect) {
    const auto changed_effect = std::find_if(resolved.chain->begin(), resolved.chain->end(), [&](const Effect& effect) {
      // Compares with the name stored when the change was asked for, not with the new shader's
      // name, which may differ.
      return effect.custom && effect.custom->name == target.name;
    });
    if (changed_effect != resolved.chain->end()) {
      changed_effect->custom =
          CustomShader::replace_keeping_previous(std::move(shader), std::move(*changed_effect->custom));
      ai_status = "Updated effect \"" + name + "\"";
      sync_engine();
      return;
    }
  }
  // Reached by a new effect, and by a change whose effect was renamed or removed: the result is
  // appended rather than lost.
  resolved.chain->push_back(ai_effect(std::move(shader)));
  ai_status = "Added effect \"" + name + "\" to " + resolved.description;
  sync_engine();
}

}  // namespace kv

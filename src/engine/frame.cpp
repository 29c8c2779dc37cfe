// One frame: results of background work, caches, thumbnails, every layer through its source,
// transition, effects, preview and composite, then the master effects and the master pass.
#include <cmath>
#include <unordered_set>

#include "engine/engine_internal.h"

namespace kv {
using namespace engine_detail;

namespace {

constexpr size_t kThumbnailsPerFrame = 4;
constexpr auto kThumbnailIdleLimit = std::chrono::seconds(120);
// A transition has ended once its progress reaches 1 - 2^-25.
constexpr double kTransitionEnd = 1.0 - 1.0 / 33554432.0;

float side_factor(const std::optional<Side>& side, float crossfader) {
  if (!side) return 1.0f;
  float f = *side == Side::A ? 2.0f * (1.0f - crossfader) : 2.0f * crossfader;
  return std::clamp(f, 0.0f, 1.0f);
}

const Clip* current_clip(const Layer& layer) {
  if (!layer.playing || *layer.playing >= layer.clips.size()) return nullptr;
  const auto& cell = layer.clips[*layer.playing];
  return cell ? &*cell : nullptr;
}

}  // namespace

Uniforms Engine::thumbnail_uniforms(const Clip& clip, uint32_t mode, std::pair<uint32_t, uint32_t> source) const {
  Uniforms u;
  u.a = {2.5f, 0.02f, 1.0f, float(mode)};
  u.b = {float(kPreviewWidth), float(kPreviewHeight), float(source.first), float(source.second)};
  u.p = {clip.param_a, clip.param_b, 1.0f, 0.0f};
  u.color = {clip.color[0], clip.color[1], clip.color[2], 1.0f};
  u.xf = {0.0f, 0.0f, 1.0f, 0.0f};
  if (const auto* isf = std::get_if<IsfClip>(&clip.source)) set_isf_values(u, isf->values);
  u.xf2 = {1.0f, 1.0f, 0.0f, 0.0f};
  return u;
}

void Engine::render_thumbnails(const Composition& composition) {
  std::vector<Pass> passes;
  const auto time = now();
  for (size_t i = 0; i < pending_thumbnails.size() && passes.size() < kThumbnailsPerFrame;) {
    const uint64_t key = pending_thumbnails[i].first;
    const Clip& clip = pending_thumbnails[i].second;
    enum class Decision { Wait, Drop, Draw } decision = Decision::Drop;
    Pass pass;
    pass.t0 = TextureRef::Dummy();
    pass.t1 = TextureRef::Dummy();
    pass.target = TextureRef::Thumbnail(key);
    uint32_t mode = 0;

    auto custom = [&](uint64_t id) {
      auto it = custom_pipelines.find(id);
      if (it == custom_pipelines.end() || it->second.state == ShaderEntry::State::Failed) return Decision::Drop;
      if (it->second.state == ShaderEntry::State::Pending) return Decision::Wait;
      pass.kind = PassKind::Custom;
      pass.custom_id = id;
      return Decision::Draw;
    };
    auto image = [&](const std::string& image_key) {
      auto it = images.find(image_key);
      if (it == images.end() || it->second.state == ImageEntry::State::Failed) return Decision::Drop;
      if (it->second.state == ImageEntry::State::Loading) return Decision::Wait;
      pass.kind = PassKind::Source;
      pass.t0 = TextureRef::Image(it->second.id);
      return Decision::Draw;
    };

    switch (clip.source.kind()) {
      case ClipSource::Kind::Generator:
        pass.kind = PassKind::Generator;
        mode = static_cast<uint32_t>(std::get<Generator>(clip.source));
        decision = Decision::Draw;
        break;
      case ClipSource::Kind::Shader:
        decision = custom(shader_id(ShaderKind::Generator, std::get<CustomShader>(clip.source).code));
        break;
      case ClipSource::Kind::Isf:
        decision = custom(load_isf(std::get<IsfClip>(clip.source).path));
        break;
      case ClipSource::Kind::Image: decision = image(std::get<ImageFile>(clip.source).path.string()); break;
      case ClipSource::Kind::Text:
        if (text_pages.page) {
          auto [pw, ph] = page_size(composition.width, composition.height);
          decision = image(text_pages.page(std::get<TextClip>(clip.source), 0, 0.0, 0.0, pw, ph).key);
        }
        break;
      case ClipSource::Kind::Video: decision = Decision::Drop; break;
    }

    if (decision == Decision::Wait) {
      ++i;
      continue;
    }
    if (decision == Decision::Draw) {
      std::pair<uint32_t, uint32_t> source{1, 1};
      if (pass.kind == PassKind::Source) source = source_size(pass.t0);
      pass.uniforms = thumbnail_uniforms(clip, mode, source);
      ThumbnailEntry entry;
      entry.target = RenderTarget::create(gpu, kPreviewWidth, kPreviewHeight, "thumbnail");
      entry.texture = gui->register_texture(entry.target.view.get());
      entry.last_use = time;
      if (auto old = thumbnails.find(key); old != thumbnails.end()) gui->free_texture(old->second.texture);
      thumbnails[key] = std::move(entry);
      passes.push_back(pass);
    }
    pending_thumbnails.erase(pending_thumbnails.begin() + static_cast<std::ptrdiff_t>(i));
  }
  run_passes(passes);

  std::erase_if(thumbnails, [&](auto& item) {
    if (time - item.second.last_use < kThumbnailIdleLimit) return false;
    gui->free_texture(item.second.texture);
    return true;
  });
}

void Engine::add_effect_passes(const std::vector<Effect>& effects, float time, double beat, const AudioBands& audio,
                               TextureRef (*buffer)(uint32_t), uint32_t& cur, std::vector<Pass>& passes) {
  for (const Effect& effect : effects) {
    auto made = effect_pass(effect, time, beat, width, height, audio);
    if (!made) continue;
    Pass pass;
    pass.kind = made->kind;
    pass.custom_id = made->custom_id;
    pass.uniforms = made->uniforms;
    pass.t0 = buffer(cur);
    pass.t1 = TextureRef::Dummy();
    pass.target = buffer(1 - cur);
    passes.push_back(pass);
    cur = 1 - cur;
  }
}

void Engine::render_frame(Composition& composition, const FrameClock& clock, double dt, const AudioBands& audio) {
  resize(composition.width, composition.height);
  take_results();
  evict_idle_images();
  render_thumbnails(composition);

  const double elapsed = clock.elapsed;
  const double beat = double(clock.bpm) * (elapsed - clock.anchor) / 60.0;
  const float beat_w = float(std::fmod(beat, 4096.0));
  const float time = float(std::fmod(elapsed, 4096.0));
  const double now_s = elapsed;
  const float bpm1 = std::max(clock.bpm, 1.0f);
  const float W = float(width), H = float(height);
  const bool solo_any =
      std::any_of(composition.layers.begin(), composition.layers.end(), [](const Layer& l) { return l.solo; });

  drawn_layers.clear();
  std::vector<Pass> passes;
  Pass clear;
  clear.kind = PassKind::Clear;
  clear.target = TextureRef::Accum(0);
  passes.push_back(clear);
  uint32_t acc = 0;
  std::vector<VideoKey> used_players;

  for (Layer& layer : composition.layers) {
    const Clip* current = current_clip(layer);
    if (current) layer.clip_time += double(current->speed) * dt;
    const bool visible = !layer.bypass && (!solo_any || layer.solo) && layer.opacity > 0.0f;

    // A changed trigger count, or a stop, may start a crossfade from the recorded clip.
    if (auto state = layer_states.find(layer.id); state == layer_states.end()) {
      if (current) layer_states[layer.id] = {layer.trigger_count, *current};
    } else if (state->second.trigger_count != layer.trigger_count || !current) {
      auto running = transitions.find(layer.id);
      if (layer.transition_secs > 0.0f && (current || running == transitions.end())) {
        // The outgoing clip is the recorded one; it goes on at the time it had (for an
        // interrupted transition, the time of the clip that was fading in).
        double outgoing_time = 0.0;
        if (auto t = clip_times.find(layer.id); t != clip_times.end() && t->second > 0.0) {
          outgoing_time = t->second;
        } else if (running != transitions.end() && running->second.time > 0.0) {
          outgoing_time = running->second.time;
        }
        transitions[layer.id] = {state->second.clip, state->second.trigger_count, outgoing_time, now_s};
      }
      if (current) {
        state->second = {layer.trigger_count, *current};
      } else {
        layer_states.erase(state);
      }
    }
    clip_times[layer.id] = layer.clip_time;

    LayerTransition* transition = nullptr;
    double progress = 0.0;
    if (auto it = transitions.find(layer.id); it != transitions.end()) {
      progress = (now_s - it->second.start) / std::max(double(layer.transition_secs), 0.001);
      if (progress >= kTransitionEnd) {
        transitions.erase(it);
      } else {
        it->second.time += double(it->second.clip.speed) * dt;
        transition = &it->second;
      }
    }
    if (!transition && !current) continue;

    float alpha = side_factor(layer.ab, composition.crossfader) * layer.opacity;
    const double current_time = current ? drawn_clip_time(*current, layer.clip_time, beat, bpm1) : layer.clip_time;

    const size_t first_pass = passes.size();
    bool has_new = current && source_pass(layer.id, layer.trigger_count, *current, current_time, layer.transform,
                                           beat_w, clock.bpm, audio, visible, used_players, TextureRef::Layer(0),
                                           passes);
    uint32_t cur = 0;
    if (transition) {
      const double old_time = drawn_clip_time(transition->clip, transition->time, beat, bpm1);
      TextureRef old_target = has_new ? TextureRef::Transition() : TextureRef::Layer(0);
      bool has_old = source_pass(layer.id, transition->trigger_count, transition->clip, old_time, layer.transform,
                                 beat_w, clock.bpm, audio, visible, used_players, old_target, passes);
      if (has_new && has_old) {
        Pass mix;
        mix.kind = PassKind::Composite;
        mix.t0 = TextureRef::Transition();
        mix.t1 = TextureRef::Layer(0);
        mix.target = TextureRef::Layer(1);
        mix.uniforms = plain_uniforms(time, beat_w, float(progress), 0.0f, W, H);
        passes.push_back(mix);
        cur = 1;
      } else if (has_old) {
        alpha *= float(1.0 - progress);
      } else if (!has_new) {
        passes.resize(first_pass);
        continue;
      }
    } else if (!has_new) {
      continue;
    }

    // Effects: the clip's, then the layer's.
    const float effect_time = float(current_time);
    if (current) add_effect_passes(current->effects, effect_time, beat, audio, TextureRef::Layer, cur, passes);
    add_effect_passes(layer.effects, effect_time, beat, audio, TextureRef::Layer, cur, passes);

    auto preview = previews.find(layer.id);
    if (preview == previews.end()) {
      LayerPreview record;
      record.target = RenderTarget::create(gpu, kPreviewWidth, kPreviewHeight, "layer preview");
      record.texture = gui->register_texture(record.target.view.get());
      preview = previews.emplace(layer.id, std::move(record)).first;
    }
    drawn_layers.push_back(layer.id);
    Pass preview_pass;
    preview_pass.kind = PassKind::Master;
    preview_pass.t0 = TextureRef::Layer(cur);
    preview_pass.t1 = TextureRef::Dummy();
    preview_pass.target = TextureRef::Preview(layer.id);
    preview_pass.uniforms = plain_uniforms(time, beat_w, 1.0f, 0.0f, float(kPreviewWidth), float(kPreviewHeight));
    passes.push_back(preview_pass);

    Pass composite;
    composite.kind = PassKind::Composite;
    composite.t0 = TextureRef::Accum(acc);
    composite.t1 = TextureRef::Layer(cur);
    composite.target = TextureRef::Accum(1 - acc);
    composite.uniforms = plain_uniforms(time, beat_w, alpha, float(static_cast<int>(layer.blend)), W, H);
    set_transform(composite.uniforms, layer.transform, layer.transform.y, layer.transform.scale);
    passes.push_back(composite);
    acc = 1 - acc;

    run_passes(passes);  // one submission per drawn layer
  }

  std::unordered_set<uint64_t> layer_ids;
  for (const Layer& layer : composition.layers) layer_ids.insert(layer.id);
  auto gone = [&](const auto& item) { return !layer_ids.contains(item.first); };
  std::erase_if(layer_states, gone);
  std::erase_if(transitions, gone);
  std::erase_if(clip_times, gone);

  add_effect_passes(composition.master_effects, time, beat, audio, TextureRef::Accum, acc, passes);
  Pass master;
  master.kind = PassKind::Master;
  master.t0 = TextureRef::Accum(acc);
  master.t1 = TextureRef::Dummy();
  master.target = TextureRef::Output();
  master.uniforms = plain_uniforms(time, beat_w, composition.master_opacity, 0.0f, W, H);
  passes.push_back(master);
  run_passes(passes);

  std::unordered_set<VideoKey, VideoKeyHash> used(used_players.begin(), used_players.end());
  std::erase_if(video_players, [&](const auto& item) { return !used.contains(item.first); });
  std::erase_if(previews, [&](auto& item) {
    if (layer_ids.contains(item.first)) return false;
    gui->free_texture(item.second.texture);
    return true;
  });
}

}  // namespace kv

// One frame: results of background work, caches, thumbnails, every layer through its source,
// transition, effects, preview and composite, then the master effects and the master pass.
#include <cmath>
#include <unordered_set>

#include "engine/engine_internal.h"
#include "isf/isf.h"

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

std::unordered_set<uint64_t> layer_ids(const Composition& composition) {
  std::unordered_set<uint64_t> ids;
  for (const Layer& layer : composition.layers) ids.insert(layer.id);
  return ids;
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
      if (it == images.end() || it->second.state == ImageState::Failed) return Decision::Drop;
      if (it->second.state == ImageState::Loading) return Decision::Wait;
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
      std::optional<uint32_t> tile = thumbnail_tile(key, time);
      if (!tile) {
        ++i;  // no room in the atlas this frame; tried again in a later one
        continue;
      }
      std::pair<uint32_t, uint32_t> source{1, 1};
      if (pass.kind == PassKind::Source) source = source_size(pass.t0);
      pass.uniforms = thumbnail_uniforms(clip, mode, source);
      thumbnails[key] = ThumbnailEntry{*tile, time};
      const size_t slot = passes.size();
      if (thumbnail_targets.size() <= slot) {
        thumbnail_targets.push_back(RenderTarget::create(gpu, kPreviewWidth, kPreviewHeight, "thumbnail"));
      }
      thumbnail_target_keys.resize(slot + 1);
      thumbnail_target_keys[slot] = key;
      passes.push_back(pass);
    }
    pending_thumbnails.erase(pending_thumbnails.begin() + static_cast<std::ptrdiff_t>(i));
  }
  run_passes(passes);
  copy_thumbnails_into_atlas(thumbnail_target_keys);
  thumbnail_target_keys.clear();

  std::erase_if(thumbnails, [&](auto& item) {
    if (time - item.second.last_use < kThumbnailIdleLimit) return false;
    thumbnail_atlas.free_tile(item.second.tile);
    return true;
  });
}

std::optional<uint32_t> Engine::thumbnail_tile(uint64_t key, Clock::time_point time) {
  if (auto old = thumbnails.find(key); old != thumbnails.end()) return old->second.tile;
  if (auto tile = thumbnail_atlas.take_tile(gpu, *gui_renderer)) return tile;
  // A full atlas at its largest: the thumbnail asked for longest ago gives its tile up (not one
  // drawn or asked for at this frame's instant).
  auto oldest = thumbnails.end();
  for (auto it = thumbnails.begin(); it != thumbnails.end(); ++it) {
    if (it->second.last_use < time && (oldest == thumbnails.end() || it->second.last_use < oldest->second.last_use)) {
      oldest = it;
    }
  }
  if (oldest == thumbnails.end()) return std::nullopt;
  const uint32_t tile = oldest->second.tile;
  thumbnails.erase(oldest);
  return tile;
}

void Engine::copy_thumbnails_into_atlas(const std::vector<uint64_t>& keys) {
  if (keys.empty()) return;
  WGPUCommandEncoderDescriptor desc;
  desc.label = gpu::to_string_view("thumbnail tiles");
  auto encoder = gpu::Ref<WGPUCommandEncoder>::adopt(wgpuDeviceCreateCommandEncoder(gpu.device.get(), &desc));
  for (size_t slot = 0; slot < keys.size(); ++slot) {
    auto entry = thumbnails.find(keys[slot]);
    if (entry != thumbnails.end()) thumbnail_atlas.copy_into_tile(encoder.get(), thumbnail_targets[slot], entry->second.tile);
  }
  gpu::submit(gpu, encoder.get());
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

// What the steps of one frame share: the frame's clock values and the pass list in progress.
struct Engine::FrameValues {
  double dt = 0.0;
  AudioBands audio{};
  float bpm = 0.0f;
  float bpm1 = 1.0f;      // the tempo, at least 1
  double beat = 0.0;      // unwrapped
  float beat_w = 0.0f;    // wrapped at 4096 for the shaders
  float time = 0.0f;      // the engine time, wrapped at 4096
  double now = 0.0;       // on the clock's time line, for transitions
  float width = 0.0f;     // W and H
  float height = 0.0f;
  bool solo_any = false;  // some layer is solo
  std::vector<Pass> passes;
  uint32_t acc = 0;  // the accumulator holding the picture so far
  bool accum_drawn = false;  // some layer was composited; before that, the frame is opaque black
  std::vector<VideoKey> used_players;
};

// One layer on its way through the frame.
struct Engine::LayerDraw {
  Layer& layer;
  const Clip* current = nullptr;          // the playing clip
  bool visible = false;
  LayerTransition* transition = nullptr;  // a running crossfade
  double progress = 0.0;                  // of the crossfade, 0..1
  double current_time = 0.0;              // the time the current clip is drawn at
  float alpha = 1.0f;
  uint32_t cur = 0;                       // the layer buffer holding the layer's picture so far
};

void Engine::render_frame(Composition& composition, const FrameClock& clock, double dt, const AudioBands& audio) {
  // The first ISF file of a show should not wait for the translator to set itself up; that work
  // goes to a compile worker once the first frame is out, so that it does not slow the start.
  if (frames_rendered_ == 1 && !glsl_translator_warmed()) {
    (void)compile_pool->submit({"isf-compile", "", [] { warm_up_glsl_translator(); }});
  }
  resize(composition.width, composition.height);
  take_results();
  request_composition_pipelines(composition);
  evict_idle_images();
  render_thumbnails(composition);
  FrameValues frame = begin_frame(composition, clock, dt, audio);
  for (Layer& layer : composition.layers) render_layer(layer, composition.crossfader, frame);
  prune_layer_state(composition);
  render_master(composition, frame);
  drop_unused_players_and_previews(composition, frame.used_players);
  // The device calls of shaders and variants come after this frame's passes, so that a software
  // rasteriser draws them meanwhile; none before the first frame is out.
  if (frames_rendered_ > 0) advance_pipeline_builds();
  ++frames_rendered_;
}

Engine::FrameValues Engine::begin_frame(const Composition& composition, const FrameClock& clock, double dt,
                                        const AudioBands& audio) {
  FrameValues frame;
  frame.dt = dt;
  frame.audio = audio;
  frame.bpm = clock.bpm;
  frame.bpm1 = std::max(clock.bpm, 1.0f);
  frame.beat = double(clock.bpm) * (clock.elapsed - clock.anchor) / 60.0;
  frame.beat_w = float(std::fmod(frame.beat, 4096.0));
  frame.time = float(std::fmod(clock.elapsed, 4096.0));
  frame.now = clock.elapsed;
  frame.width = float(width);
  frame.height = float(height);
  frame.solo_any =
      std::any_of(composition.layers.begin(), composition.layers.end(), [](const Layer& l) { return l.solo; });

  drawn_layers.clear();
  return frame;
}

void Engine::render_layer(Layer& layer, float crossfader, FrameValues& frame) {
  LayerDraw draw{layer};
  draw.current = current_clip(layer);
  if (draw.current) layer.clip_time += double(draw.current->speed) * frame.dt;
  draw.visible = !layer.bypass && (!frame.solo_any || layer.solo) && layer.opacity > 0.0f;
  detect_layer_change(layer, draw.current, frame.now);
  clip_times[layer.id] = layer.clip_time;
  draw.transition = advance_transition(layer, frame, draw.progress);
  if (!draw.transition && !draw.current) return;

  draw.alpha = side_factor(layer.ab, crossfader) * layer.opacity;
  draw.current_time =
      draw.current ? drawn_clip_time(*draw.current, layer.clip_time, frame.beat, frame.bpm1) : layer.clip_time;
  if (!add_layer_sources(draw, frame)) return;
  add_layer_effects(draw, frame);
  add_preview_pass(layer.id, draw.cur, frame);
  add_composite_pass(draw, frame);
  // One submission per drawn layer; the composite waits for the next layer's, or for the master,
  // which may have it draw straight into the output.
  const Pass composite = frame.passes.back();
  frame.passes.pop_back();
  run_passes(frame.passes);
  frame.passes.push_back(composite);
}

void Engine::detect_layer_change(const Layer& layer, const Clip* current, double now_s) {
  // A changed trigger count, or a stop, may start a crossfade from the recorded clip.
  auto state = layer_states.find(layer.id);
  if (state == layer_states.end()) {
    if (current) layer_states[layer.id] = {layer.trigger_count, *current};
    return;
  }
  if (state->second.trigger_count == layer.trigger_count && current) return;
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

LayerTransition* Engine::advance_transition(const Layer& layer, const FrameValues& frame, double& progress) {
  auto it = transitions.find(layer.id);
  if (it == transitions.end()) return nullptr;
  progress = (frame.now - it->second.start) / std::max(double(layer.transition_secs), 0.001);
  if (progress >= kTransitionEnd) {
    transitions.erase(it);
    progress = 0.0;
    return nullptr;
  }
  it->second.time += double(it->second.clip.speed) * frame.dt;
  return &it->second;
}

bool Engine::add_layer_sources(LayerDraw& draw, FrameValues& frame) {
  const Layer& layer = draw.layer;
  const size_t first_pass = frame.passes.size();
  const bool has_new = draw.current && source_pass(layer.id, layer.trigger_count, *draw.current, draw.current_time,
                                                   layer.transform, frame.beat_w, frame.bpm, frame.audio, draw.visible,
                                                   frame.used_players, TextureRef::Layer(0), frame.passes);
  if (!draw.transition) return has_new;

  const LayerTransition& outgoing = *draw.transition;
  const double old_time = drawn_clip_time(outgoing.clip, outgoing.time, frame.beat, frame.bpm1);
  const TextureRef old_target = has_new ? TextureRef::Transition() : TextureRef::Layer(0);
  const bool has_old = source_pass(layer.id, outgoing.trigger_count, outgoing.clip, old_time, layer.transform,
                                   frame.beat_w, frame.bpm, frame.audio, draw.visible, frame.used_players, old_target,
                                   frame.passes);
  if (has_new && has_old) {
    Pass mix;
    mix.kind = PassKind::Composite;
    mix.t0 = TextureRef::Transition();
    mix.t1 = TextureRef::Layer(0);
    mix.target = TextureRef::Layer(1);
    mix.uniforms = plain_uniforms(frame.time, frame.beat_w, float(draw.progress), 0.0f, frame.width, frame.height);
    frame.passes.push_back(mix);
    draw.cur = 1;
  } else if (has_old) {
    draw.alpha *= float(1.0 - draw.progress);  // the outgoing clip fades out on its own
  } else if (!has_new) {
    frame.passes.resize(first_pass);
    return false;
  }
  return true;
}

void Engine::add_layer_effects(LayerDraw& draw, FrameValues& frame) {
  // The clip's, then the layer's.
  const float effect_time = float(draw.current_time);
  if (draw.current) {
    add_effect_passes(draw.current->effects, effect_time, frame.beat, frame.audio, TextureRef::Layer, draw.cur,
                      frame.passes);
  }
  add_effect_passes(draw.layer.effects, effect_time, frame.beat, frame.audio, TextureRef::Layer, draw.cur,
                    frame.passes);
}

void Engine::add_preview_pass(uint64_t layer_id, uint32_t cur, FrameValues& frame) {
  if (!previews.contains(layer_id)) {
    LayerPreview record;
    record.target = RenderTarget::create(gpu, kPreviewWidth, kPreviewHeight, "layer preview");
    record.texture = gui_renderer->register_texture(record.target.view.get());
    previews.emplace(layer_id, std::move(record));
  }
  drawn_layers.push_back(layer_id);
  Pass preview;
  preview.kind = PassKind::Master;
  preview.t0 = TextureRef::Layer(cur);
  preview.t1 = TextureRef::Dummy();
  preview.target = TextureRef::Preview(layer_id);
  preview.uniforms =
      plain_uniforms(frame.time, frame.beat_w, 1.0f, 0.0f, float(kPreviewWidth), float(kPreviewHeight));
  frame.passes.push_back(preview);
}

void Engine::add_composite_pass(const LayerDraw& draw, FrameValues& frame) {
  const Layer& layer = draw.layer;
  Pass composite;
  composite.kind = PassKind::Composite;
  composite.t0 = TextureRef::Accum(frame.acc);
  composite.t1 = TextureRef::Layer(draw.cur);
  composite.target = TextureRef::Accum(1 - frame.acc);
  composite.uniforms = plain_uniforms(frame.time, frame.beat_w, draw.alpha, float(static_cast<int>(layer.blend)),
                                      frame.width, frame.height);
  set_transform(composite.uniforms, layer.transform, layer.transform.y, layer.transform.scale);
  if (!frame.accum_drawn) {
    // The first layer goes over the empty frame, which the shader takes as opaque black: the
    // accumulator needs no clear.
    composite.t0 = TextureRef::Dummy();
    composite.uniforms.xf3[2] = 1.0f;
  }
  frame.passes.push_back(composite);
  frame.acc = 1 - frame.acc;
  frame.accum_drawn = true;
}

void Engine::prune_layer_state(const Composition& composition) {
  const std::unordered_set<uint64_t> ids = layer_ids(composition);
  auto gone = [&](const auto& item) { return !ids.contains(item.first); };
  std::erase_if(layer_states, gone);
  std::erase_if(transitions, gone);
  std::erase_if(clip_times, gone);
}

void Engine::render_master(const Composition& composition, FrameValues& frame) {
  const bool no_effects = composition.master_effects.empty();
  if (!frame.accum_drawn) {
    Pass clear;
    clear.kind = PassKind::Clear;  // opaque black
    // The master pass makes opaque black of the empty frame at any opacity.
    clear.target = no_effects ? TextureRef::Output() : TextureRef::Accum(frame.acc);
    frame.passes.push_back(clear);
    if (no_effects) {
      run_passes(frame.passes);
      return;
    }
  } else if (no_effects && composition.master_opacity == 1.0f && frame.passes.back().kind == PassKind::Composite) {
    // The master pass would only copy the accumulator, which is opaque: the last composite draws
    // straight into the output.
    frame.passes.back().target = TextureRef::Output();
    run_passes(frame.passes);
    return;
  }
  add_effect_passes(composition.master_effects, frame.time, frame.beat, frame.audio, TextureRef::Accum, frame.acc,
                    frame.passes);
  Pass master;
  master.kind = PassKind::Master;
  master.t0 = TextureRef::Accum(frame.acc);
  master.t1 = TextureRef::Dummy();
  master.target = TextureRef::Output();
  master.uniforms =
      plain_uniforms(frame.time, frame.beat_w, composition.master_opacity, 0.0f, frame.width, frame.height);
  frame.passes.push_back(master);
  run_passes(frame.passes);  // with the last composite, or the clear when no layer drew
}

void Engine::drop_unused_players_and_previews(const Composition& composition,
                                              const std::vector<VideoKey>& used_players) {
  std::unordered_set<VideoKey, VideoKeyHash> used(used_players.begin(), used_players.end());
  std::erase_if(video_players, [&](const auto& item) { return !used.contains(item.first); });
  const std::unordered_set<uint64_t> ids = layer_ids(composition);
  std::erase_if(previews, [&](auto& item) {
    if (ids.contains(item.first)) return false;
    gui_renderer->free_texture(item.second.texture);
    return true;
  });
}

}  // namespace kv

// Layer sources, effect passes, previews, thumbnails and the shader sync of a composition.
#include <cmath>

#include "engine/engine_internal.h"

namespace kv {
using namespace engine_detail;

namespace {

// Entrance motion of a text page.
struct TextMotionValues {
  // The defaults are a page at rest: full opacity, no shift, normal size, fully wiped in. Motions
  // that leave a value alone, and text drawn without page hooks, rely on them.
  float opacity = 1.0f;
  float y_offset = 0.0f;
  float scale = 1.0f;
  float wipe_fraction = 1.0f;
  // 1 only for Wipe. It reaches the shader as p[3], next to the fraction in p[2].
  float wipe_flag = 0.0f;
};

// Maps the page's age to a progress p from 0 to 1 and shapes each motion from it. Every motion
// ends at p = 1 on the resting values, apart from the wipe flag, which stays set.
TextMotionValues text_motion(TextMotion motion, double page_time, float param_a) {
  // param_a sets the duration from 0.1 s to 1.5 s; 0.5 gives 0.8 s, so a page 0.4 s old is at p =
  // 0.5. The 0.1 also keeps the division below from dividing by zero.
  float length = std::clamp(param_a, 0.0f, 1.0f) * 1.4f + 0.1f;
  float p = std::clamp(float(page_time) / length, 0.0f, 1.0f);
  TextMotionValues v;
  switch (motion) {
    case TextMotion::None: break;
    case TextMotion::Fade: v.opacity = p; break;
    case TextMotion::SlideUp:
      v.opacity = std::min(2.0f * p, 1.0f);
      // Cubic ease-out from -0.25 to 0: at p = 0.5 the offset is already down to -0.03125, and the
      // opacity has just reached 1.
      v.y_offset = -0.25f * std::pow(1.0f - p, 3.0f);
      break;
    case TextMotion::Pop: {
      float q = p - 1.0f;
      v.opacity = std::min(4.0f * p, 1.0f);
      // Eases out with an overshoot: 0.4 at p = 0, about 1.05 at p = 0.5, then back to exactly 1
      // at p = 1.
      v.scale = 0.4f + 0.6f * (1.0f + 2.70158f * q * q * q + 1.70158f * q * q);
      break;
    }
    case TextMotion::Wipe:
      v.wipe_fraction = p;
      v.wipe_flag = 1.0f;
      break;
  }
  return v;
}

}  // namespace

// Finds or makes the player for one trigger of a layer. The map keeps ownership, so the returned
// pointer lasts until the slot is replaced or erased. It is null when there is no factory or the
// factory gave nothing.
VideoPlayer* VideoPlayer::acquire(Engine& engine, uint64_t layer_id, uint64_t trigger_count, const Clip& clip) {
  if (!engine.video_factory) return nullptr;
  std::unique_ptr<VideoPlayer>& player = engine.video_players[VideoKey{layer_id, trigger_count}];
  // A slot is reused while its player still plays this clip. An empty slot calls the factory again
  // on the next request.
  if (!player || !player->plays(clip)) player = engine.video_factory(layer_id, trigger_count, clip);
  return player.get();
}

// Prepares the clip's source and, if visible, appends one pass that draws it into target. Returns
// whether a pass was added; a hidden layer still starts its loads, advances its video and records
// its player key.
bool Engine::source_pass(uint64_t layer_id, uint64_t trigger_count, const Clip& clip, double clip_time,
                         const Transform& transform, float beat, float bpm, const AudioBands& audio, bool visible,
                         std::vector<VideoKey>& used_players, TextureRef target, std::vector<Pass>& passes) {
  Pass pass;
  pass.target = target;
  pass.t0 = TextureRef::Dummy();
  pass.t1 = TextureRef::Dummy();
  Uniforms& u = pass.uniforms;
  const float w = float(width), h = float(height);
  float y = transform.y, scale = transform.scale;
  const float t = float(clip_time);

  // Preparation happens whether or not the layer is visible.
  switch (clip.source.kind()) {
    case ClipSource::Kind::Generator: {
      pass.kind = PassKind::Generator;
      // The generator's number goes in a[3], the slot from which the pipeline variant's mode is
      // taken.
      u.a = {t, beat, 1.0f, float(static_cast<int>(std::get<Generator>(clip.source)))};
      u.b = {w, h, 1.0f, 1.0f};
      u.p = {clip.param_a, clip.param_b, 1.0f, 0.0f};
      break;
    }
    case ClipSource::Kind::Shader: {
      pass.kind = PassKind::Custom;
      pass.custom_id = compile_custom_shader(ShaderKind::Generator, std::get<CustomShader>(clip.source).code);
      u.a = {t, beat, 1.0f, 0.0f};
      u.b = {w, h, 1.0f, 1.0f};
      u.p = {clip.param_a, clip.param_b, 1.0f, 0.0f};
      break;
    }
    case ClipSource::Kind::Isf: {
      const IsfClip& isf = std::get<IsfClip>(clip.source);
      pass.kind = PassKind::Custom;
      pass.custom_id = load_isf(isf.path);
      u.a = {t, beat, 1.0f, 0.0f};
      u.b = {w, h, 1.0f, 1.0f};
      u.p = {clip.param_a, clip.param_b, 1.0f, 0.0f};
      set_isf_values(u, isf.values);
      break;
    }
    case ClipSource::Kind::Image: {
      pass.kind = PassKind::Source;
      pass.t0 = load_image(std::get<ImageFile>(clip.source).path);
      u.a = {t, beat, 1.0f, 0.0f};
      u.p = {clip.param_a, clip.param_b, 1.0f, 0.0f};
      break;
    }
    case ClipSource::Kind::Text: {
      const TextClip& text = std::get<TextClip>(clip.source);
      pass.kind = PassKind::Source;
      TextMotionValues motion;
      if (text_pages.page && text_pages.render) {
        // Beats since the clip started: 3 s at 120 bpm is 6. A tempo below 1 counts as 1, so beat
        // time keeps moving.
        double clip_beats = std::max(bpm, 1.0f) * clip_time / 60.0;
        auto [pw, ph] = page_size(width, height);
        TextPageRequest page = text_pages.page(text, trigger_count, clip_time, clip_beats, pw, ph);
        pass.t0 = render_text(page, text);
        // Timed by the page's own age, not the clip's, so the entrance follows the page now
        // showing.
        motion = text_motion(text.motion, page.page_time, clip.param_a);
      }
      // For text, param_b is the vertical position: 0.5 adds nothing, 0 adds -0.4 and 1 adds 0.4.
      // It is summed with the layer's own y and the entrance offset.
      y = transform.y + motion.y_offset + (clip.param_b - 0.5f) * 0.8f;
      scale = transform.scale * motion.scale;
      u.a = {t, beat, motion.opacity, 0.0f};
      u.p = {clip.param_a, clip.param_b, motion.wipe_fraction, motion.wipe_flag};
      break;
    }
    case ClipSource::Kind::Video: {
      VideoKey key{layer_id, trigger_count};
      // Recorded before the player is looked up, so the key is listed even when no player can be
      // made.
      used_players.push_back(key);
      pass.kind = PassKind::Source;
      pass.t0 = TextureRef::Video(layer_id, trigger_count);
      if (VideoPlayer* player = VideoPlayer::acquire(*this, layer_id, trigger_count, clip)) {
        std::vector<std::string> messages;
        player->advance(clip_time, messages);
        for (std::string& message : messages) notice(std::move(message));
        // A hidden video keeps its time through advance but skips the upload to the GPU.
        if (visible) player->upload(gpu);
      }
      u.a = {t, beat, 1.0f, 0.0f};
      u.p = {clip.param_a, clip.param_b, 1.0f, 0.0f};
      break;
    }
  }
  if (!visible) return false;

  // Source passes get b here rather than in the switch, because it needs the picture's size, read
  // once the load or upload above has been requested.
  if (pass.kind == PassKind::Source) {
    auto [sw, sh] = source_size(pass.t0);
    u.b = {w, h, float(sw), float(sh)};
  }
  u.color = {clip.color[0], clip.color[1], clip.color[2], 1.0f};
  u.audio = audio;
  // y and scale are passed separately because text changes them; for the other kinds they equal
  // the transform's own.
  set_transform(u, transform, y, scale);
  passes.push_back(pass);
  return true;
}

// Builds the kind and uniforms for one effect. No value means the effect is to be left out of the
// chain: it is disabled, or its custom shader is not ready.
std::optional<Engine::EffectPass> Engine::effect_pass(const Effect& effect, float time, double beat, uint32_t w,
                                                      uint32_t h, const AudioBands& audio) {
  if (!effect.enabled) return std::nullopt;
  float amount = effect.amount;
  if (effect.beat_sync) {
    // Strongest on the beat and fading with a square: a beat fraction of 0.25 leaves 0.75 * 0.75 =
    // 0.5625 of the amount.
    float falling = float(1.0 - beat_fraction(beat));
    amount *= falling * falling;
  }
  EffectPass out;
  Uniforms& u = out.uniforms;
  // The beat is wrapped while still a double, so a long session does not lose its fraction in the
  // float: 4100.5 becomes 4.5.
  u.a = {time, float(std::fmod(beat, 4096.0)), amount, float(static_cast<int>(effect.kind))};
  u.b = {float(w), float(h), 1.0f, 1.0f};
  u.p = {effect.param, 0.0f, 1.0f, 0.0f};
  u.color = {1.0f, 1.0f, 1.0f, 1.0f};
  u.xf = {0.0f, 0.0f, 1.0f, 0.0f};
  u.audio = audio;
  u.xf2 = {1.0f, 1.0f, 0.0f, 0.0f};
  // A custom shader takes precedence over the effect's kind, which then does not choose the
  // pipeline.
  if (!effect.custom) {
    out.kind = PassKind::Effect;
    return out;
  }
  uint64_t id = compile_custom_shader(ShaderKind::Effect, effect.custom->code);
  if (!ready_entry(id)) return std::nullopt;  // skipped until compiled; a failed one stays skipped
  out.kind = PassKind::Custom;
  out.custom_id = id;
  return out;
}

// Pixel size of the texture behind a reference. Dummies, pictures not yet Ready and videos without
// a texture give 1 x 1, so neither side is zero for them.
std::pair<uint32_t, uint32_t> Engine::source_size(TextureRef ref) const {
  if (ref.kind == TextureRef::Kind::Image) {
    const ImageEntry* entry = image_by_id(ref.id);
    if (entry && entry->state == ImageState::Ready) return {entry->texture.width, entry->texture.height};
  } else if (ref.kind == TextureRef::Kind::Video) {
    auto it = video_players.find({ref.id, ref.trigger});
    if (it != video_players.end() && it->second) {
      if (const RenderTarget* texture = it->second->texture(); texture && texture->texture) {
        return {texture->width, texture->height};
      }
    }
  }
  return {1, 1};
}

const VideoPlayer* Engine::latest_video_player(uint64_t layer_id) const {
  const VideoPlayer* latest = nullptr;
  uint64_t latest_trigger = 0;
  for (const auto& [key, player] : video_players) {
    if (key.layer_id != layer_id || !player) continue;
    // The null test lets a first player with trigger 0 be taken; after that a higher trigger count
    // wins, so 5 beats 3 whatever the map's order.
    if (!latest || key.trigger_count > latest_trigger) {
      latest = player.get();
      latest_trigger = key.trigger_count;
    }
  }
  return latest;
}

std::optional<float> Engine::video_progress(uint64_t layer_id) const {
  const VideoPlayer* player = latest_video_player(layer_id);
  if (!player) return std::nullopt;
  return player->progress();
}

std::optional<GuiTextureId> Engine::layer_preview(uint64_t layer_id) const {
  // A preview can still be in the map for a layer that is not among the drawn ones; it is not
  // handed out then.
  if (std::find(drawn_layers.begin(), drawn_layers.end(), layer_id) == drawn_layers.end()) return std::nullopt;
  auto it = previews.find(layer_id);
  if (it == previews.end()) return std::nullopt;
  return it->second.texture;
}

std::optional<ThumbnailImage> Engine::cached_thumbnail(uint64_t key) {
  auto it = thumbnails.find(key);
  if (it == thumbnails.end()) return std::nullopt;
  // Each hit renews the last use, so asking for a thumbnail marks it as recently used.
  it->second.last_use = now();
  return thumbnail_atlas.image(it->second.tile);
}

// Returns the cached thumbnail or queues the clip and returns nothing, so callers ask again later.
// The loads started here let the source get ready before the thumbnail is drawn.
std::optional<ThumbnailImage> Engine::thumbnail(uint64_t key, const Clip& clip) {
  if (std::optional<ThumbnailImage> cached = cached_thumbnail(key)) return cached;
  // A key already waiting is not queued twice; the clip queued first is kept, even if this one
  // differs.
  for (const auto& [pending_key, pending_clip] : pending_thumbnails) {
    if (pending_key == key) return std::nullopt;
  }
  switch (clip.source.kind()) {
    case ClipSource::Kind::Generator: break;
    case ClipSource::Kind::Shader:
      compile_custom_shader(ShaderKind::Generator, std::get<CustomShader>(clip.source).code);
      break;
    case ClipSource::Kind::Isf: load_isf(std::get<IsfClip>(clip.source).path); break;
    case ClipSource::Kind::Image: load_image(std::get<ImageFile>(clip.source).path); break;
    case ClipSource::Kind::Text:
      if (text_pages.page && text_pages.render) {
        const TextClip& text = std::get<TextClip>(clip.source);
        auto [pw, ph] = page_size(width, height);
        // Requests the page as it stands at clip time 0 and beat 0, with trigger count 0. The
        // returned reference is not needed here.
        render_text(text_pages.page(text, 0, 0.0, 0.0, pw, ph), text);
      }
      break;
    case ClipSource::Kind::Video: return std::nullopt;  // videos have no thumbnail
  }
  pending_thumbnails.emplace_back(key, clip);
  return std::nullopt;
}

// Walks every filled cell, not just the playing ones, so shaders are requested before their clip
// is triggered. Disabled effects are included, so switching one on finds its shader already
// requested.
void Engine::sync_composition(const Composition& composition) {
  auto effects = [&](const std::vector<Effect>& list) {
    for (const Effect& effect : list) {
      if (effect.custom) compile_custom_shader(ShaderKind::Effect, effect.custom->code);
    }
  };
  for (const Layer& layer : composition.layers) {
    for (const auto& cell : layer.clips) {
      if (!cell) continue;
      if (const auto* shader = std::get_if<CustomShader>(&cell->source)) {
        compile_custom_shader(ShaderKind::Generator, shader->code);
      }
      effects(cell->effects);
    }
    effects(layer.effects);
  }
  effects(composition.master_effects);
  // Covers the built-in modes of the same composition, after its custom shaders have been
  // requested.
  request_composition_pipelines(composition);
}

}  // namespace kv

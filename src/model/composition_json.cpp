// JSON form of the composition tree: writers (pretty and compact) and readers (object and
// array form of every record, externally tagged enumerations).
#include <cmath>

#include "model/composition.h"
#include "model/composition_json.h"
#include "model/json.h"
#include "model/record_fields.h"
#include "platform/utf8.h"

namespace kv {

namespace {

using json::Reader;
using json::Writer;

// Values that take the place of a non-finite number, on writing and on reading, per field:
// what a new value of the record holds.
namespace fallback {
// Each constant is passed both to the writer and to the reader of its field, so the two directions
// agree: an infinite bpm is written as 120.0 and reads back as 120.0. Changing a value here
// changes both at once.
constexpr float kBpm = 120.0f, kMasterOpacity = 1.0f, kCrossfader = 0.5f;
constexpr float kOpacity = 1.0f, kTransitionSecs = 0.0f;
constexpr float kSpeed = 1.0f, kParamA = 0.5f, kParamB = 0.0f, kColor = 1.0f;
constexpr float kInPoint = 0.0f, kOutPoint = 1.0f;
constexpr float kAmount = 0.5f, kParam = 0.5f;
constexpr float kTextSize = 0.16f, kOutline = 0.0f, kSeconds = 3.0f;
constexpr float kIsfValue = 0.0f;
}  // namespace fallback

// The callback receives the position of a field in record.names, not its name. The switches in the
// readers below therefore depend on the order of the names in model/record_fields.h; reordering
// names there without reordering the cases puts values into the wrong members.
template <std::size_t N, class ReadField>
void read_record(Reader& r, const fields::Record<N>& record, ReadField&& read_field) {
  r.read_record(record.name, record.names, record.required, std::forward<ReadField>(read_field));
}

// A field that may be `null`: cleared when it is, set from `read_value()` otherwise.
template <class Optional, class ReadValue>
void read_nullable(Reader& r, Optional& field, ReadValue&& read_value) {
  // read_value() runs only when no null was found, so it may assume that a real value comes next.
  if (r.read_null()) {
    field.reset();
  } else {
    field = read_value();
  }
}

// ---------------------------------------------------------------------------------------------
// Enumerations

void write_loop_mode(Writer& w, const LoopMode& mode) {
  // Kinds without data are written as a bare string such as "Loop"; Beats carries a number and
  // becomes an object such as {"Beats":4}.
  if (mode.kind != LoopMode::Kind::Beats) {
    w.string(variant_name(mode.kind));
    return;
  }
  w.begin_object();
  w.key("Beats");
  w.number(std::uint64_t{mode.beats});
  w.end_object();
}

// The name picks the kind by its position in fields::kLoopMode, so the enumerators of
// LoopMode::Kind must stand in the same order as those names. The callback reads the data of a
// variant that has some; since a beat count is the one payload here, it ignores the index it is
// given.
LoopMode read_loop_mode(Reader& r) {
  std::uint32_t beats = 0;
  std::size_t index = r.read_enum(fields::kLoopMode, fields::kLoopModePayload, [&](std::size_t) { beats = r.read_u32(); });
  LoopMode mode;
  mode.kind = static_cast<LoopMode::Kind>(index);
  // The count is kept for Beats alone; the other kinds hold 0.
  mode.beats = mode.kind == LoopMode::Kind::Beats ? beats : 0;
  return mode;
}

// Beats and Seconds carry a value and are written as an object with one member, such as
// {"Beats":8} or {"Seconds":2.5}. The remaining kinds fall to the default case and are written as
// their plain name.
void write_line_advance(Writer& w, const LineAdvance& advance) {
  switch (advance.kind) {
    case LineAdvance::Kind::Beats:
      w.begin_object();
      w.key("Beats");
      w.number(std::uint64_t{advance.beats});
      w.end_object();
      return;
    case LineAdvance::Kind::Seconds:
      w.begin_object();
      w.key("Seconds");
      w.number(advance.seconds, fallback::kSeconds);
      w.end_object();
      return;
    default: w.string(variant_name(advance.kind));
  }
}

// The callback stores the payload while the enumeration is being read, and the kind is set
// afterwards from the returned index. Kind must keep the order of the names in
// fields::kLineAdvance.
LineAdvance read_line_advance(Reader& r) {
  LineAdvance advance;
  std::size_t index = r.read_enum(fields::kLineAdvance, fields::kLineAdvancePayload, [&](std::size_t i) {
    // Index 2 is Beats in the name list; the other variant with a payload is Seconds. Inserting a
    // name before Beats would shift this number.
    if (i == 2) {
      advance.beats = r.read_u32();
    } else {
      advance.seconds = r.read_f32(fallback::kSeconds);
    }
  });
  advance.kind = static_cast<LineAdvance::Kind>(index);
  return advance;
}

// ---------------------------------------------------------------------------------------------
// Custom shaders, effects, text and ISF clips


void write_json(Writer& w, const CustomShader& shader, std::size_t previous_left) {
  w.begin_object();
  w.key("name");
  w.string(shader.name);
  w.key("prompt");
  w.string(shader.prompt);
  w.key("code");
  w.string(shader.code);
  w.key("param_a");
  w.string(shader.param_a);
  w.key("param_b");
  w.string(shader.param_b);
  // Only the newest earlier versions are written, so the file always reads back.
  if (shader.previous && previous_left > 0) {
    // The member is left out when there is no earlier version, rather than written as null. The
    // reader takes a missing member and a null alike as no earlier version.
    w.key("previous");
    // The allowance drops by one at each level, which ends the recursion. With previous_left at 2,
    // a chain v5, v4, v3, v2 is written as v5 holding v4 holding v3, and v2 is dropped because the
    // allowance has reached 0.
    write_json(w, *shader.previous, previous_left - 1);
  }
  w.end_object();
}


void write_effect(Writer& w, const Effect& effect) {
  w.begin_object();
  w.key("kind");
  w.string(variant_name(effect.kind));
  w.key("enabled");
  w.boolean(effect.enabled);
  w.key("amount");
  w.number(effect.amount, fallback::kAmount);
  w.key("param");
  w.number(effect.param, fallback::kParam);
  w.key("beat_sync");
  w.boolean(effect.beat_sync);
  // An effect without a shader has no "custom" member at all, unlike the "ab" member of a layer,
  // which is written as null when empty.
  if (effect.custom) {
    w.key("custom");
    // The shader starts a chain of its own here, so it gets the full allowance of earlier
    // versions.
    write_json(w, *effect.custom, CustomShader::kMaxPreviousVersions);
  }
  w.end_object();
}


void write_text_clip(Writer& w, const TextClip& text) {
  w.begin_object();
  w.key("text");
  w.string(text.text);
  w.key("font");
  w.string(text.font);
  w.key("size");
  w.number(text.size, fallback::kTextSize);
  w.key("align");
  w.string(variant_name(text.align));
  w.key("bold");
  w.boolean(text.bold);
  w.key("outline");
  w.number(text.outline, fallback::kOutline);
  w.key("shadow");
  w.boolean(text.shadow);
  w.key("motion");
  w.string(variant_name(text.motion));
  w.key("advance");
  // The value is either a string or an object, depending on the kind, so it has its own writer
  // instead of w.string().
  write_line_advance(w, text.advance);
  w.end_object();
}


void write_isf_clip(Writer& w, const IsfClip& isf) {
  w.begin_object();
  w.key("path");
  // A path that is not valid UTF-8 does not stop the writing at this point. The writer remembers
  // the failure, and finish() turns it into an error once the whole tree has been walked.
  w.path(isf.path);
  w.key("values");
  w.begin_array();
  for (float v : isf.values) {
    w.element();
    w.number(v, fallback::kIsfValue);
  }
  w.end_array();
  w.end_object();
}

// ---------------------------------------------------------------------------------------------
// The composition tree

void write_source(Writer& w, const ClipSource& source) {
  w.begin_object();
  // The variant name is the single key of the object and the payload is its value, as in
  // {"Generator":"Plasma"}. Each case below must therefore write exactly one value.
  w.key(variant_name(source.kind()));
  // std::get throws if the held alternative differs from the requested one, so kind() has to agree
  // with the variant. A new kind needs a case here, a name in fields::kClipSource and a case in
  // read_source().
  switch (source.kind()) {
    case ClipSource::Kind::Generator: w.string(variant_name(std::get<Generator>(source))); break;
    case ClipSource::Kind::Shader:
      write_json(w, std::get<CustomShader>(source), CustomShader::kMaxPreviousVersions);
      break;
    case ClipSource::Kind::Image: w.path(std::get<ImageFile>(source).path); break;
    case ClipSource::Kind::Video: w.path(std::get<VideoFile>(source).path); break;
    case ClipSource::Kind::Isf: write_isf_clip(w, std::get<IsfClip>(source)); break;
    case ClipSource::Kind::Text: write_text_clip(w, std::get<TextClip>(source)); break;
  }
  w.end_object();
}

void write_playback(Writer& w, const Playback& p) {
  w.begin_object();
  w.key("mode");
  write_loop_mode(w, p.mode);
  w.key("in_point");
  w.number(p.in_point, fallback::kInPoint);
  w.key("out_point");
  w.number(p.out_point, fallback::kOutPoint);
  w.key("reverse");
  w.boolean(p.reverse);
  w.end_object();
}

void write_clip(Writer& w, const Clip& clip) {
  w.begin_object();
  w.key("name");
  w.string(clip.name);
  w.key("source");
  write_source(w, clip.source);
  w.key("speed");
  w.number(clip.speed, fallback::kSpeed);
  w.key("param_a");
  w.number(clip.param_a, fallback::kParamA);
  w.key("param_b");
  w.number(clip.param_b, fallback::kParamB);
  w.key("color");
  w.begin_array();
  // Color is written as a plain array of its components; read_clip() reads it back as an array of
  // three.
  for (float c : clip.color) {
    w.element();
    w.number(c, fallback::kColor);
  }
  w.end_array();
  write_effects_json(w, "effects", clip.effects);
  w.key("playback");
  write_playback(w, clip.playback);
  w.end_object();
}

// A transform has no constants in the fallback namespace. The members of this default value serve
// instead, so a non-finite scale becomes 1.0 while a non-finite x becomes 0.0.
constexpr Transform kIdentity{};

// Entry i belongs to name i of fields::kTransform, for example index 2 is scale. Writer and reader
// both go through this table, so a new member must be added at the same position in both lists;
// the writer's loop runs to the number of names and would index past a table that is shorter.
float Transform::*const kTransformMembers[10] = {
    &Transform::x,      &Transform::y,         &Transform::scale,      &Transform::rotation, &Transform::width,
    &Transform::height, &Transform::crop_left, &Transform::crop_right, &Transform::crop_top, &Transform::crop_bottom};

void write_transform(Writer& w, const Transform& t) {
  w.begin_object();
  for (std::size_t i = 0; i < fields::kTransform.names.size(); ++i) {
    w.key(fields::kTransform.names[i]);
    w.number(t.*kTransformMembers[i], kIdentity.*kTransformMembers[i]);
  }
  w.end_object();
}

void write_layer(Writer& w, const Layer& layer) {
  w.begin_object();
  w.key("id");
  w.number(layer.id);
  w.key("name");
  w.string(layer.name);
  w.key("clips");
  w.begin_array();
  // An empty cell is written as null instead of being skipped, because the position in the array
  // is the column. Two columns with only the first filled give a clip followed by null.
  for (const std::optional<Clip>& cell : layer.clips) {
    w.element();
    if (cell) {
      write_clip(w, *cell);
    } else {
      w.null();
    }
  }
  w.end_array();
  w.key("opacity");
  w.number(layer.opacity, fallback::kOpacity);
  w.key("blend");
  w.string(variant_name(layer.blend));
  w.key("bypass");
  w.boolean(layer.bypass);
  w.key("solo");
  w.boolean(layer.solo);
  w.key("transform");
  write_transform(w, layer.transform);
  write_effects_json(w, "effects", layer.effects);
  w.key("transition_secs");
  w.number(layer.transition_secs, fallback::kTransitionSecs);
  w.key("ab");
  // The member is present even when the layer is on neither side; it then holds null, which
  // read_layer() turns back into an empty optional.
  if (layer.ab) {
    w.string(variant_name(*layer.ab));
  } else {
    w.null();
  }
  w.end_object();
}

void write_composition(Writer& w, const Composition& c) {
  w.begin_object();
  w.key("name");
  w.string(c.name);
  w.key("width");
  // The braces accept only a conversion that cannot lose digits, so a wider or signed type for
  // width would fail to compile here.
  w.number(std::uint64_t{c.width});
  w.key("height");
  w.number(std::uint64_t{c.height});
  w.key("columns");
  w.number(c.columns);
  w.key("layers");
  w.begin_array();
  for (const Layer& layer : c.layers) {
    w.element();
    write_layer(w, layer);
  }
  w.end_array();
  w.key("bpm");
  w.number(c.bpm, fallback::kBpm);
  w.key("master_opacity");
  w.number(c.master_opacity, fallback::kMasterOpacity);
  write_effects_json(w, "master_effects", c.master_effects);
  w.key("next_layer_id");
  w.number(c.next_layer_id);
  w.key("crossfader");
  w.number(c.crossfader, fallback::kCrossfader);
  w.end_object();
}

// The one place where a write can report an error. The write functions return nothing and carry on
// after a bad path, so text must be taken from the writer through this function and not by calling
// take() directly.
Result<std::string> finish(Writer& w) {
  if (w.failed()) return fail(std::string(json::kInvalidPathMessage));
  return w.take();
}

// --- readers

ClipSource read_source(Reader& r) {
  // Starts as a default source, which the callback replaces once the variant name is known. Its
  // index is the position in fields::kClipSource: 0 Generator, 1 Shader, 2 Image, 3 Video, 4 Isf,
  // 5 Text.
  ClipSource source;
  r.read_enum(fields::kClipSource, fields::kClipSourcePayload, [&](std::size_t index) {
    switch (index) {
      // The payload of a generator is itself an enumeration without data, so a second name is
      // looked up, this time in fields::kGenerator.
      case 0: source = static_cast<Generator>(r.read_unit_enum(fields::kGenerator)); break;
      case 1: source = read_custom_shader_json(r); break;
      case 2: source = ImageFile{r.read_path()}; break;
      case 3: source = VideoFile{r.read_path()}; break;
      case 4: source = read_isf_clip_json(r); break;
      default: source = read_text_clip_json(r); break;
    }
  });
  return source;
}


Playback read_playback(Reader& r) {
  Playback p;
  // The case numbers follow fields::kPlayback: mode, in_point, out_point, then reverse as the last
  // one. Fields that do not reach the callback keep the value of a new Playback.
  read_record(r, fields::kPlayback, [&](std::size_t i) {
    switch (i) {
      case 0: p.mode = read_loop_mode(r); break;
      case 1: p.in_point = r.read_f32(fallback::kInPoint); break;
      case 2: p.out_point = r.read_f32(fallback::kOutPoint); break;
      default: p.reverse = r.read_bool(); break;
    }
  });
  return p;
}


Clip read_clip(Reader& r) {
  Clip clip;
  // Set before the record is read, so a clip whose playback never reaches the callback ends up
  // with the default one.
  clip.playback = Playback{};
  read_record(r, fields::kClip, [&](std::size_t i) {
    switch (i) {
      case 0: clip.name = r.read_string(); break;
      case 1: clip.source = read_source(r); break;
      case 2: clip.speed = r.read_f32(fallback::kSpeed); break;
      case 3: clip.param_a = r.read_f32(fallback::kParamA); break;
      case 4: clip.param_b = r.read_f32(fallback::kParamB); break;
      case 5: clip.color = r.read_f32_array<3>(fallback::kColor); break;
      case 6: clip.effects = read_effects_json(r); break;
      default: clip.playback = read_playback(r); break;
    }
  });
  return clip;
}

Transform read_transform(Reader& r) {
  Transform t;
  read_record(r, fields::kTransform, [&](std::size_t i) {
    // No switch is needed because all the members are floats: the field index selects both the
    // member to set and its fallback.
    t.*kTransformMembers[i] = r.read_f32(kIdentity.*kTransformMembers[i]);
  });
  return t;
}


Layer read_layer(Reader& r) {
  Layer layer;
  read_record(r, fields::kLayer, [&](std::size_t i) {
    switch (i) {
      case 0: layer.id = r.read_u64(); break;
      case 1: layer.name = r.read_string(); break;
      case 2: {
        // The cells are gathered in a fresh vector and then moved in, so they replace whatever a
        // new Layer holds instead of being added to it.
        std::vector<std::optional<Clip>> clips;
        r.read_seq("a sequence", [&](Reader& rr) {
          if (rr.read_null()) {
            // Adds an empty cell, so that the clips after a null keep their columns.
            clips.emplace_back();
          } else {
            clips.emplace_back(read_clip(rr));
          }
        });
        layer.clips = std::move(clips);
        break;
      }
      case 3: layer.opacity = r.read_f32(fallback::kOpacity); break;
      case 4: layer.blend = static_cast<BlendMode>(r.read_unit_enum(fields::kBlendMode)); break;
      case 5: layer.bypass = r.read_bool(); break;
      case 6: layer.solo = r.read_bool(); break;
      case 7: layer.transform = read_transform(r); break;
      case 8: layer.effects = read_effects_json(r); break;
      case 9: layer.transition_secs = r.read_f32(fallback::kTransitionSecs); break;
      default:
        // null clears the side; otherwise the name is looked up in fields::kSide, whose order must
        // match the enumerators of Side.
        read_nullable(r, layer.ab, [&] { return static_cast<Side>(r.read_unit_enum(fields::kSide)); });
        break;
    }
  });
  return layer;
}


Composition read_composition(Reader& r) {
  Composition c;
  // The value for a text that has no crossfader member. It equals fallback::kCrossfader, which
  // covers the other case, a number that is present but not finite.
  c.crossfader = 0.5f;
  read_record(r, fields::kComposition, [&](std::size_t i) {
    switch (i) {
      case 0: c.name = r.read_string(); break;
      case 1: c.width = r.read_u32(); break;
      case 2: c.height = r.read_u32(); break;
      case 3: c.columns = r.read_u64("usize"); break;
      case 4: {
        std::vector<Layer> layers;
        // Layers are appended in file order, and each read_layer() call consumes exactly one array
        // member.
        r.read_seq("a sequence", [&](Reader& rr) { layers.push_back(read_layer(rr)); });
        c.layers = std::move(layers);
        break;
      }
      case 5: c.bpm = r.read_f32(fallback::kBpm); break;
      case 6: c.master_opacity = r.read_f32(fallback::kMasterOpacity); break;
      case 7: c.master_effects = read_effects_json(r); break;
      case 8: c.next_layer_id = r.read_u64(); break;
      default: c.crossfader = r.read_f32(fallback::kCrossfader); break;
    }
  });
  return c;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Folder-level readers and writers

void write_effects_json(json::Writer& w, std::string_view member, const std::vector<Effect>& effects) {
  // Writes the key itself, so the caller must be inside an open object and must not have written a
  // key of its own. Clips and layers use it for "effects", the composition for "master_effects".
  w.key(member);
  w.begin_array();
  for (const Effect& effect : effects) {
    w.element();
    write_effect(w, effect);
  }
  w.end_array();
}

std::vector<Effect> read_effects_json(json::Reader& r) {
  std::vector<Effect> effects;
  // An empty array gives an empty vector. An error inside any effect leaves by exception, so no
  // partly filled list is returned.
  r.read_seq("a sequence", [&](Reader& rr) { effects.push_back(read_effect_json(rr)); });
  return effects;
}

Effect read_effect_json(json::Reader& r) {
  Effect effect;
  // An effect whose text has no "custom" member must come back without a shader, which is the form
  // write_effect() gives it.
  effect.custom.reset();
  read_record(r, fields::kEffect, [&](std::size_t i) {
    switch (i) {
      case 0: effect.kind = static_cast<EffectKind>(r.read_unit_enum(fields::kEffectKind)); break;
      case 1: effect.enabled = r.read_bool(); break;
      case 2: effect.amount = r.read_f32(fallback::kAmount); break;
      case 3: effect.param = r.read_f32(fallback::kParam); break;
      case 4: effect.beat_sync = r.read_bool(); break;
      default: read_nullable(r, effect.custom, [&] { return read_custom_shader_json(r); }); break;
    }
  });
  return effect;
}

CustomShader read_custom_shader_json(json::Reader& r) {
  CustomShader shader;
  read_record(r, fields::kCustomShader, [&](std::size_t i) {
    switch (i) {
      case 0: shader.name = r.read_string(); break;
      case 1: shader.prompt = r.read_string(); break;
      case 2: shader.code = r.read_string(); break;
      case 3: shader.param_a = r.read_string(); break;
      case 4: shader.param_b = r.read_string(); break;
      // Calls itself for the next older version, so a chain is read newest first. It ends at the
      // first shader whose "previous" is null or missing.
      default: read_nullable(r, shader.previous, [&] { return read_custom_shader_json(r); }); break;
    }
  });
  return shader;
}

TextClip read_text_clip_json(json::Reader& r) {
  TextClip text;
  // These four are set before reading so that a text without the members gets an empty font and no
  // bold, outline or shadow, whatever a new TextClip holds. They must stay ahead of read_record(),
  // which would otherwise have its results overwritten.
  text.font.clear();
  text.bold = false;
  text.outline = 0.0f;
  text.shadow = false;
  read_record(r, fields::kTextClip, [&](std::size_t i) {
    switch (i) {
      case 0: text.text = r.read_string(); break;
      case 1: text.font = r.read_string(); break;
      case 2: text.size = r.read_f32(fallback::kTextSize); break;
      case 3: text.align = static_cast<TextAlign>(r.read_unit_enum(fields::kTextAlign)); break;
      case 4: text.bold = r.read_bool(); break;
      case 5: text.outline = r.read_f32(fallback::kOutline); break;
      case 6: text.shadow = r.read_bool(); break;
      case 7: text.motion = static_cast<TextMotion>(r.read_unit_enum(fields::kTextMotion)); break;
      default: text.advance = read_line_advance(r); break;
    }
  });
  return text;
}

IsfClip read_isf_clip_json(json::Reader& r) {
  IsfClip isf;
  read_record(r, fields::kIsfClip, [&](std::size_t i) {
    // The record has two fields: index 0 is the path, and the other one is the list of values
    // handled below.
    if (i == 0) {
      isf.path = r.read_path();
      return;
    }
    std::vector<float> values;
    r.read_seq("a sequence", [&](Reader& rr) { values.push_back(rr.read_f32(fallback::kIsfValue)); });
    isf.values = std::move(values);
  });
  return isf;
}

// Despite the name, the result is the enumerator and not a number. The position of the name in
// fields::kEffectKind is cast to EffectKind, so both must keep the same order; the error of a
// failed lookup is passed on unchanged.
Result<EffectKind> effect_kind_variant_index(std::string_view name) {
  Result<std::size_t> index = fields::variant_index(fields::kEffectKind, name);
  if (!index) return fail(index.error());
  return static_cast<EffectKind>(*index);
}

Result<TextMotion> text_motion_variant_index(std::string_view name) {
  Result<std::size_t> index = fields::variant_index(fields::kTextMotion, name);
  if (!index) return fail(index.error());
  return static_cast<TextMotion>(*index);
}

// Gives the kind alone. For Beats and Seconds the caller still has to supply the number that goes
// with it.
Result<LineAdvance::Kind> line_advance_variant_index(std::string_view name) {
  Result<std::size_t> index = fields::variant_index(fields::kLineAdvance, name);
  if (!index) return fail(index.error());
  return static_cast<LineAdvance::Kind>(*index);
}

std::optional<std::size_t> text_clip_field_index(std::string_view name) {
  return fields::field_index(fields::kTextClip, name);
}

Result<std::string> Composition::to_json_pretty() const {
  // The flag selects the indented form; to_json() passes false for the form on one line. Both run
  // the same write functions, so the members and their order cannot differ between them.
  Writer w(true);
  write_composition(w, *this);
  return finish(w);
}

Result<std::string> Composition::to_json() const {
  Writer w(false);
  write_composition(w, *this);
  return finish(w);
}

// Checks the bytes without copying them. The returned view points into the caller's buffer, which
// must outlive it.
Result<std::string_view> composition_file_text(std::string_view bytes) {
  if (!platform::is_valid_utf8(bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

Result<Composition> parse_composition_json(std::string_view text) {
  // Declared outside the try block because the handler needs the reader to describe the error.
  Reader r(text);
  try {
    Composition c = read_composition(r);
    // Runs after the composition has been read, to check that the text ends there, and inside the
    // try block so that its error is reported like the others. The readers signal errors by
    // throwing json::Error; this function is where that becomes a failed Result.
    r.end();
    return c;
  } catch (const json::Error& e) {
    return fail(r.describe(e));
  }
}

}  // namespace kv

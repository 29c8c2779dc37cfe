/*
 * Maps the composition and everything in it to the settings text and back, mostly through tables
 * that the codec templates walk. A name table turns an enumerator's value into text and a name's
 * position back into the enumerator; a record table gives field names, write order and what
 * happens when a field is missing. Reading a record starts from its defaults(), lets the text
 * overwrite them field by field, and hands the value over once the whole record has been read. The
 * names are the stored form, so renaming one changes which texts can be read.
 */
#include "settings/composition_records.h"

#include "settings/codec.h"

namespace kv::settings {

// ---- Enumerations of unit variants (the order is the model's) ----

template <>
struct UnitVariants<Side> {
  static constexpr std::array<std::string_view, 2> names = {"A", "B"};
};

template <>
struct UnitVariants<BlendMode> {
  // A name's position must equal the enumerator's value. The length comes from the model: too many
  // names fail to compile, but a raised count without a new name leaves an empty entry at the end.
  static constexpr std::array<std::string_view, kBlendModeCount> names = {
      "Normal", "Add", "Multiply", "Screen", "Overlay", "Difference", "Lighten", "Darken"};
};

template <>
struct UnitVariants<Generator> {
  static constexpr std::array<std::string_view, kGeneratorCount> names = {
      "Solid", "Plasma", "Bars", "Tunnel", "Checker", "Noise", "Strobe", "Gradient"};
};

template <>
struct UnitVariants<TextAlign> {
  static constexpr std::array<std::string_view, 3> names = {"Left", "Center", "Right"};
};

template <>
struct UnitVariants<TextMotion> {
  // `None` is a plain variant name here. It does not clash with the `None` of an absent optional,
  // because the field's type decides which codec reads it.
  static constexpr std::array<std::string_view, 5> names = {"None", "Fade", "SlideUp", "Pop", "Wipe"};
};

template <>
struct UnitVariants<EffectKind> {
  // Two swapped names would still round-trip, yet texts already stored would change their meaning,
  // so the order has to follow the model exactly.
  static constexpr std::array<std::string_view, kEffectKindCount> names = {
      "HueShift",  "Invert",   "Pixelate",  "Kaleidoscope", "Mirror",   "RgbSplit",
      "Posterize", "Wave",     "ZoomRotate", "BrightnessContrast", "Edges", "Blur",
      "Vignette",  "Tile",     "Colorize",  "Glitch",       "Scanlines", "Twirl",
      "Threshold", "Strobe",   "Bloom",     "Halftone",     "Grain",    "Sharpen",
      "Fisheye",   "RadialBlur", "Duotone", "Solarize",     "Shake",    "Emboss"};
};

// ---- Variants with payloads ----

template <>
struct Codec<LoopMode> {
  // In the order of LoopMode::Kind, since both directions cast between kind and position. `Beats`
  // is the one entry with a payload: `Beats(4)` against plain `Loop`.
  static constexpr std::array<std::string_view, 4> names = {"Loop", "Bounce", "Once", "Beats"};

  static Status write(Writer& w, const LoopMode& v) {
    auto index = static_cast<std::size_t>(v.kind);
    // Checked before the lookup, because a kind outside the enumeration would index past the
    // table.
    if (index >= names.size()) return fail("the loop mode is not one of its variants");
    w.name(names[index]);
    if (v.kind == LoopMode::Kind::Beats) return write_wrapped(w, v.beats);
    return {};
  }
  static Status read(Reader& r, LoopMode& v) {
    auto index = read_variant_name(r, names);
    if (!index) return std::unexpected(index.error());
    // Filled locally and copied to `v` at the end, so a bad payload such as `Beats(-1)` leaves the
    // caller's value as it was.
    LoopMode value;
    value.kind = static_cast<LoopMode::Kind>(*index);
    if (value.kind == LoopMode::Kind::Beats) {
      KV_SETTINGS_TRY(read_wrapped(r, value.beats, "Beats"));
    } else {
      // Names the variant when it meets `Loop(1)`; otherwise the parenthesis would surface as a
      // syntax error in the surrounding record.
      KV_SETTINGS_TRY(refuse_payload(r, names[*index]));
    }
    v = value;
    return {};
  }
};

template <>
struct Codec<LineAdvance> {
  static constexpr std::array<std::string_view, 4> names = {"All", "Trigger", "Beats", "Seconds"};

  static Status write(Writer& w, const LineAdvance& v) {
    auto index = static_cast<std::size_t>(v.kind);
    if (index >= names.size()) return fail("the line advance is not one of its variants");
    w.name(names[index]);
    // At most one payload is written: `Beats(2)` takes a whole number, `Seconds(2.5)` a fraction
    // too. A member that does not belong to the kind is left out of the text.
    if (v.kind == LineAdvance::Kind::Beats) return write_wrapped(w, v.beats);
    if (v.kind == LineAdvance::Kind::Seconds) return write_wrapped(w, v.seconds);
    return {};
  }
  static Status read(Reader& r, LineAdvance& v) {
    auto index = read_variant_name(r, names);
    if (!index) return std::unexpected(index.error());
    LineAdvance value;
    value.kind = static_cast<LineAdvance::Kind>(*index);
    if (value.kind == LineAdvance::Kind::Beats) {
      KV_SETTINGS_TRY(read_wrapped(r, value.beats, "Beats"));
    } else if (value.kind == LineAdvance::Kind::Seconds) {
      KV_SETTINGS_TRY(read_wrapped(r, value.seconds, "Seconds"));
    } else {
      KV_SETTINGS_TRY(refuse_payload(r, names[*index]));
    }
    v = value;
    return {};
  }
};

// The earlier version of a custom shader: an optional value held in a box.
template <>
struct Codec<OptionalBox<CustomShader>> {
  // Declared before the field table of CustomShader, which uses this codec through `previous`, and
  // defined after it, because the bodies need that table. Without the early declaration the box
  // would fall to the primary Codec, which has no definition.
  static Status write(Writer& w, const OptionalBox<CustomShader>& v);
  static Status read(Reader& r, OptionalBox<CustomShader>& v);
};

// ---- Records ----

template <>
struct RecordType<CustomShader> {
  using T = CustomShader;
  static constexpr std::string_view name = "CustomShader";
  // Omitting `previous` rests on detail::holds finding has_value() on the box; a type without it
  // counts as present. The field leads back to CustomShader, so a chain of versions is handled by
  // recursion.
  static constexpr std::array<Field<T>, 6> fields = {
      field<&T::name>("name"),
      field<&T::prompt>("prompt"),
      field<&T::code>("code"),
      field<&T::param_a>("param_a"),
      field<&T::param_b>("param_b"),
      field<&T::previous>("previous", Presence::OmitWhenAbsent),
  };
  static T defaults() { return {}; }  // no earlier version
};

// Gives the same form as an optional value, straight from the box. write_fields skips an empty
// `previous` beforehand, so that field does not produce `None`.
Status Codec<OptionalBox<CustomShader>>::write(Writer& w, const OptionalBox<CustomShader>& v) {
  if (!v) {
    w.name("None");
    return {};
  }
  w.name("Some");
  return write_wrapped(w, *v);
}

// Goes through the optional codec, so both accept the same forms. A failure in the innermost
// version returns through each level and leaves `v` untouched.
Status Codec<OptionalBox<CustomShader>>::read(Reader& r, OptionalBox<CustomShader>& v) {
  std::optional<CustomShader> value;
  KV_SETTINGS_TRY(Codec<std::optional<CustomShader>>::read(r, value));
  if (value) {
    v.emplace(std::move(*value));
  } else {
    v.reset();
  }
  return {};
}

template <>
struct RecordType<Effect> {
  using T = Effect;
  static constexpr std::string_view name = "Effect";
  static constexpr std::array fields = {
      field<&T::kind>("kind"),
      field<&T::enabled>("enabled"),
      field<&T::amount>("amount"),
      field<&T::param>("param"),
      field<&T::beat_sync>("beat_sync"),
      field<&T::custom>("custom", Presence::OmitWhenAbsent),
  };
  // Only a field that may be missing can keep its value from here; a required one is overwritten
  // or fails the read.
  static T defaults() {
    T effect;
    effect.custom.reset();
    return effect;
  }
};

template <>
struct RecordType<IsfClip> {
  using T = IsfClip;
  static constexpr std::string_view name = "IsfClip";
  static constexpr std::array fields = {
      field<&T::path>("path"),
      field<&T::values>("values"),
  };
  static T defaults() { return {}; }
};

template <>
struct RecordType<TextClip> {
  using T = TextClip;
  static constexpr std::string_view name = "TextClip";
  static constexpr std::array fields = {
      field<&T::text>("text"),
      field<&T::font>("font", Presence::Defaulted),
      field<&T::size>("size"),
      field<&T::align>("align"),
      field<&T::bold>("bold", Presence::Defaulted),
      field<&T::outline>("outline", Presence::Defaulted),
      field<&T::shadow>("shadow", Presence::Defaulted),
      field<&T::motion>("motion"),
      field<&T::advance>("advance"),
  };
  // Set one by one, so the meaning of a missing field does not depend on the model's own
  // initialisers. Without these four fields a text clip has an empty font, no bold, outline 0 and
  // no shadow.
  static T defaults() {
    T text;
    text.font.clear();
    text.bold = false;
    text.outline = 0.0f;
    text.shadow = false;
    return text;
  }
};

// A source is its variant name around one payload. A record payload keeps its own parentheses,
// giving `Text((text:...))`, while an image or video shrinks to its path, as in `Image("a.png")`.
template <>
struct Codec<ClipSource> {
  // Three orders must agree: these names, ClipSource::Kind and the variant's alternatives. Writing
  // picks the name by index() and the payload by kind(); reading casts the name's position to
  // Kind.
  static constexpr std::array<std::string_view, 6> names = {"Generator", "Shader", "Image",
                                                            "Video",     "Isf",    "Text"};

  static Status write(Writer& w, const ClipSource& v) {
    w.name(names[v.index()]);
    switch (v.kind()) {
      case ClipSource::Kind::Generator: return write_wrapped(w, std::get<Generator>(v));
      case ClipSource::Kind::Shader: return write_wrapped(w, std::get<CustomShader>(v));
      case ClipSource::Kind::Image: return write_wrapped(w, std::get<ImageFile>(v).path);
      case ClipSource::Kind::Video: return write_wrapped(w, std::get<VideoFile>(v).path);
      case ClipSource::Kind::Isf: return write_wrapped(w, std::get<IsfClip>(v));
      case ClipSource::Kind::Text: return write_wrapped(w, std::get<TextClip>(v));
    }
    // Reached when kind() matches no case. The name is already in the writer by then, but the
    // error keeps write_settings_text from returning any text.
    return fail("the clip source is not one of its variants");
  }

  static Status read(Reader& r, ClipSource& v) {
    auto index = read_variant_name(r, names);
    if (!index) return std::unexpected(index.error());
    std::string_view name = names[*index];
    switch (static_cast<ClipSource::Kind>(*index)) {
      case ClipSource::Kind::Generator: return read_as<Generator>(r, v, name);
      case ClipSource::Kind::Shader: return read_as<CustomShader>(r, v, name);
      case ClipSource::Kind::Image: {
        ImageFile image;
        KV_SETTINGS_TRY(read_wrapped(r, image.path, name));
        v = std::move(image);
        return {};
      }
      case ClipSource::Kind::Video: {
        VideoFile video;
        KV_SETTINGS_TRY(read_wrapped(r, video.path, name));
        v = std::move(video);
        return {};
      }
      case ClipSource::Kind::Isf: return read_as<IsfClip>(r, v, name);
      case ClipSource::Kind::Text: return read_as<TextClip>(r, v, name);
    }
    return r.fail("unknown clip source");
  }

  // Serves the payloads that are read whole by their own codec. `v` changes after the closing
  // parenthesis has been read, so a failed read leaves the old source in place.
  template <class P>
  static Status read_as(Reader& r, ClipSource& v, std::string_view name) {
    P payload{};
    KV_SETTINGS_TRY(read_wrapped(r, payload, name));
    v = std::move(payload);
    return {};
  }
};

template <>
struct RecordType<Playback> {
  using T = Playback;
  static constexpr std::string_view name = "Playback";
  // All four are required: a clip may leave out `playback` altogether, but one that is given must
  // be complete.
  static constexpr std::array fields = {
      field<&T::mode>("mode"),
      field<&T::in_point>("in_point"),
      field<&T::out_point>("out_point"),
      field<&T::reverse>("reverse"),
  };
  static T defaults() { return {}; }
};

template <>
struct RecordType<Clip> {
  using T = Clip;
  static constexpr std::string_view name = "Clip";
  static constexpr std::array fields = {
      field<&T::name>("name"),
      field<&T::source>("source"),
      field<&T::speed>("speed"),
      field<&T::param_a>("param_a"),
      field<&T::param_b>("param_b"),
      field<&T::color>("color"),
      field<&T::effects>("effects"),
      field<&T::playback>("playback", Presence::Defaulted),
  };
  static T defaults() {
    T clip;
    // A clip without `playback` loops from 0 to 1, not reversed. The other seven fields must be in
    // the text.
    clip.playback = Playback{LoopMode::loop(), 0.0f, 1.0f, false};
    return clip;
  }
};

template <>
struct RecordType<Transform> {
  using T = Transform;
  static constexpr std::string_view name = "Transform";
  static constexpr std::array fields = {
      field<&T::x>("x"),
      field<&T::y>("y"),
      field<&T::scale>("scale"),
      field<&T::rotation>("rotation"),
      field<&T::width>("width", Presence::Defaulted),
      field<&T::height>("height", Presence::Defaulted),
      field<&T::crop_left>("crop_left", Presence::Defaulted),
      field<&T::crop_right>("crop_right", Presence::Defaulted),
      field<&T::crop_top>("crop_top", Presence::Defaulted),
      field<&T::crop_bottom>("crop_bottom", Presence::Defaulted),
  };
  static T defaults() {
    T t;
    // Size 1 and crops of 0 fill the gaps, so `(x:0,y:0,scale:1,rotation:0)` is a complete
    // transform.
    t.width = 1.0f;
    t.height = 1.0f;
    t.crop_left = t.crop_right = t.crop_top = t.crop_bottom = 0.0f;
    return t;
  }
};

template <>
struct RecordType<Layer> {
  using T = Layer;
  static constexpr std::string_view name = "Layer";
  // Model members without an entry here, such as `playing` and `trigger_count`, are neither
  // written nor read. `ab` is Defaulted rather than omittable, so an absent side is still written
  // as `ab:None`.
  static constexpr std::array fields = {
      field<&T::id>("id"),
      field<&T::name>("name"),
      field<&T::clips>("clips"),
      field<&T::opacity>("opacity"),
      field<&T::blend>("blend"),
      field<&T::bypass>("bypass"),
      field<&T::solo>("solo"),
      field<&T::transform>("transform"),
      field<&T::effects>("effects"),
      field<&T::transition_secs>("transition_secs", Presence::Defaulted),
      field<&T::ab>("ab", Presence::Defaulted),
  };
  static T defaults() {
    T layer;  // plays no column, trigger state at zero
    layer.transition_secs = 0.0f;
    layer.ab.reset();
    return layer;
  }
};

template <>
struct RecordType<Composition> {
  using T = Composition;
  static constexpr std::string_view name = "Composition";
  static constexpr std::array fields = {
      field<&T::name>("name"),
      field<&T::width>("width"),
      field<&T::height>("height"),
      field<&T::columns>("columns"),
      field<&T::layers>("layers"),
      field<&T::bpm>("bpm"),
      field<&T::master_opacity>("master_opacity"),
      field<&T::master_effects>("master_effects"),
      field<&T::next_layer_id>("next_layer_id"),
      field<&T::crossfader>("crossfader", Presence::Defaulted),
  };
  static T defaults() {
    T composition;
    // Stands in for a missing `crossfader`; the other nine fields are required.
    composition.crossfader = 0.5f;
    return composition;
  }
};

// ---- Entry points ----

Result<Composition> decode_composition_setting(std::string_view text) {
  return read_settings_text<Composition>(text);
}
Result<std::string> encode_composition_setting(const Composition& composition) {
  return write_settings_text(composition);
}

// Each of these calls starts a new Writer or Reader, so nesting is counted from this record and
// not from the composition around it.
Result<std::string> encode_layer(const Layer& layer) { return write_settings_text(layer); }
Result<Clip> decode_clip(std::string_view text) { return read_settings_text<Clip>(text); }
Result<std::string> encode_clip(const Clip& clip) { return write_settings_text(clip); }
Result<Effect> decode_effect(std::string_view text) { return read_settings_text<Effect>(text); }
Result<std::string> encode_effect(const Effect& effect) { return write_settings_text(effect); }

}  // namespace kv::settings

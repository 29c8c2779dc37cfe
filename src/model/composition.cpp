/*
 * Supplies the names and knob labels of the composition model, builds clips from files, shaders
 * and text, starts and stops clips on layers, and brings a composition's values back into range.
 * Names come from tables indexed by an enum's number: variant_name reads those of record_fields.h,
 * while most display names come from the tables here. Clips built here pass through make_clip,
 * which sets the same starting values for each source. Layers share the composition's column count
 * and its next_layer_id counter, so whatever adds a layer or column must keep both in step.
 * sanitize_composition restores these rules from the outside in: composition first, then layers,
 * then their clips.
 */
#include "model/composition.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "model/record_fields.h"
#include "model/text_utf8.h"
#include "platform/utf8.h"

namespace kv {

namespace {

// Display name and knob labels of a generator or an effect.
struct DisplayInfo {
  // A view, not a string: the rows below point it at string literals, which live as long as the
  // program, so a copy of the row can be dropped while the name stays valid.
  std::string_view display;
  KnobLabels knobs;
};

// Rows are found by position, so they must stand in the order of the Generator enumerators. A row
// left out at the end would still compile and give an empty name, because the array's size is
// fixed by kGeneratorCount.
constexpr std::array<DisplayInfo, kGeneratorCount> kGeneratorTable = {{
    {"Solid Color", {"-", "-"}},
    {"Plasma", {"Scale", "Hue"}},
    {"Bars", {"Count", "Beat Jump"}},
    {"Tunnel", {"Depth", "Hue"}},
    {"Checker", {"Cells", "Beat Flip"}},
    {"Noise", {"Grain", "Color Mix"}},
    {"Strobe", {"Duty", "Rate"}},
    {"Gradient", {"Spread", "Saturation"}},
}};



// Indexed by the number of the TextMotion value. A value past the end shows as the first entry,
// "Cut".
constexpr std::array<std::string_view, 5> kTextMotionWords = {"Cut", "Fade in", "Slide up", "Pop",
                                                              "Wipe (typewriter)"};
constexpr std::array<std::string_view, 4> kLineAdvanceWords = {"All at once", "Next line per trigger",
                                                               "Next line every N beats",
                                                               "Next line every N seconds"};

// Reads a table by enum number. A number outside the table, such as one cast from bad data, gives
// entry 0 instead of reading past the end; a generator numbered 200 is displayed as "Solid Color".
// The entry is returned as a copy, so callers may take one member of it.
template <class Table>
auto lookup(const Table& table, std::size_t index) {
  return table[index < table.size() ? index : 0];
}

}  // namespace

std::string_view variant_name(Generator g) { return lookup(fields::kGenerator, std::size_t(g)); }
std::string_view display_name(Generator g) { return lookup(kGeneratorTable, std::size_t(g)).display; }
KnobLabels knob_labels(Generator g) { return lookup(kGeneratorTable, std::size_t(g)).knobs; }

std::string_view variant_name(BlendMode m) { return lookup(fields::kBlendMode, std::size_t(m)); }
std::string_view display_name(BlendMode m) { return variant_name(m); }

// Builds the list once, on the first call, by casting 0, 1, 2 and so on to EffectKind. This relies
// on the enumerators being numbered from 0 without gaps and on kEffectKindCount matching them.
const std::array<EffectKind, kEffectKindCount>& all_effect_kinds() {
  static const auto kinds = [] {
    std::array<EffectKind, kEffectKindCount> all{};
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<EffectKind>(i);
    return all;
  }();
  return kinds;
}
std::string_view variant_name(EffectKind k) { return lookup(fields::kEffectKind, std::size_t(k)); }
// Each row holds the kind, its display name, its two knob labels and the starting amount and param
// that of_kind copies. Lookups go by row position and do not read the kind column, so a row out of
// place would give one effect the name and defaults of another.
const std::array<EffectKindInfo, kEffectKindCount> EFFECT_KIND_TABLE = {{
    {EffectKind::HueShift, "Hue Shift", {"Shift", "-"}, 0.3f, 0.0f},
    {EffectKind::Invert, "Invert", {"Mix", "-"}, 1.0f, 0.0f},
    {EffectKind::Pixelate, "Pixelate", {"Size", "-"}, 0.3f, 0.0f},
    {EffectKind::Kaleidoscope, "Kaleidoscope", {"Spin", "Segments"}, 0.2f, 0.3f},
    {EffectKind::Mirror, "Mirror", {"Mix", "Vertical"}, 1.0f, 0.0f},
    {EffectKind::RgbSplit, "RGB Split", {"Offset", "Angle"}, 0.3f, 0.0f},
    {EffectKind::Posterize, "Posterize", {"Amount", "-"}, 0.3f, 0.0f},
    {EffectKind::Wave, "Wave", {"Amplitude", "Frequency"}, 0.3f, 0.3f},
    {EffectKind::ZoomRotate, "Zoom / Rotate", {"Rotate", "Zoom"}, 0.0f, 0.0f},
    {EffectKind::BrightnessContrast, "Brightness / Contrast", {"Brightness", "Contrast"}, 0.5f, 0.5f},
    {EffectKind::Edges, "Edge Detect", {"Mix", "Glow"}, 1.0f, 0.0f},
    {EffectKind::Blur, "Blur", {"Radius", "-"}, 0.3f, 0.0f},
    {EffectKind::Vignette, "Vignette", {"Amount", "Softness"}, 0.5f, 0.5f},
    {EffectKind::Tile, "Tile", {"Mix", "Count"}, 1.0f, 0.3f},
    {EffectKind::Colorize, "Colorize", {"Mix", "Hue"}, 1.0f, 0.6f},
    {EffectKind::Glitch, "Glitch", {"Amount", "Slices"}, 0.5f, 0.5f},
    {EffectKind::Scanlines, "Scanlines", {"Amount", "Density"}, 0.5f, 0.5f},
    {EffectKind::Twirl, "Twirl", {"Twist", "Radius"}, 0.5f, 0.5f},
    {EffectKind::Threshold, "Threshold", {"Mix", "Level"}, 1.0f, 0.3f},
    {EffectKind::Strobe, "Strobe", {"Amount", "Rate"}, 1.0f, 0.25f},
    {EffectKind::Bloom, "Bloom", {"Amount", "Radius"}, 0.6f, 0.4f},
    {EffectKind::Halftone, "Halftone", {"Mix", "Size"}, 1.0f, 0.5f},
    {EffectKind::Grain, "Film Grain", {"Amount", "Size"}, 0.4f, 0.2f},
    {EffectKind::Sharpen, "Sharpen", {"Amount", "Radius"}, 0.5f, 0.3f},
    {EffectKind::Fisheye, "Fisheye", {"Curve", "Strength"}, 0.8f, 0.5f},
    {EffectKind::RadialBlur, "Radial Blur", {"Amount", "Twist"}, 0.5f, 0.0f},
    {EffectKind::Duotone, "Duotone", {"Mix", "Hue"}, 1.0f, 0.5f},
    {EffectKind::Solarize, "Solarize", {"Mix", "Level"}, 1.0f, 0.5f},
    {EffectKind::Shake, "Shake", {"Amount", "Rate"}, 0.3f, 0.5f},
    {EffectKind::Emboss, "Emboss", {"Mix", "Depth"}, 1.0f, 0.5f},
}};
std::string_view display_name(EffectKind k) { return lookup(EFFECT_KIND_TABLE, std::size_t(k)).display; }
KnobLabels knob_labels(EffectKind k) { return lookup(EFFECT_KIND_TABLE, std::size_t(k)).knobs; }

// Sets the kind as passed in and takes the amount and param from its row; the remaining fields
// keep the defaults of Effect. HueShift, for example, starts with amount 0.3 and param 0.
Effect Effect::of_kind(EffectKind kind) {
  const EffectKindInfo& info = lookup(EFFECT_KIND_TABLE, std::size_t(kind));
  Effect effect;
  effect.kind = kind;
  effect.amount = info.amount;
  effect.param = info.param;
  return effect;
}

std::string_view variant_name(TextAlign a) { return lookup(fields::kTextAlign, std::size_t(a)); }
std::string_view display_name(TextAlign a) { return variant_name(a); }
std::string_view variant_name(TextMotion m) { return lookup(fields::kTextMotion, std::size_t(m)); }
std::string_view display_name(TextMotion m) { return lookup(kTextMotionWords, std::size_t(m)); }
std::string_view variant_name(LineAdvance::Kind k) { return lookup(fields::kLineAdvance, std::size_t(k)); }
std::string_view display_name(LineAdvance::Kind k) { return lookup(kLineAdvanceWords, std::size_t(k)); }
std::string_view variant_name(LoopMode::Kind k) { return lookup(fields::kLoopMode, std::size_t(k)); }
std::string_view variant_name(Side s) { return lookup(fields::kSide, std::size_t(s)); }
std::string_view variant_name(ClipSource::Kind k) { return lookup(fields::kClipSource, std::size_t(k)); }

// Compares just the number that the kind uses. Two Beats values with 4 and 8 differ, but two
// Seconds values with the same seconds are equal whatever their beats hold.
bool operator==(const LineAdvance& a, const LineAdvance& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == LineAdvance::Kind::Beats) return a.beats == b.beats;
  if (a.kind == LineAdvance::Kind::Seconds) return a.seconds == b.seconds;
  return true;
}

// The beats count matters only in Beats mode, so two Loop values with different leftover beats are
// equal.
bool operator==(const LoopMode& a, const LoopMode& b) {
  return a.kind == b.kind && (a.kind != LoopMode::Kind::Beats || a.beats == b.beats);
}

std::string LoopMode::label() const {
  switch (kind) {
    case Kind::Loop: return "Loop";
    case Kind::Bounce: return "Bounce";
    case Kind::Once: return "Once";
    case Kind::Beats: return "Every " + std::to_string(beats) + (beats == 1 ? " beat" : " beats");
  }
  // Reached when the kind holds a number that is none of the enumerators, which the switch lets
  // through.
  return "Loop";
}

// ---------------------------------------------------------------------------------------------
// Custom shaders

std::size_t CustomShader::previous_count() const {
  std::size_t count = 0;
  // Walks the chain in a loop, not by recursion, so its length costs no stack. The shader itself
  // is not counted.
  for (const CustomShader* s = previous.get(); s != nullptr; s = s->previous.get()) ++count;
  return count;
}

// Keeps this shader and at most max_previous older versions, the nearest ones. With 2 and a chain
// of five older versions, the walk stops at the second and frees the other three; with 0 the whole
// chain goes.
void CustomShader::trim_previous(std::size_t max_previous) {
  CustomShader* s = this;
  for (std::size_t kept = 0; s->previous; ++kept) {
    if (kept == max_previous) {
      // Unlink the rest and free it iteratively, so a very long chain cannot exhaust the stack.
      std::unique_ptr<CustomShader> rest = s->previous.release_box();
      while (rest) rest = rest->previous.release_box();
      return;
    }
    s = s->previous.get();
  }
}

CustomShader CustomShader::replace_keeping_previous(CustomShader new_shader, CustomShader replaced) {
  // One place is left free because `replaced` itself becomes the newest previous version, which
  // keeps the total at kMaxPreviousVersions. Any chain new_shader brought along is overwritten by
  // the next line.
  replaced.trim_previous(kMaxPreviousVersions - 1);
  new_shader.previous = std::move(replaced);
  return new_shader;
}

// ---------------------------------------------------------------------------------------------
// Sources and clips

void IsfClip::fill_defaults(const IsfDefaults& defaults) {
  // An empty std::function throws when called, so it is tested first.
  if (!defaults) return;
  std::optional<std::vector<float>> list = defaults(path);
  if (!list) return;
  for (std::size_t i = values.size(); i < list->size(); ++i) values.push_back((*list)[i]);
}

namespace {

// The file name of a path: its last normal component ("a/b/" gives "b", "a/." gives "a"); none
// for a path that ends in "..", a root or nothing.
std::optional<std::string> file_name_of(const std::filesystem::path& path) {
  std::optional<std::string> name;
  for (const auto& part : path) {
    const std::string& text = part.native();
    // A trailing slash yields an empty last part, so skipping it keeps the name found before it.
    if (text.empty() || text == ".") continue;
    if (text == ".." || part == path.root_directory() || part == path.root_name()) {
      // Going up a level cancels the name before it, so "a/.." has none, while "a/../b" still
      // gives "b".
      name.reset();
    } else {
      name = text;
    }
  }
  return name;
}

// Splits a file name at its last dot; a name whose only dot leads has no extension.
std::pair<std::string, std::optional<std::string>> split_extension(const std::string& name) {
  std::size_t dot = name.rfind('.');
  // "a.b.png" splits into "a.b" and "png", and ".png" stays whole. A name that ends in a dot gets
  // an empty extension, which is different from none; ClipSource::from_path turns both away.
  if (dot == std::string::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// Chooses the source by extension alone and does not open the file itself. None comes back for a
// path without a file name or with an extension that is not listed.
std::optional<ClipSource> ClipSource::from_path(const std::filesystem::path& path, const IsfDefaults& isf) {
  std::optional<std::string> name = file_name_of(path);
  if (!name) return std::nullopt;
  std::optional<std::string> ext = split_extension(*name).second;
  if (!ext || ext->empty() || !platform::is_valid_utf8(*ext)) return std::nullopt;
  // Lowers ASCII letters only, so the result does not depend on the locale; "PNG" matches "png".
  for (char& c : *ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (is_one_of(*ext, {"png", "jpg", "jpeg", "gif", "bmp", "tga", "tif", "tiff", "webp"})) {
    return ClipSource(ImageFile{path});
  }
  if (is_one_of(*ext, {"mp4", "mov", "avi", "mkv", "webm", "m4v", "mpg", "mpeg", "wmv", "flv"})) {
    return ClipSource(VideoFile{path});
  }
  if (*ext == "fs") {
    IsfClip clip{path, {}};
    if (isf) {
      // Without a callback or an answer the clip is still made, with an empty value list that
      // fill_defaults can complete later.
      if (std::optional<std::vector<float>> values = isf(path)) clip.values = std::move(*values);
    }
    return ClipSource(std::move(clip));
  }
  return std::nullopt;
}

namespace {

// The common start of clips built in this code: normal speed, white and default playback. Callers
// choose the two knob values and change the rest afterwards.
Clip make_clip(std::string name, ClipSource source, float param_a, float param_b) {
  Clip clip;
  clip.name = std::move(name);
  clip.source = std::move(source);
  clip.speed = 1.0f;
  clip.param_a = param_a;
  clip.param_b = param_b;
  clip.color = {1.0f, 1.0f, 1.0f};
  clip.playback = Playback{};
  return clip;
}

// Names a text clip after its first line that is not blank, trimmed and cut to 24 by prefix_chars.
// For "\n  Hello" the first pass finds an empty line and moves start to 1, and the second returns
// "Hello". Text with nothing but blank lines is named "Text".
std::string text_clip_name(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line has no line break, so it ends with the text. start then becomes size + 1,
    // which ends the loop.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = utf8::trim_white_space(text.substr(start, end - start));
    if (!line.empty()) return std::string(utf8::prefix_chars(line, 24));
    start = end + 1;
  }
  return "Text";
}

}  // namespace

Clip Clip::from_shader(CustomShader shader) {
  // The name is copied before the shader is moved into the source on the next line.
  std::string name = shader.name;
  return make_clip(std::move(name), ClipSource(std::move(shader)), 0.5f, 0.5f);
}

Clip Clip::text(TextClip text) {
  // Must come before the move below, since the name is worked out from the text.
  std::string name = text_clip_name(text.text);
  return make_clip(std::move(name), ClipSource(std::move(text)), 0.3f, 0.5f);
}

std::optional<Clip> Clip::from_path(const std::filesystem::path& path, const IsfDefaults& isf) {
  std::optional<ClipSource> source = ClipSource::from_path(path, isf);
  if (!source) return std::nullopt;
  std::optional<std::string> file_name = file_name_of(path);
  // ClipSource::from_path checked just the extension for valid UTF-8, so the part before it may
  // still hold other bytes and is converted here.
  std::string name = file_name ? platform::utf8_lossy_per_byte(split_extension(*file_name).first) : std::string("Media");
  return make_clip(std::move(name), std::move(*source), 0.5f, 0.0f);
}

// Generators use their table row and shaders carry their own labels. Files and ISF clips have no
// use for the two general knobs and show "-".
KnobLabels knob_labels(const ClipSource& source) {
  switch (source.kind()) {
    case ClipSource::Kind::Generator: return knob_labels(std::get<Generator>(source));
    case ClipSource::Kind::Shader: {
      const auto& shader = std::get<CustomShader>(source);
      return {shader.param_a, shader.param_b};
    }
    case ClipSource::Kind::Text: return {"Enter time", "Height"};
    default: return {"-", "-"};
  }
}

std::string_view color_label(const ClipSource& source) {
  switch (source.kind()) {
    case ClipSource::Kind::Generator:
    case ClipSource::Kind::Shader:
    case ClipSource::Kind::Text: return "Color";
    default: return "Tint";
  }
}

// ---------------------------------------------------------------------------------------------
// Layers and compositions

void Layer::trigger(std::uint64_t column) {
  if (column < clips.size() && clips[column].has_value()) {
    playing = column;
    clip_time = 0.0;
    ++trigger_count;
  } else {
    playing.reset();
  }
}

void Composition::trigger_column(std::uint64_t column) {
  // Layers with nothing in this column stop, so the whole composition switches to the column at
  // once.
  for (Layer& layer : layers) layer.trigger(column);
}

void Composition::add_column() {
  columns += 1;
  // Each layer gets one empty cell at its end, which keeps its clip list as long as `columns`.
  for (Layer& layer : layers) layer.clips.resize(static_cast<std::size_t>(columns));
}

// Gives the first layer with the id, or null. The pointer leads into the `layers` vector, so
// adding or removing layers can make it invalid.
Layer* Composition::find_layer(std::uint64_t id) {
  for (Layer& layer : layers) {
    if (layer.id == id) return &layer;
  }
  return nullptr;
}

const Layer* Composition::find_layer(std::uint64_t id) const {
  for (const Layer& layer : layers) {
    if (layer.id == id) return &layer;
  }
  return nullptr;
}

void add_layer(Composition& composition) {
  Layer layer;
  // Ids come from a counter and not from the position, so removing a layer does not make the next
  // one reuse its id. The name does follow the count: after removing one of three layers, the next
  // is called "Layer 3" again.
  layer.id = composition.next_layer_id;
  composition.next_layer_id += 1;
  layer.name = "Layer " + std::to_string(composition.layers.size() + 1);
  layer.clips.resize(static_cast<std::size_t>(composition.columns));
  composition.layers.push_back(std::move(layer));
}

Composition default_composition() {
  Composition c;
  c.name = "Untitled";
  c.width = 1280;
  c.height = 720;
  c.columns = 8;
  c.bpm = 120.0f;
  c.master_opacity = 1.0f;
  // The counter and `columns` must be set before the loop below, because add_layer reads both. The
  // three layers get the ids 1 to 3 and eight empty cells each.
  c.next_layer_id = 1;
  c.crossfader = 0.5f;
  for (int i = 0; i < 3; ++i) add_layer(c);

  struct Cell {
    std::size_t layer;
    std::size_t column;
    Generator generator;
    float speed, param_a, param_b;
    Color color;
  };
  const Cell cells[] = {
      {0, 0, Generator::Plasma, 0.6f, 0.5f, 0.0f, {1.0f, 1.0f, 1.0f}},
      {0, 1, Generator::Gradient, 1.0f, 0.5f, 0.0f, {1.0f, 1.0f, 1.0f}},
      {0, 2, Generator::Tunnel, 1.0f, 0.5f, 0.0f, {0.2f, 0.8f, 1.0f}},
      {1, 0, Generator::Bars, 1.0f, 0.2f, 0.5f, {1.0f, 1.0f, 1.0f}},
      {1, 1, Generator::Checker, 1.0f, 0.5f, 1.0f, {1.0f, 1.0f, 1.0f}},
      {1, 2, Generator::Noise, 1.0f, 0.5f, 0.0f, {1.0f, 1.0f, 1.0f}},
      {2, 0, Generator::Strobe, 1.0f, 0.2f, 0.0f, {1.0f, 1.0f, 1.0f}},
      {2, 1, Generator::Solid, 1.0f, 0.5f, 0.0f, {1.0f, 0.1f, 0.4f}},
  };
  for (const Cell& cell : cells) {
    Clip clip = make_clip(std::string(display_name(cell.generator)), ClipSource(cell.generator), cell.param_a,
                          cell.param_b);
    clip.speed = cell.speed;
    clip.color = cell.color;
    c.layers[cell.layer].clips[cell.column] = std::move(clip);
  }
  c.layers[1].blend = BlendMode::Multiply;
  c.layers[2].blend = BlendMode::Add;
  c.layers[2].opacity = 0.5f;
  // Comes after the cells are filled, since triggering an empty cell would leave the layer
  // stopped. Layer 0 starts with Plasma and the other two stay silent.
  c.layers[0].trigger(0);
  return c;
}

namespace {

float finite_or(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

// Infinity counts as unusable and not as very large: a bpm of 1000 becomes 400, but an infinite
// one becomes 120. The check comes first because std::clamp lets NaN through.
float clamp_finite(float value, float fallback, float lo, float hi) {
  if (!std::isfinite(value)) return fallback;
  return std::clamp(value, lo, hi);
}

void sanitize_playback(Playback& p) {
  p.in_point = clamp_finite(p.in_point, 1.0f, 0.0f, 1.0f);
  p.out_point = clamp_finite(p.out_point, 1.0f, 0.0f, 1.0f);
  // Keeps the two points at least 0.01 apart and in order by placing a 0.01 wide range around
  // their middle. In 0.8 and out 0.2 become 0.495 and 0.505. With both at 1.0 the end would be
  // 1.005, so it is held at 1.0 and the start becomes 0.99.
  if (p.out_point - p.in_point < 0.01f) {
    float m = (p.in_point + p.out_point) * 0.5f - 0.005f;
    m = std::max(m, 0.0f) + 0.01f;
    m = std::min(m, 1.0f);
    p.out_point = m;
    p.in_point = m - 0.01f;
  }
  // A count of 0 becomes 1. In other modes the number is unused and stays as it is.
  if (p.mode.kind == LoopMode::Kind::Beats) p.mode.beats = std::clamp<std::uint32_t>(p.mode.beats, 1, 256);
}

void trim_shader_chains(Clip& clip) {
  if (auto* shader = std::get_if<CustomShader>(&clip.source)) shader->trim_previous();
  for (Effect& effect : clip.effects) {
    if (effect.custom) effect.custom->trim_previous();
  }
}

void sanitize_clip(Clip& clip, const IsfDefaults& isf) {
  sanitize_playback(clip.playback);
  if (auto* isf_clip = std::get_if<IsfClip>(&clip.source)) {
    // Defaults are filled in before the list is cut and checked, so values from the callback meet
    // the same limits as stored ones. Values that are not finite become 0; finite ones are kept
    // without a range.
    isf_clip->fill_defaults(isf);
    if (isf_clip->values.size() > IsfClip::kMaxValues) isf_clip->values.resize(IsfClip::kMaxValues);
    for (float& v : isf_clip->values) v = finite_or(v, 0.0f);
  }
  clip.speed = clamp_finite(clip.speed, 1.0f, 0.0f, 8.0f);
  trim_shader_chains(clip);
}

void trim_effect_chains(std::vector<Effect>& effects) {
  for (Effect& effect : effects) {
    if (effect.custom) effect.custom->trim_previous();
  }
}

}  // namespace

void sanitize_composition(Composition& c, const IsfDefaults& isf) {
  // Settled before the layers are visited, because each clip list is resized to this number
  // further down.
  c.columns = std::clamp<std::uint64_t>(c.columns, 1, kMaxColumns);
  if (c.layers.size() > kMaxLayers) c.layers.resize(kMaxLayers);
  c.width = std::clamp<std::uint32_t>(c.width, 16, 7680);
  c.height = std::clamp<std::uint32_t>(c.height, 16, 4320);
  c.bpm = clamp_finite(c.bpm, 120.0f, 20.0f, 400.0f);
  c.master_opacity = clamp_finite(c.master_opacity, 1.0f, 0.0f, 1.0f);
  c.crossfader = clamp_finite(c.crossfader, 0.5f, 0.0f, 1.0f);
  trim_effect_chains(c.master_effects);
  if (c.layers.empty()) {
    // With no layers there are no ids to compare, so it is enough that the next id is not 0.
    if (c.next_layer_id == 0) c.next_layer_id = 1;
    return;
  }

  std::uint64_t largest = 0;
  for (const Layer& layer : c.layers) largest = std::max(largest, layer.id);
  if (largest == UINT64_MAX) {
    // No id above the largest exists: number the layers afresh so ids stay unique and
    // next_layer_id stays above all of them.
    std::uint64_t id = 1;
    for (Layer& layer : c.layers) layer.id = id++;
    c.next_layer_id = id;
  } else {
    // Puts the counter above each id in use, so the ids handed out to duplicates below are new.
    // The case above exists because adding 1 to the largest 64-bit number wraps to 0.
    c.next_layer_id = std::max(c.next_layer_id, largest + 1);
  }

  std::set<std::uint64_t> seen;
  for (Layer& layer : c.layers) {
    // The first layer with an id keeps it and later ones are renumbered. With ids 5 and 5 and a
    // counter of 2, the counter first rises to 6, the second layer becomes 6 and the counter ends
    // at 7.
    if (seen.contains(layer.id)) {
      layer.id = c.next_layer_id;
      c.next_layer_id += 1;
    }
    seen.insert(layer.id);
    // Short lists gain empty cells, and clips beyond the last column are dropped.
    layer.clips.resize(static_cast<std::size_t>(c.columns));
    layer.opacity = clamp_finite(layer.opacity, 1.0f, 0.0f, 1.0f);
    layer.transition_secs = clamp_finite(layer.transition_secs, 0.0f, 0.0f, 30.0f);
    for (std::optional<Clip>& cell : layer.clips) {
      if (cell) sanitize_clip(*cell, isf);
    }
    trim_effect_chains(layer.effects);
  }
}

}  // namespace kv

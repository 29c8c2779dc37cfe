#pragma once
// The composition: the whole show as plain data. A grid of layers (rows) by columns of clip
// cells, the master section, the crossfader and the tempo. Every value owns what it holds;
// copying a value copies everything (custom shaders with their whole version chain included).
//
// The order of the variants of every enumeration here is fixed: the index is what the
// compositor shader and the file formats use.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace kv {

// A heap-held optional value with deep copies: used for the recursive version chain of a
// custom shader, where std::optional cannot hold the type being defined.
template <class T>
class OptionalBox {
 public:
  OptionalBox() = default;
  OptionalBox(std::nullopt_t) {}
  OptionalBox(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
  OptionalBox(const OptionalBox& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  OptionalBox(OptionalBox&&) noexcept = default;
  OptionalBox& operator=(const OptionalBox& other) {
    if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
    return *this;
  }
  OptionalBox& operator=(OptionalBox&&) noexcept = default;
  OptionalBox& operator=(std::nullopt_t) {
    ptr_.reset();
    return *this;
  }
  ~OptionalBox() = default;

  bool has_value() const { return ptr_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  T* operator->() { return ptr_.get(); }
  const T* operator->() const { return ptr_.get(); }
  T* get() { return ptr_.get(); }
  const T* get() const { return ptr_.get(); }
  void reset() { ptr_.reset(); }
  T& emplace(T value) {
    ptr_ = std::make_unique<T>(std::move(value));
    return *ptr_;
  }
  // Takes the held value out, leaving this box empty.
  std::unique_ptr<T> release_box() { return std::move(ptr_); }
  void adopt(std::unique_ptr<T> box) { ptr_ = std::move(box); }

  friend bool operator==(const OptionalBox& a, const OptionalBox& b) {
    if (!a.ptr_ || !b.ptr_) return !a.ptr_ && !b.ptr_;
    return *a.ptr_ == *b.ptr_;
  }

 private:
  std::unique_ptr<T> ptr_;
};

// Labels of the two knobs of a generator, an effect or a clip; "-" hides the knob.
struct KnobLabels {
  std::string_view a;
  std::string_view b;
};

// ---------------------------------------------------------------------------------------------
// Generators: the index is the generator mode of the compositor shader.
enum class Generator : std::uint8_t { Solid, Plasma, Bars, Tunnel, Checker, Noise, Strobe, Gradient };
inline constexpr std::size_t kGeneratorCount = 8;
inline constexpr std::array<Generator, kGeneratorCount> kAllGenerators = {
    Generator::Solid, Generator::Plasma, Generator::Bars,  Generator::Tunnel,
    Generator::Checker, Generator::Noise, Generator::Strobe, Generator::Gradient};
std::string_view variant_name(Generator g);  // "Solid", ...
std::string_view display_name(Generator g);  // "Solid Color", ...
KnobLabels knob_labels(Generator g);

// Blend modes: the index is the blend index of the compositor shader; shown under their names.
enum class BlendMode : std::uint8_t { Normal, Add, Multiply, Screen, Overlay, Difference, Lighten, Darken };
inline constexpr std::size_t kBlendModeCount = 8;
inline constexpr std::array<BlendMode, kBlendModeCount> kAllBlendModes = {
    BlendMode::Normal,  BlendMode::Add,        BlendMode::Multiply, BlendMode::Screen,
    BlendMode::Overlay, BlendMode::Difference, BlendMode::Lighten,  BlendMode::Darken};
std::string_view variant_name(BlendMode m);
std::string_view display_name(BlendMode m);

// Built-in effects: the index is the effect mode of the compositor shader.
enum class EffectKind : std::uint8_t {
  HueShift, Invert, Pixelate, Kaleidoscope, Mirror, RgbSplit, Posterize, Wave, ZoomRotate,
  BrightnessContrast, Edges, Blur, Vignette, Tile, Colorize, Glitch, Scanlines, Twirl, Threshold,
  Strobe, Bloom, Halftone, Grain, Sharpen, Fisheye, RadialBlur, Duotone, Solarize, Shake, Emboss,
};
inline constexpr std::size_t kEffectKindCount = 30;
const std::array<EffectKind, kEffectKindCount>& all_effect_kinds();
std::string_view variant_name(EffectKind k);  // "HueShift", ...
std::string_view display_name(EffectKind k);  // "Hue Shift", ...
KnobLabels knob_labels(EffectKind k);         // amount label, param label ("-" = no param)

// Per effect kind, in the enumeration's order: display name, knob labels and the amount and
// param of a newly added effect.
struct EffectKindInfo {
  EffectKind kind;
  std::string_view display;
  KnobLabels knobs;
  float amount;
  float param;
};
extern const std::array<EffectKindInfo, kEffectKindCount> EFFECT_KIND_TABLE;

// Text clips.
enum class TextAlign : std::uint8_t { Left, Center, Right };
inline constexpr std::array<TextAlign, 3> kAllTextAligns = {TextAlign::Left, TextAlign::Center, TextAlign::Right};
std::string_view variant_name(TextAlign a);
std::string_view display_name(TextAlign a);  // same words as the variant names

enum class TextMotion : std::uint8_t { None, Fade, SlideUp, Pop, Wipe };
inline constexpr std::array<TextMotion, 5> kAllTextMotions = {TextMotion::None, TextMotion::Fade, TextMotion::SlideUp,
                                                              TextMotion::Pop, TextMotion::Wipe};
std::string_view variant_name(TextMotion m);
std::string_view display_name(TextMotion m);  // "Cut", "Fade in", ...

// How a text clip moves from line to line.
struct LineAdvance {
  enum class Kind : std::uint8_t { All, Trigger, Beats, Seconds };
  Kind kind = Kind::All;
  std::uint32_t beats = 0;  // the count of Beats; 0 for the other kinds
  float seconds = 0.0f;     // the duration of Seconds; 0 for the other kinds

  static LineAdvance all() { return {}; }
  static LineAdvance trigger() { return {Kind::Trigger, 0, 0.0f}; }
  static LineAdvance every_beats(std::uint32_t n) { return {Kind::Beats, n, 0.0f}; }
  static LineAdvance every_seconds(float s) { return {Kind::Seconds, 0, s}; }
  friend bool operator==(const LineAdvance& a, const LineAdvance& b);
};
inline constexpr std::array<LineAdvance::Kind, 4> kAllLineAdvanceKinds = {
    LineAdvance::Kind::All, LineAdvance::Kind::Trigger, LineAdvance::Kind::Beats, LineAdvance::Kind::Seconds};
std::string_view variant_name(LineAdvance::Kind k);  // "All", "Trigger", "Beats", "Seconds"
std::string_view display_name(LineAdvance::Kind k);  // "All at once", ...

// What happens at the end of a clip's played segment.
struct LoopMode {
  enum class Kind : std::uint8_t { Loop, Bounce, Once, Beats };
  Kind kind = Kind::Loop;
  std::uint32_t beats = 0;  // the count of Beats (1..256 after clamping); 0 for the other kinds

  static LoopMode loop() { return {}; }
  static LoopMode bounce() { return {Kind::Bounce, 0}; }
  static LoopMode once() { return {Kind::Once, 0}; }
  static LoopMode every_beats(std::uint32_t n) { return {Kind::Beats, n}; }
  // "Loop", "Bounce", "Once", "Every 1 beat", "Every 4 beats".
  std::string label() const;
  friend bool operator==(const LoopMode& a, const LoopMode& b);
};
inline constexpr std::array<LoopMode::Kind, 4> kAllLoopModeKinds = {LoopMode::Kind::Loop, LoopMode::Kind::Bounce,
                                                                    LoopMode::Kind::Once, LoopMode::Kind::Beats};
std::string_view variant_name(LoopMode::Kind k);

// A layer's crossfader side.
enum class Side : std::uint8_t { A, B };
std::string_view variant_name(Side s);

// ---------------------------------------------------------------------------------------------
// An AI-written WGSL shader, used as a generator clip source or as an effect.
struct CustomShader {
  std::string name;
  std::string prompt;
  std::string code;
  std::string param_a;  // label of knob A; "-" hides it
  std::string param_b;  // label of knob B
  OptionalBox<CustomShader> previous;  // the version this one replaced

  // How many earlier versions a chain keeps: the oldest beyond this are dropped, so that a
  // composition file holding the chain always stays within the reader's nesting limit.
  static constexpr std::size_t kMaxPreviousVersions = 32;

  // The new shader with `previous` set to the replaced one (which keeps its own chain, up to
  // kMaxPreviousVersions earlier versions). Whatever `previous` the new shader carried is dropped.
  static CustomShader replace_keeping_previous(CustomShader new_shader, CustomShader replaced);
  // Number of earlier versions in the chain.
  std::size_t previous_count() const;
  // Drops the versions beyond `max_previous` earlier ones.
  void trim_previous(std::size_t max_previous = kMaxPreviousVersions);

  friend bool operator==(const CustomShader&, const CustomShader&) = default;
};

struct TextClip {
  std::string text;  // lines separated by line feeds
  std::string font;  // empty = the built-in font
  float size = 0.0f;
  TextAlign align = TextAlign::Center;
  bool bold = false;
  float outline = 0.0f;
  bool shadow = false;
  TextMotion motion = TextMotion::None;
  LineAdvance advance;
  friend bool operator==(const TextClip&, const TextClip&) = default;
};

// Parsed defaults of an ISF file: the packed default value list, or none when the file cannot be
// read. The ISF folder provides it; the model stays independent of ISF parsing.
using IsfDefaults = std::function<std::optional<std::vector<float>>(const std::filesystem::path&)>;

struct IsfClip {
  std::filesystem::path path;
  std::vector<float> values;  // input values in the packed slot layout; at most 32 after clamping

  static constexpr std::size_t kMaxValues = 32;

  // Tops the values up from the file's defaults; values already present are never changed and
  // a longer list is not shortened. Leaves the values alone when the file cannot be read or no
  // provider is given.
  void fill_defaults(const IsfDefaults& defaults);
  friend bool operator==(const IsfClip&, const IsfClip&) = default;
};

// Payloads of the Image and Video sources.
struct ImageFile {
  std::filesystem::path path;
  friend bool operator==(const ImageFile&, const ImageFile&) = default;
};
struct VideoFile {
  std::filesystem::path path;
  friend bool operator==(const VideoFile&, const VideoFile&) = default;
};

// What a clip shows. The alternative index is the variant index:
// 0 Generator, 1 Shader, 2 Image, 3 Video, 4 Isf, 5 Text.
struct ClipSource : std::variant<Generator, CustomShader, ImageFile, VideoFile, IsfClip, TextClip> {
  using variant::variant;
  enum class Kind : std::uint8_t { Generator, Shader, Image, Video, Isf, Text };
  Kind kind() const { return static_cast<Kind>(index()); }

  // The source for a media file, chosen by its extension alone ("fs" asks `isf` for the
  // default values; without a provider, or when the file cannot be read, they are empty).
  // None when the file type is not supported.
  static std::optional<ClipSource> from_path(const std::filesystem::path& path, const IsfDefaults& isf = {});
};
std::string_view variant_name(ClipSource::Kind k);  // "Generator", "Shader", "Image", ...

struct Playback {
  LoopMode mode;
  float in_point = 0.0f;
  float out_point = 1.0f;
  bool reverse = false;
  friend bool operator==(const Playback&, const Playback&) = default;
};

struct Transform {
  float x = 0.0f;
  float y = 0.0f;
  float scale = 1.0f;
  float rotation = 0.0f;
  float width = 1.0f;
  float height = 1.0f;
  float crop_left = 0.0f;
  float crop_right = 0.0f;
  float crop_top = 0.0f;
  float crop_bottom = 0.0f;
  friend bool operator==(const Transform&, const Transform&) = default;
};

struct Effect {
  EffectKind kind = EffectKind::HueShift;
  bool enabled = true;
  float amount = 0.5f;
  float param = 0.5f;
  bool beat_sync = false;
  std::optional<CustomShader> custom;  // drawn instead of the built-in effect when present

  // A newly added built-in effect: enabled, not beat-synced, with the kind's default values.
  static Effect of_kind(EffectKind kind);
  friend bool operator==(const Effect&, const Effect&) = default;
};

using Color = std::array<float, 3>;  // red, green, blue

struct Clip {
  std::string name;
  ClipSource source;
  float speed = 1.0f;
  float param_a = 0.5f;
  float param_b = 0.0f;
  Color color = {1.0f, 1.0f, 1.0f};
  std::vector<Effect> effects;
  Playback playback;

  // A clip of an AI-written shader, named after it (knobs 0.5 and 0.5).
  static Clip from_shader(CustomShader shader);
  // A text clip, named after its first non-blank line (at most 24 characters) or "Text".
  static Clip text(TextClip text);
  // A media clip named after the file's stem; none when the file type is not supported.
  static std::optional<Clip> from_path(const std::filesystem::path& path, const IsfDefaults& isf = {});

  friend bool operator==(const Clip&, const Clip&) = default;
};

// Knob and colour labels of a clip by its source; "-" means the knob is not shown.
KnobLabels knob_labels(const ClipSource& source);
std::string_view color_label(const ClipSource& source);  // "Color" or "Tint"

struct Layer {
  std::uint64_t id = 0;
  std::string name;
  std::vector<std::optional<Clip>> clips;  // one cell per column
  float opacity = 1.0f;
  BlendMode blend = BlendMode::Normal;
  bool bypass = false;
  bool solo = false;
  Transform transform;
  std::vector<Effect> effects;
  float transition_secs = 0.0f;
  std::optional<Side> ab;

  // Runtime members: never written to files or settings; a layer read back plays nothing.
  std::optional<std::uint64_t> playing;  // column of the cell being played
  double clip_time = 0.0;                // seconds into the playing clip
  std::uint64_t trigger_count = 0;       // raised on every trigger

  // Plays the clip of `column` from its start when the cell holds one; otherwise stops.
  void trigger(std::uint64_t column);
  void stop() { playing.reset(); }
  friend bool operator==(const Layer&, const Layer&) = default;
};

struct Composition {
  std::string name;
  std::uint32_t width = 1280;
  std::uint32_t height = 720;
  std::uint64_t columns = 8;
  std::vector<Layer> layers;  // drawing order: the first is at the bottom
  float bpm = 120.0f;
  float master_opacity = 1.0f;
  std::vector<Effect> master_effects;
  std::uint64_t next_layer_id = 1;
  float crossfader = 0.5f;

  // Pretty JSON (composition files) and compact JSON (change detection). Fail only for a path
  // that is not valid UTF-8: "path contains invalid UTF-8 characters".
  Result<std::string> to_json_pretty() const;
  Result<std::string> to_json() const;

  Layer* find_layer(std::uint64_t id);
  const Layer* find_layer(std::uint64_t id) const;

  // Every layer triggers the column: it plays its clip there from the start, or stops when its
  // cell there is empty or missing.
  void trigger_column(std::uint64_t column);

  // One more column: every layer gets an empty cell at its end.
  void add_column();

  friend bool operator==(const Composition&, const Composition&) = default;
};

// Limits that sanitize_composition enforces on a loaded composition.
inline constexpr std::uint64_t kMaxColumns = 256;
inline constexpr std::size_t kMaxLayers = 64;

// The starter show: three layers of generator clips, layer 1 playing column 0.
Composition default_composition();

// Appends a new layer named "Layer {n}" with the next id and `columns` empty cells.
void add_layer(Composition& composition);

// Clamps a composition that comes from outside (a file, the settings store) into its ranges,
// resizes every row to `columns`, makes the layer ids unique and tops ISF values up from their
// files when `isf` is given.
void sanitize_composition(Composition& composition, const IsfDefaults& isf = {});

// Reads a composition from its JSON text (pretty or compact, object or array form of every
// record). The message of a failure ends with " at line {} column {}".
Result<Composition> parse_composition_json(std::string_view text);

// The text of a composition file read whole: the bytes themselves when they are valid UTF-8,
// else the failure "stream did not contain valid UTF-8" (which carries no position).
Result<std::string_view> composition_file_text(std::string_view bytes);

}  // namespace kv

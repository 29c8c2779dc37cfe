#pragma once
// The GPU compositor. Once a frame it turns the composition into one picture in the "output"
// target: every shown layer goes through its source pass, its effect passes and a composite pass
// into the accumulators, then the master effects and the master pass write "output".
//
// Every draw is one fullscreen triangle of the compositor shader module (shaders/compositor.wgsl)
// with one 256-byte uniform slot; a frame is a few lists of `Pass` values that `run_passes`
// executes, one submission per list.
//
// Threads: the engine lives on the UI thread and nothing in it is locked, except the GPU error
// list (written by the device's callbacks), the result channels (written by worker threads) and
// the compile pool's queue (read by its workers).
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/channel.h"
#include "engine/compile_pool.h"
#include "engine/gui_textures.h"
#include "engine/image.h"
#include "engine/notices.h"
#include "engine/thumbnail_atlas.h"
#include "gpu/gpu.h"
#include "model/composition.h"
#include "platform/result.h"

namespace kv {

// ---- Uniform block ---------------------------------------------------------------------------

// The compositor's uniform block: sixteen vec4s, 256 bytes, one slot per pass.
struct Uniforms {
  std::array<float, 4> a{};      // time, beat, opacity or amount, mode
  std::array<float, 4> b{};      // comp width, comp height, source width, source height
  std::array<float, 4> p{};      // param_a, param_b, two pass-specific values
  std::array<float, 4> color{};  // tint rgb, 1
  std::array<float, 4> xf{};     // translate x, translate y, scale, rotation (radians)
  std::array<float, 4> audio{};  // level, bass, mid, high
  std::array<std::array<float, 4>, 8> isf{};  // up to 32 ISF values
  std::array<float, 4> xf2{};    // stretch width, stretch height, crop left, crop right
  std::array<float, 4> xf3{};    // crop top, crop bottom, empty-frame base (composite: 1), 0
};
static_assert(sizeof(Uniforms) == 256, "the uniform block is sixteen vec4s");
static_assert(offsetof(Uniforms, audio) == 80 && offsetof(Uniforms, isf) == 96 && offsetof(Uniforms, xf2) == 224 &&
                  offsetof(Uniforms, xf3) == 240,
              "the fields sit where the shader's struct has them");

inline constexpr uint32_t kUniformSlotSize = 256;
inline constexpr uint64_t kInitialUniformSlots = 64;
inline constexpr uint32_t kPreviewWidth = 192;   // layer previews and clip thumbnails
inline constexpr uint32_t kPreviewHeight = 108;
inline constexpr float kDegreesToRadians = 0.017453292f;

// Level, bass, mid, high (0..1); all zero when no audio input is enabled.
using AudioBands = std::array<float, 4>;

// The beat clock as one frame sees it: seconds since the clock's start, its anchor and tempo.
struct FrameClock {
  double elapsed = 0.0;
  double anchor = 0.0;
  float bpm = 120.0f;
};

// ---- Passes ----------------------------------------------------------------------------------

enum class PassKind : uint8_t { Clear, Generator, Custom, Source, Effect, Composite, Master };

// A texture by role, resolved when the pass runs (Engine::texture_view).
struct TextureRef {
  enum class Kind : uint8_t { Accum, Layer, Transition, Output, Dummy, Video, Image, Thumbnail, Preview };
  Kind kind = Kind::Dummy;
  uint64_t id = 0;       // accumulator or layer-buffer index, layer id, image id, thumbnail key
  uint64_t trigger = 0;  // Video only: the trigger count

  static TextureRef Accum(uint32_t index) { return {Kind::Accum, index & 1u, 0}; }
  static TextureRef Layer(uint32_t index) { return {Kind::Layer, index & 1u, 0}; }
  static TextureRef Transition() { return {Kind::Transition, 0, 0}; }
  static TextureRef Output() { return {Kind::Output, 0, 0}; }
  static TextureRef Dummy() { return {Kind::Dummy, 0, 0}; }
  static TextureRef Video(uint64_t layer_id, uint64_t trigger_count) { return {Kind::Video, layer_id, trigger_count}; }
  static TextureRef Image(uint64_t image_id) { return {Kind::Image, image_id, 0}; }
  static TextureRef Thumbnail(uint64_t key) { return {Kind::Thumbnail, key, 0}; }
  static TextureRef Preview(uint64_t layer_id) { return {Kind::Preview, layer_id, 0}; }
  friend bool operator==(const TextureRef&, const TextureRef&) = default;
};

// One fullscreen draw.
struct Pass {
  PassKind kind = PassKind::Clear;
  uint64_t custom_id = 0;  // PassKind::Custom only
  TextureRef t0;
  TextureRef t1;
  TextureRef target;
  Uniforms uniforms;
};

// An 8-bit RGBA texture the engine draws into or uploads to.
struct RenderTarget {
  gpu::Ref<WGPUTexture> texture;
  gpu::Ref<WGPUTextureView> view;
  uint32_t width = 0;
  uint32_t height = 0;

  // An empty target of the given size (one mip, one sample, RGBA8 unorm, copy source and
  // destination, texture binding, render attachment).
  static RenderTarget create(const gpu::GpuContext& gpu, uint32_t width, uint32_t height, std::string_view label);
  // A target of the picture's size holding its pixels; fails for an empty or incomplete picture
  // or one larger than the device allows.
  static Result<RenderTarget> from_image(const gpu::GpuContext& gpu, const RgbaImage& image, std::string_view label);
};

// ---- Background results ----------------------------------------------------------------------

// The role of an AI-written shader: a generator (`shade`) or an effect (`effect`).
enum class ShaderKind : uint8_t { Generator, Effect };
std::string_view variant_name(ShaderKind kind);  // "Generator", "Effect"

// The engine's knowledge of one custom or ISF shader id.
struct ShaderEntry {
  enum class State : uint8_t { Pending, Ready, Failed };
  State state = State::Pending;
  gpu::Ref<WGPURenderPipeline> pipeline;  // Ready only
};

// A shader whose device-free work is done on a compile worker (the text put together; for ISF
// the file parsed, translated and validated, and its test render passed). What is left are the
// two device calls, the module and then the pipeline, which the engine makes on its own thread,
// one call a frame, when its device may not be used by workers (gpu::shared_with_workers).
struct PreparedShader {
  enum class Source : uint8_t {
    Custom,  // `wgsl`: a custom shader's whole text (custom_shader_text), with its own vs_main
    Isf,     // `spirv`: an ISF fragment stage; vs_main comes from the compositor module
  };
  Source source = Source::Custom;
  std::string wgsl;
  std::vector<uint32_t> spirv;
  std::string name;  // ISF: the shader's name, which begins its module errors
};

// A compiled pipeline, or the text of the first error, for one shader id; or, from a worker that
// may not use the device, the prepared shader whose device calls the engine makes.
struct ShaderResult {
  uint64_t id = 0;
  Result<gpu::Ref<WGPURenderPipeline>> result;
  std::optional<PreparedShader> prepared;
};

// A decoded picture, or an error text, for one image key (a path, or "text://..." for pages).
struct ImageResult {
  std::string key;
  Result<RgbaImage> result;
};

enum class ImageState : uint8_t { Loading, Ready, Failed };

struct ImageEntry {
  uint64_t id = 0;
  ImageState state = ImageState::Loading;
  RenderTarget texture;                               // Ready only
  std::chrono::steady_clock::time_point failed_at{};  // Failed only
  std::chrono::steady_clock::time_point last_use{};
};

// ---- Pipelines specialised to one mode --------------------------------------------------------

// The generator, effect and composite stages pick their mode from the uniform block, so their
// general pipelines carry the code of every mode, which a software rasteriser pays for on every
// pixel. Each mode therefore also gets a pipeline of its own, with the mode set as a pipeline
// constant of the same module: composites one per blend mode, with and without the crop mask,
// over a base texture or over the empty frame (opaque black, not read). Effect and composite
// variants read their inputs texel for texel: in frames they are the size of the target.
struct PipelineVariant {
  PassKind kind = PassKind::Effect;  // Generator, Effect or Composite
  uint32_t mode = 0;                 // the Generator, EffectKind or BlendMode index
  bool crop = true;                  // Composite only: the crop mask is evaluated
  bool black_base = false;           // Composite only: the base is the empty frame
  uint32_t key() const {
    return uint32_t(kind) << 16 | mode << 2 | (black_base ? 2u : 0u) | (crop ? 1u : 0u);
  }
  friend bool operator==(const PipelineVariant&, const PipelineVariant&) = default;
};

// The variant a pass can run with: none for passes without a mode (clear, custom, source, master)
// and for a mode outside its list, which keeps the general pipeline. A composite runs without the
// crop mask when its layer, as transformed, covers every pixel centre of the target inside its
// crop box, so that the mask would be 1 everywhere.
std::optional<PipelineVariant> pipeline_variant(const Pass& pass);
// Every variant: the modes of the three stages, composites with and without the crop mask, each
// over a base texture and over the empty frame.
std::vector<PipelineVariant> all_pipeline_variants();
// The pipeline's label: the entry point and the mode ("fs_effect 11", "fs_composite 3 uncropped").
std::string pipeline_variant_label(const PipelineVariant& variant);

// The variants of the composition in the engine's hands: each generator of its clips, each
// built-in effect of its clips, layers and master, each layer's blend mode in its four forms, and
// the crossfade's mix where a layer has a transition time. Each once, in no particular order.
std::vector<PipelineVariant> composition_pipeline_variants(const Composition& composition);

// Which waiting builds go first: the variants that passes are drawing with the general pipeline
// now, then the rest of the composition's, then every other one.
enum class PipelinePriority : uint8_t { InUse, Composition, Background };

struct SpecialisedPipeline {
  // Pending: waiting for its build, or being built on a worker. Built: made, and used by passes,
  // but not drawn yet: a software rasteriser compiles a pipeline's fragment code at its first
  // draw, so that the engine draws it once into a 1 x 1 target before a frame needs it. Ready:
  // drawn at least once. Failed: the general pipeline goes on drawing the mode.
  enum class State : uint8_t { Pending, Built, Ready, Failed };
  State state = State::Pending;
  gpu::Ref<WGPURenderPipeline> pipeline;  // Built and Ready
  PipelinePriority priority = PipelinePriority::Background;  // Pending: the queue it waits in
  bool on_worker = false;                                     // Pending: a worker builds it
};

// The variants waiting for their build, oldest first in each queue.
struct PipelineBuildQueues {
  std::deque<PipelineVariant> in_use;
  std::deque<PipelineVariant> composition;
  std::deque<PipelineVariant> background;
  std::deque<PipelineVariant>& of(PipelinePriority priority);
  bool empty() const { return in_use.empty() && composition.empty() && background.empty(); }
};

// A variant's pipeline built on a compile worker, or the error that kept it from being built.
struct PipelineResult {
  PipelineVariant variant;
  Result<gpu::Ref<WGPURenderPipeline>> result;
};

// ---- Later sources ---------------------------------------------------------------------------

// The playback of one video trigger. The media folder provides the implementation through
// Engine::video_factory; without one, video clips stay transparent.
class Engine;

class VideoPlayer {
 public:
  virtual ~VideoPlayer() = default;
  // The player of (layer id, trigger count): the engine's one while it plays the clip's path and
  // playback (speed is not compared), otherwise a new one from Engine::video_factory that
  // replaces it. Null without a factory, or when the factory makes none.
  static VideoPlayer* acquire(Engine& engine, uint64_t layer_id, uint64_t trigger_count, const Clip& clip);
  // True while this player can go on playing `clip` (same path and playback settings).
  virtual bool plays(const Clip& clip) const = 0;
  // Follows the clip time; decoder messages go to `notices`.
  virtual void advance(double clip_time, std::vector<std::string>& notices) = 0;
  // Writes the newest due frame into the player's texture (only while the layer is visible).
  virtual void upload(const gpu::GpuContext& gpu) = 0;
  // The "video" texture; none before the first frame.
  virtual const RenderTarget* texture() const = 0;
  // The playing position (0..1) inside the clip's segment; none while the file's duration is
  // unknown. Reverse and bounce are not taken into account.
  virtual std::optional<float> progress() const = 0;
};
using VideoPlayerFactory =
    std::function<std::unique_ptr<VideoPlayer>(uint64_t layer_id, uint64_t trigger_count, const Clip& clip)>;

// A text clip's picture at one moment: the image key of the page ("text://..."), how long the
// page has been shown, and the text to draw. Provided by the text folder through
// Engine::text_pages; without it, text clips stay transparent.
struct TextPageRequest {
  std::string key;
  std::string text;
  double page_time = 0.0;
};
struct TextPages {
  // The page shown at (trigger count, clip time, clip beats) for a composition of the given size.
  std::function<TextPageRequest(const TextClip& clip, uint64_t trigger_count, double time, double beats,
                                uint32_t width, uint32_t height)>
      page;
  // Renders a page on a "text-render" thread and sends the ImageResult under request.key.
  std::function<Status(const TextPageRequest& request, const TextClip& clip, uint32_t width, uint32_t height,
                       ResultChannel<ImageResult>::Sender results)>
      render;
};

// ---- The engine ------------------------------------------------------------------------------

// The general pipelines, in the order generator, source, effect, composite, master; they read
// the mode from the uniform block.
using CompositorPipelines = std::array<gpu::Ref<WGPURenderPipeline>, 5>;

// (layer id, trigger count): the key of a video player.
struct VideoKey {
  uint64_t layer_id = 0;
  uint64_t trigger_count = 0;
  friend bool operator==(const VideoKey&, const VideoKey&) = default;
};
struct VideoKeyHash {
  size_t operator()(const VideoKey& key) const noexcept {
    return std::hash<uint64_t>()(key.layer_id * 0x9E3779B97F4A7C15ull ^ key.trigger_count);
  }
};

struct LayerState {
  uint64_t trigger_count = 0;
  Clip clip;
};

struct LayerTransition {
  Clip clip;  // the outgoing clip
  uint64_t trigger_count = 0;
  double time = 0.0;   // the outgoing clip's running time
  double start = 0.0;  // on the clock's time line
};

struct LayerPreview {
  RenderTarget target;
  GuiTextureId texture = 0;
};

// A rendered clip thumbnail: its tile of the engine's thumbnail atlas.
struct ThumbnailEntry {
  uint32_t tile = 0;
  std::chrono::steady_clock::time_point last_use{};
};

class Engine {
 public:
  using Clock = std::chrono::steady_clock;
  using TimeSource = std::function<Clock::time_point()>;

  // Builds the module, layouts, pipelines, sampler, uniform buffer and the fixed targets at the
  // composition's size (each side clamped to 1..the device's texture limit), and registers
  // "output" with the GUI. Installs the GPU error handlers on the context's error sink. A module
  // or pipeline that fails to build is reported in the notices; the engine is still made.
  // Fails only without a device.
  static Result<std::unique_ptr<Engine>> create(const gpu::GpuContext& gpu, std::shared_ptr<GuiTextures> gui,
                                                uint32_t width, uint32_t height);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // ---- Frame -----------------------------------------------------------------------------------
  // Renders one frame of `composition` into "output" and advances every layer's clip time by dt.
  void render_frame(Composition& composition, const FrameClock& clock, double dt, const AudioBands& audio);

  // Appends the first pass of a layer's clip into `target`, after preparing its source (which
  // happens visible or not). True when a pass was appended.
  bool source_pass(uint64_t layer_id, uint64_t trigger_count, const Clip& clip, double clip_time,
                   const Transform& transform, float beat, float bpm, const AudioBands& audio, bool visible,
                   std::vector<VideoKey>& used_players, TextureRef target, std::vector<Pass>& passes);

  struct EffectPass {
    PassKind kind = PassKind::Effect;
    uint64_t custom_id = 0;
    Uniforms uniforms;
  };
  // The pass of one effect (the caller sets t0, t1 and target), or none when the effect is
  // disabled or its custom shader is not ready.
  std::optional<EffectPass> effect_pass(const Effect& effect, float time, double beat, uint32_t width,
                                        uint32_t height, const AudioBands& audio);

  // Executes the passes in order with one uniform write and one submission, and empties the list.
  // A built-in pass runs with the pipeline specialised to its mode once that one is built; until
  // then with the general pipeline of its kind, and the specialised one is asked for in use.
  void run_passes(std::vector<Pass>& passes);

  // The pipeline run_passes draws a pass with now: the Built or Ready specialised pipeline of its
  // variant, else the general one of its kind; a custom pass's Ready pipeline; nullptr when it
  // only clears.
  WGPURenderPipeline pass_pipeline(const Pass& pass) const;
  // Makes sure the variant's pipeline is built or being built, and moves a waiting one up to
  // `priority` when that is higher. Where workers may use the device, the in-use and composition
  // variants go to "shader-compile" jobs of `compile_pool` at once and the background ones one at
  // a time, each after the last; otherwise they wait in `pipeline_builds` for their device call
  // on this thread (advance_pipeline_builds).
  void request_pipeline(const PipelineVariant& variant, PipelinePriority priority = PipelinePriority::InUse);
  // Asks for the composition's variants (composition_pipeline_variants) at composition priority.
  // Called on every frame, so that an effect or a clip added in any way is built before it plays.
  void request_composition_pipelines(const Composition& composition);
  // Asks for every variant at background priority: effects, generators, then blend modes.
  void build_pipelines_in_background();
  // What each frame does after its passes: takes the pipelines the workers built, then makes the
  // waiting device calls. A custom or ISF shader's next call comes first and is the frame's only
  // one. Otherwise the frame builds every variant that a pass drew with the general pipeline,
  // then builds or first-draws others in priority order (one of the composition's, a first draw,
  // one of the rest) until `pipeline_build_budget` is spent, at least one. Background builds wait
  // while a custom or ISF shader compiles.
  void advance_pipeline_builds();
  // True once the variant's pipeline is Ready.
  bool pipeline_ready(const PipelineVariant& variant) const;
  // True when no variant asked for waits for its build or its first draw.
  bool pipeline_builds_idle() const;

  // Starts the compile of every custom shader of the composition that is not known yet, and asks
  // for the composition's variants (request_composition_pipelines).
  void sync_composition(const Composition& composition);

  // Makes sure a custom shader is compiled or compiling; returns its id at once. A new id turns
  // Pending and is compiled by a "shader-compile" job of `compile_pool`; when no compile thread
  // can be started it turns Failed at once, with the notice
  // "Shader failed to compile: failed to spawn shader compile thread".
  uint64_t compile_custom_shader(ShaderKind kind, std::string_view code);

  // The same for an ISF file: its id (isf_shader_id: path and modification second), compiled by
  // an "isf-compile" job (compile_isf) into the same map; the notice on a refused thread ends in
  // "failed to spawn ISF compile thread".
  uint64_t load_isf(const std::filesystem::path& path);

  // A still image by path; resolves to "dummy" until the picture is Ready. A failed picture is
  // tried again only when asked for more than 5 s after the failure.
  TextureRef load_image(const std::filesystem::path& path);
  // A text page by its key, rendered through `text_pages`; like load_image otherwise.
  TextureRef render_text(const TextPageRequest& page, const TextClip& clip);

  // Size of a source texture; (1, 1) when it has none.
  std::pair<uint32_t, uint32_t> source_size(TextureRef ref) const;

  // The layer's 192 x 108 preview, when the layer was drawn this frame.
  std::optional<GuiTextureId> layer_preview(uint64_t layer_id) const;
  // The clip's thumbnail when rendered (its tile of the thumbnail atlas); otherwise starts what it
  // needs and returns none.
  std::optional<ThumbnailImage> thumbnail(uint64_t key, const Clip& clip);
  // The thumbnail cached under the key, refreshing its last use; none when there is none yet.
  std::optional<ThumbnailImage> cached_thumbnail(uint64_t key);

  // Of the layer's video players, the one with the highest trigger count (the one fading in
  // during a crossfade); none when the layer plays no video.
  const VideoPlayer* latest_video_player(uint64_t layer_id) const;
  // The playing position (0..1) of the layer's video inside its segment, for the clip
  // inspector; none without a player or while the file's duration is unknown.
  std::optional<float> video_progress(uint64_t layer_id) const;

  // True where compile workers build whole pipelines (gpu::shared_with_workers). Otherwise (the
  // GL backends) workers never get the device: they send PreparedShader results and the engine
  // makes the module and the pipeline on its own thread, one device call a frame.
  bool workers_may_use_device() const;

  WGPUTextureView texture_view(TextureRef ref) const;
  void notice(std::string text) { add_notice(notices, std::move(text)); }

  // Tests: the instant used for image and thumbnail ages (the steady clock unless set).
  void set_time_source(TimeSource source) { time_source_ = std::move(source); }
  Clock::time_point now() const { return time_source_ ? time_source_() : Clock::now(); }

  // ---- State (read by the UI and by later sources) ----------------------------------------------
  gpu::GpuContext gpu;
  std::shared_ptr<GuiTextures> gui_renderer;
  GuiTextureId output_texture = 0;

  gpu::Ref<WGPUShaderModule> module;
  gpu::Ref<WGPUBindGroupLayout> bind_layout;
  gpu::Ref<WGPUPipelineLayout> pipeline_layout;
  gpu::Ref<WGPUSampler> sampler;
  CompositorPipelines pipelines;
  // By PipelineVariant::key; entries are never removed while the engine lives.
  std::unordered_map<uint32_t, SpecialisedPipeline> specialised_pipelines;
  PipelineBuildQueues pipeline_builds;
  std::deque<PipelineVariant> pipeline_first_draws;  // Built variants, oldest first
  ResultChannel<PipelineResult> pipeline_results;
  // The time a frame may spend on variant builds and first draws beyond the first one.
  std::chrono::microseconds pipeline_build_budget{4000};
  // The first draws' target (1 x 1) and input. The input is a texture of its own that nothing
  // draws into: when a first draw read a layer buffer, the pass drawn next into that buffer came
  // out wrong on llvmpipe in about one run in four under load. Its sides are 2 or 3 pixels, a
  // power of two where the frame's targets have one, which the rasteriser's compiled code follows.
  RenderTarget first_draw_target;
  RenderTarget first_draw_input;

  gpu::Ref<WGPUBuffer> uniforms;
  uint64_t uniform_slots = kInitialUniformSlots;
  std::vector<uint8_t> uniform_staging;

  std::array<RenderTarget, 2> accum;
  std::array<RenderTarget, 2> layer_buffers;
  RenderTarget transition_target;
  RenderTarget output;
  RenderTarget dummy;
  uint32_t width = 0;
  uint32_t height = 0;

  ResultChannel<ShaderResult> shader_results;
  ResultChannel<ImageResult> image_results;

  std::unordered_map<uint64_t, ShaderEntry> custom_pipelines;
  // Prepared shaders waiting for their device calls, oldest first; `module` is set once made.
  struct DeviceBuild {
    uint64_t id = 0;
    PreparedShader shader;
    gpu::Ref<WGPUShaderModule> module;
  };
  std::deque<DeviceBuild> device_builds;
  // The "shader-compile" and "isf-compile" workers; stopped and joined first when the engine goes.
  std::unique_ptr<CompilePool> compile_pool;
  std::unordered_map<uint64_t, LayerState> layer_states;
  std::unordered_map<uint64_t, LayerTransition> transitions;
  std::unordered_map<uint64_t, double> clip_times;
  std::unordered_map<VideoKey, std::unique_ptr<VideoPlayer>, VideoKeyHash> video_players;
  std::unordered_map<std::string, ImageEntry> images;
  uint64_t next_image_id = 1;
  std::unordered_map<uint64_t, ThumbnailEntry> thumbnails;
  std::vector<std::pair<uint64_t, Clip>> pending_thumbnails;
  ThumbnailAtlas thumbnail_atlas{kPreviewWidth, kPreviewHeight, 8192};
  // The targets this frame's thumbnails are drawn into before they are copied into their tiles,
  // with the key each one holds (TextureRef::Thumbnail resolves through them).
  std::vector<RenderTarget> thumbnail_targets;
  std::vector<uint64_t> thumbnail_target_keys;
  std::unordered_map<uint64_t, LayerPreview> previews;
  std::vector<uint64_t> drawn_layers;

  std::vector<std::string> notices;
  std::shared_ptr<GpuErrorList> gpu_errors;
  uint64_t passes_executed = 0;  // statistics: passes run since creation
  uint64_t specialised_passes_executed = 0;  // of those, run with a specialised pipeline
  uint64_t general_fallback_passes = 0;      // of those, moded passes whose variant was not built

  // Sources from other folders; empty hooks leave those clips transparent.
  VideoPlayerFactory video_factory;
  TextPages text_pages;

 private:
  Engine() = default;
  void build_pipelines();
  void make_full_size_targets();
  void resize(uint32_t new_width, uint32_t new_height);
  void take_results();
  void store_shader_result(uint64_t id, Result<gpu::Ref<WGPURenderPipeline>> result);
  // The next device call of the oldest waiting DeviceBuild: its module, or else its pipeline;
  // false when none waits.
  bool run_device_build_step();
  void store_pipeline_result(uint32_t key, Result<gpu::Ref<WGPURenderPipeline>> result);
  // Where workers build variants: hands them the waiting ones (background ones one at a time, and
  // none while a custom or ISF shader compiles). False when a worker could not be started, so that
  // this thread builds them meanwhile.
  bool hand_pipeline_builds_to_workers();
  // The next variant step on this thread, in priority order; false when none waits.
  bool run_pipeline_step(bool workers_build);
  bool build_next_pipeline(std::deque<PipelineVariant>& queue);
  bool draw_next_pipeline_first_time();
  // True while a custom or ISF shader is compiling or waits for its device calls.
  bool show_shaders_compiling() const;
  // What a pass draws into and reads.
  struct PassViews {
    WGPUTextureView target = nullptr;
    WGPUTextureView t0 = nullptr;
    WGPUTextureView t1 = nullptr;
  };
  // Encodes and submits the passes with the given pipelines (nullptr: the pass only clears its
  // target) and views, with one uniform write.
  void submit_passes(const std::vector<Pass>& passes, const std::vector<WGPURenderPipeline>& chosen,
                     const std::vector<PassViews>& views);
  // Queues a compile job for a new Pending id; a refused start turns the id Failed with a notice.
  void submit_compile(uint64_t id, const char* thread_name, const char* failure, std::function<void()> body);
  ImageEntry* image_entry_for_request(const std::string& key, bool& start_load);
  void fail_image_start(ImageEntry& entry, const std::string& name, const std::string& message);
  void evict_idle_images();
  void render_thumbnails(const Composition& composition);
  // The atlas tile a thumbnail about to be drawn goes into: its own, a free one, or the one of the
  // thumbnail asked for longest ago (before `time`) when the atlas is full.
  std::optional<uint32_t> thumbnail_tile(uint64_t key, Clock::time_point time);
  // Copies this frame's thumbnail targets (slot i holds keys[i]) into their tiles.
  void copy_thumbnails_into_atlas(const std::vector<uint64_t>& keys);
  // Appends the passes of an effect chain, ping-ponging between buffer(cur) and buffer(1 - cur).
  void add_effect_passes(const std::vector<Effect>& effects, float time, double beat, const AudioBands& audio,
                         TextureRef (*buffer)(uint32_t), uint32_t& cur, std::vector<Pass>& passes);
  Uniforms thumbnail_uniforms(const Clip& clip, uint32_t mode, std::pair<uint32_t, uint32_t> source) const;

  // The steps of render_frame after the results, caches and thumbnails, in their order.
  struct FrameValues;
  struct LayerDraw;
  FrameValues begin_frame(const Composition& composition, const FrameClock& clock, double dt,
                          const AudioBands& audio);
  // One layer: clip time, change detection, crossfade, sources, effects, preview, composite, submit.
  void render_layer(Layer& layer, float crossfader, FrameValues& frame);
  void detect_layer_change(const Layer& layer, const Clip* current, double now_s);
  // The layer's running crossfade after this frame's step, with its progress; none once ended.
  LayerTransition* advance_transition(const Layer& layer, const FrameValues& frame, double& progress);
  // The source passes of the current and the outgoing clip; false when the layer draws nothing.
  bool add_layer_sources(LayerDraw& draw, FrameValues& frame);
  void add_layer_effects(LayerDraw& draw, FrameValues& frame);
  void add_preview_pass(uint64_t layer_id, uint32_t cur, FrameValues& frame);
  void add_composite_pass(const LayerDraw& draw, FrameValues& frame);
  void prune_layer_state(const Composition& composition);
  // The master effects and the master pass into "output".
  void render_master(const Composition& composition, FrameValues& frame);
  void drop_unused_players_and_previews(const Composition& composition, const std::vector<VideoKey>& used_players);
  const ShaderEntry* ready_entry(uint64_t id) const;
  WGPURenderPipeline pipeline_for(const Pass& pass, const std::optional<PipelineVariant>& variant) const;
  const ImageEntry* image_by_id(uint64_t id) const;

  TimeSource time_source_;
  uint64_t frames_rendered_ = 0;
  size_t pipeline_jobs_running_ = 0;  // variant builds handed to workers, not yet taken back
  std::vector<WGPURenderPipeline> pass_pipelines_;  // run_passes' choice for each pass
  std::vector<PassViews> pass_views_;               // and the views it resolved
};

// The id of a custom shader: SipHash-1-3 (zero keys) of the kind index (u64 little-endian), the
// code's bytes and one 0xFF byte.
uint64_t shader_id(ShaderKind kind, std::string_view code);

// The WGSL text a custom shader compiles as: the compositor module, a line feed, the marker line
// "// ---- custom {kind} ----", the code, two line feeds and the `fs_custom` wrapper of its kind.
std::string custom_shader_text(ShaderKind kind, std::string_view code);

// The line of custom_shader_text on which the custom code begins (the module's line count plus
// 3). Compile messages count lines of the whole text, so line n of the code is reported as line
// custom_code_first_line() + n - 1.
uint32_t custom_code_first_line();

// Builds a custom shader's pipeline synchronously on the calling thread, inside error scopes for
// validation, internal and out-of-memory errors around both the module and the pipeline; the
// first error found (out-of-memory, internal, validation) is the result, passed on unchanged.
Result<gpu::Ref<WGPURenderPipeline>> build_custom_pipeline(const gpu::GpuContext& gpu, WGPUPipelineLayout layout,
                                                           ShaderKind kind, std::string_view code);

// What a "shader-compile" job holds: its own copies of the code and, only where workers may use
// the device (Engine::workers_may_use_device), of the engine's handles.
struct ShaderCompileJob {
  ShaderKind kind = ShaderKind::Generator;
  std::string code;
  uint64_t id = 0;
  gpu::GpuContext device;               // empty where workers may not use the device
  gpu::Ref<WGPUPipelineLayout> layout;  // "compositor layout"; empty with the device
  ResultChannel<ShaderResult>::Sender results;
};

// The body of a "shader-compile" job: with a device, builds the pipeline and sends it (or the
// error text); without, sends the prepared text. A send to a closed channel is dropped.
void compile_shader(ShaderCompileJob job);

// The device calls of a prepared shader, on the device's own thread, each inside error scopes:
// the module (errors as build_custom_pipeline or build_isf_pipeline give them), then the pipeline
// on `layout`, with vs_main from the module itself (custom) or from `compositor_module` (ISF).
Result<gpu::Ref<WGPUShaderModule>> create_prepared_module(const gpu::GpuContext& gpu, const PreparedShader& shader);
Result<gpu::Ref<WGPURenderPipeline>> create_prepared_pipeline(const gpu::GpuContext& gpu, WGPUPipelineLayout layout,
                                                              WGPUShaderModule compositor_module,
                                                              const PreparedShader& shader,
                                                              WGPUShaderModule module);

// "compositor bgl" (uniform slot with a dynamic offset, t0, t1, filtering sampler, all for the
// fragment stage) and "compositor layout" over it: the bindings every compositor pipeline uses.
struct CompositorLayouts {
  gpu::Ref<WGPUBindGroupLayout> bind_layout;
  gpu::Ref<WGPUPipelineLayout> pipeline_layout;
};
CompositorLayouts create_compositor_layouts(const gpu::GpuContext& gpu);

// A compositor pipeline: vs_main and the given fragment entry point of `module`, one RGBA8 colour
// target without blending, triangle list, no culling.
gpu::Ref<WGPURenderPipeline> create_compositor_pipeline(const gpu::GpuContext& gpu, WGPUPipelineLayout layout,
                                                        WGPUShaderModule module, std::string_view fragment_entry,
                                                        std::string_view label);
// The same with the fragment stage's pipeline constants set.
gpu::Ref<WGPURenderPipeline> create_compositor_pipeline(const gpu::GpuContext& gpu, WGPUPipelineLayout layout,
                                                        WGPUShaderModule module, std::string_view fragment_entry,
                                                        std::string_view label,
                                                        std::span<const WGPUConstantEntry> constants);
// The same with vs_main taken from `vertex_module` (the compositor module) and the fragment entry
// point from `fragment_module` (an ISF shader's SPIR-V module).
gpu::Ref<WGPURenderPipeline> create_compositor_pipeline(const gpu::GpuContext& gpu, WGPUPipelineLayout layout,
                                                        WGPUShaderModule vertex_module,
                                                        WGPUShaderModule fragment_module,
                                                        std::string_view fragment_entry, std::string_view label);
// A variant's pipeline on the compositor module, inside error scopes: the first error found is
// the result.
Result<gpu::Ref<WGPURenderPipeline>> build_variant_pipeline(const gpu::GpuContext& gpu, WGPUPipelineLayout layout,
                                                            WGPUShaderModule module, const PipelineVariant& variant);

// The compositor module's WGSL text, as built into the program.
std::string_view compositor_module_text();

}  // namespace kv

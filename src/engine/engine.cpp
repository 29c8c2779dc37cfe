// Engine setup, render targets, pass execution and the intake of background results.
#include "engine/engine.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "platform/embed.h"

// Provides embedded_compositor_wgsl_text(), the shader text that is built into the program.
KV_EMBEDDED(compositor_wgsl)

namespace kv {
namespace {

// One format for all targets made here, because a pipeline can draw only into the colour format it
// was created with. Unorm stores values without gamma conversion, so 0.2 becomes 51.
constexpr WGPUTextureFormat kTargetFormat = WGPUTextureFormat_RGBA8Unorm;
// A target may be drawn into, sampled by a later pass, filled from a picture by from_image() and
// copied out for reading back; each of these needs its usage bit at creation.
constexpr WGPUTextureUsage kTargetUsage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst |
                                          WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment;
// The position of a name here is its index in Engine::pipelines, and builtin_pipeline() returns
// the same numbers. Both have to change together.
constexpr std::array<const char*, 5> kFragmentEntries = {"fs_generator", "fs_source", "fs_effect", "fs_composite",
                                                         "fs_master"};

// Index into Engine::pipelines of a built-in pass kind.
std::optional<size_t> builtin_pipeline(PassKind kind) {
  switch (kind) {
    case PassKind::Generator: return 0;
    case PassKind::Source: return 1;
    case PassKind::Effect: return 2;
    case PassKind::Composite: return 3;
    case PassKind::Master: return 4;
    // These two have no fixed pipeline: Clear draws nothing, and Custom is looked up by its id.
    // submit_passes() also relies on the empty result to tell which passes need their target
    // cleared first.
    case PassKind::Clear:
    case PassKind::Custom: return std::nullopt;
  }
  return std::nullopt;
}

gpu::Ref<WGPUBuffer> create_uniform_buffer(const gpu::GpuContext& gpu, uint64_t slots) {
  WGPUBufferDescriptor desc;
  desc.label = gpu::to_string_view("compositor uniforms");
  desc.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
  // One slot for each pass of a submission. The draws share a single buffer and find their slot by
  // a dynamic offset.
  desc.size = slots * kUniformSlotSize;
  return gpu::Ref<WGPUBuffer>::adopt(wgpuDeviceCreateBuffer(gpu.device.get(), &desc));
}

}  // namespace

// The built-in pipelines are compiled from this text, and custom shader text starts with it, so a
// change in its number of lines moves the line numbers in custom shader errors.
std::string_view compositor_module_text() { return embedded_compositor_wgsl_text(); }

std::string_view variant_name(ShaderKind kind) { return kind == ShaderKind::Generator ? "Generator" : "Effect"; }

// ---- Render targets ----------------------------------------------------------------------------

RenderTarget RenderTarget::create(const gpu::GpuContext& gpu, uint32_t width, uint32_t height, std::string_view label) {
  RenderTarget target;
  // WebGPU has no textures of size zero, so a side of 0 becomes 1. target.width and height hold
  // the size really made, which may differ from the one asked for.
  target.width = std::max(width, 1u);
  target.height = std::max(height, 1u);
  target.texture = gpu::create_texture(gpu, target.width, target.height, kTargetFormat, kTargetUsage, label);
  target.view = gpu::create_view(target.texture.get(), label);
  return target;
}

Result<RenderTarget> RenderTarget::from_image(const gpu::GpuContext& gpu, const RgbaImage& image, std::string_view label) {
  uint32_t max_side = gpu.limits.maxTextureDimension2D;
  // This has to be caught here, since create() would quietly turn a side of 0 into 1.
  if (image.width == 0 || image.height == 0) return fail("the picture is empty");
  // An undefined limit means the device did not report one, and the check is skipped. Otherwise a
  // picture that is too large gets a readable error here instead of a validation error from the
  // device.
  if (max_side != WGPU_LIMIT_U32_UNDEFINED && (image.width > max_side || image.height > max_side)) {
    return fail("the picture is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                " pixels, more than the GPU's limit of " + std::to_string(max_side));
  }
  // Four bytes a pixel without padding: a 2 x 3 picture needs exactly 24 bytes. The first factor
  // is widened to size_t so that the product is not computed in 32 bits.
  if (image.bytes.size() != size_t{image.width} * image.height * 4) return fail("the picture's pixel data is incomplete");
  RenderTarget target = create(gpu, image.width, image.height, label);
  // The last argument is the length of a row in bytes, which fits the tightly packed rows checked
  // above.
  auto written = gpu::write_texture_rgba8(gpu, target.texture.get(), image.bytes, image.width, image.height,
                                          image.width * 4);
  if (!written) return std::unexpected(written.error());
  return target;
}

// ---- Creation ----------------------------------------------------------------------------------

Result<std::unique_ptr<Engine>> Engine::create(const gpu::GpuContext& gpu, std::shared_ptr<GuiTextures> gui,
                                               uint32_t width, uint32_t height) {
  if (!gpu.device || !gpu.queue) return fail("The compositor needs a GPU device");
  if (!gpu.errors) return fail("The GPU device has no error sink");
  std::unique_ptr<Engine> engine(new Engine());
  engine->gpu = gpu;
  engine->gui_renderer = gui ? std::move(gui) : std::make_shared<NullGuiTextures>();

  engine->gpu_errors = std::make_shared<GpuErrorList>();
  // The handlers belong to the sink, which is not the engine's, so they hold the list weakly. Once
  // the list is gone a message is dropped. Until then it waits there for take_results() to turn it
  // into a notice.
  std::weak_ptr<GpuErrorList> list = engine->gpu_errors;
  gpu.errors->install({
      .on_uncaptured_gpu_error =
          [list](WGPUErrorType, std::string_view message) {
            if (auto errors = list.lock()) errors->add_error(message);
          },
      .on_device_lost =
          [list](WGPUDeviceLostReason reason, std::string_view message) {
            if (auto errors = list.lock()) errors->add_device_lost(gpu::device_lost_reason_name(reason), message);
          },
  });

  // Comes after the handlers are installed and gpu_errors exists: shader errors are written into
  // that list, and errors reported by the device while the pipelines are built should land there
  // too.
  engine->build_pipelines();
  engine->compile_pool = std::make_unique<CompilePool>();
  engine->uniforms = create_uniform_buffer(gpu, kInitialUniformSlots);
  engine->uniform_slots = kInitialUniformSlots;

  // 8192 is WebGPU's default limit for the side of a 2D texture, used when the device reports
  // none.
  uint32_t max_side = gpu.limits.maxTextureDimension2D == WGPU_LIMIT_U32_UNDEFINED ? 8192 : gpu.limits.maxTextureDimension2D;
  // A request of 0 x 100000 with a limit of 8192 gives an engine of 1 x 8192. The targets below
  // are made from these members, so they must be set first.
  engine->width = std::clamp(width, 1u, max_side);
  engine->height = std::clamp(height, 1u, max_side);
  engine->make_full_size_targets();
  engine->thumbnail_atlas = ThumbnailAtlas(kPreviewWidth, kPreviewHeight, max_side);
  // Needs the view that make_full_size_targets() has just made. The id stays the same for the
  // engine's lifetime; resize() puts a new view behind it.
  engine->output_texture = engine->gui_renderer->register_texture(engine->output.view.get());

  // A bind group needs a view for both texture slots, even for a pass that reads none.
  // texture_view() falls back to this transparent pixel whenever the wanted texture is not there.
  RgbaImage transparent{1, 1, {0, 0, 0, 0}};
  auto dummy = RenderTarget::from_image(gpu, transparent, "dummy");
  engine->dummy = dummy ? std::move(*dummy) : RenderTarget::create(gpu, 1, 1, "dummy");  // zero-filled too
  return engine;
}

Engine::~Engine() {
  // The pool ends first, while all other members are still alive.
  compile_pool.reset();  // a job still running now goes on with values of its own only
  if (gpu.errors) gpu.errors->uninstall();
  if (gui_renderer) {
    // The GUI holds registrations of views that the engine owns. They are given back here, before
    // the members behind them are destroyed.
    for (auto& [id, preview] : previews) gui_renderer->free_texture(preview.texture);
    thumbnail_atlas.release(*gui_renderer);
    // An id of 0 stands for no registration.
    if (output_texture != 0) gui_renderer->free_texture(output_texture);
  }
}

void Engine::build_pipelines() {
  WGPUDevice device = gpu.device.get();
  gpu::CompiledShader compiled = gpu::compile_wgsl(gpu, compositor_module_text(), "kavaleon shaders");
  // A compile error does not stop the setup. It is put on the list and shows up as a notice when
  // the results are next taken in.
  if (const gpu::CompilationMessage* error = compiled.first_error()) {
    gpu_errors->add_error(gpu::format_compilation_message(*error));
  }
  // Kept beyond the loop below, because run_device_build_step() needs it for the pipelines of
  // custom shaders.
  module = std::move(compiled.module);

  CompositorLayouts layouts = create_compositor_layouts(gpu);
  bind_layout = std::move(layouts.bind_layout);
  pipeline_layout = std::move(layouts.pipeline_layout);

  for (size_t i = 0; i < kFragmentEntries.size(); ++i) {
    // The entry point's name also serves as the pipeline's label.
    pipelines[i] = create_compositor_pipeline(gpu, pipeline_layout.get(), module.get(), kFragmentEntries[i],
                                              kFragmentEntries[i]);
  }

  WGPUSamplerDescriptor sampler_desc;
  sampler_desc.label = gpu::to_string_view("compositor sampler");
  // Coordinates outside 0..1 repeat the pixel at the edge instead of wrapping round to the other
  // side.
  sampler_desc.addressModeU = sampler_desc.addressModeV = sampler_desc.addressModeW = WGPUAddressMode_ClampToEdge;
  sampler_desc.magFilter = WGPUFilterMode_Linear;
  sampler_desc.minFilter = WGPUFilterMode_Linear;
  sampler_desc.mipmapFilter = WGPUMipmapFilterMode_Nearest;
  sampler = gpu::Ref<WGPUSampler>::adopt(wgpuDeviceCreateSampler(device, &sampler_desc));
}

// All compositor pipelines share this one layout: binding 0 holds the uniforms, 1 and 2 the input
// textures, 3 the sampler. The numbers have to agree with the shader text and with the bind groups
// made in submit_passes().
CompositorLayouts create_compositor_layouts(const gpu::GpuContext& gpu) {
  std::array<WGPUBindGroupLayoutEntry, 4> entries{};
  for (uint32_t i = 0; i < entries.size(); ++i) {
    entries[i].binding = i;
    entries[i].visibility = WGPUShaderStage_Fragment;
  }
  // The 1 turns on the dynamic offset, which lets each draw choose its slot when the bind group is
  // set. The last field requires that a whole slot is bound.
  entries[0].buffer = {nullptr, WGPUBufferBindingType_Uniform, 1, kUniformSlotSize};
  for (size_t i : {1, 2}) {
    entries[i].texture = {nullptr, WGPUTextureSampleType_Float, WGPUTextureViewDimension_2D, 0};
  }
  // A filtering sampler is needed for the linear filter chosen in build_pipelines(), and it in
  // turn needs the float sample type of the textures above.
  entries[3].sampler = {nullptr, WGPUSamplerBindingType_Filtering};
  WGPUBindGroupLayoutDescriptor layout_desc{};
  layout_desc.label = gpu::to_string_view("compositor bgl");
  layout_desc.entryCount = entries.size();
  layout_desc.entries = entries.data();

  CompositorLayouts layouts;
  layouts.bind_layout =
      gpu::Ref<WGPUBindGroupLayout>::adopt(wgpuDeviceCreateBindGroupLayout(gpu.device.get(), &layout_desc));
  WGPUBindGroupLayout groups[] = {layouts.bind_layout.get()};
  WGPUPipelineLayoutDescriptor pipeline_desc{};
  pipeline_desc.label = gpu::to_string_view("compositor layout");
  pipeline_desc.bindGroupLayoutCount = 1;
  pipeline_desc.bindGroupLayouts = groups;
  layouts.pipeline_layout =
      gpu::Ref<WGPUPipelineLayout>::adopt(wgpuDeviceCreatePipelineLayout(gpu.device.get(), &pipeline_desc));
  // The bind layout is returned along with the pipeline layout because the bind groups of each
  // pass are created from it later.
  return layouts;
}

namespace {

// The common body of the three create_compositor_pipeline() overloads. The fragment entry is free,
// but the vertex entry is fixed to vs_main, so vertex_module must contain it.
gpu::Ref<WGPURenderPipeline> make_compositor_pipeline(const gpu::GpuContext& gpu, WGPUPipelineLayout layout,
                                                      WGPUShaderModule vertex_module, WGPUShaderModule fragment_module,
                                                      std::string_view fragment_entry, std::string_view label,
                                                      std::span<const WGPUConstantEntry> constants) {
  WGPUColorTargetState color;
  color.format = kTargetFormat;
  // Without a blend state the fragment's colour replaces what was in the target. This is one
  // reason why submit_passes() can skip the clear before a built-in pass.
  color.blend = nullptr;
  color.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment;
  fragment.module = fragment_module;
  fragment.entryPoint = gpu::to_string_view(fragment_entry);
  fragment.constantCount = constants.size();
  // An empty span may still have a data pointer, so a count of zero is paired with null
  // explicitly.
  fragment.constants = constants.empty() ? nullptr : constants.data();
  fragment.targetCount = 1;
  fragment.targets = &color;
  WGPURenderPipelineDescriptor desc;
  desc.label = gpu::to_string_view(label);
  desc.layout = layout;
  desc.vertex.module = vertex_module;
  desc.vertex.entryPoint = gpu::to_string_view("vs_main");
  desc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  desc.primitive.frontFace = WGPUFrontFace_CCW;
  desc.primitive.cullMode = WGPUCullMode_None;
  desc.multisample.count = 1;
  desc.multisample.mask = 0xFFFFFFFFu;
  desc.fragment = &fragment;
  // The descriptor points to the locals above and to the caller's strings and constants, so all of
  // them must stay alive until this call returns.
  return gpu::Ref<WGPURenderPipeline>::adopt(wgpuDeviceCreateRenderPipeline(gpu.device.get(), &desc));
}

}  // namespace

gpu::Ref<WGPURenderPipeline> create_compositor_pipeline(const gpu::GpuContext& gpu, WGPUPipelineLayout layout,
                                                        WGPUShaderModule module, std::string_view fragment_entry,
                                                        std::string_view label) {
  // Both stages come from the same module, as they do for the built-in pipelines.
  return make_compositor_pipeline(gpu, layout, module, module, fragment_entry, label, {});
}

gpu::Ref<WGPURenderPipeline> create_compositor_pipeline(const gpu::GpuContext& gpu, WGPUPipelineLayout layout,
                                                        WGPUShaderModule module, std::string_view fragment_entry,
                                                        std::string_view label,
                                                        std::span<const WGPUConstantEntry> constants) {
  // The constants go to the fragment stage alone and set the shader's override values, so one
  // module can give several specialised pipelines.
  return make_compositor_pipeline(gpu, layout, module, module, fragment_entry, label, constants);
}

gpu::Ref<WGPURenderPipeline> create_compositor_pipeline(const gpu::GpuContext& gpu, WGPUPipelineLayout layout,
                                                        WGPUShaderModule vertex_module,
                                                        WGPUShaderModule fragment_module,
                                                        std::string_view fragment_entry, std::string_view label) {
  // Allows a fragment stage from a module of its own to be joined with vs_main from another.
  return make_compositor_pipeline(gpu, layout, vertex_module, fragment_module, fragment_entry, label, {});
}

// Replaces all six targets, so their old contents and views are gone afterwards. Whoever holds the
// output's view elsewhere has to be told, as resize() does for the GUI.
void Engine::make_full_size_targets() {
  // The accumulation and layer buffers come in pairs because a pass cannot sample the texture it
  // is drawing into: it reads one of the two and writes the other.
  accum[0] = RenderTarget::create(gpu, width, height, "accum0");
  accum[1] = RenderTarget::create(gpu, width, height, "accum1");
  layer_buffers[0] = RenderTarget::create(gpu, width, height, "layer0");
  layer_buffers[1] = RenderTarget::create(gpu, width, height, "layer1");
  transition_target = RenderTarget::create(gpu, width, height, "transition");
  output = RenderTarget::create(gpu, width, height, "output");
}

void Engine::resize(uint32_t new_width, uint32_t new_height) {
  uint32_t max_side = gpu.limits.maxTextureDimension2D == WGPU_LIMIT_U32_UNDEFINED ? 8192 : gpu.limits.maxTextureDimension2D;
  new_width = std::clamp(new_width, 1u, max_side);
  new_height = std::clamp(new_height, 1u, max_side);
  // Compared after clamping, so a request that ends at the present size keeps the targets and
  // their contents. An engine of 1 x 1 asked for 0 x 0 returns here.
  if (new_width == width && new_height == height) return;
  width = new_width;
  height = new_height;
  make_full_size_targets();
  // The GUI keeps its id for the output and only gets the new view, so users of the id need not
  // know of the change.
  gui_renderer->update_texture(output_texture, output.view.get());
}

// ---- Pass execution ----------------------------------------------------------------------------

WGPURenderPipeline Engine::pass_pipeline(const Pass& pass) const { return pipeline_for(pass, pipeline_variant(pass)); }

// Chooses in order: the specialised pipeline if it is built, else the general one of the same
// kind. A Clear pass, or a custom shader that is not Ready, gives null, and submit_passes() then
// clears the target without drawing.
WGPURenderPipeline Engine::pipeline_for(const Pass& pass, const std::optional<PipelineVariant>& variant) const {
  if (auto index = builtin_pipeline(pass.kind)) {
    if (variant) {
      auto it = specialised_pipelines.find(variant->key());
      // Built counts as usable as well. run_passes() moves the entry on to Ready when a pass first
      // uses it, so accepting Ready alone would keep it from ever being used.
      if (it != specialised_pipelines.end() && (it->second.state == SpecialisedPipeline::State::Built ||
                                                it->second.state == SpecialisedPipeline::State::Ready)) {
        return it->second.pipeline.get();
      }
    }
    return pipelines[*index].get();
  }
  if (pass.kind == PassKind::Custom) {
    if (const ShaderEntry* entry = ready_entry(pass.custom_id)) return entry->pipeline.get();
  }
  return nullptr;
}

const ShaderEntry* Engine::ready_entry(uint64_t id) const {
  auto it = custom_pipelines.find(id);
  // Unknown, Pending and Failed ids all give null, so callers need not tell them apart.
  if (it == custom_pipelines.end() || it->second.state != ShaderEntry::State::Ready) return nullptr;
  return &it->second;
}

const ImageEntry* Engine::image_by_id(uint64_t id) const {
  // The map is keyed by the image's key and not by its id, hence the search through all entries.
  for (const auto& [key, entry] : images) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

WGPUTextureView Engine::texture_view(TextureRef ref) const {
  switch (ref.kind) {
    // The lowest bit picks one of the pair, so an id can simply be counted upwards: 2 gives
    // accum[0] and 3 gives accum[1].
    case TextureRef::Kind::Accum: return accum[ref.id & 1].view.get();
    case TextureRef::Kind::Layer: return layer_buffers[ref.id & 1].view.get();
    case TextureRef::Kind::Transition: return transition_target.view.get();
    case TextureRef::Kind::Output: return output.view.get();
    case TextureRef::Kind::Dummy: break;
    case TextureRef::Kind::Video: {
      // The trigger is part of the key, so the same id with another trigger finds a different
      // player.
      auto it = video_players.find({ref.id, ref.trigger});
      if (it != video_players.end() && it->second) {
        // A player may not have a texture yet; the pass then samples the dummy.
        if (const RenderTarget* texture = it->second->texture(); texture && texture->view) return texture->view.get();
      }
      break;
    }
    case TextureRef::Kind::Image: {
      const ImageEntry* entry = image_by_id(ref.id);
      if (entry && entry->state == ImageState::Ready) return entry->texture.view.get();
      break;
    }
    case TextureRef::Kind::Thumbnail: {
      // The slot number joins the two lists. Both lengths are checked so that a key without a
      // target is not followed out of range.
      for (size_t slot = 0; slot < thumbnail_target_keys.size() && slot < thumbnail_targets.size(); ++slot) {
        if (thumbnail_target_keys[slot] == ref.id) return thumbnail_targets[slot].view.get();
      }
      break;
    }
    case TextureRef::Kind::Preview: {
      auto it = previews.find(ref.id);
      if (it != previews.end()) return it->second.target.view.get();
      break;
    }
  }
  // Every case that finds nothing ends here, so a pass samples transparent black while its source
  // is missing.
  return dummy.view.get();
}

// Works in two steps: it first settles the pipeline and views of all passes, then records and
// submits them together. The list is used up and comes back empty, ready for the next batch.
void Engine::run_passes(std::vector<Pass>& passes) {
  const size_t n = passes.size();
  if (n == 0) return;
  pass_pipelines_.clear();
  pass_views_.clear();
  for (const Pass& pass : passes) {
    const std::optional<PipelineVariant> variant = pipeline_variant(pass);
    // Asks for the specialised pipeline before looking it up. As long as it is not built,
    // pipeline_for() answers with the general one and the pass is drawn all the same.
    if (variant) request_pipeline(*variant);
    WGPURenderPipeline pipeline = pipeline_for(pass, variant);
    // pipeline_for() does not say which pipeline it chose, so the answer is compared with the
    // general one to count fallbacks.
    if (variant && pipeline == pipelines[*builtin_pipeline(pass.kind)].get()) {
      ++general_fallback_passes;
    } else if (variant) {
      ++specialised_passes_executed;
      SpecialisedPipeline& entry = specialised_pipelines[variant->key()];
      // The first use in a pass turns Built into Ready.
      if (entry.state == SpecialisedPipeline::State::Built) entry.state = SpecialisedPipeline::State::Ready;
    }
    pass_pipelines_.push_back(pipeline);
    pass_views_.push_back({texture_view(pass.target), texture_view(pass.t0), texture_view(pass.t1)});
  }
  submit_passes(passes, pass_pipelines_, pass_views_);
  passes_executed += n;
  passes.clear();
}

// The three lists run in parallel: chosen[i] and views[i] belong to passes[i], and both must be at
// least as long as passes.
void Engine::submit_passes(const std::vector<Pass>& passes, const std::vector<WGPURenderPipeline>& chosen,
                           const std::vector<PassViews>& views) {
  const size_t n = passes.size();
  if (n > uniform_slots) {
    // Grows to the next power of two, so a slowly rising number of passes does not make a new
    // buffer each time: 33 passes give 64 slots. The buffer is not made smaller here.
    uint64_t slots = std::bit_ceil(uint64_t{n});
    uniforms = create_uniform_buffer(gpu, slots);
    uniform_slots = slots;
  }
  // Zeroes the staging memory, so the part of each slot behind the uniforms does not carry old
  // data.
  uniform_staging.assign(n * kUniformSlotSize, 0);
  for (size_t i = 0; i < n; ++i) {
    // Uniforms must not be larger than a slot, or it would run into the next pass's slot and, for
    // the last one, past the end of the staging memory.
    std::memcpy(uniform_staging.data() + i * kUniformSlotSize, &passes[i].uniforms, sizeof(Uniforms));
  }
  // Queue writes take effect before a submission made after them. Writing a single slot again for
  // each pass would thus leave all draws with the last values, which is why every pass has its own
  // slot and one write covers them all.
  wgpuQueueWriteBuffer(gpu.queue.get(), uniforms.get(), 0, uniform_staging.data(), uniform_staging.size());

  WGPUCommandEncoderDescriptor encoder_desc;
  encoder_desc.label = gpu::to_string_view("compositor");
  auto encoder = gpu::Ref<WGPUCommandEncoder>::adopt(wgpuDeviceCreateCommandEncoder(gpu.device.get(), &encoder_desc));
  for (size_t i = 0; i < n; ++i) {
    const Pass& pass = passes[i];
    WGPURenderPipeline pipeline = chosen[i];

    WGPURenderPassColorAttachment attachment;
    attachment.view = views[i].target;
    // The built-in passes write every pixel of their target without blending, so clearing it
    // first is a wasted fill on a software rasteriser. A custom shader may discard fragments,
    // and a pass without a ready pipeline must leave a transparent target: those clear.
    const bool overwrites_target = pipeline && builtin_pipeline(pass.kind).has_value();
    attachment.loadOp = overwrites_target ? WGPULoadOp_Load : WGPULoadOp_Clear;
    attachment.storeOp = WGPUStoreOp_Store;
    // A Clear pass leaves opaque black; a pass without a ready pipeline, or the ground under a
    // custom shader, starts transparent. Passes that load their target ignore this value.
    attachment.clearValue = pass.kind == PassKind::Clear ? WGPUColor{0, 0, 0, 1} : WGPUColor{0, 0, 0, 0};
    WGPURenderPassDescriptor pass_desc;
    pass_desc.colorAttachmentCount = 1;
    pass_desc.colorAttachments = &attachment;
    auto render = gpu::Ref<WGPURenderPassEncoder>::adopt(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_desc));
    if (pipeline) {
      std::array<WGPUBindGroupEntry, 4> entries{};
      entries[0].binding = 0;
      entries[0].buffer = uniforms.get();
      // The binding covers one slot from the start of the buffer. The dynamic offset given when
      // the group is set moves it to the slot of this pass.
      entries[0].offset = 0;
      entries[0].size = kUniformSlotSize;
      entries[1].binding = 1;
      entries[1].textureView = views[i].t0;
      entries[2].binding = 2;
      entries[2].textureView = views[i].t1;
      entries[3].binding = 3;
      entries[3].sampler = sampler.get();
      WGPUBindGroupDescriptor group_desc;
      group_desc.layout = bind_layout.get();
      group_desc.entryCount = entries.size();
      group_desc.entries = entries.data();
      auto group = gpu::Ref<WGPUBindGroup>::adopt(wgpuDeviceCreateBindGroup(gpu.device.get(), &group_desc));
      // Matches the place where the staging loop put the uniforms: pass 0 reads at 0, pass 2 two
      // slots further on.
      uint32_t offset = static_cast<uint32_t>(i * kUniformSlotSize);
      wgpuRenderPassEncoderSetPipeline(render.get(), pipeline);
      wgpuRenderPassEncoderSetBindGroup(render.get(), 0, group.get(), 1, &offset);
      // A single triangle with no vertex buffer; vs_main has to work out the corners from the
      // vertex index.
      wgpuRenderPassEncoderDraw(render.get(), 3, 1, 0, 0);
    }
    // A render pass is begun and ended even when nothing is drawn, because the load operation is
    // what clears the target.
    wgpuRenderPassEncoderEnd(render.get());
  }
  WGPUCommandBufferDescriptor buffer_desc;
  auto commands = gpu::Ref<WGPUCommandBuffer>::adopt(wgpuCommandEncoderFinish(encoder.get(), &buffer_desc));
  WGPUCommandBuffer list[] = {commands.get()};
  // All passes go out in one command buffer and take effect in list order, so a pass can sample
  // what an earlier one has drawn.
  wgpuQueueSubmit(gpu.queue.get(), 1, list);
}

// ---- Results of background work ----------------------------------------------------------------

void Engine::store_shader_result(uint64_t id, Result<gpu::Ref<WGPURenderPipeline>> result) {
  // Creates the entry if there is none yet, so the result is kept either way.
  ShaderEntry& entry = custom_pipelines[id];
  if (result) {
    entry.state = ShaderEntry::State::Ready;
    entry.pipeline = std::move(*result);
  } else {
    // The one place that words this notice, for worker results and device builds alike.
    notice("Shader failed to compile: " + result.error());
    entry.state = ShaderEntry::State::Failed;
    entry.pipeline.reset();
  }
}

// Makes at most one module or one pipeline on the device per call, so that a frame is not held up
// by several compiles. Three queued shaders take six calls. Returns whether there was anything to
// do.
bool Engine::run_device_build_step() {
  if (device_builds.empty()) return false;
  // The reference stays valid until pop_front() at the end, so both branches store their result
  // before the entry is removed.
  DeviceBuild& build = device_builds.front();
  if (!build.module) {
    auto module = create_prepared_module(gpu, build.shader);
    if (module) {
      build.module = std::move(*module);
      return true;  // the pipeline follows next frame
    }
    // Without a module there can be no pipeline, so the shader is finished as Failed and leaves
    // the queue after a single step.
    store_shader_result(build.id, std::unexpected(module.error()));
  } else {
    // The local variable of the same name belongs to the other branch; this->module is the
    // compositor's own module, joined here with the one just built for the shader.
    store_shader_result(build.id, create_prepared_pipeline(gpu, pipeline_layout.get(), this->module.get(), build.shader,
                                                           build.module.get()));
  }
  device_builds.pop_front();
  return true;
}

void Engine::take_results() {
  for (ShaderResult& result : shader_results.take_all()) {
    // A prepared result still needs the device and joins the queue for run_device_build_step().
    // Otherwise the worker has delivered the finished pipeline or an error, which is stored at
    // once.
    if (result.prepared) {
      device_builds.push_back(DeviceBuild{result.id, std::move(*result.prepared), {}});
    } else {
      store_shader_result(result.id, std::move(result.result));
    }
  }
  for (ImageResult& result : image_results.take_all()) {
    auto it = images.find(result.key);
    bool is_text = result.key.starts_with("text://");
    // The key of a text page is replaced by a short name in the notice; for other images the key
    // itself tells the user which one failed.
    std::string name = is_text ? std::string("text page") : result.key;
    if (result.result) {
      // The entry was removed while the picture was loading. Skipping it here saves the upload to
      // the GPU.
      if (it == images.end()) continue;  // nobody wants it any more
      auto target = RenderTarget::from_image(gpu, *result.result, "image");
      if (target) {
        it->second.state = ImageState::Ready;
        it->second.texture = std::move(*target);
        continue;
      }
      // A failed upload is turned into a failed result, so it goes through the same notice and
      // state change below as a picture that could not be loaded.
      result.result = std::unexpected(target.error());
    }
    notice(name + ": " + result.result.error());
    // The notice above is given even if the entry has gone; only the state change needs one.
    if (it != images.end()) {
      it->second.state = ImageState::Failed;
      it->second.texture = {};
      // The time of the failure is kept with the entry, and its texture is dropped, so
      // texture_view() gives the dummy for it.
      it->second.failed_at = now();
    }
  }

  // Taken last, so that device errors already reported for the uploads above are shown in the same
  // round.
  for (std::string& text : gpu_errors->take()) notice(std::move(text));
}

}  // namespace kv

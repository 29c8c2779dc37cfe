/*
 * Turns Dear ImGui draw data into a single WebGPU render pass. Creation builds the pipeline and
 * uploads the font atlas; after that, each render call joins the vertices and indices of the draw
 * lists into two shared buffers, writes the projection and issues one indexed draw per visible
 * command. Textures travel through ImGui as integer ids, which a map resolves to a view and a bind
 * group made at first use. Bind group 0 holds what stays the same for the pass, and group 1 is
 * switched with each draw.
 */
#include "shell/imgui_renderer_wgpu.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace kv::shell {
namespace {

// The uniform block is two vec2<f32>, 16 bytes in all, and the locations and bindings must agree
// with build_pipeline. Solid shapes need no shader of their own, because ImGui points their uv at
// a white texel of the atlas and the product is then just the vertex colour.
constexpr std::string_view kShader = R"(
struct Uniforms { scale: vec2<f32>, translate: vec2<f32> };
@group(0) @binding(0) var<uniform> u: Uniforms;
@group(0) @binding(1) var samp: sampler;
@group(1) @binding(0) var tex: texture_2d<f32>;

struct VsOut {
  @builtin(position) position: vec4<f32>,
  @location(0) uv: vec2<f32>,
  @location(1) color: vec4<f32>,
};

@vertex
fn vs_main(@location(0) pos: vec2<f32>, @location(1) uv: vec2<f32>, @location(2) color: vec4<f32>) -> VsOut {
  var out: VsOut;
  out.position = vec4<f32>(pos * u.scale + u.translate, 0.0, 1.0);
  out.uv = uv;
  out.color = color;
  return out;
}

@fragment
fn fs_main(in: VsOut) -> @location(0) vec4<f32> {
  return in.color * textureSample(tex, samp, in.uv);
}
)";

// Rounds up to a multiple of 4 by adding 3 and clearing the two low bits: 5 becomes 8, and 8 stays
// 8.
uint64_t align4(uint64_t size) { return (size + 3) & ~uint64_t{3}; }

}  // namespace

// Needs a current ImGui context, since both the capability flags and the atlas come from it. The
// renderer keeps a reference to `gpu`, so the context must outlive it. If a step fails, the
// half-built renderer is released on return.
Result<std::unique_ptr<ImGuiRendererWgpu>> ImGuiRendererWgpu::create(const gpu::GpuContext& gpu,
                                                                   WGPUTextureFormat target_format) {
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<ImGuiRendererWgpu> renderer(new ImGuiRendererWgpu(gpu));
  declare_capabilities(ImGui::GetIO());
  if (auto built = renderer->build_pipeline(target_format); !built) return fail(built.error());
  if (auto fonts = renderer->upload_fonts(); !fonts) return fail(fonts.error());
  return renderer;
}

void ImGuiRendererWgpu::declare_capabilities(ImGuiIO& io) {
  io.BackendRendererName = "kavaleon_wgpu";
  // render() keeps this promise by adding each command's VtxOffset to the base vertex.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
}

// Creates the objects that do not change from frame to frame. WebGPU's create calls report
// validation problems through error scopes, so the result is known only when the scopes are popped
// at the end.
Status ImGuiRendererWgpu::build_pipeline(WGPUTextureFormat target_format) {
  auto module = gpu::create_wgsl_module(gpu_, kShader, "imgui shader");
  if (!module) return fail("The UI shader does not compile: " + module.error());

  WGPUBindGroupLayoutEntry common_entries[2]{};
  common_entries[0].binding = 0;
  common_entries[0].visibility = WGPUShaderStage_Vertex;
  common_entries[0].buffer.type = WGPUBufferBindingType_Uniform;
  // Two vec2<f32> of 4-byte floats, the same 16 bytes as the uniform buffer and the array that
  // render() writes.
  common_entries[0].buffer.minBindingSize = 16;
  common_entries[1].binding = 1;
  common_entries[1].visibility = WGPUShaderStage_Fragment;
  common_entries[1].sampler.type = WGPUSamplerBindingType_Filtering;
  WGPUBindGroupLayoutDescriptor common_desc{};
  common_desc.label = gpu::to_string_view("imgui common bgl");
  common_desc.entryCount = 2;
  common_desc.entries = common_entries;
  common_layout_ = gpu::Ref<WGPUBindGroupLayout>::adopt(wgpuDeviceCreateBindGroupLayout(gpu_.device.get(), &common_desc));

  WGPUBindGroupLayoutEntry texture_entry{};
  texture_entry.binding = 0;
  texture_entry.visibility = WGPUShaderStage_Fragment;
  // A filtering sampler needs a filterable float format, so every view registered with this
  // renderer must be a 2D, single-sampled texture of that kind.
  texture_entry.texture.sampleType = WGPUTextureSampleType_Float;
  texture_entry.texture.viewDimension = WGPUTextureViewDimension_2D;
  WGPUBindGroupLayoutDescriptor texture_desc{};
  texture_desc.label = gpu::to_string_view("imgui texture bgl");
  texture_desc.entryCount = 1;
  texture_desc.entries = &texture_entry;
  texture_layout_ = gpu::Ref<WGPUBindGroupLayout>::adopt(wgpuDeviceCreateBindGroupLayout(gpu_.device.get(), &texture_desc));

  // The position in this array is the @group number in the shader.
  WGPUBindGroupLayout layouts[2] = {common_layout_.get(), texture_layout_.get()};
  WGPUPipelineLayoutDescriptor layout_desc{};
  layout_desc.label = gpu::to_string_view("imgui layout");
  layout_desc.bindGroupLayoutCount = 2;
  layout_desc.bindGroupLayouts = layouts;
  auto layout = gpu::Ref<WGPUPipelineLayout>::adopt(wgpuDeviceCreatePipelineLayout(gpu_.device.get(), &layout_desc));

  WGPUVertexAttribute attributes[3]{};
  attributes[0].format = WGPUVertexFormat_Float32x2;
  attributes[0].offset = offsetof(ImDrawVert, pos);
  attributes[0].shaderLocation = 0;
  attributes[1].format = WGPUVertexFormat_Float32x2;
  attributes[1].offset = offsetof(ImDrawVert, uv);
  attributes[1].shaderLocation = 1;
  // Reads the four colour bytes as fractions of 255, so a byte of 128 reaches the shader as about
  // 0.5.
  attributes[2].format = WGPUVertexFormat_Unorm8x4;
  attributes[2].offset = offsetof(ImDrawVert, col);
  attributes[2].shaderLocation = 2;
  WGPUVertexBufferLayout vertex_layout{};
  vertex_layout.stepMode = WGPUVertexStepMode_Vertex;
  vertex_layout.arrayStride = sizeof(ImDrawVert);
  vertex_layout.attributeCount = 3;
  vertex_layout.attributes = attributes;

  // ImGui's colours are straight alpha; the window surface is opaque.
  WGPUBlendState blend{};
  blend.color = {WGPUBlendOperation_Add, WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha};
  // Keeps an opaque target opaque: source alpha 0.5 over 1.0 gives 0.5 + 1.0 * (1 - 0.5) = 1.0.
  // With SrcAlpha as the source factor it would fall to 0.75.
  blend.alpha = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha};
  WGPUColorTargetState target{};
  // The view passed to render() must have this same format, or the pipeline does not fit the pass.
  target.format = target_format;
  target.blend = &blend;
  WGPUFragmentState fragment{};
  fragment.module = module->get();
  fragment.entryPoint = gpu::to_string_view("fs_main");
  fragment.targetCount = 1;
  fragment.targets = &target;

  WGPURenderPipelineDescriptor desc{};
  desc.label = gpu::to_string_view("imgui pipeline");
  desc.layout = layout.get();
  desc.vertex.module = module->get();
  desc.vertex.entryPoint = gpu::to_string_view("vs_main");
  desc.vertex.bufferCount = 1;
  desc.vertex.buffers = &vertex_layout;
  desc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  desc.primitive.frontFace = WGPUFrontFace_CCW;
  // Triangles of either winding are drawn, so the y flip in the projection cannot hide any.
  desc.primitive.cullMode = WGPUCullMode_None;
  desc.fragment = &fragment;
  // The scopes opened here take in the pipeline, the uniform buffer, the sampler and the common
  // bind group. They must be popped before returning, so an early return added in between would
  // leave them open.
  gpu::push_error_scopes(gpu_.device.get());
  pipeline_ = gpu::Ref<WGPURenderPipeline>::adopt(wgpuDeviceCreateRenderPipeline(gpu_.device.get(), &desc));

  WGPUBufferDescriptor uniform_desc{};
  uniform_desc.label = gpu::to_string_view("imgui uniforms");
  uniform_desc.size = 16;
  // CopyDst is what allows render() to refill the buffer through the queue.
  uniform_desc.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
  uniforms_ = gpu::Ref<WGPUBuffer>::adopt(wgpuDeviceCreateBuffer(gpu_.device.get(), &uniform_desc));

  WGPUSamplerDescriptor sampler_desc{};
  sampler_desc.label = gpu::to_string_view("imgui sampler");
  // Clamping stops linear filtering at an image's border from blending in texels of the opposite
  // edge.
  sampler_desc.addressModeU = sampler_desc.addressModeV = sampler_desc.addressModeW = WGPUAddressMode_ClampToEdge;
  sampler_desc.magFilter = sampler_desc.minFilter = WGPUFilterMode_Linear;
  sampler_desc.mipmapFilter = WGPUMipmapFilterMode_Linear;
  sampler_ = gpu::Ref<WGPUSampler>::adopt(wgpuDeviceCreateSampler(gpu_.device.get(), &sampler_desc));

  // The group refers to the buffer and not to its contents, so it stays valid while render()
  // writes new values each frame.
  WGPUBindGroupEntry entries[2]{};
  entries[0].binding = 0;
  entries[0].buffer = uniforms_.get();
  entries[0].size = 16;
  entries[1].binding = 1;
  entries[1].sampler = sampler_.get();
  WGPUBindGroupDescriptor group_desc{};
  group_desc.label = gpu::to_string_view("imgui common group");
  group_desc.layout = common_layout_.get();
  group_desc.entryCount = 2;
  group_desc.entries = entries;
  common_group_ = gpu::Ref<WGPUBindGroup>::adopt(wgpuDeviceCreateBindGroup(gpu_.device.get(), &group_desc));
  if (auto scopes = gpu::pop_error_scopes(gpu_); !scopes) return fail("The UI pipeline cannot be built: " + scopes.error());
  return {};
}

// Can run again after the font set changes. The atlas keeps its id, so the new texture takes the
// place of the old one in the map.
Status ImGuiRendererWgpu::upload_fonts() {
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  // The pixels belong to the atlas and are not freed here. At 4 bytes per pixel, a 512 by 64 atlas
  // has rows of 2048 bytes and 131072 bytes in total.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  auto texture = gpu::create_texture(gpu_, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                     WGPUTextureFormat_RGBA8Unorm,
                                     WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst, "imgui font atlas");
  auto written = gpu::write_texture_rgba8(gpu_, texture.get(),
                                          {pixels, static_cast<size_t>(width) * static_cast<size_t>(height) * 4},
                                          static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                          static_cast<uint32_t>(width) * 4);
  if (!written) return fail("The UI font atlas cannot be uploaded: " + written.error());
  // Replaced only after the upload succeeded, so a failure leaves the previous atlas in use.
  font_texture_ = texture;
  auto view = gpu::create_view(font_texture_.get(), "imgui font atlas view");
  // Ids start at 1, so 0 means the atlas has not been registered yet.
  if (font_id_ == 0) {
    font_id_ = register_texture(view.get());
  } else {
    update_texture(font_id_, view.get());
  }
  // ImGui copies this id into the commands that use the atlas, and render() casts it back for the
  // lookup.
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(font_id_)));
  return {};
}

// Holds its own reference to the view, so the caller may release theirs. Ids count upwards and are
// not handed out again after a free.
GuiTextureId ImGuiRendererWgpu::register_texture(WGPUTextureView view) {
  GuiTextureId id = next_id_++;
  textures_[id] = TextureEntry{gpu::Ref<WGPUTextureView>::retain(view), {}};
  return id;
}

void ImGuiRendererWgpu::update_texture(GuiTextureId id, WGPUTextureView view) {
  auto found = textures_.find(id);
  if (found == textures_.end()) return;
  // Replacing the whole entry also drops the cached bind group, which would otherwise go on
  // showing the old view.
  found->second = TextureEntry{gpu::Ref<WGPUTextureView>::retain(view), {}};
}

void ImGuiRendererWgpu::free_texture(GuiTextureId id) {
  // The atlas entry stays because texture_bind_group falls back to it. Freeing an unknown id does
  // nothing.
  if (id != font_id_) textures_.erase(id);
}

// The returned handle is borrowed from the map entry, so it must not be released by the caller or
// kept across an update or free of that id.
WGPUBindGroup ImGuiRendererWgpu::texture_bind_group(GuiTextureId id) {
  auto found = textures_.find(id);
  if (found == textures_.end()) found = textures_.find(font_id_);  // an unknown id shows the atlas, never crashes
  if (found == textures_.end()) return nullptr;
  TextureEntry& entry = found->second;
  if (!entry.bind_group) {
    WGPUBindGroupEntry binding{};
    binding.binding = 0;
    binding.textureView = entry.view.get();
    WGPUBindGroupDescriptor desc{};
    desc.label = gpu::to_string_view("imgui texture group");
    desc.layout = texture_layout_.get();
    desc.entryCount = 1;
    desc.entries = &binding;
    entry.bind_group = gpu::Ref<WGPUBindGroup>::adopt(wgpuDeviceCreateBindGroup(gpu_.device.get(), &desc));
  }
  return entry.bind_group.get();
}

// Grows a buffer and never shrinks it. The old contents are not carried over, which is fine
// because render() writes all its data afterwards.
void ImGuiRendererWgpu::ensure_buffer(gpu::Ref<WGPUBuffer>& buffer, uint64_t& capacity, uint64_t needed,
                                      WGPUBufferUsage usage, const char* label) {
  if (buffer && capacity >= needed) return;
  // Half as much again leaves room for growth, so a slowly growing UI does not need a new buffer
  // each frame: 10002 bytes needed give 15003, rounded up to 15004. Small requests get 4096.
  capacity = std::max<uint64_t>(align4(needed + needed / 2), 4096);
  WGPUBufferDescriptor desc{};
  desc.label = gpu::to_string_view(label);
  desc.size = capacity;
  desc.usage = usage | WGPUBufferUsage_CopyDst;
  buffer = gpu::Ref<WGPUBuffer>::adopt(wgpuDeviceCreateBuffer(gpu_.device.get(), &desc));
}

// Without geometry, or with null draw data, the pass still runs, so the target is cleared either
// way.
void ImGuiRendererWgpu::render(ImDrawData* draw_data, WGPUTextureView target, uint32_t target_width,
                               uint32_t target_height) {
  auto encoder = gpu::Ref<WGPUCommandEncoder>::adopt(wgpuDeviceCreateCommandEncoder(gpu_.device.get(), nullptr));
  WGPURenderPassColorAttachment color{};
  color.view = target;
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  color.clearValue = {0.06, 0.06, 0.07, 1.0};
  WGPURenderPassDescriptor pass_desc{};
  pass_desc.label = gpu::to_string_view("imgui pass");
  pass_desc.colorAttachmentCount = 1;
  pass_desc.colorAttachments = &color;

  // The size checks also protect the divisions by DisplaySize below.
  bool has_geometry = draw_data != nullptr && draw_data->TotalVtxCount > 0 && draw_data->TotalIdxCount > 0 &&
                      draw_data->DisplaySize.x > 0 && draw_data->DisplaySize.y > 0;
  if (has_geometry) {
    // The staging copies live as long as the renderer, so a frame allocates nothing.
    std::vector<ImDrawVert>& vertices = staged_vertices_;
    std::vector<ImDrawIdx>& indices = staged_indices_;
    vertices.clear();
    indices.clear();
    vertices.reserve(static_cast<size_t>(draw_data->TotalVtxCount));
    // The two spare places hold the padding added below. With 16-bit indices, 7 of them take 14
    // bytes, and one extra zero makes 16.
    indices.reserve(static_cast<size_t>(draw_data->TotalIdxCount) + 2);
    // The lists are joined in the same order as the drawing loop visits them; the running offsets
    // there depend on it.
    for (int n = 0; n < draw_data->CmdListsCount; ++n) {
      const ImDrawList* list = draw_data->CmdLists[n];
      vertices.insert(vertices.end(), list->VtxBuffer.Data, list->VtxBuffer.Data + list->VtxBuffer.Size);
      indices.insert(indices.end(), list->IdxBuffer.Data, list->IdxBuffer.Data + list->IdxBuffer.Size);
    }
    while ((indices.size() * sizeof(ImDrawIdx)) % 4 != 0) indices.push_back(0);  // writeBuffer wants 4-byte sizes
    uint64_t vertex_bytes = vertices.size() * sizeof(ImDrawVert);
    uint64_t index_bytes = indices.size() * sizeof(ImDrawIdx);
    // Growing may replace the buffer object, so this has to come before the write and before the
    // pass binds it.
    ensure_buffer(vertices_, vertex_capacity_, vertex_bytes, WGPUBufferUsage_Vertex, "imgui vertices");
    ensure_buffer(indices_, index_capacity_, index_bytes, WGPUBufferUsage_Index, "imgui indices");
    wgpuQueueWriteBuffer(gpu_.queue.get(), vertices_.get(), 0, vertices.data(), vertex_bytes);
    wgpuQueueWriteBuffer(gpu_.queue.get(), indices_.get(), 0, indices.data(), index_bytes);
    // Maps the display rectangle to clip space and turns y upwards. For an 800 by 600 display at
    // position 0, x = 0 gives -1 and x = 800 gives 1, while y = 0 gives 1 and y = 600 gives -1.
    // The DisplayPos terms move a display that starts elsewhere back to that range.
    float scale_translate[4] = {2.0f / draw_data->DisplaySize.x, -2.0f / draw_data->DisplaySize.y,
                                -1.0f - draw_data->DisplayPos.x * 2.0f / draw_data->DisplaySize.x,
                                1.0f + draw_data->DisplayPos.y * 2.0f / draw_data->DisplaySize.y};
    // Queue writes take effect before command buffers submitted later, so this frame's draws see
    // these values.
    wgpuQueueWriteBuffer(gpu_.queue.get(), uniforms_.get(), 0, scale_translate, sizeof scale_translate);
  }

  auto pass = gpu::Ref<WGPURenderPassEncoder>::adopt(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_desc));
  if (has_geometry) {
    wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline_.get());
    wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, common_group_.get(), 0, nullptr);
    wgpuRenderPassEncoderSetVertexBuffer(pass.get(), 0, vertices_.get(), 0, vertex_capacity_);
    wgpuRenderPassEncoderSetIndexBuffer(pass.get(), indices_.get(),
                                        sizeof(ImDrawIdx) == 2 ? WGPUIndexFormat_Uint16 : WGPUIndexFormat_Uint32, 0,
                                        index_capacity_);
    wgpuRenderPassEncoderSetViewport(pass.get(), 0, 0, static_cast<float>(target_width),
                                     static_cast<float>(target_height), 0, 1);
    // Clip rectangles come in display coordinates, but the scissor wants target pixels: an edge at
    // 110 with DisplayPos 10 and scale 2 lands on pixel 200.
    ImVec2 clip_offset = draw_data->DisplayPos;
    ImVec2 clip_scale = draw_data->FramebufferScale;
    // Where the current list starts in the joined buffers. If the first list has 100 vertices and
    // 150 indices, the second draws from index 150 with base vertex 100, because its own indices
    // count from 0.
    uint32_t global_vertex = 0;
    uint32_t global_index = 0;
    for (int n = 0; n < draw_data->CmdListsCount; ++n) {
      const ImDrawList* list = draw_data->CmdLists[n];
      for (const ImDrawCmd& cmd : list->CmdBuffer) {
        if (cmd.UserCallback != nullptr) {
          // ImDrawCallback_ResetRenderState is a marker value and not a real function, so it must
          // not be called.
          if (cmd.UserCallback != ImDrawCallback_ResetRenderState) cmd.UserCallback(list, &cmd);
          continue;
        }
        // Clamped to the target because WebGPU rejects a scissor rectangle that reaches outside
        // it, and a negative float cannot be converted to unsigned.
        float x0 = std::max(0.0f, (cmd.ClipRect.x - clip_offset.x) * clip_scale.x);
        float y0 = std::max(0.0f, (cmd.ClipRect.y - clip_offset.y) * clip_scale.y);
        float x1 = std::min(static_cast<float>(target_width), (cmd.ClipRect.z - clip_offset.x) * clip_scale.x);
        float y1 = std::min(static_cast<float>(target_height), (cmd.ClipRect.w - clip_offset.y) * clip_scale.y);
        // Commands clipped away completely are skipped; their width or height could be negative
        // here.
        if (x1 <= x0 || y1 <= y0) continue;
        WGPUBindGroup group = texture_bind_group(static_cast<GuiTextureId>(reinterpret_cast<uintptr_t>(cmd.TextureId)));
        if (group == nullptr) continue;
        wgpuRenderPassEncoderSetBindGroup(pass.get(), 1, group, 0, nullptr);
        // Truncation keeps the rectangle inside the target: 10.6 to 20.5 becomes start 10 and
        // width 9.
        wgpuRenderPassEncoderSetScissorRect(pass.get(), static_cast<uint32_t>(x0), static_cast<uint32_t>(y0),
                                            static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0));
        wgpuRenderPassEncoderDrawIndexed(pass.get(), cmd.ElemCount, 1, global_index + cmd.IdxOffset,
                                         static_cast<int32_t>(global_vertex + cmd.VtxOffset), 0);
      }
      // Advances by the whole list, including the ranges of skipped commands, since their data was
      // uploaded too.
      global_vertex += static_cast<uint32_t>(list->VtxBuffer.Size);
      global_index += static_cast<uint32_t>(list->IdxBuffer.Size);
    }
  }
  // The pass has to end before its encoder can be finished.
  wgpuRenderPassEncoderEnd(pass.get());
  auto commands = gpu::Ref<WGPUCommandBuffer>::adopt(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  WGPUCommandBuffer raw = commands.get();
  wgpuQueueSubmit(gpu_.queue.get(), 1, &raw);
}

}  // namespace kv::shell

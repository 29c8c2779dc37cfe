#pragma once
// Draws Dear ImGui's draw lists with WebGPU. Texture ids in the draw lists are GuiTextureIds
// handed out by this renderer, so any engine texture (the output, layer previews) shows without
// a copy. UI thread only.
#include <imgui.h>

#include <unordered_map>
#include <vector>

#include "engine/gui_textures.h"
#include "gpu/gpu.h"

namespace kv::shell {

class ImGuiRendererWgpu final : public GuiTextures {
 public:
  // Builds the pipeline for `target_format` and uploads the current ImGui context's font atlas.
  static Result<std::unique_ptr<ImGuiRendererWgpu>> create(const gpu::GpuContext& gpu,
                                                            WGPUTextureFormat target_format);

  // Tells a toolkit context what this renderer can draw: draw commands with a vertex offset, so
  // that one window may hold more than 65536 vertices with 16-bit indices. Every context whose
  // draw data this renderer draws needs it (create() does it for the current context).
  static void declare_capabilities(ImGuiIO& io);

  // Draws `draw_data` into `target` (whose size is the framebuffer size), clearing it first.
  void render(ImDrawData* draw_data, WGPUTextureView target, uint32_t target_width, uint32_t target_height);

  // Rebuilds the font atlas texture of the current ImGui context (after fonts were added).
  Status upload_fonts();

  GuiTextureId register_texture(WGPUTextureView view) override;
  void update_texture(GuiTextureId id, WGPUTextureView view) override;
  void free_texture(GuiTextureId id) override;

 private:
  explicit ImGuiRendererWgpu(const gpu::GpuContext& gpu) : gpu_(gpu) {}
  Status build_pipeline(WGPUTextureFormat target_format);
  WGPUBindGroup texture_bind_group(GuiTextureId id);
  void ensure_buffer(gpu::Ref<WGPUBuffer>& buffer, uint64_t& capacity, uint64_t needed, WGPUBufferUsage usage,
                     const char* label);

  struct TextureEntry {
    gpu::Ref<WGPUTextureView> view;
    gpu::Ref<WGPUBindGroup> bind_group;  // made on first use, dropped when the view changes
  };

  const gpu::GpuContext& gpu_;
  gpu::Ref<WGPURenderPipeline> pipeline_;
  gpu::Ref<WGPUBindGroupLayout> common_layout_;
  gpu::Ref<WGPUBindGroupLayout> texture_layout_;
  gpu::Ref<WGPUBindGroup> common_group_;
  gpu::Ref<WGPUBuffer> uniforms_;
  gpu::Ref<WGPUSampler> sampler_;
  gpu::Ref<WGPUTexture> font_texture_;
  GuiTextureId font_id_ = 0;
  gpu::Ref<WGPUBuffer> vertices_;
  gpu::Ref<WGPUBuffer> indices_;
  uint64_t vertex_capacity_ = 0;
  uint64_t index_capacity_ = 0;
  std::vector<ImDrawVert> staged_vertices_;
  std::vector<ImDrawIdx> staged_indices_;
  std::unordered_map<GuiTextureId, TextureEntry> textures_;
  GuiTextureId next_id_ = 1;
};

}  // namespace kv::shell
